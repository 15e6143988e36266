#ifndef PACKAGES_INPUTSCOPE_H
#define PACKAGES_INPUTSCOPE_H

/// For a tool that reads one input after another in one process, as the fuzz
/// targets do: the process-wide stores that otherwise never give anything
/// back (the records' storage, the pool of names, the pools of versions and
/// of file entries) give back at the end of the scope what they took while it
/// lived, so that the process holds one input's records at a time however
/// many inputs it reads. The package records made in it that are still there
/// are ended first, so that what they hold goes too.
///
/// Nothing made while the scope lives may be used after it: the input's
/// repositories, records and dependencies must be gone or forgotten by then.
/// What the stores make on first use and keep is made before it begins.
/// Scopes do not nest. The program itself uses none: its records live as
/// long as the process.
class InputScope {
public:
    InputScope();
    ~InputScope();
    InputScope(const InputScope&) = delete;
    InputScope& operator=(const InputScope&) = delete;
};

/// What each store does for the scope, defined beside the store: remember
/// where it stands, and give back what it took since.
namespace inputScope {
void markRecords();
void releaseRecords();
void markStorage();
void releaseStorage();
void markNames();
void releaseNames();
void markVersions();
void releaseVersions();
void markFileEntries();
void releaseFileEntries();
}  // namespace inputScope

#endif
