// SPDX-License-Identifier: MIT
// Hostile and broken servers against the HTTP client and the socket's buffered reads: a
// seeded campaign of mutated responses, each sent whole and cut into small pieces, a seeded
// campaign of mixed line, exact and stream reads over random packets, and targeted cases a
// tool like this meets on the real web.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "socket/tcpblocksocket.h"
#include "tests/http/http_test_util.h"

namespace hopcheck::test {
namespace {

using TClock = std::chrono::steady_clock;

// Far above anything a passing case takes, far below the test's own time-out: a call that
// has not come back by then is stuck.
constexpr auto kCallBound = std::chrono::seconds(10);

// Status line, header lines and empty line, plus at most one more for a line cut short.
constexpr int kMaxHeaderCount = 1 + HttpHeadLineCountLimit + 2;

const std::string kFollowUpAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

int64_t MsSince(TClock::time_point Start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Start).count();
}

// Sends Bytes on Handle as far as the other side takes them; a closed or reset connection
// ends the send quietly (the client may rightly hang up early), and no wait is unbounded.
void SendQuietly(int Handle, const std::string& Bytes) {
    size_t off = 0;
    while (Handle >= 0 && off < Bytes.size()) {
        pollfd p{Handle, POLLOUT, 0};
        if (::poll(&p, 1, 2000) <= 0 || (p.revents & (POLLERR | POLLHUP)) != 0) return;
        const ssize_t n = ::send(Handle, Bytes.data() + off, Bytes.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

// One piece of a response on the wire, optionally followed by a short pause so that it
// arrives as a packet of its own.
struct TPiece {
    std::string Bytes;
    bool PauseAfter = false;
};

std::vector<TPiece> Whole(const std::string& Bytes) {
    if (Bytes.empty()) return {};
    return {TPiece{Bytes, false}};
}

std::vector<TPiece> CutIntoPieces(const std::string& Bytes, std::mt19937& Rng, size_t MaxPiece) {
    std::vector<TPiece> out;
    for (size_t at = 0; at < Bytes.size();) {
        const size_t n = 1 + Rng() % MaxPiece;
        out.push_back({Bytes.substr(at, n), Rng() % 3 == 0});
        at += n;
    }
    return out;
}

// Set by the hostile server once it has closed its first connection.
using TDoneFlag = std::shared_ptr<std::atomic<bool>>;

// The hostile server: takes one request, answers with the pieces and closes (or resets);
// then takes one more connection and answers it properly, for the client's follow-up.
void ScriptHostile(TLoopbackPeer& Peer, const std::vector<TPiece>& Pieces, bool ResetAtEnd, const TDoneFlag& Closed) {
    Peer.Accept().ReadUntil("\r\n\r\n");
    for (const TPiece& p : Pieces) {
        Peer.Do([bytes = p.Bytes](int Handle) { SendQuietly(Handle, bytes); });
        if (p.PauseAfter) Peer.Pause(1);
    }
    if (ResetAtEnd)
        Peer.Reset();
    else
        Peer.Close();
    Peer.Do([Closed](int) { *Closed = true; });
    Peer.Accept().ReadUntil("\r\n\r\n").Send(kFollowUpAnswer).ReadToClose();
}

// Waits (bounded) until the server has closed the first connection and a connection the
// client kept shows it, so that the follow-up finds the close rather than racing it. (A
// lone LF that completes the last line end may arrive before the close.)
void AwaitServerClose(THTTPSend& Http, const TDoneFlag& Closed) {
    for (int i = 0; i < 500 && !*Closed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 50 && Http.Sock().SocketHandle != -1 && !Http.Sock().WaitReadable(100); ++i) {
    }
}

// Everything an exchange leaves visible, for comparing two deliveries of the same bytes.
struct TOutcome {
    bool Ok = false;
    int32_t Error = 0;
    int32_t Code = 0;
    std::string Reason, Head, Document, Mime, Cookies;
    int32_t Download = 0;
    bool Open = false;

    std::string Describe() const {
        std::ostringstream o;
        o << "ok=" << Ok << " error=" << Error << " code=" << Code << " reason=[" << Reason << "] mime=[" << Mime
          << "] download=" << Download << " open=" << Open << "\nhead=[" << Head << "]\ndocument=[" << Document
          << "]\ncookies=[" << Cookies << "]";
        return o.str();
    }
};

int CountSetCookieLines(const TLineList& Headers) {
    int n = 0;
    for (int i = 0; i < Headers.Count(); ++i) n += StartsWith(LowerAscii(Headers[i].substr(0, 11)), "set-cookie:");
    return n;
}

struct TExchange {
    std::string Response;
    std::vector<TPiece> Pieces;
    bool Reset = false;
    std::string Protocol = "1.0";
    std::string Method = "GET";
};

// Runs one exchange against a hostile server, checks what must hold whatever it sent, and
// then checks that a normal follow-up request on the same client still works.
TOutcome RunHostile(const TExchange& X) {
    TOutcome out;
    TLoopbackPeer peer;
    auto closed = std::make_shared<std::atomic<bool>>(false);
    ScriptHostile(peer, X.Pieces, X.Reset, closed);
    peer.Start();
    {
        auto http = ShortClient(1000);
        http->Protocol = X.Protocol;
        const auto started = TClock::now();
        out.Ok = http->PerformRequest(X.Method, UrlOf(peer));
        EXPECT_LT(MsSince(started), std::chrono::duration_cast<std::chrono::milliseconds>(kCallBound).count());

        TTCPBlockSocket& s = http->Sock();
        out.Error = s.LastErrorCode();
        out.Code = http->ResultCode();
        out.Reason = http->ResultString();
        out.Head = http->Headers().Text();
        out.Document = http->Document().Text();
        out.Mime = http->MimeType;
        out.Cookies = http->Cookies().Text();
        out.Download = http->DownloadSize();
        out.Open = s.SocketHandle != -1;

        // A failure always says why; a passed limit leaves the connection closed.
        if (!out.Ok) {
            EXPECT_NE(out.Error, 0);
        }
        if (out.Error == 10055) {
            EXPECT_FALSE(out.Ok);
            EXPECT_FALSE(out.Open);
            EXPECT_EQ(s.LastErrorText(), "No Buffer space available");
        }
        // So does bad framing.
        if (out.Error == 10120) {
            EXPECT_FALSE(out.Ok);
            EXPECT_FALSE(out.Open);
            EXPECT_EQ(s.LastErrorText(), "Malformed HTTP response");
        }
        // Nothing is made up: the document holds at most what was sent, plus the CR LF
        // that ends an answer without a status line.
        EXPECT_LE(http->Document().Size(), static_cast<int64_t>(X.Response.size()) + 2);
        EXPECT_LE(http->Headers().Count(), kMaxHeaderCount);
        if (out.Ok) {
            EXPECT_EQ(http->Document().Position(), 0);
        }
        // The status comes from a status line, or there is none.
        if (http->Headers().Empty()) {
            EXPECT_TRUE(out.Code == 0 || out.Code == 500) << out.Code;
            if (out.Ok) {
                EXPECT_EQ(out.Code, 0);
            }
        } else {
            EXPECT_TRUE(StartsWith(UpperAscii(http->Headers()[0]), "HTTP/"));
        }
        // Cookies come only from this response's Set-Cookie lines and stay with its host.
        EXPECT_LE(http->Cookies().Count(), CountSetCookieLines(http->Headers()));
        for (int i = 0; i < http->Cookies().Count(); ++i) {
            EXPECT_EQ(http->Cookies().Tag(i), "127.0.0.1");
            EXPECT_NE(http->Cookies()[i].find('='), std::string::npos);
        }

        // The next exchange on the same client is not poisoned by this one.
        AwaitServerClose(*http, closed);
        http->ResetRequest();
        EXPECT_TRUE(http->PerformRequest("GET", UrlOf(peer, "/next"))) << s.LastErrorCode();
        EXPECT_EQ(http->ResultCode(), 200);
        EXPECT_EQ(http->Document().Text(), "ok");
        EXPECT_EQ(http->Headers().Count(), 3);
    }
    EXPECT_TRUE(peer.Wait(5000));
    EXPECT_EQ(peer.Connections(), 2);
    return out;
}

// A small deterministic mutator of response bytes.
class TMutator {
public:
    explicit TMutator(uint32_t Seed) : rng_(Seed) {}
    std::mt19937& Rng() { return rng_; }

    std::string Mutate(std::string S) {
        const int count = 1 + static_cast<int>(rng_() % 3);
        for (int i = 0; i < count; ++i) S = MutateOnce(std::move(S));
        return S;
    }

private:
    size_t Pick(size_t Size) { return Size == 0 ? 0 : rng_() % Size; }

    // Offsets of every byte that is one of Chars.
    std::vector<size_t> Where(const std::string& S, const char* Chars) {
        std::vector<size_t> at;
        for (size_t i = 0; i < S.size(); ++i)
            if (std::string(Chars).find(S[i]) != std::string::npos) at.push_back(i);
        return at;
    }

    std::string MutateOnce(std::string S) {
        static const char kBytes[] = {'\r', '\n', '\0', ' ', ':', ';', '0', 'f', '-', '\t', '\x7f', '\xff', 'x'};
        static const char* const kNumbers[] = {"99999999999", "-1", "-5", "0", "2147483647", "2147483648",
                                               "0x7fffffff", "$FFFFFFFF", "ffffffffffffffffffff", "7fffffff",
                                               "80000000", "", "000000000000000000000000000000001", "1a;x=\"\r\n\""};
        static const char* const kLines[] = {"Content-Length: -1", "Content-Length: 99999999999", "Transfer-Encoding: chunked",
                                             "Connection: close", "Set-Cookie: =", "Set-Cookie: ;;;", "Set-Cookie: x",
                                             "Content-Length:", "Set-Cookie: A=", "", "HTTP/1.1 100 Continue",
                                             "Set-Cookie: a=2; Domain=elsewhere"};
        switch (rng_() % 12) {
        case 0:  // flip one bit
            if (!S.empty()) S[Pick(S.size())] ^= static_cast<char>(1u << (rng_() % 8));
            break;
        case 1:  // insert a byte that matters to a parser
            S.insert(S.begin() + static_cast<std::ptrdiff_t>(Pick(S.size() + 1)), kBytes[rng_() % sizeof kBytes]);
            break;
        case 2:  // delete a byte
            if (!S.empty()) S.erase(Pick(S.size()), 1);
            break;
        case 3: {  // duplicate a CR or LF
            const auto at = Where(S, "\r\n");
            if (!at.empty()) {
                const size_t i = at[Pick(at.size())];
                S.insert(i, 1, S[i]);
            }
            break;
        }
        case 4: {  // drop a CR or LF
            const auto at = Where(S, "\r\n");
            if (!at.empty()) S.erase(at[Pick(at.size())], 1);
            break;
        }
        case 5: {  // replace a number (a length, a chunk size, a status) by a hostile one
            const auto at = Where(S, "0123456789abcdefABCDEF");
            if (!at.empty()) {
                size_t b = at[Pick(at.size())], e = b;
                while (b > 0 && isxdigit(static_cast<unsigned char>(S[b - 1]))) --b;
                while (e < S.size() && isxdigit(static_cast<unsigned char>(S[e]))) ++e;
                S.replace(b, e - b, kNumbers[rng_() % (sizeof kNumbers / sizeof kNumbers[0])]);
            }
            break;
        }
        case 6: {  // drop the final chunk (and what follows it)
            const size_t at = S.rfind("\r\n0\r\n");
            if (at != std::string::npos) S.erase(at + 2);
            break;
        }
        case 7:  // the server closes early
            S.resize(Pick(S.size() + 1));
            break;
        case 8: {  // a line twice
            const auto ends = Where(S, "\n");
            if (!ends.empty()) {
                const size_t e = ends[Pick(ends.size())] + 1;
                const size_t b = e >= 2 ? S.rfind('\n', e - 2) : std::string::npos;
                const size_t from = b == std::string::npos ? 0 : b + 1;
                S.insert(e, S.substr(from, e - from));
            }
            break;
        }
        case 9: {  // a hostile header line after some line
            const auto ends = Where(S, "\n");
            const size_t at = ends.empty() ? 0 : ends[Pick(ends.size())] + 1;
            S.insert(at, std::string(kLines[rng_() % (sizeof kLines / sizeof kLines[0])]) + "\r\n");
            break;
        }
        case 10:  // a line grown to about the line limit, a few bytes under or over it
            S.insert(Pick(S.size() + 1), std::string(HttpHeadLineLimit - 8 + rng_() % 16, 'x'));
            break;
        case 11: {  // a line repeated to about the line count limit
            const auto ends = Where(S, "\n");
            if (!ends.empty()) {
                const size_t e = ends[Pick(ends.size())] + 1;
                const size_t b = e >= 2 ? S.rfind('\n', e - 2) : std::string::npos;
                const size_t from = b == std::string::npos ? 0 : b + 1;
                const std::string line = S.substr(from, e - from);
                std::string lines;
                for (int n = HttpHeadLineCountLimit - 2 + static_cast<int>(rng_() % 4); n > 0; --n) lines += line;
                S.insert(e, lines);
            }
            break;
        }
        }
        return S;
    }

    std::mt19937 rng_;
};

struct TBaseResponse {
    const char* Name;
    std::string Response;
    int Code;
    std::string Document;
};

const std::vector<TBaseResponse>& BaseResponses() {
    static const std::vector<TBaseResponse> bases = {
        {"ByLength",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\nSet-Cookie: a=1; Path=/\r\n\r\nhello world",
         200, "hello world"},
        {"ChunkedWithExtensionsAndTrailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nSet-Cookie: b=2\r\n\r\n5;x=y\r\nhello\r\n6 ; q=\"r\"\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n",
         200, "hello world"},
        {"UntilClose", "HTTP/1.0 200 OK\r\nSet-Cookie: c=3\r\nSet-Cookie: C=\r\n\r\nuntil the end\n", 200, "until the end\n"},
        {"NoStatusLine", "<html>no head</html>\r\nsecond line\r\n", 0, "<html>no head</html>\r\nsecond line\r\n"},
        // The interim head is skipped: the final one is the response.
        {"InterimThenFinal", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
        {"NoContentAnnouncingALength", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\nSet-Cookie: d=4\r\n\r\n", 204, ""},
        {"BareLineEndsAndARedirect", "HTTP/1.0 302 Found\nLocation: http://127.0.0.1/x\nContent-Length: 3\n\nabc", 302, "abc"},
        {"LengthThenChunked",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 200, "abc"},
    };
    return bases;
}

// Each base response and its mutants, sent whole and in pieces: whatever arrives, nothing
// crashes or hangs, the result is consistent, and a follow-up request works. The same
// bytes give the same outcome however the packets fall (unless the server resets, which
// may drop bytes in flight).
TEST(HttpHostile, MutatedResponsesWholeAndInPieces) {
    constexpr int kMutantsPerBase = 36;
    TMutator mutator(0x5eed1234u);
    int caseIndex = 0;
    for (const TBaseResponse& base : BaseResponses()) {
        for (int m = 0; m <= kMutantsPerBase; ++m, ++caseIndex) {
            TExchange x;
            x.Response = m == 0 ? base.Response : mutator.Mutate(base.Response);
            x.Reset = m > 0 && mutator.Rng()() % 8 == 0;
            x.Protocol = caseIndex % 2 == 0 ? "1.0" : "1.1";
            x.Method = caseIndex % 17 == 5 ? "HEAD" : "GET";
            SCOPED_TRACE(std::string(base.Name) + " mutant " + std::to_string(m) + " protocol " + x.Protocol + " " +
                         x.Method + (x.Reset ? " reset" : "") + "\nresponse=[" + x.Response.substr(0, 400) + "]");

            x.Pieces = Whole(x.Response);
            const TOutcome whole = RunHostile(x);
            // Small pieces; a grown response in pieces of about a sixteenth of it.
            const size_t maxPiece = std::max<size_t>(1 + mutator.Rng()() % 12, x.Response.size() / 16);
            x.Pieces = CutIntoPieces(x.Response, mutator.Rng(), maxPiece);
            const TOutcome pieces = RunHostile(x);

            if (m == 0) {
                EXPECT_TRUE(whole.Ok);
                EXPECT_EQ(whole.Code, base.Code);
                EXPECT_EQ(whole.Document, x.Method == "HEAD" ? "" : base.Document);
            }
            if (!x.Reset) {
                EXPECT_EQ(whole.Describe(), pieces.Describe());
            }
            if (HasFailure()) return;  // one broken case is enough to read
        }
    }
}

// The results of one exchange for the targeted tables.
struct TPlainResult {
    bool Ok;
    int32_t Error;
    int32_t Code;
    std::string Reason;
    std::string Document;
};

TPlainResult Exchange(const std::vector<TPiece>& Pieces, int TimeoutMs, bool ResetAtEnd = false,
                      std::unique_ptr<THTTPSend>* Keep = nullptr) {
    TLoopbackPeer peer;
    auto closed = std::make_shared<std::atomic<bool>>(false);
    ScriptHostile(peer, Pieces, ResetAtEnd, closed);
    peer.Start();
    auto http = ShortClient(TimeoutMs);
    const auto started = TClock::now();
    TPlainResult r;
    r.Ok = http->PerformRequest("GET", UrlOf(peer));
    EXPECT_LT(MsSince(started), 10000);
    r.Error = http->Sock().LastErrorCode();
    r.Code = http->ResultCode();
    r.Reason = http->ResultString();
    r.Document = http->Document().Text();
    AwaitServerClose(*http, closed);
    http->ResetRequest();
    EXPECT_TRUE(http->PerformRequest("GET", UrlOf(peer)));
    EXPECT_EQ(http->Document().Text(), "ok");
    if (Keep) *Keep = std::move(http);
    http.reset();
    EXPECT_TRUE(peer.Wait(5000));
    return r;
}

std::vector<TPiece> Trickle(const std::string& Bytes, size_t PieceSize) {
    std::vector<TPiece> out;
    for (size_t at = 0; at < Bytes.size(); at += PieceSize) out.push_back({Bytes.substr(at, PieceSize), true});
    return out;
}

// A server that sends its head and then trickles the rest, a byte or a few at a time:
// every read waits afresh for the next packet, so a slow but steady server is read whole.
TEST(HttpHostile, HeadThenTrickle) {
    const struct {
        const char* name;
        std::string head, rest;
        std::string document;
    } cases[] = {
        {"ByLength", "HTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\n", "trickled in.", "trickled in."},
        {"Chunked", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "4\r\ntric\r\n8;e\r\nkled in.\r\n0\r\n\r\n",
         "trickled in."},
        {"UntilClose", "HTTP/1.0 200 OK\r\n\r\n", "trickled in.", "trickled in."},
        {"TheHeadItself", "", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TPiece> pieces = Whole(c.head);
        if (!pieces.empty()) pieces.back().PauseAfter = true;
        for (TPiece& p : Trickle(c.rest, 2)) pieces.push_back(p);
        const TPlainResult r = Exchange(pieces, 3000);
        EXPECT_TRUE(r.Ok);
        EXPECT_EQ(r.Code, 200);
        EXPECT_EQ(r.Document, c.document);
    }
}

// A server that sends its head and part of the body and then stays silent (without
// closing) makes the body read give up after the client's Timeout, keeping no half piece.
// A failed exchange keeps its reason after the client closed the connection.
TEST(HttpHostile, HeadThenSilenceTimesOut) {
    const struct {
        const char* name;
        std::string response;
        bool ok;
        int32_t error;
        std::string document;
    } cases[] = {
        {"ByLength", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, 10060, ""},
        {"Chunked", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", false, 10060, "abc"},
        {"UntilClose", "HTTP/1.0 200 OK\r\n\r\nabc", true, 0, "abc"},
        // The head ends with the time-out; the bytes of the cut line are read as the body.
        {"MidHead", "HTTP/1.0 200 OK\r\nContent-Le", true, 0, "Content-Le"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLoopbackPeer peer;
        peer.Accept().ReadUntil("\r\n\r\n").Send(c.response).ReadToClose();
        peer.Start();
        auto http = ShortClient(300);
        const auto started = TClock::now();
        EXPECT_EQ(http->PerformRequest("GET", UrlOf(peer)), c.ok);
        EXPECT_LT(MsSince(started), 10000);
        EXPECT_EQ(http->Sock().LastErrorCode(), c.error);
        if (c.error != 0) {
            EXPECT_EQ(http->Sock().LastErrorText(), "Connection timed out");
        }
        EXPECT_EQ(http->Sock().SocketHandle, -1);
        EXPECT_EQ(http->Document().Text(), c.document);
        http.reset();
        EXPECT_TRUE(peer.Wait(5000));
    }
}

// A Content-Length larger than what the server sends before it closes: the exchange fails
// with 10054 and the document keeps the whole pieces (of SendMaxChunk bytes) that arrived.
TEST(HttpHostile, ShorterBodyThanAnnouncedKeepsWholePieces) {
    std::mt19937 rng(77u);
    std::string body(200000, '\0');
    for (char& c : body) c = static_cast<char>(rng());
    const struct {
        int announced, sent, kept;
        size_t piece;
    } cases[] = {
        {200000, 150000, 2 * 65535, 0},
        {200000, 150000, 2 * 65535, 7001},
        {2 * 65535, 2 * 65535 - 1, 65535, 0},
        {10, 3, 0, 1},
        {65535, 65535, 65535, 0},  // all there: a success, for contrast
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("announced " + std::to_string(c.announced) + " sent " + std::to_string(c.sent) + " piece " +
                     std::to_string(c.piece));
        const std::string response =
            "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(c.announced) + "\r\n\r\n" + body.substr(0, c.sent);
        std::vector<TPiece> pieces;
        if (c.piece == 0) {
            pieces = Whole(response);
        } else {
            for (size_t at = 0; at < response.size(); at += c.piece) pieces.push_back({response.substr(at, c.piece), at % 3 == 0});
        }
        const TPlainResult r = Exchange(pieces, 1000);
        const bool whole = c.sent == c.announced;
        EXPECT_EQ(r.Ok, whole);
        EXPECT_EQ(r.Error, whole ? 0 : 10054);
        EXPECT_EQ(r.Document, body.substr(0, static_cast<size_t>(c.kept)));
    }
}

// Limits on lines and line counts hold however the head is cut into packets: exactly at
// the limit works, one past it fails with 10055 and a closed connection.
TEST(HttpHostile, LineLimitsAtAndPastTheEdgeInPieces) {
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    auto headerLines = [](int Count) {
        std::string out;
        for (int i = 0; i < Count; ++i) out += "X-" + std::to_string(i) + ": v\r\n";
        return out;
    };
    // A chunk size line of leading zeros and a 1: a size of one, however long the line.
    auto sizeLine = [](size_t Length) { return std::string(Length - 1, '0') + "1\r\n"; };
    const struct {
        const char* name;
        std::string response;
        bool ok;
        std::string document;
    } cases[] = {
        {"ChunkSizeLineOf100KiB", chunked + sizeLine(100 * 1024) + "x\r\n0\r\n\r\n", true, "x"},
        {"ChunkSizeLineOf100KiBAndOne", chunked + sizeLine(100 * 1024 + 1) + "x\r\n0\r\n\r\n", false, ""},
        {"Exactly1000HeaderLines", "HTTP/1.1 200 OK\r\n" + headerLines(999) + "Content-Length: 2\r\n\r\nok", true, "ok"},
        {"1001HeaderLines", "HTTP/1.1 200 OK\r\n" + headerLines(1000) + "Content-Length: 2\r\n\r\nok", false, ""},
    };
    for (const auto& c : cases) {
        for (const size_t piece : {size_t(0), size_t(997), size_t(4096)}) {
            SCOPED_TRACE(std::string(c.name) + " piece " + std::to_string(piece));
            std::vector<TPiece> pieces;
            if (piece == 0) {
                pieces = Whole(c.response);
            } else {
                for (size_t at = 0; at < c.response.size(); at += piece) pieces.push_back({c.response.substr(at, piece), false});
            }
            const TPlainResult r = Exchange(pieces, 1000);
            EXPECT_EQ(r.Ok, c.ok);
            EXPECT_EQ(r.Error, c.ok ? 0 : 10055);
            EXPECT_EQ(r.Document, c.document);
        }
    }
}

// NUL bytes inside the head are kept as bytes: nothing is cut at them, and the lines they
// are in still count as what they begin with.
TEST(HttpHostile, NulBytesInsideTheHead) {
    using namespace std::string_literals;
    std::unique_ptr<THTTPSend> http;
    const std::string response = "HTTP/1.1 200\0 OK\r\nX-Nul: a\0b\r\nContent-Type: text/\0html\r\nSet-Cookie: n\0=v\0w\r\n"
                                 "Content-Length: 3\0\r\n\r\nabcdef"s;
    const TPlainResult r = Exchange(Whole(response), 1000, false, &http);
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Code, 200);
    EXPECT_EQ(r.Reason, "OK");
    EXPECT_EQ(r.Document, "abc");

    // A NUL before the status line makes it no status line: an answer without a head.
    const TPlainResult noHead = Exchange(Whole("\0HTTP/1.0 200 OK\r\n\r\nbody"s), 1000);
    EXPECT_TRUE(noHead.Ok);
    EXPECT_EQ(noHead.Code, 0);
    EXPECT_EQ(noHead.Document, "\0HTTP/1.0 200 OK\r\n\r\nbody"s);
}

TEST(HttpHostile, NulBytesInsideTheHeadStayInTheLines) {
    using namespace std::string_literals;
    TLoopbackPeer peer;
    peer.Accept().ReadUntil("\r\n\r\n")
        .Send("HTTP/1.0 200 OK\r\nX-Nul: a\0b\r\nContent-Type: text/\0html\r\nSet-Cookie: n\0=v\0w\r\n\r\n"s)
        .Close();
    peer.Start();
    auto http = ShortClient(1000);
    EXPECT_TRUE(http->PerformRequest("GET", UrlOf(peer)));
    ASSERT_EQ(http->Headers().Count(), 5);
    EXPECT_EQ(http->Headers()[1], "X-Nul: a\0b"s);
    EXPECT_EQ(http->MimeType, "text/\0html"s);
    // A NUL inside a cookie's value would go back out in the Cookie line: the line is ignored.
    EXPECT_EQ(http->Cookies().Count(), 0);
    http.reset();
    EXPECT_TRUE(peer.Wait(5000));
}

// Numbers in the status line, the length and the chunk sizes that are out of range, negative
// or in other forms never reserve memory or overflow: a status code is three digits and a
// length digits only (else 10120), a length beyond a count is refused as too long (10040).
TEST(HttpHostile, HostileNumbers) {
    const std::string ok2 = "\r\nContent-Length: 2\r\n\r\nok";
    const std::string chunked = "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const struct {
        const char* name;
        std::string response;
        bool ok;
        int32_t error;
        int32_t code;
        std::string reason, document;
    } cases[] = {
        {"StatusTooLarge", "HTTP/1.1 99999999999 X" + ok2, false, 10120, 500, "", ""},
        {"StatusJustTooLarge", "HTTP/1.1 2147483648 Big" + ok2, false, 10120, 500, "", ""},
        {"StatusLargest", "HTTP/1.1 2147483647 Max" + ok2, false, 10120, 500, "", ""},
        {"StatusNegative", "HTTP/1.1 -1 Neg" + ok2, false, 10120, 500, "", ""},
        {"StatusWithoutReason", "HTTP/1.1 200" + ok2, true, 0, 200, "", "ok"},
        {"StatusWithoutReasonTrailingSpace", "HTTP/1.1 404 " + ok2, true, 0, 404, "", "ok"},
        {"StatusHex", "HTTP/1.1 0x1F4 Hex" + ok2, false, 10120, 500, "", ""},
        {"LengthTooLarge", "HTTP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\nabc", false, 10040, 200, "OK", ""},
        {"LengthJustTooLarge", "HTTP/1.0 200 OK\r\nContent-Length: 2147483648\r\n\r\nabc", false, 10040, 200, "OK", ""},
        {"LengthLargestCutShort", "HTTP/1.0 200 OK\r\nContent-Length: 2147483647\r\n\r\nabc", false, 10054, 200, "OK", ""},
        {"LengthNegative", "HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nabc", false, 10120, 200, "OK", ""},
        {"LengthHexMinusOne", "HTTP/1.0 200 OK\r\nContent-Length: 0xFFFFFFFF\r\n\r\nabc", false, 10120, 200, "OK", ""},
        {"LengthHexMostNegative", "HTTP/1.0 200 OK\r\nContent-Length: $80000000\r\n\r\nabc", false, 10120, 200, "OK", ""},
        {"ChunkLargestCutShort", chunked + "7fffffff\r\nabc", false, 10054, 200, "OK", ""},
        {"ChunkTooLarge", chunked + "80000000\r\nabc", false, 10055, 200, "OK", ""},
        {"ChunkLeadingZeros", chunked + "00000000000000000000000000000003\r\nabc\r\n0\r\n\r\n", true, 0, 200, "OK", "abc"},
        {"ChunkWithoutTheFinalChunk", chunked + "3\r\nabc\r\n", false, 10054, 200, "OK", "abc"},
        // The body is whole at the last chunk: a trailer cut short by the close loses nothing.
        {"ChunkTrailerCutShort", chunked + "3\r\nabc\r\n0\r\nX-T: 1\r\n", true, 0, 200, "OK", "abc"},
    };
    for (const auto& c : cases) {
        for (const bool inPieces : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (inPieces ? " in pieces" : " whole"));
            std::mt19937 rng(3u);
            const TPlainResult r = Exchange(inPieces ? CutIntoPieces(c.response, rng, 5) : Whole(c.response), 1000);
            EXPECT_EQ(r.Ok, c.ok);
            EXPECT_EQ(r.Error, c.error);
            EXPECT_EQ(r.Code, c.code);
            EXPECT_EQ(r.Reason, c.reason);
            EXPECT_EQ(r.Document, c.document);
        }
    }
}

// A server that resets the connection in the middle of the body: a body by length or
// chunked fails, one read until the close ends; nothing beyond what was sent is kept.
TEST(HttpHostile, ResetInTheMiddleOfTheBody) {
    const struct {
        const char* name;
        std::string response;
        bool ok;
    } cases[] = {
        {"ByLength", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nabc", false},
        {"Chunked", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n10\r\nab", false},
        {"UntilClose", "HTTP/1.0 200 OK\r\n\r\nabc", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TPiece> pieces = Whole(c.response);
        pieces.back().PauseAfter = true;
        const TPlainResult r = Exchange(pieces, 1000, true);
        EXPECT_EQ(r.Ok, c.ok);
        // A failure keeps its reason; a body read to the end leaves nothing after the close.
        EXPECT_EQ(r.Error != 0, !c.ok);
        EXPECT_LE(r.Document.size(), 3u);
    }
}

// A line end of two bytes split between packets counts once, as it does when the bytes come
// together, also where body bytes follow it: the same bytes give the same document
// however they are cut.
TEST(HttpHostile, LineEndSplitBeforeTheBody) {
    const struct {
        const char* name;
        std::string before, after;
        std::string document;
    } cases[] = {
        {"CrLfEndingTheHead", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r", "\nabc", "abc"},
        // A head's lines end at an LF: a CR after it is the body's first byte.
        {"LfThenCrAfterTheHead", "HTTP/1.0 200 OK\nContent-Length: 3\n\n", "\rabc", "\rab"},
        {"LfThenCrAfterTheHeadBeforeAClose", "HTTP/1.0 200 OK\n\n", "\rabc", "\rabc"},
        {"CrLfEndingAChunkSize", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r", "\nabc\r\n0\r\n\r\n", "abc"},
        {"LfCrEndingAChunkSize", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\n", "\rabc\r\n0\r\n\r\n", "abc"},
    };
    for (const auto& c : cases) {
        for (const bool split : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (split ? " split" : " whole"));
            const std::vector<TPiece> pieces =
                split ? std::vector<TPiece>{{c.before, true}, {c.after, false}} : Whole(c.before + c.after);
            const TPlainResult r = Exchange(pieces, 1000);
            EXPECT_TRUE(r.Ok);
            EXPECT_EQ(r.Document, c.document);
        }
    }
}

// Interim answers to "Expect: 100-continue" from a broken server: split, with header lines,
// or cut short by a close. The body goes out only after a whole interim answer.
TEST(HttpHostile, BrokenInterimAnswers) {
    const struct {
        const char* name;
        std::string interim;
        bool bodySent;
        std::string final;
        int32_t code;
        std::string document;
    } cases[] = {
        {"Plain", "HTTP/1.1 100 Continue\r\n\r\n", true, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
        {"WithLinesAndASplitEnd", "HTTP/1.1 100 Continue\r\nX-A: 1\nX-B: 2\r\n\r", true,
         "\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok", 201, "ok"},
        // No whole line arrives: no status, the body stays unsent, the bytes are the answer.
        {"CutShortByAClose", "HTTP/1.1 100 Cont", false, "", 0, "\r\nHTTP/1.1 100 Cont"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLoopbackPeer peer;
        peer.Accept().ReadUntil("\r\n\r\n").Send(c.interim);
        if (c.bodySent) peer.ReadCount(4).Send(c.final);
        peer.Close();
        peer.Start();
        auto http = ShortClient(1000);
        http->Protocol = "1.1";
        http->Status100 = true;
        AppendTextToStream(http->Document(), "body");
        EXPECT_TRUE(http->PerformRequest("POST", UrlOf(peer)));
        EXPECT_EQ(http->ResultCode(), c.code);
        EXPECT_EQ(http->Document().Text(), c.document);
        EXPECT_EQ(http->UploadSize(), c.bodySent ? 4 : 0);
        http.reset();
        ASSERT_TRUE(peer.Wait(5000));
        const std::string received = peer.Received();
        EXPECT_EQ(received.size() > 4 && received.compare(received.size() - 4, 4, "body") == 0, c.bodySent);
    }
}

// ---- The socket's buffered reads over random packets ----

// A stream over a text of its own, not a memory stream: the socket writes it piece by piece.
class TTextStream : public TStream {
public:
    int64_t Size() const override { return static_cast<int64_t>(text_.size()); }
    int64_t Position() const override { return static_cast<int64_t>(pos_); }
    void SetPosition(int64_t Position) override { pos_ = static_cast<size_t>(Position); }
    size_t Read(void* Buffer, size_t Count) override {
        const size_t n = std::min(Count, text_.size() - pos_);
        std::memcpy(Buffer, text_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    size_t Write(const void* Buffer, size_t Count) override {
        if (text_.size() < pos_ + Count) text_.resize(pos_ + Count);
        std::memcpy(&text_[pos_], Buffer, Count);
        pos_ += Count;
        return Count;
    }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
    size_t pos_ = 0;
};

enum TReadKind { RK_Line, RK_Until, RK_Exact, RK_StreamAtEnd, RK_StreamOverwrite, RK_StreamOther };

struct TReadStep {
    TReadKind Kind;
    int Length = 0;      // for the exact and stream reads
    int Chunk = 0;       // SendMaxChunk for the stream reads
    std::string Expect;  // the line, or the bytes read
};

const std::string kTerminator = "abab";  // overlaps itself: a search that skips too far misses it

// A program of reads and the bytes that make each read give its expected result however
// the bytes are cut into packets. The line-end flags serve line reads only, so the program
// leaves out what a split could change: a byte that pairs with a lone line end just before
// it, a two-byte line end before a read that is not a line read, and a line starting with
// the byte that a line-end flag still set would drop.
void MakeReadProgram(std::mt19937& Rng, bool AnyLineEnd, int Steps, std::vector<TReadStep>& Program, std::string& Wire) {
    using namespace std::string_literals;
    auto text = [&](size_t Max, const std::string& Alphabet) {
        std::string t;
        const size_t n = Rng() % (Max + 1);
        for (size_t i = 0; i < n; ++i) t += Alphabet[Rng() % Alphabet.size()];
        return t;
    };
    auto complement = [](char c) { return c == '\r' ? '\n' : '\r'; };
    char lastLone = 0;     // the wire ends with this one-byte line end of a line read
    char pendingFlag = 0;  // the one-byte end of the last line read: its flag stays set until the next line read
    for (int i = 0; i < Steps; ++i) {
        TReadStep step;
        step.Kind = i + 1 == Steps ? RK_Until : static_cast<TReadKind>(Rng() % 6);
        if (AnyLineEnd && step.Kind != RK_Line && !Program.empty() && Program.back().Kind == RK_Line && lastLone == 0) {
            Wire.pop_back();
            lastLone = pendingFlag = Wire.back();
        }
        std::string bytes;
        if (step.Kind == RK_Line) {
            if (AnyLineEnd) {
                static const char* const ends[] = {"\r\n", "\n", "\r", "\n\r"};
                std::string line = text(40, "xyz \t#\0\xff"s);
                const std::string end = ends[Rng() % 4];
                if (pendingFlag != 0 && (line.empty() ? end[0] : line[0]) == complement(pendingFlag)) line.insert(0, "q");
                bytes = line + end;
                step.Expect = line;
                lastLone = pendingFlag = end.size() == 1 ? end[0] : 0;
            } else {
                // Lone CRs and LFs are line content here; only CR LF ends the line.
                std::string line = text(40, "xyz \t#\r\n\0"s);
                for (size_t at; (at = line.find("\r\n")) != std::string::npos;) line.erase(at, 1);
                bytes = line + "\r\n";
                step.Expect = line;
            }
        } else if (step.Kind == RK_Until) {
            std::string body = text(30, "abc\r\n"s);
            while ((body + kTerminator).find(kTerminator) != body.size()) body = text(30, "abc\r\n"s);
            if (lastLone != 0 && !body.empty() && body[0] == complement(lastLone)) body.insert(0, "q");
            bytes = body + kTerminator;
            step.Expect = body;
            lastLone = 0;
        } else {
            step.Length = 1 + static_cast<int>(Rng() % 300);
            step.Chunk = 1 + static_cast<int>(Rng() % 64);
            for (int b = 0; b < step.Length; ++b) bytes += static_cast<char>(Rng());
            if (lastLone != 0 && bytes[0] == complement(lastLone)) bytes[0] = 'q';
            step.Expect = bytes;
            lastLone = 0;
        }
        Wire += bytes;
        Program.push_back(step);
    }
}

// Runs the program against the bytes sent in pieces of at most MaxPiece bytes: every read
// gives exactly its expected result, and nothing is left over at the peer's close.
void RunReadProgram(uint32_t Seed, bool AnyLineEnd, size_t MaxPiece) {
    SCOPED_TRACE("seed " + std::to_string(Seed) + " any line end " + std::to_string(AnyLineEnd) + " max piece " +
                 std::to_string(MaxPiece));
    std::mt19937 rng(Seed);
    std::vector<TReadStep> program;
    std::string wire;
    MakeReadProgram(rng, AnyLineEnd, 160, program, wire);

    TLoopbackPeer peer;
    peer.Accept();
    for (size_t at = 0; at < wire.size();) {
        const size_t n = 1 + rng() % MaxPiece;
        peer.Send(wire.substr(at, n));
        if (rng() % 16 == 0) peer.Pause(1);
        at += n;
    }
    peer.Close();
    peer.Start();

    TTCPBlockSocket sock;
    sock.ConvertLineEnd = AnyLineEnd;
    sock.ConnectTo(peer.Host(), peer.PortText());
    ASSERT_EQ(sock.LastErrorCode(), 0);
    constexpr int kWait = 5000;
    for (size_t i = 0; i < program.size(); ++i) {
        const TReadStep& step = program[i];
        SCOPED_TRACE("step " + std::to_string(i) + " kind " + std::to_string(step.Kind));
        std::string got;
        switch (step.Kind) {
        case RK_Line: got = sock.ReadLine(kWait); break;
        case RK_Until: got = sock.ReadUntil(kWait, kTerminator); break;
        case RK_Exact: got = sock.ReadExact(step.Length, kWait); break;
        case RK_StreamAtEnd: {
            TMemoryStream m;
            AppendTextToStream(m, "head");
            sock.SendMaxChunk = step.Chunk;
            sock.ReadToStream(m, kWait, step.Length);
            got = m.Text();
            ASSERT_EQ(got.substr(0, 4), "head");
            got.erase(0, 4);
            EXPECT_EQ(m.Position(), m.Size());
            break;
        }
        case RK_StreamOverwrite: {
            TMemoryStream m;
            const std::string old(static_cast<size_t>(step.Length) + 5, '.');
            AppendTextToStream(m, old);
            m.SetPosition(2);
            sock.SendMaxChunk = step.Chunk;
            sock.ReadToStream(m, kWait, step.Length);
            got = m.Text();
            ASSERT_EQ(got.size(), old.size());
            EXPECT_EQ(got.substr(0, 2), "..");
            EXPECT_EQ(got.substr(got.size() - 3), "...");
            got = got.substr(2, static_cast<size_t>(step.Length));
            break;
        }
        case RK_StreamOther: {
            TTextStream t;
            sock.SendMaxChunk = step.Chunk;
            sock.ReadToStream(t, kWait, step.Length);
            got = t.Text();
            break;
        }
        }
        sock.SendMaxChunk = 65535;
        ASSERT_EQ(sock.LastErrorCode(), 0) << sock.LastErrorText();
        ASSERT_EQ(got, step.Expect);
    }
    // Nothing is left but the close.
    const std::string rest = sock.ReadAvailable(kWait);
    EXPECT_EQ(rest, "");
    EXPECT_EQ(sock.LastErrorCode(), 10054);
    EXPECT_TRUE(peer.Wait(5000));
}

TEST(SocketReadsHostile, MixedReadsGiveTheSameBytesHoweverThePacketsFall) {
    for (const uint32_t seed : {11u, 12u, 13u})
        for (const bool anyLineEnd : {true, false})
            for (const size_t maxPiece : {size_t(3), size_t(40), size_t(1500)}) RunReadProgram(seed, anyLineEnd, maxPiece);
}

}  // namespace
}  // namespace hopcheck::test
