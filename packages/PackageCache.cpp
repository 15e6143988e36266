// The package cache line format: records of tagged lines, one fact per line,
// ended by an `X` line. Installed-system queries, headers files and the
// system-packages cache file all use it.
#include "packages/Package.h"

#include "common/Log.h"
#include "common/TextUtils.h"
#include "packages/Dependency.h"
#include "packages/DependencyFile.h"
#include "packages/PackageErrors.h"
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

// Reads one whole line without its line end. At the end of the file with
// nothing read: end. A line longer than maxLineLength is skipped up to its end
// and reported as tooLong, with its first maxLineLength characters in line.
LineRead readLine(std::FILE* file, std::string& line)
{
    line.clear();
    int c;
    while ((c = getc_unlocked(file)) != EOF) {
        if (c == '\n') {
            return LineRead::line;
        }
        if (line.size() == maxLineLength) {
            while ((c = getc_unlocked(file)) != EOF && c != '\n') {
            }
            return LineRead::tooLong;
        }
        line.push_back(static_cast<char>(c));
    }
    return line.empty() ? LineRead::end : LineRead::line;
}

// The refusal of an overlong line, which keeps only its start for the message
// that names the line.
error tooLongLine(std::string& line)
{
    line = line.substr(0, 80) + "...";
    return error(1, 1, 1, 3) << "Invalid format of the system packages cache file: a line is longer than "
                             << maxLineLength << " bytes.";
}

int peek(std::FILE* file)
{
    int c = getc_unlocked(file);
    if (c != EOF) {
        ungetc(c, file);
    }
    return c;
}

void trim(std::string& s)
{
    std::size_t end = s.size();
    while (end > 0 && isSpace(s[end - 1])) {
        --end;
    }
    std::size_t start = 0;
    while (start < end && isSpace(s[start])) {
        ++start;
    }
    s.assign(s, start, end - start);
}

// rpm prints "(none)" for absent values; deleting it everywhere makes such a
// value read as empty.
void deleteNone(std::string& s)
{
    std::size_t pos;
    while ((pos = s.find("(none)")) != std::string::npos) {
        s.erase(pos, 6);
    }
}

// Checks the shape every record line must have: a tag and a colon.
void checkTagged(const std::string& line)
{
    if (line.size() < 2) {
        throw packageErrors::repositoryError("err_cache_shortline");
    }
    if (line[1] != ':') {
        throw packageErrors::repositoryError("err_cache_semicolon");
    }
}

std::string valueOf(const std::string& line)
{
    std::size_t start = 2;
    while (start < line.size() && isSpace(line[start])) {
        ++start;
    }
    return line.substr(start);
}

bool isSingleTag(char tag)
{
    return tag != '\0' && std::strchr(singleTags, tag) != nullptr;
}

// The state of one record while it is read.
class RecordReader {
public:
    RecordReader(std::FILE* f, int& counter) : file(f), lineCounter(counter) {}

    std::unique_ptr<Package> read()
    {
        while (true) {
            const LineRead got = readLine(file, line);
            if (got == LineRead::end) {
                Log::Line(1) << "createFromCache(): package must terminated with 'X'";
                throw packageErrors::repositoryError("err_cache_unexpend");
            }
            ++lineCounter;
            try {
                if (got == LineRead::tooLong) {
                    throw tooLongLine(line);
                }
                trim(line);
                if (!line.empty() && line[0] == '#') {
                    continue;
                }
                deleteNone(line);
                if (takeLine()) {
                    return std::move(package);
                }
            } catch (error& e) {
                e.wrap(0, 0, 0, 0) << "Error in Package::createFromCache: input line  " << lineCounter << ": "
                                   << line;
                throw;
            }
        }
    }

private:
    // Handles one record line; true when the record is complete.
    bool takeLine()
    {
        checkTagged(line);
        const char tag = line[0];
        if (isSingleTag(tag)) {
            if (package) {
                Log::Line(1) << "Invalid cache format: multi-occured fields mixed with single-occured fields";
                Log::Line(2) << "Error in Package::createFromCache: input line  " << lineCounter << ":" << line;
                throw packageErrors::repositoryError("err_cache_multitag");
            }
            std::string& slot = values[static_cast<unsigned char>(tag)];
            if (!slot.empty()) {
                Log::Line(1) << "Invalid cache format: tag '" << tag << "' occured twice, second in '" << line << "'";
                throw packageErrors::repositoryError("err_cache_multitag");
            }
            slot = valueOf(line);
            seen[static_cast<unsigned char>(tag)] = true;
            return false;
        }
        switch (tag) {
        case 'R':
            create();
            package->addRequire(valueOf(line));
            return false;
        case 'C':
            create();
            package->addConflict(valueOf(line));
            return false;
        case 'O':
            create();
            package->addObsolete(valueOf(line));
            return false;
        case 'P':
            create();
            readProvide();
            return false;
        case 'X':
            create();
            return true;
        default:
            Log::Line(0) << "Warning: unknow tag in cache, whole line is: " << line << "'";
            return false;
        }
    }

    const std::string& value(char tag) const { return values[static_cast<unsigned char>(tag)]; }

    void create()
    {
        if (package) {
            return;
        }
        std::string name = value('N').empty() ? std::string("nameless") : value('N');
        if (value('V').empty()) {
            std::string listing;
            for (const char* t = singleTags; *t; ++t) {
                if (std::strchr("AEFLNV", *t) || seen[static_cast<unsigned char>(*t)]) {
                    listing += std::string(" '") + *t + "=" + value(*t) + "'";
                }
            }
            Log::Line(1) << listing;
            throw packageErrors::repositoryError("err_cache_pkgvers");
        }
        std::string versionText;
        if (!value('E').empty()) {
            versionText = value('E') + ":";
        }
        versionText += value('V');
        if (!value('L').empty()) {
            versionText += "-" + value('L');
        }
        std::string arch = value('A').empty() ? std::string("all") : value('A');
        std::string fileName = value('F');
        if (fileName.empty()) {
            fileName = "dummy_filename_" + name + "-" + versionText + ".rpm";
        }
        std::unique_ptr<Package> p = Package::createFromFile(name, versionText, fileName);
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

    // A `P` line with the `m` (mode) and `5` (digest or link) lines that
    // directly follow it.
    void readProvide()
    {
        const std::string text = valueOf(line);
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
            ++lineCounter;
            if (got == LineRead::tooLong) {
                throw tooLongLine(line);
            }
            trim(line);
            deleteNone(line);
            checkTagged(line);
            (next == '5' ? digestText : modeText) = valueOf(line);
        }
        std::shared_ptr<Dependency> entry;
        if (!modeText.empty() || !digestText.empty()) {
            auto mode = static_cast<std::uint16_t>(modeText.empty() ? 0 : parseNumber(modeText));
            entry.reset(new DependencyFile(text, mode, digestText, package.get()));
        } else {
            entry.reset(new DependencyLogical(text, package.get()));
        }
        package->addProvide(entry);
    }

    std::FILE* file;
    int& lineCounter;
    std::string line;
    std::string values[128];
    bool seen[128] = {};
    std::unique_ptr<Package> package;
};

void writeEntries(std::ostream& os, char tag, const Package::dependencies_t& list)
{
    for (const auto& d : list) {
        os << tag << ':' << *d << '\n';
    }
}

}  // namespace

std::unique_ptr<Package> Package::createFromCache(std::FILE* file, int& lineCounter)
{
    RecordReader reader(file, lineCounter);
    return reader.read();
}

void Package::writeToCache(std::ostream& os) const
{
    if (!file.empty()) {
        os << "F:" << file << '\n';
    }
    os << "N:" << name << '\n';
    if (ver.get()) {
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
    if (!sha256.empty()) {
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
