// Requests: the header block, the request line and known headers, the URI's
// decoding and normalisation, routing and the server's error replies.

#include "httpd/core.h"

#include "common/TextUtils.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <strings.h>

namespace zuhttpd {

// Turns the bytes a client sent into a routed request and keeps the result in the connection for
// the rest of the server. parseRequest waits for a whole header block, copies it, cuts the copy
// into lines and hands them to readHeaderLine; route then decodes the URI, builds the file path
// and chooses a handler, a write or a file. Failures found here end in sendError, which puts a
// short reply into the local buffer. Known header values point into the copied block, so they last
// only until resetRequest or the connection's end frees it. The closing functions let handlers
// read this state.
const char* const methodNames[5] = {"GET", "POST", "PUT", "DELETE", "HEAD"};

namespace {

enum HeaderId {
    H_CONTENT_LENGTH,
    H_CONTENT_TYPE,
    H_USER_AGENT,
    H_IF_MODIFIED_SINCE,
    H_AUTHORIZATION,
    H_REFERER,
    H_COOKIE,
    H_LOCATION,
    H_STATUS,
    H_RANGE,
    H_CONNECTION,
    H_TRANSFER_ENCODING,
};

// The names carry the colon and the space, so a match covers the whole header name and the value
// begins right after it.
struct KnownHeader {
    const char* name;
    HeaderId id;
};

const KnownHeader knownHeaders[] = {
    {"Content-Length: ", H_CONTENT_LENGTH},
    {"Content-Type: ", H_CONTENT_TYPE},
    {"User-Agent: ", H_USER_AGENT},
    {"If-Modified-Since: ", H_IF_MODIFIED_SINCE},
    {"Authorization: ", H_AUTHORIZATION},
    {"Referer: ", H_REFERER},
    {"Cookie: ", H_COOKIE},
    {"Location: ", H_LOCATION},
    {"Status: ", H_STATUS},
    {"Range: ", H_RANGE},
    {"Connection: ", H_CONNECTION},
    {"Transfer-Encoding: ", H_TRANSFER_ENCODING},
};

/// Leading decimal digits as an unsigned number, saturating instead of wrapping.
std::uint64_t readNumber(const char* text, std::size_t length)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < length && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next
        // digit 5 still fits and gives exactly UINT64_MAX, while a 6 makes the right side one
        // smaller and the number saturates.
        if (value > (UINT64_MAX - digit) / 10) {
            return UINT64_MAX;
        }
        value = value * 10 + digit;
    }
    return value;
}

// Stores the value of one known header in c->ch and ignores other lines. When a header comes
// twice, the later value replaces the earlier one; for Content-Length the repetition is noted as
// well, and parseRequest refuses such a request.
void readHeaderLine(Connection* c, const char* line, std::size_t length)
{
    for (const KnownHeader& h : knownHeaders) {
        std::size_t n = std::strlen(h.name);
        // The length test comes first, so a header with an empty value counts as absent.
        if (length <= n || ::strncasecmp(line, h.name, n) != 0) {
            continue;
        }
        // A slice of the line, not a copy: it is valid only as long as the connection's request
        // block.
        Text value = {line + n, length - n};
        KnownHeaders& ch = c->ch;
        switch (h.id) {
        case H_CONTENT_LENGTH:
            // Two lengths leave the body's end to whoever reads the
            // request, and a proxy in front may read the other one.
            ch.contentLengthRepeated = ch.hasContentLength;
            ch.contentLength = readNumber(value.ptr, value.len);
            ch.hasContentLength = true;
            break;
        case H_CONTENT_TYPE:
            ch.contentType = value;
            break;
        case H_USER_AGENT:
            ch.userAgent = value;
            break;
        case H_IF_MODIFIED_SINCE:
            ch.ifModifiedSince = parseDate(value.ptr, value.len);
            ch.hasIfModifiedSince = true;
            break;
        case H_AUTHORIZATION:
            ch.authorization = value;
            break;
        case H_REFERER:
            ch.referer = value;
            break;
        case H_COOKIE:
            ch.cookie = value;
            break;
        case H_LOCATION:
            ch.location = value;
            break;
        case H_STATUS:
            ch.status = readNumber(value.ptr, value.len);
            ch.hasStatus = true;
            break;
        case H_RANGE:
            ch.range = value;
            break;
        case H_CONNECTION:
            ch.connection = value;
            break;
        case H_TRANSFER_ENCODING:
            ch.transferEncoding = value;
            break;
        }
        return;
    }
}

/// "HTTP/" major "." minor and nothing after it.
bool readVersion(const char* text, unsigned long* major, unsigned long* minor)
{
    // The text must end in a null byte, since the scans below stop only there or at a byte that
    // does not belong. "HTTP/1.1" gives 1 and 1; "HTTP/1.", "HTTP/.1" and "HTTP/1.1x" are refused,
    // and then the outputs stay untouched.
    if (std::strncmp(text, "HTTP/", 5) != 0) {
        return false;
    }
    const char* p = text + 5;
    const char* digits = p;
    std::uint64_t a = 0, b = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        ++p;
    }
    if (p == digits || *p != '.') {
        return false;
    }
    // Saturation matters here: a huge major number stays huge and is answered as unsupported
    // instead of wrapping round to a small version.
    a = readNumber(digits, static_cast<std::size_t>(p - digits));
    digits = ++p;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        ++p;
    }
    if (p == digits || *p != '\0') {
        return false;
    }
    b = readNumber(digits, static_cast<std::size_t>(p - digits));
    *major = a > ULONG_MAX ? ULONG_MAX : static_cast<unsigned long>(a);
    *minor = b > ULONG_MAX ? ULONG_MAX : static_cast<unsigned long>(b);
    return true;
}

/// Whether an alias prefix covers path: it begins the path and is followed
/// there by "/" or the path's end, so "/x" never maps "/xyz".
bool aliasCovers(const char* prefix, std::size_t length, const char* path)
{
    if (length == 0 || std::strncmp(path, prefix, length) != 0) {
        return false;
    }
    // Reading path[length] stays within the string, because the comparison has just matched that
    // many bytes before the terminator. A prefix that ends in "/" has its boundary already, so
    // "/x/" covers "/x/y".
    return prefix[length - 1] == '/' || path[length] == '/' || path[length] == '\0';
}

/// The file path of the request: the root and the path, or an alias directory
/// and the rest of the path. False when it does not fit.
bool makeFilePath(Connection* c)
{
    const char* path = c->uri;
    bool found = false;
    bool fits = true;
    // The callback returns true to go on to the next item and false to stop, so the first alias
    // that covers the path decides, even when its result does not fit. With "/doc=/srv/d" the path
    // "/doc/a.txt" becomes "/srv/d/a.txt".
    forEachItem(option(c->ctx, OPT_ALIASES), [&](const char* item, std::size_t length) {
        const char* eq = static_cast<const char*>(std::memchr(item, '=', length));
        if (eq == nullptr) {
            return true;
        }
        std::size_t prefixLength = static_cast<std::size_t>(eq - item);
        if (!aliasCovers(item, prefixLength, path)) {
            return true;
        }
        // What remains of the item after the prefix and the "=". For "/doc=/srv/d" that is 11 - 4
        // - 1 = 6 bytes.
        std::size_t dirLength = length - prefixLength - 1;
        std::size_t restLength = std::strlen(path + prefixLength);
        if (dirLength + restLength + 1 > sizeof c->filePath) {
            fits = false;
        } else {
            std::memcpy(c->filePath, eq + 1, dirLength);
            // The extra byte copies the path's terminator, which the size test above has counted.
            std::memcpy(c->filePath + dirLength, path + prefixLength, restLength + 1);
            // Marks how much of filePath comes from the configuration; the bytes after it come
            // from the request.
            c->rootLength = dirLength;
        }
        found = true;
        return false;
    });
    if (found) {
        return fits;
    }
    const char* root = option(c->ctx, OPT_ROOT);
    if (root == nullptr) {
        // Without a root the file path is the request path itself and rootLength is zero.
        root = "";
    }
    std::size_t rootLength = std::strlen(root);
    std::size_t pathLength = std::strlen(path);
    if (rootLength + pathLength + 1 > sizeof c->filePath) {
        return false;
    }
    std::memcpy(c->filePath, root, rootLength);
    std::memcpy(c->filePath + rootLength, path, pathLength + 1);
    c->rootLength = rootLength;
    return true;
}

// Works on c->uri in place, so everything called from here on sees the decoded and normalised
// path. The order of the steps matters: the query is cut off before decoding, the path is checked
// before it is joined to a directory, and authorization comes before any handler or file is
// chosen.
void route(Connection* c)
{
    char* path = c->uri;
    char* question = std::strchr(path, '?');
    if (question != nullptr) {
        *question = '\0';
        // Cut off while still encoded, so an encoded question mark (%3F) stays part of the path.
        // The query itself is left encoded; zuhttpd_get_var decodes single values from it.
        c->query = question + 1;
    }
    std::size_t length = std::strlen(path);
    // Decoding in place works because the output never gets ahead of the input, and length + 1
    // leaves room for the terminator, so nothing is cut.
    urlDecode(path, length, path, length + 1);
    // Password files stay out of reach however the name is written; the
    // normalised path would have lost the dot that begins the name.
    bool passwordFile = std::strstr(path, ".htpasswd") != nullptr;
    normalizePath(path);
    // A path that does not begin with "/" would be glued to the end of the
    // root's name and could name a sibling of the root.
    if (path[0] != '/') {
        sendError(c, 400, "Bad URI");
        return;
    }
    const char* root = option(c->ctx, OPT_ROOT);
    // The limit applies to the root and the path together, also for a request that a handler or an
    // alias will serve.
    if ((root != nullptr ? std::strlen(root) : 0) + std::strlen(path) > MAX_URI_PATH || !makeFilePath(c)) {
        sendError(c, 400, "URI is too long");
        return;
    }
    // No reply is made here when the check fails; routing just stops.
    if (!checkAuthorization(c)) {
        return;
    }
    // Handlers are tried in the order of their registration and the first match wins, so a
    // specific pattern must be registered before a wider one. They also take precedence over
    // files.
    for (RegisteredHandler* h = c->ctx->handlers; h != nullptr; h = h->next) {
        if (matchPattern(h->pattern, path)) {
            setupHandler(c, h->handler, h->user);
            return;
        }
    }
    // The flag remembers the name as it was before normalisation; the second test looks at the
    // finished path, where the root or an alias directory may have brought the name in.
    if (passwordFile || std::strstr(c->filePath, ".htpasswd") != nullptr) {
        sendError(c, 403, "Forbidden");
        return;
    }
    if (c->method == M_PUT || c->method == M_DELETE) {
        serveWrite(c);
        return;
    }
    serveFile(c);
}

}  // namespace

// Decodes "a%20b+c" to "a b c". A percent sign without two hex digits after it is copied as it
// stands. The size includes the terminator: output that does not fit is cut, and the length
// returned is that of the cut text. With size zero nothing is written, not even a terminator.
std::size_t urlDecode(const char* src, std::size_t length, char* dst, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    std::size_t i = 0, j = 0;
    while (i < length && j < size - 1) {
        if (src[i] == '%' && i + 2 < length && hexDigitValue(src[i + 1]) >= 0 &&
            hexDigitValue(src[i + 2]) >= 0) {
            dst[j++] = static_cast<char>(hexDigitValue(src[i + 1]) << 4 | hexDigitValue(src[i + 2]));
            i += 3;
        } else if (src[i] == '+') {
            dst[j++] = ' ';
            ++i;
        } else {
            dst[j++] = src[i++];
        }
    }
    dst[j] = '\0';
    return j;
}

// Drops every run of dots and separators that follows a separator, so "/a/../b//c" becomes
// "/a/b/c". Parent segments are removed, not resolved, and a name loses its leading dots: "/.x"
// becomes "/x". The result is never longer than the input, which allows the rewriting in place.
void normalizePath(char* path)
{
    const char* r = path;
    char* w = path;
    while (*r != '\0') {
        char ch = *r++;
        *w++ = ch;
        if (ch == '/' || ch == '\\') {
            while (*r == '.' || *r == '/' || *r == '\\') {
                ++r;
            }
        }
    }
    *w = '\0';
}

// The pattern must cover the whole path, and "*" stands for any run of bytes, "/" and the empty
// run included.
bool matchPattern(const char* pattern, const char* path)
{
    // Greedy matching with one back-tracking point, so a path can never make
    // the match take more than pattern length times path length steps.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*path != '\0') {
        if (*pattern == '*') {
            star = pattern++;
            resume = path;
        } else if (*pattern == *path) {
            ++pattern;
            ++path;
        } else if (star != nullptr) {
            // The last star takes one byte more and matching starts again behind it. For "/a*c"
            // and "/abcc" the star first takes nothing, then "b", then "bc", after which the final
            // "c" matches.
            pattern = star + 1;
            path = ++resume;
        } else {
            return false;
        }
    }
    // Stars left at the end of the pattern match the empty rest.
    while (*pattern == '*') {
        ++pattern;
    }
    return *pattern == '\0';
}

// Tries four layouts in turn, such as "06/Nov/1994 08:49:37", "06 Nov 1994 08:49:37", the same
// with a three-letter weekday and a comma in front, and "06-Nov-1994 08:49:37". Text after the
// seconds is ignored. A date that fits none, or has an unknown month, becomes the start of 31
// December 1999.
std::time_t parseDate(const char* text, std::size_t length)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char copy[128];
    if (length >= sizeof copy) {
        length = sizeof copy - 1;
    }
    // The text is a slice with a given length, while sscanf needs a terminated string; hence the
    // copy, cut to 127 bytes.
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    char month[4] = {0, 0, 0, 0};
    bool read = std::sscanf(copy, "%d/%3s/%d %d:%d:%d", &day, month, &year, &hour, &minute, &second) == 6 ||
                std::sscanf(copy, "%d %3s %d %d:%d:%d", &day, month, &year, &hour, &minute, &second) == 6 ||
                std::sscanf(copy, "%*3s, %d %3s %d %d:%d:%d", &day, month, &year, &hour, &minute, &second) == 6 ||
                std::sscanf(copy, "%d-%3s-%d %d:%d:%d", &day, month, &year, &hour, &minute, &second) == 6;
    int monthIndex = -1;
    for (int m = 0; read && m < 12; ++m) {
        if (std::strcmp(month, months[m]) == 0) {
            monthIndex = m;
        }
    }
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    if (monthIndex < 0) {
        tm.tm_year = 99;
        tm.tm_mon = 11;
        tm.tm_mday = 31;
    } else {
        // struct tm counts years from 1900: 1994 becomes 94, a two-digit 94 stays, and a two-digit
        // 24 becomes 124, which is 2024.
        if (year > 1900) {
            year -= 1900;
        } else if (year < 70) {
            year += 100;
        }
        tm.tm_year = year;
        tm.tm_mon = monthIndex;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
    }
    // HTTP dates are Greenwich time; reading them as local time would call a
    // file unchanged for hours after a change west of Greenwich.
    return ::timegm(&tm);
}

// Replaces whatever the local buffer holds with a complete small reply. The body is 12 bytes,
// "Error: " with three digits and a line end, as the fixed Content-Length says; a longer status or
// another body text would need that number changed, and the 304 case below too.
void sendError(Connection* c, int status, const char* reason)
{
    Buffer& b = c->loc.buf;
    b.head = b.tail = 0;
    int n = std::snprintf(b.data, b.size,
                          "HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\nError: %03d\r\n",
                          status, reason, status);
    if (status == 304 && n > 12) {
        // A 304 has no body: a client keeping the connection would take these
        // bytes for the beginning of its next reply.
        n -= 12;
    }
    std::size_t length = n < 0 ? 0 : static_cast<std::size_t>(n);
    // snprintf returns the length it wanted, not the length it wrote, so a cut reply is counted by
    // what is really in the buffer.
    if (length >= b.size) {
        length = b.size - 1;
    }
    b.head = length;
    b.total = length;
    // Kept above zero because endConnection closes a connection whose reply length is zero.
    c->loc.contentLength = length > 0 ? length : 1;
    c->status = status;
    stopStream(&c->loc);
}

// Called again whenever more bytes have come, until the header block is complete or refused.
// Nothing leaves the receive buffer while the block is incomplete. Once it is complete,
// S_HEADERS_DONE marks the bytes that follow as body.
void parseRequest(Connection* c)
{
    Buffer& b = c->rem.buf;
    const char* data = b.data + b.tail;
    std::size_t available = bufferData(b);
    // Goes back two bytes because the blank line may have arrived in pieces. If 100 bytes ended in
    // "\n\r", the scan resumes at byte 98 and finds the end as soon as the next "\n" is there.
    std::size_t i = c->scanned > 2 ? c->scanned - 2 : 0;
    std::size_t end = 0;
    bool bad = false;
    for (; i < available; ++i) {
        unsigned char ch = static_cast<unsigned char>(data[i]);
        // Refuses control characters in the header block, null bytes among them, so the string
        // functions used on the copy see all of it. The scan stops at the blank line, so a binary
        // body is not tested.
        if ((ch < 0x20 && ch != '\r' && ch != '\n') || ch == 0x7f) {
            bad = true;
            break;
        }
        if (ch == '\n') {
            if (i + 1 < available && data[i + 1] == '\n') {
                end = i + 2;
                break;
            }
            if (i + 2 < available && data[i + 1] == '\r' && data[i + 2] == '\n') {
                end = i + 3;
                break;
            }
        }
    }
    if (!bad && end == 0) {
        c->scanned = available;
        // remoteWantsRead takes no more bytes once the block has reached this size, so waiting on
        // would never complete it.
        if (available >= MAX_HEADER_BLOCK || available == b.size) {
            b.head = b.tail = 0;
            c->scanned = 0;
            sendError(c, 400, "Request is too big");
        }
        return;
    }
    c->scanned = 0;
    // The shortest request accepted is "GET / HTTP/1.0" with two line feeds, 14 + 2 = 16 bytes.
    // This also keeps the method comparison below within the received bytes.
    if (bad || end < 16) {
        sendError(c, 400, "Bad request");
        return;
    }
    int method = M_NONE;
    // The method constants serve as indexes into methodNames, here and in request_env, so both
    // must keep the same order.
    for (int m = M_GET; m <= M_HEAD; ++m) {
        std::size_t n = std::strlen(methodNames[m]);
        if (std::memcmp(data, methodNames[m], n) == 0) {
            method = m;
            break;
        }
    }
    if (method == M_NONE) {
        sendError(c, 501, "Method Not Implemented");
        return;
    }
    char* copy = static_cast<char*>(std::malloc(end + 1));
    if (copy == nullptr) {
        sendError(c, 500, "Cannot allocate request");
        return;
    }
    // The copy is cut up with null bytes below, and it must outlive the receive buffer, whose
    // space is used again for the body.
    std::memcpy(copy, data, end);
    copy[end] = '\0';
    b.tail += end;
    // An emptied buffer starts again at the front, which makes its whole space available for the
    // body.
    if (b.tail == b.head) {
        b.tail = b.head = 0;
    }
    c->request = copy;
    c->method = method;
    c->rem.flags |= S_HEADERS_DONE;
    c->rem.headerLength = end;
    // renewExpiry counts the time allowed for the body from here.
    c->bodyStart = now(c);

    // There is a line feed to find, because the block's end was recognised by one.
    char* lineEnd = std::strchr(copy, '\n');
    *lineEnd = '\0';
    if (lineEnd > copy && lineEnd[-1] == '\r') {
        lineEnd[-1] = '\0';
    }
    const char* uri = std::strchr(copy, ' ');
    if (uri == nullptr) {
        // Without a space the URI and the version are both empty, and the version check below
        // refuses the request.
        uri = copy + std::strlen(copy);
    }
    while (*uri == ' ') {
        ++uri;
    }
    const char* uriEnd = uri;
    while (*uriEnd != '\0' && !std::isspace(static_cast<unsigned char>(*uriEnd))) {
        ++uriEnd;
    }
    const char* version = uriEnd;
    while (*version == ' ') {
        ++version;
    }
    for (char* p = lineEnd + 1; p < copy + end;) {
        char* e = static_cast<char*>(std::memchr(p, '\n', static_cast<std::size_t>(copy + end - p)));
        if (e == nullptr) {
            e = copy + end;
        }
        *e = '\0';
        std::size_t length = static_cast<std::size_t>(e - p);
        if (length > 0 && p[length - 1] == '\r') {
            p[--length] = '\0';
        }
        if (length == 0) {
            break;
        }
        readHeaderLine(c, p, length);
        p = e + 1;
    }
    if (!readVersion(version, &c->major, &c->minor)) {
        // A zero version makes endConnection close the connection after the reply instead of
        // waiting for another request.
        c->major = c->minor = 0;
        sendError(c, 400, "Bad HTTP version");
        return;
    }
    if (c->major > 1 || (c->major == 1 && c->minor > 1)) {
        sendError(c, 505, "HTTP version not supported");
        return;
    }
    if (uriEnd == uri) {
        sendError(c, 400, "Bad URI");
        return;
    }
    if (c->ch.contentLengthRepeated) {
        // Where the body ends is unknown: the connection cannot carry
        // another request.
        c->major = c->minor = 0;
        sendError(c, 400, "Bad request");
        return;
    }
    // The URI gets its own block because route rewrites it in place, while the header copy stays
    // as received.
    c->uri = static_cast<char*>(std::malloc(static_cast<std::size_t>(uriEnd - uri) + 1));
    if (c->uri == nullptr) {
        sendError(c, 500, "Cannot allocate URI");
        return;
    }
    std::memcpy(c->uri, uri, static_cast<std::size_t>(uriEnd - uri));
    c->uri[uriEnd - uri] = '\0';
    // Starts the count of body bytes with those that came along with the header block. Reading
    // stops, and the body counts as complete, when this total reaches contentLength.
    c->rem.buf.total = bufferData(b);
    c->rem.contentLength = c->ch.hasContentLength ? c->ch.contentLength : 0;
    route(c);
}

// Prepares a kept connection for its next request. The receive buffer's contents stay, since they
// may already hold that request's first bytes; only the byte count starts again.
void resetRequest(Connection* c)
{
    std::free(c->request);
    std::free(c->uri);
    c->request = nullptr;
    c->uri = nullptr;
    c->query = nullptr;
    c->pathInfo = nullptr;
    c->mime = nullptr;
    c->mimeLength = 0;
    std::memset(&c->ch, 0, sizeof c->ch);
    c->status = 0;
    c->method = M_NONE;
    c->major = c->minor = 0;
    c->user = Text{nullptr, 0};
    c->userName[0] = '\0';
    c->userChecked = false;
    // Trust and login belong to one request and must not pass to the next one on the same
    // connection.
    c->trusted = false;
    c->scanned = 0;
    c->filePath[0] = '\0';
    // The local stream is cleared as a whole, but its buffer belongs to the connection's block.
    // Its reach must survive as well: releaseBlock and spareHeld use it to know which pages were
    // touched.
    Buffer kept = c->loc.buf;
    std::memset(&c->loc, 0, sizeof c->loc);
    c->loc.conn = c;
    c->loc.chan.sock = -1;
    c->loc.chan.fd = -1;
    c->loc.buf.data = kept.data;
    c->loc.buf.size = kept.size;
    c->loc.buf.reach = kept.reach;
    c->rem.flags = S_TLS_READY | S_CAN_READ | S_CAN_WRITE;
    c->rem.contentLength = 0;
    c->rem.headerLength = 0;
    c->rem.buf.total = 0;
    c->handlerWaitFd = -1;
    c->handlerWaitsForBody = false;
    c->directData = nullptr;
    // Only forgotten, not closed: the descriptor belongs to the context's attached copies and may
    // serve other connections.
    c->directFd = -1;
    c->directOffset = 0;
    c->directLeft = 0;
}

}  // namespace zuhttpd

namespace zuhttpd {

// Finds the first variable of that name, ignoring case, and decodes its value into destination.
// Returns the decoded length, which is 0 for an empty value, or -1 when the name is missing; with
// a null destination it only tells whether the variable exists.
int zuhttpd_get_var(const char* name, const char* buffer, std::size_t length, char* destination, std::size_t size)
{
    std::size_t n = std::strlen(name);
    for (std::size_t i = 0; i + n < length; ++i) {
        // A name counts only at the start of the buffer or after "&". Looking for "id" in
        // "uid=1&id=7" passes over the end of "uid", matches at offset 6 and yields "7".
        if (i > 0 && buffer[i - 1] != '&') {
            continue;
        }
        if (buffer[i + n] != '=') {
            continue;
        }
        bool same = true;
        for (std::size_t k = 0; k < n && same; ++k) {
            same = std::tolower(static_cast<unsigned char>(buffer[i + k])) ==
                   std::tolower(static_cast<unsigned char>(name[k]));
        }
        if (!same) {
            continue;
        }
        const char* value = buffer + i + n + 1;
        const char* end = static_cast<const char*>(std::memchr(value, '&', length - (i + n + 1)));
        std::size_t valueLength = end != nullptr ? static_cast<std::size_t>(end - value) : length - (i + n + 1);
        if (destination == nullptr) {
            return 0;
        }
        return static_cast<int>(urlDecode(value, valueLength, destination, size));
    }
    return -1;
}

// The strings belong to the connection or to constants and must not be freed; those of the request
// are gone after resetRequest. An unknown name or a value that is not set gives null.
const char* request_env(HandlerArg* arg, const char* name)
{
    Connection* c = arg->connection;
    if (std::strcmp(name, "REQUEST_METHOD") == 0) {
        return c->method >= M_GET && c->method <= M_HEAD ? methodNames[c->method] : nullptr;
    }
    if (std::strcmp(name, "REQUEST_URI") == 0) {
        // This is the path as route left it: decoded, normalised and without the query.
        return c->uri;
    }
    if (std::strcmp(name, "QUERY_STRING") == 0) {
        return c->query;
    }
    if (std::strcmp(name, "REMOTE_USER") == 0) {
        return c->userName[0] != '\0' ? c->userName : nullptr;
    }
    if (std::strcmp(name, "REMOTE_ADDR") == 0) {
        return c->peerText;
    }
    if (std::strcmp(name, "LOCAL_USER") == 0) {
        return c->localUserText[0] != '\0' ? c->localUserText : nullptr;
    }
    if (std::strcmp(name, "HTTPS") == 0) {
        return c->tls ? "1" : nullptr;
    }
    return nullptr;
}

// Returns the value from the first matching line, ignoring case, or null when there is none. It
// points into the request copy and lasts as long as that does.
const char* request_header(HandlerArg* arg, const char* name)
{
    Connection* c = arg->connection;
    if (c->request == nullptr) {
        return nullptr;
    }
    std::size_t n = std::strlen(name);
    const char* value = nullptr;
    forEachHeaderLine(c, [&](const char* line, std::size_t length) {
        if (::strncasecmp(line, name, n) != 0) {
            return true;
        }
        // The value starts after the name and ": "; a shorter line has an empty one.
        value = length >= n + 2 ? line + n + 2 : line + length;
        return false;
    });
    return value;
}

}  // namespace zuhttpd
