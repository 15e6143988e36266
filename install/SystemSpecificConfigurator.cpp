/*
 * Guards the system-specific steps of a run with the configured flag and hands each one to a
 * virtual do* step of the subclass. configureSystem comes first; after it the questions and the
 * clean-up reach the subclass. setCommitChanges has to come before finish, because the subclass
 * decides there what to keep. The dummy subclass at the end does nothing in each step.
 */
#include "install/SystemSpecificConfigurator.h"

#include "common/Log.h"
#include "common/error.h"
#include "install/Installer.h"
#include "messages/Messages.h"

SystemSpecificConfigurator::SystemSpecificConfigurator()
    : configured(false), commitChanges(false), checkDone(false)
{
}

SystemSpecificConfigurator::~SystemSpecificConfigurator() = default;

void SystemSpecificConfigurator::prepareAvailablePackagesList(const std::vector<std::string>&) {}

void SystemSpecificConfigurator::configureSystem()
{
    if (configured) {
        throw internalError("SystemSpecificConfigurator", 32);
    }
    // The flag is set only after the step returns, so a step that throws without setting it leaves
    // room for another attempt.
    doConfigureSystem();
    configured = true;
}

std::string SystemSpecificConfigurator::checkConfiguration()
{
    if (!configured) {
        throw internalError("SystemSpecificConfigurator", 46);
    }
    // checkDone marks the question as asked, not a non-empty text: an empty answer means no
    // warning and is remembered too.
    if (!checkDone) {
        checkText = doCheckConfiguration();
        checkDone = true;
    }
    return checkText;
}

Package* SystemSpecificConfigurator::getAvailablePackage(const std::string& name)
{
    if (!configured) {
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << Messages::getMessage("err_sysconf_init");
    }
    return doGetAvailablePackage(name);
}

void SystemSpecificConfigurator::removeTemporaryFiles()
{
    if (configured) {
        doRemoveTemporaryFiles();
    }
}

void SystemSpecificConfigurator::finish()
{
    if (configured) {
        doFinish();
    }
}

void SystemSpecificConfigurator::rollback()
{
    Log::Line(Log::debug) << "SystemSpecificConfigurator: rollback";
    // Cleared before finish, since doFinish of a subclass chooses between commit and restore by
    // this flag.
    commitChanges = false;
    finish();
}

void SystemSpecificConfigurator::setCommitChanges()
{
    Log::Line(Log::debug) << "SystemSpecificConfigurator: set commitChanges flag = true";
    commitChanges = true;
}

std::string SystemSpecificConfigurator::doCheckConfiguration()
{
    return std::string();
}

void SystemSpecificConfigurator::doNoop() {}

void SystemSpecificConfigurator::doFinish() {}

void DummyConfigurator::configureSources() {}

std::unique_ptr<Installer> DummyConfigurator::createInstaller(ComponentManager*)
{
    return nullptr;
}

Package* DummyConfigurator::doGetAvailablePackage(const std::string&)
{
    return nullptr;
}

void DummyConfigurator::doConfigureSystem() {}

void DummyConfigurator::doNoop() {}

void DummyConfigurator::doRemoveTemporaryFiles() {}
