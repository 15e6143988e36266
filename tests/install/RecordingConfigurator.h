/*
 * Lets a test see which configurator steps its caller ran and in what order. The steps,
 * judgesVersions aside, append their own name to the shared list before doing anything else, so
 * one that is told to throw still leaves its entry. The public flags and checkText are read as a
 * step runs, so a test can change them between steps.
 */
#ifndef TESTS_INSTALL_RECORDINGCONFIGURATOR_H
#define TESTS_INSTALL_RECORDINGCONFIGURATOR_H

#include "common/error.h"
#include "install/Installer.h"
#include "install/SystemSpecificConfigurator.h"

#include <memory>
#include <string>
#include <vector>

namespace enginetest {

/// A configurator whose steps record that they ran, into a list that may
/// outlive it (a holder deletes what it holds). doFinish records whether it
/// would commit. Each step can be told to fail.
class RecordingConfigurator : public SystemSpecificConfigurator {
public:
    using calls_t = std::vector<std::string>;

    // The default argument is evaluated anew for each construction, so two configurators share a
    // list only when given the same one. It must not be null, because record dereferences it.
    explicit RecordingConfigurator(std::shared_ptr<calls_t> calls = std::make_shared<calls_t>())
        : calls(std::move(calls))
    {
    }

    void configureSources() override { record("configureSources"); }
    std::unique_ptr<Installer> createInstaller(ComponentManager*) override
    {
        record("createInstaller");
        return nullptr;
    }
    // Leaves no entry, so a test comparing the whole list need not know how often this is asked.
    bool judgesVersions() const override { return versionsJudged; }

    std::shared_ptr<calls_t> calls;
    std::string checkText = "check";
    bool failConfigure = false;
    bool failRemove = false;
    bool failFinish = false;
    bool versionsJudged = false;

protected:
    Package* doGetAvailablePackage(const std::string& name) override
    {
        record("doGetAvailablePackage " + name);
        return nullptr;
    }
    void doConfigureSystem() override
    {
        record("doConfigureSystem");
        if (failConfigure) {
            throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << "configure failed";
        }
    }
    std::string doCheckConfiguration() override
    {
        record("doCheckConfiguration");
        return checkText;
    }
    void doRemoveTemporaryFiles() override
    {
        record("doRemoveTemporaryFiles");
        if (failRemove) {
            throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << "remove failed";
        }
    }
    void doFinish() override
    {
        // The entry shows commitChanges as it stands at this moment, and is made even when
        // failFinish then throws.
        record(commitChanges ? "doFinish commit" : "doFinish rollback");
        if (failFinish) {
            throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << "finish failed";
        }
    }

private:
    void record(const std::string& call) { calls->push_back(call); }
};

}  // namespace enginetest

#endif
