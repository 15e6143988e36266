#include "support/TestProfile.h"

#include "support/TestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <vector>

namespace testsupport {
namespace profile {

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// What a process is, by its command name ("comm", at most 15 characters).
enum class Kind { none, apt, dpkg, rpmYum, installer, browser };

Kind kindOf(const std::string& name)
{
    // apt's download methods ("http", "gpgv", "store" ...) are found through apt-get, their parent.
    static const std::set<std::string> apt = {"apt-get", "apt", "apt-cache", "apt-config", "apt-key", "apt-mark"};
    static const std::set<std::string> dpkg = {"dpkg", "dpkg-query", "dpkg-divert", "dpkg-trigger", "dpkg-split",
                                               "dpkg-statoverri", "dpkg-maintscrip"};
    // Package builders and signers are the test's helpers, not the road.
    static const std::set<std::string> rpmYum = {"rpm", "rpmdb", "rpmkeys", "yum", "dnf", "yum_install"};
    static const std::set<std::string> browser = {"chromium", "chrome", "node", "headless_shell"};
    if (apt.count(name)) {
        return Kind::apt;
    }
    if (dpkg.count(name)) {
        return Kind::dpkg;
    }
    if (rpmYum.count(name)) {
        return Kind::rpmYum;
    }
    if (browser.count(name)) {
        return Kind::browser;
    }
    return name.compare(0, 7, "morvane") == 0 ? Kind::installer : Kind::none;
}

}  // namespace

namespace {

struct Seen {
    bool apt = false, dpkg = false, rpmYum = false;
    bool installer = false, browser = false, helpers = false;
};

}  // namespace

Sampler::Sampler(int testProcess) : testProcess(testProcess), last(now()) {}

void Sampler::sample()
{
    std::map<int, ProcessStat> box;
    for (int pid : sandboxProcesses()) {
        ProcessStat stat = processStat(pid);
        if (stat.pid != 0 && stat.state != 'Z') {
            box.emplace(pid, stat);
        }
    }

    std::map<std::string, long> cpu;
    auto busy = [&](const ProcessStat& p) {
        const std::string key = std::to_string(p.pid) + " " + p.startTime;
        cpu[key] = p.cpuTicks;
        const auto before = lastCpu.find(key);
        // A process first seen now ran since the last sample.
        return before == lastCpu.end() || p.cpuTicks > before->second;
    };

    Seen seen;
    bool testBusy = false;
    for (const auto& entry : box) {
        const ProcessStat& p = entry.second;
        const bool used = busy(p);
        if (p.pid == testProcess) {
            testBusy = used;
            continue;
        }
        // Up the parents within the box: the nearest one that is a package
        // tool, the installer or the browser decides (dpkg-deb is dpkg's when
        // dpkg runs it, else a package builder of the test's).
        Kind kind = Kind::none;
        for (const ProcessStat* q = &p; q != nullptr && kind == Kind::none;) {
            kind = kindOf(q->name);
            const auto parent = box.find(q->parent);
            q = parent != box.end() && parent->first != q->pid ? &parent->second : nullptr;
        }
        switch (kind) {
        case Kind::dpkg:
            seen.dpkg = true;
            break;
        case Kind::rpmYum:
            seen.rpmYum = true;
            break;
        case Kind::apt:
            seen.apt = true;
            break;
        case Kind::installer:
            // Its own work: while it uses the processor.
            seen.installer = seen.installer || used;
            break;
        case Kind::browser:
            seen.browser = seen.browser || used;
            break;
        case Kind::none:
            seen.helpers = seen.helpers || used;
            break;
        }
    }
    lastCpu.swap(cpu);

    const double at = now();
    const double span = at - last;
    last = at;
    collected.wall += span;
    double* into = seen.dpkg        ? &collected.dpkg
                   : seen.rpmYum    ? &collected.rpmYum
                   : seen.apt       ? &collected.aptGet
                   : seen.installer ? &collected.installer
                   : seen.browser   ? &collected.browser
                   : seen.helpers   ? &collected.helpers
                   : testBusy       ? &collected.test
                                    : &collected.waiting;
    *into += span;
}

void append(const std::string& file, const std::string& test, const Times& times)
{
    char line[1024];
    std::snprintf(line, sizeof line, "%s\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\n", test.c_str(),
                  times.wall, times.aptGet, times.dpkg, times.rpmYum, times.installer, times.browser, times.helpers,
                  times.test, times.waiting);
    // One write in append mode: lines of tests running side by side stay whole.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const ssize_t written = ::write(fd, line, std::char_traits<char>::length(line));
        (void)written;
        ::close(fd);
    }
}

std::string processListing()
{
    std::string text;
    for (int pid : sandboxProcesses()) {
        const ProcessStat p = processStat(pid);
        if (p.pid == 0) {
            continue;
        }
        std::string command = readProcessFile(pid, "cmdline");
        for (char& c : command) {
            c = c == '\0' ? ' ' : c;
        }
        if (command.size() > 200) {
            command = command.substr(0, 200) + "...";
        }
        char head[128];
        std::snprintf(head, sizeof head, "    %7d %7d %c %8.2f s  ", p.pid, p.parent, p.state,
                      static_cast<double>(p.cpuTicks) / static_cast<double>(::sysconf(_SC_CLK_TCK)));
        text += head + (command.empty() ? "[" + p.name + "]" : command) + "\n";
    }
    return text;
}

}  // namespace profile
}  // namespace testsupport
