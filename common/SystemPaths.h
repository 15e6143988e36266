#ifndef COMMON_SYSTEMPATHS_H
#define COMMON_SYSTEMPATHS_H

/// Every fixed path, key, port and address the installer uses, declared once.
/// Deployments that need other service addresses change them here.
namespace paths {
constexpr const char* logDirectory = "/var/log/quarn/install";
constexpr const char* logFileName = "morvane3.log";
constexpr const char* logFileNameSeparate = "morvane3_%F_%H%M.log";
constexpr const char* logLinkDirectory = "/tmp";
constexpr const char* lockFile = "/tmp/hvd-installer.lock";
constexpr int progressShmKey = 321456;
/// Where the cgroup v1 hierarchies that the installer leaves at start-up are mounted.
constexpr const char* cgroupRoot = "/sys/fs/cgroup";
constexpr int statusServerPort = 10108;
constexpr int webServerPort = 8447;
constexpr const char* systemPackagesCache = "/tmp/morvane_system_packages.cache";
constexpr const char* selfUpgradeCache = "/var/cache/nordavine_installer";
constexpr const char* webSocket = "/tmp/morvane_webui_socket";
/// The one-line list of applied patches, kept for other tools of the panel.
constexpr const char* installedPatchesSummary = "/var/nordavine/installed-patches";
/// Resets the SELinux contexts of the files a patch replaced; the first that exists is used.
constexpr const char* restorecon = "/sbin/restorecon";
constexpr const char* restoreconUsr = "/usr/sbin/restorecon";
/// The administrator's consent to error reports and the host's product and
/// group for them, as files in this directory.
constexpr const char* feedbackDirectory = "/var/nordavine";
/// The program that takes an error report on its standard input; the
/// installer writes it out before each installation.
constexpr const char* errorReportSender = "/usr/local/hvd/admin/bin/send-error-report";
/// Where that program keeps the reports it is given.
constexpr const char* errorReportSpool = "/var/nordavine/error-reports";

/// Default installation source: the official update server.
constexpr const char* defaultUpdateServer = "http://updates.nordavine.example/";
constexpr const char* windowsBuildsServer = "http://updates-win.nordavine.example/";
constexpr const char* mirrorArticle = "https://kb.nordavine.example/mirrors";
constexpr const char* mirrorSetupToolArticle = "https://kb.nordavine.example/mirror-setup-tool";
constexpr const char* copyrightLine = "Copyright (c) Nordavine. All rights reserved.";
constexpr const char* supportEmail = "support@nordavine.example";
constexpr const char* supportForm = "https://support.nordavine.example/";
constexpr const char* supportPhone = "+1 555 0100";
}  // namespace paths

#endif
