#include "packages/RecordTwins.h"

#include "common/Log.h"
#include "packages/Package.h"

#include <cstdint>

std::size_t RecordTwins::hashOf(const char* name, const Version* version, const char* arch)
{
    std::uint64_t h = reinterpret_cast<std::uintptr_t>(name);
    h = (h ^ reinterpret_cast<std::uintptr_t>(version)) * 0x9E3779B97F4A7C15ULL;
    h = (h ^ reinterpret_cast<std::uintptr_t>(arch)) * 0x9E3779B97F4A7C15ULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
}

Package* RecordTwins::find(const char* name, const Version* version, const char* arch) const
{
    if (slots.empty()) {
        return nullptr;
    }
    const std::size_t mask = slots.size() - 1;
    for (std::size_t k = hashOf(name, version, arch) & mask; slots[k]; k = (k + 1) & mask) {
        const Package* p = slots[k];
        if (p->getName() == name && &p->version() == version && p->getArch() == arch) {
            return slots[k];
        }
    }
    return nullptr;
}

void RecordTwins::keep(Package* record)
{
    if (2 * (count + 1) > slots.size()) {
        std::vector<Package*> old(slots.empty() ? 64 : 2 * slots.size(), nullptr);
        old.swap(slots);
        count = 0;
        for (Package* p : old) {
            if (p) {
                keep(p);
            }
        }
    }
    const std::size_t mask = slots.size() - 1;
    std::size_t k = hashOf(record->getName(), &record->version(), record->getArch()) & mask;
    while (slots[k]) {
        k = (k + 1) & mask;
    }
    slots[k] = record;
    ++count;
}

void RecordTwins::log(const std::string& what) const
{
    if (repeats > 0) {
        Log::Line(1) << "Warning: " << what << " repeats " << repeats
                     << " package records with the same name, version, release and architecture as an earlier one;"
                        " the first of each is kept";
    }
}
