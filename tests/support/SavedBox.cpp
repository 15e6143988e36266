#include "support/SavedBox.h"

#include "common/TextUtils.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace testsupport {

namespace {

const std::string stateTool = std::string(MORVANE_TEST_DIR) + "/sandbox/nsbox-state";

/// The exclusive lock of a saved state, across the sandboxes of the build.
class StateLock {
public:
    StateLock(const std::string& path, const std::string& name)
    {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
        }
        const Waiting waiting("the saved box " + name + ", which another test makes or enters");
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~StateLock() { ::close(fd); }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    int fd;
};

/// The size and time of path, under the name shownAs (path by default).
std::string signature(const std::string& path, const std::string& shownAs = "")
{
    const std::string name = shownAs.empty() ? path : shownAs;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return name + " missing\n";
    }
    return name + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + "\n";
}

void checkedState(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{stateTool};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult result = run(argv);
    if (result.exitCode != 0) {
        throw std::runtime_error("nsbox-state " + args.front() + " failed: " + result.out + result.err);
    }
}

}  // namespace

SavedBox::SavedBox(std::string name, std::vector<std::string> inputs)
    : name(std::move(name)), dir(std::string(MORVANE_TEST_BUILD_DIR) + "/saved-boxes/" + this->name),
      inputs(std::move(inputs))
{
}

std::string SavedBox::key() const
{
    const char* layers = std::getenv("NSBOX_LAYERS");
    std::string text;
    for (const std::string& input : inputs) {
        text += signature(input);
    }
    // The packages the box starts with (its own database, made from the
    // host's base system). The layers' path names this box's process, so
    // it stays out of the key: every box of the same base shares the state.
    const std::string baseStatus = "/base/var/lib/dpkg/status";
    return text + signature(std::string(layers != nullptr ? layers : "") + baseStatus, baseStatus);
}

void SavedBox::enter(const std::function<void()>& make) const
{
    ASSERT_TRUE(insideSandbox());
    sh("mkdir -p " + shellQuote(dir + "/.."));
    const StateLock lock(dir + ".lock", name);
    if (readFile(dir + "/key") == key() && ::access((dir + "/state").c_str(), F_OK) == 0) {
        checkedState({"enter", dir + "/state"});
        return;
    }
    makeLocked(make);
}

void SavedBox::make(const std::function<void()>& make) const
{
    ASSERT_TRUE(insideSandbox());
    sh("mkdir -p " + shellQuote(dir + "/.."));
    const StateLock lock(dir + ".lock", name);
    makeLocked(make);
}

void SavedBox::makeLocked(const std::function<void()>& make) const
{
    make();
    if (testing::Test::HasFailure()) {
        return;
    }
    // The key last: a state saved only in part is never entered.
    sh("rm -f " + shellQuote(dir + "/key") + " && mkdir -p " + shellQuote(dir));
    checkedState({"save", dir + "/state"});
    writeFile(dir + "/key", key());
}

}  // namespace testsupport
