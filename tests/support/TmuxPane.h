#ifndef TESTS_SUPPORT_TMUXPANE_H
#define TESTS_SUPPORT_TMUXPANE_H

#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

/// A program running in a terminal of its own: a tmux server on a private
/// socket with one window of a fixed size, for tests that need a real
/// terminal (screen clearing, input without echo, Ctrl+C and Ctrl+D). The
/// pane stays after the program ends so that its last output can be read;
/// the server is killed when the object goes.
class TmuxPane {
public:
    /// argv runs directly (no shell); env entries are "NAME=value".
    explicit TmuxPane(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                      int width = 100, int height = 50)
    {
        static std::atomic<int> counter{0};
        socket = "morvane-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        writeFile(config / "tmux.conf", "set -g remain-on-exit on\nset -g status off\nset -g history-limit 20000\n");
        std::vector<std::string> command = {"tmux", "-L", socket, "-f", config / "tmux.conf", "new-session", "-d",
                                            "-x", std::to_string(width), "-y", std::to_string(height)};
        for (const std::string& entry : env) {
            command.push_back("-e");
            command.push_back(entry);
        }
        // The program waits until its output is recorded from the first byte.
        const std::string go = config / "go";
        command.insert(command.end(), {"/bin/sh", "-c", "while [ ! -e \"$0\" ]; do sleep 0.02; done; exec \"$@\"", go});
        command.insert(command.end(), argv.begin(), argv.end());
        const RunResult started = run(command, {"TMUX"});
        if (started.exitCode != 0) {
            throw std::runtime_error("tmux did not start: " + started.err);
        }
        const RunResult piped = tmux({"pipe-pane", "-o", "cat >> '" + (config / "transcript") + "'"});
        if (piped.exitCode != 0) {
            throw std::runtime_error("tmux does not record the pane: " + piped.err);
        }
        writeFile(go, "");
    }
    ~TmuxPane() { tmux({"kill-server"}); }
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    /// Types text as it is (no key names).
    void type(const std::string& text) { tmux({"send-keys", "-l", text}); }
    /// Presses keys by their tmux names: "Enter", "C-d", "C-c".
    void press(const std::string& key) { tmux({"send-keys", key}); }

    /// The visible screen.
    std::string screen() const { return tmux({"capture-pane", "-p"}).out; }
    /// Everything the program wrote to the terminal and the terminal echoed,
    /// as text: pages that a clear of the screen wiped out included, long lines
    /// unwrapped, terminal control sequences and carriage returns left out.
    std::string history() const { return plainText(readFileIfAny(config / "transcript")); }

    /// Waits until the pane's history holds text count times (reading it
    /// again and again, within seconds stretched by the time scale); a
    /// failure when it does not, saying how long it waited.
    testing::AssertionResult waitFor(const std::string& text, int count = 1, double seconds = 60) const
    {
        return waitUntil("\"" + text + "\" in the pane", seconds,
                         [&] { return occurrences(history(), text) >= count; }, std::chrono::milliseconds(100));
    }

    static int occurrences(const std::string& haystack, const std::string& needle)
    {
        int count = 0;
        for (std::size_t at = haystack.find(needle); at != std::string::npos;
             at = haystack.find(needle, at + needle.size())) {
            ++count;
        }
        return count;
    }

    /// text without its terminal control sequences (CSI, OSC, character set
    /// choices and other two-byte escapes) and carriage returns.
    static std::string plainText(const std::string& text)
    {
        std::string plain;
        plain.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\r') {
                continue;
            }
            if (c != '\033') {
                plain += c;
                continue;
            }
            if (++i >= text.size()) {
                break;
            }
            if (text[i] == '[') {
                // Parameters and intermediates up to the final byte.
                while (++i < text.size() && (text[i] < 0x40 || text[i] > 0x7e)) {
                }
            } else if (text[i] == ']') {
                // Up to BEL or ESC backslash.
                while (++i < text.size() && text[i] != '\a' && !(text[i] == '\033' && i + 1 < text.size())) {
                }
                if (i < text.size() && text[i] == '\033') {
                    ++i;
                }
            } else if (text[i] == '(' || text[i] == ')' || text[i] == '#') {
                ++i;
            }
        }
        return plain;
    }

private:
    static std::string readFileIfAny(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    /// A command to this pane's server; a TMUX of the caller's own session must not reach it.
    RunResult tmux(const std::vector<std::string>& args) const
    {
        std::vector<std::string> command = {"tmux", "-L", socket};
        command.insert(command.end(), args.begin(), args.end());
        return run(command, {"TMUX"});
    }

    TempDir config;
    std::string socket;
};

}  // namespace testsupport

#endif
