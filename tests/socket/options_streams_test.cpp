// SPDX-License-Identifier: MIT
// Stream transfers with and without a length in front (both byte orders), reading to the end,
// peeking, the pending-byte count and discarding pending input.
#include <gtest/gtest.h>

#include <string>

#include "tests/socket/lookup_support.h"
#include "tests/support/loopback_peer.h"
#include "util/stream.h"

namespace hopcheck::test {
namespace {

// Runs a client stream socket against a scripted peer and checks the bytes sent, the stream's
// content and position, the last error and the reported status events. A typical test queues the
// peer's steps, starts it, connects, makes the call under test, closes the socket and waits for
// the peer before looking at what it received. That order matters, because a peer that reads to
// the close finishes only once this side has closed.
constexpr int ReadTimeout = 3000;

void ConnectToPeer(TBlockSocket& S, TLoopbackPeer& Peer) {
    S.ConnectTo(Peer.Host(), Peer.PortText());
    ASSERT_EQ(S.LastErrorCode(), 0) << S.LastErrorText();
}

// The letters shift by one with every row of 26 and repeat after 78 bytes: index 25 gives 'Z',
// index 26 gives 'B' and index 78 gives 'A' again. Losing a piece of 1000 bytes therefore shifts
// what follows and shows in a comparison.
std::string Pattern(size_t Count) {
    std::string out(Count, '\0');
    for (size_t i = 0; i < Count; ++i) out[i] = static_cast<char>('A' + i % 26 + (i / 26) % 3);
    return out;
}

// The position is set last because it decides what a test sees: a send starts there, and a receive
// writes from there on.
void Fill(TMemoryStream& Stream, const std::string& Bytes, int64_t Position) {
    Stream.Clear();
    Stream.Write(Bytes.data(), Bytes.size());
    Stream.SetPosition(Position);
}

TEST(StreamSend, SizedAndPlainInBothByteOrders) {
    enum TMode { Plain, Sized, SizedNet };
    struct TCase {
        const char* Name;
        TMode Mode;
        std::string Content;
        int64_t Position;
        int32_t Chunk;
        std::string Expected;
    };
    const std::string big = Pattern(150000);
    // The length counts what is left from the position, not the stream's size: "abcde" at position
    // 2 gives 3 and "cde", and at position 5 only a zero length goes out. The explicit counts keep
    // the strings from ending at their first zero byte, and the split literals keep a hex escape
    // from swallowing the letters behind it.
    const TCase cases[] = {
        {"little-endian length", Sized, "abcde", 0, 65535, std::string("\x05\x00\x00\x00" "abcde", 9)},
        {"network-order length", SizedNet, "abcde", 0, 65535, std::string("\x00\x00\x00\x05" "abcde", 9)},
        {"from the middle", Sized, "abcde", 2, 65535, std::string("\x03\x00\x00\x00" "cde", 7)},
        {"at its end, little-endian", Sized, "abcde", 5, 65535, std::string("\x00\x00\x00\x00", 4)},
        {"at its end, network order", SizedNet, "abcde", 5, 65535, std::string("\x00\x00\x00\x00", 4)},
        {"256 bytes, network order", SizedNet, Pattern(256), 0, 65535, std::string("\x00\x00\x01\x00", 4) + Pattern(256)},
        {"plain, in small pieces", Plain, big, 0, 1000, big},
        {"plain, default pieces", Plain, big, 7, 65535, big.substr(7)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLoopbackPeer peer;
        peer.Accept().ReadToClose();
        peer.Start();
        TStreamSocket s;
        ConnectToPeer(s, peer);
        s.SendMaxChunk = c.Chunk;
        TStatusLog log;
        log.Attach(s);
        TMemoryStream stream;
        Fill(stream, c.Content, c.Position);
        if (c.Mode == Plain) s.SendStreamData(stream);
        if (c.Mode == Sized) s.SendSizedStream(stream);
        if (c.Mode == SizedNet) s.SendSizedStreamNet(stream);
        EXPECT_EQ(s.LastErrorCode(), 0);
        EXPECT_EQ(stream.Position(), stream.Size());
        for (const std::string& written : log.Values(SR_BytesWritten)) EXPECT_LE(std::stoi(written), c.Chunk);
        s.CloseConnection();
        ASSERT_TRUE(peer.Wait());
        EXPECT_TRUE(peer.Received() == c.Expected) << peer.Received().size() << " bytes";
    }
}

// A piece size below 1 must fail before anything moves: the position stays 0, the peer receives
// nothing, and code, text and the single error report are the same whether or not the call raises.
TEST(StreamSend, NoPieceSizeIsRefused) {
    for (const int32_t chunk : {0, -1}) {
        for (const bool raise : {false, true}) {
            SCOPED_TRACE(std::to_string(chunk) + (raise ? " raising" : ""));
            TLoopbackPeer peer;
            peer.Accept().ReadToClose();
            peer.Start();
            TStreamSocket s;
            ConnectToPeer(s, peer);
            s.SendMaxChunk = chunk;
            s.RaiseExcept = raise;
            TStatusLog log;
            log.Attach(s);
            TMemoryStream stream;
            Fill(stream, "abcde", 0);
            if (raise) {
                try {
                    s.SendStreamData(stream);
                    ADD_FAILURE() << "no exception";
                } catch (const ESocketError& e) {
                    EXPECT_EQ(e.ErrorCode, 10022);
                    EXPECT_EQ(e.ErrorMessage, "Invalid argument");
                }
            } else {
                s.SendStreamData(stream);
            }
            EXPECT_EQ(s.LastErrorCode(), 10022);
            EXPECT_EQ(s.LastErrorText(), "Invalid argument");
            EXPECT_EQ(log.Values(SR_Error), std::vector<std::string>{"10022,Invalid argument"});
            EXPECT_EQ(stream.Position(), 0);
            s.CloseConnection();
            ASSERT_TRUE(peer.Wait());
            EXPECT_EQ(peer.Received(), "");
        }
    }
}

TEST(StreamReceive, SizedReadsInBothByteOrders) {
    struct TCase {
        const char* Name;
        bool Net;
        std::string Bytes;
        std::string Expected;  // what lands in the stream
        int Code;
    };
    const std::string p256 = Pattern(256);
    // Read in the wrong order, 00 00 01 00 would mean 65536 instead of 256, so the 256-byte cases
    // catch swapped bytes.
    const TCase cases[] = {
        {"little-endian 5", false, std::string("\x05\x00\x00\x00" "abcdeXY", 11), "abcde", 0},
        {"network order 256", true, std::string("\x00\x00\x01\x00", 4) + p256 + "XY", p256, 0},
        {"little-endian 256", false, std::string("\x00\x01\x00\x00", 4) + p256 + "XY", p256, 0},
        {"zero length", true, std::string("\x00\x00\x00\x00" "XY", 6), "", 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLoopbackPeer peer;
        // Pieces of 7 bytes cut through the content: the first holds the four length bytes and
        // "abc", the second "deXY", so one receive need not deliver it all.
        peer.Accept().SendPieces(c.Bytes, 7, 5).ReadToClose();
        peer.Start();
        TStreamSocket s;
        ConnectToPeer(s, peer);
        TMemoryStream stream;
        Fill(stream, "pre", 3);
        if (c.Net)
            s.ReadSizedStreamNet(stream, ReadTimeout);
        else
            s.ReadSizedStream(stream, ReadTimeout);
        EXPECT_EQ(s.LastErrorCode(), c.Code);
        EXPECT_EQ(stream.Text(), "pre" + c.Expected);
        EXPECT_EQ(s.ReadExact(2, ReadTimeout), "XY");  // nothing beyond the length was taken
        s.CloseConnection();
        EXPECT_TRUE(peer.Wait());
    }
}

// Only two of the four length bytes arrive before the connection ends. The read must fail with
// 10054 rather than take the two zero bytes for a length of 0.
TEST(StreamReceive, UnreadablePrefixWritesNothing) {
    for (const bool net : {false, true}) {
        TLoopbackPeer peer;
        peer.Accept().Send(std::string("\x00\x00", 2)).Close();
        peer.Start();
        TStreamSocket s;
        ConnectToPeer(s, peer);
        TMemoryStream stream;
        if (net)
            s.ReadSizedStreamNet(stream, ReadTimeout);
        else
            s.ReadSizedStream(stream, ReadTimeout);
        EXPECT_EQ(s.LastErrorCode(), 10054);
        EXPECT_EQ(stream.Size(), 0);
        EXPECT_TRUE(peer.Wait());
    }
}

// The close that ends this read is still reported as 10054, so a caller has to expect that code
// after a complete transfer. With RaiseExcept on, the exception comes only once the received bytes
// are in the stream.
TEST(StreamReceive, ToTheEndStopsWithTheClose) {
    for (const bool raise : {false, true}) {
        SCOPED_TRACE(raise ? "raising" : "quiet");
        TLoopbackPeer peer;
        peer.Accept().Send("01234").Pause(20).Send("56789").Close();
        peer.Start();
        TStreamSocket s;
        ConnectToPeer(s, peer);
        s.RaiseExcept = raise;
        TMemoryStream stream;
        Fill(stream, "head:", 5);
        try {
            s.ReadStreamToEnd(stream, ReadTimeout);
            EXPECT_FALSE(raise);
        } catch (const ESocketError& e) {
            EXPECT_TRUE(raise);
            EXPECT_EQ(e.ErrorCode, 10054);
        }
        EXPECT_EQ(s.LastErrorCode(), 10054);
        EXPECT_EQ(stream.Text(), "head:0123456789");
        EXPECT_TRUE(peer.Wait());
    }
}

// The peer keeps the connection open, so 100 ms of silence ends the read. The code, 10060, tells
// this from a close, and the bytes already received stay in the stream.
TEST(StreamReceive, ToTheEndStopsWithATimeOut) {
    TLoopbackPeer peer;
    peer.Accept().Send("abc").ReadToClose();
    peer.Start();
    TStreamSocket s;
    ConnectToPeer(s, peer);
    TMemoryStream stream;
    s.ReadStreamToEnd(stream, 100);
    EXPECT_EQ(s.LastErrorCode(), 10060);
    EXPECT_EQ(stream.Text(), "abc");
    s.CloseConnection();
    EXPECT_TRUE(peer.Wait());
}

// Input can sit in two places: InputBuffer, filled by earlier reads, and the system's receive
// queue. ReadLine leaves "rest" in InputBuffer; the peeks and PendingByteCount pass over it and
// see only "MORE" in the queue.
TEST(Peeking, SeesOnlyWhatTheSystemStillHolds) {
    TLoopbackPeer peer;
    peer.Accept().Send("line1\r\nrest").ReadUntil("go").Send("MORE").ReadToClose();
    peer.Start();
    TStreamSocket s;
    ConnectToPeer(s, peer);
    EXPECT_EQ(s.ReadLine(ReadTimeout), "line1");
    ASSERT_TRUE(s.InputBuffer == std::string("rest"));
    // The peer holds "MORE" back until it has read "go", so ReadLine cannot have pulled those
    // bytes into InputBuffer.
    s.SendText("go");
    // Wait until all four bytes are there (they are sent in one piece; bounded wait).
    for (int i = 0; i < 300 && s.PendingByteCount() < 4; ++i) s.WaitReadable(10);
    EXPECT_EQ(s.PendingByteCount(), 4);

    TStatusLog log;
    log.Attach(s);
    const int32_t received = s.BytesReceived;
    char buffer[64] = {};
    EXPECT_EQ(s.PeekBytes(buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "MORE");
    EXPECT_EQ(s.PeekOneByte(ReadTimeout), 'M');
    EXPECT_EQ(s.LastErrorCode(), 0);
    // Peeking consumes nothing, counts nothing and reports no transfer.
    EXPECT_EQ(s.BytesReceived, received);
    EXPECT_EQ(log.Find(SR_BytesRead), -1);
    EXPECT_EQ(s.PendingByteCount(), 4);
    // Buffered bytes come out first and alone; the next call reads the queue, which keeps the
    // bytes in order.
    EXPECT_EQ(s.ReadAvailable(ReadTimeout), "rest");
    EXPECT_EQ(s.ReadAvailable(ReadTimeout), "MORE");
    s.CloseConnection();
    EXPECT_TRUE(peer.Wait());
}

// A result of 0 stands for a time-out as well as for a closed connection; LastErrorCode tells them
// apart, 10060 against 0.
TEST(Peeking, OneByteTimesOutOrSeesTheClose) {
    for (const bool raise : {false, true}) {
        SCOPED_TRACE(raise ? "raising" : "quiet");
        TLoopbackPeer peer;
        peer.Accept().ReadUntil("x").Close();
        peer.Start();
        TStreamSocket s;
        ConnectToPeer(s, peer);
        s.RaiseExcept = raise;
        bool raised = false;
        try {
            EXPECT_EQ(s.PeekOneByte(50), 0);
        } catch (const ESocketError& e) {
            raised = true;
            EXPECT_EQ(e.ErrorCode, 10060);
        }
        EXPECT_EQ(raised, raise);
        EXPECT_EQ(s.LastErrorCode(), 10060);
        EXPECT_EQ(s.LastErrorText(), "Connection timed out");
        // Once the peer has closed, the peek finds no byte: result 0 without an error.
        s.RaiseExcept = false;
        s.SendText("x");
        // The peer's close is its last step, so after this wait the peek meets the end of the
        // connection and not mere silence.
        EXPECT_TRUE(peer.Wait());
        EXPECT_EQ(s.PeekOneByte(ReadTimeout), 0);
        EXPECT_EQ(s.LastErrorCode(), 0);
    }
}

TEST(Peeking, WithoutAHandleTheCallFails) {
    TStreamSocket s;
    char buffer[4];
    EXPECT_EQ(s.PeekBytes(buffer, sizeof buffer), -1);
    EXPECT_NE(s.LastErrorCode(), 0);
    EXPECT_EQ(s.PendingByteCount(), 0);
}

// On an idle connection the discard meets a time-out inside, which must reach the caller neither
// as an exception nor as a code. Traces do remain: the text is not cleared along with the code,
// and one 10060 report goes to the status log.
TEST(DiscardPendingInput, NothingPendingWithRaiseExcept) {
    TLoopbackPeer peer;
    peer.Accept().ReadToClose();
    peer.Start();
    TStreamSocket s;
    ConnectToPeer(s, peer);
    s.RaiseExcept = true;
    TStatusLog log;
    log.Attach(s);
    EXPECT_NO_THROW(s.DiscardPendingInput());
    EXPECT_EQ(s.LastErrorCode(), 0);
    EXPECT_EQ(s.LastErrorText(), "Connection timed out");
    EXPECT_EQ(log.Values(SR_Error), std::vector<std::string>{"10060,Connection timed out"});
    s.RaiseExcept = false;
    s.CloseConnection();
    EXPECT_TRUE(peer.Wait());
}

// After ReadLine, "two" waits in InputBuffer and "three" in the system's queue, and both must go.
// A peer that has closed must not turn the discard into an error.
TEST(DiscardPendingInput, DropsTheBufferAndWhatTheSystemHolds) {
    for (const bool peerCloses : {false, true}) {
        SCOPED_TRACE(peerCloses ? "peer closes" : "peer stays");
        TLoopbackPeer peer;
        peer.Accept().Send("one\r\ntwo").Pause(30).Send("three");
        if (peerCloses)
            peer.Close();
        else
            peer.ReadUntil("next").Send("fresh").ReadToClose();
        peer.Start();
        TStreamSocket s;
        ConnectToPeer(s, peer);
        EXPECT_EQ(s.ReadLine(ReadTimeout), "one");
        // Waits for the five bytes of "three"; discarding earlier would let them arrive afterwards
        // and upset the checks below.
        for (int i = 0; i < 300 && s.PendingByteCount() < 5; ++i) s.WaitReadable(10);
        s.DiscardPendingInput();
        EXPECT_EQ(s.LastErrorCode(), 0);
        EXPECT_TRUE(s.InputBuffer.empty());
        EXPECT_EQ(s.PendingByteCount(), 0);
        // "fresh" is sent only after the discard, so reading it whole shows that the connection
        // still works and that no old bytes are left in front.
        if (!peerCloses) {
            s.SendText("next");
            EXPECT_EQ(s.ReadExact(5, ReadTimeout), "fresh");
            s.CloseConnection();
        }
        EXPECT_TRUE(peer.Wait());
    }
}

}  // namespace
}  // namespace hopcheck::test
