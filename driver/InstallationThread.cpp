/*
 * Runs one installation on a background thread and leaves its outcome in three fields that another
 * thread can poll. start launches bg_task, which calls do_job; that wraps install and turns
 * whatever it throws into succeeded or a failure text, then sets finished as its last step.
 * install resolves the plan and either applies patches alone or carries out the whole plan,
 * committing the configuration before it claims success. The two free functions replace or destroy
 * the object, and both block until its thread has ended.
 */
#include "driver/InstallationThread.h"

#include "catalog/BuildManager.h"
#include "common/Progress.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "driver/InstallSteps.h"
#include "driver/Run.h"
#include "driver/SystemExit.h"
#include "install/Installer.h"
#include "messages/Messages.h"
#include "patches/MicroUpdateManager.h"
#include "report/ReportError.h"
#include "resolver/PkgManager.h"
#include "packages/HostPackageStates.h"

#include <string>
#include <vector>

namespace driver {

InstallationThread::InstallationThread(Installer* installer, ComponentManager* componentManager,
                                       MicroUpdateManager* microUpdateManager, BuildManager* buildManager,
                                       Repository* repository)
    : installer(installer),
      componentManager(componentManager),
      microUpdateManager(microUpdateManager),
      buildManager(buildManager),
      repository(repository)
{
}

InstallationThread::~InstallationThread()
{
    // The pointer is null if start was never called. Destroying a std::thread that is still
    // joinable would terminate the process, so the join has to come before the members go.
    if (thread && thread->joinable()) {
        thread->join();
    }
    Log::Line(Log::debug) << "DEBUG: ~InstallationThread(), after join";
}

void InstallationThread::start()
{
    // Call this once per object: a second call would destroy a std::thread not yet joined, which
    // terminates the process.
    thread.reset(new std::thread(bg_task(this)));
}

void InstallationThread::install()
{
    Installer& job = *installer;
    // The administrator may have changed packages while the pages were
    // shown: the installation's step reads the host's states afresh.
    hostpackages::Snapshot::forget();
    beginPackageWork();
    refuseHeldProductPackages(*componentManager, cpkgs_t(), true);
    cpkgs_t& packages = job.resolvePackages();
    planPackageWork(packages);
    ReportError::listPackages(&packages, repository);

    if (packages.empty()) {
        Stopwatch stopwatch;
        stopwatch.start();
        // With an empty plan and no patch to apply, the run ends as a failure whose text says that
        // the components are already installed; the noReport flag keeps it from sending an error
        // report.
        if (!applyPatchesOnly(*buildManager, *componentManager, job, *microUpdateManager, *repository)) {
            error e(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportNone);
            e << Messages::getMessage("components_allready_installed");
            e.setFlag(error::noReport);
            throw e;
        }
        Log::Line(Log::debug) << "DEBUG: InstallationThread: do_job() exit after install patches.";
        logInstallationTime(stopwatch.elapsed(), Log::info);
        job.commitConfiguration();
        succeeded = true;
        return;
    }

    // The console wizard may turn this on after a question; this thread asks nothing.
    microUpdateManager->setForceReinstall(false);
    job.checkPackageSet();
    const std::vector<const Package*> plan(packages.begin(), packages.end());
    const std::vector<std::string> added = componentManager->needAlsoInstall(plan);
    if (!added.empty()) {
        Log::Line line(Log::notice);
        line << Messages::getMessage("added_comps_by_deps");
        for (const std::string& name : added) {
            line << " '" << name << "'";
        }
    }
    const double seconds = carryOutPlan(*buildManager, *componentManager, job, *microUpdateManager, *repository);
    logInstallationTime(seconds, Log::notice);
    // Only a kept repository configuration makes the installation a success.
    job.commitConfiguration();
    succeeded = true;
}

void InstallationThread::do_job()
{
    Log::Line(Log::debug) << "DEBUG: InstallationThread: do_job() entry.";
    try {
        install();
    } catch (error& e) {
        reportFailure(e);
        logSelinuxMode();
        const FailureReport told = describeFailure(e);
        Log::Line(Log::notice) << "Error: " << told.text;
        failure = told.progress;
    } catch (PkgManager::unhappy&) {
        Log::Line(Log::warning) << "Unexpected 'unhappy' exception caught";
        failure = "Unexpected 'unhappy' exception caught";
    } catch (SystemExit& end) {
        // An exception leaving the thread would end the whole process in the
        // middle of the installation; the progress page learns the outcome.
        Log::Line(Log::warning) << "Unexpected exit request in the installation thread, code " << end.code;
        // A clean exit request counts as success. With code 2, for example, succeeded stays false
        // and failure stays empty, so the generic text below is filled in.
        if (end.code == 0 && !end.failure) {
            succeeded = true;
        }
    } catch (...) {
        Log::Line(Log::warning) << "Unexpected exception caught";
    }
    if (!succeeded && failure.empty()) {
        failure = "An unknown internal error has occurred.";
    }
    endPackageWork();
    // Must stay last: failure is a plain string, and only this atomic store makes it safe to read
    // for a thread that has seen finished become true.
    finished = true;
}

void resetInstallationThread(std::unique_ptr<InstallationThread>& owner, InstallationThread* replacement)
{
    // Emptying the owner first means it never points to the replacement while the old thread is
    // still being joined. The replacement must not be the object already held.
    owner.reset();
    owner.reset(replacement);
}

void destroyInstallationThread(std::unique_ptr<InstallationThread>& owner)
{
    owner.reset();
}

}  // namespace driver
