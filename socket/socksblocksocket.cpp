// SPDX-License-Identifier: MIT
// The SOCKS-capable socket: the SOCKS 5 / 4 / 4a client exchange and its byte helpers.
#include "platform/sockerrors.h"
#include "socket/tcpblocksocket.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {
constexpr size_t kLengthByteLimit = 255;

char Byte(unsigned Value) { return static_cast<char>(static_cast<uint8_t>(Value)); }
uint8_t At(const std::string& Text, size_t Index) { return static_cast<uint8_t>(Text[Index - 1]); }

// The four bytes from 1-based Index on as dotted text.
std::string DottedAt(const std::string& Text, size_t Index) {
    return FormatIPv4Bytes(reinterpret_cast<const uint8_t*>(Text.data() + Index - 1));
}

// A length byte and the bytes it counts (callers have checked the length).
std::string Counted(const std::string& Text) { return Byte(static_cast<unsigned>(Text.size())) + Text; }
}  // namespace

TSocksBlockSocket::TSocksBlockSocket() = default;

std::string TSocksBlockSocket::WordToBytes(uint16_t Value) {
    return std::string{Byte(Value >> 8), Byte(Value & 0xFF)};
}

uint16_t TSocksBlockSocket::BytesToWord(const std::string& Text, size_t Index) {
    if (Index < 1 || Text.size() < Index + 1) return 0;
    return static_cast<uint16_t>(At(Text, Index) << 8 | At(Text, Index + 1));
}

std::string TSocksBlockSocket::IPv4ToBytes(const std::string& Text) {
    std::string rest = Text;
    std::string result;
    for (int i = 0; i < 3; ++i) result += Byte(static_cast<unsigned>(StrToIntDef(TakeToken(rest, "."), 0)));
    result += Byte(static_cast<unsigned>(StrToIntDef(rest, 0)));
    return result;
}

bool TSocksBlockSocket::SocksValuesFit(const std::string& Host) {
    if (SocksType != ST_Socks5) return true;
    const bool hostAsName = SocksResolver && NumericHostFamily(Host) == 0;
    if (SocksUsername.size() <= kLengthByteLimit && SocksPassword.size() <= kLengthByteLimit &&
        (!hostAsName || Host.size() <= kLengthByteLimit))
        return true;
    SetLastError(SE_InvalidArgument);
    SetLastErrorText(GetErrorDesc(SE_InvalidArgument));
    return false;
}

bool TSocksBlockSocket::SocksGreeting() {
    SocksInUse = false;
    if (SocksType == ST_Socks4) {
        SocksInUse = true;
        return true;
    }
    TProxyExchangeScope scope(InProxyExchange);
    if (!SocksValuesFit(std::string())) return false;

    // Offered methods: 0x00 none; with a user name 0x02 user/password first.
    SendText(SocksUsername.empty() ? std::string("\x05\x01\x00", 3) : std::string("\x05\x02\x02\x00", 4));
    // Method choice: version 0x05, chosen method.
    std::string answer = ReadExact(2, SocksTimeout);
    if (answer.size() < 2 || answer[0] != 0x05) return false;
    const uint8_t method = static_cast<uint8_t>(answer[1]);
    if (method == 0x02) {
        // User/password request: 0x01, ulen, user, plen, password; reply: version, status.
        SendText(std::string(1, '\x01') + Counted(SocksUsername) + Counted(SocksPassword));
        answer = ReadExact(2, SocksTimeout);
        if (answer.size() < 2 || answer[1] != 0x00) return false;
    } else if (method != 0x00) {
        return false;
    }
    SocksInUse = true;
    return true;
}

std::string TSocksBlockSocket::EncodeSocksTarget(const std::string& Host, const std::string& Port) {
    const std::string port = WordToBytes(LookupPort(Port));
    std::string result;
    if (SocksType == ST_Socks4) result = port;
    // Without the proxy's resolver a name becomes its first address here; an address stays.
    std::string host = Host;
    TSocketAddress address;
    int family = NumericHostFamily(host, &address);
    if (!SocksResolver && family == 0) {
        host = LookupFirstAddress(Host);
        family = NumericHostFamily(host, &address);
    }
    if (family == AF_IPV4) {
        result += SocksType == ST_Socks4 ? "" : "\x01";
        result.append(reinterpret_cast<const char*>(address.IPv4Bytes()), 4);
        if (SocksType == ST_Socks4) result += SocksUsername + '\0';
    } else if (SocksType == ST_Socks4) {
        // SOCKS 4a: the address 0.0.0.1 asks the server to resolve the name after the user id.
        result += std::string("\x00\x00\x00\x01", 4) + SocksUsername + '\0' + host + '\0';
    } else if (family == AF_IPV6) {
        result += '\x04';
        result.append(reinterpret_cast<const char*>(address.IPv6Bytes()), 16);
    } else {
        result += '\x03' + Counted(host);
    }
    if (SocksType != ST_Socks4) result += port;
    return result;
}

bool TSocksBlockSocket::SendSocksRequest(uint8_t Command, const std::string& Host, const std::string& Port) {
    TProxyExchangeScope scope(InProxyExchange);
    if (!SocksValuesFit(Host)) return false;
    // SOCKS 5: 0x05 cmd 0x00 target; SOCKS 4: 0x04 cmd target.
    std::string request = SocksType == ST_Socks4 ? std::string{'\x04', Byte(Command)}
                                                 : std::string{'\x05', Byte(Command), '\x00'};
    request += EncodeSocksTarget(Host, Port);
    SendText(request);
    return LastErrorCode() == 0;
}

bool TSocksBlockSocket::ReadSocksReply() {
    TProxyExchangeScope scope(InProxyExchange);
    SocksBoundIP.clear();
    SocksBoundPort.clear();
    SocksReplyCode = -1;
    std::string reply;
    if (SocksType == ST_Socks4) {
        // 0x00 code port(2) address(4)
        reply = ReadExact(8, SocksTimeout);
        if (LastErrorCode() != 0 || reply.size() < 8 || reply[0] != 0x00) return false;
        SocksReplyCode = At(reply, 2);
    } else {
        // 0x05 code 0x00 type, then address by type, then port(2)
        reply = ReadExact(4, SocksTimeout);
        if (LastErrorCode() != 0 || reply.size() < 4 || reply[0] != 0x05) return false;
        switch (At(reply, 4)) {
            case 1:
                reply += ReadExact(4, SocksTimeout);
                break;
            case 3: {
                const uint8_t length = ReadOneByte(SocksTimeout);
                if (LastErrorCode() != 0) return false;
                reply += Byte(length);
                reply += ReadExact(length, SocksTimeout);
                break;
            }
            case 4:
                reply += ReadExact(16, SocksTimeout);
                break;
            default:
                return false;
        }
        if (LastErrorCode() == 0) reply += ReadExact(2, SocksTimeout);
        if (LastErrorCode() != 0) return false;
        SocksReplyCode = At(reply, 2);
    }
    // 0 is the SOCKS 5 success code, 90 the SOCKS 4 one; either is taken under both.
    if (SocksReplyCode != 0 && SocksReplyCode != 90) return false;
    DecodeSocksReply(reply);
    return true;
}

void TSocksBlockSocket::DecodeSocksReply(const std::string& Reply) {
    SocksBoundPort = "0";
    size_t portAt = 0;
    if (SocksType == ST_Socks4) {
        // 0x00 code port(2) address(4)
        if (Reply.size() < 8) return;
        SocksBoundPort = std::to_string(BytesToWord(Reply, 3));
        SocksBoundIP = DottedAt(Reply, 5);
        return;
    }
    if (Reply.size() < 4) return;
    switch (At(Reply, 4)) {
        case 1:  // 0x05 code 0x00 0x01 address(4) port(2)
            if (Reply.size() < 10) return;
            SocksBoundIP = DottedAt(Reply, 5);
            portAt = 9;
            break;
        case 3: {  // 0x05 code 0x00 0x03 n name(n) port(2)
            const size_t n = At(Reply, 5);
            if (Reply.size() < n + 7) return;
            SocksBoundIP = Reply.substr(5, n);
            portAt = n + 6;
            break;
        }
        case 4: {  // 0x05 code 0x00 0x04 address(16) port(2)
            if (Reply.size() < 22) return;
            TSocketAddress address;
            address.Family = AF_IPV6;
            for (size_t i = 0; i < 16; ++i) address.IPv6Bytes()[i] = At(Reply, 5 + i);
            SocksBoundIP = FormatIPv6Address(address);
            portAt = 21;
            break;
        }
        default:
            return;
    }
    SocksBoundPort = std::to_string(BytesToWord(Reply, portAt));
}

}  // namespace hopcheck
