// SPDX-License-Identifier: MIT
// The SOCKS 5 / 4 / 4a client against scripted loopback proxies: the exact request bytes,
// reply decoding, refusals and transport errors, the endpoint answers and a SOCKS bind.
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/proxy/proxy_fixture.h"

namespace hopcheck::test {
namespace {

// One step of a scripted proxy: the bytes the client must send, then the proxy's answer.
using TExchange = std::vector<std::pair<std::string, std::string>>;

// Runs Exchange on the peer's first connection: reads exactly what the client must send
// and answers.
void Script(TLoopbackPeer& Peer, const TExchange& Exchange) {
    // The script is laid down in full before the caller runs Start; the caller can add further
    // steps after it, such as ReadToClose.
    Peer.Accept();
    for (const auto& [expected, answer] : Exchange) {
        // An empty side is skipped, so {kGreeting, ""} reads the greeting and answers nothing.
        // Just the number of bytes matters here; their content is compared afterwards, through
        // Expected and the peer's Received.
        if (!expected.empty()) Peer.ReadCount(expected.size());
        if (!answer.empty()) Peer.Send(answer);
    }
}

// Joins the client's side of all steps into the stream that the peer should have received.
std::string Expected(const TExchange& Exchange) {
    std::string out;
    for (const auto& step : Exchange) out += step.first;
    return out;
}

// Version 5, one method offered, method 0 (no authentication).
const std::string kGreeting = Bytes({5, 1, 0});
// With a user name set, two methods are offered: 2 (user name and password) first, then 0.
const std::string kGreetingWithUser = Bytes({5, 2, 2, 0});
const std::string kNoAuth = Bytes({5, 0});
const std::string kUserPass = Bytes({5, 2});
// The password step has its own version number, 1, followed by status 0 for success.
const std::string kAuthOk = Bytes({1, 0});
const std::string kV5Ok = Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 80});
// SOCKS 4 puts the port before the address. The first byte is 0, not 4, and 0x5A is 90, the code
// for a granted request.
const std::string kV4Ok = Bytes({0, 0x5A, 0, 80, 127, 0, 0, 1});
// CONNECT example.test:80 as a SOCKS 5 name.
const std::string kNameRequest = Bytes({5, 1, 0, 3, 12}) + "example.test" + Bytes({0, 80});

// Adds the proxy settings to the fixture's shared Sock. Several tests use a local socket instead,
// to start each case from default settings.
class SocksClient : public ProxyTest {
protected:
    void UseProxy(TLoopbackPeer& Peer) {
        Sock.SocksIP = Peer.Host();
        Sock.SocksPort = Peer.PortText();
    }
};

// Each case plays a full handshake, then checks three things: the reported endpoints, the status
// reports, and, once the connection is closed, the exact bytes sent.
TEST_F(SocksClient, ProxiedConnectSendsTheExactRequestAndAnswersWithTheProxiedEnds) {
    struct Case {
        const char* name;
        TSocksType type;
        std::string user, password;
        bool resolver;
        std::string host, port;
        TExchange exchange;
        // The bound end comes from the proxy's reply, the remote port from the request. In the ::1
        // row they differ: the client asks for 443 and the proxy answers 80.
        std::string boundIP, boundPort;
        int remotePort;
    };
    // 255 is the longest name that the one-byte length can express; 256 is refused in a later
    // test.
    const std::string longName(255, 'n');
    // A SOCKS 4 user id ends with a zero byte and has no length byte, so 300 bytes are allowed
    // there.
    const std::string longUser(300, 'u');
    const std::string ipv6Loopback = Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    const std::vector<Case> cases = {
        {"SOCKS 5, a name handed to the proxy", ST_Socks5, "", "", true, "example.test", "80",
         {{kGreeting, kNoAuth}, {kNameRequest, kV5Ok}}, "127.0.0.1", "80", 80},
        {"SOCKS 5, user name and password; reply with a name", ST_Socks5, "alice", "pw", true, "10.0.0.1", "8080",
         {{kGreetingWithUser, kUserPass},
          {Bytes({1, 5}) + "alice" + Bytes({2}) + "pw", kAuthOk},
          {Bytes({5, 1, 0, 1, 10, 0, 0, 1, 0x1F, 0x90}), Bytes({5, 0, 0, 3, 4}) + "abcd" + Bytes({0x1F, 0x90})}},
         "abcd", "8080", 8080},
        {"SOCKS 5, empty password still sends its length; IPv6 target and reply", ST_Socks5, "bob", "", true, "::1",
         "443",
         {{kGreetingWithUser, kUserPass},
          {Bytes({1, 3}) + "bob" + Bytes({0}), kAuthOk},
          {Bytes({5, 1, 0, 4}) + ipv6Loopback + Bytes({1, 0xBB}), Bytes({5, 0, 0, 4}) + ipv6Loopback + Bytes({0, 80})}},
         "::1", "80", 443},
        {"SOCKS 5, a name of hex digits is a name, not an address", ST_Socks5, "", "", true, "cafe", "80",
         {{kGreeting, kNoAuth}, {Bytes({5, 1, 0, 3, 4}) + "cafe" + Bytes({0, 80}), kV5Ok}}, "127.0.0.1", "80", 80},
        {"SOCKS 5, a scoped IPv6 address", ST_Socks5, "", "", true, "fe80::1%1", "80",
         {{kGreeting, kNoAuth},
          {Bytes({5, 1, 0, 4, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80}), kV5Ok}},
         "127.0.0.1", "80", 80},
        {"SOCKS 5, user/password chosen though not offered", ST_Socks5, "", "", true, "example.test", "80",
         {{kGreeting, kUserPass}, {Bytes({1, 0, 0}), kAuthOk}, {kNameRequest, kV5Ok}}, "127.0.0.1", "80", 80},
        {"SOCKS 4, local resolution: the name's IPv4 address is sent", ST_Socks4, "", "", false, "localhost", "80",
         {{Bytes({4, 1, 0, 80, 127, 0, 0, 1, 0}), kV4Ok}}, "127.0.0.1", "80", 80},
        {"SOCKS 5, port given as a service name", ST_Socks5, "", "", true, "example.test", "http",
         {{kGreeting, kNoAuth}, {kNameRequest, kV5Ok}}, "127.0.0.1", "80", 80},
        {"SOCKS 5, a name of 255 bytes", ST_Socks5, "", "", true, longName, "80",
         {{kGreeting, kNoAuth}, {Bytes({5, 1, 0, 3, 255}) + longName + Bytes({0, 80}), kV5Ok}}, "127.0.0.1", "80",
         80},
        {"SOCKS 5, reply code 90 counts as success", ST_Socks5, "", "", true, "example.test", "80",
         {{kGreeting, kNoAuth}, {kNameRequest, Bytes({5, 90, 0, 1, 10, 1, 2, 3, 0x12, 0x34})}}, "10.1.2.3", "4660",
         80},
        {"SOCKS 4, address and user id", ST_Socks4, "u", "ignored", true, "10.0.0.1", "8080",
         {{Bytes({4, 1, 0x1F, 0x90, 10, 0, 0, 1, 'u', 0}), kV4Ok}}, "127.0.0.1", "80", 8080},
        {"SOCKS 4a, a name after the user id", ST_Socks4, "u", "", true, "target.test", "80",
         {{Bytes({4, 1, 0, 80, 0, 0, 0, 1, 'u', 0}) + "target.test" + Bytes({0}), kV4Ok}}, "127.0.0.1", "80", 80},
        {"SOCKS 4, reply code 0 counts as success; a long user id", ST_Socks4, longUser, "", true, "10.0.0.1", "80",
         {{Bytes({4, 1, 0, 80, 10, 0, 0, 1}) + longUser + Bytes({0}), Bytes({0, 0, 0x01, 0xBB, 10, 9, 8, 7})}},
         "10.9.8.7", "443", 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLoopbackPeer peer;
        Script(peer, c.exchange);
        // After the handshake the peer acts as the target itself: it takes "ping", answers "pong"
        // and waits for the client to close.
        peer.ReadCount(4).Send("pong").ReadToClose();
        peer.Start();
        TTCPBlockSocket& s = Sock;
        // Sock and Reports outlive a case, so reports of the previous one must go before the next
        // connect.
        Reports.clear();
        UseProxy(peer);
        s.SocksType = c.type;
        s.SocksUsername = c.user;
        s.SocksPassword = c.password;
        s.SocksResolver = c.resolver;
        s.ConnectTo(c.host, c.port);
        ASSERT_EQ(0, s.LastErrorCode()) << s.LastErrorText();
        EXPECT_TRUE(s.SocksInUse);
        EXPECT_FALSE(s.InProxyExchange);
        // The reply code is the second byte of the proxy's last answer in both protocols; a SOCKS
        // 4 exchange has a single step, so its first answer is also the last.
        EXPECT_EQ(c.type == ST_Socks4 ? c.exchange[0].second[1] : c.exchange.back().second[1], s.SocksReplyCode);
        EXPECT_EQ(c.boundIP, s.SocksBoundIP);
        EXPECT_EQ(c.boundPort, s.SocksBoundPort);
        // While a proxy is in use, the local end is the address the proxy bound, not that of the
        // socket to the proxy.
        EXPECT_EQ(c.boundIP, s.LocalAddressText());
        EXPECT_EQ(std::stoi(c.boundPort), s.LocalPortNumber());
        EXPECT_EQ(c.host, s.RemoteAddressText()) << "the target as the caller gave it";
        EXPECT_EQ(c.port, s.ProxiedRemotePort);
        EXPECT_EQ(c.remotePort, s.RemotePortNumber());
        // Two connected reports are expected in this order: first the proxy, then the target as
        // the caller named it.
        EXPECT_EQ((std::vector<std::string>{peer.Host() + ":" + peer.PortText(), c.host + ":" + c.port}),
                  ValuesOf(SR_Connected));
        const std::vector<bool> flags = FlagsAtTransfers();
        // An empty list would equal the vector below, which takes its size from the list, so it
        // has to be ruled out first. The flags are read before the ping, which is no longer part
        // of the exchange.
        EXPECT_FALSE(flags.empty());
        EXPECT_EQ(std::vector<bool>(flags.size(), true), flags) << "every exchange transfer runs in the clear";

        // Afterwards the connection is an ordinary stream to the target.
        s.SendText("ping");
        EXPECT_EQ("pong", s.ReadExact(4, kLongWait));
        s.CloseConnection();
        // The peer must have finished its script before the received bytes are complete. It
        // finishes when it sees the close above.
        ASSERT_TRUE(peer.Wait());
        EXPECT_EQ(Expected(c.exchange) + "ping", peer.Received());
    }
}

TEST_F(SocksClient, RefusalsGive10091AndTransportErrorsStay) {
    struct Case {
        const char* name;
        TSocksType type;
        std::string user;
        TExchange exchange;
        bool closeAfter;  // the proxy closes instead of going silent
        int32_t code;
        // 0 means that the exchange failed before a request was answered for, -1 that the request
        // went out but no valid reply came back. Other values are the server's own code.
        int32_t replyCode;
    };
    // With no user name, the user id is just its zero byte, so the name follows straight after it.
    const std::string v4Request = Bytes({4, 1, 0, 80, 0, 0, 0, 1, 0}) + "example.test" + Bytes({0});
    // The error code depends on how the exchange ends: 10091 when an answer arrives but refuses or
    // makes no sense, 10060 when the proxy goes silent, 10054 when it closes. A success code in an
    // incomplete reply does not count: {5, 0, 0, 1, 127, 0} leaves the reply code at -1.
    const std::vector<Case> cases = {
        {"no acceptable method", ST_Socks5, "", {{kGreeting, Bytes({5, 0xFF})}}, false, 10091, 0},
        {"wrong version in the method choice", ST_Socks5, "", {{kGreeting, Bytes({4, 0})}}, false, 10091, 0},
        {"authentication failed", ST_Socks5, "alice",
         {{kGreetingWithUser, kUserPass}, {Bytes({1, 5}) + "alice" + Bytes({0}), Bytes({1, 1})}}, false, 10091, 0},
        {"target refused (code 5)", ST_Socks5, "",
         {{kGreeting, kNoAuth}, {kNameRequest, Bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})}}, false, 10091, 5},
        {"unknown address type", ST_Socks5, "", {{kGreeting, kNoAuth}, {kNameRequest, Bytes({5, 0, 0, 9})}}, false,
         10091, -1},
        {"wrong version in the reply", ST_Socks5, "", {{kGreeting, kNoAuth}, {kNameRequest, Bytes({4, 0, 0, 1})}},
         false, 10091, -1},
        {"SOCKS 4 reply whose first byte is 4", ST_Socks4, "", {{v4Request, Bytes({4, 0x5A, 0, 80, 127, 0, 0, 1})}},
         false, 10091, -1},
        {"SOCKS 4 rejection (code 91)", ST_Socks4, "", {{v4Request, Bytes({0, 0x5B, 0, 0, 0, 0, 0, 0})}}, false, 10091,
         91},
        {"reply of type 1 cut short", ST_Socks5, "", {{kGreeting, kNoAuth}, {kNameRequest, Bytes({5, 0, 0, 1, 127, 0})}},
         false, 10060, -1},
        {"type 3 reply without its length byte", ST_Socks5, "",
         {{kGreeting, kNoAuth}, {kNameRequest, Bytes({5, 0, 0, 3})}}, false, 10060, -1},
        {"method choice cut short", ST_Socks5, "", {{kGreeting, Bytes({5})}}, false, 10060, 0},
        {"proxy closes after the greeting", ST_Socks5, "", {{kGreeting, ""}}, true, 10054, 0},
        {"proxy closes during the reply", ST_Socks5, "", {{kGreeting, kNoAuth}, {kNameRequest, Bytes({5, 0})}}, true,
         10054, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh socket makes sure that an expected reply code of 0 is not a leftover of an
        // earlier case.
        TTCPBlockSocket s;
        // The cases with cut-off answers run into this time-out, so it sets how long they take.
        s.SocksTimeout = kShortWait;
        s.SocksType = c.type;
        s.SocksUsername = c.user;
        TLoopbackPeer peer;
        Script(peer, c.exchange);
        // This choice separates 10054 from 10060: the same missing bytes give one error if the
        // proxy closes and the other if it stays open.
        if (c.closeAfter)
            peer.Close();
        else
            peer.ReadToClose();  // silent until the client gives up
        peer.Start();
        s.SocksIP = peer.Host();
        s.SocksPort = peer.PortText();
        s.ConnectTo("example.test", "80");
        EXPECT_EQ(c.code, s.LastErrorCode());
        EXPECT_EQ(TBlockSocket::GetErrorDesc(c.code), s.LastErrorText());
        EXPECT_EQ(c.replyCode, s.SocksReplyCode);
        EXPECT_FALSE(s.InProxyExchange);
        EXPECT_EQ("example.test", s.ProxiedRemoteIP) << "copied whether the exchange succeeded or not";
        // The peer may still be reading until the client closes, so this has to come before Wait.
        s.CloseConnection();
        ASSERT_TRUE(peer.Wait());
        EXPECT_EQ(Expected(c.exchange), peer.Received()) << "nothing is sent after the refusal";
    }
}

// An exception can leave the exchange from inside a read or after the answer was judged. Either
// way InProxyExchange has to be false again, or later transfers on the socket would be treated as
// part of the handshake.
TEST_F(SocksClient, RaisedFailuresLeaveTheExchangeFlagCleared) {
    struct Case {
        const char* name;
        std::string answer;
        int32_t code;
    };
    const std::vector<Case> cases = {
        {"closed during the greeting (raised by the read)", "", 10054},
        {"refused method (raised after the exchange)", Bytes({5, 0xFF}), 10091},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTCPBlockSocket s;
        s.RaiseExcept = true;
        // The long wait keeps a time-out from arriving ahead of the expected 10054.
        s.SocksTimeout = kLongWait;
        TLoopbackPeer peer;
        // Three bytes are the whole greeting {5, 1, 0}, as no user name is set.
        peer.Accept().ReadCount(3);
        // With an answer the peer stays open until the client closes, so the error must come from
        // the refused method and not from a lost connection.
        if (!c.answer.empty()) peer.Send(c.answer).ReadToClose();
        peer.Close();
        peer.Start();
        s.SocksIP = peer.Host();
        s.SocksPort = peer.PortText();
        try {
            s.ConnectTo("example.test", "80");
            ADD_FAILURE() << "no exception";
        } catch (const ESocketError& e) {
            EXPECT_EQ(c.code, e.ErrorCode);
        }
        EXPECT_FALSE(s.InProxyExchange);
        s.CloseConnection();
        ASSERT_TRUE(peer.Wait());
    }
}

TEST_F(SocksClient, ValuesBeyondALengthByteAreRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        size_t user, password, host;
    };
    // In the first, second and fourth rows one value is a single byte above the limit of 255 and
    // the others are within it. The third row shows that a password is checked even when no user
    // name goes with it.
    const std::vector<Case> cases = {
        {"user name of 256 bytes", 256, 1, 4},
        {"password of 256 bytes", 1, 256, 4},
        {"password of 256 bytes without a user name", 0, 256, 4},
        {"host name of 256 bytes", 0, 0, 256},
    };
    // Each case runs with errors stored and with errors raised; the stored code and text must be
    // the same in both modes.
    for (const bool raise : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (raise ? ", raised" : ""));
            TLoopbackPeer peer;  // listens, never accepts: no connection may be made
            TTCPBlockSocket s;
            s.RaiseExcept = raise;
            s.SocksIP = peer.Host();
            s.SocksPort = peer.PortText();
            s.SocksUsername = std::string(c.user, 'u');
            s.SocksPassword = std::string(c.password, 'p');
            try {
                s.ConnectTo(std::string(c.host, 'h'), "80");
                // Reached when ConnectTo returns normally, which is right in the mode without
                // exceptions.
                EXPECT_FALSE(raise) << "no exception";
            } catch (const ESocketError& e) {
                EXPECT_TRUE(raise);
                EXPECT_EQ(10022, e.ErrorCode);
            }
            EXPECT_EQ(10022, s.LastErrorCode());
            EXPECT_EQ("Invalid argument", s.LastErrorText());
            // A handle of -1 means that no socket was created.
            EXPECT_EQ(-1, s.SocketHandle) << "the proxy is not even contacted";
            EXPECT_FALSE(s.InProxyExchange);
        }
    }
    // The request step refuses on its own too when called directly.
    TTCPBlockSocket s;
    // Command 1 is connect. The socket was never connected, so the refusal comes from the length
    // check and not from a failed send.
    EXPECT_FALSE(s.SendSocksRequest(1, std::string(256, 'h'), "80"));
    EXPECT_EQ(10022, s.LastErrorCode());
    EXPECT_FALSE(s.InProxyExchange);
}

TEST_F(SocksClient, LocalResolutionFailuresEndBeforeTheProxyIsContacted) {
    struct Case {
        const char* name;
        TSocksType type;
        const char* host;
        int32_t code;
    };
    // 11001 reports a name without an address; the .invalid domain is reserved and does not
    // resolve. 10047 reports an address of the wrong family, because a SOCKS 4 request has room
    // for four address bytes.
    const std::vector<Case> cases = {
        {"SOCKS 5, a name that does not resolve", ST_Socks5, "no-such-host.invalid", 11001},
        {"SOCKS 4, a name that does not resolve", ST_Socks4, "no-such-host.invalid", 11001},
        {"SOCKS 4, an IPv6 literal", ST_Socks4, "::1", 10047},
        {"SOCKS 4, a scoped IPv6 literal", ST_Socks4, "fe80::1%1", 10047},
    };
    for (const bool raise : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (raise ? ", raised" : ""));
            TLoopbackPeer peer;  // listens, never accepts: no connection may be made
            TTCPBlockSocket s;
            s.RaiseExcept = raise;
            s.SocksIP = peer.Host();
            s.SocksPort = peer.PortText();
            s.SocksType = c.type;
            // Turning the proxy's resolver off moves the lookup to the client, ahead of the
            // connect, so these failures need no proxy.
            s.SocksResolver = false;
            try {
                s.ConnectTo(c.host, "80");
                EXPECT_FALSE(raise) << "no exception";
            } catch (const ESocketError& e) {
                EXPECT_TRUE(raise);
                EXPECT_EQ(c.code, e.ErrorCode);
            }
            EXPECT_EQ(c.code, s.LastErrorCode());
            EXPECT_EQ(TBlockSocket::GetErrorDesc(c.code), s.LastErrorText());
            EXPECT_EQ(-1, s.SocketHandle) << "the proxy is not even contacted";
            EXPECT_FALSE(s.InProxyExchange);
        }
    }
}

TEST_F(SocksClient, LocalResolutionHandsTheProxyAnAddress) {
    // SOCKS 5 with local resolution: the name becomes its address (IPv4 here, the socket's
    // family), an IPv6 literal goes as address type 4; the proxy never sees the name.
    const std::string ipv6Loopback = Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    // The second row keeps address type 4 although the socket is set to IPv4 below: the family
    // steers the lookup of names, not a literal target.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"localhost", Bytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 80})},
        {"::1", Bytes({5, 1, 0, 4}) + ipv6Loopback + Bytes({0, 80})},
    };
    for (const auto& [host, request] : cases) {
        SCOPED_TRACE(host);
        TLoopbackPeer peer;
        Script(peer, {{kGreeting, kNoAuth}, {request, kV5Ok}});
        peer.ReadToClose();
        peer.Start();
        TTCPBlockSocket s;
        s.SocksTimeout = kLongWait;
        // Without a fixed family, localhost could resolve to ::1 and the request bytes would
        // differ.
        s.SetFamily(SF_IP4);
        s.SocksIP = peer.Host();
        s.SocksPort = peer.PortText();
        s.SocksResolver = false;
        s.ConnectTo(host, "80");
        EXPECT_EQ(0, s.LastErrorCode()) << s.LastErrorText();
        EXPECT_EQ(host, s.RemoteAddressText()) << "the endpoint still names the target as given";
        s.CloseConnection();
        ASSERT_TRUE(peer.Wait());
        EXPECT_EQ(kGreeting + request, peer.Received());
    }
}

TEST_F(SocksClient, PickSocksAddressTakesTheFirstAddressTheProtocolCarries) {
    struct Case {
        std::vector<std::string> addresses;
        bool ipv4Only;
        int32_t code;
        const char* address;
    };
    const std::vector<Case> cases = {
        {{"10.0.0.1", "::1"}, true, 0, "10.0.0.1"},
        {{"::1", "10.0.0.1"}, true, 0, "10.0.0.1"},
        {{"::1", "10.0.0.1"}, false, 0, "::1"},
        {{"::1", "fe80::1"}, true, 10047, ""},
        {{"0.0.0.0"}, true, 11001, ""},
        {{"0.0.0.0"}, false, 11001, ""},
        {{}, false, 11001, ""},
    };
    for (const Case& c : cases) {
        // The old text shows that a failed pick clears the result and does not leave it untouched.
        std::string address = "stale";
        EXPECT_EQ(c.code, TTCPBlockSocket::PickSocksAddress(c.addresses, c.ipv4Only, address));
        EXPECT_EQ(c.address, address);
    }
}

TEST_F(SocksClient, ByteHelpersAndReplyDecoding) {
    EXPECT_EQ(Bytes({0x1F, 0x90}), TSocksBlockSocket::WordToBytes(8080));
    EXPECT_EQ(Bytes({0, 0}), TSocksBlockSocket::WordToBytes(0));
    // The position counts from 1: position 1 of {0x12, 0x34} gives 0x1234, and position 2 of {0,
    // 0xFF, 1} gives 0xFF01.
    EXPECT_EQ(0x1234, TSocksBlockSocket::BytesToWord(Bytes({0x12, 0x34}), 1));
    EXPECT_EQ(0xFF01, TSocksBlockSocket::BytesToWord(Bytes({0, 0xFF, 1}), 2));
    // When fewer than two bytes remain at the position, the result is 0 and nothing is read past
    // the end.
    EXPECT_EQ(0, TSocksBlockSocket::BytesToWord(Bytes({0x12}), 1));
    EXPECT_EQ(0, TSocksBlockSocket::BytesToWord(Bytes({0x12, 0x34}), 2));
    EXPECT_EQ(Bytes({10, 0, 0, 1}), TSocksBlockSocket::IPv4ToBytes("10.0.0.1"));
    // Malformed parts do not fail. Numbers wrap to one byte, so 300 becomes 44 and 256 becomes 0;
    // text such as "x" becomes 0, and so do missing parts.
    EXPECT_EQ(Bytes({44, 0, 7, 0}), TSocksBlockSocket::IPv4ToBytes("300.x.7.256"));
    EXPECT_EQ(Bytes({1, 2, 0, 0}), TSocksBlockSocket::IPv4ToBytes("1.2"));

    struct Case {
        const char* name;
        TSocksType type;
        std::string reply, ip, port;
    };
    // Each "too short" row lacks the last byte of a full reply: 8 bytes for SOCKS 4, 10 for type
    // 1, 11 for type 3 with a four-byte name, 22 for type 4. Such a reply yields an empty address
    // and port "0", not a partly decoded one.
    const std::vector<Case> cases = {
        {"SOCKS 4", ST_Socks4, Bytes({0, 90, 0, 80, 127, 0, 0, 1}), "127.0.0.1", "80"},
        {"SOCKS 4 too short", ST_Socks4, Bytes({0, 90, 0, 80, 127, 0, 0}), "", "0"},
        {"type 1", ST_Socks5, Bytes({5, 0, 0, 1, 192, 168, 1, 2, 0xFF, 0xFF}), "192.168.1.2", "65535"},
        {"type 1 too short", ST_Socks5, Bytes({5, 0, 0, 1, 192, 168, 1, 2, 0}), "", "0"},
        {"type 3", ST_Socks5, Bytes({5, 0, 0, 3, 4}) + "abcd" + Bytes({1, 0}), "abcd", "256"},
        {"type 3 too short", ST_Socks5, Bytes({5, 0, 0, 3, 4}) + "abcd" + Bytes({1}), "", "0"},
        {"type 4", ST_Socks5, Bytes({5, 0, 0, 4, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 21}),
         "fe80::9", "21"},
        {"type 4 too short", ST_Socks5, Bytes({5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}), "", "0"},
        {"unknown type", ST_Socks5, Bytes({5, 0, 0, 7, 1, 2, 3, 4, 5, 6}), "", "0"},
        {"header too short", ST_Socks5, Bytes({5, 0, 0}), "", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTCPBlockSocket s;
        s.SocksType = c.type;
        // The decoder is called directly, so no connection is needed; the socket's type alone
        // tells it which layout to expect.
        s.DecodeSocksReply(c.reply);
        EXPECT_EQ(c.ip, s.SocksBoundIP);
        EXPECT_EQ(c.port, s.SocksBoundPort);
    }
}

TEST_F(SocksClient, StartListeningAsksTheProxyToBind) {
    char hostName[256] = {};
    // One byte less than the buffer is passed, so the zeroed last byte ends the string even if the
    // name is cut.
    ASSERT_EQ(0, ::gethostname(hostName, sizeof hostName - 1));
    struct Case {
        const char* name;
        std::string bindIP;
        std::string replyAddress;  // four bytes
        std::string localIP;       // answered afterwards
    };
    const std::vector<Case> cases = {
        {"bound to the loopback address, proxy answers 0.0.0.0", "127.0.0.1", Bytes({0, 0, 0, 0}), "127.0.0.1"},
        {"bound to 0.0.0.0: the host name is asked for", "0.0.0.0", Bytes({10, 1, 2, 3}), "10.1.2.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTCPBlockSocket s;
        s.SetFamily(SF_IP4);
        Reports.clear();
        // Sends this local socket's status to the fixture's Reports, where ValuesOf looks for it.
        s.OnStatus = Sock.OnStatus;
        // Port 0 lets the system choose a free one.
        s.BindTo(c.bindIP, "0");
        ASSERT_EQ(0, s.LastErrorCode()) << s.LastErrorText();
        // Read before StartListening, because the request carries this port, while afterwards
        // LocalPortNumber answers with the proxy's 8080.
        const int port = s.LocalPortNumber();
        ASSERT_NE(0, port);
        const std::string portBytes = TSocksBlockSocket::WordToBytes(static_cast<uint16_t>(port));
        const std::string target = c.bindIP == "0.0.0.0"
                                       ? Bytes({3, static_cast<int>(std::string(hostName).size())}) + hostName
                                       : Bytes({1, 127, 0, 0, 1});
        // The 2 after the version is the bind command, where a connect has 1. The reply's port
        // bytes 0x1F 0x90 are 8080.
        const TExchange exchange = {{kGreeting, kNoAuth},
                                    {Bytes({5, 2, 0}) + target + portBytes,
                                     Bytes({5, 0, 0, 1}) + c.replyAddress + Bytes({0x1F, 0x90})}};
        TLoopbackPeer peer;
        Script(peer, exchange);
        peer.ReadToClose();
        peer.Start();
        s.SocksIP = peer.Host();
        s.SocksPort = peer.PortText();
        s.StartListening();
        EXPECT_EQ(0, s.LastErrorCode()) << s.LastErrorText();
        EXPECT_EQ(c.localIP, s.LocalAddressText());
        EXPECT_EQ(8080, s.LocalPortNumber());
        // No one has connected yet, so there is no remote end to name.
        EXPECT_EQ("", s.RemoteAddressText());
        EXPECT_EQ(std::vector<std::string>{""}, ValuesOf(SR_Listening));
        // Detached first, so that closing the socket adds nothing to Reports.
        s.OnStatus = nullptr;
        s.CloseConnection();
        ASSERT_TRUE(peer.Wait());
        EXPECT_EQ(Expected(exchange), peer.Received());
    }
}

TEST_F(SocksClient, StartListeningRefusedByTheProxyGives11003) {
    TLoopbackPeer peer;
    // The bind request is 10 bytes long for an IPv4 address: 4 of header, 4 of address and 2 of
    // port. The second byte of the answer, 7, is the refusal code.
    peer.Accept().ReadCount(kGreeting.size()).Send(kNoAuth).ReadCount(10).Send(Bytes({5, 7, 0, 1, 0, 0, 0, 0, 0, 0}));
    peer.ReadToClose();
    peer.Start();
    Sock.SetFamily(SF_IP4);
    Sock.BindTo("127.0.0.1", "0");
    Sock.SocksIP = peer.Host();
    Sock.SocksPort = peer.PortText();
    Sock.StartListening();
    // A refused bind is reported as 11003, unlike a refused connect, which gives 10091. The
    // proxy's own code stays readable in SocksReplyCode.
    EXPECT_EQ(11003, Sock.LastErrorCode());
    EXPECT_EQ("Non recoverable error", Sock.LastErrorText());
    EXPECT_EQ(7, Sock.SocksReplyCode);
    Sock.CloseConnection();
    EXPECT_TRUE(peer.Wait());
}

// With no SocksIP set, StartListening works on the local socket itself and the port stays the one
// the system chose.
TEST_F(SocksClient, StartListeningWithoutProxyListensOnTheBoundPort) {
    Sock.BindTo("127.0.0.1", "0");
    Sock.StartListening();
    ASSERT_EQ(0, Sock.LastErrorCode()) << Sock.LastErrorText();
    EXPECT_EQ(std::vector<std::string>{""}, ValuesOf(SR_Listening));
    const int port = Sock.LocalPortNumber();
    ASSERT_NE(0, port);
    TTCPBlockSocket client;
    // The connect completes without an accept call, since the system queues connections for a
    // listening socket.
    client.ConnectTo("127.0.0.1", std::to_string(port));
    EXPECT_EQ(0, client.LastErrorCode()) << "the handle accepts connections";
}

}  // namespace
}  // namespace hopcheck::test
