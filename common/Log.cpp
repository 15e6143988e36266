#include "common/Log.h"

#include "common/ConsoleText.h"
#include "common/error.h"
#include "messages/Messages.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <iostream>

int Log::consoleLevel = 0;
int Log::fileLevel = 2;
int Log::bufferLevel = 1;
int Log::captureLevel = 0;
std::unique_ptr<std::ofstream> Log::stream;
std::ostringstream Log::earlyBuffer;
std::ostringstream Log::buffer;
std::ostringstream* Log::capture = nullptr;
bool Log::atLineStart = true;
int Log::depth = 0;
bool Log::redrawConsole = false;
std::uint64_t Log::lastTransientLength = 0;
std::recursive_mutex Log::mutex;
std::ostream* Log::console = &std::cerr;
std::string Log::path;

namespace {

std::uint64_t countCharacters(const std::string& text)
{
    std::uint64_t n = 0;
    for (unsigned char c : text) {
        if (c < 0x80 || c >= 0xC0) {
            ++n;
        }
    }
    return n;
}

// The file is flushed at the end of every line, not after each piece of one:
// a line made of many pieces costs one write to the system, not one each.
// Raw output, which need not end its lines, is flushed as it comes.
void writeFileText(const std::string& text, bool raw = false)
{
    if (Log::stream) {
        *Log::stream << text;
        if (raw || (!text.empty() && text.back() == '\n')) {
            Log::stream->flush();
        }
    } else {
        Log::earlyBuffer << text;
    }
}

void catalogLine(int level, const std::string& text)
{
    Log::Line(level).write(text);
}

void catalogFault(const char* unit, int line)
{
    throw internalError(unit, line);
}

// The message catalog lies below the log and the error types; it speaks
// through them once this unit is initialised, which is before main().
[[maybe_unused]] const bool catalogHooked = (Messages::setHooks(&catalogLine, &catalogFault), true);

}  // namespace

Log::Line::Line(int level, bool newline) : Line(level, newline ? Log::line : Log::raw) {}

Log::Line::Line(int level, mode_t mode)
    : lineLevel(level),
      lineMode(mode),
      lineWanted(true),
      count(0),
      lock(Log::mutex)
{
    // Read under the log's lock. Transient and progress lines always count
    // their characters: the next one pads over them.
    lineWanted = Log::wants(level) || mode == Log::transient || mode == Log::progress;
    if (lineLevel <= Log::fileLevel && Log::atLineStart && lineMode != Log::transient) {
        std::string prefix = Log::timestamp();
        if (Log::stream) {
            prefix.append(Log::depth > 0 ? Log::depth : 0, '#');
        }
        writeFileText(prefix);
        Log::atLineStart = false;
    }
}

Log::Line::~Line()
{
    try {
        const bool redraw = (lineMode == Log::transient || lineMode == Log::progress) && Log::consoleRedrawable();
        if (lineMode == Log::line || (lineMode == Log::progress && !redraw)) {
            write("\n");
            if (lineLevel <= Log::fileLevel) {
                Log::atLineStart = true;
            }
        } else if (lineMode == Log::transient || lineMode == Log::progress) {
            std::uint64_t previous = Log::lastTransientLength;
            Log::lastTransientLength = count;
            std::uint64_t pad = previous > count ? previous - count : 0;
            if (redraw && lineLevel <= Log::consoleLevel) {
                *Log::console << std::string(pad, ' ') << std::string(pad + count, '\b');
                Log::console->flush();
            }
            if (lineMode == Log::progress) {
                if (lineLevel <= Log::bufferLevel) {
                    Log::buffer << "\n";
                }
                if (lineLevel <= Log::fileLevel) {
                    writeFileText("\n");
                    Log::atLineStart = true;
                }
                if (Log::capture && lineLevel <= Log::captureLevel) {
                    *Log::capture << "\n";
                }
            }
        }
    } catch (...) {
        // Logging never fails its caller.
    }
}

bool Log::wants(int level)
{
    return level <= Log::consoleLevel || level <= Log::fileLevel || level <= Log::bufferLevel ||
           (Log::capture && level <= Log::captureLevel);
}

Log::Line& Log::Line::write(const std::string& input)
{
    if (!lineWanted) {
        return *this;
    }
    const std::string& text = input.empty() ? std::string("~empty") : input;
    try {
        if (!(lineMode == Log::transient && !Log::consoleRedrawable()) && lineLevel <= Log::consoleLevel) {
            // The console shows catalog texts as plain text; the log file
            // keeps every line as it was written.
            *Log::console << consoleText(text);
            Log::console->flush();
        }
        if (lineMode != Log::transient) {
            if (lineLevel <= Log::bufferLevel) {
                Log::buffer << text;
            }
            if (lineLevel <= Log::fileLevel) {
                writeFileText(text);
            }
            if (Log::capture && lineLevel <= Log::captureLevel) {
                *Log::capture << text;
            }
        }
    } catch (...) {
    }
    count += countCharacters(text);
    return *this;
}

Log::Line& Log::Line::writeRaw(const char* bytes, int length)
{
    if (lineLevel > Log::fileLevel || length <= 0) {
        return *this;
    }
    try {
        if (!(lineMode == Log::transient && !Log::consoleRedrawable()) && lineLevel <= Log::consoleLevel) {
            Log::console->write(bytes, length);
            Log::console->flush();
        }
        std::string filtered = stripControlChars(bytes, length);
        if (lineMode != Log::transient) {
            if (lineLevel <= Log::bufferLevel) {
                Log::buffer << filtered;
            }
            writeFileText(filtered, true);
            if (Log::capture && lineLevel <= Log::captureLevel) {
                *Log::capture << filtered;
            }
        }
        count += countCharacters(filtered);
    } catch (...) {
    }
    return *this;
}

std::string Log::timestamp()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    time_t seconds = tv.tv_sec;
    localtime_r(&seconds, &local);
    char out[64];
    std::snprintf(out, sizeof out, "[%04d-%02d-%02d %02d:%02d:%02d.%06ld] ", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<long>(tv.tv_usec));
    return out;
}

void Log::open(const std::string& newPath, bool truncate)
{
    stream.reset();
    ::mode_t previous = ::umask(077);
    path = newPath;
    stream.reset(new std::ofstream(newPath, truncate ? std::ios::out | std::ios::trunc : std::ios::out | std::ios::app));
    *stream << earlyBuffer.str();
    stream->flush();
    earlyBuffer.str(std::string());
    earlyBuffer.clear();
    ::umask(previous);
}

std::string Log::fileName()
{
    return path;
}

bool Log::consoleRedrawable()
{
    if (!redrawConsole) {
        return false;
    }
    static std::string seenLocale;
    static bool seen = false;
    static bool result = false;
    const std::string& locale = Messages::getLocale();
    if (!seen || locale != seenLocale) {
        seen = true;
        seenLocale = locale;
        result = isSingleWidthLocale(locale);
    }
    return result;
}

bool isSingleWidthLocale(const std::string& locale)
{
    static const char* const names[] = {"C",     "POSIX", "en_US", "ar",    "ca_ES", "cs_CZ", "da_DK", "de_DE",
                                        "el_GR", "es_ES", "fi_FI", "fr_FR", "he_IL", "hu_HU", "id_ID", "it_IT",
                                        "ms_MY", "nb_NO", "nl_NL", "pl_PL", "pt_BR", "pt_PT", "ro_RO", "ru_RU",
                                        "sv_SE", "tl_PH", "tr_TR", "uk_UA", "vi_VN"};
    std::string base = locale.substr(0, locale.find('.'));
    for (const char* name : names) {
        if (base == name) {
            return true;
        }
    }
    return false;
}

std::string stripControlChars(const char* bytes, int length)
{
    std::string out;
    out.reserve(length > 0 ? length : 0);
    for (int i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if ((c >= 0x20 && c <= 0x7F) || c == '\n') {
            out += static_cast<char>(c);
        }
    }
    return out;
}

Log::Line& operator<<(Log::Line& l, const char* s)
{
    if (!l.wanted()) {
        return l;
    }
    return l.write(s ? std::string(s) : std::string());
}

Log::Line& operator<<(Log::Line& l, char* s)
{
    return l << static_cast<const char*>(s);
}

Log::Line& operator<<(Log::Line& l, const std::string& s)
{
    return l.write(s);
}

Log::Line& operator<<(Log::Line& l, const std::vector<std::string>& v)
{
    for (const std::string& s : v) {
        l.write(" '");
        l.write(s);
        l.write("'");
    }
    return l;
}

Log::Line& operator<<(Log::Line& l, std::ostream& (*manip)(std::ostream&))
{
    std::ostringstream os;
    manip(os);
    return l.write(os.str());
}

Log::Line& operator<<(Log::Line&& l, std::ostream& (*manip)(std::ostream&))
{
    return l << manip;
}

// --- ConsoleMessages -------------------------------------------------------

Log::ConsoleMessages::ConsoleMessages() : readPos(0), startPos(0), own(new std::ostringstream)
{
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    // A second reader replaces the capture of the first.
    Log::capture = own;
    if (Log::stream && *Log::stream) {
        startPos = static_cast<std::int64_t>(Log::stream->tellp());
        if (startPos < 0) {
            startPos = 0;
        }
    }
}

Log::ConsoleMessages::~ConsoleMessages()
{
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    if (Log::capture == own) {
        Log::capture = nullptr;
    }
    delete own;
}

std::string Log::ConsoleMessages::getNew()
{
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    const std::string text = own->str();
    std::string::size_type nl = text.rfind('\n');
    if (nl == std::string::npos || nl < readPos) {
        return std::string();
    }
    std::string out = text.substr(readPos, nl + 1 - readPos);
    readPos = nl + 1;
    return out;
}

std::string Log::ConsoleMessages::getAll()
{
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    std::string out = own->str().substr(0, 0x40000);
    readPos = out.size();
    return out;
}

std::string Log::ConsoleMessages::get_log(std::int64_t maxSize)
{
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    if (!Log::stream || !*Log::stream) {
        return std::string();
    }
    std::int64_t end = static_cast<std::int64_t>(Log::stream->tellp());
    std::ifstream in(Log::fileName(), std::ios::in | std::ios::binary);
    if (!in || end < 0) {
        return std::string();
    }
    in.seekg(startPos);
    if (maxSize < end - startPos) {
        in.seekg(end - maxSize);
        in.ignore(300, '\n');
    }
    std::string out;
    std::int64_t pos = static_cast<std::int64_t>(in.tellg());
    if (pos < 0 || pos >= end) {
        return out;
    }
    out.resize(static_cast<std::size_t>(end - pos));
    in.read(&out[0], end - pos);
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}
