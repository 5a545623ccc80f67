// SPDX-License-Identifier: MIT
// A chunked body that arrives in pieces cut anywhere: plain frames are taken where they are
// received, everything else through the line reads, and the document is the same wherever
// the pieces are cut; a body cut short keeps the whole pieces of its last chunk.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http/httpclient.h"
#include "platform/sockerrors.h"
#include "tests/support/loopback_peer.h"

namespace hopcheck {
namespace {

using test::TLoopbackPeer;

const std::string kHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

struct TOutcome {
    bool ok = false;
    int32_t error = 0;
    std::string document;
    int32_t downloadSize = 0;
};

// Sends the head, then Body up to Cut, then the rest, with pauses between, and closes.
TOutcome Fetch(const std::string& Body, size_t Cut, int SendMaxChunk = 65535) {
    TLoopbackPeer peer;
    peer.Accept().ReadUntil("\r\n\r\n").Send(kHead).Pause(5).Send(Body.substr(0, Cut)).Pause(5).Send(Body.substr(Cut)).Close();
    peer.Start();
    THTTPSend http;
    http.Timeout = 3000;
    http.Sock().SendMaxChunk = SendMaxChunk;
    TOutcome out;
    out.ok = http.PerformRequest("GET", "http://127.0.0.1:" + peer.PortText() + "/");
    out.error = http.Sock().LastErrorCode();
    out.document = http.Document().Text();
    out.downloadSize = http.DownloadSize();
    EXPECT_TRUE(peer.Wait());
    return out;
}

TEST(HttpChunks, TheSameDocumentWhereverThePiecesAreCut) {
    const std::string thirtyOne(31, 'z');
    // Plain frames, upper and lower case sizes, an extension, a lone LF after a size, a
    // size with a space, and a trailer.
    const std::string body = "5\r\nhello\r\nA\r\n0123456789\r\n3;ext=1\r\nabc\r\n4\nwxyz\r\n1F\r\n" + thirtyOne +
                             "\r\n1f \r\n" + thirtyOne + "\r\n2\r\n\r\n\r\n0\r\nX-Trailer: 1\r\n\r\n";
    const std::string document = "hello0123456789abcwxyz" + thirtyOne + thirtyOne + "\r\n";
    for (size_t cut = 0; cut <= body.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const TOutcome out = Fetch(body, cut);
        EXPECT_TRUE(out.ok);
        EXPECT_EQ(out.error, 0);
        EXPECT_EQ(out.document, document);
    }
}

TEST(HttpChunks, ACutShortChunkKeepsItsWholePieces) {
    // 13 of the second chunk's 30 bytes arrive: with pieces of 4 bytes, 12 of them stay.
    const std::string body = "5\r\nhello\r\n1e\r\n" + std::string(13, 'q');
    for (const size_t cut : {size_t(0), size_t(3), size_t(10), size_t(16), body.size()}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const TOutcome out = Fetch(body, cut, 4);
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.error, SE_ConnectionReset);
        EXPECT_EQ(out.document, "hello" + std::string(12, 'q'));
    }
}

}  // namespace
}  // namespace hopcheck
