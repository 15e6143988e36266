// The package cache line format: records of tagged lines, one fact per line,
// ended by an `X` line. Installed-system queries, headers files and the
// system-packages cache file all use it.
#include "packages/Package.h"

#include "common/Log.h"
#include "common/TextUtils.h"
#include "packages/Dependency.h"
#include "packages/DependencyFile.h"
#include "packages/PackageErrors.h"
#include "packages/RecordTwins.h"
#include "packages/StringPool.h"
#include "packages/Version.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <ostream>

namespace {

const char singleTags[] = "ABEFLMNSVfs";  // in the order of their characters

inline bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// No real package line comes near this; a longer one is refused before it
// costs more memory.
const std::size_t maxLineLength = 1048576;

enum class LineRead { line, end, tooLong };

// Reads one whole line without its line end. The line lies in a buffer of the
// thread that the next read reuses. At the end of the file with nothing read:
// end. A line longer than maxLineLength is skipped up to its end and reported
// as tooLong, with its first maxLineLength characters in line.
LineRead readLine(std::FILE* file, std::string_view& line)
{
    thread_local std::string buffer;
    buffer.clear();
    LineRead result = LineRead::end;
    int c;
    while ((c = getc_unlocked(file)) != EOF) {
        if (c == '\n') {
            result = LineRead::line;
            break;
        }
        if (buffer.size() == maxLineLength) {
            while ((c = getc_unlocked(file)) != EOF && c != '\n') {
            }
            result = LineRead::tooLong;
            break;
        }
        buffer.push_back(static_cast<char>(c));
    }
    if (result == LineRead::end && !buffer.empty()) {
        result = LineRead::line;
    }
    line = buffer;
    return result;
}

// The refusal of an overlong line, which keeps only its start (in scratch)
// for the message that names the line.
error tooLongLine(std::string_view& line, std::string& scratch)
{
    scratch = std::string(line.substr(0, 80)) + "...";
    line = scratch;
    return error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
           << "Invalid format of the system packages cache file: a line is longer than " << maxLineLength << " bytes.";
}

int peek(std::FILE* file)
{
    int c = getc_unlocked(file);
    if (c != EOF) {
        ungetc(c, file);
    }
    return c;
}

void trim(std::string_view& s)
{
    while (!s.empty() && isSpace(s.back())) {
        s.remove_suffix(1);
    }
    while (!s.empty() && isSpace(s.front())) {
        s.remove_prefix(1);
    }
}

// rpm prints "(none)" for absent values; deleting it everywhere makes such a
// value read as empty. A line that holds one is rewritten into scratch.
void deleteNone(std::string_view& line, std::string& scratch)
{
    if (line.find("(none)") == std::string_view::npos) {
        return;
    }
    scratch.assign(line);
    std::size_t pos;
    while ((pos = scratch.find("(none)")) != std::string::npos) {
        scratch.erase(pos, 6);
    }
    line = scratch;
}

// Checks the shape every record line must have: a tag and a colon.
void checkTagged(std::string_view line)
{
    if (line.size() < 2) {
        throw packageErrors::repositoryError("err_cache_shortline");
    }
    if (line[1] != ':') {
        throw packageErrors::repositoryError("err_cache_semicolon");
    }
}

// The value of a record line, after its tag, its colon and blanks.
std::string_view valueOf(std::string_view line)
{
    std::size_t start = 2;
    while (start < line.size() && isSpace(line[start])) {
        ++start;
    }
    return line.substr(std::min(start, line.size()));
}

bool isSingleTag(char tag)
{
    return tag != '\0' && std::strchr(singleTags, tag) != nullptr;
}

// The state of one record while it is read. One reader serves every record
// a thread reads, so that its buffers are made once.
class RecordReader {
public:
    std::unique_ptr<Package> read(std::FILE* f, int& counter, RecordTwins* twinIndex)
    {
        try {
            return readRecord(f, counter, twinIndex);
        } catch (...) {
            // The record it failed on goes now, not at the next read: a tool
            // that gives back one input's records after it (InputScope)
            // leaves nothing of them here.
            package.reset();
            twin = nullptr;
            for (auto& list : lists) {
                list.clear();
            }
            throw;
        }
    }

private:
    std::unique_ptr<Package> readRecord(std::FILE* f, int& counter, RecordTwins* twinIndex)
    {
        start(f, counter);
        twins = twinIndex;
        while (true) {
            const LineRead got = readLine(file, line);
            if (got == LineRead::end) {
                Log::Line(Log::warning) << "createFromCache(): package must terminated with 'X'";
                throw packageErrors::repositoryError("err_cache_unexpend");
            }
            ++*lineCounter;
            try {
                if (got == LineRead::tooLong) {
                    throw tooLongLine(line, rewritten);
                }
                trim(line);
                if (!line.empty() && line[0] == '#') {
                    continue;
                }
                deleteNone(line, rewritten);
                if (takeLine()) {
                    if (twin) {
                        twins->dropped();
                        return nullptr;
                    }
                    package->takeRelations(lists);
                    if (twins) {
                        twins->keep(package.get());
                    }
                    return std::move(package);
                }
            } catch (error& e) {
                e.wrap(error::unset, error::unset, error::unset, error::unset)
                    << "Error in Package::createFromCache: input line  " << *lineCounter << ": " << line;
                throw;
            }
        }
    }

    enum { requires, provides, conflicts, obsoletes };

    void start(std::FILE* f, int& counter)
    {
        file = f;
        lineCounter = &counter;
        for (char tag : seenTags) {
            values[static_cast<unsigned char>(tag)].clear();
            seen[static_cast<unsigned char>(tag)] = false;
        }
        seenTags.clear();
        for (auto& list : lists) {
            list.clear();
        }
        package.reset();
        twin = nullptr;
    }

    // Handles one record line; true when the record is complete.
    bool takeLine()
    {
        checkTagged(line);
        const char tag = line[0];
        if (isSingleTag(tag)) {
            if (package || twin) {
                Log::Line(Log::warning)
                    << "Invalid cache format: multi-occured fields mixed with single-occured fields";
                Log::Line(Log::info) << "Error in Package::createFromCache: input line  " << *lineCounter << ":"
                                     << line;
                throw packageErrors::repositoryError("err_cache_multitag");
            }
            std::string& slot = values[static_cast<unsigned char>(tag)];
            if (!slot.empty()) {
                Log::Line(Log::warning) << "Invalid cache format: tag '" << tag << "' occured twice, second in '"
                                        << line << "'";
                throw packageErrors::repositoryError("err_cache_multitag");
            }
            slot.assign(valueOf(line));
            if (!seen[static_cast<unsigned char>(tag)]) {
                seen[static_cast<unsigned char>(tag)] = true;
                seenTags.push_back(tag);
            }
            return false;
        }
        switch (tag) {
        case 'R':
            create();
            text = valueOf(line);
            // As Package::addRequire: nothing for an empty text or an rpmlib( one.
            if (!text.empty() && text.compare(0, 7, "rpmlib(") != 0) {
                add(requires, text);
            }
            return false;
        case 'C':
            create();
            add(conflicts, valueOf(line));
            return false;
        case 'O':
            create();
            add(obsoletes, valueOf(line));
            return false;
        case 'P':
            create();
            readProvide();
            return false;
        case 'X':
            create();
            return true;
        default: Log::Line(Log::notice) << "Warning: unknow tag in cache, whole line is: " << line << "'"; return false;
        }
    }

    // As Package::addConflict and Package::addObsolete: nothing for an empty text. A repeated record's
    // entries are only checked: a file path cannot fail.
    void add(int list, std::string_view value)
    {
        if (value.empty()) {
            return;
        }
        if (!twin) {
            lists[list].push_back(entry(value));
        } else if (value[0] != '/') {
            DependencyLogical::check(value, twin);
        }
    }

    // As Package::makeDependency, but an entry that lasts as long as the
    // record: a read record is never freed, and a distribution's lists hold
    // hundreds of thousands of entries.
    std::shared_ptr<Dependency> entry(std::string_view value) const
    {
        if (value[0] == '/') {
            return DependencyFile::makeLasting(std::string(value), 0, std::string(), package.get());
        }
        return DependencyLogical::makeLasting(value, package.get());
    }

    const std::string& value(char tag) const { return values[static_cast<unsigned char>(tag)]; }

    void create()
    {
        if (package || twin) {
            return;
        }
        if (value('V').empty()) {
            std::string listing;
            for (const char* t = singleTags; *t; ++t) {
                if (std::strchr("AEFLNV", *t) || seen[static_cast<unsigned char>(*t)]) {
                    listing += std::string(" '") + *t + "=" + value(*t) + "'";
                }
            }
            Log::Line(Log::warning) << listing;
            throw packageErrors::repositoryError("err_cache_pkgvers");
        }
        const std::string& name = value('N').empty() ? nameless : value('N');
        versionText.clear();
        if (!value('E').empty()) {
            versionText += value('E');
            versionText += ':';
        }
        versionText += value('V');
        if (!value('L').empty()) {
            versionText += '-';
            versionText += value('L');
        }
        const std::string& arch = value('A').empty() ? all : value('A');
        const std::string* fileName = &value('F');
        std::string dummyName;
        if (fileName->empty()) {
            dummyName = "dummy_filename_" + name + "-" + versionText + ".rpm";
            fileName = &dummyName;
        }
        if (twins) {
            twin = twins->find(internString(name), pooledVersion(*fileName), internString(arch));
            if (twin) {
                checkNumbers();
                return;
            }
        }
        std::unique_ptr<Package> p = Package::createFromFile(name, versionText, *fileName);
        p->setArch(arch);
        if (!value('f').empty()) {
            p->setInstallTime(parseNumber(value('f')));
        }
        if (!value('B').empty()) {
            p->setBuildTime(static_cast<std::uint64_t>(parseNumber(value('B'))));
        }
        if (!value('s').empty()) {
            p->setSize(value('s'));
        }
        if (!value('M').empty()) {
            p->setMd5(value('M'));
        }
        package = std::move(p);
    }

    // The version a package made from fileName would share, or null when no package can be made from it.
    const Version* pooledVersion(const std::string& fileName) const
    {
        if (endsWith(fileName, ".rpm")) {
            return &Version::pooled(versionText);
        }
        if (endsWith(fileName, ".deb")) {
            return &DebVersion::pooled(versionText);
        }
        return nullptr;
    }

    // Fails on the values of a repeated record as making its package would, in the same order.
    void checkNumbers() const
    {
        for (char tag : {'f', 'B', 's'}) {
            if (!value(tag).empty()) {
                parseNumber(value(tag));
            }
        }
        if (!value('M').empty()) {
            unsigned char digest[16];
            parseMd5Text(digest, value('M'));
        }
    }

    // A `P` line with the `m` (mode) and `5` (digest or link) lines that
    // directly follow it.
    void readProvide()
    {
        // The lines that follow reuse the line's buffer.
        const std::string provide(valueOf(line));
        std::string modeText;
        std::string digestText;
        while (true) {
            int next = peek(file);
            if (next == EOF) {
                throw packageErrors::repositoryError("err_cache_descend");
            }
            if (next != '5' && next != 'm') {
                break;
            }
            const LineRead got = readLine(file, line);
            ++*lineCounter;
            if (got == LineRead::tooLong) {
                throw tooLongLine(line, rewritten);
            }
            trim(line);
            deleteNone(line, rewritten);
            checkTagged(line);
            (next == '5' ? digestText : modeText) = valueOf(line);
        }
        if (!modeText.empty() || !digestText.empty()) {
            auto mode = static_cast<std::uint16_t>(modeText.empty() ? 0 : parseNumber(modeText));
            if (twin) {
                DependencyFile::check(mode, digestText);
            } else {
                lists[provides].push_back(DependencyFile::makeLasting(provide, mode, digestText, package.get()));
            }
        } else if (twin) {
            DependencyLogical::check(provide, twin);
        } else {
            lists[provides].push_back(DependencyLogical::makeLasting(provide, package.get()));
        }
    }

    std::FILE* file = nullptr;
    int* lineCounter = nullptr;
    std::string_view line;
    std::string_view text;
    std::string rewritten;
    std::string versionText;
    std::string values[128];
    bool seen[128] = {};
    std::vector<char> seenTags;
    std::vector<std::shared_ptr<Dependency>> lists[4];
    std::unique_ptr<Package> package;
    // Set while the record repeats twin, a record kept before: it is read and checked, and then dropped.
    RecordTwins* twins = nullptr;
    Package* twin = nullptr;
    const std::string nameless = "nameless";
    const std::string all = "all";
};

void writeEntries(std::ostream& os, char tag, const Package::dependencies_t& list)
{
    for (const auto& d : list) {
        os << tag << ':' << *d << '\n';
    }
}

RecordReader& reader()
{
    thread_local RecordReader threadReader;
    return threadReader;
}

}  // namespace

std::unique_ptr<Package> Package::createFromCache(std::FILE* file, int& lineCounter)
{
    return reader().read(file, lineCounter, nullptr);
}

std::unique_ptr<Package> Package::createFromCache(std::FILE* file, int& lineCounter, RecordTwins& twins)
{
    return reader().read(file, lineCounter, &twins);
}

void Package::writeToCache(std::ostream& os) const
{
    if (file) {
        os << "F:" << file << '\n';
    }
    os << "N:" << name << '\n';
    if (ver) {
        if (ver->hasEpoch()) {
            os << "E:" << ver->epoch() << '\n';
        }
        os << "V:" << ver->versionText() << '\n';
        if (!ver->releaseText().empty()) {
            os << "L:" << ver->releaseText() << '\n';
        }
    }
    if (*arch) {
        os << "A:" << arch << '\n';
    }
    if (installTime != 0) {
        os << "f:" << installTime << '\n';
    }
    if (buildTime != 0) {
        os << "B:" << buildTime << '\n';
    }
    if (size != 0) {
        os << "s:" << size << '\n';
    }
    if (sha256) {
        os << "M:" << sha256 << '\n';
    } else if (std::any_of(std::begin(md5), std::end(md5), [](unsigned char b) { return b != 0; })) {
        static const char hex[] = "0123456789abcdef";
        os << "M:";
        for (unsigned char b : md5) {
            os << hex[b >> 4] << hex[b & 15];
        }
        os << '\n';
    }
    writeEntries(os, 'R', requireList);
    for (const auto& d : provideList) {
        os << "P:" << *d << '\n';
        if (auto* f = dynamic_cast<const DependencyFile*>(d.get())) {
            // A mode line marks the entry as a file even when it has no digest.
            os << "m:" << f->getMode() << '\n';
            std::string digest = f->md5Text();
            if (!digest.empty()) {
                os << "5:" << digest << '\n';
            }
        }
    }
    writeEntries(os, 'C', conflictList);
    writeEntries(os, 'O', obsoleteList);
    os << "X:\n";
}
