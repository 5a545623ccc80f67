// The HTTP client: construction, request composition, connecting, and reading the response.
#include "http/httpclient.h"

#include <cstdint>
#include <limits>
#include <memory>

#include "util/textcode.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {
constexpr int32_t ErrNoBufferSpace = 10055;
constexpr int32_t ErrMessageTooLong = 10040;

// Hexadecimal digits only, yet too large for a signed 32-bit count.
bool IsOversizeHex(const std::string& Text) { return IsHexDigits(Text) && HexToIntDef(Text, -1) < 0; }
}  // namespace

THTTPSend::THTTPSend() {
    headers_ = std::make_unique<TLineList>();
    cookies_ = std::make_unique<TLineList>();
    document_ = std::make_unique<TMemoryStream>();
    sock_ = std::make_unique<TTCPBlockSocket>();
    sock_->ConvertLineEnd = true;
    sock_->SetReceiveBufferSize(65535);
    sock_->SetSendBufferSize(65535);
    Timeout = 90000;
    TargetPort = "80";
    ProxyHost.clear();
    ProxyPort = "8080";
    ProxyUser.clear();
    ProxyPass.clear();
    ConnectedHost.clear();
    ConnectedPort.clear();
    Protocol = "1.0";
    KeepAlive = true;
    Status100 = false;
    UserAgent = "Mozilla/4.0 (compatible; hopcheck)";
    downloadSize_ = 0;
    uploadSize_ = 0;
    ResetRequest();
}

THTTPSend::~THTTPSend() {
    sock_.reset();
    document_.reset();
    cookies_.reset();
    headers_.reset();
}

void THTTPSend::ResetRequest() {
    RangeStart = 0;
    RangeEnd = 0;
    document_->Clear();
    headers_->Clear();
    MimeType = "text/html";
}

void THTTPSend::HandOverTunnelSettings(bool Https) {
    if (Https) {
        sock_->HTTPTunnelIP = ProxyHost;
        sock_->HTTPTunnelPort = ProxyPort;
        sock_->HTTPTunnelUser = ProxyUser;
        sock_->HTTPTunnelPass = ProxyPass;
    } else {
        sock_->HTTPTunnelIP.clear();
        sock_->HTTPTunnelPort.clear();
        sock_->HTTPTunnelUser.clear();
        sock_->HTTPTunnelPass.clear();
    }
}

bool THTTPSend::SwitchTls(bool Https, const std::string& Host) {
    sock_->TlsPeerName = Host;
    sock_->SetTlsEnabled(Https);
    if (sock_->LastErrorCode() != 0) return false;
    if (Https && Timeout > 0) {
        // The handshake and the library's reads block on the handle itself, outside the
        // socket's own waits: a server that accepts and then stays silent must not hold the
        // exchange for ever, so the handle's own waits are bounded by Timeout as well.
        for (const TSocketOptionKind kind : {OPT_RecvTimeout, OPT_SendTimeout}) {
            auto option = std::make_unique<TSocketOption>();
            option->Kind = kind;
            option->Amount = Timeout;
            sock_->QueueOption(std::move(option));
        }
    }
    return true;
}

std::string THTTPSend::RouteKey(bool PlainProxy) const {
    const TTCPBlockSocket& s = *sock_;
    const char sep = '\0';
    if (!s.SocksIP.empty())
        return std::string("socks") + sep + std::to_string(s.SocksType) + sep + (s.SocksResolver ? "remote" : "local") +
               sep + s.SocksIP + sep + s.SocksPort + sep + s.SocksUsername + sep + s.SocksPassword;
    if (!s.HTTPTunnelIP.empty())
        return std::string("tunnel") + sep + s.HTTPTunnelIP + sep + s.HTTPTunnelPort + sep + s.HTTPTunnelUser + sep +
               s.HTTPTunnelPass;
    if (PlainProxy) return std::string("proxy") + sep + ProxyHost + sep + ProxyPort + sep + ProxyUser + sep + ProxyPass;
    return "direct";
}

void THTTPSend::DropConnection() {
    sock_->CloseConnection();
    ConnectedHost.clear();
    ConnectedPort.clear();
    ConnectedRoute.clear();
}

bool THTTPSend::OpenConnection(bool Https, const std::string& Host, const std::string& Route) {
    // A closed socket has no target any more, so a failure below leaves nothing to reuse.
    DropConnection();
    sock_->BindTo(IPInterface, "0");
    if (sock_->LastErrorCode() != 0) return false;
    if (!SwitchTls(Https, Host)) return false;
    sock_->ConnectTo(TargetHost, TargetPort);
    if (sock_->LastErrorCode() != 0) {
        // Closing clears the code; the connect's own failure stays visible.
        const int32_t code = sock_->LastErrorCode();
        const std::string text = sock_->LastErrorText();
        DropConnection();
        sock_->SetLastError(code);
        sock_->SetLastErrorText(text);
        return false;
    }
    ConnectedHost = TargetHost;
    ConnectedPort = TargetPort;
    ConnectedRoute = Route;
    return true;
}

bool THTTPSend::OverLimit() const { return overLimit_; }

void THTTPSend::FailOverLimit() {
    overLimit_ = true;
    DropConnection();
    sock_->SetLastError(ErrNoBufferSpace);
    sock_->RaiseIfFailed();
}

namespace {
// Where the first line end in Data[From, Size) starts, or npos. With AnyEnd: CR LF, LF CR,
// a lone CR or a lone LF (the two-byte form wins where both start); else CR LF only.
size_t FindLineEnd(const char* Data, size_t Size, size_t From, bool AnyEnd, size_t& EndLength, bool& LoneCR,
                   bool& LoneLF) {
    for (size_t i = From; i < Size; ++i) {
        const char c = Data[i];
        if (c != '\r' && c != '\n') continue;
        if (!AnyEnd) {
            if (c == '\r' && i + 1 < Size && Data[i + 1] == '\n') {
                EndLength = 2;
                LoneCR = LoneLF = false;
                return i;
            }
            continue;
        }
        const bool pair = i + 1 < Size && Data[i + 1] == (c == '\r' ? '\n' : '\r');
        EndLength = pair ? 2 : 1;
        LoneCR = !pair && c == '\r';
        LoneLF = !pair && c == '\n';
        return i;
    }
    return std::string::npos;
}
}  // namespace

// Lines are cut as the socket's ReadLine cuts them: with ConvertLineEnd any line end, and a
// CR LF (or LF CR) split between two packets counts once through the socket's LastEndWasCR
// and LastEndWasLF; without it only CR LF. The search never looks further than the limit,
// and bytes already buffered are searched in place.
std::string THTTPSend::ReadLimitedLine(size_t& Budget) {
    TTCPBlockSocket& s = *sock_;
    const bool anyEnd = s.ConvertLineEnd;
    const size_t limit = Budget < HttpHeadLineLimit ? Budget : HttpHeadLineLimit;
    s.SetLastError(0);
    bool flagsPending = anyEnd;  // a line end split by the previous read may still be open
    size_t endLength = 0;
    bool loneCR = false, loneLF = false;

    // The bytes already buffered.
    if (!s.InputBuffer.empty()) {
        if (s.LastEndWasCR && s.InputBuffer.data()[0] == '\n') s.InputBuffer.consume(1);
        if (s.LastEndWasLF && !s.InputBuffer.empty() && s.InputBuffer.data()[0] == '\r') s.InputBuffer.consume(1);
        s.LastEndWasCR = s.LastEndWasLF = false;
        flagsPending = false;
        const size_t size = s.InputBuffer.size();
        const size_t window = size < limit + 2 ? size : limit + 2;
        const size_t at = FindLineEnd(s.InputBuffer.data(), window, 0, anyEnd, endLength, loneCR, loneLF);
        if (at != std::string::npos && at <= limit && at + endLength <= Budget) {
            std::string line(s.InputBuffer.data(), at);
            s.InputBuffer.consume(at + endLength);
            s.LastEndWasCR = loneCR;
            s.LastEndWasLF = loneLF;
            Budget -= at + endLength;
            return line;
        }
        if (at != std::string::npos || size > limit) {
            FailOverLimit();
            return std::string();
        }
    }

    // Short of a line: gather more.
    std::string acc = s.InputBuffer.take_all();
    size_t start = 0;    // first byte of the line inside acc
    size_t scanned = acc.size();
    for (;;) {
        std::string more = s.ReadAvailable(Timeout);
        if (s.LastErrorCode() != 0) {
            // Nothing is lost: what arrived stays buffered for the next read.
            s.InputBuffer.assign_tail(std::move(acc), start);
            return std::string();
        }
        acc += more;
        if (flagsPending && start < acc.size()) {
            if (s.LastEndWasCR && acc[start] == '\n') ++start;
            if (s.LastEndWasLF && start < acc.size() && acc[start] == '\r') ++start;
            s.LastEndWasCR = s.LastEndWasLF = false;
            flagsPending = false;
            scanned = 0;
        }
        const size_t size = acc.size() - start;
        const size_t window = size < limit + 2 ? size : limit + 2;
        const size_t from = scanned > 0 ? scanned - 1 : 0;
        const size_t at = FindLineEnd(acc.data() + start, window, from, anyEnd, endLength, loneCR, loneLF);
        if (at != std::string::npos && at <= limit && at + endLength <= Budget) {
            std::string line = acc.substr(start, at);
            s.LastEndWasCR = loneCR;
            s.LastEndWasLF = loneLF;
            Budget -= at + endLength;
            s.InputBuffer.assign_tail(std::move(acc), start + at + endLength);
            return line;
        }
        if (at != std::string::npos || size > limit) {
            FailOverLimit();
            return std::string();
        }
        scanned = size;
    }
}

std::string THTTPSend::ReadFirstLine(size_t& Budget) {
    for (;;) {
        std::string line = ReadLimitedLine(Budget);
        if (!line.empty() || sock_->LastErrorCode() != 0) return line;
    }
}

bool THTTPSend::SkipHeadLines(size_t& Budget) {
    for (int count = 0;; ++count) {
        const std::string line = ReadLimitedLine(Budget);
        if (sock_->LastErrorCode() != 0) return false;
        if (line.empty()) return true;
        if (count >= HttpHeadLineCountLimit) {
            FailOverLimit();
            return false;
        }
    }
}

bool THTTPSend::PerformRequest(const std::string& Method, const std::string& Url) {
    TTCPBlockSocket& s = *sock_;
    TLineList& headers = *headers_;
    TMemoryStream& document = *document_;
    overLimit_ = false;

    // Results of a call that goes nowhere.
    resultCode_ = 500;
    resultString_.clear();
    downloadSize_ = 0;
    uploadSize_ = 0;

    // The URL.
    const TUrlParts url = SplitUrl(Url);
    std::string user = url.User;
    std::string password = url.Password;
    if (user.empty()) {
        user = UserName;
        password = Password;
    }
    const bool https = UpperAscii(url.Protocol) == "HTTPS";
    requestHost_ = url.Host;

    // Proxy: an https URL goes through the socket's HTTP tunnel, any other through a
    // plain proxy.
    const bool tunnelled = https && !ProxyHost.empty();
    HandOverTunnelSettings(https);
    const bool plainProxy = !ProxyHost.empty() && !tunnelled;

    // Body and the interim answer.
    const int64_t bodySize = document.Size();
    const bool hasBody = bodySize > 0;
    const bool expects100 = Status100 && hasBody && Protocol == "1.1";

    // The request head, each line inserted before those present.
    if (expects100) headers.Insert(0, "Expect: 100-continue");
    headers.Insert(0, "Content-Length: " + std::to_string(bodySize));
    if (hasBody && !MimeType.empty()) headers.Insert(0, "Content-Type: " + MimeType);
    if (!UserAgent.empty()) headers.Insert(0, "User-Agent: " + UserAgent);
    if (RangeStart > 0) {
        if (RangeEnd >= RangeStart)
            headers.Insert(0, "Range: bytes=" + std::to_string(RangeStart) + "-" + std::to_string(RangeEnd));
        else
            headers.Insert(0, "Range: bytes=" + std::to_string(RangeStart) + "-");
    }
    {
        std::string cookie;
        const TLineList& cookies = *cookies_;
        for (int i = 0; i < cookies.Count(); ++i) {
            const std::string& owner = cookies.Tag(i);
            if (!owner.empty() && !SameTextAscii(owner, requestHost_)) continue;
            if (!cookie.empty()) cookie += "; ";
            cookie += cookies[i];
        }
        if (!cookie.empty()) headers.Insert(0, "Cookie: " + cookie);
    }
    if (!KeepAlive) headers.Insert(0, "Connection: close");
    if (!user.empty()) headers.Insert(0, "Authorization: Basic " + EncodeBase64Text(user + ":" + password));
    if (plainProxy && !ProxyUser.empty())
        headers.Insert(0, "Proxy-Authorization: Basic " + EncodeBase64Text(ProxyUser + ":" + ProxyPass));
    const std::string hostText = IsIPv6Literal(url.Host) ? "[" + url.Host + "]" : url.Host;
    headers.Insert(0, url.Port != "80" ? "Host: " + hostText + ":" + url.Port : "Host: " + hostText);
    std::string target = url.RequestUri;
    if (plainProxy) target = url.Protocol + "://" + hostText + ":" + url.Port + url.RequestUri;
    if (target == "/*") target = "*";
    const std::string method = UpperAscii(Method);
    headers.Insert(0, Protocol == "0.9" ? method + " " + target : method + " " + target + " HTTP/" + Protocol);

    // A body is sent in one send and counted in UploadSize, both 32-bit: a larger one would
    // go out cut short under a head announcing all of it, so it is refused before connecting.
    if (bodySize > INT32_MAX) {
        s.SetLastError(ErrMessageTooLong);
        s.RaiseIfFailed();
        return false;
    }

    // Where to connect.
    if (plainProxy) {
        TargetHost = ProxyHost;
        TargetPort = ProxyPort;
    } else {
        TargetHost = url.Host;
        TargetPort = url.Port;
    }

    // The head ends with an empty line.
    if (!headers[headers.Count() - 1].empty()) headers.Add(std::string());

    // A new connection, or the one left open when the server has neither closed it nor
    // sent anything unasked (bytes still buffered count as unasked).
    // The route counts too: under SOCKS and CONNECT the target is the origin whatever the proxy.
    const std::string route = RouteKey(plainProxy);
    const bool reuse = ConnectedHost == TargetHost && ConnectedPort == TargetPort && ConnectedRoute == route &&
                       !KeptConnectionDisturbed();
    if (!reuse && !OpenConnection(https, url.Host, route)) return false;

    // The request head; HTTP/0.9 sends its request line alone.
    if (Protocol == "0.9")
        s.SendText(headers[0] + "\r\n");
    else
        s.SendText(headers.Text());
    if (s.LastErrorCode() != 0) return false;

    // The interim answer to "Expect: 100-continue".
    bool sendBody = hasBody;
    std::string firstLine;
    bool haveFirstLine = false;
    if (expects100) {
        size_t budget = HttpHeadSizeLimit;
        const std::string line = ReadFirstLine(budget);
        if (OverLimit()) return false;
        ParseStatusLine(line);
        if (resultCode_ >= 100 && resultCode_ <= 199) {
            if (!SkipHeadLines(budget) && OverLimit()) return false;
        } else {
            sendBody = false;
            // A time-out leaves no line: the response is then read as usual.
            firstLine = line;
            haveFirstLine = !line.empty();
        }
    }

    // The request body, unless a final answer came instead of the interim one.
    if (sendBody) {
        uploadSize_ = static_cast<int32_t>(bodySize);
        s.SendBytes(document.Data(), static_cast<int>(bodySize));
        if (s.LastErrorCode() != 0) return false;
    }

    // Room for the response.
    ResetRequest();
    TransferMode = TM_UntilClose;
    int32_t bodyLength = -1;

    // The first response line.
    size_t budget = HttpHeadSizeLimit;
    if (haveFirstLine) {
        headers.Add(firstLine);
    } else {
        const std::string line = ReadFirstLine(budget);
        if (OverLimit()) return false;
        if (StartsWith(UpperAscii(line), "HTTP/")) {
            headers.Add(line);
            ParseStatusLine(line);
        } else {
            // No status line: an HTTP/0.9 answer, or nothing arrived.
            AppendTextToStream(document, line + "\r\n");
            resultCode_ = 0;
        }
    }

    // Only HTTP/1.1 keeps the connection.
    bool closeAfter = Protocol != "1.1";

    // The header lines.
    if (!headers.Empty()) {
        for (int count = 0;; ++count) {
            const std::string line = ReadLimitedLine(budget);
            if (OverLimit()) return false;
            headers.Add(line);
            if (line.empty()) break;
            if (count >= HttpHeadLineCountLimit) {
                FailOverLimit();
                return false;
            }
            const std::string upper = UpperAscii(line);
            if (StartsWith(upper, "CONTENT-LENGTH:")) {
                bodyLength = StrToIntDef(TrimControls(TextAfter(line, " ")), -1);
                if (bodyLength != -1) TransferMode = TM_ByLength;
            } else if (StartsWith(upper, "CONTENT-TYPE:")) {
                MimeType = TrimControls(TextAfter(line, " "));
            } else if (StartsWith(upper, "TRANSFER-ENCODING:")) {
                if (TrimControls(TextAfter(upper, " ")).find("CHUNKED") != std::string::npos) TransferMode = TM_Chunked;
            } else if (StartsWith(upper, "CONNECTION: CLOSE")) {
                closeAfter = true;
            }
        }
    }

    // The head went through when no read failed.
    bool result = s.LastErrorCode() == 0;

    // The response body: none for HEAD, 204 and 304.
    if (Method != "HEAD" && resultCode_ != 204 && resultCode_ != 304) {
        switch (TransferMode) {
        case TM_UntilClose: result = ReadBodyUntilClose(); break;
        case TM_ByLength: result = ReadBodyOfLength(bodyLength); break;
        case TM_Chunked: result = ReadChunkedBody(); break;
        }
        if (OverLimit()) return false;
    }

    // The response body is read from its start.
    document.SetPosition(0);

    if (closeAfter) {
        // Closing clears the code; a failed read keeps its reason visible to the caller.
        const int32_t code = s.LastErrorCode();
        const std::string text = s.LastErrorText();
        DropConnection();
        if (!result) {
            s.SetLastError(code);
            s.SetLastErrorText(text);
        }
    }

    // The cookies of this response.
    CollectCookies();
    return result;
}

void THTTPSend::ParseStatusLine(const std::string& Line) {
    const std::string rest = TrimControls(TextAfter(Line, " "));
    resultCode_ = StrToIntDef(TrimControls(TextBefore(rest, " ")), 0);
    resultString_ = TrimControls(TextAfter(rest, " "));
    if (resultString_ == rest) resultString_.clear();
}

bool THTTPSend::DropSplitLineEnd(int Wait) {
    TTCPBlockSocket& s = *sock_;
    if (!s.LastEndWasCR && !s.LastEndWasLF) return true;
    if (s.InputBuffer.empty()) {
        std::string more = s.ReadAvailable(Wait);
        if (s.LastErrorCode() != 0) return false;
        s.InputBuffer.assign(std::move(more));
    }
    // A lone CR may be completed by an LF, a lone LF by a CR, as a line read would take them.
    const char second = s.LastEndWasCR ? '\n' : '\r';
    if (!s.InputBuffer.empty() && s.InputBuffer.data()[0] == second) s.InputBuffer.consume(1);
    s.LastEndWasCR = false;
    s.LastEndWasLF = false;
    return true;
}

bool THTTPSend::KeptConnectionDisturbed() {
    TTCPBlockSocket& s = *sock_;
    // The second half of the line end that closed the previous response asks for nothing.
    if ((s.LastEndWasCR || s.LastEndWasLF) && (!s.InputBuffer.empty() || s.WaitReadable(0)) && !DropSplitLineEnd(0))
        return true;  // closed by the server
    return !s.InputBuffer.empty() || s.WaitReadable(0);
}

bool THTTPSend::ReadBodyUntilClose() {
    TTCPBlockSocket& s = *sock_;
    if (!DropSplitLineEnd(Timeout)) return true;
    for (;;) {
        const std::string piece = s.ReadAvailable(Timeout);
        if (s.LastErrorCode() != 0) break;
        AppendTextToStream(*document_, piece);
    }
    return true;
}

bool THTTPSend::ReadBodyOfLength(int32_t Count) {
    if (Count < 1) return true;
    downloadSize_ = Count;
    if (!DropSplitLineEnd(Timeout)) return false;
    sock_->ReadToStream(*document_, Timeout, Count);
    document_->SeekToEnd();
    return sock_->LastErrorCode() == 0;
}

// A chunked body:
//   1a;ext=1 CR LF  <26 bytes> CR LF  ...  0 CR LF  [trailer lines] CR LF
bool THTTPSend::ReadChunkedBody() {
    TTCPBlockSocket& s = *sock_;
    for (;;) {
        size_t budget = HttpHeadSizeLimit;
        const std::string line = ReadFirstLine(budget);
        if (s.LastErrorCode() != 0) return false;
        const std::string sizeText = TrimControls(TextBefore(TrimControls(TextBefore(line, " ")), ";"));
        if (IsOversizeHex(sizeText)) {
            // Larger than any count the client can hold: the rest of the connection cannot
            // be followed.
            FailOverLimit();
            return false;
        }
        const int32_t size = HexToIntDef(sizeText, 0);
        if (size == 0) break;
        if (!ReadBodyOfLength(size)) return false;
    }
    // The trailer, up to and including its empty line, so that a kept connection starts
    // the next response in step.
    size_t budget = HttpHeadSizeLimit;
    SkipHeadLines(budget);
    return s.LastErrorCode() == 0;
}

void THTTPSend::CollectCookies() {
    TLineList& cookies = *cookies_;
    const TLineList& headers = *headers_;
    for (int i = 0; i < headers.Count(); ++i) {
        const std::string& line = headers[i];
        if (!StartsWith(LowerAscii(line.substr(0, 11)), "set-cookie:")) continue;
        const std::string text = TrimControls(TextBefore(TextAfter(line, ":"), ";"));
        const std::string name = TrimControls(TextBefore(text, "="));
        const std::string value = TrimControls(TextAfter(text, "="));
        // The line of this name that this host set; another host's line stays as it is.
        int found = -1;
        for (int c = 0; c < cookies.Count(); ++c) {
            const std::string& owner = cookies.Tag(c);
            if (owner.empty() || !SameTextAscii(owner, requestHost_)) continue;
            const std::string& have = cookies[c];
            const size_t eq = have.find('=');
            if (eq != std::string::npos && SameTextAscii(have.substr(0, eq), name)) {
                found = c;
                break;
            }
        }
        if (value.empty()) {
            if (found >= 0) cookies.Delete(found);
        } else if (found >= 0) {
            cookies.SetLine(found, name + "=" + value);
        } else {
            cookies.Add(name + "=" + value, requestHost_);
        }
    }
}

}  // namespace hopcheck
