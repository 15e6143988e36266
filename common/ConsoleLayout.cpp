#include "common/ConsoleLayout.h"

#include "common/ConsoleText.h"
#include "common/TextUtils.h"
#include "common/Utf8.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

/// One stream's side of the terminal: everything written to it goes to the
/// terminal object, which lays it out into the stream's own buffer.
class LayoutBuffer : public std::streambuf {
public:
    LayoutBuffer(ConsoleLayout::Terminal& terminal, std::ostream& stream)
        : terminal(terminal), stream(stream), target(stream.rdbuf())
    {
    }

    ConsoleLayout::Terminal& terminal;
    std::ostream& stream;
    /// The buffer the stream had, which the laid-out text goes to.
    std::streambuf* const target;
    /// The start of a line not yet written.
    std::string held;
    /// What is being written is prose whose lines may carry on each other.
    bool paragraphs = false;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize size) override;
    int sync() override;
};

std::mutex activeMutex;
ConsoleLayout::Terminal* active = nullptr;

bool isControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

/// The columns of a list item's marker ("* " or "- ") at text[at], 0 when
/// none stands there: the item's further rows begin under its text.
std::size_t bulletWidth(const char* text, std::size_t size, std::size_t at)
{
    return at + 1 < size && (text[at] == '*' || text[at] == '-') && text[at + 1] == ' ' ? 2 : 0;
}

/// A line that ends a sentence or leads into a list ends where its text meant.
bool endsSentence(char32_t c)
{
    static const std::u32string ends = U".:;!?\u3002\uFF1A\uFF1B\uFF01\uFF1F\u061F";
    return ends.find(c) != std::u32string::npos;
}

}  // namespace

struct ConsoleLayout::Terminal {
    explicit Terminal(std::size_t width) : width(width) {}

    std::mutex mutex;
    const std::size_t width;
    /// Where the cursor stands, and the indent of the row's further rows.
    std::size_t column = 0;
    std::size_t indent = 0;
    /// The line on the terminal was broken into rows by the layout.
    bool wrapped = false;
    /// The indent of the text of the list item the line belongs to; 0 outside one.
    std::size_t itemIndent = 0;
    std::vector<std::unique_ptr<LayoutBuffer>> buffers;
    /// The buffer that holds the start of a line, if one does.
    LayoutBuffer* holder = nullptr;

    void write(LayoutBuffer& from, const char* text, std::size_t size)
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (holder != nullptr && holder != &from) {
            release(*holder);
            holder->target->pubsync();
        }
        while (size > 0) {
            const char* newline = static_cast<const char*>(std::memchr(text, '\n', size));
            const std::size_t part = newline != nullptr ? static_cast<std::size_t>(newline - text) : size;
            from.held.append(text, part);
            if (newline == nullptr) {
                break;
            }
            const char32_t last = lastCharacter(from.held);
            if (from.held.empty()) {
                itemIndent = 0;  // an empty line ends a list item
            }
            release(from);
            text += part + 1;
            size -= part + 1;
            std::size_t blanks = 0;
            if (from.paragraphs && last != 0 && carriesOn(last, text, size, blanks)) {
                // The text broke its line for a wider terminal; kept here, it
                // would leave the row the layout began short and alone.
                char32_t next = 0;
                decodeUtf8At(std::string(text + blanks, std::min<std::size_t>(size - blanks, 4)), 0, next);
                // Chinese and Japanese join their lines without a blank.
                from.held = last == ' ' || (isIdeographic(last) && isIdeographic(next)) ? "" : " ";
                text += blanks;
                size -= blanks;
                continue;
            }
            from.target->sputc('\n');
            column = 0;
            wrapped = false;
            if (from.paragraphs && hangsUnderItem(text, size)) {
                // A translation broke the item's line itself, at the margin:
                // its further lines belong under the item's text too.
                from.held.assign(itemIndent, ' ');
            }
        }
        holder = from.held.empty() ? nullptr : &from;
    }

    /// Whether the line that begins at text carries on the paragraph of the
    /// line before it, which the layout wrapped and whose last character was
    /// last: it stands at that line's indent, is no list item and follows no
    /// end of a sentence. blanks tells where its text begins.
    bool carriesOn(char32_t last, const char* text, std::size_t size, std::size_t& blanks) const
    {
        if (!wrapped || width == 0 || endsSentence(last)) {
            return false;
        }
        blanks = 0;
        while (blanks < size && text[blanks] == ' ') {
            ++blanks;
        }
        return (blanks == indent || (blanks == 0 && itemIndent == indent)) && blanks < size &&
               !isControl(static_cast<unsigned char>(text[blanks])) && bulletWidth(text, size, blanks) == 0;
    }

    /// Whether the line that begins at text starts at the margin inside a
    /// list item, as a line of the item's own rather than a new paragraph.
    bool hangsUnderItem(const char* text, std::size_t size) const
    {
        return itemIndent > 0 && size > 0 && text[0] != ' ' && !isControl(static_cast<unsigned char>(text[0])) &&
               bulletWidth(text, size, 0) == 0;
    }

    int flush(LayoutBuffer& from)
    {
        std::lock_guard<std::mutex> guard(mutex);
        release(from);
        if (holder == &from) {
            holder = nullptr;
        }
        return from.target->pubsync();
    }

    /// Writes what the buffer holds.
    void release(LayoutBuffer& buffer)
    {
        const std::string& text = buffer.held;
        for (std::size_t i = 0; i < text.size();) {
            std::size_t end = i;
            while (end < text.size() && !isControl(static_cast<unsigned char>(text[end]))) {
                ++end;
            }
            if (end > i) {
                layOut(*buffer.target, text.substr(i, end - i));
            } else {
                end = control(text, i);
                buffer.target->sputn(text.data() + i, static_cast<std::streamsize>(end - i));
            }
            i = end;
        }
        buffer.held.clear();
    }

    /// Moves the column as the control character (with the rest of its
    /// escape sequence) at text[i] moves the cursor; returns where it ends.
    std::size_t control(const std::string& text, std::size_t i)
    {
        switch (text[i]) {
        case '\r':
            column = 0;
            wrapped = false;
            break;
        case '\b': column = column > 0 ? column - 1 : 0; break;
        case '\t': column = (column / 8 + 1) * 8; break;
        case '\033':
            if (i + 1 < text.size() && text[i + 1] == '[') {
                std::size_t end = i + 2;
                while (end < text.size() && (text[end] < 0x40 || text[end] > 0x7E)) {
                    ++end;
                }
                return std::min(end + 1, text.size());
            }
            return std::min(i + 2, text.size());
        default: break;
        }
        return i + 1;
    }

    void layOut(std::streambuf& target, const std::string& text)
    {
        if (width == 0) {
            target.sputn(text.data(), static_cast<std::streamsize>(text.size()));
            column += displayWidth(text);
            return;
        }
        if (column == 0) {
            const std::size_t blanks = std::min(text.find_first_not_of(' '), text.size());
            const std::size_t bullet = bulletWidth(text.data(), text.size(), blanks);
            indent = std::min(blanks + bullet, width / 2);
            if (bullet > 0) {
                itemIndent = indent;
            } else if (blanks != itemIndent) {
                itemIndent = 0;
            }
        }
        const std::vector<std::string> rows =
            wrapParagraph(text, width - indent, width > column ? width - column : 0);
        wrapped = wrapped || rows.size() > 1;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i > 0) {
                target.sputc('\n');
                const std::string blanks(indent, ' ');
                target.sputn(blanks.data(), static_cast<std::streamsize>(blanks.size()));
            }
            target.sputn(rows[i].data(), static_cast<std::streamsize>(rows[i].size()));
        }
        column = (rows.size() > 1 ? indent : column) + displayWidth(rows.back());
    }
};

namespace {

LayoutBuffer::int_type LayoutBuffer::overflow(int_type c)
{
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        const char character = traits_type::to_char_type(c);
        terminal.write(*this, &character, 1);
    }
    return traits_type::not_eof(c);
}

std::streamsize LayoutBuffer::xsputn(const char* text, std::streamsize size)
{
    terminal.write(*this, text, static_cast<std::size_t>(size));
    return size;
}

int LayoutBuffer::sync()
{
    return terminal.flush(*this);
}

}  // namespace

ConsoleLayout::ConsoleLayout(std::ostream& out, std::ostream& err, std::size_t width)
    : terminal(new Terminal(width))
{
    for (std::ostream* stream : {&out, &err}) {
        stream->flush();
        terminal->buffers.emplace_back(new LayoutBuffer(*terminal, *stream));
        stream->rdbuf(terminal->buffers.back().get());
    }
    std::lock_guard<std::mutex> guard(activeMutex);
    active = terminal.get();
}

ConsoleLayout::~ConsoleLayout()
{
    {
        std::lock_guard<std::mutex> guard(activeMutex);
        active = nullptr;
    }
    for (const auto& buffer : terminal->buffers) {
        terminal->flush(*buffer);
        buffer->stream.rdbuf(buffer->target);
    }
}

void ConsoleLayout::rowStarted()
{
    std::lock_guard<std::mutex> guard(activeMutex);
    if (active != nullptr) {
        std::lock_guard<std::mutex> rowGuard(active->mutex);
        active->column = 0;
        active->wrapped = false;
    }
}

bool ConsoleLayout::inForce()
{
    std::lock_guard<std::mutex> guard(activeMutex);
    return active != nullptr;
}

std::size_t ConsoleLayout::width()
{
    std::lock_guard<std::mutex> guard(activeMutex);
    return active != nullptr ? active->width : 0;
}

void ConsoleLayout::writeParagraphs(std::ostream& out, const std::string& text)
{
    LayoutBuffer* buffer = dynamic_cast<LayoutBuffer*>(out.rdbuf());
    if (buffer == nullptr) {
        out << text;
        return;
    }
    struct Prose {
        explicit Prose(LayoutBuffer& buffer) : buffer(buffer) { set(true); }
        ~Prose() { set(false); }
        void set(bool on)
        {
            std::lock_guard<std::mutex> guard(buffer.terminal.mutex);
            buffer.paragraphs = on;
        }
        LayoutBuffer& buffer;
    } prose(*buffer);
    out << text;
}

std::string ConsoleLayout::interruptNotice(const std::string& text)
{
    if (::isatty(STDERR_FILENO) != 1) {
        return text;
    }
    if (inForce()) {
        return "\n" + text;
    }
    // The notice goes to standard error: its terminal's width where standard
    // output goes elsewhere.
    int columns = terminalColumns();
    struct winsize size;
    if (columns <= 0 && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0) {
        columns = size.ws_col;
    }
    return columns > 0 ? interruptNotice(text, static_cast<std::size_t>(columns)) : "\n" + text;
}

std::string ConsoleLayout::interruptNotice(const std::string& text, std::size_t width)
{
    if (width == 0) {
        return text;
    }
    std::string out;
    for (std::string row : wrapParagraph(text, width)) {
        // A blank kept at the end of a full row would move the cursor on to
        // a row of its own.
        row.erase(row.find_last_not_of(' ') + 1);
        out += "\n" + row;
    }
    return out;
}
