// SPDX-License-Identifier: MIT
// The TCP socket through an HTTP proxy: the CONNECT tunnel and the reading of its reply.
#include "platform/sockerrors.h"
#include "socket/tcpblocksocket.h"
#include "util/terminaltext.h"
#include "util/textcode.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {

// Restores MaxLineLength on every way out.
class TLineLimitScope {
public:
    explicit TLineLimitScope(int32_t& Limit) : limit_(Limit), saved_(Limit) {}
    ~TLineLimitScope() { limit_ = saved_; }
    TLineLimitScope(const TLineLimitScope&) = delete;
    TLineLimitScope& operator=(const TLineLimitScope&) = delete;
    int32_t Saved() const { return saved_; }

private:
    int32_t& limit_;
    int32_t saved_;
};

// A status line as it is kept and shown: no line end, bounded, ASCII control characters as
// "?", and the other bytes a terminal would not show as text (C1 controls, bytes of no
// well-formed UTF-8 sequence) as "\xNN", as the verbose trace writes them.
std::string StatusText(const std::string& Line) {
    std::string text = Line.substr(0, Line.find_last_not_of("\r\n") + 1);
    if (text.size() > TunnelStatusTextLimit) text.resize(TunnelStatusTextLimit);
    return EscapeTerminalUnsafe(text, [](unsigned char C) { return C < 0x80 ? std::string("?") : HexEscape(C); }, false);
}
}  // namespace

void TTCPBlockSocket::ConnectViaHttpTunnel(const std::string& Host, const std::string& Port) {
    const std::string port = std::to_string(LookupPort(Port));
    bool refused = false;
    {
        TProxyExchangeScope scope(InProxyExchange);
        TBlockSocket::ConnectTo(HTTPTunnelIP, HTTPTunnelPort);
        if (LastErrorCode() != 0) return;  // the plain connect has reported (or raised) already
        TunnelEstablished = false;
        TunnelReplyStatus.clear();
        const std::string host = UriHostText(Host);
        SendText("CONNECT " + host + ":" + port + " HTTP/1.0\r\n");
        if (!HTTPTunnelUser.empty())
            SendText("Proxy-Authorization: Basic " + EncodeBase64Text(HTTPTunnelUser + ":" + HTTPTunnelPass) + "\r\n");
        SendText("\r\n");
        ReadTunnelReply();
        if (LastErrorCode() == 0 && !TunnelEstablished) {
            SetLastError(SE_SystemNotReady);
            refused = true;
        }
        TunnelTargetHost = host;
        TunnelTargetPort = port;
    }
    // A refusal names the proxy's answer.
    RaiseIfFailed(refused && !TunnelReplyStatus.empty() ? " (proxy answered: " + TunnelReplyStatus + ")" : "");
}

void TTCPBlockSocket::ReadTunnelReply() {
    // Each line is read up to its LF (a CR before it stays); the reply header as a whole may
    // take TunnelReplySizeLimit bytes and TunnelReplyLineCountLimit lines. MaxLineLength is
    // narrowed to what is left of the size budget for each read.
    TLineLimitScope limitScope(MaxLineLength);
    size_t budget = TunnelReplySizeLimit;
    for (int count = 1;; ++count) {
        const size_t own = limitScope.Saved() > 0 ? static_cast<size_t>(limitScope.Saved()) : budget;
        MaxLineLength = static_cast<int32_t>(own < budget ? own : budget);
        const std::string line = ReadUntil(HTTPTunnelTimeout, "\n");
        if (LastErrorCode() != 0) return;
        budget -= line.size() + 1;  // within MaxLineLength, so never below 0
        // A status line: "HTTP/" and more than 11 characters; the status code's first digit
        // (the 10th character) decides, the last status line of the header wins.
        if (StartsWith(line, "HTTP/") && line.size() > 11) {
            TunnelEstablished = line[9] == '2';
            TunnelReplyStatus = StatusText(line);
        }
        if (line.empty() || line == "\r") return;
        if (count >= TunnelReplyLineCountLimit || budget == 0) {
            SetLastError(SE_NoBufferSpace);
            return;
        }
    }
}

}  // namespace hopcheck
