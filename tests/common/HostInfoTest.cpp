/*
 * Checks how the machine's name and addresses are worked out, by changing the real host name,
 * /etc/hosts and the loopback addresses and then comparing return values, log lines and errors.
 * The fixture saves the old settings before a test and puts them back afterwards, so the tests run
 * only in a sandbox with its own namespaces. A test normally calls host() first, adds addresses if
 * it needs them, and only then asks the functions under test, which see the state of that moment.
 */
#include "common/HostInfo.h"

#include "common/Log.h"
#include "common/error.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

/// Collects every log line written while it lives.
class LogCollector {
public:
    // Remembers the capture that was active before, so collectors can be nested and the log never
    // keeps a pointer to a destroyed stream.
    LogCollector() : previous(Log::capture), previousLevel(Log::captureLevel)
    {
        Log::capture = &out;
        Log::captureLevel = Log::debug;
    }
    ~LogCollector()
    {
        Log::capture = previous;
        Log::captureLevel = previousLevel;
    }
    std::string text() const { return out.str(); }

private:
    std::ostringstream out;
    std::ostringstream* previous;
    int previousLevel;
};

/// Host name, /etc/hosts, the resolver configuration and the loopback
/// addresses of the sandbox, restored after each test.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testsupport::insideSandbox()) {
            GTEST_SKIP() << "needs the test sandbox (own UTS and network namespaces, overlay on /etc)";
        }
        // Zero-filled and read with one byte less than its size, so the name is terminated even if
        // it had to be cut.
        char name[256] = {};
        ::gethostname(name, sizeof name - 1);
        savedHostname = name;
        savedHosts = testsupport::readFile("/etc/hosts");
        savedResolver = testsupport::readFile("/etc/resolv.conf");
        // A refused loopback name server answers at once, so a name missing
        // from /etc/hosts fails quickly.
        testsupport::writeFile("/etc/resolv.conf", "nameserver 127.0.0.1\noptions attempts:1 timeout:1\n");
    }

    void TearDown() override
    {
        // TearDown also runs when SetUp skipped the test. An empty name then means nothing was
        // saved, and going on would overwrite both files under /etc with empty text.
        if (savedHostname.empty()) {
            return;
        }
        for (const std::string& address : addedAddresses) {
            testsupport::sh("ip addr del " + address + " dev lo");
        }
        testsupport::writeFile("/etc/hosts", savedHosts);
        testsupport::writeFile("/etc/resolv.conf", savedResolver);
        ::sethostname(savedHostname.data(), savedHostname.size());
    }

    void host(const std::string& name, const std::string& hosts)
    {
        // A fatal assertion leaves only this method, not the test that called it, which continues
        // with the old /etc/hosts.
        ASSERT_EQ(::sethostname(name.data(), name.size()), 0);
        testsupport::writeFile("/etc/hosts", hosts);
    }

    // The label gives the address an alias name such as "lo:0"; without one it is listed under
    // "lo".
    void addAddress(const std::string& cidr, const std::string& label = std::string())
    {
        testsupport::RunResult r =
            testsupport::sh("ip addr add " + cidr + " dev lo" + (label.empty() ? "" : " label " + label));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Recorded only after the command succeeded, so TearDown deletes just the addresses that
        // were really added.
        addedAddresses.push_back(cidr);
    }

    static error checkFailure()
    {
        try {
            checkHostname();
        } catch (error& e) {
            return e;
        }
        // A non-fatal failure, because the fatal kind cannot be used in a function that returns a
        // value. The caller gets a default error and its own comparisons still run.
        ADD_FAILURE() << "checkHostname passed";
        return error();
    }

    std::string savedHostname;
    std::string savedHosts;
    std::string savedResolver;
    std::vector<std::string> addedAddresses;
};

}  // namespace

TEST_F(HostTest, FqdnIsTheCanonicalNameWithADot)
{
    // The first name after the address is the canonical one and the rest are aliases, so looking
    // up "box" leads to "box.example.test".
    host("box", "127.0.0.1 localhost\n127.0.1.1 box.example.test box\n");
    EXPECT_EQ(hostFqdn(), "box.example.test");
    EXPECT_EQ(hostDisplayName(), "box.example.test");
}

TEST_F(HostTest, DisplayNameFallsBackToTheFirstInterfaceAddress)
{
    // Here the canonical name is "box" itself. It has no dot, so it is not accepted as a full name
    // and hostFqdn returns an empty string.
    host("box", "127.0.1.1 box\n");
    {
        LogCollector log;
        EXPECT_EQ(hostFqdn(), "");
        EXPECT_NE(log.text().find("Canonname is not correct fqdn\n"), std::string::npos) << log.text();
    }
    // Nothing better to offer: the name stays as the lookup gave it. A
    // browser's address still names the host, by the name that resolves.
    EXPECT_EQ(hostDisplayName(), "");
    EXPECT_EQ(hostAddressForBrowsers(), "box");
    // This name does not resolve and there is no interface address yet, so the browser address
    // ends at 127.0.0.1.
    host("nowhere-box", "127.0.0.1 localhost\n");
    EXPECT_EQ(hostAddressForBrowsers(), "127.0.0.1");
    host("box", "127.0.1.1 box\n");
    // Once an interface has an address outside the loopback range, both functions prefer it to the
    // short name.
    addAddress("192.0.2.1/24");
    EXPECT_EQ(hostDisplayName(), "192.0.2.1");
    EXPECT_EQ(hostAddressForBrowsers(), "192.0.2.1");

    // "localhost.localdomain" has a dot and passes as a full name, but the display name still
    // skips it in favour of the interface address.
    host("localhost", "127.0.0.1 localhost.localdomain localhost\n");
    EXPECT_EQ(hostFqdn(), "localhost.localdomain");
    EXPECT_EQ(hostDisplayName(), "192.0.2.1");

    host("nowhere-box", "127.0.0.1 localhost\n");
    LogCollector log;
    EXPECT_EQ(hostFqdn(), "");
    EXPECT_NE(log.text().find("Unable to resolve fqdn: "), std::string::npos) << log.text();
    EXPECT_EQ(hostDisplayName(), "192.0.2.1");
}

TEST_F(HostTest, CheckPassesForALocalAddress)
{
    // One case for IPv4 and one for IPv6, because the check has to handle whichever family the
    // name resolves to.
    struct Case {
        const char* hosts;
        const char* resolved;
    } cases[] = {{"127.0.1.1 box\n", "127.0.1.1"}, {"::1 box\n", "::1"}};
    for (const Case& c : cases) {
        host("box", c.hosts);
        LogCollector log;
        EXPECT_NO_THROW(checkHostname()) << c.hosts;
        EXPECT_NE(log.text().find(std::string("Checking hostname: 'box' is resolved to ") + c.resolved + "\n"),
                  std::string::npos)
            << log.text();
        EXPECT_NE(log.text().find("Checking hostname is sucessfull.\n"), std::string::npos) << log.text();
    }
}

TEST_F(HostTest, CheckIsNotDisturbedByAServiceOnItsLookupPort)
{
    host("box", "127.0.1.1 box\n");
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    // The listener occupies this port on the very address "box" resolves to. A check that tried to
    // bind the same pair would fail with "address already in use".
    address.sin_port = htons(33333);
    ::inet_pton(AF_INET, "127.0.1.1", &address.sin_addr);
    ASSERT_EQ(::bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    EXPECT_NO_THROW(checkHostname());
    ::close(listener);
}

// The names resolve, but no local interface has these addresses, so the failure comes from bind
// and not from the lookup. The error carries one line, and its four attributes are all zero.
TEST_F(HostTest, CheckFailsForAnotherMachinesAddressAtTheBind)
{
    struct Case {
        const char* hosts;
        const char* text;
    } cases[] = {
        {"192.0.2.99 box\n", "Can't bind to socket: Cannot assign requested address\n(hostname='box', ip=192.0.2.99)"},
        {"2001:db8::99 box\n",
         "Can't bind to socket: Cannot assign requested address\n(hostname='box', ip=2001:db8::99)"},
    };
    for (const Case& c : cases) {
        host("box", c.hosts);
        error e = checkFailure();
        ASSERT_EQ(e.lines.size(), 1u);
        EXPECT_EQ(e.lines.back(), c.text);
        EXPECT_EQ(e.e_class, 0);
        EXPECT_EQ(e.repeat, 0);
        EXPECT_EQ(e.sysState, 0);
        EXPECT_EQ(e.support, 0);
    }
}

TEST_F(HostTest, CheckFailsWithTheResolverTextForAnUnknownName)
{
    host("nowhere-box", "127.0.0.1 localhost\n");
    error e = checkFailure();
    const std::string prefix = "Can't detect host nowhere-box IPv4/IPv6 addresses: ";
    // The resolver's own wording varies between systems, so only the part before it is compared;
    // the next line demands that some wording follows.
    EXPECT_EQ(e.lines.back().compare(0, prefix.size(), prefix), 0) << e.lines.back();
    EXPECT_GT(e.lines.back().size(), prefix.size());
}

TEST_F(HostTest, LoopbackAloneGivesNoInterfaces)
{
    EXPECT_TRUE(interfaceList().empty());
    EXPECT_EQ(firstInterfaceAddress(), "");
}

TEST_F(HostTest, InterfacesAreListedAndTheFirstIsChosenByNameThenAddress)
{
    // Added out of order on purpose: "lo" gets .9 before .3, so the .3 expected at the end has to
    // come from sorting and not from the order of creation.
    addAddress("192.0.2.9/24");
    addAddress("10.1.2.3/8", "lo:0");
    addAddress("192.0.2.5/24", "lo:1");
    addAddress("192.0.2.3/24");

    std::vector<InterfaceInfo> list = interfaceList();
    // Only the four added addresses count; two of them share the name "lo", so there is one record
    // per address, not per interface.
    ASSERT_EQ(list.size(), 4u);
    for (const InterfaceInfo& record : list) {
        char text[INET_ADDRSTRLEN];
        struct in_addr address;
        // The record holds the address in network byte order, as inet_ntop expects it; in host
        // order the text would come out reversed on a little-endian machine.
        address.s_addr = record.address;
        EXPECT_EQ(record.addressText, ::inet_ntop(AF_INET, &address, text, sizeof text));
        if (record.name == "lo") {
            EXPECT_EQ(record.hardwareText, "00:00:00:00:00:00");
        } else {
            EXPECT_TRUE(record.name == "lo:0" || record.name == "lo:1") << record.name;
            EXPECT_EQ(record.hardwareText, "");  // aliases carry no hardware address
            EXPECT_EQ(record.netmaskText, record.name == "lo:0" ? "255.0.0.0" : "255.255.255.0");
        }
    }
    // "lo" sorts before its aliases, whose addresses are smaller.
    EXPECT_EQ(firstInterfaceAddress(), "192.0.2.3");
}
