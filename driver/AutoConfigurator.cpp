/*
 * Ends the work of the held configurator when it is replaced or its holder goes: temporary files
 * first, then finish, then delete. reset passes errors on, the destructor swallows them.
 */
#include "driver/AutoConfigurator.h"

#include "common/checked_pointer.h"

#include <memory>

namespace driver {

auto_configurator::~auto_configurator()
{
    if (configurator == nullptr) {
        return;
    }
    if (cleanup) {
        try {
            configurator->removeTemporaryFiles();
        } catch (...) {
        }
    }
    // A separate try, so that finish runs even when the removal above failed.
    try {
        configurator->finish();
    } catch (...) {
    }
    delete configurator;
}

void auto_configurator::reset(SystemSpecificConfigurator* replacement)
{
    if (replacement != nullptr && replacement == configurator) {
        return;
    }
    // Owns the replacement from here on, so it is deleted if a step below throws.
    std::unique_ptr<SystemSpecificConfigurator> next(replacement);
    if (configurator != nullptr) {
        if (cleanup) {
            configurator->removeTemporaryFiles();
        }
        configurator->finish();
    }
    if (!next) {
        next = std::make_unique<DummyConfigurator>();
    }
    delete configurator;
    configurator = next.release();
}

SystemSpecificConfigurator* auto_configurator::operator->() const
{
    return checked_pointer<SystemSpecificConfigurator>(configurator).operator->();
}

}  // namespace driver
