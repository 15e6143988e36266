// Options: the option table, argument pairs and the configuration file, the
// setters, the server's messages and logs, and the administration page.

#include "httpd/core.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zuhttpd {

// Keeps the server's options as text and turns them into working state. Each table row names a
// slot in ctx->options that owns a heap string or null, and may name a setter that acts on the
// value. At startup readOptions stores defaults, then the configuration file, then the command
// line, and runSetters applies the result. On a running server setOption, which the administration
// page also uses, either calls the setter at once or queues it under pendingMutex for
// applyPendingOptions. Log files are swapped and written under logMutex, and a fatal message
// through cry ends the process.
struct PendingOption {
    PendingOption* next;
    // Row number in optionTable, as findOption returns it; not the slot number.
    int index;
    // A copy owned by this entry, or null when the option is being cleared.
    char* value;
};

namespace {

// The string stays the caller's and may be freed right after the call, so a setter must copy what
// it wants to keep.
typedef void (*Setter)(ServerContext* ctx, const char* value);

void setPorts(ServerContext* ctx, const char* value);
void setCfgUri(ServerContext* ctx, const char* value);
void setInetd(ServerContext* ctx, const char* value);
void setUid(ServerContext* ctx, const char* value);
void setAccessLog(ServerContext* ctx, const char* value);
void setErrorLog(ServerContext* ctx, const char* value);
void setThreads(ServerContext* ctx, const char* value);

// One row of the table. The name is matched exactly, whether it comes from the command line, the
// configuration file or the administration form.
struct OptionDef {
    const char* name;
    // Index into ctx->options. It need not equal the row's position in the table.
    int slot;
    // Short names such as root and uid start theirs with a tab, so that the usage text lines up in
    // columns.
    const char* description;
    // Null leaves the option unset until someone gives it a value.
    const char* defaultValue;
    // Null for options that are only stored and looked up later through option().
    Setter setter;
};

/// Forward-secret key exchanges with authenticated encryption only; TLS 1.3's
/// own suites are all of that kind.
const char* const defaultCiphers = "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20:!aNULL";

// Row order matters, because runSetters goes from top to bottom. ports comes before uid, so
// listening sockets are opened before the process gives up its privileges, while the log files
// after it are opened as the new user. threads comes last, so workers are made once the other
// setters have run.
const OptionDef optionTable[] = {
    {"root", OPT_ROOT, "\tWeb root directory", ".", nullptr},
    {"index_files", OPT_INDEX_FILES, "Index files", "index.html,index.htm,index.php,index.cgi", nullptr},
    {"ssl_cert", OPT_SSL_CERT, "SSL certificate file", nullptr, nullptr},
    {"ssl_protocols", OPT_SSL_PROTOCOLS, "SSL protocols (if empty, enable all from TLSv1.2 on)", "", nullptr},
    {"ssl_ciphers", OPT_SSL_CIPHERS, "SSL ciphers list", defaultCiphers, nullptr},
    {"ports", OPT_PORTS, "Listening ports", "80", setPorts},
    {"dir_list", OPT_DIR_LIST, "Directory listing", "yes", nullptr},
    {"cfg_uri", OPT_CFG_URI, "Config uri", nullptr, setCfgUri},
    {"protect", OPT_PROTECT, "URI to htpasswd mapping", nullptr, nullptr},
    {"cgi_ext", OPT_CGI_EXT, "CGI extensions", "cgi,pl,php", nullptr},
    {"cgi_interp", OPT_CGI_INTERP, "CGI interpreter", nullptr, nullptr},
    {"cgi_env", OPT_CGI_ENV, "Additional CGI env vars", nullptr, nullptr},
    {"ssi_ext", OPT_SSI_EXT, "SSI extensions", "shtml,shtm", nullptr},
    {"auth_realm", OPT_AUTH_REALM, "Authentication domain name", "localhost", nullptr},
    {"auth_gpass", OPT_AUTH_GPASS, "Global passwords file", nullptr, nullptr},
    {"auth_PUT", OPT_AUTH_PUT, "PUT,DELETE auth file", nullptr, nullptr},
    {"inetd", OPT_INETD, "Inetd mode", "no", setInetd},
    {"uid", OPT_UID, "\tRun as user", nullptr, setUid},
    {"access_log", OPT_ACCESS_LOG, "Access log file", nullptr, setAccessLog},
    {"error_log", OPT_ERROR_LOG, "Error log file", nullptr, setErrorLog},
    {"mime_types", OPT_MIME_TYPES, "Additional mime types list", nullptr, nullptr},
    {"aliases", OPT_ALIASES, "Path=URI mappings", nullptr, nullptr},
    {"acl", OPT_ACL, "\tAllow/deny IP addresses/subnets", nullptr, setAcl},
    {"threads", OPT_THREADS, "Number of worker threads", "1", setThreads},
};

constexpr int optionCount = sizeof optionTable / sizeof optionTable[0];

// Returns the row number, or -1 for an unknown name. Case counts: auth_PUT is found, auth_put is
// not.
int findOption(const char* name)
{
    for (int i = 0; i < optionCount; ++i) {
        if (std::strcmp(optionTable[i].name, name) == 0) {
            return i;
        }
    }
    return -1;
}

// Does not return, so readOptions can call it in the middle of its argument check without handling
// a way back.
[[noreturn]] void usage(const char* program)
{
    std::fprintf(stderr, "ZUHTTPD version %s\n", server_version());
    std::fprintf(stderr, "usage: %s [options] [config_file]\n", program);
    std::fprintf(stderr, "  -A <htpasswd_file> <realm> <user> <passwd>\n");
    for (const OptionDef& o : optionTable) {
        std::fprintf(stderr, "  -%s\t%s", o.name, o.description);
        if (o.defaultValue != nullptr) {
            std::fprintf(stderr, " (default: %s)", o.defaultValue);
        }
        std::fprintf(stderr, "\n");
    }
    std::fflush(stderr);
    ::_exit(1);
}

/// The default-named file is read only when nobody but root could have put
/// it there: a root server must not take its configuration from whoever can
/// write the directory it was started from.
std::FILE* openDefaultConfig(ServerContext* ctx, const std::string& name)
{
    // O_NONBLOCK keeps the open from hanging if the name turns out to be a FIFO, and O_CLOEXEC
    // keeps the descriptor out of programs the server starts.
    int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // A default file that cannot be opened is no error; the caller carries on with the built-in
    // values.
    if (fd < 0) {
        return nullptr;
    }
    struct stat st;
    // The check looks at the open descriptor, not the path, so the file examined is the one that
    // is read even if the name is replaced in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        ::close(fd);
        cry(ctx, nullptr, E_LOG, "Ignoring config file %s: not a regular file owned and writable only by root",
            name.c_str());
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes both; on failure the descriptor
    // is still ours to close.
    std::FILE* f = ::fdopen(fd, "r");
    if (f == nullptr) {
        ::close(fd);
    }
    return f;
}

// A file named on the command line must open, or the process ends, and it is not put through the
// ownership test. Without a name the default file is tried and may be absent.
void readConfigFile(ServerContext* ctx, const char* program, const char* named)
{
    std::string name;
    std::FILE* f = nullptr;
    if (named != nullptr) {
        name = named;
        f = std::fopen(named, "re");
        if (f == nullptr) {
            cry(ctx, nullptr, E_FATAL | E_LOG, "cannot open config file %s: %s", named, std::strerror(errno));
        }
    } else {
        // The default file is looked for beside the program as it was called: /usr/sbin/httpd
        // gives /usr/sbin/zuhttpd.conf. A program name without a slash gives plain zuhttpd.conf,
        // which is relative to the working directory.
        const char* slash = std::strrchr(program, '/');
        name = slash != nullptr ? std::string(program, static_cast<std::size_t>(slash - program + 1)) : "";
        name += "zuhttpd.conf";
        f = openDefaultConfig(ctx, name);
        if (f == nullptr) {
            return;
        }
    }
    cry(ctx, nullptr, E_LOG, "Loading config file %s", name.c_str());
    char line[8192];
    char key[8192];
    char value[8192];
    int number = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        ++number;
        // Only a newline or '#' in the first column skips a line; a line of blanks goes on to the
        // scan and is refused as invalid.
        if (line[0] == '\n' || line[0] == '#') {
            continue;
        }
        // The key ends at white space and the value at the first '#' or newline, so a value may
        // contain spaces but no '#'. A key without a value yields one field and is fatal. The
        // widths leave room for the terminating zero in the 8192-byte buffers.
        if (std::sscanf(line, "%8191s %8191[^\n#]", key, value) != 2) {
            cry(ctx, nullptr, E_FATAL | E_LOG, "line %d in %s is invalid", number, name.c_str());
        }
        setOption(ctx, key, value, true);
    }
    std::fclose(f);
}

// Asks for the stored inetd text rather than ctx->inetd, because at startup the ports row runs
// before the inetd row has set that flag.
void setPorts(ServerContext* ctx, const char* value)
{
    // Inetd mode serves its one connection on standard input and listens on nothing.
    if (isTrue(option(ctx, OPT_INETD))) {
        return;
    }
    openListeners(ctx, value);
}

void setCfgUri(ServerContext* ctx, const char* value)
{
    // Only the administration page registered before moves; the pages of the
    // server's user stay.
    for (RegisteredHandler** h = &ctx->handlers; *h != nullptr;) {
        if ((*h)->handler == adminPage) {
            RegisteredHandler* gone = *h;
            *h = gone->next;
            std::free(gone->pattern);
            delete gone;
        } else {
            h = &(*h)->next;
        }
    }
    if (value != nullptr) {
        // The context is handed over as user data; adminPage casts user_ptr back to it. A null
        // value leaves the page unregistered.
        register_handler(ctx, value, adminPage, ctx);
    }
}

void setInetd(ServerContext* ctx, const char* value)
{
    // How the process serves is settled when the server starts.
    if (!ctx->running) {
        ctx->inetd = isTrue(value);
    }
}

void setUid(ServerContext* ctx, const char* value)
{
    if (value == nullptr) {
        return;
    }
    struct passwd* pw = ::getpwnam(value);
    if (pw == nullptr) {
        cry(ctx, nullptr, E_FATAL | E_LOG, "%s: unknown user [%s]", "set_uid", value);
        return;
    }
    // The group has to change first: once setuid has given up root, the process may no longer
    // switch groups.
    if (::setgid(pw->pw_gid) != 0) {
        cry(ctx, nullptr, E_FATAL | E_LOG, "%s: setgid(%s): %s", "set_uid", value, std::strerror(errno));
    }
    if (::setuid(pw->pw_uid) != 0) {
        cry(ctx, nullptr, E_FATAL | E_LOG, "%s: setuid(%s): %s", "set_uid", value, std::strerror(errno));
    }
}

// The old file is closed and its slot cleared under the lock, so no thread can write to a closed
// stream. The lock is released while the new file opens; entries logged in that gap find a null
// slot and are left out of the file. A null value just turns the log off.
void openLog(ServerContext* ctx, std::FILE** slot, const char* value)
{
    ::pthread_mutex_lock(&ctx->logMutex);
    if (*slot != nullptr) {
        std::fclose(*slot);
        *slot = nullptr;
    }
    ::pthread_mutex_unlock(&ctx->logMutex);
    if (value == nullptr) {
        return;
    }
    // Appends, so an existing log is kept, and the 'e' closes the file in programs the server
    // executes.
    std::FILE* f = std::fopen(value, "ae");
    if (f == nullptr) {
        cry(ctx, nullptr, E_FATAL | E_LOG, "cannot open log file %s: %s", value, std::strerror(errno));
        return;
    }
    ::pthread_mutex_lock(&ctx->logMutex);
    *slot = f;
    ::pthread_mutex_unlock(&ctx->logMutex);
}

void setAccessLog(ServerContext* ctx, const char* value)
{
    openLog(ctx, &ctx->accessLog, value);
}

void setErrorLog(ServerContext* ctx, const char* value)
{
    openLog(ctx, &ctx->errorLog, value);
}

void setThreads(ServerContext* ctx, const char* value)
{
    long n = 0;
    char* end = nullptr;
    if (value != nullptr) {
        errno = 0;
        n = std::strtol(value, &end, 10);
    }
    // The whole text must be a number of at least 1: "4" passes, while "4x" leaves end on the x,
    // an empty string leaves end at value, and an overflow sets errno.
    if (value == nullptr || end == value || *end != '\0' || errno != 0 || n < 1) {
        cry(ctx, nullptr, E_FATAL | E_LOG, "threads must be at least 1: [%s]", value != nullptr ? value : "");
        return;
    }
    // The previous workers go first, so that the new count replaces the old one instead of adding
    // to it.
    stopWorkers(ctx);
    if (n == 1) {
        newWorker(ctx, false);
    } else {
        for (long i = 0; i < n; ++i) {
            newWorker(ctx, true);
        }
    }
}

/// Whether a setter changed at run time must wait for the start of a round:
/// one that ends workers or listeners cannot run inside a handler, and with
/// worker threads every list the setters change is in use elsewhere.
bool deferred(ServerContext* ctx, int index)
{
    // These two wait even without worker threads, since the handler asking for the change may
    // itself be running on a worker or connection they would end.
    const OptionDef& o = optionTable[index];
    if (o.setter == setThreads || o.setter == setPorts) {
        return true;
    }
    for (Worker* w = ctx->workers; w != nullptr; w = w->next) {
        if (w->threaded) {
            return true;
        }
    }
    return false;
}

// Appends to out and treats null as empty text. The single quote must be covered because adminPage
// puts values into single-quoted attributes: a'b becomes a&#39;b.
void appendHtmlEscaped(std::string& out, const char* text)
{
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        switch (*p) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += *p;
        }
    }
}

/// The reply of the administration page, sent over as many calls as it takes.
struct AdminReply {
    std::string text;
    // How many bytes of text have been copied out so far; never more than its size.
    std::size_t sent;
};

// The fixed length of 12 holds for three-digit codes: "Error: " is 7 bytes, the code 3 and the
// line end 2.
void errorReplyText(std::string& out, int status, const char* reason)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\nError: %03d\r\n", status,
                  reason, status);
    out = text;
}

}  // namespace

// Exact, case-sensitive words only; "Yes", "on" and null all count as false.
bool isTrue(const char* value)
{
    return value != nullptr && (std::strcmp(value, "1") == 0 || std::strcmp(value, "yes") == 0 ||
                                std::strcmp(value, "true") == 0 || std::strcmp(value, "jawohl") == 0);
}

// May return null. The string belongs to the context and is freed when the same option is set
// again, so do not hold on to the pointer.
const char* option(const ServerContext* ctx, int slot)
{
    return ctx->options[slot];
}

// True means the name was known and the value stored; a queued setter may still be waiting. The
// value must not point at the slot's own string, which is freed before the new copy is made.
bool setOption(ServerContext* ctx, const char* name, const char* value, bool unknownIsFatal)
{
    int index = findOption(name);
    if (index < 0) {
        if (unknownIsFatal) {
            cry(ctx, nullptr, E_FATAL | E_LOG, "no such option: [%s]", name);
        }
        return false;
    }
    const OptionDef& o = optionTable[index];
    // Before the server runs, values are only stored, and runSetters acts on the final ones.
    if (ctx->running && o.setter != nullptr) {
        if (deferred(ctx, index)) {
            // The queue takes its own copy, because the slot's string can be replaced again before
            // the setter runs.
            PendingOption* p = new PendingOption{nullptr, index, value != nullptr ? ::strdup(value) : nullptr};
            ::pthread_mutex_lock(&ctx->pendingMutex);
            // Appending at the tail keeps the order of requests: ports set to 8080 and then 9090
            // ends up at 9090.
            PendingOption** tail = &ctx->pending;
            while (*tail != nullptr) {
                tail = &(*tail)->next;
            }
            *tail = p;
            ::pthread_mutex_unlock(&ctx->pendingMutex);
        } else {
            o.setter(ctx, value);
        }
    }
    std::free(ctx->options[o.slot]);
    ctx->options[o.slot] = value != nullptr ? ::strdup(value) : nullptr;
    return true;
}

void applyPendingOptions(ServerContext* ctx)
{
    if (ctx->pending == nullptr) {
        return;
    }
    ::pthread_mutex_lock(&ctx->pendingMutex);
    // The whole list is detached under the lock and worked through without it, so setters do not
    // block threads that queue more. Anything added meanwhile waits for the next call.
    PendingOption* list = ctx->pending;
    ctx->pending = nullptr;
    ::pthread_mutex_unlock(&ctx->pendingMutex);
    while (list != nullptr) {
        PendingOption* p = list;
        list = p->next;
        // The setter cannot be null here, as setOption queues only rows that have one.
        optionTable[p->index].setter(ctx, p->value);
        std::free(p->value);
        delete p;
    }
}

// Later sources win, since each setOption replaces the stored string: default, then file, then
// command line.
void readOptions(ServerContext* ctx, int argc, char* argv[])
{
    for (const OptionDef& o : optionTable) {
        ctx->options[o.slot] = o.defaultValue != nullptr ? ::strdup(o.defaultValue) : nullptr;
    }
    if (argc < 1) {
        return;
    }
    const char* configName = nullptr;
    // This pass only checks the shape, pairs of option and value with at most one file name at the
    // end, so a malformed command line stops the program before any file is read.
    for (int i = 1; i < argc;) {
        if (argv[i][0] == '-') {
            if (i + 1 >= argc) {
                usage(argv[0]);
            }
            i += 2;
        } else if (i == argc - 1) {
            configName = argv[i];
            ++i;
        } else {
            usage(argv[0]);
        }
    }
    readConfigFile(ctx, argv[0], configName);
    // Pairs begin at odd positions. With -ports 8080 my.conf, argc is 4: the pair at 1 is set, and
    // at 3 the loop ends before the file name.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (argv[i][0] == '-') {
            setOption(ctx, argv[i] + 1, argv[i + 1], true);
        }
    }
}

void runSetters(ServerContext* ctx)
{
    for (const OptionDef& o : optionTable) {
        // Unset options are skipped, so at startup a setter is not called with null.
        if (o.setter != nullptr && ctx->options[o.slot] != nullptr) {
            o.setter(ctx, ctx->options[o.slot]);
        }
    }
}

// Queued changes are dropped without being applied. The queue is emptied without its lock, so no
// other thread may still be setting options.
void freeOptions(ServerContext* ctx)
{
    for (char*& value : ctx->options) {
        std::free(value);
        value = nullptr;
    }
    while (ctx->pending != nullptr) {
        PendingOption* p = ctx->pending;
        ctx->pending = p->next;
        std::free(p->value);
        delete p;
    }
}

// Messages without a connection go only to standard error. With one, the error log is written too,
// under logMutex, so the caller must not hold that lock. Of the severity bits only E_FATAL is
// tested here, and with it the call does not return.
void cry(ServerContext* ctx, Connection* conn, int severity, const char* format, ...)
{
    char message[16384];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    // In inetd mode standard error is the client's business; connection
    // messages go only to the error log there.
    bool quiet = conn != nullptr && ctx != nullptr && ctx->inetd;
    if (!quiet) {
        std::fprintf(stderr, "%s\n", message);
        std::fflush(stderr);
    }
    if (conn != nullptr && ctx != nullptr) {
        ::pthread_mutex_lock(&ctx->logMutex);
        if (ctx->errorLog != nullptr) {
            std::time_t t = now(conn);
            struct tm tm;
            ::localtime_r(&t, &tm);
            char date[64];
            std::strftime(date, sizeof date, "%a %b %d %H:%M:%S %Y", &tm);
            char line[16384];
            // The line is cut at the buffer's end.
            int length = std::snprintf(line, sizeof line, "[%s] [error] [client %s] \"%s\" %s", date,
                                       conn->peerText, conn->request != nullptr ? conn->request : "-", message);
            if (length >= 0) {
                std::fprintf(ctx->errorLog, "%s\n", line);
            }
            std::fflush(ctx->errorLog);
        }
        ::pthread_mutex_unlock(&ctx->logMutex);
    }
    if (severity & E_FATAL) {
        // _exit does not flush stdio buffers, so open logs would lose their last lines without
        // this.
        std::fflush(nullptr);
        ::_exit(1);
    }
}

// Writes one line per call with client, user, time, request, status, size, referer and user agent.
// Fields with no value appear as a dash.
void logAccess(Connection* c)
{
    ServerContext* ctx = c->ctx;
    ::pthread_mutex_lock(&ctx->logMutex);
    if (ctx->accessLog != nullptr) {
        struct tm tm;
        ::localtime_r(&c->birth, &tm);
        char date[64];
        std::strftime(date, sizeof date, "%d/%b/%Y:%H:%M:%S", &tm);
        long offset = tm.tm_gmtoff;
        long magnitude = offset < 0 ? -offset : offset;
        // Turns seconds east of UTC into the hhmm form. For -12600 the magnitude gives 3 * 100 +
        // 30 = 330, and with the sign and the %+05d format it prints as -0330.
        int zone = static_cast<int>((offset < 0 ? -1 : 1) * (magnitude / 3600 * 100 + magnitude % 3600 / 60));
        const char* user = c->userName[0] != '\0' ? c->userName : "-";
        const Text& referer = c->ch.referer;
        const Text& agent = c->ch.userAgent;
        // Referer and agent are printed by pointer and length. When one is missing, its quotes
        // become empty strings and a length of 1 prints the bare dash.
        std::fprintf(ctx->accessLog, "%s - %.*s [%s %+05d] \"%s\" %d %lu %s%.*s%s %s%.*s%s\n", c->peerText,
                     static_cast<int>(std::strlen(user)), user, date, zone,
                     c->request != nullptr ? c->request : "-", c->status,
                     static_cast<unsigned long>(c->loc.buf.total), referer.ptr != nullptr ? "\"" : "",
                     referer.ptr != nullptr ? static_cast<int>(referer.len) : 1,
                     referer.ptr != nullptr ? referer.ptr : "-", referer.ptr != nullptr ? "\"" : "",
                     agent.ptr != nullptr ? "\"" : "", agent.ptr != nullptr ? static_cast<int>(agent.len) : 1,
                     agent.ptr != nullptr ? agent.ptr : "-", agent.ptr != nullptr ? "\"" : "");
        std::fflush(ctx->accessLog);
    }
    ::pthread_mutex_unlock(&ctx->logMutex);
}

// Called repeatedly for one request. A null handler_state means no reply has been built; the first
// call that can answer builds the whole text, and each call copies out as much as fits.
void adminPage(HandlerArg* arg)
{
    Connection* c = arg->connection;
    ServerContext* ctx = static_cast<ServerContext*>(arg->user_ptr);
    AdminReply* reply = static_cast<AdminReply*>(arg->handler_state);
    // The connection may end in the middle of a reply, and this is then the place that frees it.
    // Deleting null is harmless if nothing was built.
    if (arg->flags & CONNECTION_CLOSING) {
        delete reply;
        arg->handler_state = nullptr;
        return;
    }
    if (reply == nullptr) {
        // Waits for the rest of the form, but not once the buffer is full, since waiting longer
        // could bring no more data in.
        if (c->method == M_POST && (arg->flags & MORE_BODY_EXPECTED) && !(arg->flags & BODY_BUFFER_FULL)) {
            return;
        }
        reply = new AdminReply();
        reply->sent = 0;
        arg->handler_state = reply;
        // Options change the running server: only a user whose digest
        // credentials were checked against a password file may see or set them.
        if (!c->userChecked) {
            errorReplyText(reply->text, 403, "Forbidden");
        } else {
            bool saved = false;
            // Room for the longest name in the table, ssl_protocols, with 13 characters and its
            // terminator.
            char name[20];
            char value[8192];
            if (c->method == M_POST) {
                int got = zuhttpd_get_var("o", arg->body.data, arg->body.size, name, sizeof name);
                if (zuhttpd_get_var("v", arg->body.data, arg->body.size, value, sizeof value) < 0) {
                    value[0] = '\0';
                }
                arg->body.used = arg->body.size;
                // An empty value is passed as null and clears the option. Unknown names are not
                // fatal here, so a mistyped form gets a 400 reply instead of ending the server.
                saved = got >= 0 && setOption(ctx, name, value[0] != '\0' ? value : nullptr, false);
                if (!saved) {
                    errorReplyText(reply->text, 400, "Bad request");
                }
            }
            // Reached after a successful save as well, so the reply shows the table with the new
            // value in it.
            if (c->method != M_POST || saved) {
                std::string& t = reply->text;
                t = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body><h1>ZUHTTPD v. ";
                t += server_version();
                t += "</h1><table border=1<tr><th>Option</th><th>Description</th><th colspan=2>Value</th></tr>";
                if (saved) {
                    t += "<p style='color: green'>Saved: ";
                    appendHtmlEscaped(t, name);
                    t += "=";
                    appendHtmlEscaped(t, value);
                    t += "</p>";
                }
                for (const OptionDef& o : optionTable) {
                    t += "<form method=post><tr><td>";
                    appendHtmlEscaped(t, o.name);
                    t += "</td><td>";
                    appendHtmlEscaped(t, o.description);
                    t += "</td><input type=hidden name=o value='";
                    appendHtmlEscaped(t, o.name);
                    t += "'><td><input type=text name=v value='";
                    // This is the stored text, which already shows a change whose setter is still
                    // queued.
                    appendHtmlEscaped(t, ctx->options[o.slot]);
                    t += "'></td><td><input type=submit value=save></td></form></tr>";
                }
                t += "</table></body></html>";
            }
        }
    }
    std::size_t left = reply->text.size() - reply->sent;
    // Copies the smaller of what is left and what fits. A 5000-byte reply with 2048 bytes of room
    // per call goes out as 2048, 2048 and 904.
    std::size_t n = left < arg->reply.size - arg->reply.used ? left : arg->reply.size - arg->reply.used;
    std::memcpy(arg->reply.data + arg->reply.used, reply->text.data() + reply->sent, n);
    arg->reply.used += n;
    reply->sent += n;
    if (reply->sent == reply->text.size()) {
        delete reply;
        // Cleared so that a later closing call does not free the reply a second time.
        arg->handler_state = nullptr;
        arg->flags |= REPLY_DONE;
    }
}

}  // namespace zuhttpd
