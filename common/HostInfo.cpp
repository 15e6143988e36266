/*
 * Finds out how this host is called and which IPv4 addresses its interfaces carry, asking the
 * resolver for names and the kernel, through ioctl calls on a socket, for interfaces. The naming
 * functions form a chain of fallbacks: hostAddressForBrowsers starts from hostDisplayName, which
 * tries hostFqdn and then firstInterfaceAddress, which in turn sorts the result of interfaceList.
 * hostDisplayName is where an interface error stops and becomes a log line; checkHostname stands
 * outside the chain and reports by throwing. Nothing is kept between calls, so they can come in
 * any order.
 */
#include "common/HostInfo.h"

#include "common/Log.h"
#include "common/error.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <tuple>

namespace {

std::string systemErrorText(int code)
{
    char buffer[256];
    // The GNU strerror_r may answer a static string and leave buffer untouched, so the text is
    // taken from its return value.
    return ::strerror_r(code, buffer, sizeof buffer);
}

struct AddrinfoFree {
    void operator()(struct addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddrinfoList = std::unique_ptr<struct addrinfo, AddrinfoFree>;

/// The stream-socket addresses of name (IPv4 and IPv6) through the resolver;
/// returns getaddrinfo's code, the list in results.
int lookUpStreamAddresses(const char* name, const char* service, int flags, AddrinfoList& results)
{
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver would list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    // Stays null when the lookup fails, so results ends up empty instead of holding an older list.
    struct addrinfo* found = nullptr;
    int rc = ::getaddrinfo(name, service, &hints, &found);
    results.reset(found);
    return rc;
}

/// A socket descriptor closed on destruction unless closed explicitly.
class Socket {
public:
    explicit Socket(int fd) : fd(fd) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }
    int get() const { return fd; }
    /// Closes now; answers ::close's result.
    int close()
    {
        int result = 0;
        if (fd >= 0) {
            result = ::close(fd);
            // Forgetting the number keeps the destructor from closing it a second time, when
            // another thread may already have been given the same number.
            fd = -1;
        }
        return result;
    }

private:
    int fd;
};

std::string dottedText(std::uint32_t networkOrder)
{
    char text[INET_ADDRSTRLEN];
    struct in_addr address;
    address.s_addr = networkOrder;
    return ::inet_ntop(AF_INET, &address, text, sizeof text) ? std::string(text) : std::string();
}

std::string interfaceName(const struct ifreq& request)
{
    // A name that fills all IFNAMSIZ bytes may have no terminator, hence the bounded length.
    std::string name(request.ifr_name, ::strnlen(request.ifr_name, IFNAMSIZ));
    return name.substr(0, 31);
}

// The common start of what interfaceList throws: the attributes are set here and the caller
// appends the text.
error interfaceError()
{
    return error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportNeeded);
}

}  // namespace

std::string hostFqdn()
{
    char name[64];
    if (::gethostname(name, sizeof name) != 0) {
        Log::Line(Log::info) << "Unable to get hostname: " << systemErrorText(errno);
        return std::string();
    }
    // A name cut to fit the buffer need not be terminated by gethostname.
    name[sizeof name - 1] = '\0';

    AddrinfoList results;
    int rc = lookUpStreamAddresses(name, nullptr, AI_CANONNAME, results);
    if (rc != 0) {
        Log::Line(Log::info) << "Unable to resolve fqdn: " << ::gai_strerror(rc);
        return std::string();
    }
    if (!results) {
        Log::Line(Log::info) << "Unable to resolve fqdn";
        return std::string();
    }
    const char* canonical = results->ai_canonname;
    // The dot is the whole test: "build1" is refused, "build1.example.org" is accepted. The text
    // belongs to results, and the returned string is a copy made before the list is freed.
    if (canonical && std::strchr(canonical, '.')) {
        return canonical;
    }
    Log::Line(Log::info) << "Canonname is not correct fqdn";
    return std::string();
}

std::string hostDisplayName()
{
    std::string name = hostFqdn();
    if (!name.empty() && name != "localhost" && name != "localhost.localdomain") {
        return name;
    }
    std::string address;
    try {
        address = firstInterfaceAddress();
    } catch (error& e) {
        // Naming the host must not fail the caller (the result mail, the web
        // wizard's address); without an interface address the name stays.
        std::string text = e.text();
        // Trailing newlines are cut for the log: "x\n\n" gives position 0 and so length 1. For
        // text of newlines alone, npos + 1 wraps to 0 and leaves an empty line.
        Log::Line(Log::info) << text.substr(0, text.find_last_not_of('\n') + 1);
    }
    return address.empty() ? name : address;
}

std::string hostAddressForBrowsers()
{
    const std::string shown = hostDisplayName();
    if (!shown.empty()) {
        return shown;
    }
    char name[256];
    if (::gethostname(name, sizeof name) == 0) {
        name[sizeof name - 1] = '\0';
        AddrinfoList results;
        // Reached when there is neither a full name nor an interface address, for example with a
        // dotless "build1". The lookup only tests that the name resolves; the addresses found are
        // not used.
        if (name[0] != '\0' && lookUpStreamAddresses(name, nullptr, 0, results) == 0 && results) {
            return name;
        }
    }
    return "127.0.0.1";
}

std::string addressToText(const struct addrinfo* result)
{
    char text[INET6_ADDRSTRLEN];
    const char* converted = nullptr;
    // The family decides which sockaddr layout lies behind ai_addr; inet_ntop wants the bare
    // address inside it.
    switch (result->ai_family) {
    case AF_INET:
        converted = ::inet_ntop(AF_INET, &reinterpret_cast<const struct sockaddr_in*>(result->ai_addr)->sin_addr, text,
                                sizeof text);
        break;
    case AF_INET6:
        converted = ::inet_ntop(AF_INET6, &reinterpret_cast<const struct sockaddr_in6*>(result->ai_addr)->sin6_addr,
                                text, sizeof text);
        break;
    default:
        throw error() << "Unknown protocol family " << result->ai_family;
    }
    return converted ? std::string(converted) : std::string();
}

void checkHostname()
{
    char name[4096];
    if (::gethostname(name, sizeof name) != 0) {
        throw error() << "Can't get hostname";
    }
    name[sizeof name - 1] = '\0';

    AddrinfoList results;
    int rc = lookUpStreamAddresses(name, "33333", AI_NUMERICSERV, results);
    if (rc != 0 || !results) {
        // An empty list with code 0 is reported as EAI_NONAME, because the text for 0 would not
        // describe a failure.
        throw error() << "Can't detect host " << name << " IPv4/IPv6 addresses: "
                      << ::gai_strerror(rc ? rc : EAI_NONAME);
    }
    const struct addrinfo* first = results.get();

    // addressToText shows a failed conversion only as empty text, so errno is cleared first to
    // keep an older error out of the message below.
    errno = 0;
    std::string addressText = addressToText(first);
    if (addressText.empty()) {
        throw error() << "Can not extract IP address. Error: " << systemErrorText(errno);
    }
    Log::Line(Log::debug) << "Checking hostname: '" << name << "' is resolved to " << addressText;

    Socket probe(::socket(first->ai_family, first->ai_socktype, first->ai_protocol));
    if (probe.get() < 0) {
        throw error() << "Can't create socket: " << systemErrorText(errno);
    }
    // Any free port proves that the address is configured here; a fixed port
    // would fail the check whenever something else listens on it.
    struct sockaddr_storage address;
    std::memset(&address, 0, sizeof address);
    // The port is changed in a copy, leaving the resolver's list as it was; the copy is bounded by
    // the size of the storage.
    std::memcpy(&address, first->ai_addr, std::min<std::size_t>(first->ai_addrlen, sizeof address));
    if (address.ss_family == AF_INET) {
        reinterpret_cast<struct sockaddr_in*>(&address)->sin_port = 0;
    } else if (address.ss_family == AF_INET6) {
        reinterpret_cast<struct sockaddr_in6*>(&address)->sin6_port = 0;
    }
    if (::bind(probe.get(), reinterpret_cast<struct sockaddr*>(&address), first->ai_addrlen) != 0) {
        // Saved first, since closing the socket may overwrite errno.
        int bindErrno = errno;
        probe.close();
        throw error() << "Can't bind to socket: " << systemErrorText(bindErrno) << "\n(hostname='" << name << "', "
                      << "ip=" << addressText << ")";
    }
    if (probe.close() != 0) {
        throw error() << "Can't close socket: " << systemErrorText(errno);
    }
    Log::Line(Log::warning) << "Checking hostname is sucessfull.";
}

std::vector<InterfaceInfo> interfaceList()
{
    Socket query(::socket(AF_INET, SOCK_STREAM, 0));
    if (query.get() < 0) {
        throw interfaceError() << "Can't create socket:" << systemErrorText(errno);
    }

    std::vector<struct ifreq> requests;
    std::size_t entries = 0;
    // SIOCGIFCONF does not tell when it had to leave entries out, so a completely filled buffer
    // counts as too small. With three addresses, room 2 returns 2 and is doubled; room 4 returns 3
    // and ends the loop.
    for (std::size_t room = 2;; room *= 2) {
        requests.assign(room, ifreq());
        struct ifconf conf;
        conf.ifc_len = static_cast<int>(room * sizeof(struct ifreq));
        conf.ifc_req = requests.data();
        if (::ioctl(query.get(), SIOCGIFCONF, &conf) < 0) {
            throw interfaceError() << "unable to query SIOCGIFCONF: " << systemErrorText(errno);
        }
        entries = static_cast<std::size_t>(conf.ifc_len) / sizeof(struct ifreq);
        if (entries < room) {
            break;
        }
    }

    std::vector<InterfaceInfo> records;
    try {
        records.reserve(entries);
    } catch (std::bad_alloc&) {
        // Turned into error so that hostDisplayName, which catches only that type, can still fall
        // back.
        throw interfaceError() << "Can't allocate ifaceinfo buffer from " << entries << " elements";
    }
    for (std::size_t i = 0; i < entries; ++i) {
        const struct ifreq& entry = requests[i];
        std::uint32_t address = reinterpret_cast<const struct sockaddr_in*>(&entry.ifr_addr)->sin_addr.s_addr;
        if ((ntohl(address) >> 24) == 127) {
            continue;
        }
        InterfaceInfo record;
        record.name = interfaceName(entry);
        record.address = address;
        record.addressText = dottedText(address);

        struct ifreq request;
        // A colon marks an alias such as "eth0:1", which is not asked for a hardware address.
        if (record.name.find(':') == std::string::npos) {
            record.hardwareText = "00:00:00:00:00:00";
            std::memset(&request, 0, sizeof request);
            std::memcpy(request.ifr_name, entry.ifr_name, IFNAMSIZ);
            if (::ioctl(query.get(), SIOCGIFHWADDR, &request) < 0) {
                throw interfaceError() << "Can't get Mac-addr with SIOCGIFHWADDR";
            }
            // Unsigned bytes keep values from 0x80 up from being sign-extended and printed with
            // more than two digits.
            const unsigned char* mac = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
            char text[18];
            std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                          mac[5]);
            record.hardwareText = text;
        }

        // The answers share a union within ifreq, so the request is cleared and named again before
        // the next query.
        std::memset(&request, 0, sizeof request);
        std::memcpy(request.ifr_name, entry.ifr_name, IFNAMSIZ);
        if (::ioctl(query.get(), SIOCGIFNETMASK, &request) < 0) {
            // Unlike the hardware address, an unreadable netmask does not fail the whole list.
            record.netmaskText = "255.255.255.255";
        } else {
            const struct sockaddr_in* mask = reinterpret_cast<const struct sockaddr_in*>(&request.ifr_netmask);
            record.netmaskText = dottedText(mask->sin_addr.s_addr);
        }
        records.push_back(record);
    }
    query.close();
    return records;
}

std::string firstInterfaceAddress()
{
    struct Item {
        std::string name;
        std::uint32_t address;  // host order
        std::uint32_t netmask;  // host order
        std::string hardwareText;
    };
    constexpr std::size_t maximumItems = 16384;

    std::vector<Item> items;
    for (const InterfaceInfo& record : interfaceList()) {
        // The limit applies before sorting, so later kernel entries cannot become the first
        // address.
        if (items.size() >= maximumItems) {
            break;
        }
        struct in_addr mask;
        if (::inet_pton(AF_INET, record.netmaskText.c_str(), &mask) != 1) {
            mask.s_addr = 0xffffffff;
        }
        items.push_back(
            Item{record.name.substr(0, 15), ntohl(record.address), ntohl(mask.s_addr), record.hardwareText});
    }
    // The tuple refers to the item's own fields without copying them. Names compare byte by byte,
    // so "eth10" comes before "eth2".
    auto key = [](const Item& item) { return std::tie(item.name, item.address, item.netmask); };
    std::sort(items.begin(), items.end(), [&key](const Item& a, const Item& b) { return key(a) < key(b); });
    auto same = [&key](const Item& a, const Item& b) { return key(a) == key(b); };
    // std::unique drops only neighbouring duplicates and therefore relies on the sort by the same
    // key.
    items.erase(std::unique(items.begin(), items.end(), same), items.end());
    if (items.empty()) {
        return std::string();
    }
    return dottedText(htonl(items.front().address));
}
