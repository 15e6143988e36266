/*
 * Recognises records repeated within one reading through a hash table keyed on three pointers. The
 * reader calls find first; when that returns null, keep stores the new record, starting at the
 * empty slot the search ended on. Keys are compared by address, so equal texts must share one
 * pointer.
 */
#include "packages/RecordTwins.h"

#include "common/Log.h"
#include "packages/Package.h"

#include <cstdint>

std::uint64_t RecordTwins::hashOf(const char* name, const Version* version, const char* arch)
{
    // The three pointers, mixed so that every bit of each reaches the low bits the table uses.
    std::uint64_t h = reinterpret_cast<std::uintptr_t>(name);
    h = h * 0x9E3779B97F4A7C15ULL ^ reinterpret_cast<std::uintptr_t>(version);
    h = h * 0x9E3779B97F4A7C15ULL ^ reinterpret_cast<std::uintptr_t>(arch);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    return h;
}

Package* RecordTwins::find(const char* name, const Version* version, const char* arch)
{
    if (slots.empty()) {
        return nullptr;
    }
    const std::uint64_t hash = hashOf(name, version, arch);
    const std::size_t mask = slots.size() - 1;
    std::size_t k = hash & mask;
    // The table is at most half full, so the probe always meets an empty slot and ends.
    for (; slots[k].record; k = (k + 1) & mask) {
        const Package* p = slots[k].record;
        if (slots[k].hash == hash && p->getName() == name && &p->version() == version && p->getArch() == arch) {
            return slots[k].record;
        }
    }
    vacant = k;
    vacantHash = hash;
    return nullptr;
}

void RecordTwins::keep(Package* record)
{
    // Grows before half is passed: 64 slots hold 32 records, and the 33rd doubles them to 128.
    // Sizes stay powers of two, as the mask needs.
    if (2 * (count + 1) > slots.size()) {
        std::vector<Slot> old(slots.empty() ? 64 : 2 * slots.size(), Slot{0, nullptr});
        old.swap(slots);
        vacant = slots.size();  // the slot a find left is another one now
        const std::size_t mask = slots.size() - 1;
        for (const Slot& slot : old) {
            if (slot.record) {
                std::size_t k = slot.hash & mask;
                while (slots[k].record) {
                    k = (k + 1) & mask;
                }
                slots[k] = slot;
            }
        }
    }
    const std::uint64_t hash = hashOf(record->getName(), &record->version(), record->getArch());
    const std::size_t mask = slots.size() - 1;
    // The remembered slot counts only for the same hash and while still empty; otherwise probing
    // starts at the key's home slot.
    std::size_t k = hash == vacantHash && vacant < slots.size() && !slots[vacant].record ? vacant : hash & mask;
    while (slots[k].record) {
        k = (k + 1) & mask;
    }
    slots[k] = Slot{hash, record};
    ++count;
}

void RecordTwins::log(const std::string& what) const
{
    if (repeats > 0) {
        Log::Line(Log::warning)
            << "Warning: " << what << " repeats " << repeats
            << " package records with the same name, version, release and architecture as an earlier one;"
               " the first of each is kept";
    }
}
