#include "common/ProgressSegment.h"

#include "common/Log.h"
#include "common/SystemPaths.h"
#include "common/error.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>

static_assert(offsetof(ProgressRecord, stage) == 0, "record layout");
static_assert(offsetof(ProgressRecord, stage_n) == 4, "record layout");
static_assert(offsetof(ProgressRecord, stage_id) == 8, "record layout");
static_assert(offsetof(ProgressRecord, stage_title) == 88, "record layout");
static_assert(offsetof(ProgressRecord, step) == 4184, "record layout");
static_assert(offsetof(ProgressRecord, step_n) == 4188, "record layout");
static_assert(offsetof(ProgressRecord, step_id) == 4192, "record layout");
static_assert(offsetof(ProgressRecord, step_title) == 4272, "record layout");
static_assert(offsetof(ProgressRecord, finished) == 8368, "record layout");
static_assert(offsetof(ProgressRecord, failed) == 8369, "record layout");
static_assert(offsetof(ProgressRecord, error_text) == 8370, "record layout");
static_assert(offsetof(ProgressRecord, cookie) == 16466, "record layout");
static_assert(sizeof(ProgressRecord) == 20564, "record layout");

namespace {

// Made zeroed the first time the segment cannot be had, kept for the process.
std::unique_ptr<ProgressRecord> privateRecord;

/// Gets the segment, creating it when missing. Only a segment that root made
/// with the record's exact size is used: anyone else's could be read or
/// forged by its owner. Sets errno and returns -1 otherwise.
int getSegment()
{
    const int id = ::shmget(paths::progressShmKey, sizeof(ProgressRecord), IPC_CREAT | 0600);
    if (id < 0) {
        return -1;
    }
    struct shmid_ds info;
    if (::shmctl(id, IPC_STAT, &info) != 0) {
        return -1;
    }
    if (info.shm_perm.uid != 0 || info.shm_perm.cuid != 0 || info.shm_segsz != sizeof(ProgressRecord)) {
        errno = EACCES;
        return -1;
    }
    if ((info.shm_perm.mode & 077) != 0) {
        // A segment an older build left readable by everyone: the cookie is in it.
        info.shm_perm.mode &= ~077;
        ::shmctl(id, IPC_SET, &info);
    }
    return id;
}

}  // namespace

ProgressSegment::ProgressSegment() : Lock(Lock::progressSlot, true), segmentId(-1), attached(false), current(nullptr)
{
    segmentId = getSegment();
    if (segmentId < 0) {
        const int code = errno;
        Log::Line(Log::notice) << "Error: Can't create/access to shm segment: " << std::strerror(code);
        Log::Line(Log::notice) << "Remove status reporter feature will unavailable.";
        if (!privateRecord) {
            privateRecord.reset(new ProgressRecord());
        }
        current = privateRecord.get();
        return;
    }
    void* address = ::shmat(segmentId, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        // The progress slot is released by the Lock base as the construction unwinds.
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << "Can't access to shm segment: " << std::strerror(errno);
    }
    current = static_cast<ProgressRecord*>(address);
    attached = true;
}

ProgressSegment::~ProgressSegment() noexcept(false)
{
    if (attached && ::shmdt(current) != 0) {
        Log::Line(Log::notice) << "Warning: shmdt error: " << std::strerror(errno);
    }
}

void ProgressSegment::markForRemoval()
{
    if (attached && ::shmctl(segmentId, IPC_RMID, nullptr) != 0) {
        Log::Line(Log::notice) << "Warning: can't set delete flag for shm: " << std::strerror(errno);
    }
}

const char* const ProgressSegment::abandonedRunText = "the last run ended without finishing.";

bool ProgressSegment::settleAbandonedRun()
{
    ProgressRecord& r = record();
    if (r.finished) {
        return r.failed && std::strncmp(r.error_text, abandonedRunText, sizeof r.error_text) == 0;
    }
    // Asked under the record's lock: a run that takes the installer's lock
    // from now on writes its own record only after this one.
    if (r.stage_id[0] == '\0' || Lock::test(Lock::runSlot) != 0) {
        return false;
    }
    r.finished = true;
    r.failed = true;
    copyBounded(r.error_text, sizeof r.error_text, abandonedRunText, std::strlen(abandonedRunText));
    return true;
}

void ProgressSegment::copyBounded(char* field, std::size_t size, const char* text, std::size_t length)
{
    std::size_t n = 0;
    while (n < length && n + 1 < size && text[n] != '\0') {
        field[n] = text[n];
        ++n;
    }
    field[n] = '\0';
}
