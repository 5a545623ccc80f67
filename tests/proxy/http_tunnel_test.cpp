// SPDX-License-Identifier: MIT
// The CONNECT tunnel against scripted loopback proxies: the request lines, the reading of
// the reply header and its limits, the connect order and the endpoint answers.
#include <string>
#include <vector>

#include "tests/proxy/proxy_fixture.h"

namespace hopcheck::test {
namespace {

// Runs a client socket's CONNECT exchange against a loopback peer that plays the proxy from a
// script. A test queues the peer's steps, starts it, puts its address into the socket's tunnel
// settings and calls ConnectTo, then checks the error code, the tunnel fields and the bytes left
// to read. The socket is closed before Wait so that a script ending in ReadToClose can finish, and
// the peer's received bytes are compared only after Wait. Some tests make a socket per case to
// start from fresh tunnel state; others reuse the fixture's Sock and so see what one connect
// leaves to the next.
const std::string kEstablished = "HTTP/1.0 200 Connection established\r\n\r\n";

class HttpTunnel : public ProxyTest {
protected:
    // Needs only a constructed peer: the precedence test passes one that is never started.
    void UseProxy(TLoopbackPeer& Peer) {
        Sock.HTTPTunnelIP = Peer.Host();
        Sock.HTTPTunnelPort = Peer.PortText();
    }
};

TEST_F(HttpTunnel, RequestLinesCarryTheTargetAndCredentials) {
    struct Case {
        const char* name;
        std::string host, port, user, password;
        std::string request;
        std::string remoteText;
        int remotePort;
    };
    // The credentials are the Base64 of user, colon and password, and the colon stays when the
    // password is empty: alice alone gives YWxpY2U6, which is "alice:". The service name https is
    // already 443 when the request line is written. An IPv6 literal gets brackets in the request
    // and in the remote text, while cafe, all hex digits but a name, goes out bare.
    const std::vector<Case> cases = {
        {"name and port", "target.test", "443", "", "", "CONNECT target.test:443 HTTP/1.0\r\n\r\n", "target.test", 443},
        {"service name as port", "target.test", "https", "", "", "CONNECT target.test:443 HTTP/1.0\r\n\r\n",
         "target.test", 443},
        {"IPv6 literal in brackets", "::1", "443", "", "", "CONNECT [::1]:443 HTTP/1.0\r\n\r\n", "[::1]", 443},
        {"a name of hex digits without brackets", "cafe", "443", "", "", "CONNECT cafe:443 HTTP/1.0\r\n\r\n", "cafe",
         443},
        {"user without password", "target.test", "443", "alice", "",
         "CONNECT target.test:443 HTTP/1.0\r\nProxy-Authorization: Basic YWxpY2U6\r\n\r\n", "target.test", 443},
        {"user and password", "10.0.0.1", "8443", "alice", "secret",
         "CONNECT 10.0.0.1:8443 HTTP/1.0\r\nProxy-Authorization: Basic YWxpY2U6c2VjcmV0\r\n\r\n", "10.0.0.1", 8443},
        {"password without user sends no credentials", "target.test", "443", "", "secret",
         "CONNECT target.test:443 HTTP/1.0\r\n\r\n", "target.test", 443},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLoopbackPeer peer;
        // The four bytes read after the request are the test's "ping", so "pong" comes back only
        // if payload passes through the tunnel unchanged.
        peer.Accept().ReadUntil("\r\n\r\n").Send(kEstablished).ReadCount(4).Send("pong").ReadToClose();
        peer.Start();
        // Sock and its reports outlive a case; without this the counts below would add up over the
        // table.
        Reports.clear();
        UseProxy(peer);
        Sock.HTTPTunnelUser = c.user;
        Sock.HTTPTunnelPass = c.password;
        Sock.ConnectTo(c.host, c.port);
        ASSERT_EQ(0, Sock.LastErrorCode()) << Sock.LastErrorText();
        EXPECT_TRUE(Sock.TunnelEstablished);
        EXPECT_FALSE(Sock.InProxyExchange);
        EXPECT_EQ(c.remoteText, Sock.RemoteAddressText());
        EXPECT_EQ(c.remotePort, Sock.RemotePortNumber());
        EXPECT_EQ(std::to_string(c.remotePort), Sock.TunnelTargetPort);
        // The CONNECT line and the closing empty line make two sends, and the credentials line a
        // third. The user alone decides: a password without a user still gives two.
        EXPECT_EQ(c.user.empty() ? 2 : 3, CountOf(SR_BytesWritten)) << "one send per line";
        EXPECT_EQ(std::vector<std::string>{peer.Host() + ":" + peer.PortText()}, ValuesOf(SR_Connected))
            << "only the proxy connect is reported";
        // Taken before the ping, so the payload's own transfers are not among the flags. The
        // expected vector borrows its length from the actual one: the number of transfers is left
        // open and a single false flag fails.
        const std::vector<bool> flags = FlagsAtTransfers();
        EXPECT_EQ(std::vector<bool>(flags.size(), true), flags);

        Sock.SendText("ping");
        EXPECT_EQ("pong", Sock.ReadExact(4, kLongWait));
        Sock.CloseConnection();
        ASSERT_TRUE(peer.Wait());
        // The whole stream is compared, so a stray byte between the request's empty line and the
        // payload would show.
        EXPECT_EQ(c.request + "ping", peer.Received());
    }
}

TEST_F(HttpTunnel, ReplyHeaderDecidesTheOutcome) {
    struct Case {
        const char* name;
        std::string reply;
        size_t piece;  // 0: one send
        // The socket's error after ConnectTo; 0 goes with an established tunnel, 10091 with a
        // reply that was read whole but refused.
        int32_t code;
        bool established;
        std::string rest;    // what the next reads find after the header
        std::string status;  // the status line kept
    };
    // Long enough to overrun the 200 characters kept of a status line. In the bounded case
    // "HTTP/1.1 403 " takes 13, the two replaced control characters 2 and "[31m" 4, which leaves
    // room for 181 of the 300 x's.
    const std::string longReason(300, 'x');
    // Reading stops at the first empty line, so a body, or the 200 that follows a 100, stays in
    // the stream as rest. "HTTP/2.0 200", 12 characters, is taken as a status line, while the
    // shorter "HTTP/2 200" is not and leaves the kept status empty. The byte strings are split
    // after \x9b because a hex escape would otherwise swallow the digits that follow it.
    const std::vector<Case> cases = {
        {"200 with reason, bytes after the header stay", "HTTP/1.1 200 Connection established\r\n\r\nHELLO", 0, 0, true,
         "HELLO", "HTTP/1.1 200 Connection established"},
        {"200 with header lines, sent byte by byte", "HTTP/1.0 200 OK\r\nProxy-agent: test\r\n\r\nHELLO", 1, 0, true,
         "HELLO", "HTTP/1.0 200 OK"},
        {"any 2xx", "HTTP/1.1 204 No Content\r\n\r\nHELLO", 0, 0, true, "HELLO", "HTTP/1.1 204 No Content"},
        {"bare LF lines", "HTTP/1.0 200 OK\nVia: x\n\nHELLO", 0, 0, true, "HELLO", "HTTP/1.0 200 OK"},
        {"407 with headers and a body", "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n"
         "Content-Length: 5\r\n\r\nHELLO", 0, 10091, false, "HELLO", "HTTP/1.0 407 Proxy Authentication Required"},
        {"status line of 11 characters", "HTTP/2 200\r\n\r\nHELLO", 0, 10091, false, "HELLO", ""},
        {"status line of 12 characters", "HTTP/2.0 200\r\n\r\nHELLO", 0, 0, true, "HELLO", "HTTP/2.0 200"},
        {"1xx ends at its own empty line", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", 0, 10091, false,
         "HTTP/1.1 200 OK\r\n\r\n", "HTTP/1.1 100 Continue"},
        {"the last status line decides", "HTTP/1.1 200 OK\r\nHTTP/1.1 403 Forbidden\r\n\r\nHELLO", 0, 10091, false,
         "HELLO", "HTTP/1.1 403 Forbidden"},
        {"lower-case protocol is no status line", "http/1.1 200 OK\r\n\r\nHELLO", 0, 10091, false, "HELLO", ""},
        {"a status line is kept bounded, control characters shown as ?",
         "HTTP/1.1 403 \x01\x1b[31m" + longReason + "\r\n\r\nHELLO", 0, 10091, false, "HELLO",
         ("HTTP/1.1 403 ??[31m" + longReason).substr(0, 200)},
        {"C1 controls and bytes of no UTF-8 sequence shown as the trace shows them",
         "HTTP/1.1 403 \xc2\x9b" "2J\x9b" "31m caf\xc3\xa9\r\n\r\nHELLO", 0, 10091, false, "HELLO",
         "HTTP/1.1 403 \\xc2\\x9b2J\\x9b31m caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new socket per case, so an established flag or a status line from the case before
        // cannot satisfy the checks.
        TTCPBlockSocket s;
        s.HTTPTunnelTimeout = kLongWait;
        TLoopbackPeer peer;
        peer.Accept().ReadUntil("\r\n\r\n");
        // Pieces of one byte spread the line ends and the final empty line over many sends, so the
        // header's end must be found across separate reads.
        if (c.piece > 0)
            peer.SendPieces(c.reply, c.piece, 0);
        else
            peer.Send(c.reply);
        peer.ReadToClose();
        peer.Start();
        s.HTTPTunnelIP = peer.Host();
        s.HTTPTunnelPort = peer.PortText();
        s.ConnectTo("target.test", "443");
        EXPECT_EQ(c.code, s.LastErrorCode()) << s.LastErrorText();
        // A refusal names the proxy's status line when it sent one.
        const std::string answered = c.code != 0 && !c.status.empty() ? " (proxy answered: " + c.status + ")" : "";
        // On success both sides are the plain description of code 0. The suffix also stays away
        // when a refused reply held no recognised status line, as with the lower-case protocol.
        EXPECT_EQ(TBlockSocket::GetErrorDesc(c.code) + answered, s.LastErrorText());
        EXPECT_EQ(c.status, s.TunnelReplyStatus);
        EXPECT_EQ(c.established, s.TunnelEstablished);
        EXPECT_EQ("target.test", s.TunnelTargetHost) << "written after a refusal too";
        // The connection stays open and readable after a refusal too. The length asked for is
        // exactly that of rest, so the read need not wait for bytes the peer never sends.
        EXPECT_EQ(c.rest, s.ReadExact(static_cast<int>(c.rest.size()), kLongWait)) << "the reply is read no further";
        s.CloseConnection();
        ASSERT_TRUE(peer.Wait());
    }
}

TEST_F(HttpTunnel, BrokenRepliesKeepTheTransportError) {
    struct Case {
        const char* name;
        std::string reply;
        bool close;
        int32_t code;
    };
    // A 200 already received counts for nothing until the empty line arrives: the second and third
    // replies both start with one and still fail. The code is the one of the broken read, 10060
    // for silence and 10054 for a close, not the 10091 of a refusal.
    const std::vector<Case> cases = {
        {"no reply within the time-out", "", false, 10060},
        {"reply stops mid-header", "HTTP/1.0 200 OK\r\nVia: x", false, 10060},
        {"proxy closes mid-header", "HTTP/1.0 200 OK\r\n", true, 10054},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTCPBlockSocket s;
        // Two of the cases have to run this time-out to its end, so it is the short one.
        s.HTTPTunnelTimeout = kShortWait;
        TLoopbackPeer peer;
        peer.Accept().ReadUntil("\r\n\r\n");
        if (!c.reply.empty()) peer.Send(c.reply);
        // Holding the connection open is what makes the silent cases time out; a peer that closed
        // here would turn their 10060 into 10054.
        if (c.close)
            peer.Close();
        else
            peer.ReadToClose();  // silent until the client gives up
        peer.Start();
        s.HTTPTunnelIP = peer.Host();
        s.HTTPTunnelPort = peer.PortText();
        s.ConnectTo("target.test", "443");
        EXPECT_EQ(c.code, s.LastErrorCode()) << s.LastErrorText();
        EXPECT_FALSE(s.InProxyExchange);
        s.CloseConnection();
        ASSERT_TRUE(peer.Wait());
    }
}

// A hostile proxy cannot keep the client reading: the reply header is bounded in lines and
// in bytes, like a response head of the HTTP client.
TEST_F(HttpTunnel, EndlessReplyHeadersEndWith10055) {
    // Each line is Width + 4 bytes long: "X-", the filler and CR LF. The size sums below rely on
    // this, 3004 bytes for a width of 3000.
    const auto lines = [](int Count, size_t Width) {
        std::string out;
        for (int i = 0; i < Count; ++i) out += "X-" + std::string(Width, 'h') + "\r\n";
        return out;
    };
    struct Case {
        const char* name;
        std::string reply;
        // Goes into the socket's MaxLineLength. The 30 of the last case lets the 15-character
        // status line pass and stops the 42-character line after it.
        int32_t maxLineLength;
        int32_t code;
    };
    // 17 bytes with its line end. With 100 lines of 3004 bytes and the last two line ends that
    // makes 300421 bytes, so the size limit must be larger than this, or the unsigned subtraction
    // for the last line's length wraps round.
    const std::string status = "HTTP/1.0 200 OK\r\n";
    // The length of a last header line that makes the whole reply exactly the size limit.
    const size_t lastLine = TunnelReplySizeLimit - status.size() - 100 * 3004 - 2 - 2;
    // The line count includes the status line and the empty line: 1 + (limit - 2) + 1 is exactly
    // the limit and passes. The 400 long lines stay well below the line limit, so that case can
    // only fail on size.
    const std::vector<Case> cases = {
        {"1000 lines in all pass", status + lines(TunnelReplyLineCountLimit - 2, 4) + "\r\n", 0, 0},
        {"1001 lines fail", status + lines(TunnelReplyLineCountLimit - 1, 4) + "\r\n", 0, 10055},
        {"one line without end", std::string(TunnelReplySizeLimit + 4096, 'x'), 0, 10055},
        {"many long lines past the size limit", status + lines(400, 1000) + "\r\n", 0, 10055},
        {"exactly the size limit passes", status + lines(100, 3000) + std::string(lastLine, 'y') + "\r\n\r\n", 0, 0},
        {"one byte more fails", status + lines(100, 3000) + std::string(lastLine + 1, 'y') + "\r\n\r\n", 0, 10055},
        {"the socket's own line limit still holds", status + "X-" + std::string(40, 'h') + "\r\n\r\n", 30, 10055},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTCPBlockSocket s;
        s.HTTPTunnelTimeout = kLongWait;
        s.MaxLineLength = c.maxLineLength;
        TLoopbackPeer peer;
        peer.Accept().ReadUntil("\r\n\r\n").Send(c.reply).ReadToClose();
        peer.Start();
        s.HTTPTunnelIP = peer.Host();
        s.HTTPTunnelPort = peer.PortText();
        s.ConnectTo("target.test", "443");
        EXPECT_EQ(c.code, s.LastErrorCode()) << s.LastErrorText();
        if (c.code != 0) {
            // No "proxy answered" suffix here, although most of these replies open with a 200
            // status line: the suffix belongs to refusals.
            EXPECT_EQ("No Buffer space available", s.LastErrorText());
        }
        // Checked after success and failure alike, since the reply header is read under limits of
        // its own.
        EXPECT_EQ(c.maxLineLength, s.MaxLineLength) << "the socket's own limit is restored";
        EXPECT_FALSE(s.InProxyExchange);
        s.CloseConnection();
        ASSERT_TRUE(peer.Wait());
    }
}

TEST_F(HttpTunnel, RaisedRefusalLeavesFlagAndLimitAsTheyWere) {
    struct Case {
        const char* name;
        std::string reply;
        int32_t code;
    };
    const std::vector<Case> cases = {
        {"407 raised after the header", "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", 10091},
        {"close raised by the read", "", 10054},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTCPBlockSocket s;
        // Errors now leave ConnectTo as exceptions in the middle of the exchange, so the flag and
        // the line limit have to be put back while the stack unwinds.
        s.RaiseExcept = true;
        // A value of the test's own, so that a limit left over from the exchange would be noticed.
        s.MaxLineLength = 500;
        TLoopbackPeer peer;
        peer.Accept().ReadUntil("\r\n\r\n");
        // With a reply the peer waits for the client to close first. Without one it closes right
        // after the request, and the client's read fails.
        if (!c.reply.empty()) peer.Send(c.reply).ReadToClose();
        peer.Close();
        peer.Start();
        s.HTTPTunnelIP = peer.Host();
        s.HTTPTunnelPort = peer.PortText();
        try {
            s.ConnectTo("target.test", "443");
            // Reached only when ConnectTo returns normally, which is wrong for both cases.
            ADD_FAILURE() << "no exception";
        } catch (const ESocketError& e) {
            EXPECT_EQ(c.code, e.ErrorCode);
        }
        EXPECT_FALSE(s.InProxyExchange);
        EXPECT_EQ(500, s.MaxLineLength);
        // The exception does not replace the close: in the 407 case the peer still waits in
        // ReadToClose.
        s.CloseConnection();
        ASSERT_TRUE(peer.Wait());
    }
}

TEST_F(HttpTunnel, UnreachableProxySendsNothingAndKeepsTheEarlierTarget) {
    TLoopbackPeer peer;
    peer.Accept().ReadUntil("\r\n\r\n").Send(kEstablished).ReadToClose();
    peer.Start();
    UseProxy(peer);
    // Leaves first.test:443 in the tunnel fields, the state the failed connect below must not
    // touch.
    Sock.ConnectTo("first.test", "443");
    ASSERT_EQ(0, Sock.LastErrorCode()) << Sock.LastErrorText();
    Sock.CloseConnection();
    ASSERT_TRUE(peer.Wait());

    Sock.HTTPTunnelIP = "127.0.0.1";
    // Nothing listens on this port, so the connect to the proxy itself is refused before any
    // exchange starts.
    Sock.HTTPTunnelPort = std::to_string(FreeLoopbackPort());
    Sock.ConnectTo("second.test", "80");
    EXPECT_EQ(10061, Sock.LastErrorCode());
    EXPECT_FALSE(Sock.InProxyExchange);
    // The tunnel fields change only once the proxy has been reached, so they still describe the
    // first connect. The flag is therefore no sign of a live connection: this one was closed
    // above.
    EXPECT_TRUE(Sock.TunnelEstablished);
    EXPECT_EQ("first.test", Sock.TunnelTargetHost);
    EXPECT_EQ("443", Sock.TunnelTargetPort);
}

TEST_F(HttpTunnel, DirectConnectAfterATunnelKeepsAnsweringTheTunnelTarget) {
    TLoopbackPeer proxy;
    proxy.Accept().ReadUntil("\r\n\r\n").Send(kEstablished).ReadToClose();
    proxy.Start();
    UseProxy(proxy);
    Sock.ConnectTo("target.test", "443");
    ASSERT_EQ(0, Sock.LastErrorCode()) << Sock.LastErrorText();
    Sock.CloseConnection();
    ASSERT_TRUE(proxy.Wait());

    TLoopbackPeer direct;
    direct.Accept().ReadCount(2).Send("ok").ReadToClose();
    direct.Start();
    // An empty proxy address is enough to connect directly; the tunnel's port is still set.
    Sock.HTTPTunnelIP.clear();
    Sock.ConnectTo(direct.Host(), direct.PortText());
    ASSERT_EQ(0, Sock.LastErrorCode()) << Sock.LastErrorText();
    Sock.SendText("hi");
    EXPECT_EQ("ok", Sock.ReadExact(2, kLongWait)) << "the connection itself is direct";
    // The remote end is answered from the tunnel fields, which a direct connect does not reset, so
    // target.test and 443 outlive the tunnel.
    EXPECT_EQ("target.test", Sock.RemoteAddressText());
    EXPECT_EQ(443, Sock.RemotePortNumber());
    EXPECT_EQ("127.0.0.1", Sock.LocalAddressText()) << "the local end is the socket's own";
    Sock.CloseConnection();
    ASSERT_TRUE(direct.Wait());
    EXPECT_EQ("hi", direct.Received()) << "no CONNECT on the direct connection";
}

TEST_F(HttpTunnel, SocksTakesPrecedenceOverTheTunnel) {
    TLoopbackPeer tunnel;  // listens, never accepts
    TLoopbackPeer socks;
    // The greeting is 3 bytes. The request is 18: four fixed bytes and a length byte, the 11
    // characters of target.test and 2 for the port. The answer 5, 0 picks no authentication, and
    // the second 0 grants the request.
    socks.Accept()
        .ReadCount(3)
        .Send(Bytes({5, 0}))
        .ReadCount(5 + 11 + 2)
        .Send(Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 80}))
        .ReadToClose();
    socks.Start();
    UseProxy(tunnel);
    // Both proxies are now configured at once, and the SOCKS server alone may be contacted.
    Sock.SocksIP = socks.Host();
    Sock.SocksPort = socks.PortText();
    Sock.ConnectTo("target.test", "443");
    ASSERT_EQ(0, Sock.LastErrorCode()) << Sock.LastErrorText();
    EXPECT_TRUE(Sock.SocksInUse);
    EXPECT_FALSE(Sock.TunnelEstablished);
    EXPECT_EQ("", Sock.TunnelTargetHost);
    Sock.CloseConnection();
    ASSERT_TRUE(socks.Wait());
    // The name travels unresolved with its length, 11, in front, and the port is high byte first:
    // 1 * 256 + 0xBB (187) = 443.
    EXPECT_EQ(Bytes({5, 1, 0, 5, 1, 0, 3, 11}) + "target.test" + Bytes({1, 0xBB}), socks.Received());
    EXPECT_EQ(0, tunnel.Connections());
}

TEST_F(HttpTunnel, FailedTunnelSwitchesTlsOffAndKeepsItsCode) {
    // The same refusal is met twice, once kept as the last error and once thrown; code, text and
    // TLS state must agree.
    for (const bool raise : {false, true}) {
        SCOPED_TRACE(raise ? "raised" : "recorded");
        TTCPBlockSocket s;
        TLoopbackPeer peer;
        peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 403 Forbidden\r\n\r\n").ReadToClose();
        peer.Start();
        s.HTTPTunnelIP = peer.Host();
        s.HTTPTunnelPort = peer.PortText();
        s.HTTPTunnelTimeout = kLongWait;
        s.SetTlsEnabled(true);
        ASSERT_TRUE(s.TlsEnabled()) << s.LastErrorText();
        // Set only after TLS is on, so a failure to enable it is reported by the assertion above
        // with its text.
        s.RaiseExcept = raise;
        try {
            s.ConnectTo("target.test", "443");
            EXPECT_FALSE(raise) << "no exception";
        } catch (const ESocketError& e) {
            EXPECT_TRUE(raise);
            EXPECT_EQ(10091, e.ErrorCode);
            EXPECT_EQ("Network subsystem is unusable (proxy answered: HTTP/1.0 403 Forbidden)", e.ErrorMessage);
        }
        EXPECT_EQ(10091, s.LastErrorCode());
        EXPECT_EQ("Network subsystem is unusable (proxy answered: HTTP/1.0 403 Forbidden)", s.LastErrorText());
        // TLS was requested before the connect, and a refused tunnel takes the request back.
        EXPECT_FALSE(s.TlsEnabled());
        s.CloseConnection();
        ASSERT_TRUE(peer.Wait());
        // A TLS handshake would have added bytes after the empty line.
        EXPECT_EQ("CONNECT target.test:443 HTTP/1.0\r\n\r\n", peer.Received()) << "no handshake was tried";
    }
}

}  // namespace
}  // namespace hopcheck::test
