// SPDX-License-Identifier: MIT
// Fuzz target: the HTTP client's response path. The input's first byte picks the protocol,
// the method and the cut into pieces; the rest is what the server answers, sent over a
// loopback connection piece by piece. Nothing may crash or leak, and the body kept can never
// hold more bytes than the server sent (and the CR LF that ends the first line of an answer
// without a status line); bad framing closes the connection, and an answer taken has a final
// status of three digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "http/httpclient.h"
#include "platform/sockerrors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace hopcheck;
    if (Size < 1 || Size > 256 * 1024) return 0;
    fuzz::StartModuleOnce();
    static fuzz::TOneShotPeer peer;
    if (!peer.Ok()) std::abort();

    const uint8_t control = Data[0];
    const std::string answer(reinterpret_cast<const char*>(Data) + 1, Size - 1);
    static const char* const kProtocols[] = {"1.0", "1.1", "0.9", "1.1"};
    const std::string protocol = kProtocols[control & 3];
    // An HTTP/0.9 request is its request line alone.
    peer.Serve(answer, fuzz::PieceSizes(answer.size(), control), protocol == "0.9" ? "\r\n" : "\r\n\r\n");

    THTTPSend client;
    client.Timeout = 2000;
    client.Protocol = protocol;
    client.KeepAlive = (control & 4) != 0;
    const char* method = (control & 8) != 0 ? "HEAD" : "GET";
    const bool ok = client.PerformRequest(method, "http://127.0.0.1:" + peer.PortText() + "/fuzz");
    if (ok && client.Document().Size() > static_cast<int64_t>(answer.size()) + 2) std::abort();
    if (!ok && client.Sock().LastErrorCode() == 0) std::abort();  // a failure always says why
    // Bad framing and a passed head limit end the exchange with the connection closed.
    const int32_t code = client.Sock().LastErrorCode();
    if ((code == SE_MalformedResponse || code == SE_NoBufferSpace) && (ok || client.Sock().SocketHandle != -1)) std::abort();
    // A response taken has a final status of three digits: interim heads are skipped.
    if (ok && !client.Headers().Empty() && (client.ResultCode() < 200 || client.ResultCode() > 999)) std::abort();
    client.Sock().CloseConnection();
    peer.Finish();
    return 0;
}
