/*
 * Exercises the process-wide Log, whose settings and outputs are static members, by writing short
 * lines and comparing what reached the console, the in-memory buffer and the log file. The fixture
 * resets that shared state and swaps the console for a string stream; a test starts with no file
 * open and opens one itself when it wants file output. File checks use regular expressions because
 * the time stamps vary. The locale and the console width are not reset by the fixture, so a test
 * that changes them has to put them back.
 */
#include "common/Log.h"

#include "messages/Messages.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <sys/stat.h>
#include <thread>

namespace {

/// Each test starts from the log's initial state with the console captured.
class LogTest : public testing::Test {
protected:
    // Log lives in statics, so an open stream, an unfinished line or a transient length left by an
    // earlier test would show up here. With atLineStart true the first file line gets its stamp,
    // and with lastTransientLength zero the first redrawn line is not padded to cover an older
    // one.
    void SetUp() override
    {
        Log::stream.reset();
        Log::earlyBuffer.str("");
        Log::buffer.str("");
        Log::consoleLevel = Log::notice;
        Log::fileLevel = Log::info;
        Log::atLineStart = true;
        Log::depth = 0;
        Log::redrawConsole = false;
        Log::lastTransientLength = 0;
        Log::console = &console;
    }
    void TearDown() override
    {
        // The console member dies with the fixture, so the static pointer has to leave it first,
        // or later log output would go through a dangling pointer.
        Log::console = &std::cerr;
        Log::stream.reset();
    }
    // Lines written before this call wait in Log::earlyBuffer and go to the file when it opens.
    // The path is returned so that the test can read the file back.
    std::string openLog()
    {
        std::string path = dir / "test.log";
        Log::open(path, true);
        return path;
    }

    std::ostringstream console;
    testsupport::TempDir dir;
};

// Regular expression for the prefix of a file line. It matches 29 characters, the last one a
// space: a bracketed date and time with six digits of fractional seconds.
const std::string stamp = R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}\] )";

}  // namespace

TEST_F(LogTest, OutputsByLevel)
{
    // With the levels set in SetUp, a notice reaches all three outputs, a warning skips the
    // console, an info line goes to the file alone and a debug line goes nowhere.
    std::string path = openLog();
    Log::Line(Log::notice) << "user";
    Log::Line(Log::warning) << "warn";
    Log::Line(Log::info) << "info";
    Log::Line(Log::debug) << "debug";
    EXPECT_EQ(console.str(), "user\n");
    EXPECT_EQ(Log::buffer.str(), "user\nwarn\n");
    std::string file = testsupport::readFile(path);
    EXPECT_TRUE(std::regex_match(file, std::regex(stamp + "user\n" + stamp + "warn\n" + stamp + "info\n"))) << file;

    // The level is looked at for each line, so raising it affects a log that is already open. The
    // earlier debug line was dropped for good, as the full match above shows.
    Log::fileLevel = Log::debug;
    Log::Line(Log::debug) << "debug";
    EXPECT_NE(testsupport::readFile(path).find("] debug\n"), std::string::npos);
}

TEST_F(LogTest, EmptyTextsAndVectors)
{
    openLog();
    Log::Line(Log::notice) << std::string();
    // Each vector element is written with a leading space and in quotes, which is why the second
    // expected line begins with a space. An empty element becomes ~empty inside its quotes, just
    // as an empty string or a null char pointer does without them.
    Log::Line(Log::notice) << std::vector<std::string>{""} << std::vector<std::string>{"a", "b"};
    const char* none = nullptr;
    Log::Line(Log::notice) << none;
    EXPECT_EQ(console.str(), "~empty\n '~empty' 'a' 'b'\n~empty\n");
}

TEST_F(LogTest, RawLineContinuesOneFileLineWithOneStamp)
{
    std::string path = openLog();
    // The false argument leaves the line open, so the next Line carries on in the same file line
    // and must not add a second stamp.
    Log::Line(Log::info, false) << "part one, ";
    Log::Line(Log::info) << "part two";
    std::string file = testsupport::readFile(path);
    EXPECT_TRUE(std::regex_match(file, std::regex(stamp + "part one, part two\n"))) << file;
}

TEST_F(LogTest, DepthMarksOnlyOnFileLines)
{
    std::string path = openLog();
    // Depth 2 gives two # marks after the stamp. The debug line is below the file level and must
    // not leave marks of its own behind.
    Log::depth = 2;
    Log::Line(Log::debug) << "hidden";
    Log::Line(Log::info) << "nested";
    Log::depth = 0;
    std::string file = testsupport::readFile(path);
    EXPECT_TRUE(std::regex_match(file, std::regex(stamp + "##nested\n"))) << file;
}

TEST_F(LogTest, TransientLinesRedrawInPlace)
{
    Log::redrawConsole = true;
    Messages::setLocale("de_DE.UTF-8");
    {
        Log::Line(Log::notice, Log::transient) << "0123456789";
    }
    {
        Log::Line(Log::notice, Log::transient) << "abcd";
    }
    // The first line is followed by 10 backspaces, which put the cursor back at its start. The 4
    // characters of the second need 6 spaces to wipe the rest of the first, and then 10 backspaces
    // to return over text and padding together.
    EXPECT_EQ(console.str(), "0123456789" + std::string(10, '\b') + "abcd" + std::string(6, ' ') +
                                 std::string(10, '\b'));
    // The padding is not counted: the next line has to cover 4 characters, not 10.
    EXPECT_EQ(Log::lastTransientLength, 4u);
    EXPECT_EQ(Log::buffer.str(), "");

    // A double-width locale never redraws: progress lines become plain lines
    // and transient ones show nothing.
    console.str("");
    Messages::setLocale("ja_JP.UTF-8");
    {
        Log::Line(Log::notice, Log::transient) << "gone";
    }
    {
        Log::Line(Log::notice, Log::progress) << "done";
    }
    EXPECT_EQ(console.str(), "done\n");
    Messages::setLocale("en_US.UTF-8");
}

// The redraw goes back by terminal columns: a combining mark takes none, and
// a line longer than the terminal is cut short of its last column, so that
// it stays on its row and the next line can go back over it; what follows
// its last ": " stays, the start gives way.
TEST_F(LogTest, RedrawnLinesGoBackByColumnsAndStayOnTheirRow)
{
    Log::redrawConsole = true;
    Log::consoleWidth = 12;
    Messages::setLocale("vi_VN.UTF-8");
    {
        Log::Line(Log::notice, Log::transient) << "Tie\xcc\x82\xcc\x81ng Vie\xcc\xa3t: 5%";
    }
    {
        Log::Line(Log::notice, Log::transient) << "ab";
    }
    // Twelve columns leave 11 to use. The text takes 14, so it is cut to 4 columns of letters, 3
    // dots and the 4 columns of ": 5%". The two combining marks stay with their letter and add no
    // backspaces. Then "ab" needs 9 spaces to cover the 11 columns.
    EXPECT_EQ(console.str(), "Tie\xcc\x82\xcc\x81n...: 5%" + std::string(11, '\b') + "ab" +
                                 std::string(9, ' ') + std::string(11, '\b'));
    // The log keeps no transient line; a progress line keeps all of itself.
    {
        Log::Line(Log::notice, Log::progress) << "0123456789abcdef";
    }
    // There is no ": " in this text, so it is cut plainly to 11 characters without dots; with 11
    // backspaces that makes the 22 characters compared here.
    EXPECT_EQ(console.str().substr(console.str().size() - 22), "0123456789a" + std::string(11, '\b'));
    EXPECT_EQ(Log::buffer.str(), "0123456789abcdef\n");
    // A download's line on a terminal of 60 columns still says it finished.
    Log::consoleWidth = 60;
    console.str("");
    {
        Log::Line(Log::notice, Log::transient)
            << "Downloading file (12 of 340) libquarn-mail-antivirus_12.6.1-3_amd64.deb: 100% was finished.";
    }
    // The 20 characters from the last ": " on are kept, and with 3 dots that leaves 36 for the
    // start, 59 columns in all. The text is compared up to the first backspace.
    EXPECT_EQ(console.str().substr(0, console.str().find('\b')),
              "Downloading file (12 of 340) libquar...: 100% was finished.");
    // SetUp resets neither the width nor the locale, so leaving them changed would alter the tests
    // that run after this one.
    Log::consoleWidth = 0;
    Messages::setLocale("en_US.UTF-8");
}

TEST_F(LogTest, EarlyLinesReachTheFileFirstWithTheirStamps)
{
    Log::Line(Log::warning) << "early one";
    Log::Line(Log::info) << "early two";
    std::string path = openLog();
    Log::Line(Log::info) << "late";
    std::string file = testsupport::readFile(path);
    EXPECT_TRUE(std::regex_match(file, std::regex(stamp + "early one\n" + stamp + "early two\n" + stamp + "late\n")))
        << file;
    // Opening the log has to empty the early buffer, or the same lines could be written again by a
    // later open.
    EXPECT_EQ(Log::earlyBuffer.str(), "");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTest, RawChildOutputIsFilteredOutsideTheConsole)
{
    std::string path = openLog();
    const std::string chunk = "a\rb\x1b[1mc\xc3\xa9\x7f\n";
    {
        // A named Line is needed to call writeRaw, and the block ends it before the outputs are
        // compared. Raw mode adds no line end; the newline comes from the chunk.
        Log::Line line(Log::notice, Log::raw);
        line.writeRaw(chunk.data(), static_cast<int>(chunk.size()));
    }
    EXPECT_EQ(console.str(), chunk);
    // The carriage return, the escape byte and both bytes of the two-byte character are dropped,
    // while 0x7f and the newline stay. The printable rest of the escape sequence, "[1m", stays as
    // well.
    EXPECT_EQ(Log::buffer.str(), "ab[1mc\x7f\n");
    EXPECT_EQ(stripControlChars(chunk.data(), static_cast<int>(chunk.size())), "ab[1mc\x7f\n");
}

TEST_F(LogTest, CaptureHandsOutWholeLines)
{
    openLog();
    Log::ConsoleMessages reader;
    // The unfinished "de" is held back, so the second call returns nothing. Once "f" ends the
    // line, the reader gets "def" in one piece.
    Log::Line(Log::notice, false) << "abc\nde";
    EXPECT_EQ(reader.getNew(), "abc\n");
    EXPECT_EQ(reader.getNew(), "");
    Log::Line(Log::notice) << "f";
    EXPECT_EQ(reader.getNew(), "def\n");

    Log::ConsoleMessages big;
    Log::Line(Log::notice, false) << std::string(300000, 'x');
    // A capture is capped at 256 KiB, so 300000 characters come back as 262144.
    EXPECT_EQ(big.getAll().size(), 262144u);
}

TEST_F(LogTest, GetLogStartsAtALineBoundary)
{
    openLog();
    Log::Line(Log::info) << "before";
    Log::ConsoleMessages reader;
    Log::Line(Log::info) << "first line after";
    Log::Line(Log::info) << "second";
    std::string all = reader.get_log(1 << 20);
    EXPECT_EQ(all.find("before"), std::string::npos);
    EXPECT_NE(all.find("first line after\n"), std::string::npos);
    // The last line takes 29 characters of stamp and 7 of text, 36 in all. Forty bytes from the
    // end therefore begin 4 bytes too early, and that fragment has to be skipped.
    std::string tail = reader.get_log(40);  // starts inside the line before "second"
    EXPECT_TRUE(std::regex_match(tail, std::regex(stamp + "second\n"))) << tail;
}

namespace {

// A value whose formatting writes a log line of its own.
struct LogsWhileFormatted {
    int value;
};

std::ostream& operator<<(std::ostream& os, const LogsWhileFormatted& v)
{
    // This runs while the outer Line is still being written, so the inner line lands in the middle
    // of it. It needs a log mutex that the same thread can take again.
    Log::Line(Log::info) << "inner " << std::hex << v.value;
    return os << "value " << v.value;
}

}  // namespace

TEST_F(LogTest, PiecesKeepTheirOrderWhenFormattingAValueWritesALine)
{
    std::string path = openLog();
    Log::Line(Log::info) << "outer " << LogsWhileFormatted{42} << " " << 7u << " " << -3 << " " << 'c' << " " << 1.5
                         << std::endl;
    // Each piece is formatted by a stream in its default state, as if fresh.
    Log::Line(Log::info) << std::hex << 255;
    std::string file = testsupport::readFile(path);
    // The inner line continues the open file line and gets no stamp, and its line end does not
    // make the outer text start with one either. std::hex is a piece of its own with no text, so
    // it prints ~empty and 42 stays decimal. std::endl adds a newline before the one that ends the
    // line.
    EXPECT_TRUE(std::regex_match(file, std::regex(stamp + "outer inner ~empty42\nvalue 42 7 -3 c 1.5\n\n" + stamp +
                                                  "~empty255\n")))
        << file;
}

// A line of a level no output takes is written without waiting for the log,
// even while another thread holds it, and leaves every output as it was.
TEST_F(LogTest, ALineNoOutputTakesNeitherWaitsForTheLogNorChangesIt)
{
    std::string path = openLog();
    Log::Line(Log::info) << "before";
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&held, released = release.get_future()] {
        std::lock_guard<std::recursive_mutex> guard(Log::mutex);
        held.set_value();
        // The time limit frees the mutex even if the release never comes. It is longer than the 10
        // units the test waits below, so a blocked writer is noticed while the mutex is still
        // held.
        released.wait_for(std::chrono::duration<double>(testsupport::scaled(30)));
    });
    held.get_future().wait();
    auto written = std::async(std::launch::async, [] {
        Log::Line(Log::debug) << "debug " << 42 << std::string(" text") << 'c';
        // Were this unfinished line to touch the shared state, the next file line would count as
        // its continuation and lose its stamp.
        Log::Line(Log::debug, false) << "raw debug";
    });
    const bool waited =
        written.wait_for(std::chrono::duration<double>(testsupport::scaled(10))) != std::future_status::ready;
    // The holder must let go before join and get, otherwise a writer that did block would keep the
    // test waiting until the holder's time limit.
    release.set_value();
    holder.join();
    written.get();
    EXPECT_FALSE(waited) << "a debug line waited for the log";
    Log::Line(Log::info) << "after";
    const std::string file = testsupport::readFile(path);
    EXPECT_TRUE(std::regex_match(file, std::regex(stamp + "before\n" + stamp + "after\n"))) << file;
    EXPECT_EQ(console.str(), "");
}

TEST(LogLocale, SingleWidthLocales)
{
    EXPECT_TRUE(isSingleWidthLocale("C"));
    EXPECT_TRUE(isSingleWidthLocale("de_DE.UTF-8"));
    // A bare language code without territory or character set is accepted too.
    EXPECT_TRUE(isSingleWidthLocale("ar"));
    EXPECT_FALSE(isSingleWidthLocale("ja_JP.UTF-8"));
    EXPECT_FALSE(isSingleWidthLocale("zh_TW"));
    EXPECT_FALSE(isSingleWidthLocale("en_GB.UTF-8"));
}

TEST_F(LogTest, ConsoleShowsCharacterReferencesAsCharacters)
{
    const std::string path = openLog();
    Log::Line(Log::notice) << "Neither &apos;less&apos; nor &apos;more&apos; was found.";
    EXPECT_EQ(console.str(), "Neither 'less' nor 'more' was found.\n");
    // The file keeps the references as written; the conversion applies to the console text alone.
    EXPECT_NE(testsupport::readFile(path).find("] Neither &apos;less&apos; nor &apos;more&apos; was found.\n"),
              std::string::npos);
}
