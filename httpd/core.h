#ifndef HTTPD_CORE_H
#define HTTPD_CORE_H

// The server's records and the operations its units share. Only the server
// library (and its fuzz target) includes this header.

#include "httpd/zuhttpd.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct __dirstream DIR;

namespace zuhttpd {

constexpr std::size_t IO_BUFFER_SIZE = 1048576;
/// Descriptors above this one are refused, so every set stays bounded.
constexpr int MAX_DESCRIPTOR = 16383;
constexpr std::time_t EXPIRY_SECONDS = 3600;
/// A client must send its whole header block within this many seconds of
/// connecting (or of its previous reply), and its request body within as
/// many seconds of the header block's end, plus one second for every
/// BODY_MIN_RATE bytes of it that arrived: a body sent slower than that is
/// cut off however often a byte of it comes.
constexpr std::time_t REQUEST_SECONDS = 30;
constexpr std::uint64_t BODY_MIN_RATE = 1024;
/// A request's header block may hold what a browser sends and no more
/// (a few cookies and a long address fit many times over); a longer one is
/// refused and never takes more of the buffer than this.
constexpr std::size_t MAX_HEADER_BLOCK = 1024 + 4 * 8192;
/// A new connection is not ended to make room for others until it has had
/// this long to send its request: a client still in its TLS handshake has
/// sent nothing yet.
constexpr std::time_t ADMISSION_GRACE_SECONDS = 3;
/// Memory that the connections of clients not logged in may make the
/// server hold together, with the spare blocks they leave: their records,
/// the pages their buffers touched and their TLS state; past this the spares
/// give their pages back and then the largest holders are ended. A
/// browser's request is a few kilobytes.
/// At 1,024 descriptors every client place taken by a TLS connection
/// stays below it.
constexpr std::uint64_t HELD_MEMORY_BUDGET = 128 * 1048576;
/// The longest handshake message a TLS client may send before its handshake
/// is encrypted: a browser's ClientHello is a few kilobytes. A longer one
/// ends the handshake before OpenSSL makes room for it.
constexpr std::size_t MAX_CLIENT_HANDSHAKE_MESSAGE = 16384;
/// How many records one handshake message may come in before the handshake
/// is encrypted: the longest message allowed fits in two of the largest.
/// Each record costs the server a round of OpenSSL's record layer, so a
/// message in thousands of tiny records would cost it as much as thousands
/// of clients.
constexpr unsigned MAX_RECORDS_PER_HANDSHAKE_MESSAGE = 4;
/// The fewest bytes a handshake record that stops inside a message may
/// carry: the smallest fragment length a TLS client may ask for (RFC 6066).
constexpr std::size_t MIN_HANDSHAKE_FRAGMENT = 512;
/// What OpenSSL holds for a connection, as measured with OpenSSL 3.0 and a
/// 2048-bit RSA key, with room to spare: during the handshake (its state,
/// the handshake buffer holding the longest message allowed, a record read;
/// some 55 KiB) and after it (the state and keys, some 17 KiB, and a record
/// read in part).
constexpr std::size_t TLS_HANDSHAKE_HELD = 64 * 1024;
constexpr std::size_t TLS_SESSION_HELD = 40 * 1024;
/// What a TLS connection reads of its socket at once, at least (the
/// connection's read buffer, counted in the two figures above).
constexpr unsigned TLS_READ_CHUNK = 4096;
/// Descriptors kept free of clients for what serving them opens (a socket to
/// a back end, a file, a pipe): this many, or a quarter of the limit when
/// that is fewer.
constexpr long DESCRIPTOR_RESERVE = 128;
/// How long accepting pauses when no descriptor can be had and no idle
/// connection can make room.
constexpr int ACCEPT_PAUSE_MS = 100;
/// Clients taken from a listen socket in one round, at most: a flood that
/// reconnects the moment room is made for it would otherwise keep the round
/// accepting for as long as it lasts, while those accepted (the
/// administrator among them) wait unread until they are drawn to give way.
constexpr int ACCEPTS_PER_ROUND = 16;
/// Connection blocks a worker keeps for its next clients however quiet it
/// gets, at most, and how often the spares that went unused are given back.
constexpr std::size_t SPARE_BLOCKS = 32;
constexpr std::size_t SPARE_LIMIT = 1024;
constexpr std::time_t SPARE_TRIM_SECONDS = 10;
/// How much of each buffer may stay in memory while its block waits; a file
/// read through the buffer never fills it beyond this.
constexpr std::size_t SPARE_BUFFER_KEPT = 262144;
/// A file sent over TLS passes through the buffer in pieces of one TLS
/// record: each is encrypted from there anyway, and a connection then never
/// holds more of it, however many clients fetch large files at once.
constexpr std::size_t TLS_FILE_PIECE = 16384;
/// After its reply a connection's socket is closed only once the client has
/// closed its side, has sent nothing for LINGER_QUIET_SECONDS or has had
/// LINGER_SECONDS or LINGER_BYTES of drained input.
constexpr std::time_t LINGER_QUIET_SECONDS = 5;
constexpr std::time_t LINGER_SECONDS = 30;
constexpr std::uint64_t LINGER_BYTES = 8388608;
/// Attached reply bytes from this size on are sent from a memory file that
/// holds a copy of them, made once; at most ATTACHED_COPIES such copies of
/// ATTACHED_COPY_BYTES together are kept.
constexpr std::size_t ATTACHED_COPY_MIN = 65536;
constexpr std::size_t ATTACHED_COPIES = 64;
constexpr std::size_t ATTACHED_COPY_BYTES = 67108864;
/// Longest root plus request path.
constexpr std::size_t MAX_URI_PATH = 16383;
/// Room for a file path made from an alias directory and the rest of a path.
constexpr std::size_t FILE_PATH_SIZE = MAX_URI_PATH + 4096 + 2;

enum StreamFlag {
    S_HEADERS_DONE = 1,
    S_TLS_READY = 2,
    S_CAN_READ = 4,
    S_CAN_WRITE = 8,
    S_CLOSED = 16,
    S_HOLD_OPEN = 32,
    S_NO_WAIT = 64,
};

enum Method { M_NONE = -1, M_GET = 0, M_POST, M_PUT, M_DELETE, M_HEAD };
extern const char* const methodNames[5];

/// Message severities: bits of fatal and logged.
enum Severity { E_FATAL = 1, E_LOG = 2 };

/// Data lies between tail and head; space between head and size.
struct Buffer {
    char* data;
    std::size_t size;
    std::size_t head;
    std::size_t tail;
    std::uint64_t total;  ///< bytes that passed through since the request started
    std::size_t reach;    ///< the highest head since the connection began: how much of it was touched
};

inline std::size_t bufferSpace(const Buffer& b) { return b.size - b.head; }
inline std::size_t bufferData(const Buffer& b) { return b.head - b.tail; }
inline void noteReach(Buffer& b)
{
    if (b.head > b.reach) {
        b.reach = b.head;
    }
}

struct Stream;

/// Three operations of one kind of stream; read and write answer a byte count
/// or -1 with errno set.
struct IoClass {
    const char* name;
    ssize_t (*read)(Stream* stream, void* buffer, std::size_t length);
    ssize_t (*write)(Stream* stream, const void* buffer, std::size_t length);
    void (*close)(Stream* stream);
};

struct SsiState;

/// What a stream reads from or writes to; which fields count depends on its class.
struct Channel {
    int sock;       ///< client socket, CGI socket
    int fd;         ///< open file
    SSL* ssl;       ///< TLS connection of sock
    DIR* dir;       ///< directory being listed
    Handler handler;
    void* user;
    void* state;    ///< handler_state between handler calls
    SsiState* ssi;
};

struct Connection;

struct Stream {
    Connection* conn;
    Channel chan;
    Buffer buf;
    const IoClass* io;
    std::size_t headerLength;    ///< remote: the request's header block; CGI: the program's
    std::uint64_t contentLength; ///< 0 = unknown
    unsigned flags;
};

/// A text inside the request copy.
struct Text {
    const char* ptr;
    std::size_t len;
};

/// The request headers the server itself reads; a later line overwrites an earlier one.
struct KnownHeaders {
    std::uint64_t contentLength;
    bool hasContentLength;
    bool contentLengthRepeated;
    Text contentType;
    Text userAgent;
    std::time_t ifModifiedSince;
    bool hasIfModifiedSince;
    Text authorization;
    Text referer;
    Text cookie;
    Text location;
    std::uint64_t status;
    bool hasStatus;
    Text range;
    Text connection;
    Text transferEncoding;
};

struct Worker;
struct ServerContext;

/// A client's address (16 bytes, IPv4 as mapped into IPv6) cut to one of the
/// prefixes it is counted under, told apart by the last byte (the row of the
/// admission table).
typedef std::array<unsigned char, 17> PeerKey;
/// The most prefixes one address is counted under.
constexpr int MAX_PREFIX_LEVELS = 4;
/// A client on this host whose socket's owner could not be learnt (it closed
/// its end already, say): all such clients count as one local user.
constexpr long UNKNOWN_LOCAL_USER = -2;
/// A client of another host.
constexpr long NOT_LOCAL = -1;

/// Who a client is, as admission counts it: the keys of the admission
/// table's rows its address is counted under, and, for a client on this
/// host, the user whose socket it is. Worked out once, when the connection
/// is accepted.
struct PeerIdentity {
    PeerKey keys[MAX_PREFIX_LEVELS];
    int rows[MAX_PREFIX_LEVELS];  ///< the admission table's row of each key
    int count;
    long localUser;  ///< a user id, UNKNOWN_LOCAL_USER or NOT_LOCAL
};

/// The handshake records a TLS client sends, read as they pass to OpenSSL,
/// up to the point where they are encrypted: no handshake message it
/// announces may be longer than MAX_CLIENT_HANDSHAKE_MESSAGE, nor come in
/// more than MAX_RECORDS_PER_HANDSHAKE_MESSAGE records, nor in a record of
/// fewer than MIN_HANDSHAKE_FRAGMENT bytes that does not end it.
struct HelloWatch {
    bool done;                   ///< what follows is encrypted, or the handshake is over
    bool refused;                ///< the records broke a bound: the handshake fails
    unsigned char record[5];     ///< the header of the record being read
    unsigned recordHave;         ///< bytes of it read
    std::size_t recordLength;    ///< the length of the record's body
    std::size_t recordLeft;      ///< bytes of the record's body still to come
    unsigned messageRecords;     ///< records the message being read came in so far
    bool stopAfterRecord;        ///< the record is the change to encryption
    unsigned char message[4];    ///< the header of the handshake message being read
    unsigned messageHave;
    std::size_t messageLeft;     ///< bytes of the message's body still to come
};

struct Connection {
    Connection* next;
    Connection* prev;
    Worker* worker;
    ServerContext* ctx;

    sockaddr_storage peer;
    char peerText[48];  ///< how the client is named in logs and to handlers
    int localPort;
    bool tls;
    bool tlsWantsWrite;  ///< the handshake waits until the socket takes more bytes
    HelloWatch hello;
    /// What the TLS connection's socket gave beyond what OpenSSL took yet:
    /// OpenSSL reads a record's header and its body apart, and each read
    /// of the socket costs a system call (io_ssl.cpp). Null for a plain one.
    unsigned char* tlsIn;
    unsigned tlsInAt;
    unsigned tlsInHave;

    std::time_t birth;
    std::time_t expire;
    std::time_t bodyStart;  ///< when the current request's header block ended
    PeerIdentity identity;
    /// The local user as request_env names it ("LOCAL_USER"); empty for a
    /// client of another host.
    char localUserText[24];
    /// The tallies of ServerContext::peerTallies that count this connection,
    /// one per key of its identity (admission.cpp); none until the
    /// connection is counted.
    int* tallies[MAX_PREFIX_LEVELS];
    int tallyCount;
    /// The request belongs to a logged-in session (the server's trust hook
    /// said so): it is never ended to make room for others.
    bool trusted;

    int status;
    int method;
    unsigned long major;
    unsigned long minor;

    char* request;   ///< request line and header lines, each NUL-terminated
    char* uri;       ///< decoded, normalised path
    const char* query;
    const char* pathInfo;
    const char* mime;
    std::size_t mimeLength;
    KnownHeaders ch;
    Text user;           ///< user name of a digest Authorization header
    char userName[256];  ///< the same, NUL-terminated
    bool userChecked;    ///< credentials were checked against "protect" or "auth_gpass"
    std::size_t scanned; ///< bytes of the remote buffer already searched for the header block's end
    char filePath[FILE_PATH_SIZE];
    std::size_t rootLength;  ///< the root's (or alias directory's) part of filePath

    /// The handler waits for this descriptor (its wait_fd); -1 when not.
    int handlerWaitFd;
    /// The handler waits for body bytes beyond bodyWaitTotal.
    bool handlerWaitsForBody;
    std::uint64_t bodyWaitTotal;

    Stream rem;  ///< the client
    Stream loc;  ///< the source or sink inside the server

    /// Reply bytes that follow the local buffer's straight from where they
    /// lie, never copied into the buffer: memory a handler attached
    /// (directData), or the rest of the local stream's file. The kernel
    /// sends them by sendfile from directFd when there is one (the file, or
    /// the memory file that holds a copy of the attached bytes); otherwise
    /// they are written from directData. directOffset is the next byte's
    /// place in either, directLeft counts what is still to send.
    const char* directData;
    int directFd;
    std::uint64_t directOffset;
    std::uint64_t directLeft;
};

/// A client socket whose connection has ended: its sending side is shut and
/// what the client still sends is read and dropped until it closes too.
struct Lingering {
    int sock;
    std::time_t quietUntil;
    std::time_t endAt;
    std::uint64_t drained;
};

struct Worker {
    Worker* next;
    ServerContext* ctx;
    int ctl[2];  ///< [0] read by the worker, [1] written by the accepting thread
    Connection* connections;
    Connection* last;
    std::atomic<int> count;
    std::atomic<bool> exitFlag;
    bool threaded;
    pthread_t thread;
    std::time_t now;
    std::vector<void*> spare;  ///< blocks of ended connections, the last ended last
    std::size_t spareLow;      ///< the fewest spares since spareTrimmed
    std::size_t spareDropped;  ///< the first spares, whose pages went back to the system
    std::size_t spareHeld;     ///< the memory the other spares hold (zuhttpd.cpp's spareHeld)
    std::time_t spareTrimmed;
    std::vector<Lingering> lingering;  ///< oldest first
    bool tlsEnded;  ///< a TLS connection ended since the worker was last idle
    /// Draws the connection that gives way when one is chosen at random.
    std::minstd_rand random{std::random_device{}()};
    std::uint64_t ended;  ///< connections ended since the worker started
};

struct Listener {
    Listener* next;
    int sock;
    bool tls;
    ServerContext* ctx;
};

/// Lasting bytes a handler attached, copied into a memory file the kernel
/// can send from without copying them for every client.
struct AttachedCopy {
    const char* data;
    std::size_t size;
    int fd;
};

struct RegisteredHandler {
    RegisteredHandler* next;
    char* pattern;
    Handler handler;
    void* user;
};

struct AclRule {
    AclRule* next;
    char flag;
    std::uint32_t network;  ///< host byte order
    std::uint32_t mask;
    int bits;
};

constexpr int OPTION_SLOTS = 26;

enum OptionSlot {
    OPT_ROOT = 0,
    OPT_INDEX_FILES = 1,
    OPT_PORTS = 2,
    OPT_DIR_LIST = 3,
    OPT_CGI_EXT = 4,
    OPT_CGI_INTERP = 5,
    OPT_CGI_ENV = 6,
    OPT_SSI_EXT = 7,
    OPT_AUTH_REALM = 8,
    OPT_AUTH_GPASS = 9,
    OPT_AUTH_PUT = 10,
    OPT_ACCESS_LOG = 11,
    OPT_ERROR_LOG = 12,
    OPT_MIME_TYPES = 13,
    OPT_SSL_CERT = 14,
    OPT_SSL_PROTOCOLS = 15,
    OPT_SSL_CIPHERS = 16,
    OPT_ALIASES = 17,
    OPT_ACL = 18,
    OPT_INETD = 19,
    OPT_UID = 20,
    OPT_CFG_URI = 21,
    OPT_PROTECT = 22,
    OPT_THREADS = 25,
};

struct ServerContext {
    SSL_CTX* sslCtx;
    RegisteredHandler* handlers;
    AclRule* acl;
    Listener* listeners;
    Worker* workers;
    std::FILE* accessLog;
    std::FILE* errorLog;
    char* options[OPTION_SLOTS];
    bool inetd;
    bool running;  ///< server_init has finished: option changes come from the administration page
    std::time_t started;
    pthread_mutex_t logMutex;
    pthread_mutex_t pendingMutex;
    struct PendingOption* pending;  ///< option changes whose setters wait for the next round
    unsigned char nonceKey[32];  ///< per-process key of the digest nonces
    /// While descriptors have run out: the listeners are left alone until
    /// then (steady clock, milliseconds), so a full accept queue cannot make
    /// the loop spin.
    long long acceptPausedUntil;
    std::time_t acceptPauseLogged;
    pthread_mutex_t attachedMutex;
    std::vector<AttachedCopy> attachedCopies;
    std::size_t attachedCopyBytes;
    /// Descriptors open when the server was ready, before any client.
    long baseDescriptors;
    /// Connections per client address and per network, under peersMutex.
    pthread_mutex_t peersMutex;
    std::map<PeerKey, int> peerTallies;
    /// The sock_diag socket that tells whose a local client's socket is;
    /// -1 when it cannot be had.
    int diagSocket;
    bool (*trust)(HandlerArg* arg);  ///< set_request_trust's hook, or null
    std::time_t refusalLogged;
    /// HELD_MEMORY_BUDGET, unless a test scales it down.
    std::uint64_t heldBudget;
    std::time_t budgetLogged;
};

// Messages and logs (options.cpp).
void cry(ServerContext* ctx, Connection* conn, int severity, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void logAccess(Connection* conn);
bool isTrue(const char* value);
const char* option(const ServerContext* ctx, int slot);
/// Stores value under option name; at run time the option's setter runs first.
/// Answers false for an unknown name when unknownIsFatal is off.
bool setOption(ServerContext* ctx, const char* name, const char* value, bool unknownIsFatal);
void readOptions(ServerContext* ctx, int argc, char* argv[]);
void runSetters(ServerContext* ctx);
/// Runs the setters of options changed at run time that must not run inside
/// a handler (they end workers or listeners); called at the start of a round.
void applyPendingOptions(ServerContext* ctx);
void freeOptions(ServerContext* ctx);
/// Calls fn with each item of a comma- or blank-separated list; stops when fn answers false.
template <typename Fn>
void forEachItem(const char* list, Fn fn);

// Admission (admission.cpp).
/// Opens the socket through which identifyPeer asks the kernel.
void openSocketDiag(ServerContext* ctx);
/// Works out who the client of the accepted socket sock is; for a client on
/// this host that asks the kernel which user owns the client's socket.
void identifyPeer(ServerContext* ctx, int sock, const sockaddr_storage& peer, PeerIdentity& identity);
enum Admission { admitted, admitRefused, admitMakeRoom };
/// Whether one more connection fits what the client's address, the prefixes
/// it belongs to and its local user may hold; admitMakeRoom when a share is
/// taken and one of the connections that count in it would have to give
/// way: full is then the share's key. why says what is full, for the log.
Admission admitPeer(ServerContext* ctx, const PeerIdentity& identity, long capacity, PeerKey& full, char* why,
                    std::size_t size);
void countPeer(Connection* conn);
void uncountPeer(Connection* conn);
/// What was ended to make room for others.
enum Eviction { evictedNothing, evictedIdle, evictedBody, evictedSlowBody, evictedAtRandom };
/// Whether the connection counts in the share of key.
bool countsUnder(const Connection* conn, const PeerKey& key);
/// How readily a connection gives its descriptor back, the lowest first;
/// -1 for never. Room made within a share (withinShare) takes no connection
/// at random.
int evictionRank(const Connection* conn, std::time_t now, bool withinShare);
/// Whether the prefixes the client is counted under hold more unfinished
/// TLS handshakes on worker than a prefix that crowds may: a newcomer of
/// such a prefix is turned away while the server is full, rather than
/// ending another's connection for it.
bool crowdedWithHandshakes(const Worker* worker, const PeerIdentity& identity);
/// Whether the connection is one of more than a prefix it is counted under
/// may hold before it crowds.
bool crowded(const Connection* conn);
/// Whether connections of rank are chosen at random rather than the oldest first.
bool evictsAtRandom(int rank);
/// What a connection of rank is ended as (an idle one as idle, whatever its row).
Eviction evictionKind(int rank, const Connection* conn, std::time_t now);

// The server core (zuhttpd.cpp).
std::time_t now(const Connection* conn);
/// Whether the connection still waits for its request: the header block has
/// not arrived, or the body is still due and nothing has been answered.
bool awaitingRequest(const Connection* conn);
/// Moves the connection's expiry on after it read or wrote: a request still
/// awaited keeps the short deadline of REQUEST_SECONDS, anything else gets
/// EXPIRY_SECONDS from now.
void renewExpiry(Connection* conn);
/// Whether the connection's handler waits (for its descriptor or for body
/// bytes) and must not be called now.
bool handlerParked(const Connection* conn);
/// Serves the accepted socket sock on worker; identity is its client's
/// (worked out here when null).
void addSocket(ServerContext* ctx, Worker* worker, int sock, bool tls, const PeerIdentity* identity = nullptr);
/// Closes the sockets still lingering after their connections, at once.
void closeLingering(Worker* worker);
Worker* newWorker(ServerContext* ctx, bool threaded);
void stopWorkers(ServerContext* ctx);
void setupHandler(Connection* conn, Handler handler, void* user);
void processConnection(Connection* conn, bool remoteReadable, bool localReadable);

// Streams and buffers (io.cpp).
/// How many bytes a read of the local stream may add to its buffer now.
std::size_t readRoom(const Stream& stream);
void readStream(Stream* stream);
void writeStream(Buffer* from, Stream* to);
void stopStream(Stream* stream);
/// Sends direct reply bytes (those of Connection::directData or its file)
/// once the local buffer is empty.
void sendDirect(Connection* conn);
void compact(Buffer* buffer);
extern const IoClass ioEmbedded;
extern const IoClass ioSocket;
extern const IoClass ioCgi;
extern const IoClass ioFile;
inline bool isCgi(const Stream& s) { return s.io == &ioCgi; }

// Requests (request.cpp).
void parseRequest(Connection* conn);
void sendError(Connection* conn, int status, const char* reason);
/// %-decodes length bytes of src into dst (at most size - 1 bytes, then a
/// zero); "+" becomes a blank. Answers the decoded length.
std::size_t urlDecode(const char* src, std::size_t length, char* dst, std::size_t size);
/// Drops the ".", "/" and "\\" characters that follow every kept separator.
void normalizePath(char* path);
bool matchPattern(const char* pattern, const char* path);
/// Reads an HTTP date in one of the four accepted forms; unknown forms give 1999-12-31.
std::time_t parseDate(const char* text, std::size_t length);
void resetRequest(Connection* conn);

// The file system below the root (io_file.cpp, io_dir.cpp, io_cgi.cpp, io_ssi.cpp).
void serveFile(Connection* conn);
void serveWrite(Connection* conn);
void serveCgi(Connection* conn);
void serveSsi(Connection* conn);

// Digest authentication (auth.cpp): false when the request got the challenge.
bool checkAuthorization(Connection* conn);
/// The same for PUT and DELETE, against the file of "auth_PUT" only.
bool checkPutAuthorization(Connection* conn);
/// Draws the per-process key of the digest nonces.
void initNonceKey(ServerContext* ctx);

// Listeners (io_socket.cpp).
void openListeners(ServerContext* ctx, const char* ports);
void closeListeners(ServerContext* ctx);
/// Closes at once, after dropping what input waits.
void closeSocket(int sock);
/// Closes the socket of a client stream: at once when the stream was cut
/// (S_CLOSED), else after lingering.
void closeClientSocket(Stream* stream);
/// Shuts the sending side and starts lingering; false when the socket was
/// closed because the client had closed its side already or is gone.
bool startLingering(Worker* worker, int sock);
/// Reads and drops what a lingering client sent; false when the socket is
/// to be closed now.
bool drainLingering(Lingering& l, std::time_t now);

// TLS (io_ssl.cpp).
void initTls(ServerContext* ctx);
void freeTls(ServerContext* ctx);
bool startTls(Connection* conn);
/// Whether decrypted bytes wait inside the TLS layer, where no poll sees them.
bool tlsPending(const Connection* conn);
/// Follows what a TLS client sent of its handshake (HelloWatch); false once
/// the bytes break one of its bounds.
bool watchHello(HelloWatch& watch, bool tls13, const unsigned char* bytes, std::size_t size);
/// What OpenSSL holds for the connection, by the measured estimates; 0 for
/// a plain one.
std::size_t tlsHeld(const Connection* conn);
extern const IoClass ioSsl;

// The administration page (options.cpp).
void adminPage(HandlerArg* arg);

// Address list and digest authentication (auth.cpp).
void setAcl(ServerContext* ctx, const char* value);
void freeAcl(ServerContext* ctx);
bool aclAllows(const ServerContext* ctx, const sockaddr_storage& peer);
void describePeer(const sockaddr_storage& peer, char* text, std::size_t size);

/// Calls fn with each header line of the request (the request line left
/// out); stops when fn answers false. Lines end in one NUL, or two where a
/// carriage return came before the line feed; the block holds no other NUL.
template <typename Fn>
void forEachHeaderLine(const Connection* c, Fn fn)
{
    if (c->request == nullptr) {
        return;
    }
    const char* end = c->request + c->rem.headerLength;
    const char* line = c->request + std::strlen(c->request);
    while (line < end) {
        if (*line == '\0') {
            ++line;
            continue;
        }
        std::size_t length = std::strlen(line);
        if (!fn(line, length)) {
            return;
        }
        line += length;
    }
}

template <typename Fn>
void forEachItem(const char* list, Fn fn)
{
    if (list == nullptr) {
        return;
    }
    const char* p = list;
    while (*p != '\0') {
        while (*p == ',' || *p == ' ' || *p == '\t') {
            ++p;
        }
        const char* start = p;
        while (*p != '\0' && *p != ',' && *p != ' ' && *p != '\t') {
            ++p;
        }
        if (p > start && !fn(start, static_cast<std::size_t>(p - start))) {
            return;
        }
    }
}

}  // namespace zuhttpd

#endif
