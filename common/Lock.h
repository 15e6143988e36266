#ifndef COMMON_LOCK_H
#define COMMON_LOCK_H

/// One of three one-byte record locks (slots) on the installer's lock file.
/// A slot is held by at most one process of the host; the system releases it
/// when the process ends, however it ends.
///
/// Slots order processes, not threads: the process-wide lock state is not
/// guarded, so one thread at a time creates and destroys Lock objects, and one
/// slot is never held by two objects of one process.
class Lock {
public:
    /// The slots. Their numbers are the bytes that other installers of the
    /// host lock too, so they never change.
    enum : unsigned {
        /// A working run.
        runSlot = 0,
        /// The status server.
        statusServerSlot = 1,
        /// One access to the shared progress record.
        progressSlot = 2
    };

    /// Takes the slot. With wait, blocks until it is free; without, raises
    /// err_lock_locked (classSystem, repeatLater, stateStable, supportNone)
    /// when another process holds it.
    Lock(unsigned slot, bool wait);
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    /// Releases the slot; the last holder of the process closes the file.
    /// Raises on a failed release unless another exception is on its way.
    virtual ~Lock() noexcept(false);

    /// The pid of a process that holds the slot, or 0 when it is free or held
    /// by the calling process. Takes nothing; opens the file if needed.
    static int test(unsigned slot);

private:
    static void openFile();
    static void lockWait(unsigned slot);
    /// False when another process holds the slot.
    static bool tryLock(unsigned slot);
    static void release(unsigned slot);
    static void shutdown();

    unsigned slot;
    int uncaughtAtStart;
};

#endif
