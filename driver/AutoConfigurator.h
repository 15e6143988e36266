#ifndef DRIVER_AUTOCONFIGURATOR_H
#define DRIVER_AUTOCONFIGURATOR_H

#include "install/SystemSpecificConfigurator.h"

namespace driver {

/// The run mode's holder of its configurator. Whenever the held configurator
/// goes (replaced, or at the end of the mode, also on an error) it removes
/// the configuration written only for the run, unless cleanup is off
/// (--skip-cleanup), and always finishes it: the persistent configuration
/// is committed when the commit flag was set and rolled back otherwise.
class auto_configurator {
public:
    /// What a run holds when the system has no configurator of its own.
    using DummyConfigurator = ::DummyConfigurator;

    explicit auto_configurator(bool cleanup) : configurator(nullptr), cleanup(cleanup) {}
    auto_configurator(const auto_configurator&) = delete;
    auto_configurator& operator=(const auto_configurator&) = delete;
    /// Cleans up and finishes the held configurator, swallowing their errors.
    ~auto_configurator();

    /// Takes over configurator (null: a new DummyConfigurator). The held one,
    /// unless it is the same, is cleaned up, finished and deleted first;
    /// errors of that pass to the caller, and the held one then stays.
    void reset(SystemSpecificConfigurator* configurator);

    SystemSpecificConfigurator* get() const { return configurator; }
    SystemSpecificConfigurator* operator->() const;

private:
    SystemSpecificConfigurator* configurator;
    bool cleanup;
};

}  // namespace driver

#endif
