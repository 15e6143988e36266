// Paths that match no handler: files below the root, index files, directory
// listings, uploads and removals.

#include "httpd/core.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace zuhttpd {

// Answers requests for files and directories, and carries out uploads and removals. serveFile
// settles on a file, an index file or a listing, and passes programs to serveCgi and SSI pages to
// serveSsi; serveWrite deletes, or opens the target of an upload. To move data they put a
// descriptor and an IoClass table on c->loc and return, and the functions of the table do the rest
// piece by piece. c->filePath is shared working state: findFile cuts it and the index search
// replaces it, and later steps go by the new value.
extern const IoClass ioPut;
void finishPut(Connection* c);

namespace {

/// Free space a listing needs before it adds rows.
constexpr std::size_t LISTING_ROOM = 4608;

// Extensions stand without their dot, which hasExtension checks itself.
struct MimeEntry {
    const char* extension;
    const char* type;
};

// The first match wins, so "tar.gz" has to come before "gz": the name "a.tar.gz" ends in both.
const MimeEntry mimeTable[] = {
    {"html", "text/html"},
    {"htm", "text/html"},
    {"txt", "text/plain"},
    {"css", "text/css"},
    {"ico", "image/x-icon"},
    {"gif", "image/gif"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"torrent", "application/x-bittorrent"},
    {"wav", "audio/x-wav"},
    {"mp3", "audio/x-mp3"},
    {"mid", "audio/mid"},
    {"m3u", "audio/x-mpegurl"},
    {"ram", "audio/x-pn-realaudio"},
    {"ra", "audio/x-pn-realaudio"},
    {"doc", "application/msword"},
    {"exe", "application/octet-stream"},
    {"zip", "application/x-zip-compressed"},
    {"xls", "application/excel"},
    {"tgz", "application/x-tar-gz"},
    {"tar.gz", "application/x-tar-gz"},
    {"tar", "application/x-tar"},
    {"gz", "application/x-gunzip"},
    {"arj", "application/x-arj-compressed"},
    {"rar", "application/x-arj-compressed"},
    {"rtf", "application/rtf"},
    {"pdf", "application/pdf"},
    {"swf", "application/x-shockwave-flash"},
    {"mpg", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"asf", "video/x-ms-asf"},
    {"avi", "video/x-msvideo"},
    {"bmp", "image/bmp"},
};

/// Whether name ends in "." and the extension, case ignored.
bool hasExtension(const char* name, std::size_t nameLength, const char* extension, std::size_t extensionLength)
{
    // The name must be longer than the extension, or the index of the dot would fall below zero.
    // For "a.tar.gz" and "gz" the dot is looked for at 8 - 2 - 1 = 5.
    return nameLength > extensionLength && name[nameLength - extensionLength - 1] == '.' &&
           ::strncasecmp(name + nameLength - extensionLength, extension, extensionLength) == 0;
}

/// Whether the name's extension is one of a list option's items.
bool extensionListed(const char* name, const char* list)
{
    std::size_t nameLength = std::strlen(name);
    bool listed = false;
    // Returning false at the first match ends the walk; a later item would otherwise overwrite the
    // result.
    forEachItem(list, [&](const char* item, std::size_t length) {
        listed = hasExtension(name, nameLength, item, length);
        return !listed;
    });
    return listed;
}

// Configured types are tried first and so override the table. c->mime points into the option text
// or at a literal and is not a copy, so that text must stay in place while the request uses it.
void setMimeType(Connection* c, const char* name)
{
    std::size_t nameLength = std::strlen(name);
    bool found = false;
    forEachItem(option(c->ctx, OPT_MIME_TYPES), [&](const char* item, std::size_t length) {
        // An item reads "extension=type". In "md=text/markdown", 16 characters with the "=" at 2,
        // the type has 16 - 2 - 1 = 13. An item without "=" is passed over.
        const char* eq = static_cast<const char*>(std::memchr(item, '=', length));
        if (eq != nullptr && hasExtension(name, nameLength, item, static_cast<std::size_t>(eq - item))) {
            c->mime = eq + 1;
            c->mimeLength = length - static_cast<std::size_t>(eq - item) - 1;
            found = true;
        }
        return !found;
    });
    for (std::size_t i = 0; !found && i < sizeof mimeTable / sizeof mimeTable[0]; ++i) {
        if (hasExtension(name, nameLength, mimeTable[i].extension, std::strlen(mimeTable[i].extension))) {
            c->mime = mimeTable[i].type;
            c->mimeLength = std::strlen(mimeTable[i].type);
            found = true;
        }
    }
    if (!found) {
        // The length must match the literal, as the type is printed by length.
        c->mime = "text/plain";
        c->mimeLength = 10;
    }
}

// HTTP dates are in GMT, hence gmtime_r. The text takes 29 characters and a NUL. Day and month
// names follow the locale of the process, and HTTP expects the English ones of the "C" locale.
void httpDate(std::time_t t, char* text, std::size_t size)
{
    struct tm tm;
    ::gmtime_r(&t, &tm);
    std::strftime(text, size, "%a, %d %b %Y %H:%M:%S GMT", &tm);
}

/// Appends text to the end of the local buffer without counting it among the
/// bytes the local stream produces (a file's content length counts only its bytes).
void putHeader(Connection* c, const char* text, std::size_t length)
{
    Buffer& b = c->loc.buf;
    // What does not fit is cut without telling the caller.
    if (length > bufferSpace(b)) {
        length = bufferSpace(b);
    }
    std::memcpy(b.data + b.head, text, length);
    b.head += length;
}

/// HTML text with the characters that could end an element or an attribute written as entities.
std::string escapeHtml(const char* text)
{
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        // Quotes are covered as well because dirRead puts the result inside a quoted href
        // attribute.
        switch (*p) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += *p;
        }
    }
    return out;
}

// Reads on from the file position, which sendFile has moved to the start of a range.
ssize_t fileRead(Stream* s, void* buffer, std::size_t length)
{
    return ::read(s->chan.fd, buffer, length);
}

ssize_t fileWrite(Stream* s, const void* buffer, std::size_t length)
{
    return ::write(s->chan.fd, buffer, length);
}

void fileClose(Stream* s)
{
    if (s->chan.fd >= 0) {
        ::close(s->chan.fd);
        s->chan.fd = -1;
    }
}

// Writes table rows while there is room and goes on in the same DIR at the next call.
ssize_t dirRead(Stream* s, void* buffer, std::size_t length)
{
    // Too little room must not return 0, which would end the stream with entries still unread.
    // EAGAIN asks for another try.
    if (length < LISTING_ROOM) {
        errno = EAGAIN;
        return -1;
    }
    Connection* c = s->conn;
    char* out = static_cast<char*>(buffer);
    std::size_t used = 0;
    const std::string path = escapeHtml(c->uri);
    std::string dirPath = c->filePath;
    // The room is checked before readdir, because an entry once read would be lost if its row did
    // not fit.
    while (length - used >= LISTING_ROOM) {
        errno = 0;
        dirent* entry = ::readdir(s->chan.dir);
        if (entry == nullptr) {
            return static_cast<ssize_t>(used);  // 0 ends the stream
        }
        // ".." is not skipped, so the listing has a link upwards.
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, ".htpasswd") == 0) {
            continue;
        }
        struct stat st;
        std::string full = dirPath + "/" + entry->d_name;
        // An entry that cannot be examined, such as a dangling link, is still listed, with size 0
        // and the epoch as its date.
        if (::stat(full.c_str(), &st) != 0) {
            std::memset(&st, 0, sizeof st);
        }
        char modified[64];
        struct tm tm;
        ::localtime_r(&st.st_mtime, &tm);
        std::strftime(modified, sizeof modified, "%d-%b-%Y %H:%M", &tm);
        char size[64];
        bool directory = S_ISDIR(st.st_mode);
        unsigned long bytes = static_cast<unsigned long>(st.st_size);
        if (directory) {
            // Already written as entities, since size goes into the row without passing through
            // escapeHtml.
            std::snprintf(size, sizeof size, "%s", "&lt;DIR&gt;");
        } else if (bytes < 1024) {
            std::snprintf(size, sizeof size, "%lu", bytes);
        } else if (bytes >= 1048576) {
            std::snprintf(size, sizeof size, "%.1fM", static_cast<double>(bytes) / 1048576.0);
        } else {
            // The whole part plus one: 1500 bytes show as 1500 / 1024 + 1 = 2k. From 1048576 up
            // the branch above applies, and 1572864 bytes show as 1.5M.
            std::snprintf(size, sizeof size, "%luk", bytes / 1024 + 1);
        }
        std::string name = escapeHtml(entry->d_name);
        int n = std::snprintf(out + used, length - used,
                              "<tr><td><a href=\"%s%s%s\">%s%s</a></td><td>&nbsp;%s</td><td>&nbsp;&nbsp;%s</td></tr>\n",
                              path.c_str(), "", name.c_str(), name.c_str(), directory ? "/" : "", modified, size);
        // snprintf returns the length the full row needs. A result equal to the room left is a cut
        // too, because the NUL took the place of the last character. That NUL is not counted in
        // used.
        if (n < 0 || static_cast<std::size_t>(n) >= length - used) {
            // A row longer than the room left (a very long name): cut.
            used = length - 1;
            break;
        }
        used += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(used);
}

void dirClose(Stream* s)
{
    if (s->chan.dir != nullptr) {
        ::closedir(s->chan.dir);
        s->chan.dir = nullptr;
    }
}

}  // namespace

const IoClass ioFile = {"file", fileRead, fileWrite, fileClose};

namespace {

// There is no write function, as a listing takes nothing from the client; listDirectory does not
// set S_CAN_WRITE.
const IoClass ioDir = {"dir", dirRead, nullptr, dirClose};

void listDirectory(Connection* c)
{
    DIR* dir = ::opendir(c->filePath);
    if (dir == nullptr) {
        sendError(c, 500, "Cannot open directory");
        return;
    }
    // Drops request bytes that are still buffered.
    c->rem.buf.head = c->rem.buf.tail = 0;
    c->status = 200;
    c->loc.chan.dir = dir;
    c->loc.io = &ioDir;
    c->loc.flags |= S_CAN_READ | S_NO_WAIT;
    std::string path = escapeHtml(c->uri);
    // The size of the listing is not known in advance, so there is no Content-Length and the
    // closing of the connection marks the end. The rows from dirRead follow this table head.
    std::string head =
        "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><head><title>Index "
        "of " +
        path + "</title><style>th {text-align: left;}</style></head><body><h1>Index of " + path +
        "</h1><pre><table cellpadding=\"0\"><tr><th>Name</th><th>Modified</th><th>Size</th></tr><tr><td "
        "colspan=\"3\"><hr></td></tr>";
    putHeader(c, head.data(), head.size());
}

/// The 301 for a directory asked without its final "/"; the path's control
/// characters, blanks and quotes are percent-encoded so that no name can
/// split the reply.
void redirectToDirectory(Connection* c)
{
    std::string location;
    // "/my docs" becomes "/my%20docs", and the final "/" is added below.
    for (const char* p = c->uri; *p != '\0'; ++p) {
        unsigned char ch = static_cast<unsigned char>(*p);
        if (ch <= 0x20 || ch == 0x7f || ch == '"' || ch == '\'') {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", ch);
            location += code;
        } else {
            location += static_cast<char>(ch);
        }
    }
    // The Location header travels inside the reason text after a CRLF, which is why no raw line
    // break may be left in the path.
    std::string reason = "Moved Permanently\r\nLocation: " + location + "/";
    sendError(c, 301, reason.c_str());
}

/// Reads "bytes=FIRST[-LAST]"; false when the header is no such range.
bool readRange(const Text& range, std::uint64_t& first, std::uint64_t& last, bool& hasLast)
{
    // Seven characters are the least that hold "bytes=" and one digit. A suffix range such as
    // "bytes=-500" fails at the first number and counts as no range, so the whole file is sent.
    if (range.ptr == nullptr || range.len < 7 || std::strncmp(range.ptr, "bytes=", 6) != 0) {
        return false;
    }
    const char* p = range.ptr + 6;
    const char* end = range.ptr + range.len;
    // Reads digits from p and leaves p at the first other character; false when there was no
    // digit.
    auto number = [&](std::uint64_t& value) {
        const char* start = p;
        value = 0;
        while (p < end && *p >= '0' && *p <= '9') {
            std::uint64_t digit = static_cast<std::uint64_t>(*p - '0');
            // The test comes before the multiplication, which could otherwise wrap to a small,
            // valid-looking offset. A number that is too large sticks at UINT64_MAX, and sendFile
            // then treats it as past the end of the file.
            value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
            ++p;
        }
        return p != start;
    };
    if (!number(first)) {
        return false;
    }
    hasLast = false;
    if (p < end && *p == '-') {
        ++p;
        // "bytes=5-" leaves hasLast false, which means up to the end of the file. Text after the
        // second number is ignored, so "bytes=0-1,5-6" yields the first range.
        hasLast = number(last);
    }
    return true;
}

// st must describe c->filePath as it now stands, and setMimeType must have run for it. The early
// exits close the descriptor here; once stored in c->loc it is left to fileClose.
void sendFile(Connection* c, const struct stat& st)
{
    int fd = ::open(c->filePath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        sendError(c, 500, "Internal Error");
        return;
    }
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // end is one past the last byte to send, and without a range it is the file size.
    std::uint64_t first = 0, last = 0, end = size;
    bool hasLast = false;
    int status = 200;
    const char* reason = "OK";
    char contentRange[128] = "";
    if (readRange(c->ch.range, first, last, hasLast)) {
        // An empty file refuses every range, as no first byte lies below size 0.
        if (first >= size || (hasLast && last < first)) {
            ::close(fd);
            char text[128];
            std::snprintf(text, sizeof text, "Requested Range Not Satisfiable\r\nContent-Range: bytes */%llu",
                          static_cast<unsigned long long>(size));
            sendError(c, 416, text);
            return;
        }
        if (hasLast) {
            // With 1000 bytes, "200-299" gives end 300, and "900-5000" is cut to end 1000 and
            // reported as 900-999/1000. Adding 1 cannot overflow, because last is below size in
            // that branch.
            end = last >= size ? size : last + 1;
        }
        // Sets the position for fileRead; the direct copy gets its start from directOffset
        // instead.
        if (::lseek(fd, static_cast<off_t>(first), SEEK_SET) < 0) {
            ::close(fd);
            sendError(c, 500, "Internal Error");
            return;
        }
        std::snprintf(contentRange, sizeof contentRange, "Content-Range: bytes %llu-%llu/%llu\r\n",
                      static_cast<unsigned long long>(first), static_cast<unsigned long long>(end - 1),
                      static_cast<unsigned long long>(size));
        status = 206;
        reason = "Partial Content";
    }
    std::uint64_t length = end - first;
    char date[64], modified[64];
    httpDate(now(c), date, sizeof date);
    httpDate(st.st_mtime, modified, sizeof modified);
    char head[1024];
    // contentRange is either empty or a whole line with its CRLF, so the CRLF after it ends the
    // header block in both cases. The Etag joins modification time and size in hex, so it changes
    // with either.
    int n = std::snprintf(head, sizeof head,
                          "HTTP/1.1 %d %s\r\nDate: %s\r\nLast-Modified: %s\r\nEtag: \"%lx.%lx\"\r\nContent-Type: "
                          "%.*s\r\nContent-Length: %llu\r\nAccept-Ranges: bytes\r\n%s\r\n",
                          status, reason, date, modified, static_cast<unsigned long>(st.st_mtime),
                          static_cast<unsigned long>(st.st_size), static_cast<int>(c->mimeLength), c->mime,
                          static_cast<unsigned long long>(length), contentRange);
    c->status = status;
    c->loc.chan.fd = fd;
    c->loc.io = &ioFile;
    c->loc.contentLength = length;
    // snprintf may return more than it stored; the minimum keeps the copy inside head.
    putHeader(c, head, n > 0 ? std::min(static_cast<std::size_t>(n), sizeof head - 1) : 0);
    if (c->method == M_HEAD || length == 0) {
        // Nothing follows the header; the content length still lets the connection stay open.
        c->loc.contentLength = length == 0 ? 1 : length;
        stopStream(&c->loc);
    } else if (c->rem.io == &ioSocket) {
        // The kernel copies the file to a plain socket itself: no byte of it
        // passes through the buffer.
        c->directData = nullptr;
        c->directFd = fd;
        c->directOffset = first;
        c->directLeft = length;
    } else {
        c->loc.flags |= S_CAN_READ | S_NO_WAIT;
    }
}

/// Cuts the file path back at its "/" characters until a file turns up; the
/// rest becomes the path info. False when none does below the root.
bool findFile(Connection* c, struct stat& st)
{
    char* path = c->filePath;
    std::size_t length = std::strlen(path);
    std::size_t uriLength = std::strlen(c->uri);
    // Works from the right and stops at the root. For "/srv/app.cgi/x/y" the cut at 14 finds
    // nothing and the one at 12 leaves "/srv/app.cgi". The rest has 16 - 12 = 4 characters, so the
    // path info is the last 4 of the URI, "/x/y". The path stays cut for the caller.
    for (std::size_t i = length; i-- > c->rootLength;) {
        if (path[i] != '/') {
            continue;
        }
        path[i] = '\0';
        if (::stat(path, &st) == 0 && !S_ISDIR(st.st_mode)) {
            std::size_t rest = length - i;
            c->pathInfo = rest <= uriLength ? c->uri + uriLength - rest : nullptr;
            return true;
        }
    }
    return false;
}

}  // namespace

void serveFile(Connection* c)
{
    struct stat st;
    setMimeType(c, c->filePath);
    if (::stat(c->filePath, &st) != 0) {
        if (!findFile(c, st)) {
            sendError(c, 404, "Not Found");
            return;
        }
        // findFile has shortened the path, so the type chosen for the longer one no longer holds.
        setMimeType(c, c->filePath);
    } else if (S_ISDIR(st.st_mode)) {
        std::size_t length = std::strlen(c->filePath);
        // Browsers resolve relative links against the last "/", so a directory must be asked for
        // with its slash before a page from it is sent.
        if (length == 0 || c->filePath[length - 1] != '/') {
            redirectToDirectory(c);
            return;
        }
        bool dirList = isTrue(option(c->ctx, OPT_DIR_LIST));
        bool indexFound = false;
        bool indexIsDirectory = false;
        // A copy, because the match overwrites c->filePath.
        std::string base = c->filePath;
        forEachItem(option(c->ctx, OPT_INDEX_FILES), [&](const char* item, std::size_t itemLength) {
            std::string candidate = base + std::string(item, itemLength);
            struct stat ist;
            // A candidate that is too long is passed over like a missing one, which keeps the
            // memcpy below, NUL included, inside filePath. The first one that exists ends the
            // search.
            if (candidate.size() >= sizeof c->filePath || ::stat(candidate.c_str(), &ist) != 0) {
                return true;
            }
            std::memcpy(c->filePath, candidate.c_str(), candidate.size() + 1);
            // st has to follow the new path: the date check and the size in sendFile are taken
            // from it.
            st = ist;
            indexFound = true;
            indexIsDirectory = S_ISDIR(ist.st_mode);
            return false;
        });
        if (!indexFound) {
            if (!dirList) {
                sendError(c, 403, "Directory Listing Denied");
            } else {
                listDirectory(c);
            }
            return;
        }
        if (indexIsDirectory) {
            if (!dirList) {
                sendError(c, 403, "Directory listing denied");
            } else {
                listDirectory(c);
            }
            return;
        }
        setMimeType(c, c->filePath);
    }
    // Programs and SSI pages come before the date check, since their output can change while the
    // date of the file does not.
    if (extensionListed(c->filePath, option(c->ctx, OPT_CGI_EXT))) {
        serveCgi(c);
        return;
    }
    if (extensionListed(c->filePath, option(c->ctx, OPT_SSI_EXT))) {
        serveSsi(c);
        return;
    }
    if (c->ch.hasIfModifiedSince && st.st_mtime <= c->ch.ifModifiedSince) {
        sendError(c, 304, "Not Modified");
        return;
    }
    sendFile(c, st);
}

void serveWrite(Connection* c)
{
    if (c->method == M_DELETE) {
        // remove() takes an empty directory as well as a file. A path that does not exist ends in
        // the 500.
        if (::remove(c->filePath) != 0) {
            sendError(c, 500, "DELETE Error");
        } else {
            sendError(c, 200, "OK");
        }
        return;
    }
    struct stat st;
    // Has to run before open(), whose O_CREAT would make a new file look like an old one: 200
    // means replaced, 201 created.
    int status = ::stat(c->filePath, &st) == 0 ? 200 : 201;
    if (c->ch.range.ptr != nullptr) {
        sendError(c, 501, "PUT Range Not Implemented");
        return;
    }
    char* path = c->filePath;
    std::size_t length = std::strlen(path);
    // Makes missing directories from left to right: "/srv/a/b.txt" tests "/srv", then "/srv/a".
    // Starting at 2 passes over a leading "/", which would leave an empty path.
    for (std::size_t i = 2; i < length; ++i) {
        if (path[i] != '/') {
            continue;
        }
        path[i] = '\0';
        struct stat dst;
        // A plain file in the place of a directory passes this test, and the next mkdir or the
        // open() then fails.
        bool made = ::stat(path, &dst) == 0 || ::mkdir(path, 0755) == 0;
        // Put back before the result is checked, so the path is whole on both ways out.
        path[i] = '/';
        if (!made) {
            sendError(c, 500, "PUT Directory Error");
            return;
        }
    }
    // A path that ends in "/" asks for a directory alone, which the loop has just made, so no
    // Content-Length is required for it.
    if (length > 0 && path[length - 1] == '/') {
        sendError(c, 200, "OK");
        return;
    }
    if (!c->ch.hasContentLength) {
        sendError(c, 411, "Length Required");
        return;
    }
    // O_TRUNC empties an existing file now, before the first body byte is written.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        sendError(c, 500, "PUT Error");
        return;
    }
    c->status = status;
    c->loc.chan.fd = fd;
    c->loc.io = &ioPut;
    c->loc.flags |= S_CAN_WRITE | S_NO_WAIT;
    // An empty body leaves nothing for putWrite to write, so the upload is finished here.
    if (c->ch.contentLength == 0) {
        finishPut(c);
    }
}

/// The reply to an upload once its body is written or a write failed: the
/// status and the file's size as it now is.
void finishPut(Connection* c)
{
    struct stat st;
    // fstat needs the descriptor open, so it comes before stopStream. If it fails, the size is
    // given as 0.
    unsigned long long size = ::fstat(c->loc.chan.fd, &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
    Buffer& b = c->loc.buf;
    b.head = b.tail = 0;
    int n = std::snprintf(b.data, b.size, "HTTP/1.1 %d OK\r\nContent-Length: %llu\r\nConnection: close\r\n\r\n",
                          c->status, size);
    b.head = n > 0 ? static_cast<std::size_t>(n) : 0;
    stopStream(&c->loc);
}

namespace {

ssize_t putWrite(Stream* s, const void* buffer, std::size_t length)
{
    Connection* c = s->conn;
    ssize_t n = ::write(s->chan.fd, buffer, length);
    // Nothing was written, so the bytes stay in the buffer for another try.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return n;
    }
    // Body bytes taken before this write (the remote buffer's total counts
    // only the body) and those of this one.
    Buffer& body = c->rem.buf;
    // With 1000 body bytes taken, 300 of them still buffered and n = 200, the file has 1000 - 300
    // + 200 = 900. A failed write adds nothing.
    std::uint64_t written = body.total - bufferData(body) + (n > 0 ? static_cast<std::uint64_t>(n) : 0);
    if (n <= 0 || written >= c->ch.contentLength) {
        if (n > 0) {
            // The 0 returned below tells the caller of no progress, so the bytes just written are
            // taken off the buffer here. An empty buffer goes back to its start, which frees its
            // whole space.
            body.tail += static_cast<std::size_t>(n);
            if (body.tail == body.head) {
                body.tail = body.head = 0;
            }
        }
        finishPut(c);
        // The stream has ended; the caller must not advance over the bytes again.
        return 0;
    }
    return n;
}

}  // namespace

// Differs from ioFile in putWrite, which notices the last body byte and has the reply made.
const IoClass ioPut = {"file", fileRead, putWrite, fileClose};

}  // namespace zuhttpd
