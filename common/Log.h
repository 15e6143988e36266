#ifndef COMMON_LOG_H
#define COMMON_LOG_H

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

/// The installer's single log. A Log::Line written on the stack fans out to
/// the console (standard error), the log file (or the early buffer before the
/// file is open), the run buffer of errors and warnings, and the web wizard's
/// capture, each with its own level threshold (Log::level_t).
class Log {
public:
    enum mode_t { raw = 0, line = 1, transient = 2, progress = 3 };
    /// The level of a line, from the most to the least important; each output
    /// takes the lines up to its threshold. By default the console and the
    /// web wizard's capture take `notice`, the texts meant for the user
    /// (errors among them), the run buffer adds `warning`, and the log file
    /// `info`, or `debug` too in debug mode.
    enum level_t { notice = 0, warning = 1, info = 2, debug = 3 };
    /// The level a number names where it comes as a number (from another
    /// process, or through a hook of a library below the log): one outside
    /// the levels is taken as the nearest.
    static level_t levelOf(int number)
    {
        return number <= notice ? notice : number >= debug ? debug : static_cast<level_t>(number);
    }

    class Line {
    public:
        explicit Line(level_t level, bool newline = true);
        explicit Line(level_t level, mode_t mode);
        Line(const Line&) = delete;
        Line& operator=(const Line&) = delete;
        ~Line();

        /// Writes text to the outputs; an empty text is written as "~empty".
        Line& write(const std::string& text) { return write(text.data(), text.size()); }
        Line& write(const char* text, std::size_t size);
        /// Writes a chunk of a child process's output: unchanged to the
        /// console, without control characters elsewhere.
        Line& writeRaw(const char* bytes, int length);

        int level() const { return lineLevel; }
        /// Some output takes a line of this level; when none does, the
        /// pieces of a whole line need not even be formatted.
        bool wanted() const { return lineWanted; }

        /// One piece formatted in place by a stream in its default state,
        /// for values that have a stream operator of their own; a piece that
        /// comes out empty is written as "~empty".
        class Piece {
        public:
            explicit Piece(Line& line);
            ~Piece();
            Piece(const Piece&) = delete;
            Piece& operator=(const Piece&) = delete;
            std::ostream& stream() { return os; }

        private:
            Line& line;
            std::ostream& os;
            std::uint64_t start;
        };

        /// Where the pieces' streams write: straight into the line.
        class PieceBuffer;

    private:
        friend class Log;
        std::ostream& beginPieceStream();
        // The line's text is held until the line ends, so that a line made of
        // many pieces reaches each output in one write. A line begun while
        // another holds text sends that text on first, so that the outputs
        // see the order in which the pieces were written.
        void own();
        void send(bool ending);
        void append(const char* text, std::size_t size);

        int lineLevel;
        int lineMode;
        bool lineWanted;
        // A line of a level no output takes does nothing at all: it neither
        // locks the log nor touches its state.
        bool inert = false;
        // Text of this line went out before its end, because another line
        // came between its pieces.
        bool sentEarly = false;
        int lineDepth;
        std::uint64_t count;
        std::uint64_t appended = 0;
        std::unique_lock<std::recursive_mutex> lock;
    };

    /// Receives every whole line written while it is installed, for a caller
    /// that writes the same lines again later (Log::repeat).
    class Recorder {
    public:
        virtual ~Recorder() = default;
        /// A line as its outputs took it, without the newline its mode adds;
        /// depth is the nesting depth it was written at.
        virtual void line(int level, int mode, int depth, const char* text, std::size_t size) = 0;
        /// A line that cannot be written again as it was: raw output, or a
        /// line that another one interrupted.
        virtual void unrepeatable() = 0;
    };

    /// Reads what the web wizard shows of a running installation: the
    /// captured console lines and the log file written since construction.
    class ConsoleMessages {
    public:
        ConsoleMessages();
        ConsoleMessages(const ConsoleMessages&) = delete;
        ConsoleMessages& operator=(const ConsoleMessages&) = delete;
        ~ConsoleMessages();
        /// Complete lines captured since the last call.
        std::string getNew();
        /// The capture from its start, at most 256 KiB.
        std::string getAll();
        /// The log file written since construction, at most maxSize bytes,
        /// starting at a line start.
        std::string get_log(std::int64_t maxSize);

    private:
        std::uint64_t readPos;
        std::int64_t startPos;
        std::ostringstream* own;
    };

    /// Opens the log file (mode 600 for a new file) and moves the early buffer into it.
    static void open(const std::string& path, bool truncate);
    static std::string fileName();
    /// Some output (console, file, run buffer, capture) takes lines of this level.
    static bool wants(int level);
    /// False when no output can take lines of this level, whatever captures
    /// come and go; read without the lock, as the levels are set at start-up.
    static bool mayWant(int level)
    {
        return level <= consoleLevel || level <= fileLevel || level <= bufferLevel || level <= captureLevel;
    }
    static bool consoleRedrawable();
    /// Writes a line that a Recorder received, as it was then, at the given
    /// nesting depth; the time stamp is the time of this call.
    static void repeat(int level, int mode, int depth, const char* text, std::size_t size);

    static int consoleLevel;
    static int fileLevel;
    static int bufferLevel;
    static int captureLevel;
    static std::unique_ptr<std::ofstream> stream;
    static std::ostringstream earlyBuffer;
    static std::ostringstream buffer;
    static std::ostringstream* capture;
    static bool atLineStart;
    static int depth;
    static bool redrawConsole;
    /// The columns of the terminal that shows the console: a line that is
    /// drawn again in place is cut short of its last column. 0 cuts nothing.
    static std::size_t consoleWidth;
    static std::uint64_t lastTransientLength;
    static std::recursive_mutex mutex;
    /// Where console text goes; standard error unless a test redirects it.
    static std::ostream* console;
    /// Installed by the caller that records lines; none by default.
    static Recorder* recorder;

private:
    static std::string path;
};

bool isSingleWidthLocale(const std::string& locale);
std::string stripControlChars(const char* bytes, int length);

template <class T>
Log::Line& operator<<(Log::Line& l, const T& value)
{
    if (!l.wanted()) {
        return l;
    }
    Log::Line::Piece piece(l);
    piece.stream() << value;
    return l;
}

template <class T>
Log::Line& operator<<(Log::Line&& l, const T& value)
{
    return l << value;
}

Log::Line& operator<<(Log::Line& l, const char* s);
Log::Line& operator<<(Log::Line& l, char* s);
Log::Line& operator<<(Log::Line& l, const std::string& s);
Log::Line& operator<<(Log::Line& l, char c);
Log::Line& operator<<(Log::Line& l, int value);
Log::Line& operator<<(Log::Line& l, long value);
Log::Line& operator<<(Log::Line& l, long long value);
Log::Line& operator<<(Log::Line& l, unsigned value);
Log::Line& operator<<(Log::Line& l, unsigned long value);
Log::Line& operator<<(Log::Line& l, unsigned long long value);
Log::Line& operator<<(Log::Line& l, const std::vector<std::string>& v);
Log::Line& operator<<(Log::Line& l, std::ostream& (*manip)(std::ostream&));
Log::Line& operator<<(Log::Line&& l, std::ostream& (*manip)(std::ostream&));

#endif
