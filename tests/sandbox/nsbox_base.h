// The box's package state (nsbox_base.cpp) and the few helpers of nsbox.cpp
// it shares. nsbox is built from these two files alone, by the script
// tests/sandbox/nsbox and by the tests' build.
#pragma once

#include <string>
#include <vector>

namespace nsbox {

// Helpers of nsbox.cpp.
[[noreturn]] void die(const std::string& what);
void check(int result, const std::string& what);
void makeDirs(const std::string& path);
bool isDirectory(const std::string& path);
std::string parent(const std::string& path);
bool under(const std::string& path, const std::string& dir);
/// Runs a program and waits for it; its exit status, or -1.
int runAndWait(const std::vector<std::string>& args);
/// What tells that a file changed: its inode, size and time of change.
std::string signature(const std::string& path);
/// An empty directory like the host's one, owner and mode kept.
void emptyLike(const std::string& dir, const std::string& host);
std::vector<std::string> directoryNames(const std::string& dir);

/// The layer of the box's package state for the host's package database as
/// it is now, made once and kept in cache (a directory of the build tree)
/// for every box that starts from the same database (and signature
/// checker). Empty on a host without dpkg.
std::string basePackageState(const std::string& cache, const std::string& aptKeyVerify);

}  // namespace nsbox
