#include "console/TextDialog.h"

#include "common/ConsoleLayout.h"
#include "common/ConsoleText.h"
#include "common/Log.h"
#include "common/OutputMode.h"
#include "common/Termination.h"
#include "common/error.h"
#include "messages/Messages.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

/// A line longer than this is cut; the rest of it is read and dropped, so
/// that an endless line cannot eat the memory.
constexpr std::size_t maxLineLength = 65536;

error userLost()
{
    error e(error::classSystem, error::repeatLater, error::stateStable, error::supportNone);
    e << Messages::getMessage("err_user_lost");
    return e;
}

/// Whole lines from a descriptor, read without the C library's buffering so
/// that an interrupt ends a waiting read (the handlers do not restart it).
class LineReader {
public:
    explicit LineReader(int fd) : fd(fd) {}

    /// False at end of input before any character of a line; a last line
    /// without a newline is still a line. Once the end was met, every later
    /// call is false. An interrupt request raises the user-cancel error.
    bool readLine(std::string& line)
    {
        line.clear();
        bool any = false;
        for (;;) {
            while (pos < length) {
                const char c = buffer[pos++];
                any = true;
                if (c == '\n') {
                    return true;
                }
                if (line.size() < maxLineLength) {
                    line += c;
                }
            }
            if (atEnd) {
                return any;
            }
            checkTermination();
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                pos = 0;
                length = static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                takeTerminationRequest();
                checkTermination();
            } else {
                // End of input, or a broken stream: either way nothing more comes.
                atEnd = true;
            }
        }
    }

    /// The end was met and nothing is left to read.
    bool exhausted() const { return atEnd && pos >= length; }

private:
    int fd;
    char buffer[4096];
    std::size_t pos = 0;
    std::size_t length = 0;
    bool atEnd = false;
};

LineReader& standardInput()
{
    static LineReader reader(STDIN_FILENO);
    return reader;
}

std::string readLineOrLost()
{
    std::string line;
    if (!standardInput().readLine(line)) {
        throw userLost();
    }
    // The Enter that ended the answer took the terminal to a new row.
    ConsoleLayout::rowStarted();
    return line;
}

/// The terminal with its echo off while the object lives.
class SilentTerminal {
public:
    SilentTerminal()
    {
        fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        if (::tcgetattr(fd, &saved) != 0) {
            ::close(fd);
            fd = -1;
            return;
        }
        termios quiet = saved;
        // Interrupt keys stay on, so that Ctrl+C cancels here as at any prompt.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ICANON;
        ::tcsetattr(fd, TCSANOW, &quiet);
    }
    ~SilentTerminal()
    {
        if (fd >= 0) {
            ::tcsetattr(fd, TCSANOW, &saved);
            ::close(fd);
        }
    }
    SilentTerminal(const SilentTerminal&) = delete;
    SilentTerminal& operator=(const SilentTerminal&) = delete;

    bool open() const { return fd >= 0; }
    int descriptor() const { return fd; }

private:
    int fd = -1;
    termios saved{};
};

/// One entry typed without echo: from the terminal, or from standard input
/// when there is none. End of input raises err_user_lost, unlike getpass,
/// which answers it with an empty entry.
std::string readSecret()
{
    std::cout << std::flush;
    std::string entry;
    SilentTerminal terminal;
    if (terminal.open()) {
        LineReader reader(terminal.descriptor());
        const bool got = reader.readLine(entry);
        // The Enter key was not echoed.
        std::cout << "\n" << std::flush;
        if (!got) {
            throw userLost();
        }
        return entry;
    }
    return readLineOrLost();
}

}  // namespace

void TextDialog::printHeader(const std::string& title)
{
    if (!noClear) {
        std::cout << std::flush;
        // The exit status does not matter: without a terminal the screen
        // simply stays as it is.
        [[maybe_unused]] const int status = std::system("clear");
        ConsoleLayout::rowStarted();
    } else {
        std::cout << "\n\n\n\n\n";
    }
    ConsoleLayout::writeParagraphs(std::cout, title);
    // The rule spans the page, short of the last column, where the terminal
    // would move on to a row of its own.
    const std::size_t width = ConsoleLayout::width();
    std::cout << "\n" << std::string(width > 0 ? std::min<std::size_t>(79, width - 1) : 79, '=') << "\n\n";
}

TextDialog::Action TextDialog::parseAction(const std::string& line, char defaultLetter)
{
    Action action;
    action.letter = defaultLetter;
    if (line.empty()) {
        return action;
    }
    const unsigned char first = static_cast<unsigned char>(line[0]);
    if (std::isalpha(first)) {
        action.letter = line.size() == 1 ? static_cast<char>(std::toupper(first)) : wordLetter;
        return action;
    }
    action.isNumber = true;
    action.letter = 0;
    errno = 0;
    const long value = std::strtol(line.c_str(), nullptr, 10);
    if (errno != 0 || value > INT_MAX || value < INT_MIN) {
        action.number = -1;
    } else {
        action.number = static_cast<int>(value);
    }
    return action;
}

TextDialog::Action TextDialog::readAction(const std::string& hint, char defaultLetter)
{
    if (!hint.empty()) {
        std::cout << " [" << hint << "]: ";
    }
    std::cout << std::flush;
    return parseAction(readLineOrLost(), defaultLetter);
}

TextDialog::Action TextDialog::readLetter(const std::function<std::string()>& hint, char defaultLetter,
                                          const std::function<bool(int)>& apply,
                                          const std::function<void()>& redraw)
{
    for (;;) {
        const Action action = readAction(hint(), defaultLetter);
        if (!action.isNumber) {
            return action;
        }
        if (apply(action.number)) {
            redraw();
        } else {
            std::cout << Messages::getMessage("wizard_prompt_action_or_number_retry");
        }
    }
}

std::string TextDialog::askString(const std::string& prompt, const std::string& defaultValue)
{
    std::cout << prompt;
    if (!defaultValue.empty()) {
        std::cout << " [" << defaultValue << "]";
    }
    std::cout << ": " << std::flush;
    const std::string line = readLineOrLost();
    return line.empty() ? defaultValue : line;
}

std::string TextDialog::askPassword(const std::string& prompt, const std::string& defaultValue)
{
    for (;;) {
        std::cout << prompt;
        if (!defaultValue.empty()) {
            std::cout << " [" << std::string(defaultValue.size(), '*') << "]";
        }
        std::cout << ": ";
        const std::string first = readSecret();
        if (first.empty()) {
            if (!defaultValue.empty()) {
                return defaultValue;
            }
            continue;
        }
        std::cout << Messages::getMessage("retype_password");
        const std::string second = readSecret();
        if (first == second) {
            return first;
        }
        std::cout << Messages::getMessage("err_passwds_missmatch") << "\n";
    }
}

void TextDialog::pressEnter(const std::string& text)
{
    std::cout << "\n\n" << consoleText(text) << "\n";
    Log::Line(Log::warning) << text;
    std::cout << Messages::getMessage("message_press_enter") << " " << std::flush;
    if (standardInput().exhausted()) {
        throw userLost();
    }
    // End of input met while waiting ends the pause; the next prompt reports it.
    std::string ignored;
    standardInput().readLine(ignored);
    ConsoleLayout::rowStarted();
}

std::string TextDialog::keyHint(const std::string& keys, int count)
{
    if (count <= 0) {
        return "b/q";
    }
    if (count == 1) {
        return keys + "/1";
    }
    return keys + "/1-" + std::to_string(count);
}
