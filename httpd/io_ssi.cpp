// Include pages below the root: directives that include files, run commands
// and show or leave out parts of the page.

#include "httpd/core.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

namespace zuhttpd {

namespace {

// Counts the page itself, so includes can nest five deep: doInclude refuses once level is 5, the
// last index of frames.
constexpr int SSI_LEVELS = 6;
constexpr std::size_t DIRECTIVE_SIZE = 512;

enum FrameState { PLAIN = 0, DIRECTIVE = 1, COMMAND = 2, CALL = 3 };

}  // namespace

/// One file of the include chain.
struct SsiFrame {
    std::FILE* file;
    int state;
    // True while text is left out. Directives are still recognised then, so that an else or endif
    // can end the gap, but include, exec and call are not carried out.
    bool skip;
    // Holds raw bytes with no terminating NUL, possibly followed by leftovers of a longer
    // directive, so every use must be bounded by length.
    char directive[DIRECTIVE_SIZE];
    std::size_t length;
    // Open only while state is COMMAND.
    std::FILE* pipe;
};

// A stack of open files with the one being read at frames[level]. Each frame keeps its own parse
// state, so a read that stops with a full buffer, even in the middle of a directive or of a
// command's output, goes on from there at the next call.
struct SsiState {
    Connection* conn;
    int level;
    SsiFrame frames[SSI_LEVELS];
};

namespace {

/// Where read bytes go; stops when the buffer is full.
struct Output {
    char* data;
    std::size_t size;
    std::size_t used;
    bool full() const { return used >= size; }
    void put(char ch)
    {
        if (used < size) {
            data[used++] = ch;
        }
    }
    // Bytes beyond the end of the buffer are dropped without notice.
    void put(const char* text, std::size_t length)
    {
        for (std::size_t i = 0; i < length; ++i) {
            put(text[i]);
        }
    }
};

/// The directive's argument: its text without the closing "-->" part, from the
/// first white space after its name on, blanks trimmed.
std::string argumentOf(const SsiFrame& f)
{
    // Cuts "->"; the loop below takes the remaining dash and the blanks. The text <!--#exec "ls"
    // --> is 18 bytes long, 16 are kept, and trimming leaves <!--#exec "ls". The name ends at
    // index 9 and the result is "ls" with its quotes.
    std::string text(f.directive, f.length >= 2 ? f.length - 2 : 0);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n' || text.back() == '-')) {
        text.pop_back();
    }
    std::size_t start = 5;  // past "<!--#"
    while (start < text.size() && text[start] != ' ' && text[start] != '\t') {
        ++start;
    }
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) {
        ++start;
    }
    return start < text.size() ? text.substr(start) : std::string();
}

// Pushes the named file as a new frame, which ssiRead then reads to its end before it returns to
// the including file. On failure the level stays as it was: the problem is logged and the page
// goes on without the directive.
void doInclude(SsiState* st, SsiFrame& f)
{
    Connection* c = st->conn;
    if (st->level >= SSI_LEVELS - 1) {
        cry(c->ctx, c, E_LOG, "ssi: #include: maximum nested level reached");
        return;
    }
    const char* p = f.directive + 5 + 8;  // after "<!--#include "
    const char* end = f.directive + f.length;
    std::string base;
    const char* root = option(c->ctx, OPT_ROOT) != nullptr ? option(c->ctx, OPT_ROOT) : "";
    // A bare quoted name leaves base empty and goes to fopen as it stands, neither the root nor
    // the page's directory put before it.
    if (p < end && *p == '"') {
        p += 1;
    } else if (end - p > 6 && std::strncmp(p, "file=\"", 6) == 0) {
        p += 6;
        std::string uri = c->uri;
        // Relative to the directory of the request's URI: for /a/b.shtml the last slash is at 2,
        // so "/a/" is kept and x.html becomes root//a/x.html. Without a slash, rfind gives npos,
        // adding 1 wraps to 0 and nothing is kept.
        base = std::string(root) + "/" + uri.substr(0, uri.rfind('/') + 1);
    } else if (end - p > 9 && std::strncmp(p, "virtual=\"", 9) == 0) {
        p += 9;
        base = std::string(root) + "/";
    } else {
        cry(c->ctx, c, E_LOG, "ssi: bad #include: [%.*s]", static_cast<int>(f.length), f.directive);
        return;
    }
    const char* close = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
    if (close == nullptr) {
        cry(c->ctx, c, E_LOG, "ssi: bad #include: [%.*s]", static_cast<int>(f.length), f.directive);
        return;
    }
    char value[DIRECTIVE_SIZE];
    urlDecode(p, static_cast<std::size_t>(close - p), value, sizeof value);
    std::string path = base + value;
    // The "e" opens the file close-on-exec, so commands started by doExec do not inherit it.
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) {
        cry(c->ctx, c, E_LOG, "ssi: fopen(%s): %s", path.c_str(), std::strerror(errno));
        return;
    }
    SsiFrame& next = st->frames[++st->level];
    // The slot may have served an earlier include; its old state and skip must not carry over.
    std::memset(&next, 0, sizeof next);
    next.file = file;
}

// Only starts the command; ssiRead copies its output into the page while the state is COMMAND. If
// the argument is malformed or popen fails, the state stays PLAIN and the page continues after the
// directive.
void doExec(SsiState* st, SsiFrame& f)
{
    Connection* c = st->conn;
    std::string arg = argumentOf(f);
    if (arg.size() < 2 || arg.front() != '"' || arg.find('"', 1) == std::string::npos) {
        cry(c->ctx, c, E_LOG, "ssi: bad exec(%s)", arg.c_str());
        return;
    }
    std::string quoted = arg.substr(1, arg.find('"', 1) - 1);
    char command[DIRECTIVE_SIZE + 1];
    if (quoted.size() >= DIRECTIVE_SIZE) {
        cry(c->ctx, c, E_LOG, "ssi: cannot url_decode: exec(%s)", quoted.c_str());
        return;
    }
    urlDecode(quoted.data(), quoted.size(), command, sizeof command);
    // Running what the page names is the directive's job.
    f.pipe = ::popen(command, "re");
    if (f.pipe == nullptr) {
        cry(c->ctx, c, E_LOG, "ssi: popen(%s)", command);
        return;
    }
    f.state = COMMAND;
}

/// Carries out a complete directive; false when it is not one and its text is sent.
bool doDirective(SsiState* st, SsiFrame& f)
{
    // The order matches the case numbers below. The trailing blank makes a name count only when
    // something follows it.
    static const char* const names[] = {"include ", "if ", "elif ", "else", "endif", "call ", "exec "};
    const char* text = f.directive + 5;
    for (int i = 0; i < 7; ++i) {
        std::size_t n = std::strlen(names[i]);
        if (f.length <= n + 5 || std::strncmp(text, names[i], n) != 0) {
            continue;
        }
        switch (i) {
        case 0:
            if (!f.skip) {
                doInclude(st, f);
            }
            break;
        case 1:
            // No condition function can be registered: every condition is false.
            f.skip = true;
            break;
        case 2:
            f.skip = true;
            break;
        case 3:
            // With if and elif both setting skip, this turns it off again: in an if, elif, else,
            // endif chain only the else part is shown.
            f.skip = !f.skip;
            break;
        case 4:
            f.skip = false;
            break;
        case 5:
            if (!f.skip) {
                f.state = CALL;
            }
            break;
        case 6:
            if (!f.skip) {
                doExec(st, f);
            }
            break;
        }
        // Also reached when the directive was skipped or failed, so its text is not sent to the
        // client.
        return true;
    }
    return false;
}

// Clears both pointers, so ssiClose can go over frames that ssiRead has closed already. A null
// file in frame 0 is also how ssiRead knows that the page has ended.
void closeFrame(SsiFrame& f)
{
    if (f.pipe != nullptr) {
        ::pclose(f.pipe);
        f.pipe = nullptr;
    }
    if (f.file != nullptr) {
        std::fclose(f.file);
        f.file = nullptr;
    }
}

ssize_t ssiRead(Stream* s, void* buffer, std::size_t length)
{
    SsiState* st = s->chan.ssi;
    Output out{static_cast<char*>(buffer), length, 0};
    while (!out.full()) {
        // Looked up anew in each round, since an include or the end of a file changes the level.
        SsiFrame& f = st->frames[st->level];
        if (f.file == nullptr) {
            break;  // the page has ended
        }
        if (f.state == COMMAND) {
            int ch;
            // Room is tested before fgetc, so no byte is taken from the pipe that cannot be
            // stored. With a full buffer the pipe stays open for the next call.
            while (!out.full() && (ch = std::fgetc(f.pipe)) != EOF) {
                out.put(static_cast<char>(ch));
            }
            if (out.full()) {
                break;
            }
            ::pclose(f.pipe);
            f.pipe = nullptr;
            f.state = PLAIN;
            continue;
        }
        int ch = std::fgetc(f.file);
        if (ch == EOF) {
            // The file ended inside an unfinished directive, which is therefore ordinary text.
            if (f.state == DIRECTIVE && !f.skip) {
                out.put(f.directive, f.length);
            }
            closeFrame(f);
            if (st->level == 0) {
                break;
            }
            --st->level;
            continue;
        }
        switch (f.state) {
        case PLAIN:
            if (ch == '<') {
                f.directive[0] = '<';
                f.length = 1;
                f.state = DIRECTIVE;
            } else if (!f.skip) {
                out.put(static_cast<char>(ch));
            }
            break;
        case DIRECTIVE: {
            f.directive[f.length++] = static_cast<char>(ch);
            // Compares the prefix as it grows: "<b" differs at the second byte and is sent as text
            // at once, while "<!--#" passes all five and collection goes on.
            if (f.length <= 5) {
                if (std::strncmp(f.directive, "<!--#", f.length) != 0) {
                    if (!f.skip) {
                        out.put(f.directive, f.length);
                    }
                    f.state = PLAIN;
                }
                break;
            }
            if (ch == '>' && f.directive[f.length - 2] == '-' && f.directive[f.length - 3] == '-') {
                // Must come before doDirective, which may set COMMAND or CALL. After an include,
                // this frame resumes as plain text.
                f.state = PLAIN;
                if (!doDirective(st, f) && !f.skip) {
                    out.put(f.directive, f.length);
                }
                break;
            }
            // At 511 bytes without an end it is taken for text, which keeps the next write inside
            // the 512-byte array.
            if (f.length > DIRECTIVE_SIZE - 2) {
                if (!f.skip) {
                    out.put(f.directive, f.length);
                }
                f.state = PLAIN;
            }
            break;
        }
        case CALL:
        default:
            break;
        }
    }
    if (st->level == 0 && st->frames[0].file == nullptr && out.used == 0) {
        return 0;
    }
    // The loop ends only with a full buffer or at the end of the outermost page, so a count below
    // length means the page is finished.
    return static_cast<ssize_t>(out.used);
}

void ssiClose(Stream* s)
{
    SsiState* st = s->chan.ssi;
    if (st == nullptr) {
        return;
    }
    // Unused frames are zero from allocation on, so all of them can be visited whatever the level.
    for (SsiFrame& f : st->frames) {
        closeFrame(f);
    }
    delete st;
    s->chan.ssi = nullptr;
}

const IoClass ioSsi = {"ssi", ssiRead, nullptr, ssiClose};

}  // namespace

// Puts the headers into the stream's buffer and installs ioSsi; the page itself is worked through
// later, as ssiRead is called. Its length is not known in advance, hence no Content-Length and a
// closing connection.
void serveSsi(Connection* c)
{
    std::FILE* file = std::fopen(c->filePath, "re");
    if (file == nullptr) {
        sendError(c, 500, "SSI open error");
        return;
    }
    SsiState* st = new (std::nothrow) SsiState();
    if (st == nullptr) {
        std::fclose(file);
        sendError(c, 500, "Cannot allocate SSI descriptor");
        return;
    }
    st->conn = c;
    st->frames[0].file = file;
    char date[64];
    std::time_t t = now(c);
    struct tm tm;
    ::gmtime_r(&t, &tm);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    Buffer& b = c->loc.buf;
    int n = std::snprintf(b.data + b.head, bufferSpace(b),
                          "HTTP/1.1 200 OK\r\nDate: %s\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n", date);
    b.head += n > 0 ? static_cast<std::size_t>(n) : 0;
    c->status = 200;
    // From here the stream owns the state and its files, and ssiClose releases them.
    c->loc.chan.ssi = st;
    c->loc.io = &ioSsi;
    c->loc.flags |= S_CAN_READ | S_NO_WAIT;
    if (c->method == M_HEAD) {
        stopStream(&c->loc);
    }
}

}  // namespace zuhttpd
