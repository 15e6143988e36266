#ifndef TESTS_SUPPORT_SAVEDBOX_H
#define TESTS_SUPPORT_SAVEDBOX_H

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

/// A state of the sandbox that several tests start from, such as an
/// installed product: made by the first test that needs it, saved in the
/// build tree (tests/saved-boxes/NAME, what the box's overlays and /tmp
/// hold, see tests/sandbox/nsbox-state) and entered by the others instead of
/// being made again. Inside the sandbox only.
class SavedBox {
public:
    /// inputs: files whose change makes a saved state stale (the installer,
    /// the sample catalog's stamp ...); the host's package database is one too.
    SavedBox(std::string name, std::vector<std::string> inputs);

    /// Enters the saved state; when there is none, or a stale one, runs make
    /// in this box (with the test's checks) and saves what it left unless
    /// the test has failed by then. One test at a time makes or enters a
    /// state: the others wait for it.
    void enter(const std::function<void()>& make) const;
    /// Runs make and saves what it left unless the test has failed by then,
    /// for a test that checks the making itself and lets the others start
    /// from its result.
    void make(const std::function<void()>& make) const;

    /// What a saved state is valid for: the inputs and the package database
    /// the box started from, the same in every box of the same base.
    std::string key() const;

private:
    void makeLocked(const std::function<void()>& make) const;

    std::string name;
    std::string dir;
    std::vector<std::string> inputs;
};

}  // namespace testsupport

#endif
