#ifndef WEBPAGES_LOGINPOLICY_H
#define WEBPAGES_LOGINPOLICY_H

#include <time.h>

#include <string>

namespace zuhttpd {
struct HandlerArg;
}

/// Failed logins and the proof of a visit of the login page, as the login
/// post's admission reads them (the limits are in Login.h).
namespace webpages {

/// Why logins from an address are refused unchecked now, if they are.
enum Lockout { notLockedOut, addressLockedOut, networkLockedOut };

/// Whether address, or its network or prefix, is locked out now.
Lockout lockout(const std::string& address);
/// Counts a failed login from address: for its network, for the address
/// itself too when withAddress, and for its prefix while the prefix counts
/// as one network.
void countFailure(const std::string& address, bool withAddress);
/// Forgets the failures of address itself (its network's stay).
void forgetAddressFailures(const std::string& address);
/// Whether the network of address (or the prefix it counts with) failed a
/// login lately.
bool failedLately(const std::string& address);
/// What may have one login waiting at a time: the network of address, or
/// the prefix while its networks count as one.
std::string waitingUnit(const std::string& address);

/// A proof of a visit that a login post carries: valid when it was handed
/// to the network of the post's address, is not too old and has not been
/// spent (and there is room to remember it spent).
struct VisitProof {
    bool valid = false;
    std::string nonce;
    time_t expires = 0;
};

/// The proof of a visit the request carries, as valid for a post from address.
VisitProof readVisitProof(zuhttpd::HandlerArg* arg, const std::string& address);
/// Marks a valid proof used: it serves no other post.
void spendVisitProof(const VisitProof& proof);
/// The Set-Cookie line (with its CR LF) of a new proof for the network of
/// address; empty without a key or a network.
std::string visitCookieLine(zuhttpd::HandlerArg* arg, const std::string& address);

}  // namespace webpages

#endif
