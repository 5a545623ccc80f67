// SPDX-License-Identifier: MIT
// Creating the handle, preparing addresses on both lookup paths, binding and connecting.
#include <arpa/inet.h>

#include <cstring>
#include <memory>

#include "platform/sockapi.h"
#include "tests/socket/core_fixture.h"
#include "tests/support/hosts_standin.h"

namespace hopcheck::test {
namespace {

// The reports of a refused connect up to the error, in order: the handle is made after the lookup
// has finished, so SR_SocketCreated precedes SR_Error. The raising test expects exactly this list,
// while the one without RaiseExcept appends SR_Connected.
const std::vector<THookSocketReason> kRefusedReports = {SR_ResolveStart, SR_ResolveDone, SR_SocketCreated, SR_Error};

TEST_F(CoreTest, RefusedConnectRaisesAfterTheErrorReportAndReportsNoConnect) {
    // The refusal depends on nothing listening on this port when ConnectTo runs.
    const std::string port = std::to_string(FreeLoopbackPort());
    Sock.RaiseExcept = true;
    try {
        Sock.ConnectTo("127.0.0.1", port);
        // FAIL returns from the test body, so a ConnectTo that comes back normally skips the
        // checks after the handler.
        FAIL() << "no exception";
    } catch (const ESocketError& e) {
        EXPECT_STREQ("TCP/IP Socket error 10061: Connection refused", e.what());
        EXPECT_EQ(10061, e.ErrorCode);
        EXPECT_EQ("Connection refused", e.ErrorMessage);
    }
    EXPECT_EQ(kRefusedReports, Reasons());
    // An error report carries the code and the text joined by a comma.
    EXPECT_EQ(std::vector<std::string>{"10061,Connection refused"}, ValuesOf(SR_Error));
    EXPECT_EQ(std::vector<std::string>{"127.0.0.1:" + port}, ValuesOf(SR_ResolveStart));
    EXPECT_EQ(10061, Sock.LastErrorCode());
    EXPECT_NE(-1, Sock.SocketHandle) << "a handle whose connect failed stays open";
}

TEST_F(CoreTest, RefusedConnectWithoutRaiseExceptReportsTheAttempt) {
    const std::string port = std::to_string(FreeLoopbackPort());
    Sock.ConnectTo("127.0.0.1", port);
    EXPECT_EQ(10061, Sock.LastErrorCode());
    EXPECT_EQ("Connection refused", Sock.LastErrorText());
    std::vector<THookSocketReason> expected = kRefusedReports;
    // Without an exception ConnectTo goes on to its last report, so SR_Connected marks the end of
    // the attempt and not its success. LastErrorCode tells the two apart.
    expected.push_back(SR_Connected);
    EXPECT_EQ(expected, Reasons());
    EXPECT_EQ(std::vector<std::string>{"127.0.0.1:" + port}, ValuesOf(SR_Connected));
}

TEST_F(CoreTest, UnresolvableNameFailsWithoutMakingAHandle) {
    Sock.ConnectTo("no-such-host.invalid", "80");
    EXPECT_EQ(11001, Sock.LastErrorCode());
    EXPECT_EQ("Host not found", Sock.LastErrorText());
    // The lookup comes before the handle is made, so a failed name leaves -1 and no
    // SR_SocketCreated. SR_ResolveDone is still reported, ahead of the error.
    EXPECT_EQ(-1, Sock.SocketHandle);
    const std::vector<THookSocketReason> expected = {SR_ResolveStart, SR_ResolveDone, SR_Error, SR_Connected};
    EXPECT_EQ(expected, Reasons());
    EXPECT_EQ(std::vector<std::string>{"no-such-host.invalid:80"}, ValuesOf(SR_Connected));
}

TEST_F(CoreTest, ConnectsOverIPv6LoopbackAndExchangesBytes) {
    TLoopbackPeer peer(true);
    peer.Accept().ReadUntil("ping\r\n").Send("pong\r\n");
    // Start and ConnectTo are called directly because the fixture's Connect clears Reports, and
    // the value of SR_SocketCreated is checked below.
    peer.Start();
    Sock.ConnectTo("::1", peer.PortText());
    ASSERT_EQ(0, Sock.LastErrorCode()) << Sock.LastErrorText();
    EXPECT_TRUE(Sock.UsingIPv6);
    EXPECT_EQ(std::vector<std::string>{"IPv6"}, ValuesOf(SR_SocketCreated));
    EXPECT_EQ(AF_IPV6, Sock.RemoteEndpoint.Family);
    // PortNet is in network byte order, hence htons on the peer's host-order port.
    EXPECT_EQ(htons(peer.Port()), Sock.RemoteEndpoint.PortNet());
    EXPECT_EQ(AF_IPV6, Sock.LocalEndpoint.Family);
    Sock.SendText("ping\r\n");
    EXPECT_EQ("pong", Sock.ReadLine(kLongWait));
    EXPECT_EQ(0, Sock.LastErrorCode());
    EXPECT_TRUE(peer.Wait());
}

TEST_F(CoreTest, HandleOfOneFamilyResolvesOnlyInThatFamily) {
    TLoopbackPeer peer(true);
    // The pause keeps the peer's side open for a while after the accept, as this test exchanges no
    // bytes that would hold the script.
    peer.Accept().Pause(50);
    Connect(peer);
    // "localhost" has only an IPv4 address here; the IPv6 handle cannot take it.
    Sock.PrepareAddress("localhost", "80");
    EXPECT_NE(0, Sock.LastErrorCode());
    EXPECT_TRUE(peer.Wait());
}

TEST_F(CoreTest, TwoPassesFallBackToTheOtherFamily) {
    // With the IPv4 preference off, IPv6 is tried first. "localhost" has only an IPv4 address
    // here, so an AF_IPV4 result has to come from the second pass.
    Sock.PreferIP4 = false;
    const TSocketAddress a = Sock.PrepareAddress("localhost", "8080");
    EXPECT_EQ(0, Sock.LastErrorCode());
    EXPECT_EQ(AF_IPV4, a.Family);
    EXPECT_EQ(htons(8080), a.PortNet());
    const uint8_t loopback[4] = {127, 0, 0, 1};
    EXPECT_EQ(0, std::memcmp(loopback, a.IPv4Bytes(), 4));
}

TEST(NumericHost, TheLibrarysParseDecidesWhatIsAnAddress) {
    // Family 0 means the text is no address. Hex digits alone ("cafe") or a colon alone ("a:b") do
    // not make one, while the short form "127.1" does. Brackets and a trailing blank are refused.
    const std::pair<const char*, int> families[] = {
        {"127.0.0.1", AF_IPV4}, {"127.1", AF_IPV4},   {"::1", AF_IPV6},   {"1::", AF_IPV6}, {"::", AF_IPV6},
        {"fe80::1%1", AF_IPV6}, {"cafe", 0},          {"beef", 0},        {"db", 0},        {"a:b", 0},
        {"example.test", 0},    {"", 0},              {"[::1]", 0},       {"1.2.3.4 ", 0},
    };
    for (const auto& [host, family] : families) EXPECT_EQ(family, TBlockSocket::NumericHostFamily(host)) << host;
    TSocketAddress address;
    ASSERT_EQ(AF_IPV6, TBlockSocket::NumericHostFamily("fe80::1%1", &address));
    // fe80::1 is the bytes FE 80, then zeros, then 01, so checking the first and the last byte
    // shows that both sides of the "::" were placed correctly.
    EXPECT_EQ(0xFE, address.IPv6Bytes()[0]);
    EXPECT_EQ(1, address.IPv6Bytes()[15]);
    // The text is written anew from the parsed address and not copied from the input: the short
    // form 127.1 comes out with all four parts, and the scope "%1" is gone from the IPv6 text.
    EXPECT_EQ("127.0.0.1", TBlockSocket::NumericHostText("127.1"));
    EXPECT_EQ("fe80::1", TBlockSocket::NumericHostText("fe80::1%1"));
    EXPECT_EQ("", TBlockSocket::NumericHostText("cafe"));
}

TEST_F(CoreTest, HexDigitNamesAreLookedUpAsNames) {
    THostsStandIn hosts({{"beef", "127.0.0.1"}, {"cafe", "127.0.0.1"}, {"db", "127.0.0.1"}});
    for (const char* name : {"beef", "cafe", "db"}) {
        SCOPED_TRACE(name);
        TLoopbackPeer peer;
        peer.Accept().Send("hi").ReadToClose();
        peer.Start();
        Sock.ConnectTo(name, peer.PortText());
        ASSERT_EQ(0, Sock.LastErrorCode()) << Sock.LastErrorText();
        EXPECT_EQ("hi", Sock.ReadExact(2, kLongWait));
        std::vector<std::string> list;
        Sock.LookupHost(name, list);
        EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, list);
        Sock.CloseConnection();
        ASSERT_TRUE(peer.Wait());
    }
}

TEST_F(CoreTest, PortNumberOutsideTheRangeIsRefusedNotWrapped) {
    TLoopbackPeer peer;
    peer.Start();
    // The peer is listening so that a wrapped port would show. With port 40000 the text is 105536,
    // which cut to 16 bits is 40000 again, and the connect would succeed. Adding 131072 wraps
    // twice, and the twenty-digit number does not fit 64 bits either.
    const std::string wrapped = std::to_string(peer.Port() + 65536);
    for (const std::string& port : {wrapped, std::to_string(peer.Port() + 131072), std::string("-1"),
                                     std::string("99999999999999999999")}) {
        Reports.clear();
        Sock.ConnectTo("127.0.0.1", port);
        EXPECT_EQ(10022, Sock.LastErrorCode()) << port;
        EXPECT_EQ(-1, Sock.SocketHandle) << port;
        // The port is refused during address preparation, so SR_SocketCreated is missing although
        // the host is a valid literal.
        const std::vector<THookSocketReason> expected = {SR_ResolveStart, SR_ResolveDone, SR_Error, SR_Connected};
        EXPECT_EQ(expected, Reasons()) << port;
        Sock.CloseConnection();
    }
    // The comma operator runs BindTo first and then yields the code it left.
    EXPECT_EQ(10022, (Sock.BindTo("127.0.0.1", "70000"), Sock.LastErrorCode()));
}

TEST_F(CoreTest, BindToTheWildcardOnAFreshObjectDoesNothing) {
    // The wildcard address with port 0 requests nothing specific, so BindTo returns before the
    // lookup: no handle, no report and no error.
    Sock.BindTo("0.0.0.0", "0");
    EXPECT_EQ(-1, Sock.SocketHandle);
    EXPECT_TRUE(Reports.empty());
    EXPECT_EQ(0, Sock.LastErrorCode());
}

TEST_F(CoreTest, BindToLoopbackMakesTheHandleAndReadsTheLocalEndpoint) {
    Sock.BindTo("127.0.0.1", "0");
    ASSERT_EQ(0, Sock.LastErrorCode()) << Sock.LastErrorText();
    EXPECT_NE(-1, Sock.SocketHandle);
    EXPECT_EQ(AF_IPV4, Sock.LocalEndpoint.Family);
    EXPECT_NE(0, Sock.LocalEndpoint.PortNet());
    const std::vector<THookSocketReason> expected = {SR_ResolveStart, SR_ResolveDone, SR_SocketCreated, SR_Bound};
    EXPECT_EQ(expected, Reasons());
    EXPECT_EQ(std::vector<std::string>{"127.0.0.1:0"}, ValuesOf(SR_Bound));

    // The bound handle is the one that connects.
    TLoopbackPeer peer;
    peer.Accept().Pause(20);
    const int handle = Sock.SocketHandle;
    // The port is compared as well as the handle, because a handle closed and made anew could get
    // the same number but would lose the bound port.
    const uint16_t localPort = Sock.LocalEndpoint.PortNet();
    peer.Start();
    Sock.ConnectTo(peer.Host(), peer.PortText());
    EXPECT_EQ(0, Sock.LastErrorCode());
    EXPECT_EQ(handle, Sock.SocketHandle);
    EXPECT_EQ(localPort, Sock.LocalEndpoint.PortNet());
    EXPECT_TRUE(peer.Wait());
}

TEST_F(CoreTest, SecondConnectOnAConnectedHandleFails) {
    TLoopbackPeer peer;
    // The pause holds the first connection open while the second connect is tried on the same
    // handle.
    peer.Accept().Pause(50);
    Connect(peer);
    Sock.ConnectTo(peer.Host(), peer.PortText());
    EXPECT_EQ(10056, Sock.LastErrorCode());
    EXPECT_EQ("Socket is already connected", Sock.LastErrorText());
    EXPECT_TRUE(peer.Wait());
}

TEST_F(CoreTest, ClosedObjectConnectsAgainWithAFreshHandle) {
    TLoopbackPeer peer;
    // One script serves two connections, and each Accept starts the next one. The texts are
    // recorded per connection, which shows that "two" came over the second.
    peer.Accept().ReadUntil("one").Accept().ReadUntil("two");
    Connect(peer);
    Sock.SendText("one");
    EXPECT_EQ(3, Sock.BytesSent);
    // These planted bytes tell the two steps apart: CloseConnection must leave them, and the next
    // ConnectTo must drop them along with the sent count.
    Sock.InputBuffer.assign("stale");
    Sock.CloseConnection();
    EXPECT_EQ(-1, Sock.SocketHandle);
    // Connect cleared the earlier reports, so the first one left is the write of "one".
    EXPECT_EQ(SR_BytesWritten, Reasons().front());
    EXPECT_EQ(SR_SocketClosed, Reasons().back());
    EXPECT_TRUE(Sock.InputBuffer == "stale") << "closing keeps the buffer";
    Sock.ConnectTo(peer.Host(), peer.PortText());
    ASSERT_EQ(0, Sock.LastErrorCode());
    EXPECT_TRUE(Sock.InputBuffer.empty()) << "a connect empties the buffer";
    EXPECT_EQ(0, Sock.BytesSent);
    Sock.SendText("two");
    EXPECT_TRUE(peer.Wait());
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), peer.ReceivedPerConnection());
}

TEST_F(CoreTest, AbortConnectionDropsQueuedOptions) {
    Sock.QueuedOptions.push_back(std::make_unique<TSocketOption>());
    Sock.QueuedOptions.push_back(std::make_unique<TSocketOption>());
    // The error is set beforehand so that the zero checked below shows that AbortConnection resets
    // it. SR_SocketClosed is reported even though no handle was ever made.
    Sock.SetLastError(10060);
    Sock.AbortConnection();
    EXPECT_TRUE(Sock.QueuedOptions.empty());
    EXPECT_EQ(0, Sock.LastErrorCode());
    EXPECT_EQ(std::vector<THookSocketReason>{SR_SocketClosed}, Reasons());
}

TEST_F(CoreTest, CreateSocketEventFollowsTheCreatedReport) {
    TLoopbackPeer peer;
    peer.Accept();
    std::vector<std::string> order;
    Sock.OnCreateSocket = [&](TBlockSocket* s) { order.push_back("created handle " + std::to_string(s->SocketHandle != -1)); };
    // This replaces the fixture's recorder, so the report and the event go into one list and their
    // order can be compared. Both hooks have to be set before ConnectTo makes the handle.
    Sock.OnStatus = [&](TBlockSocket*, THookSocketReason r, const std::string&) {
        if (r == SR_SocketCreated) order.push_back("report");
    };
    peer.Start();
    Sock.ConnectTo(peer.Host(), peer.PortText());
    EXPECT_EQ((std::vector<std::string>{"report", "created handle 1"}), order);
    EXPECT_TRUE(peer.Wait());
}

TEST(CoreAddrInfoChoice, FollowsTheLibraryFlagsAndTheFamily) {
    struct TCase {
        bool Library, AddOn;
        TSocketFamily Family;
        bool Expected;
    };
    // The library flag alone is enough. Without it the add-on counts only for a socket fixed to
    // IPv6: the same flags give false for SF_Any and SF_IP4.
    const TCase cases[] = {
        {true, false, SF_Any, true}, {false, false, SF_Any, false}, {false, true, SF_Any, false},
        {false, true, SF_IP4, false}, {false, true, SF_IP6, true},  {false, false, SF_IP6, false},
    };
    // Both flags are globals shared with the other tests, so their values are saved here and put
    // back after the loop.
    const bool library = HasAddrInfoApi, addOn = HasIPv6AddOnApi;
    for (const TCase& c : cases) {
        HasAddrInfoApi = c.Library;
        HasIPv6AddOnApi = c.AddOn;
        TStreamSocket s;
        s.SetFamily(c.Family);
        // An ASSERT here would return before the flags are restored, so the check has to be an
        // EXPECT.
        EXPECT_EQ(c.Expected, s.CanUseAddrInfo()) << c.Library << c.AddOn << int(c.Family);
    }
    HasAddrInfoApi = library;
    HasIPv6AddOnApi = addOn;
}

// Runs a test body with the classic lookup path, restoring the flags afterwards.
class ClassicPathTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        classic_ = std::make_unique<TClassicLookupScope>();
        // After a fatal failure in SetUp GoogleTest skips the test body, so no test of this class
        // runs on the other lookup path unnoticed.
        ASSERT_FALSE(Sock.CanUseAddrInfo());
    }
    void TearDown() override {
        // The scope ends here explicitly, before the base class tears down, instead of lasting
        // until the fixture is destroyed.
        classic_.reset();
        CoreTest::TearDown();
    }

private:
    std::unique_ptr<TClassicLookupScope> classic_;
};

TEST_F(ClassicPathTest, ConnectsByLiteralAndByName) {
    for (const char* host : {"127.0.0.1", "localhost"}) {
        TLoopbackPeer peer;
        peer.Accept().ReadUntil("hi");
        peer.Start();
        Sock.ConnectTo(host, peer.PortText());
        ASSERT_EQ(0, Sock.LastErrorCode()) << host << ": " << Sock.LastErrorText();
        EXPECT_EQ(htons(peer.Port()), Sock.RemoteEndpoint.PortNet());
        Sock.SendText("hi");
        EXPECT_TRUE(peer.Wait());
        // Without the close the next round would connect on a handle already in use and fail with
        // 10056.
        Sock.CloseConnection();
    }
}

TEST_F(ClassicPathTest, PortsFromServiceNamesAndNumbers) {
    struct TCase {
        const char* Port;
        uint16_t Expected;
    };
    // "http" needs the service lookup, the others are read as numbers. 0 and 65535 are the ends of
    // the accepted range, and leading zeros are allowed.
    const TCase cases[] = {{"http", 80}, {"0", 0}, {"8080", 8080}, {"65535", 65535}, {"007", 7}};
    for (const TCase& c : cases) {
        const TSocketAddress a = Sock.PrepareAddress("127.0.0.1", c.Port);
        EXPECT_EQ(0, Sock.LastErrorCode()) << c.Port;
        EXPECT_EQ(AF_IPV4, a.Family);
        EXPECT_EQ(htons(c.Expected), a.PortNet()) << c.Port;
    }
    // In the classic address functions this address has the same value as the failure result
    // INADDR_NONE, so a check on the value alone would refuse it.
    const TSocketAddress all = Sock.PrepareAddress("255.255.255.255", "1");
    EXPECT_EQ(0, Sock.LastErrorCode());
    const uint8_t ones[4] = {255, 255, 255, 255};
    EXPECT_EQ(0, std::memcmp(ones, all.IPv4Bytes(), 4));
}

TEST_F(ClassicPathTest, PortWithoutMeaningIsRefusedAsInvalidArgument) {
    // 65536 is the first number past the range. Empty text and a leading blank are refused too, so
    // the text is not trimmed or read as 0.
    for (const char* port : {"65536", "-1", "abc", "", "99999999999999999999", " 80"}) {
        Reports.clear();
        Sock.ConnectTo("127.0.0.1", port);
        EXPECT_EQ(10022, Sock.LastErrorCode()) << "'" << port << "'";
        EXPECT_EQ("Invalid argument", Sock.LastErrorText());
        EXPECT_EQ(-1, Sock.SocketHandle);
        const std::vector<THookSocketReason> expected = {SR_ResolveStart, SR_ResolveDone, SR_Error, SR_Connected};
        EXPECT_EQ(expected, Reasons()) << port;
    }
    // BindTo follows the same rule as ConnectTo, and the code can still be read after the throw.
    Sock.RaiseExcept = true;
    EXPECT_THROW(Sock.BindTo("127.0.0.1", "70000"), ESocketError);
    EXPECT_EQ(10022, Sock.LastErrorCode());
}

TEST_F(ClassicPathTest, UnresolvableNameLeavesTheLookupError) {
    Sock.ConnectTo("no-such-host.invalid", "80");
    // The code and text match those CoreTest expects for the same name, so callers need not know
    // which lookup path ran.
    EXPECT_EQ(11001, Sock.LastErrorCode());
    EXPECT_EQ("Host not found", Sock.LastErrorText());
    EXPECT_EQ(-1, Sock.SocketHandle);
}

}  // namespace
}  // namespace hopcheck::test
