#include "support/TestProfile.h"

#include "support/TestSupport.h"
#include "support/TimeScale.h"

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

const std::set<std::string> aptNames = {"apt-get", "apt", "apt-cache", "apt-config", "apt-key", "apt-mark",
                                        "http", "https", "gpgv", "store", "copy", "file"};
const std::set<std::string> dpkgNames = {"dpkg", "dpkg-query", "dpkg-deb", "dpkg-divert", "dpkg-trigger",
                                         "dpkg-split", "dpkg-statoverri", "dpkg-maintscrip"};
const std::set<std::string> browserNames = {"chromium", "chrome", "node", "headless_shell"};

bool isInstaller(const std::string& name)
{
    return name.compare(0, 7, "morvane") == 0;
}

bool isRpmYum(const std::string& name)
{
    return name.compare(0, 3, "rpm") == 0 || name.compare(0, 3, "yum") == 0;
}

}  // namespace

struct Sampler::Seen {
    bool apt = false, dpkg = false, rpmYum = false;
    bool installer = false, browser = false, helpers = false;
};

Sampler::Sampler() : last(now()), thread([this] { run(); }) {}

Sampler::~Sampler()
{
    finish();
}

Times Sampler::finish()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        stop = true;
    }
    stopping.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
    return times;
}

void Sampler::run()
{
    std::unique_lock<std::mutex> guard(lock);
    while (!stop) {
        stopping.wait_for(guard, std::chrono::milliseconds(100));
        const std::lock_guard<std::mutex> working(helperWork());
        sample();
    }
}

void Sampler::sample()
{
    std::map<int, ProcessStat> box;
    for (int pid : sandboxProcesses()) {
        ProcessStat stat = processStat(pid);
        if (stat.pid != 0 && stat.state != 'Z') {
            box.emplace(pid, stat);
        }
    }
    const int self = ::getpid();
    const ProcessStat own = processStat(self);
    box.emplace(self, own);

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
        if (p.pid == self) {
            testBusy = used;
            continue;
        }
        // Up the parents within the box: the nearest tool decides, and
        // whether the installer started it.
        bool underInstaller = false;
        std::string tool;
        for (const ProcessStat* q = &p; q != nullptr;) {
            if (tool.empty() && (dpkgNames.count(q->name) || aptNames.count(q->name) || isRpmYum(q->name) ||
                                 browserNames.count(q->name))) {
                tool = q->name;
            }
            underInstaller = underInstaller || isInstaller(q->name);
            const auto parent = box.find(q->parent);
            q = parent != box.end() && parent->first != q->pid ? &parent->second : nullptr;
        }
        if (underInstaller && !tool.empty() && dpkgNames.count(tool)) {
            seen.dpkg = true;
        } else if (underInstaller && !tool.empty() && isRpmYum(tool)) {
            seen.rpmYum = true;
        } else if (underInstaller && !tool.empty() && aptNames.count(tool)) {
            seen.apt = true;
        } else if (isInstaller(p.name)) {
            seen.installer = seen.installer || used;
        } else if (!tool.empty() && browserNames.count(tool)) {
            seen.browser = seen.browser || used;
        } else {
            seen.helpers = seen.helpers || used;
        }
    }
    lastCpu.swap(cpu);

    const double at = now();
    const double span = at - last;
    last = at;
    times.wall += span;
    double* into = seen.dpkg        ? &times.dpkg
                   : seen.rpmYum    ? &times.rpmYum
                   : seen.apt       ? &times.aptGet
                   : seen.installer ? &times.installer
                   : seen.browser   ? &times.browser
                   : seen.helpers   ? &times.helpers
                   : testBusy       ? &times.test
                                    : &times.waiting;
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
