#ifndef COMMON_FILEOPS_H
#define COMMON_FILEOPS_H

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>

/// The one place where the installer tests, creates, copies, renames and
/// removes files and directories. Every operation that touches the disk writes
/// a debug line (level 3) naming itself and its arguments, so a debug log shows
/// every file operation of a run. Failures are `error` objects carrying a
/// catalog text with the path and the system's reason, except where noted: the
/// operations marked "library error" let boost filesystem's own
/// filesystem_error (a std::exception) reach the caller.
namespace fileops {

/// True when the local path exists (any file type, symbolic links followed).
/// Paths beginning "http://" or "ftp://" are not local and answer false
/// without touching the disk; a path that cannot be examined answers false.
bool exists(const std::string& path);
/// True when the path exists and is not a directory; never throws.
bool is_file(const std::string& path);
/// True when the path is a directory; never throws.
bool is_directory(const std::string& path);

/// Creates the directory and every missing parent with mode 0755 (less the
/// umask). Answers false and does nothing when the path already exists (of
/// whatever type), true otherwise. Throws `error` err_mkdir (classSystem,
/// repeatNoAdvice, stateStable, supportMaybe).
bool create_directory(const std::string& path);
/// Removes a file, a link or an empty directory; a missing path (or a dangling
/// link) is left alone. Throws `error` err_rmfile2 (classSystem,
/// repeatNoAdvice, stateStable, supportMaybe) when the removal fails; a
/// failing status test is a library error.
void remove(const std::string& path);
/// Removes the path with everything under it; answers the number of entries
/// removed. Library error.
std::uintmax_t remove_all(const std::string& path);
/// Renames, replacing an existing file at the new name. Library error.
void rename(const std::string& from, const std::string& to);
/// Replaces destination with a copy of source. Throws `error` (classSystem,
/// repeatNoAdvice, stateStable, supportMaybe):
/// err_copy1 (no source), err_copy2 (source is a directory), err_copy3
/// (destination cannot be cleared), err_rmfile2, and err_fileread1/2 or
/// err_filewrite1/2 when the copy itself fails; a failed copy never leaves a
/// partial destination behind.
void copy_file(const std::string& source, const std::string& destination);
/// Copies the bytes of source into destination (created with mode 0666 less the
/// umask, or truncated, keeping its mode) and syncs it to disk. Throws `error`
/// err_fileread1/2, err_filewrite1/2 (classSystem, repeatLater, stateStable,
/// supportMaybe).
void copy_contents(const std::string& source, const std::string& destination);
/// Creates the file with mode 0600, or truncates it to length 0. Throws `error`
/// err_filewrite1 (classSystem, repeatLater, stateStable, supportMaybe).
void touch(const std::string& path);
/// Modification time in seconds since the epoch. Library error.
std::time_t last_write_time(const std::string& path);
/// Size in bytes. Library error.
std::uintmax_t file_size(const std::string& path);

/// Replaces the file at path with content so that a crash leaves either the old
/// or the new file, never a mixture: the text goes to a temporary file in the
/// same directory, which gets the given mode (not subject to the umask), is
/// synced and then renamed over path. Throws `error` err_filewrite1 when the
/// temporary file cannot be created, err_filewrite2 when writing, syncing or
/// renaming fails (classSystem, repeatLater, stateStable, supportMaybe); the
/// temporary file never survives a failure.
/// A symbolic link at path is replaced by the file, not followed.
void writeFileAtomically(const std::string& path, const std::string& content, mode_t mode);
/// writeFileAtomically for callers that word the failure themselves: 0 on
/// success, else the errno of the failing step; *created (when given) tells
/// whether the temporary file could be made at all.
int tryWriteFileAtomically(const std::string& path, const std::string& content, mode_t mode, bool* created = nullptr);

/// Creates a new file from the mkstemp template pathTemplate (its trailing
/// X's replaced in place), mode 0600, and writes content through the
/// descriptor it was made with, so that nothing put at the name meanwhile
/// receives it. 0 on success, else the errno of the failing step; *created
/// tells whether the file was made (it then stays, for the caller to use or remove).
int createTemporaryFile(std::string& pathTemplate, const std::string& content, bool* created);

/// The fixed part of the temporary names writeFileAtomically makes beside
/// path: "." + its file name + ".tmp", to which mkstemp adds six letters or digits.
std::string atomicTemporaryPrefix(const std::string& path);
/// Removes from directory what a run killed between making a temporary file
/// and renaming it left: the regular files (and, with links, the symbolic
/// links) whose names are head, then (when tail is not empty) some text and
/// tail, then the six letters or digits of mkstemp. Only for names that no
/// other program makes, and only by a run that holds the installer's lock,
/// so that no live run's file goes. Each removal is logged; a directory that
/// cannot be read removes nothing. Returns how many were removed.
int removeLeftTemporaries(const std::string& directory, const std::string& head, const std::string& tail = "",
                          bool links = false);
/// removeLeftTemporaries for the temporaries of writeFileAtomically(path).
int removeLeftTemporariesOf(const std::string& path);

/// The text before the last "/"; empty when there is none.
std::string dirname(const std::string& path);
/// The text after the last "/"; the whole text when there is none.
std::string basename(const std::string& path);
/// Whether some "/"-separated component of the path is "..", so that a path
/// taken in a directory may climb out of it.
bool hasParentComponent(const std::string& path);

}  // namespace fileops

/// The home directory of the effective user, taken from the password database
/// (not from HOME); "/root" (or "/" when that does not exist) for a user
/// without an entry. Computed once per process and cached; not thread-safe on
/// its first call.
std::string get_home_dir();
/// Replaces the cached answer of get_home_dir, so that everything that keeps
/// files in the home directory uses directory instead. For test harnesses
/// only; the installer itself never calls it.
void set_home_dir(const std::string& directory);

/// Appends c unless text already ends with it; an empty text becomes c.
void appendIfMissing(std::string& text, char c);
/// Removes every trailing occurrence of c.
void stripTrailing(std::string& text, char c);

#endif
