/*
 * Holds the hook objects; each stays empty, and tests false, until assigned.
 */
#include "components/ComponentHooks.h"

namespace componentHooks {

parseActions_t parseActions;
productPackage_t productPackage;
feedbackAllowed_t feedbackAllowed;

}  // namespace componentHooks
