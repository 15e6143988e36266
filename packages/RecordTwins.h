#ifndef PACKAGES_RECORDTWINS_H
#define PACKAGES_RECORDTWINS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Package;
class Version;

/// The records one reading of a package list has kept, found by name,
/// version and architecture in constant time. A list that repeats a record
/// (the same name, version, release and architecture) gives its reader no
/// second package: every relation between the copies would be looked at, so
/// a list of many copies would cost time in the square of their number.
/// Names and architectures are the interned texts and versions the pooled
/// ones, so records match when those texts are equal and the package class
/// (RPM or Debian) is the same.
class RecordTwins {
public:
    /// The kept record with that name, version and architecture, or null.
    Package* find(const char* name, const Version* version, const char* arch);
    /// Adds record, which no kept record repeats; cheapest right after the
    /// find that did not find it.
    void keep(Package* record);
    /// Counts one record that repeated a kept one and was dropped.
    void dropped() { ++repeats; }
    /// Records dropped so far.
    std::size_t repeated() const { return repeats; }
    /// The log line of a reading of what (a file or a source) that dropped
    /// records; nothing when it dropped none.
    void log(const std::string& what) const;

private:
    static std::uint64_t hashOf(const char* name, const Version* version, const char* arch);

    struct Slot {
        std::uint64_t hash;
        Package* record;
    };
    /// Open addressing, at most half full; a record's hash is kept beside it
    /// so that a probe rarely has to look at the record itself.
    std::vector<Slot> slots;
    /// Where the last find that found nothing ended, and its hash: the slot
    /// the next keep of that key takes.
    std::size_t vacant = SIZE_MAX;
    std::uint64_t vacantHash = 0;
    std::size_t count = 0;
    std::size_t repeats = 0;
};

#endif
