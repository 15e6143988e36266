// Buffers and streams: moving bytes between a connection's two streams
// through their classes, and the classes of a registered handler and of a
// plain client socket.

#include "httpd/core.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <strings.h>

namespace zuhttpd {

namespace {

bool wouldBlock(ssize_t result)
{
    return result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

/// A handler's reply always ends its connection. A client not told so would
/// send its next request on it and get no answer: the reply's header gets
/// a "Connection: close" line after its status line, unless the handler
/// wrote a Connection line itself. Answers the reply's new length.
std::size_t markClosing(char* reply, std::size_t length, std::size_t room)
{
    static const char line[] = "Connection: close\r\n";
    constexpr std::size_t lineLength = sizeof line - 1;
    if (length < 8 || std::memcmp(reply, "HTTP/1.", 7) != 0 || room - length < lineLength) {
        return length;
    }
    const char* statusEnd = static_cast<const char*>(std::memchr(reply, '\n', length));
    if (statusEnd == nullptr) {
        return length;
    }
    const char* end = reply + length;
    for (const char* p = statusEnd + 1; p < end;) {
        const char* e = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const std::size_t n = static_cast<std::size_t>((e == nullptr ? end : e) - p);
        if (n == 0 || (n == 1 && *p == '\r')) {
            break;
        }
        if (n >= 11 && ::strncasecmp(p, "Connection:", 11) == 0) {
            return length;
        }
        if (e == nullptr) {
            break;
        }
        p = e + 1;
    }
    char* at = reply + (statusEnd + 1 - reply);
    std::memmove(at + lineLength, at, static_cast<std::size_t>(end - at));
    std::memcpy(at, line, lineLength);
    return length + lineLength;
}

/// Calls the stream's handler with the unconsumed body and the free reply space.
void callHandler(Stream* stream, int flags)
{
    Connection* conn = stream->conn;
    Buffer& body = conn->rem.buf;
    Buffer& reply = stream->buf;
    HandlerArg arg;
    std::memset(&arg, 0, sizeof arg);
    arg.connection = conn;
    arg.handler_state = stream->chan.state;
    arg.user_ptr = stream->chan.user;
    arg.body.data = body.data + body.tail;
    arg.body.size = bufferData(body);
    arg.reply.data = reply.data + reply.head;
    arg.reply.size = bufferSpace(reply);
    arg.flags = flags;
    arg.wait_fd = -1;
    conn->handlerWaitFd = -1;
    conn->handlerWaitsForBody = false;
    if (bufferData(body) == body.size) {
        arg.flags |= BODY_BUFFER_FULL;
    }
    if (conn->ch.contentLength != 0 && conn->rem.buf.total < conn->ch.contentLength) {
        arg.flags |= MORE_BODY_EXPECTED;
    }

    // Only the first bytes of a reply can carry its header lines.
    const bool replyStarts = reply.total == 0;
    stream->chan.handler(&arg);

    // A handler cannot claim more than it was given.
    std::size_t produced = arg.reply.used < arg.reply.size ? arg.reply.used : arg.reply.size;
    std::size_t consumed = arg.body.used < arg.body.size ? arg.body.used : arg.body.size;
    // The access log shows the status a handler wrote.
    if (conn->status == 0 && produced >= 12 && std::memcmp(arg.reply.data, "HTTP/1.", 7) == 0) {
        const char* code = arg.reply.data + 9;
        if (std::isdigit(static_cast<unsigned char>(code[0])) && std::isdigit(static_cast<unsigned char>(code[1])) &&
            std::isdigit(static_cast<unsigned char>(code[2]))) {
            conn->status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
        }
    }
    if (replyStarts) {
        produced = markClosing(arg.reply.data, produced, arg.reply.size);
    }
    reply.head += produced;
    reply.total += produced;
    noteReach(reply);
    body.tail += consumed;
    if (body.tail == body.head) {
        body.tail = body.head = 0;
    }
    if (produced > 0 || consumed > 0) {
        renewExpiry(conn);
    }
    stream->chan.state = arg.handler_state;
    if (arg.flags & REPLY_DONE) {
        stream->flags &= ~S_HOLD_OPEN;
        return;
    }
    stream->flags |= S_HOLD_OPEN;
    if (flags & CONNECTION_CLOSING) {
        return;
    }
    // A handler that waits is not called again until what it waits for
    // comes: calling it every round would keep a core busy for nothing.
    if (arg.wait_fd >= 0) {
        conn->handlerWaitFd = arg.wait_fd;
    } else if ((arg.flags & MORE_BODY_EXPECTED) && produced == 0 && consumed == 0) {
        conn->handlerWaitsForBody = true;
        conn->bodyWaitTotal = conn->rem.buf.total;
    }
}

ssize_t embeddedRead(Stream* stream, void*, std::size_t)
{
    callHandler(stream, 0);
    return 0;
}

ssize_t embeddedWrite(Stream* stream, const void*, std::size_t)
{
    callHandler(stream, 0);
    return 0;
}

void embeddedClose(Stream* stream)
{
    if (stream->flags & S_HOLD_OPEN) {
        callHandler(stream, CONNECTION_CLOSING);
    }
}

ssize_t socketRead(Stream* stream, void* buffer, std::size_t length)
{
    return ::recv(stream->chan.sock, buffer, length, 0);
}

ssize_t socketWrite(Stream* stream, const void* buffer, std::size_t length)
{
    // The header of a reply whose body the kernel sends from a file waits
    // for the body's first bytes, so both leave in the same packets.
    const Connection* c = stream->conn;
    const char* bytes = static_cast<const char*>(buffer);
    int more = c != nullptr && c->directLeft > 0 && c->directFd >= 0 && bytes >= c->loc.buf.data &&
                       bytes < c->loc.buf.data + c->loc.buf.size
                   ? MSG_MORE
                   : 0;
    return ::send(stream->chan.sock, buffer, length, MSG_NOSIGNAL | more);
}

void socketClose(Stream* stream)
{
    closeClientSocket(stream);
}

}  // namespace

const IoClass ioEmbedded = {"embedded", embeddedRead, embeddedWrite, embeddedClose};
const IoClass ioSocket = {"socket", socketRead, socketWrite, socketClose};

void compact(Buffer* buffer)
{
    if (buffer->tail > 0) {
        std::memmove(buffer->data, buffer->data + buffer->tail, buffer->head - buffer->tail);
        buffer->head -= buffer->tail;
        buffer->tail = 0;
    }
}

std::size_t readRoom(const Stream& stream)
{
    const Buffer& b = stream.buf;
    if (stream.io == &ioFile) {
        // A file passes through the buffer in pieces no larger than what a
        // spare block keeps in memory, so that serving it leaves nothing to
        // give back when the connection ends. A TLS connection's pieces stay
        // one record also once its client is gone: a reply cut short goes on
        // reading the file until the connection ends.
        const std::size_t piece = stream.conn->tls ? TLS_FILE_PIECE : SPARE_BUFFER_KEPT;
        return b.head < piece ? piece - b.head : 0;
    }
    return bufferSpace(b);
}

void readStream(Stream* stream)
{
    Connection* conn = stream->conn;
    Buffer& b = stream->buf;
    if (bufferSpace(b) == 0) {
        compact(&b);
    }
    std::size_t length = readRoom(*stream);
    if (stream == &conn->rem && !(stream->flags & S_HEADERS_DONE)) {
        // A header block is read no further than it may grow.
        const std::size_t held = bufferData(b);
        length = std::min(length, held < MAX_HEADER_BLOCK ? MAX_HEADER_BLOCK - held : 0);
    }
    if (stream->contentLength > 0) {
        std::uint64_t missing = stream->contentLength > b.total ? stream->contentLength - b.total : 0;
        if (missing < length) {
            length = static_cast<std::size_t>(missing);
        }
    }
    if (length > 0 || stream->io == &ioEmbedded) {
        ssize_t n = stream->io->read(stream, b.data + b.head, length);
        if (n > 0) {
            b.head += static_cast<std::size_t>(n);
            b.total += static_cast<std::uint64_t>(n);
            noteReach(b);
            renewExpiry(conn);
        } else if (!wouldBlock(n) && !(stream->flags & S_HOLD_OPEN)) {
            stopStream(stream);
        }
    }
    if (stream == &conn->loc && stream->io != nullptr && stream->contentLength > 0 &&
        b.total >= stream->contentLength) {
        stopStream(stream);
    }
}

void writeStream(Buffer* from, Stream* to)
{
    ssize_t n = to->io->write(to, from->data + from->tail, bufferData(*from));
    if (n > 0) {
        from->tail += static_cast<std::size_t>(n);
        if (from->tail == from->head) {
            from->tail = from->head = 0;
        }
        renewExpiry(to->conn);
    } else if (!wouldBlock(n) && !(to->flags & S_HOLD_OPEN)) {
        stopStream(to);
    }
}

void sendDirect(Connection* c)
{
    Stream& r = c->rem;
    bool file = c->directData == nullptr;
    // A piece at a time keeps the count within what one call can report.
    std::size_t length = c->directLeft < (std::uint64_t{1} << 30) ? static_cast<std::size_t>(c->directLeft)
                                                                  : std::size_t{1} << 30;
    ssize_t n;
    if (c->directFd >= 0) {
        off_t offset = static_cast<off_t>(c->directOffset);
        n = ::sendfile(r.chan.sock, c->directFd, &offset, length);
    } else {
        n = r.io->write(&r, c->directData + c->directOffset, length);
    }
    if (n > 0) {
        c->directOffset += static_cast<std::uint64_t>(n);
        c->directLeft -= static_cast<std::uint64_t>(n);
        if (file) {
            c->loc.buf.total += static_cast<std::uint64_t>(n);
            if (c->directLeft == 0) {
                stopStream(&c->loc);
            }
        }
        renewExpiry(c);
        return;
    }
    if (wouldBlock(n)) {
        return;
    }
    if (c->directFd >= 0 && n < 0 && (errno == EINVAL || errno == ENOSYS || errno == EOVERFLOW)) {
        // Bytes that cannot be sent this way are written as usual: attached
        // memory from where it lies, a file through the buffer.
        c->directFd = -1;
        if (file) {
            c->directLeft = 0;
            if (::lseek(c->loc.chan.fd, static_cast<off_t>(c->directOffset), SEEK_SET) < 0) {
                stopStream(&c->loc);
                stopStream(&r);
                return;
            }
            c->loc.flags |= S_CAN_READ | S_NO_WAIT;
        }
        return;
    }
    if (file && n == 0) {
        // The file ended before its measured length, as a read would find.
        c->directLeft = 0;
        stopStream(&c->loc);
        return;
    }
    stopStream(&r);
}

void stopStream(Stream* stream)
{
    const IoClass* io = stream->io;
    if (io != nullptr) {
        if (io->close != nullptr) {
            io->close(stream);
        }
        // The close operation may have ended the stream itself.
        stream->io = nullptr;
    }
    stream->flags &= ~(S_CAN_READ | S_CAN_WRITE | S_CLOSED | S_NO_WAIT);
    stream->flags |= S_CLOSED;
}

}  // namespace zuhttpd
