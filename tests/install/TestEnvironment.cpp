// Before any test of this binary: the message catalog in English, so that
// expected texts do not depend on the caller's locale.
#include "support/EnglishCatalog.h"

namespace {

const ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new testsupport::EnglishCatalogEnvironment);

}  // namespace
