#ifndef DRIVER_INSTALLATIONTHREAD_H
#define DRIVER_INSTALLATIONTHREAD_H

#include "common/Log.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

class BuildManager;
class ComponentManager;
class Installer;
class MicroUpdateManager;
class Repository;

namespace driver {

/// The web wizard's installation, run in a thread of its own so that the back
/// end can go on answering the progress page. The objects it works on belong
/// to the web mode, which neither changes nor frees them while this object
/// exists. The log lines written from its construction on are captured for
/// the progress page. The thread writes finished and succeeded once, at the
/// end; the main thread reads them.
class InstallationThread {
public:
    InstallationThread(Installer* installer, ComponentManager* componentManager,
                       MicroUpdateManager* microUpdateManager, BuildManager* buildManager, Repository* repository);
    /// Waits for the thread, then stops the capture.
    ~InstallationThread();
    InstallationThread(const InstallationThread&) = delete;
    InstallationThread& operator=(const InstallationThread&) = delete;

    /// Starts the thread running bg_task on this object.
    void start();
    /// The installation, as the command line carries it out, without the
    /// export of the parameters, the examinations after it and the removal
    /// of the packages cache. Never lets anything out.
    void do_job();

    std::unique_ptr<std::thread> thread;
    Installer* installer;
    ComponentManager* componentManager;
    MicroUpdateManager* microUpdateManager;
    BuildManager* buildManager;
    Repository* repository;
    Log::ConsoleMessages consoleCapture;
    std::atomic<bool> finished{false};
    std::atomic<bool> succeeded{false};
    /// What ended a failed installation, as the progress record shows it;
    /// written before finished.
    std::string failure;
    /// Set by the web mode once a progress answer has told the end.
    bool final_status_asked = false;

private:
    void install();
};

/// The installation thread's body.
struct bg_task {
    explicit bg_task(InstallationThread* job) : job(job) {}
    void operator()() { job->do_job(); }
    InstallationThread* job;
};

/// Destroys what owner holds (waiting for its thread) and keeps replacement.
void resetInstallationThread(std::unique_ptr<InstallationThread>& owner, InstallationThread* replacement);
/// Destroys what owner holds, if anything (waiting for its thread).
void destroyInstallationThread(std::unique_ptr<InstallationThread>& owner);

}  // namespace driver

#endif
