// SPDX-License-Identifier: MIT
// Sending, single receives, readiness waits, reads of what arrives, exact reads and
// exact reads into streams, with their codes, reports and what stays buffered.
#include <string>
#include <vector>

#include "platform/sockerrors.h"
#include "tests/socket/core_fixture.h"
#include "tests/support/high_handles.h"
#include "util/stream.h"
#include "util/ticks.h"

namespace hopcheck::test {
namespace {

// Bytes 0..250 repeating, so a misplaced piece shows.
std::string Pattern(size_t Size) {
    std::string s(Size, '\0');
    // The period 251 is prime, so piece sizes used here such as 7000 or 65535 are not multiples of
    // it. The piece starting at offset 65535, for example, begins with value 24 rather than 0, and
    // a swapped or repeated piece compares unequal.
    for (size_t i = 0; i < Size; ++i) s[i] = static_cast<char>(i % 251);
    return s;
}

// A stream that records every write it is given.
class TRecordingStream : public TStream {
public:
    // Size and Position both give the number of bytes appended so far, and SetPosition does
    // nothing, so the stream looks permanently positioned at its end. Callers cannot rewind it.
    int64_t Size() const override { return static_cast<int64_t>(Bytes.size()); }
    int64_t Position() const override { return static_cast<int64_t>(Bytes.size()); }
    void SetPosition(int64_t) override {}
    size_t Read(void*, size_t) override { return 0; }
    size_t Write(const void* Buffer, size_t Count) override {
        // The length of each call is kept apart from the bytes, which lets a test check how the
        // data was divided as well as what it was. Returning Count means a write is never short.
        Writes.push_back(Count);
        Bytes.append(static_cast<const char*>(Buffer), Count);
        return Count;
    }
    std::vector<size_t> Writes;
    std::string Bytes;
};

// Ten bytes with a limit of 4 go out as 4, 4 and 2, with one SR_BytesWritten report per piece. The
// return value and BytesSent are the total over all pieces, not the size of the last one.
TEST_F(CoreTest, SendGoesOutInPiecesOfSendMaxChunk) {
    TLoopbackPeer peer;
    peer.Accept().ReadCount(10);
    Connect(peer);
    Sock.SendMaxChunk = 4;
    EXPECT_EQ(10, Sock.SendBytes("0123456789", 10));
    EXPECT_EQ(0, Sock.LastErrorCode());
    EXPECT_EQ((std::vector<std::string>{"4", "4", "2"}), ValuesOf(SR_BytesWritten));
    EXPECT_EQ(10, Sock.BytesSent);
    EXPECT_TRUE(peer.Wait());
    EXPECT_EQ("0123456789", peer.Received());
}

TEST_F(CoreTest, LargeSendArrivesWhole) {
    // The length is 3,145,745 bytes. The extra 17 make it odd, so it cannot end exactly on a
    // power-of-two boundary and the last piece has to be a partial one.
    const std::string data = Pattern(3 * 1024 * 1024 + 17);
    TLoopbackPeer peer;
    peer.Accept().ReadCount(data.size());
    Connect(peer);
    EXPECT_EQ(static_cast<int>(data.size()), Sock.SendBytes(data.data(), static_cast<int>(data.size())));
    EXPECT_EQ(0, Sock.LastErrorCode());
    EXPECT_TRUE(peer.Wait(20000));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both three-megabyte strings.
    EXPECT_TRUE(peer.Received() == data);
}

// SendMaxChunk is also the piece size of ReadToStream, so a value that allows no progress has to
// be refused by both calls. Each sets 10022 and moves no data.
TEST_F(CoreTest, SendMaxChunkOfZeroOrLessIsRefused) {
    for (int chunk : {0, -1}) {
        TLoopbackPeer peer;
        peer.Accept().ReadUntil("ok");
        Connect(peer);
        Sock.SendMaxChunk = chunk;
        EXPECT_EQ(0, Sock.SendBytes("abc", 3));
        EXPECT_EQ(10022, Sock.LastErrorCode()) << chunk;
        EXPECT_EQ("Invalid argument", Sock.LastErrorText());
        // Exactly one entry is expected on the second pass too, so the reports of the pass before
        // must be gone by the time this is checked.
        EXPECT_EQ(std::vector<std::string>{"10022,Invalid argument"}, ValuesOf(SR_Error));
        EXPECT_EQ(0, CountOf(SR_BytesWritten));

        TMemoryStream stream;
        // Clears the 10022 left by the send, so that the check below proves ReadToStream sets the
        // code itself.
        Sock.SetLastError(0);
        Sock.ReadToStream(stream, 100, 10);
        EXPECT_EQ(10022, Sock.LastErrorCode());
        EXPECT_EQ(0, stream.Size());

        // With a workable chunk the same connection still sends. The peer receives exactly "ok",
        // which shows that nothing of the refused "abc" went out.
        Sock.SendMaxChunk = 65535;
        Sock.SendText("ok");
        EXPECT_TRUE(peer.Wait());
        EXPECT_EQ("ok", peer.Received());
        Sock.CloseConnection();
    }
}

TEST_F(CoreTest, ReceiveReportsEveryResultAndTheClose) {
    TLoopbackPeer peer;
    peer.Accept().Send("abc").Close();
    Connect(peer);
    // The peer has sent and closed before the first receive, so the first call finds three bytes
    // and the second finds the close, without depending on timing.
    ASSERT_TRUE(peer.Wait());
    char buf[16];
    EXPECT_EQ(3, Sock.ReceiveBytes(buf, sizeof buf));
    EXPECT_EQ(0, Sock.LastErrorCode());
    EXPECT_EQ(3, Sock.BytesReceived);
    EXPECT_EQ(0, Sock.ReceiveBytes(buf, sizeof buf));
    EXPECT_EQ(10054, Sock.LastErrorCode());
    EXPECT_EQ("Connection reset by peer", Sock.LastErrorText());
    // The close produces two reports: the error comes first, then a SR_BytesRead with the value 0.
    // A handler that counts reads therefore sees the final empty one as well.
    const std::vector<THookSocketReason> expected = {SR_BytesRead, SR_Error, SR_BytesRead};
    EXPECT_EQ(expected, Reasons());
    EXPECT_EQ((std::vector<std::string>{"3", "0"}), ValuesOf(SR_BytesRead));
}

TEST_F(CoreTest, ReadAvailableServesBufferedBytesAfterThePeerClosed) {
    TLoopbackPeer peer;
    peer.Accept().Send("hello").Close();
    Connect(peer);
    ASSERT_TRUE(peer.Wait());
    // All five bytes are taken from the socket although three were asked for. The surplus "lo"
    // stays in InputBuffer for the next read.
    EXPECT_EQ("hel", Sock.ReadExact(3, kLongWait));
    EXPECT_TRUE(Sock.InputBuffer == "lo");
    Reports.clear();
    EXPECT_EQ("lo", Sock.ReadAvailable(kLongWait));
    EXPECT_EQ(0, Sock.LastErrorCode());
    EXPECT_TRUE(Reports.empty()) << "buffered bytes need no wait and no socket call";
    // With the buffer now empty the read has to go to the socket, and only here does the close
    // that happened earlier show up as 10054.
    EXPECT_EQ("", Sock.ReadAvailable(kLongWait));
    EXPECT_EQ(10054, Sock.LastErrorCode());
    EXPECT_EQ(1, CountOf(SR_Error));
}

TEST_F(CoreTest, ReadAvailableTimesOut) {
    TLoopbackPeer peer;
    // The peer stays connected and silent for 300 ms, ten times the read's time-out, so the read
    // ends with 10060 and not with the 10054 of a close.
    peer.Accept().Pause(300);
    Connect(peer);
    EXPECT_EQ("", Sock.ReadAvailable(30));
    EXPECT_EQ(10060, Sock.LastErrorCode());
    EXPECT_EQ("Connection timed out", Sock.LastErrorText());
    EXPECT_EQ(std::vector<std::string>{"10060,Connection timed out"}, ValuesOf(SR_Error));
    EXPECT_TRUE(peer.Wait());
}

TEST_F(CoreTest, DropAvailableCountsWhatItDropsAndLeavesTheRest) {
    // Buffered bytes go first; then the OS drops at most Room bytes per call, and the bytes
    // past what was dropped arrive whole; a silent peer and the close end it as a read does.
    const std::string body = Pattern(300000);
    TLoopbackPeer peer;
    // The peer holds back the body until it has one byte from the test. Until then only "ab" can
    // arrive, which makes the buffered "b" below predictable.
    peer.Accept().Send("ab").ReadCount(1).Send(body).Pause(300).Close();
    Connect(peer);
    // The byte counts and reports below are about dropping inside the OS, so the test stops here
    // if that way is not available.
    ASSERT_TRUE(Sock.CanDropInOs());
    EXPECT_EQ("a", Sock.ReadExact(1, kLongWait));
    ASSERT_TRUE(Sock.InputBuffer == "b");
    Sock.SendBytes("x", 1);
    // There is room for 5, but one buffered byte satisfies the call. It returns 1 instead of going
    // on to the socket for more.
    EXPECT_EQ(1, Sock.DropAvailable(kLongWait, 5));  // only what was buffered
    EXPECT_TRUE(Sock.InputBuffer.empty());
    const int64_t before = Sock.BytesReceived;
    Reports.clear();
    int dropped = 0;
    while (dropped < 250000) {
        // One call may drop less than it is allowed to, so the room shrinks by what is already
        // gone: after 100,000 dropped bytes it is 150,000. This keeps the total from passing
        // 250,000. The n > 0 check below stops the loop from spinning without progress.
        const int n = Sock.DropAvailable(kLongWait, 250000 - dropped);
        ASSERT_EQ(0, Sock.LastErrorCode());
        ASSERT_GT(n, 0);
        dropped += n;
    }
    EXPECT_EQ(250000, dropped);
    EXPECT_EQ(250000, Sock.BytesReceived - before);
    EXPECT_EQ(CountOf(SR_BytesRead), CountOf(SR_ReadReady));  // a wait and a receive each
    // Exactly 250,000 bytes are gone: the next bytes read are the ones after them.
    EXPECT_EQ(body.substr(250000, 10), Sock.ReadExact(10, kLongWait));
    int rest = 0;
    // The 50 ms wait has to be shorter than the peer's 300 ms pause, so that the loop ends on a
    // time-out before the close. The sum is 300,000 - 250,000 - 10 = 49,990, and it includes
    // whatever the ten-byte read before it left in InputBuffer.
    for (int n; (n = Sock.DropAvailable(50, 1 << 20)) > 0;) rest += n;
    EXPECT_EQ(49990, rest);
    EXPECT_EQ(10060, Sock.LastErrorCode());  // all dropped, the peer still silent
    ASSERT_TRUE(peer.Wait());
    // The peer has finished its script, including the close, so the same call now ends with 10054
    // where the silent peer gave 10060.
    EXPECT_EQ(0, Sock.DropAvailable(kLongWait, 1 << 20));
    EXPECT_EQ(10054, Sock.LastErrorCode());
    // A read filter must see every byte: the OS may not drop them then.
    Sock.OnReadFilter = [](TBlockSocket*, std::string&) {};
    // The filter above does nothing with the data; its mere presence is enough to change the
    // answer.
    EXPECT_FALSE(Sock.CanDropInOs());
    Sock.OnReadFilter = nullptr;
}

// Handle numbers from 1024 on (beyond what a descriptor set holds) wait as any other.
TEST_F(CoreTest, WaitsWorkOnAHandleNumberAbove1024) {
    // The low handle numbers must be taken before Connect creates the socket. The ASSERT_GE below
    // confirms that the socket really got a number of 1100 or more, without which the waits would
    // prove nothing.
    THighHandles high(1100);
    ASSERT_TRUE(high.Ok());
    TLoopbackPeer peer;
    // The first pause makes the read of "late" really wait, and the second leaves time for a wait
    // of 20 ms to fail. ReadToClose then keeps the connection open, so the last read times out
    // instead of meeting a close.
    peer.Accept().Pause(100).Send("late").Pause(300).Send("x").ReadToClose();
    Connect(peer);
    ASSERT_GE(Sock.SocketHandle, 1100);
    EXPECT_TRUE(Sock.WaitWritable(kLongWait));
    EXPECT_EQ(0, Sock.LastErrorCode());
    EXPECT_EQ("late", Sock.ReadExact(4, kLongWait));
    EXPECT_EQ(0, Sock.LastErrorCode());
    EXPECT_FALSE(Sock.WaitReadable(20)) << "a silent peer is a time-out, not an error";
    EXPECT_EQ(0, Sock.LastErrorCode());
    EXPECT_EQ("x", Sock.ReadAvailable(kLongWait));
    // Unlike the bare WaitReadable above, which left the code at 0, a read that runs out of time
    // records 10060.
    EXPECT_EQ("", Sock.ReadAvailable(30));
    EXPECT_EQ(10060, Sock.LastErrorCode());
    // The peer reads until the connection closes, so closing has to come before waiting for it.
    Sock.CloseConnection();
    EXPECT_TRUE(peer.Wait());
}

TEST_F(CoreTest, ZeroLengthReadAndEmptyTerminatorReturnAtOnce) {
    // A code set beforehand tells the two calls apart: ReadExact of zero or fewer bytes leaves it
    // alone, while ReadUntil with an empty terminator resets it to 0. No connection is made, so
    // neither call may need one.
    Sock.SetLastError(10060);
    EXPECT_EQ("", Sock.ReadExact(0, kLongWait));
    EXPECT_EQ("", Sock.ReadExact(-3, kLongWait));
    EXPECT_EQ(10060, Sock.LastErrorCode()) << "ReadExact of nothing leaves the code";
    EXPECT_EQ("", Sock.ReadUntil(kLongWait, ""));
    EXPECT_EQ(0, Sock.LastErrorCode());
    EXPECT_TRUE(Reports.empty());
}

TEST_F(CoreTest, ExactReadTakesBufferedBytesFirstAndKeepsTheRestOfAPacket) {
    TLoopbackPeer peer;
    // The second send waits for "go", so the first packet ends at "AB" and "CDEF" cannot be merged
    // into it.
    peer.Accept().Send("line\r\nAB").ReadUntil("go").Send("CDEF");
    Connect(peer);
    EXPECT_EQ("line", Sock.ReadLine(kLongWait));
    EXPECT_TRUE(Sock.InputBuffer == "AB");
    Sock.SendText("go");
    Reports.clear();
    // Two bytes come from the buffer and two from the new packet: "AB" + "CD". All four bytes of
    // "CDEF" are received at once, which leaves "EF" buffered.
    EXPECT_EQ("ABCD", Sock.ReadExact(4, kLongWait));
    EXPECT_EQ(0, Sock.LastErrorCode());
    EXPECT_TRUE(Sock.InputBuffer == "EF") << Sock.InputBuffer.str();
    EXPECT_EQ(std::vector<std::string>{"4"}, ValuesOf(SR_BytesRead)) << "the whole packet is taken in one receive";
    Reports.clear();
    // A time-out of 0 still succeeds, because the buffered "EF" is answered before the socket is
    // looked at.
    EXPECT_TRUE(Sock.WaitReadableOrBuffered(0));
    EXPECT_TRUE(Reports.empty()) << "buffered bytes need no wait";
    EXPECT_EQ("EF", Sock.ReadExact(2, kLongWait));
    EXPECT_TRUE(Sock.InputBuffer.empty());
    EXPECT_TRUE(peer.Wait());
}

TEST_F(CoreTest, ExactReadOfALargeBlockArrivingInManyPackets) {
    const std::string data = Pattern(1000003);
    TLoopbackPeer peer;
    // The data goes out as ten pieces of 100,000 bytes and a last one of 3, with 2 ms between
    // them, so the read has to put its result together from several receives.
    peer.Accept().SendPieces(data, 100000, 2);
    Connect(peer);
    EXPECT_TRUE(Sock.ReadExact(static_cast<int>(data.size()), kLongWait) == data);
    EXPECT_EQ(0, Sock.LastErrorCode());
    EXPECT_EQ(static_cast<int>(data.size()), Sock.BytesReceived);
    EXPECT_TRUE(peer.Wait());
}

TEST_F(CoreTest, ExactReadCutShortByACloseDropsWhatItTook) {
    TLoopbackPeer peer;
    peer.Accept().Send("abc").Pause(30).Close();
    Connect(peer);
    // The three bytes that did arrive are neither returned nor put back into InputBuffer. A failed
    // ReadExact loses them, whereas a failed ReadLine keeps its partial line.
    EXPECT_EQ("", Sock.ReadExact(10, kLongWait));
    EXPECT_EQ(10054, Sock.LastErrorCode());
    EXPECT_TRUE(Sock.InputBuffer.empty());
    EXPECT_TRUE(peer.Wait());
}

// One byte every 80 ms: each packet arrives well inside the time-out, the whole read does not.
struct TTimeoutCase {
    // Becomes the last part of the test's name, so it must be unique among the cases and made of
    // characters the test framework accepts.
    const char* Name;
    // When true, the time-out starts again with each packet; when false, it limits the read as a
    // whole.
    bool InterPacket;
    bool Line;  // ReadLine, else ReadExact
    int ExpectedCode;
};

class CoreTimeoutTest : public CoreTest, public ::testing::WithParamInterface<TTimeoutCase> {};

TEST_P(CoreTimeoutTest, SlowPeer) {
    const TTimeoutCase& c = GetParam();
    const std::string body = "abcdefghij";  // 10 bytes, 720 ms in all
    TLoopbackPeer peer;
    peer.Accept().SendPieces(body + "\r\n", 1, 80).Pause(50);
    Connect(peer);
    Sock.InterPacketTimeout = c.InterPacket;
    // 300 ms lies between the 80 ms gap and the 720 ms that the ten bytes need. Counted per packet
    // it never runs out; counted over the whole read it ends after roughly four bytes, at 0, 80,
    // 160 and 240 ms.
    const int timeout = 300;
    const std::string got = c.Line ? Sock.ReadLine(timeout) : Sock.ReadExact(static_cast<int>(body.size()), timeout);
    EXPECT_EQ(c.ExpectedCode, Sock.LastErrorCode());
    if (c.ExpectedCode == 0) {
        EXPECT_EQ(body, got);
        EXPECT_EQ(0, CountOf(SR_Error));
    } else {
        EXPECT_EQ("", got);
        if (c.Line) {
            // The partial line stays buffered.
            EXPECT_FALSE(Sock.InputBuffer.empty());
            // How many bytes made it in time depends on the machine, so any non-empty beginning of
            // the body is accepted.
            EXPECT_TRUE(body.compare(0, Sock.InputBuffer.size(), Sock.InputBuffer.str()) == 0);
            EXPECT_EQ("Connection timed out", Sock.LastErrorText());
        }
    }
    EXPECT_TRUE(peer.Wait());
}

// The lambda puts Name into the test's name, as in Core/CoreTimeoutTest.SlowPeer/LineWhole.
INSTANTIATE_TEST_SUITE_P(Core, CoreTimeoutTest,
                         ::testing::Values(TTimeoutCase{"LinePerPacket", true, true, 0},
                                           TTimeoutCase{"LineWhole", false, true, 10060},
                                           TTimeoutCase{"ExactPerPacket", true, false, 0},
                                           TTimeoutCase{"ExactWhole", false, false, 10060}),
                         [](const ::testing::TestParamInfo<TTimeoutCase>& i) { return std::string(i.param.Name); });

// A clock that jumps one second at every reading, so the whole-read time-out runs out
// right after the first packet, whatever the machine's load.
uint32_t g_fakeTicks = 0;
// Two readings in a row are always 1000 apart, which is more than the 500 ms time-outs used with
// it. The counter is not reset between tests, as only differences matter.
uint32_t JumpingTicks() { return g_fakeTicks += 1000; }

class CoreJumpingClockTest : public CoreTest {
protected:
    // Connects to a peer that sends "abc" and then stays silent; once the bytes are there,
    // the reports start empty, InterPacketTimeout is off and the clock jumps.
    void ConnectToSilentPeer(TLoopbackPeer& Peer) {
        Peer.Accept().Send("abc").Pause(200);
        Connect(Peer);
        // This wait runs on the real clock. The jumping one is installed last, because its
        // readings would otherwise use up the time-outs of Connect and of this wait.
        ASSERT_TRUE(Sock.WaitReadable(kLongWait));
        Reports.clear();
        Sock.InterPacketTimeout = false;
        SetTickSource(JumpingTicks);
    }
    void TearDown() override {
        // Puts the real clock back even when a test stopped early, and does so before the base
        // class cleans up, so that later tests do not inherit the jumps.
        SetTickSource(nullptr);
        CoreTest::TearDown();
    }
};

TEST_F(CoreJumpingClockTest, ExactReadRecordsItsOwnTimeOutWithoutReporting) {
    TLoopbackPeer peer;
    ConnectToSilentPeer(peer);
    // Three of the five bytes arrive, then the next clock reading is already past the 500 ms
    // limit. The read gives up between packets, without a failed wait that would have reported an
    // error.
    EXPECT_EQ("", Sock.ReadExact(5, 500));
    SetTickSource(nullptr);
    EXPECT_EQ(10060, Sock.LastErrorCode());
    EXPECT_EQ("", Sock.LastErrorText()) << "the text stays as the last packet left it";
    EXPECT_EQ(0, CountOf(SR_Error));
    EXPECT_EQ(std::vector<std::string>{"3"}, ValuesOf(SR_BytesRead));
    EXPECT_TRUE(Sock.InputBuffer.empty()) << "ReadExact drops what it took";
    EXPECT_TRUE(peer.Wait());
}

TEST_F(CoreJumpingClockTest, LineReadReportsTheTimeOutAndKeepsTheBytes) {
    // ReadLine, and a bounded line read, which also leaves its budget as it was.
    for (bool bounded : {false, true}) {
        TLoopbackPeer peer;
        ConnectToSilentPeer(peer);
        size_t budget = 100;
        std::string line = "stale";
        // Only the bounded read is given this variable. After ReadLine it still holds its starting
        // value, so one check serves both passes.
        TLineReadResult result = LR_ReadFailed;
        line = bounded ? Sock.ReadBoundedLine(500, 10, budget, result) : Sock.ReadLine(500);
        SetTickSource(nullptr);
        EXPECT_EQ("", line) << bounded;
        EXPECT_EQ(LR_ReadFailed, result);
        EXPECT_EQ(SE_TimedOut, Sock.LastErrorCode()) << bounded;
        EXPECT_EQ("Connection timed out", Sock.LastErrorText()) << bounded;
        EXPECT_EQ(std::vector<std::string>{"10060,Connection timed out"}, ValuesOf(SR_Error)) << bounded;
        EXPECT_EQ(100u, budget);
        EXPECT_TRUE(Sock.InputBuffer == "abc") << bounded;
        EXPECT_TRUE(peer.Wait());
        // The next pass reuses the same Sock and again expects "abc", not "abcabc", so the bytes
        // kept here must not survive into the new connection.
        Sock.CloseConnection();
    }
}

TEST_F(CoreJumpingClockTest, ReadToStreamTimeOutKeepsWholePiecesOnly) {
    const std::string data = Pattern(70000);
    TLoopbackPeer peer;
    peer.Accept().Send(data).Pause(300);
    Connect(peer);
    ASSERT_TRUE(Sock.WaitReadable(kLongWait));
    // Gives all 70,000 bytes up to about 500 ms to reach the OS, still on the real clock. The
    // first piece can then be filled from data already there; once the clock jumps there is no
    // time to wait for more.
    for (int i = 0; i < 100 && Sock.PendingByteCount() < 70000; ++i) SleepMs(5);
    Reports.clear();
    Sock.InterPacketTimeout = false;
    TMemoryStream ms;
    SetTickSource(JumpingTicks);
    Sock.ReadToStream(ms, 500, 150000);
    SetTickSource(nullptr);
    EXPECT_EQ(10060, Sock.LastErrorCode());
    EXPECT_EQ(0, CountOf(SR_Error)) << "the piece's own time-out is only recorded";
    // The 70,000 bytes make one full piece of 65,535 and 4,465 of the next. The second piece runs
    // out of time, and its bytes do not reach the stream.
    EXPECT_EQ(65535, ms.Size());
    EXPECT_TRUE(ms.Text() == data.substr(0, 65535));
    EXPECT_TRUE(peer.Wait());
}

TEST_F(CoreTest, ReadToStreamWritesWholePiecesInOrder) {
    const std::string data = Pattern(150000);
    TLoopbackPeer peer;
    peer.Accept().SendPieces(data, 7000, 1);
    Connect(peer);

    TRecordingStream recording;
    Sock.ReadToStream(recording, kLongWait, 150000);
    EXPECT_EQ(0, Sock.LastErrorCode());
    // The writes follow the piece size, not the 7,000-byte packets: 65,535 + 65,535 + 18,930 =
    // 150,000. A piece is collected in full before the stream is given it.
    EXPECT_EQ((std::vector<size_t>{65535, 65535, 18930}), recording.Writes);
    EXPECT_TRUE(recording.Bytes == data);
    EXPECT_TRUE(peer.Wait());
}

TEST_F(CoreTest, ReadToStreamIntoMemoryAppendsAtThePosition) {
    const std::string data = Pattern(150000);
    TLoopbackPeer peer;
    peer.Accept().SendPieces(data, 50000, 1);
    Connect(peer);
    TMemoryStream stream;
    // Leaves the position at 4, which is where the received data has to start; size and position
    // therefore both end at 150,004.
    stream.Write("head", 4);
    Sock.ReadToStream(stream, kLongWait, 150000);
    EXPECT_EQ(0, Sock.LastErrorCode());
    EXPECT_EQ(150004, stream.Size());
    EXPECT_EQ(150004, stream.Position());
    EXPECT_TRUE(stream.Text() == "head" + data);
    EXPECT_TRUE(peer.Wait());
}

TEST_F(CoreTest, ReadToStreamKeepsFinishedPiecesWhenALaterOneFails) {
    const std::string data = Pattern(100000);
    // Memory streams and other streams are both covered, the memory stream also with its position
    // before its end, since all three must give the same result when a piece fails.
    enum TKind { kMemoryAtEnd, kMemoryMidway, kOtherStream };
    for (TKind kind : {kMemoryAtEnd, kMemoryMidway, kOtherStream}) {
        TLoopbackPeer peer;
        // Of the 150,000 bytes asked for, 100,000 come before the close. The first piece is
        // complete, and the second stops at 34,465 bytes.
        peer.Accept().Send(data).Pause(20).Close();
        Connect(peer);
        TMemoryStream ms;
        TRecordingStream rs;
        std::string before;
        if (kind == kMemoryMidway) {
            // Writing from the middle overwrites; a failed piece must not.
            ms.Write("0123456789", 10);
            // Writing starts at offset 2, so "01" survives and the other eight digits are
            // overwritten by the first piece. The stream grows to 2 + 65,535 bytes.
            ms.SetPosition(2);
            before = "01";
        }
        // The cast gives both arms of the conditional the common base type, so the reference binds
        // to the original object and not to a copy.
        TStream& stream = kind == kOtherStream ? static_cast<TStream&>(rs) : ms;
        Sock.ReadToStream(stream, kLongWait, 150000);
        EXPECT_EQ(10054, Sock.LastErrorCode());
        const std::string written = kind == kOtherStream ? rs.Bytes : ms.Text();
        EXPECT_EQ(before.size() + 65535, written.size()) << "kind " << kind;
        EXPECT_TRUE(written == before + data.substr(0, 65535)) << "kind " << kind;
        EXPECT_EQ(static_cast<int64_t>(before.size() + 65535), stream.Position());
        EXPECT_TRUE(peer.Wait());
        Sock.CloseConnection();
    }
}

TEST_F(CoreTest, ReadToStreamFailingMidwayLeavesTheBytesBeyondTheLastPieceAlone) {
    // A memory stream positioned well before its end: the piece that fails must not have
    // overwritten what the stream held there.
    const std::string data = Pattern(100000);
    TLoopbackPeer peer;
    peer.Accept().Send(data).Pause(20).Close();
    Connect(peer);
    TMemoryStream ms;
    // The tail is longer than 2 + 150,000 bytes, so the whole request would fit inside existing
    // content. Bytes of the failed piece would show up among the X characters instead of changing
    // the size.
    const std::string tail(200000, 'X');
    ms.Write(tail.data(), tail.size());
    ms.SetPosition(2);
    Sock.ReadToStream(ms, kLongWait, 150000);
    EXPECT_EQ(10054, Sock.LastErrorCode());
    EXPECT_EQ(static_cast<int64_t>(tail.size()), ms.Size());
    EXPECT_EQ(2 + 65535, ms.Position());
    EXPECT_TRUE(ms.Text() == "XX" + data.substr(0, 65535) + tail.substr(2 + 65535));
    EXPECT_TRUE(peer.Wait());
}

TEST_F(CoreTest, ReadToStreamRaisingKeepsOnlyWholePieces) {
    const std::string data = Pattern(100000);
    TLoopbackPeer peer;
    peer.Accept().Send(data).Pause(20).Close();
    Connect(peer);
    // With this set, the failure also leaves ReadToStream as an ESocketError. The code is still
    // recorded, and the stream keeps the first piece just as it does without the exception.
    Sock.RaiseExcept = true;
    TMemoryStream ms;
    EXPECT_THROW(Sock.ReadToStream(ms, kLongWait, 150000), ESocketError);
    EXPECT_EQ(10054, Sock.LastErrorCode());
    EXPECT_EQ(65535, ms.Size());
    EXPECT_EQ(65535, ms.Position());
    EXPECT_TRUE(peer.Wait());
}

TEST_F(CoreTest, ReadToStreamTakesBufferedBytesFirstAndLeavesWhatFollows) {
    // A head line, a body of known length and what follows it, all in one send: the body
    // partly arrives with the line, and its last packet reaches past it.
    const std::string body = Pattern(150000);
    struct TCase {
        int Chunk;
        bool BodyLater;  // else everything arrives before the head line is read
    };
    // A chunk of 1000 divides the body into exactly 150 pieces, and 200,000 is larger than the
    // body and makes it a single piece. 65,535 leaves a shorter last piece.
    const TCase cases[] = {{65535, false}, {1000, false}, {200000, false}, {65535, true}, {1000, true}};
    for (const TCase& c : cases) {
        const int chunk = c.Chunk;
        TLoopbackPeer peer;
        if (c.BodyLater)
            peer.Accept().Send("head\r\n").ReadUntil("go").Send(body + "NEXT").Pause(20);
        else
            peer.Accept().Send("head\r\n" + body + "NEXT").Pause(20);
        Connect(peer);
        Sock.SendMaxChunk = chunk;
        if (!c.BodyLater) {
            ASSERT_TRUE(peer.Wait());  // everything has been sent
        }
        EXPECT_EQ("head", Sock.ReadLine(kLongWait));
        // Sent after the head line has been read, so no body bytes can be in InputBuffer when
        // ReadToStream starts. In the other cases some may have arrived with the line.
        if (c.BodyLater) Sock.SendText("go");
        TMemoryStream ms;
        Sock.ReadToStream(ms, kLongWait, static_cast<int64_t>(body.size()));
        EXPECT_EQ(0, Sock.LastErrorCode()) << chunk;
        EXPECT_TRUE(ms.Text() == body) << chunk;
        // Bytes after the body must remain readable, whether they were received along with its
        // last packet or are still waiting in the socket.
        EXPECT_EQ("NEXT", Sock.ReadExact(4, kLongWait)) << chunk;
        EXPECT_TRUE(peer.Wait());
        Sock.CloseConnection();
    }
}

TEST_F(CoreTest, ReadToStreamOfNothingReadsNothing) {
    // The planted code survives both calls, so a count of zero or less returns before the code is
    // reset. No connection is needed for that either.
    Sock.SetLastError(10060);
    TMemoryStream stream;
    Sock.ReadToStream(stream, kLongWait, 0);
    Sock.ReadToStream(stream, kLongWait, -5);
    EXPECT_EQ(10060, Sock.LastErrorCode());
    EXPECT_EQ(0, stream.Size());
}

TEST_F(CoreTest, WaitsReportOnlyWhenReady) {
    TLoopbackPeer peer;
    peer.Accept().ReadUntil("go").Send("x");
    Connect(peer);
    // The peer is silent until it gets "go", so this wait has to fail. It leaves no report: the
    // list checked below holds just the SR_WriteReady of the next wait.
    EXPECT_FALSE(Sock.WaitReadable(0));
    EXPECT_EQ(0, Sock.LastErrorCode());
    EXPECT_TRUE(Sock.WaitWritable(kLongWait));
    EXPECT_EQ(std::vector<THookSocketReason>{SR_WriteReady}, Reasons());
    Sock.SendText("go");
    Reports.clear();
    EXPECT_TRUE(Sock.WaitReadable(kLongWait));
    EXPECT_EQ(std::vector<THookSocketReason>{SR_ReadReady}, Reasons());
    // Waiting takes nothing from the socket, so "x" is still there for this second wait and for
    // the read after it, which needs no time-out.
    EXPECT_TRUE(Sock.WaitReadableOrBuffered(-1));
    EXPECT_EQ("x", Sock.ReadAvailable(0));
    EXPECT_TRUE(peer.Wait());
}

}  // namespace
}  // namespace hopcheck::test
