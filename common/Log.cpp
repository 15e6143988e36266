/*
 * Gathers the pieces of a log line in one shared string and hands them to the console, the log
 * file, the run buffer and the capture, each by its own threshold. A line holds the log's lock
 * from its constructor to the end of its destructor, which adds the newline and sends the text; a
 * line begun in between by the same thread makes the first send its text early. File text written
 * before open() waits in a memory buffer that open() puts first into the file. ConsoleMessages
 * reads back from the capture and from the file.
 */
#include "common/Log.h"

#include "common/ConsoleText.h"
#include "common/error.h"
#include "messages/Messages.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>

int Log::consoleLevel = Log::notice;
int Log::fileLevel = Log::info;
int Log::bufferLevel = Log::warning;
int Log::captureLevel = Log::notice;
std::unique_ptr<std::ofstream> Log::stream;
std::ostringstream Log::earlyBuffer;
std::ostringstream Log::buffer;
std::ostringstream* Log::capture = nullptr;
// True when the next text for the file starts a new line and so needs a time stamp. A raw line
// leaves it false, so the line after it goes on without a second stamp.
bool Log::atLineStart = true;
int Log::depth = 0;
bool Log::redrawConsole = false;
std::size_t Log::consoleWidth = 0;
// Columns taken by the last transient or progress line; a shorter successor must blank out the
// difference.
std::uint64_t Log::lastTransientLength = 0;
// Recursive, because formatting a value may write a line of its own while the outer line of the
// same thread holds the lock.
std::recursive_mutex Log::mutex;
std::ostream* Log::console = &std::cerr;
std::string Log::path;

Log::Recorder* Log::recorder = nullptr;

namespace {

/// A redrawn line cut to width columns. Such a line says what changes at its
/// end, after its last ": " (a percentage, "100% was finished."): where the
/// end takes at most half the room, the start gives way to it, shortened
/// with "...", so the news still shows on a narrow terminal.
std::string fitRedrawnLine(const std::string& line, std::size_t width)
{
    if (displayWidth(line) <= width) {
        return line;
    }
    const std::size_t colon = line.rfind(": ");
    if (colon != std::string::npos && colon > 0) {
        const std::string tail = line.substr(colon);
        const std::size_t tailWidth = displayWidth(tail);
        // With width 40 and the tail ": 100%" (6 columns), 6 is within 20, so the start is cut to
        // 40 - 6 - 3 = 31 columns and 31 + 3 + 6 fills the 40. The + 4 keeps room for the dots and
        // at least one column of the start.
        if (tailWidth <= width / 2 && width >= tailWidth + 4) {
            return cutToWidth(line.substr(0, colon), width - tailWidth - 3) + "..." + tail;
        }
    }
    return cutToWidth(line, width);
}

// The text of the line being written, after its file prefix when it has one:
// kept for the life of the process, so that a line allocates nothing once it
// has grown to the longest line written. It belongs to one line at a time.
std::string pending;
// Where the text begins in pending, behind the stamp and the depth marks. The file gets pending
// from 0, the other outputs from here.
std::size_t textStart = 0;
// The line whose text pending holds, or null. It must never outlive that line, as own() calls
// send() through it.
Log::Line* owner = nullptr;

// The date and time up to the seconds' point, made again only when the second changes.
char stampHead[48];
std::size_t stampHeadSize = 0;
time_t stampSecond = -1;

// "[YYYY-MM-DD HH:MM:SS.uuuuuu] " into out (64 bytes); its length.
std::size_t formatStamp(char* out)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    if (tv.tv_sec != stampSecond || stampHeadSize == 0) {
        struct tm local;
        time_t seconds = tv.tv_sec;
        localtime_r(&seconds, &local);
        const int n = std::snprintf(stampHead, sizeof stampHead, "[%04d-%02d-%02d %02d:%02d:%02d.", local.tm_year + 1900,
                                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        stampHeadSize = n > 0 ? static_cast<std::size_t>(n) : 0;
        stampSecond = tv.tv_sec;
    }
    std::memcpy(out, stampHead, stampHeadSize);
    char* p = out + stampHeadSize;
    long micro = static_cast<long>(tv.tv_usec);
    // Filled from the right, which keeps leading zeros: 4207 microseconds become "004207". With a
    // four-digit year the head has 21 characters, so the whole stamp takes 21 + 6 + 2 = 29.
    for (int i = 5; i >= 0; --i) {
        p[i] = static_cast<char>('0' + micro % 10);
        micro /= 10;
    }
    p[6] = ']';
    p[7] = ' ';
    return stampHeadSize + 8;
}

void writeFile(const char* text, std::size_t size, bool flush)
{
    if (Log::stream) {
        Log::stream->write(text, static_cast<std::streamsize>(size));
        if (flush) {
            Log::stream->flush();
        }
    } else {
        Log::earlyBuffer.write(text, static_cast<std::streamsize>(size));
    }
}

void catalogLine(int level, const std::string& text)
{
    // Taken before the recorder is looked at and held until the line is done, so no other thread's
    // line comes between; the line locks the recursive mutex again.
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    // The catalog speaks once per process (when it is made, or of a key it
    // lacks): its lines are not to be written again with a recording.
    if (Log::recorder) {
        Log::recorder->unrepeatable();
    }
    Log::Line(Log::levelOf(level)).write(text);
}

void catalogFault(const char* unit, int line)
{
    throw internalError(unit, line);
}

// The message catalog lies below the log and the error types; it speaks
// through them once this unit is initialised, which is before main().
[[maybe_unused]] const bool catalogHooked = (Messages::setHooks(&catalogLine, &catalogFault), true);

}  // namespace

// Formats pieces straight into the line's text.
class Log::Line::PieceBuffer : public std::streambuf {
public:
    Line* line = nullptr;

protected:
    // The buffer sets up no put area, so single characters arrive here and longer runs in xsputn.
    // Nothing is held back, and a piece needs no flush at its end. An eof argument carries no
    // character and counts as success.
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            const char ch = traits_type::to_char_type(c);
            line->append(&ch, 1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize size) override
    {
        line->append(text, static_cast<std::size_t>(size));
        return size;
    }
};

namespace {

// The streams of the pieces being formatted: one, unless formatting a value
// writes a log line of its own.
struct PieceStream {
    // The stream gets the address of buffer, which is declared first and so is constructed before
    // it and destroyed after it.
    PieceStream() : stream(&buffer) {}
    Log::Line::PieceBuffer buffer;
    std::ostream stream;
};
// Held by pointer: when nested formatting makes the vector grow, the stream that an outer piece
// still refers to stays where it is.
std::vector<std::unique_ptr<PieceStream>> pieceStreams;
// The index of the next free stream. An outer piece uses 0, a piece made while it formats uses 1,
// and each destructor steps back by one; this works because pieces live on the stack and end in
// reverse order.
std::size_t pieceDepth = 0;

}  // namespace

// Remembers how many bytes the line had taken. If the number is the same in the destructor, the
// value printed nothing. The stream operators test wanted() before they make a piece, so the line
// holds the lock that guards the shared streams.
Log::Line::Piece::Piece(Line& l) : line(l), os(l.beginPieceStream()), start(l.appended) {}

Log::Line::Piece::~Piece()
{
    --pieceDepth;
    try {
        if (line.appended == start) {
            line.write("~empty", 6);
        }
    } catch (...) {
    }
}

std::ostream& Log::Line::beginPieceStream()
{
    if (pieceDepth == pieceStreams.size()) {
        pieceStreams.push_back(std::make_unique<PieceStream>());
    }
    PieceStream& piece = *pieceStreams[pieceDepth++];
    piece.buffer.line = this;
    // The state of a fresh stream: nothing of the previous piece carries over.
    std::ostream& os = piece.stream;
    os.clear();
    os.flags(std::ios_base::skipws | std::ios_base::dec);
    os.width(0);
    os.precision(6);
    os.fill(' ');
    return os;
}

Log::Line::Line(level_t level, bool newline) : Line(level, newline ? Log::line : Log::raw) {}

Log::Line::Line(level_t level, mode_t mode)
    : lineLevel(level),
      lineMode(mode),
      lineWanted(true),
      lineDepth(Log::depth),
      count(0),
      lock(Log::mutex, std::defer_lock)
{
    // Transient and progress lines take their text whoever else takes them.
    if ((mode == Log::line || mode == Log::raw) && !Log::mayWant(level)) {
        lineWanted = false;
        inert = true;
        return;
    }
    // Released only when the destructor has finished, since pending and owner are shared by all
    // lines. Lines of other threads wait here.
    lock.lock();
    // Read under the log's lock. Transient and progress lines always take
    // their text: the next one pads over what the console showed of them.
    lineWanted = Log::wants(level) || mode == Log::transient || mode == Log::progress;
    // Transient lines never reach the file, so they take no stamp and leave the line start for the
    // next line.
    if (lineLevel <= Log::fileLevel && Log::atLineStart && lineMode != Log::transient) {
        own();
        char stamp[64];
        pending.append(stamp, formatStamp(stamp));
        // Only the open file gets depth marks, not the early buffer: depth 2 puts "##" between
        // stamp and text.
        if (Log::stream && Log::depth > 0) {
            pending.append(static_cast<std::size_t>(Log::depth), '#');
        }
        textStart = pending.size();
        Log::atLineStart = false;
    }
}

// Makes pending this line's. Text that another line still holds there is sent first, so the
// outputs keep the order of writing; if that line gets more pieces, it takes pending back in the
// same way.
void Log::Line::own()
{
    if (owner != this) {
        if (owner && !pending.empty()) {
            owner->send(false);
        }
        owner = this;
    }
}

void Log::Line::append(const char* text, std::size_t size)
{
    own();
    pending.append(text, size);
    appended += size;
}

// Passes the held text on and empties pending. It runs at the end of a line, and earlier when
// another line or a raw chunk comes between; only the last call asks for the file to be flushed.
void Log::Line::send(bool ending)
{
    const char* text = pending.data() + textStart;
    const std::size_t size = pending.size() - textStart;
    try {
        if (size > 0 && !(lineMode == Log::transient && !Log::consoleRedrawable()) && lineLevel <= Log::consoleLevel) {
            // The console shows catalog texts as plain text; the log file
            // keeps every line as it was written.
            const bool redrawn = (lineMode == Log::transient || lineMode == Log::progress) && Log::consoleRedrawable();
            if (redrawn || std::memchr(text, '&', size)) {
                std::string shown = consoleText(std::string(text, size));
                if (redrawn) {
                    // The next line goes back over this one: it must stay on
                    // its row, short of the last column, where the cursor
                    // would move on to the next row.
                    if (Log::consoleWidth > 0) {
                        // The last column stays free: 80 columns leave 79, and if this line
                        // already shows 30, the new text may take 49. Once nothing is left, the
                        // width is 0 rather than a wrapped unsigned number.
                        const std::uint64_t room = Log::consoleWidth - 1;
                        shown = fitRedrawnLine(shown, room > count ? static_cast<std::size_t>(room - count) : 0);
                    }
                    // Counted in columns, not bytes, because the destructor writes one backspace
                    // for each column to get back.
                    count += displayWidth(shown);
                }
                Log::console->write(shown.data(), static_cast<std::streamsize>(shown.size()));
            } else {
                Log::console->write(text, static_cast<std::streamsize>(size));
            }
            Log::console->flush();
        }
        if (lineMode != Log::transient) {
            if (size > 0 && lineLevel <= Log::bufferLevel) {
                Log::buffer.write(text, static_cast<std::streamsize>(size));
            }
            // Tests pending rather than size, so that a stamp with no text behind it still reaches
            // the file.
            if (!pending.empty() && lineLevel <= Log::fileLevel) {
                writeFile(pending.data(), pending.size(), ending);
            }
            if (size > 0 && Log::capture && lineLevel <= Log::captureLevel) {
                Log::capture->write(text, static_cast<std::streamsize>(size));
            }
        }
    } catch (...) {
        // Logging never fails its caller.
    }
    pending.clear();
    textStart = 0;
    if (!ending) {
        sentEarly = true;
    }
}

Log::Line::~Line()
{
    if (inert) {
        return;
    }
    try {
        // Recorded before the newline is added, while the text still lies whole in pending. After
        // an early send part of it is gone, so the line counts as unrepeatable.
        if (Log::recorder && lineWanted) {
            if (lineMode != Log::line || sentEarly) {
                Log::recorder->unrepeatable();
            } else if (owner == this) {
                Log::recorder->line(lineLevel, lineMode, lineDepth, pending.data() + textStart,
                                    pending.size() - textStart);
            } else {
                // This line put nothing into pending, which may hold another line's text, so it is
                // recorded as empty.
                Log::recorder->line(lineLevel, lineMode, lineDepth, "", 0);
            }
        }
        const bool redraw = (lineMode == Log::transient || lineMode == Log::progress) && Log::consoleRedrawable();
        // Where the console cannot draw over a line, a progress line ends with a newline like an
        // ordinary one.
        if (lineMode == Log::line || (lineMode == Log::progress && !redraw)) {
            write("\n", 1);
            // A line that no output wants now has its newline dropped by write() and may not own
            // pending; sending would then give out text that is not its own.
            if (owner == this) {
                send(true);
            }
            if (lineLevel <= Log::fileLevel) {
                Log::atLineStart = true;
            }
        } else {
            if (owner == this) {
                send(true);
            }
            if (lineMode == Log::transient || lineMode == Log::progress) {
                std::uint64_t previous = Log::lastTransientLength;
                Log::lastTransientLength = count;
                // If the last line took 30 columns and this one 22, 8 spaces wipe the rest and 8 +
                // 22 = 30 backspaces bring the cursor back to where the line began.
                std::uint64_t pad = previous > count ? previous - count : 0;
                if (redraw && lineLevel <= Log::consoleLevel) {
                    *Log::console << std::string(pad, ' ') << std::string(pad + count, '\b');
                    Log::console->flush();
                }
                // The console keeps its cursor on the row, but the run buffer, the file and the
                // capture get a newline, so each state of the progress is a line of its own there.
                if (lineMode == Log::progress) {
                    if (lineLevel <= Log::bufferLevel) {
                        Log::buffer << "\n";
                    }
                    if (lineLevel <= Log::fileLevel) {
                        writeFile("\n", 1, true);
                        Log::atLineStart = true;
                    }
                    if (Log::capture && lineLevel <= Log::captureLevel) {
                        *Log::capture << "\n";
                    }
                }
            }
        }
    } catch (...) {
        // Logging never fails its caller.
    }
    // Done even when an output threw, because owner would otherwise point to a destroyed line.
    if (owner == this) {
        pending.clear();
        textStart = 0;
        owner = nullptr;
    }
}

// Counts the capture only while one is installed, which can change at any time; the constructor
// therefore asks under the lock, after the quicker mayWant().
bool Log::wants(int level)
{
    return level <= Log::consoleLevel || level <= Log::fileLevel || level <= Log::bufferLevel ||
           (Log::capture && level <= Log::captureLevel);
}

Log::Line& Log::Line::write(const char* text, std::size_t size)
{
    if (!lineWanted) {
        return *this;
    }
    if (size == 0) {
        text = "~empty";
        size = 6;
    }
    try {
        append(text, size);
    } catch (...) {
    }
    return *this;
}

Log::Line& Log::Line::writeRaw(const char* bytes, int length)
{
    if (lineLevel > Log::fileLevel || length <= 0) {
        return *this;
    }
    try {
        if (Log::recorder) {
            Log::recorder->unrepeatable();
        }
        // The prefix, and any text before, goes out first; the chunk goes
        // to the console as it is and to the other outputs filtered.
        own();
        if (!pending.empty()) {
            send(false);
        }
        if (!(lineMode == Log::transient && !Log::consoleRedrawable()) && lineLevel <= Log::consoleLevel) {
            Log::console->write(bytes, length);
            Log::console->flush();
        }
        std::string filtered = stripControlChars(bytes, length);
        if (lineMode != Log::transient) {
            if (lineLevel <= Log::bufferLevel) {
                Log::buffer << filtered;
            }
            writeFile(filtered.data(), filtered.size(), true);
            if (Log::capture && lineLevel <= Log::captureLevel) {
                *Log::capture << filtered;
            }
        }
        count += displayWidth(filtered);
    } catch (...) {
    }
    return *this;
}

// The recorded depth stands in Log::depth while the line is made, because the constructor takes
// the depth marks from there. The lock keeps other threads from seeing the borrowed value, and the
// inner block ends the line before the old depth returns.
void Log::repeat(int level, int mode, int lineDepth, const char* text, std::size_t size)
{
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    const int saved = Log::depth;
    Log::depth = lineDepth;
    {
        Line line(levelOf(level), static_cast<mode_t>(mode));
        // Calls append(), not write(), so that a line recorded as empty comes out empty and not as
        // "~empty".
        if (line.lineWanted && size > 0) {
            line.append(text, size);
        }
    }
    Log::depth = saved;
}

void Log::open(const std::string& newPath, bool truncate)
{
    stream.reset();
    ::mode_t previous = ::umask(077);
    path = newPath;
    // Under the umask of 077 a new file's usual 0666 becomes 0600; the old umask is put back at
    // the end.
    stream.reset(new std::ofstream(newPath, truncate ? std::ios::out | std::ios::trunc : std::ios::out | std::ios::app));
    *stream << earlyBuffer.str();
    stream->flush();
    // Emptied so that a later open() does not write the early text a second time.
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
    // Messages of every transient or progress line ask this, so the answer is kept until the
    // locale changes.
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
    // The part from the dot on is dropped: "de_DE.UTF-8" is looked up as "de_DE", and a name
    // without a dot stays whole. The match is exact, so "de_AT" gives false.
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
        // Tabs, carriage returns and bytes above 0x7F go too, which removes letters outside ASCII.
        // Of an escape sequence only the escape byte goes: "[1m" stays in the text.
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
    // A null pointer must not reach strlen; it is written as "~empty", like an empty string.
    return s ? l.write(s, std::strlen(s)) : l.write("", 0);
}

// Without this overload a char* would fit the general template better than the const char*
// operator.
Log::Line& operator<<(Log::Line& l, char* s)
{
    return l << static_cast<const char*>(s);
}

Log::Line& operator<<(Log::Line& l, const std::string& s)
{
    return l.write(s.data(), s.size());
}

Log::Line& operator<<(Log::Line& l, char c)
{
    return l.write(&c, 1);
}

namespace {

template <class Integer>
Log::Line& writeInteger(Log::Line& l, Integer value)
{
    if (!l.wanted()) {
        return l;
    }
    // The longest 64-bit value, sign included, takes 20 characters. to_chars writes no terminating
    // zero, so the length comes from the end pointer.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return l.write(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace

Log::Line& operator<<(Log::Line& l, int value)
{
    return writeInteger(l, value);
}

Log::Line& operator<<(Log::Line& l, long value)
{
    return writeInteger(l, value);
}

Log::Line& operator<<(Log::Line& l, long long value)
{
    return writeInteger(l, value);
}

Log::Line& operator<<(Log::Line& l, unsigned value)
{
    return writeInteger(l, value);
}

Log::Line& operator<<(Log::Line& l, unsigned long value)
{
    return writeInteger(l, value);
}

Log::Line& operator<<(Log::Line& l, unsigned long long value)
{
    return writeInteger(l, value);
}

// The elements "a" and "b" give " 'a' 'b'". An empty element shows as '~empty' in its quotes, and
// an empty vector adds nothing.
Log::Line& operator<<(Log::Line& l, const std::vector<std::string>& v)
{
    for (const std::string& s : v) {
        l.write(" '", 2);
        l.write(s);
        l.write("'", 1);
    }
    return l;
}

// Takes std::endl and its like, whose type the general template cannot deduce. The newline joins
// the held text; the flush sends nothing early.
Log::Line& operator<<(Log::Line& l, std::ostream& (*manip)(std::ostream&))
{
    if (!l.wanted()) {
        return l;
    }
    Log::Line::Piece piece(l);
    manip(piece.stream());
    return l;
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
        // The end of the file as it is now, from which get_log() reads; tellp gives -1 on failure,
        // and then reading starts at 0.
        if (startPos < 0) {
            startPos = 0;
        }
    }
}

Log::ConsoleMessages::~ConsoleMessages()
{
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    // A later reader may have put its own capture in place, and that one must stay installed.
    if (Log::capture == own) {
        Log::capture = nullptr;
    }
    delete own;
}

std::string Log::ConsoleMessages::getNew()
{
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    const std::string text = own->str();
    // An unfinished last line waits for its newline. From "ab\ncd" this returns "ab\n" and sets
    // readPos to 3; until another newline comes, 2 < 3 gives an empty string.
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
    // The next getNew() goes on right behind the returned part, even if the size limit cut it
    // inside a line.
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
    // With the start at 1000, the end at 9000 and maxSize 5000, reading moves to 4000 and then
    // past the next newline, skipping at most 300 characters, so that the cut line's remainder is
    // left out.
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
    // The read may bring fewer bytes than asked for; without this cut the result would end in zero
    // bytes.
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}
