#ifndef CONSOLE_TEXTDIALOG_H
#define CONSOLE_TEXTDIALOG_H

#include <functional>
#include <string>

/// The console half of every console page: the page header, the action
/// prompt with its parser, text and password prompts, the pause and the key
/// hint. Writes to standard output and reads whole lines of standard input
/// (the password prompt reads the terminal itself).
///
/// End of input at a prompt raises the class-4 error err_user_lost; an
/// interrupt while a prompt waits raises the user-cancel error.
class TextDialog {
public:
    /// One answer to an action prompt.
    struct Action {
        /// The answer began with something other than a letter and was read
        /// as a decimal number.
        bool isNumber = false;
        /// The number read; -1 when it did not fit.
        int number = 0;
        /// The upper-cased letter of a one-letter answer; wordLetter for a
        /// longer answer that begins with a letter; 0 for a number; the
        /// default letter for an empty line.
        char letter = 0;
    };

    /// The letter of an answer that is a word: it matches no key.
    static constexpr char wordLetter = '\xFF';

    /// Clears the screen (or, with noClear, writes five empty lines), then
    /// writes the title underlined.
    void printHeader(const std::string& title);
    /// Writes " [hint]: " (when hint is not empty) after the prompt text the
    /// caller wrote, and reads one answer.
    Action readAction(const std::string& hint, char defaultLetter);
    /// The action prompt of a page with numbered items: reads answers until
    /// one is not a number. A number goes to apply; when it applied, redraw
    /// draws the page again (with the hint it then asks for), otherwise the
    /// number retry text becomes the prompt.
    Action readLetter(const std::function<std::string()>& hint, char defaultLetter,
                      const std::function<bool(int)>& apply, const std::function<void()>& redraw);
    /// Writes prompt, " [default]" when there is one and ": "; returns the
    /// line read, or the default for an empty line.
    std::string askString(const std::string& prompt, const std::string& defaultValue);
    /// As askString, without echo, showing the default as stars; a new entry
    /// must be typed twice alike. An empty entry takes the default, or asks
    /// again when there is none.
    std::string askPassword(const std::string& prompt, const std::string& defaultValue);
    /// Shows text (also logged as a warning) and waits for Enter.
    void pressEnter(const std::string& text);

    /// The hint of a page with count numbered items: "b/q" without items,
    /// keys + "/1" with one, keys + "/1-<count>" with more.
    static std::string keyHint(const std::string& keys, int count);
    /// The action a line means (the line without its newline).
    static Action parseAction(const std::string& line, char defaultLetter);

protected:
    ~TextDialog() = default;
};

#endif
