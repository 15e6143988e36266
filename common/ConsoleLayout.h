#ifndef COMMON_CONSOLELAYOUT_H
#define COMMON_CONSOLELAYOUT_H

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>

/// Lays out what two streams write to one terminal of a given width, so that
/// the terminal itself never breaks a line inside a word: a line that would
/// run past the last column is broken as wrapParagraph breaks it, and its
/// further rows are indented like the line, a list item's under its text
/// (by at most half the width). A line
/// is held until it ends or its stream is flushed (prompts flush before they
/// read); before one stream writes, what the other holds goes out, so that
/// the terminal shows both in the order they were written. Carriage returns,
/// backspaces, tabs and escape sequences pass as they are and move the
/// column as the terminal does. Safe to write from several threads.
class ConsoleLayout {
public:
    /// Lays out out and err (standard output and error) to width columns
    /// until the object goes, which writes what they hold and gives them
    /// back their buffers.
    ConsoleLayout(std::ostream& out, std::ostream& err, std::size_t width);
    ~ConsoleLayout();
    ConsoleLayout(const ConsoleLayout&) = delete;
    ConsoleLayout& operator=(const ConsoleLayout&) = delete;

    /// Tells the layout in force, if any, that the terminal's cursor is at
    /// the start of a row although nothing written said so: the user ended a
    /// typed answer with Enter, or the screen was cleared.
    static void rowStarted();
    /// Whether a layout is in force: what is written to its streams is laid out already.
    static bool inForce();
    /// The columns of the layout in force; 0 when none is.
    static std::size_t width();
    /// Writes one catalog text of prose, whose line breaks were made for 80
    /// columns: where the layout has to break one of its lines, the text's
    /// own break after it would leave a short row alone, so the next line
    /// carries on the paragraph there unless it is a list item ("* ",
    /// "- "), stands at another indent or follows the end of a sentence.
    /// Without a layout on out, the text goes out as it is.
    static void writeParagraphs(std::ostream& out, const std::string& text);
    /// A notice written at a moment the user chose, as after an interrupt
    /// that the terminal echoed ("^C") in the middle of a row: on a terminal
    /// it begins a row of its own and, unless a layout is in force (which
    /// lays it out itself), is broken into rows of the terminal's width like
    /// the other console texts. Elsewhere (a pipe, a file) it is the text.
    static std::string interruptNotice(const std::string& text);
    /// The notice for a terminal of width columns; 0 for no terminal.
    static std::string interruptNotice(const std::string& text, std::size_t width);

    struct Terminal;

private:
    std::unique_ptr<Terminal> terminal;
};

#endif
