// SPDX-License-Identifier: MIT
// Fuzz target: the HTTP client's HTTP/2 response path. The input's first byte picks the
// method, the size bound and the cut into pieces; the rest is what the server sends after the
// client's connection preface (frames, well formed or not), over a loopback connection with
// prior knowledge. Nothing may crash, leak or hang, the body kept can never hold more bytes
// than the server sent, and a failure always says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "http/httpclient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace hopcheck;
    if (Size < 1 || Size > 256 * 1024) return 0;
    fuzz::StartModuleOnce();
    static fuzz::TOneShotPeer peer;
    if (!peer.Ok()) std::abort();

    const uint8_t control = Data[0];
    const std::string answer(reinterpret_cast<const char*>(Data) + 1, Size - 1);
    // The preface's last bytes: the server answers once the client has spoken.
    peer.Serve(answer, fuzz::PieceSizes(answer.size(), control), "\r\n\r\nSM\r\n\r\n");

    THTTPSend client;
    client.Timeout = 2000;
    client.Protocol = "2";
    client.Http2PriorKnowledge = true;
    client.MaxFileSize = (control & 16) != 0 ? 64 : 0;
    const char* method = (control & 8) != 0 ? "HEAD" : "GET";
    const bool ok = client.PerformRequest(method, "http://127.0.0.1:" + peer.PortText() + "/fuzz");
    if (ok && client.Document().Size() > static_cast<int64_t>(answer.size())) std::abort();
    if (ok && client.MaxFileSize > 0 && client.Document().Size() > client.MaxFileSize) std::abort();
    if (!ok && client.Sock().LastErrorCode() == 0) std::abort();
    client.Sock().CloseConnection();
    peer.Finish();
    return 0;
}
