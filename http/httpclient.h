// SPDX-License-Identifier: MIT
// The HTTP client: one request and its response per PerformRequest call, over the client's own TCP socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>
#include <memory>
#include <string>

#include "socket/netclient.h"
#include "socket/tcpblocksocket.h"
#include "util/linelist.h"
#include "util/stream.h"
#include "util/textutil.h"

namespace hopcheck {

// How the body of the response being read is delimited.
enum TTransferMode : uint8_t { TM_UntilClose = 0, TM_ByLength = 1, TM_Chunked = 2 };

// Limits on what a server may send outside the body: a longer line, a longer head or more
// header lines end the exchange with 10055 ("No Buffer space available") and a closed
// connection. They hold for the status line and header lines, the interim answer to
// "Expect: 100-continue", the chunk size lines and the chunked trailer.
constexpr size_t HttpHeadLineLimit = 100 * 1024;
constexpr size_t HttpHeadSizeLimit = 300 * 1024;
constexpr int HttpHeadLineCountLimit = 1000;
// The interim (1xx) heads skipped before the final one; one more ends the exchange with
// 10055 as a passed head limit does.
constexpr int HttpInterimHeadLimit = 20;

// Bounds on the cookies kept, as browsers keep them: at most HttpCookiesPerHost per host (a
// new one drops that host's oldest), and a Set-Cookie whose text (name, value and attributes)
// passes HttpCookieSizeLimit bytes is not taken. The Cookie line of a request stays within
// HttpHeadLineLimit: a cookie that would pass it is left out.
constexpr int HttpCookiesPerHost = 50;
constexpr size_t HttpCookieSizeLimit = 4096;

// The Tag of a cookie that Host set with the Secure attribute. (A host of a request never
// holds an LF: such a URL is refused.)
std::string SecureCookieTag(const std::string& Host);
class THTTPSend;

// The points of an exchange that OnStep reports, in the order they happen.
enum THttpStep : uint8_t {
    HS_HeadComposed = 0,     // the request head is composed in Headers; the handler may edit it
    HS_ConnectionReady = 1,  // a new connection is open (with its TLS handshake) or the kept one serves
    HS_HeadSent = 2,         // the request head went out; Headers still holds it
    HS_HeadReceived = 3,     // the response's first line and header lines are in Headers
};
using THookHttpStep = std::function<void(THTTPSend& Sender, THttpStep Step)>;

// Where a direct connection really goes: the addresses to connect to (the first is used), the
// port, and how they were chosen ("resolve", "connect-to"); an empty By leaves the target as
// it was, for the system to resolve.
struct TConnectPlace {
    std::vector<std::string> Hosts;
    std::string Port;
    std::string By;
};
using TConnectRule = std::function<TConnectPlace(const std::string& Host, const std::string& Port)>;

class THttp1Pool;
class THttp2Session;
class THttp2Pool;
class THttp2SharedConnection;
struct THttp2Stream;

class THTTPSend : public TNetClient {
public:
    THTTPSend();
    ~THTTPSend() override;
    THTTPSend(const THTTPSend&) = delete;
    THTTPSend& operator=(const THTTPSend&) = delete;

    // Read-only properties (the objects themselves are owned and may be changed).
    // Before a call: extra request header lines; after it: the status line, the response's
    // header lines and the empty line that ended them.
    TLineList& Headers() { return *headers_; }
    // Cookies as name=value lines. A line that came from a response carries the host that
    // sent it as its Tag and goes only to that host; untagged lines go to every host. The
    // tag of a cookie set with the Secure attribute (over https) is the host, an LF and
    // "Secure" (see SecureCookieTag): such a cookie goes only over https.
    TLineList& Cookies() { return *cookies_; }
    // Before a call: the request body; after it: the response body, position 0.
    TMemoryStream& Document() { return *document_; }

    // Read-write properties.
    int32_t RangeStart = 0;
    int32_t RangeEnd = 0;
    std::string MimeType = "text/html";
    // "1.0", "1.1", "0.9", or "2": HTTP/2 where the server takes it (over https the TLS
    // handshake offers h2 and http/1.1 by ALPN), HTTP/1.1 elsewhere.
    std::string Protocol = "1.0";
    // With Protocol "2": an http URL speaks HTTP/2 from the first byte (prior knowledge)
    // instead of HTTP/1.1; never through a plain proxy.
    bool Http2PriorKnowledge = false;
    // With Protocol "2": exchanges that speak HTTP/2 on a direct connection share the pool's
    // connection to their origin with the clients of other threads, one stream each; none
    // (the default): the client's own connection. The pool outlives the client's exchanges.
    THttp2Pool* Http2Pool = nullptr;
    // HTTP/1.x connections handed between clients (of any thread): a request whose way no
    // connection of the client's own goes takes one kept there for it, and the client's
    // connection to elsewhere is kept there meanwhile (see ParkConnection). None (the
    // default): the client keeps its one connection. The pool outlives the client's exchanges.
    THttp1Pool* Http1Pool = nullptr;
    bool KeepAlive = true;
    bool Status100 = false;
    std::string ProxyHost;
    std::string ProxyPort = "8080";
    std::string ProxyUser;
    std::string ProxyPass;
    std::string UserAgent = "Mozilla/4.0 (compatible; hopcheck)";
    // False: the response body is read and counted (BodyBytes) but not kept in Document.
    bool KeepDocument = true;
    // The largest response body taken, in bytes (0: no limit). A larger one ends the
    // exchange with 10040 ("Message too long") and a closed connection; a Content-Length
    // above it fails before any body byte is read.
    int64_t MaxFileSize = 0;
    // Told of each step of an exchange that is reached; empty by default.
    THookHttpStep OnStep;
    // Asked with the target's host and port before each new direct connection (no proxy of
    // any kind): where it goes instead. The Host line, the TLS server name and the
    // certificate check keep the URL's host. Empty by default.
    TConnectRule ConnectRule;
    // Without KeepDocument: told of each piece of the response body (decoded from chunks) as
    // it is counted and dropped, so that the body can be written out as it arrives; the OS
    // then never drops a piece unseen. Empty by default.
    std::function<void(const char* Data, size_t Size)> OnBodyPiece;

    // How the address of the last connection opened was found: "system", or the By of
    // ConnectRule's answer ("resolve", "connect-to").
    const std::string& ResolvedBy() const { return resolvedBy_; }
    // Status number of the last response: 500 when no answer was read, 0 for one without
    // a status line.
    int32_t ResultCode() const { return resultCode_; }
    // Reason text of the last status line; empty when it had none.
    const std::string& ResultString() const { return resultString_; }
    // Byte count of the last block read by length (the body, or the last chunk).
    int32_t DownloadSize() const { return downloadSize_; }
    // Byte count of the request body sent.
    int32_t UploadSize() const { return uploadSize_; }
    // Byte count of the last response's body as read (decoded from chunks), kept or not.
    int64_t BodyBytes() const { return bodyBytes_; }
    TTCPBlockSocket& Sock() { return *sock_; }
    // The protocol the last exchange spoke: "2" over HTTP/2, else the HTTP/1.x version
    // ("1.1" under Protocol "2" when the server did not take HTTP/2).
    const std::string& ProtocolSpoken() const { return protocolSpoken_; }
    // The application protocol the TLS server chose by ALPN for the last exchange's
    // connection ("h2", "http/1.1"); "" when none was offered or chosen.
    const std::string& AlpnSelected() const { return alpnSelected_; }
    // The pool's connection the last exchange went over (Http2Pool); none when it went
    // over the client's own socket.
    const THttp2SharedConnection* SharedHttp2Connection() const { return sharedConnection_.get(); }
    // What the error number of a failed exchange leaves unsaid: "maximum file size exceeded",
    // the socket's TimeLimitReason, or the TLS library's reason for a refused handshake; ""
    // when there is none.
    std::string FailureReason() const;

    // Clears what belongs to one request: range, document, header list, MimeType "text/html".
    void ResetRequest();
    // One exchange. False when binding, the TLS switch, connecting or sending fails, when a
    // head limit is passed, or when the body (by length or chunked) could not be read
    // whole; the socket's LastErrorCode and LastErrorText tell why.
    bool PerformRequest(const std::string& Method, const std::string& Url);
    // Hands the client's kept HTTP/1.x connection to Http1Pool for another request that
    // goes its way; nothing without a pool or such a connection.
    void ParkConnection();

private:
    // What one exchange carries from step to step.
    struct TExchange {
        std::string Method;
        TUrlParts Url;
        std::string User;
        std::string Password;
        bool Https = false;
        // Through a plain proxy: ProxyHost set and the URL not https (that one is tunnelled).
        bool PlainProxy = false;
        int64_t BodySize = 0;
        bool Expects100 = false;
        // The request body goes out unless a final answer came instead of the interim one.
        bool SendBody = false;
        // The response's first line, when the read for the interim answer gave it.
        std::string FirstLine;
        // The Content-Length read; -1 while no Content-Length line was.
        int64_t BodyLength = -1;
        // A Transfer-Encoding naming chunked was read.
        bool ChunkedSeen = false;
        bool CloseAfter = false;
        // The kept connection was reused for this exchange.
        bool Reused = false;
        // The head (and the body, when one goes) went out.
        bool RequestSent = false;
    };

    // The HTTP/2 side (httpclient_http2.cpp).
    // Under Protocol "2": while it lives Protocol reads "1.1" for the HTTP/1.x steps and the
    // TLS handshake offers h2; it puts Protocol back when it ends.
    class TProtocolChoice {
    public:
        explicit TProtocolChoice(THTTPSend& Client);
        ~TProtocolChoice();
        TProtocolChoice(const TProtocolChoice&) = delete;
        TProtocolChoice& operator=(const TProtocolChoice&) = delete;

    private:
        THTTPSend& client_;
        bool offered_;
    };
    // True when the exchange goes over HTTP/2: on a kept HTTP/2 connection, or on a new one
    // whose server chose h2 (or an http URL with prior knowledge); the session is then up.
    bool SpeaksHttp2(const TExchange& X);
    // True when the kept connection is an HTTP/2 one that can take another stream.
    bool KeptHttp2Usable();
    // The exchange over HTTP/2, from the request's HEADERS to the end of its stream; a
    // kept connection that refuses the stream is opened anew once.
    bool ExchangeOverHttp2(TExchange& X);
    // One stream of ExchangeOverHttp2 on the session; Refused: the server did not take the
    // request (it may go again on a new connection).
    bool RunHttp2Stream(TExchange& X, bool& Refused);
    // The composed head as the stream's fields; the head is then shown as sent over HTTP/2.
    void Http2Fields(const TExchange& X, THttp2Stream& Stream);
    // Takes a piece of an HTTP/2 body into Document (or counts it); false past MaxFileSize.
    bool TakeHttp2Body(const char* Data, size_t Size);
    // The head of Stream's response into Headers and the results.
    void TakeHttp2Head(const THttp2Stream& Stream);
    // What ended an HTTP/2 stream besides the stream itself: the connection's failure (Code 0:
    // none) and its reason, whether the server's GOAWAY passed the stream by, and whether the
    // connection can go on.
    struct THttp2Failure {
        int32_t Code = 0;
        std::string Reason;
        bool GoawayPassed = false;
        uint32_t GoawayCode = 0;
        bool ConnectionGoesOn = false;
    };
    // After a failed stream: its error in the socket, the client's own connection dropped
    // unless only the stream failed; answers false.
    bool FailHttp2Stream(const THttp2Stream& Stream, const THttp2Failure& Failure);
    // The stream for the composed head, its body copied into Body, its callbacks set.
    void PrepareHttp2Stream(TExchange& X, THttp2Stream& Stream, std::string& Body);
    // The exchange's result once its stream ran (Ran: no failure of the connection first);
    // Refused as for RunHttp2Stream.
    bool EndHttp2Stream(TExchange& X, THttp2Stream& Stream, bool Ran, const THttp2Failure& Failure, bool& Refused);
    // THttp2Failure of the client's own session for Stream.
    THttp2Failure OwnHttp2Failure(const THttp2Stream& Stream) const;
    // The exchange on the pool's connection to its origin (opened with the client's own
    // socket, which the pool then keeps): true with the exchange's Result when it went
    // there, false when it is for the client's own connection (no pool, a proxy, HTTP/1.1,
    // or a stream that three of the pool's connections in turn left unanswered as they closed).
    bool TryExchangeOnSharedHttp2(TExchange& X, bool& Result);
    // Hands the connected socket over (handedOver_) and takes a new one with its settings.
    void RenewSocket();
    // A socket without a connection, with the settings of the client's socket.
    std::unique_ptr<TTCPBlockSocket> FreshSocket() const;

    // The steps of PerformRequest, in their order (httpclient_request.cpp,
    // httpclient_connection.cpp, httpclient_response.cpp, httpclient_body.cpp).
    // Resets the results, splits the URL and hands the proxy settings on; leaves
    // LastErrorCode as it was.
    TExchange StartExchange(const std::string& Method, const std::string& Url);
    // Inserts the request head's lines before those the caller put into Headers.
    void ComposeHead(const TExchange& X);
    // False with 10022 (nothing sent) when Url or a line of the composed head holds a CR, an
    // LF or a NUL, which would cut the head or end it early on the wire.
    bool HeadHoldsNoLineBreak(const std::string& Url);
    // False with 10040 when the body is too large for one send.
    bool BodyFitsOneSend(const TExchange& X);
    // TargetHost and TargetPort: the plain proxy, or the URL's host and port.
    void ChooseTarget(const TExchange& X);
    // Reuses the kept connection when MayReuse and it is to the target by the same route and
    // undisturbed, else opens one; false with LastErrorCode set when opening fails.
    bool ConnectOrReuse(TExchange& X, bool MayReuse = true);
    // The head (the request line alone for "0.9"); false with LastErrorCode set.
    bool SendHead();
    // Reads the answer to "Expect: 100-continue"; a final answer cancels the body and becomes
    // the response's first line. False after a passed head limit (10055).
    bool ReadInterimAnswer(TExchange& X);
    // The request body, when it is to be sent; false with LastErrorCode set.
    bool SendBody(const TExchange& X);
    // SendHead, ReadInterimAnswer when the exchange expects 100, and SendBody; false on the
    // first failure. RequestSent tells whether all of them went through.
    bool SendRequest(TExchange& X);
    // True when a byte of the response is there (buffered, or the first line already read),
    // waiting up to Timeout for one; false with the read's error (10054 after a close,
    // 10060 after the time-out) when none arrived.
    bool AwaitResponse(const TExchange& X);
    // The end of an exchange the server never answered: the connection closed with the
    // socket's error kept, ResultCode 500; answers false.
    bool FailWithoutAnswer();
    // Room for the response, then its status line and header lines; false after a passed
    // head limit (10055). A read error is left in LastErrorCode for the caller.
    bool ReadResponseHead(TExchange& X);
    // True when the response has a body to read: not for HEAD, 204 or 304.
    bool ResponseHasBody(const TExchange& X) const;
    // The body by TransferMode; the mode's result. A chunked body whose trailer did not come
    // marks the connection to be closed.
    bool ReadBody(TExchange& X);
    // Without KeepDocument: hands the document's bytes to OnBodyPiece, adds them to BodyBytes
    // and empties it.
    void DropCountedBody();
    // True when a counted body may be dropped by the OS unread: no OnBodyPiece, no TLS.
    bool DropsBodyInOs() const;
    // The body's bytes taken so far: those counted and dropped and those in Document.
    int64_t BodySoFar() const;
    // Document to position 0, the close when one is due (a failed exchange keeps its error),
    // the cookies; answers Result.
    bool FinishExchange(const TExchange& X, bool Result);

    // The request head's parts.
    // "Range: bytes=..." for RangeStart and RangeEnd; "" when RangeStart is not above 0.
    std::string RangeLine() const;
    // "Cookie: ..." with the cookies that go to Host; "" when none does. A Secure cookie
    // goes only over https.
    std::string CookieLine(const std::string& Host, bool Https) const;
    // The request target: the URI, absolute through a plain proxy, "*" for "/*".
    static std::string RequestTarget(const TExchange& X, const std::string& HostText);

    // The connection.
    // Hands the proxy settings to the socket's HTTP tunnel for an https URL, empties them otherwise.
    void HandOverTunnelSettings(bool Https);
    // TLS on for an https URL, off otherwise, checked against Host; false on an error.
    bool SwitchTls(bool Https, const std::string& Host);
    // How a connection for the current settings goes: with TLS or without, directly, through
    // the plain proxy, the CONNECT tunnel or the SOCKS server, with that proxy's address, port
    // and credentials. A kept connection serves a request only when its target and its route
    // are the same: under SOCKS and CONNECT the target is the origin whatever the proxy, and
    // an https URL must never go out on a plain connection to the same host and port.
    std::string RouteKey(bool Https, bool PlainProxy) const;
    // RouteKey of a direct connection.
    static std::string DirectRouteKey(bool Https);
    // Closes the socket and forgets the connection's target.
    void DropConnection();
    // DropConnection, then Code in the socket, reported (and raised when RaiseExcept is set).
    void EndConnectionWith(int32_t Code);
    // DropConnection with the socket's error code and text kept as they were (closing
    // clears them), so that the failure that led to the close stays visible.
    void DropConnectionKeepingError();
    // CloseConnection, BindTo, the TLS switch and ConnectTo; false on the first error, and
    // with 10121 when bytes came before the request (a proxy's after its reply).
    bool OpenConnection(bool Https, const std::string& Host, const std::string& Route);
    // The key of Http1Pool for a connection to Host and Port by Route (TLS checked against
    // PeerName, "" for a plain one).
    static std::string PoolKey(const std::string& Route, const std::string& Host, const std::string& Port,
                               const std::string& PeerName);
    // Takes a connection from Http1Pool for the exchange's target and route, after parking
    // the client's own; false when the pool has none.
    bool TakePooledConnection(const TExchange& X, const std::string& Route);

    // The response head.
    // ResultCode and ResultString from a status line; false, with nothing changed, when its
    // status code is not three digits from 100 to 999.
    bool ParseStatusLine(const std::string& Line);
    // One head of the response, the status line First already read: the status line and the
    // header lines into Headers; false after FailBadFraming or FailOverLimit.
    bool ReadOneHead(const std::string& First, size_t& Budget, TExchange& X);
    // Room for the response's head, and for the next one after an interim (1xx) head; only
    // HTTP/1.1 keeps the connection.
    void ResetForNextHead(TExchange& X);
    // The body's framing from the header lines taken: chunked wins over a length (and the
    // connection is then closed after the exchange).
    void SettleFraming(TExchange& X);
    // One line of at most HttpHeadLineLimit bytes, charged with its line end against
    // Budget. "" with LastErrorCode set on a read error (the bytes stay buffered), or after
    // FailOverLimit when a limit is passed. A head's field lines end at an LF (LE_FieldLine);
    // the chunk size lines are read as ReadLine reads them.
    std::string ReadHeadLine(size_t& Budget, TLineEnds Ends = LE_FieldLine);
    // ReadHeadLine until a line is not empty or an error is recorded.
    std::string ReadFirstLine(size_t& Budget, TLineEnds Ends = LE_FieldLine);
    // Reads and drops lines up to the empty line under the head limits; false on an error.
    bool SkipHeadLines(size_t& Budget);
    // The header lines after the status line, up to the empty line, under the head limits;
    // false after a passed limit (10055).
    bool ReadHeaderLines(size_t& Budget, TExchange& X);
    // Notes what a response header line says about the body and the connection; false
    // after FailBadFraming for a Content-Length that is no length or differs from an earlier one.
    bool TakeHeaderLine(const std::string& Line, TExchange& X);
    // After a passed limit: closes the connection and leaves 10055 in the socket.
    void FailOverLimit();
    // An interim head, or the wait for the head after it, cut short by a read error: the
    // connection closed with the error kept; answers false.
    bool FailAfterInterimHead();
    // After framing that breaks the HTTP/1.x rules (a status code, a length, a chunk, an
    // unasked 101): closes the connection and leaves 10120 in the socket; answers false.
    bool FailBadFraming();
    // A head limit was passed or the framing was bad: the exchange ended, the connection closed.
    bool OverLimit() const { return overLimit_ || badFraming_; }

    // The body modes.
    // True when the body ends with the server's close or silence; false past MaxFileSize or
    // when a time limit of the socket cut it.
    bool ReadBodyUntilClose();
    // False, after FailOverFileSize, when a body of Size bytes would pass MaxFileSize.
    bool BodyFitsFileSize(int64_t Size);
    // False, after FailOverFileSize, when a body of Size bytes is more than a count holds.
    bool BodyLengthCountable(int64_t Size);
    // After MaxFileSize was passed: leaves 10040 in the socket; the exchange then closes.
    void FailOverFileSize();
    // False when the socket recorded an error before Count bytes arrived.
    bool ReadBodyOfLength(int32_t Count);
    // False on a read error, a chunk size that does not fit, or a trailer over the limits.
    // A trailer cut short by the close or the time-out after the last chunk fails nothing:
    // TrailerCut is then set, and the connection is out of step for another exchange.
    bool ReadChunkedBody(bool& TrailerCut);
    // The chunked body's fast path: what arrives is received at the document's end and the
    // plain chunks in it ("hex CR LF data CR LF") are taken in place; anything else, and a
    // line cut by the end of what arrived, is left buffered in the socket for the line reads.
    bool TakeChunksInPlace(bool& AfterData);

    // Takes the Set-Cookie lines of the response into Cookies, owned by Host, the request's
    // host (without brackets); Secure cookies come and go only when Https.
    void CollectCookies(const std::string& Host, bool Https);

    std::unique_ptr<TTCPBlockSocket> sock_ = std::make_unique<TTCPBlockSocket>();
    TTransferMode TransferMode = TM_UntilClose;
    std::string ConnectedHost;
    std::string ConnectedPort;
    std::string resolvedBy_ = "system";
    // The route of the kept connection (RouteKey when it was opened); empty when there is none.
    std::string ConnectedRoute;
    std::unique_ptr<TLineList> headers_ = std::make_unique<TLineList>();
    std::unique_ptr<TMemoryStream> document_ = std::make_unique<TMemoryStream>();
    std::unique_ptr<TLineList> cookies_ = std::make_unique<TLineList>();
    int32_t resultCode_ = 500;
    std::string resultString_;
    int32_t downloadSize_ = 0;
    int32_t uploadSize_ = 0;
    int64_t bodyBytes_ = 0;
    // Set when a head limit was passed during this exchange.
    bool overLimit_ = false;
    // Set when the response's framing was bad during this exchange.
    bool badFraming_ = false;
    // Set when the body passed MaxFileSize during this exchange.
    bool overFileSize_ = false;
    // The HTTP/2 session of the kept connection; none for an HTTP/1.x one.
    std::unique_ptr<THttp2Session> h2_;
    // The pool's connection of the last exchange, when it went over one.
    std::shared_ptr<THttp2SharedConnection> sharedConnection_;
    // The connected socket on its way to the pool.
    std::unique_ptr<TTCPBlockSocket> handedOver_;
    // The socket without a connection that a pooled one replaced, for the next park.
    std::unique_ptr<TTCPBlockSocket> spare_;
    // Protocol "2" was chosen for this exchange (TProtocolChoice).
    bool offersHttp2_ = false;
    std::string protocolSpoken_ = "1.0";
    std::string alpnSelected_;
    // Why the last HTTP/2 exchange failed, beyond its error number; "" when it did not.
    std::string http2FailureReason_;
};

}  // namespace hopcheck
