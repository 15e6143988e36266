#ifndef COMMON_HOSTINFO_H
#define COMMON_HOSTINFO_H

#include <cstdint>
#include <string>
#include <vector>

struct addrinfo;

/// The fully qualified name of this host from a canonical-name lookup of its
/// host name; empty (after a level-2 log line) when there is none or it has no
/// dot.
std::string hostFqdn();

/// How the host is named for people: hostFqdn, or the first interface address
/// when that is empty, "localhost" or "localhost.localdomain"; the unchanged
/// hostFqdn text when no interface has an address either.
std::string hostDisplayName();

/// The host part of an address that a browser can open: hostDisplayName,
/// else the host name when it resolves, else 127.0.0.1, which serves at least
/// a browser on the host itself. Never empty.
std::string hostAddressForBrowsers();

/// Proves that the host name resolves to an address of this machine by binding
/// a socket to the first address it resolves to. Throws error (attributes
/// unset, fixed English text) when it does not.
void checkHostname();

/// The numeric text of the address of one name-lookup result; empty when it
/// cannot be converted. Throws error for a family other than IPv4 and IPv6.
std::string addressToText(const struct addrinfo* result);

/// One configured IPv4 address of a network interface.
struct InterfaceInfo {
    std::string name;          ///< at most 31 characters; an alias carries a ":"
    std::uint32_t address;     ///< network byte order
    std::string addressText;   ///< dotted
    std::string netmaskText;   ///< dotted; "255.255.255.255" when it cannot be read
    std::string hardwareText;  ///< "xx:xx:xx:xx:xx:xx"; empty for an alias
};

/// The configured IPv4 addresses outside 127.0.0.0/8, in kernel order.
/// Throws `error` (classSystem, repeatNoAdvice, stateStable, supportNeeded)
/// when the kernel cannot be asked.
std::vector<InterfaceInfo> interfaceList();

/// The dotted address of the first interface after sorting by name, address
/// and netmask; empty when there is none.
std::string firstInterfaceAddress();

#endif
