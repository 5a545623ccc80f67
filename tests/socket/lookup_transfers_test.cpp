// SPDX-License-Identifier: MIT
// Bandwidth limiting (also across the tick counter's wrap), the data filters and the small
// transfers of a byte, an integer and a length-prefixed text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "tests/socket/lookup_support.h"
#include "tests/support/loopback_peer.h"

namespace hopcheck::test {
namespace {

// Exercises a socket's throttling, data filters and small typed transfers, partly by calling the
// methods directly and partly over a real loopback connection. Most throttle tests replace the
// tick source with FakeTicks, so a pause is judged by its SR_Waiting report and the tick it leaves
// behind, not by a stopwatch. The connected tests give the peer its script, start it, connect, and
// compare what each side received. Where a script ends in ReadToClose, the test closes its socket
// before peer.Wait(), because the peer reads until that close.
constexpr int ReadTimeout = 3000;

// Connects S to a peer that has already been given its script and started.
void ConnectToPeer(TBlockSocket& S, TLoopbackPeer& Peer) {
    S.ConnectTo(Peer.Host(), Peer.PortText());
    // ASSERT_EQ returns from this helper only, so after a failed connect the calling test still
    // runs its remaining lines.
    ASSERT_EQ(S.LastErrorCode(), 0) << S.LastErrorText();
}

// Calls ThrottleTransfer twice per row: the first call only reserves time, the second has to wait
// for whatever is left of it. Ticks are 32 bits wide and wrap, so the remainder must come from
// wrapping arithmetic and not from a plain "greater than". Start 0xFFFFFFC0 plus 100 wraps to 0x24
// (36): at 0xFFFFFFF0 the pause is 16 + 36 = 52 ms, and at 0x10 it is 36 - 16 = 20 ms.
TEST(ThrottleTransfer, WaitNeverExceedsTheReservationAcrossTheWrap) {
    struct TCase {
        const char* Name;
        uint32_t Start;  // tick of the first transfer
        uint32_t Later;  // tick of the second transfer
        int Wait;        // pause expected before the second, -1 for none
    };
    // 100 bytes under 1000 bytes per second reserve 100 ms.
    const TCase cases[] = {
        {"inside the reservation", 1000, 1060, 40},
        {"reservation across the wrap, before it", 0xFFFFFFC0u, 0xFFFFFFF0u, 52},
        {"reservation across the wrap, after it", 0xFFFFFFC0u, 0x00000010u, 20},
        {"reservation just before the wrap, long past", 0xFFFFFF00u, 5, -1},
        {"long past", 1000, 1200, -1},
        {"exactly at the reserved tick", 1000, 1100, -1},
        {"at once", 0x7FFFFFF0u, 0x7FFFFFF0u, 100},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Declared before the socket, so the fake source is still in place while the socket is
        // destroyed.
        TFakeTickScope ticks(c.Start);
        TStreamSocket s;
        TStatusLog log;
        log.Attach(s);
        s.ThrottleTransfer(100, 1000, s.NextSendTick);
        EXPECT_TRUE(log.Events.empty());  // nothing reserved before: no pause
        EXPECT_EQ(s.NextSendTick, c.Start + 100u);
        FakeTicks = c.Later;
        s.ThrottleTransfer(100, 1000, s.NextSendTick);
        if (c.Wait < 0) {
            EXPECT_TRUE(log.Events.empty());
        } else {
            ASSERT_EQ(log.Events.size(), 1u);
            EXPECT_EQ(log.Events[0].first, SR_Waiting);
            EXPECT_EQ(log.Events[0].second, std::to_string(c.Wait));
        }
        // FakeTicks stands still during the pause, so the new reservation counts from the second
        // tick: 1060 + 100 = 1160 in the first row, not 1100 + 100.
        EXPECT_EQ(s.NextSendTick, c.Later + 100u);
    }
}

// Covers counter readings on both sides of the sign bit. If an initial tick of 0 were judged by
// signed difference alone, a reading of 0x80000010 would make it look 0x7FFFFFF0 ms ahead and
// cause an enormous pause. The 10 bytes reserve 10 ms, and from 0xFFFFFFFF that reservation wraps
// to 9.
TEST(ThrottleTransfer, FreshSocketNeverWaitsWhateverTheCounterReads) {
    for (const uint32_t now : {0u, 5u, 0x7FFFFFFFu, 0x80000010u, 0xFFFFFFFFu}) {
        TFakeTickScope ticks(now);
        TStreamSocket s;
        TStatusLog log;
        log.Attach(s);
        s.ThrottleTransfer(10, 1000, s.NextReceiveTick);
        EXPECT_TRUE(log.Events.empty()) << now;
        EXPECT_EQ(s.NextReceiveTick, now + 10u);
    }
}

TEST(ThrottleTransfer, NoLimitChangesNothing) {
    TFakeTickScope ticks(500);
    TStreamSocket s;
    TStatusLog log;
    log.Attach(s);
    // A reservation 400 ms ahead of tick 500: a call that looked at it would report a wait, and
    // one that renewed it would change the 900.
    s.NextSendTick = 900;
    for (const int limit : {0, -5}) s.ThrottleTransfer(1000, limit, s.NextSendTick);
    EXPECT_EQ(s.NextSendTick, 900u);
    EXPECT_TRUE(log.Events.empty());
}

TEST(ThrottleTransfer, DirectionsReserveSeparately) {
    TFakeTickScope ticks(1000);
    TStreamSocket s;
    TStatusLog log;
    log.Attach(s);
    s.ThrottleTransfer(50, 1000, s.NextSendTick);     // reserves 50 ms for sending
    s.ThrottleTransfer(10, 1000, s.NextReceiveTick);  // 10 ms for receiving
    FakeTicks = 1005;
    s.ThrottleTransfer(10, 1000, s.NextReceiveTick);
    s.ThrottleTransfer(10, 1000, s.NextSendTick);
    // Sending is reserved until 1050 and receiving until 1010, so at tick 1005 the receive call
    // waits 5 ms and the send call 45 ms. A shared reservation would give other numbers.
    EXPECT_EQ(log.Values(SR_Waiting), (std::vector<std::string>{"5", "45"}));
}

TEST(ThrottleTransfer, TwoSendsUnderALimitReallyPause) {
    TLoopbackPeer peer;
    // The peer closes by itself after 1000 bytes, so it can finish only when both halves have
    // arrived.
    peer.Accept().ReadCount(1000).Close();
    peer.Start();
    TStreamSocket s;
    ConnectToPeer(s, peer);
    s.SetMaxBandwidth(1000);
    EXPECT_EQ(s.MaxSendBandwidth, 1000);
    EXPECT_EQ(s.MaxRecvBandwidth, 1000);
    TStatusLog log;
    log.Attach(s);
    const std::string half(500, 'x');
    const auto start = std::chrono::steady_clock::now();
    s.SendText(half);
    s.SendText(half);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(s.LastErrorCode(), 0);
    // Only the second send waits, and it reports the pause before it sleeps and sends.
    const std::vector<std::string> waits = log.Values(SR_Waiting);
    ASSERT_EQ(waits.size(), 1u);
    const int wait = std::stoi(waits[0]);
    EXPECT_GT(wait, 0);
    // The pause is what remains of the 500 ms when the second send looks at the clock, so it may
    // be somewhat shorter than 500.
    EXPECT_LE(wait, 500);
    const int firstWrite = log.Find(SR_BytesWritten);
    const int waitAt = log.Find(SR_Waiting);
    EXPECT_LT(firstWrite, waitAt);
    EXPECT_GT(log.Find(SR_BytesWritten, waitAt), waitAt);
    EXPECT_GE(elapsed.count(), 450);  // the 500 ms reserved by the first send (tick granularity)
    EXPECT_LT(elapsed.count(), 20000);
    EXPECT_TRUE(peer.Wait());
    EXPECT_EQ(peer.Received(), half + half);
}

// The filter's answer is cut to the number of bytes the caller passed in: four bytes answered with
// "ABCDEFGH" go out as "ABCD". A shorter or empty answer is taken as it is and lowers the length.
TEST(DataFilters, WriteFilterMayShortenButNeverLengthen) {
    struct TCase {
        const char* Input;
        const char* FilterGives;
        const char* Expected;
    };
    const TCase cases[] = {
        {"abcd", "ABCDEFGH", "ABCD"},
        {"hello", "he", "he"},
        {"same", "same", "same"},
        {"gone", "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Input);
        TStreamSocket s;
        std::string seen;
        s.OnWriteFilter = [&](TBlockSocket* Sender, std::string& Value) {
            EXPECT_EQ(Sender, &s);
            seen = Value;
            Value = c.FilterGives;
        };
        const std::string input = c.Input;
        const char* buffer = input.data();
        int length = static_cast<int>(input.size());
        // Lives outside the call because buffer may point into it afterwards. The input has to
        // stay unchanged, so the filtered bytes are reachable only through buffer and length.
        std::string scratch;
        s.ApplyWriteFilter(buffer, length, scratch);
        EXPECT_EQ(seen, input);
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), c.Expected);
        EXPECT_EQ(input, c.Input);  // the caller's bytes stay as they were
    }
}

// Incoming data is rewritten inside the caller's own buffer, whose size was fixed by what was
// received. "abcd" answered with "WXYZ+more" therefore keeps four bytes, while "h" lowers the
// length to 1 and an empty answer lowers it to 0.
TEST(DataFilters, ReadFilterRewritesInPlaceAndNeverLengthens) {
    struct TCase {
        const char* Input;
        const char* FilterGives;
        const char* Expected;
    };
    const TCase cases[] = {{"abcd", "WXYZ+more", "WXYZ"}, {"hello", "h", "h"}, {"xy", "", ""}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Input);
        TStreamSocket s;
        s.OnReadFilter = [&](TBlockSocket*, std::string& Value) { Value = c.FilterGives; };
        char buffer[16] = {};
        std::strcpy(buffer, c.Input);
        int length = static_cast<int>(std::strlen(c.Input));
        s.ApplyReadFilter(buffer, length);
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), c.Expected);
    }
}

TEST(DataFilters, WithoutAHandlerOrBytesNothingRuns) {
    TStreamSocket s;
    const char* original = "abc";
    const char* buffer = original;
    int length = 3;
    std::string scratch;
    s.ApplyWriteFilter(buffer, length, scratch);
    // EXPECT_EQ on two char pointers compares addresses, so this proves that buffer was not
    // redirected to a copy, which equal text would not show.
    EXPECT_EQ(buffer, original);
    EXPECT_EQ(length, 3);
    int calls = 0;
    s.OnWriteFilter = [&calls](TBlockSocket*, std::string&) { ++calls; };
    s.OnReadFilter = [&calls](TBlockSocket*, std::string&) { ++calls; };
    // With handlers set but no bytes to pass, neither filter may be called.
    length = 0;
    s.ApplyWriteFilter(buffer, length, scratch);
    char in[1] = {'q'};
    int inLength = 0;
    s.ApplyReadFilter(in, inLength);
    EXPECT_EQ(calls, 0);
}

TEST(DataFilters, OnTheWire) {
    TLoopbackPeer peer;
    peer.Accept().ReadCount(4).Send("lower").ReadToClose();
    peer.Start();
    TStreamSocket s;
    // Answers eight bytes for the four sent; the peer must see only "ABCD", and SendBytes must
    // still return 4.
    s.OnWriteFilter = [](TBlockSocket*, std::string& Value) { Value = "ABCDEFGH"; };
    s.OnReadFilter = [](TBlockSocket*, std::string& Value) {
        // Correct for lower-case letters only, which is all the peer sends: 'l' is 108 - 97 + 65 =
        // 76, 'L'.
        for (char& ch : Value) ch = static_cast<char>(ch - 'a' + 'A');
    };
    ConnectToPeer(s, peer);
    EXPECT_EQ(s.SendBytes("abcd", 4), 4);
    EXPECT_EQ(s.ReadExact(5, ReadTimeout), "LOWER");
    s.CloseConnection();
    EXPECT_TRUE(peer.Wait());
    EXPECT_EQ(peer.Received(), "ABCD");
}

TEST(SmallTransfers, SendsExactBytes) {
    TLoopbackPeer peer;
    peer.Accept().ReadToClose();
    peer.Start();
    TStreamSocket s;
    ConnectToPeer(s, peer);
    s.SendOneByte(0xAB);
    s.SendInt32(0x01020304);
    s.SendInt32(-2);
    s.SendSizedText("hello");
    s.SendSizedText("");
    EXPECT_EQ(s.LastErrorCode(), 0);
    s.CloseConnection();
    ASSERT_TRUE(peer.Wait());
    // Integers and length prefixes travel as four bytes, lowest first, and an empty text is just a
    // zero prefix. The total is 1 + 4 + 4 + (4 + 5) + 4 = 22, given explicitly because the literal
    // contains zero bytes and would otherwise end at the first one.
    EXPECT_EQ(peer.Received(), std::string("\xAB"
                                           "\x04\x03\x02\x01"
                                           "\xFE\xFF\xFF\xFF"
                                           "\x05\x00\x00\x00hello"
                                           "\x00\x00\x00\x00",
                                           22));
}

TEST(SmallTransfers, ReadOneByteLeavesTheRestBuffered) {
    TLoopbackPeer peer;
    peer.Accept().Send("\x07rest").ReadToClose();
    peer.Start();
    TStreamSocket s;
    ConnectToPeer(s, peer);
    EXPECT_EQ(s.ReadOneByte(ReadTimeout), 7);
    EXPECT_EQ(s.LastErrorCode(), 0);
    EXPECT_TRUE(s.InputBuffer == std::string("rest"));
    // Answered from InputBuffer: the peer sends nothing more after its five bytes.
    EXPECT_EQ(s.ReadOneByte(ReadTimeout), 'r');
    EXPECT_TRUE(s.InputBuffer == std::string("est"));
    s.CloseConnection();
    EXPECT_TRUE(peer.Wait());
}

TEST(SmallTransfers, ReadOneByteTimesOut) {
    TLoopbackPeer peer;
    peer.Accept().ReadToClose();
    peer.Start();
    TStreamSocket s;
    ConnectToPeer(s, peer);
    // A failed read returns 0, the same as a received zero byte, so only LastErrorCode tells the
    // two apart.
    EXPECT_EQ(s.ReadOneByte(50), 0);
    EXPECT_EQ(s.LastErrorCode(), 10060);
    EXPECT_EQ(s.LastErrorText(), "Connection timed out");
    s.CloseConnection();
    EXPECT_TRUE(peer.Wait());
}

// Each row checks the value and also how many bytes were consumed, by reading Rest afterwards. In
// the "sized" row 4 prefix bytes and 3 text bytes are taken, which leaves "XYZ". A zero or
// negative length gives an empty text without an error and consumes the prefix alone.
TEST(SmallTransfers, ReadInt32AndSizedText) {
    struct TCase {
        const char* Name;
        std::string Bytes;       // what the peer sends
        bool Sized;              // ReadSizedText, else ReadInt32
        int32_t Number;          // ReadInt32's answer
        std::string Text;        // ReadSizedText's answer
        std::string Rest;        // what a following read still finds
    };
    // Lengths are explicit because of the embedded zero bytes. The "sized" literal is split before
    // "abc" since a, b and c are hex digits and would otherwise be drawn into the \x00 escape.
    const TCase cases[] = {
        {"positive", std::string("\x04\x03\x02\x01tail", 8), false, 0x01020304, "", "tail"},
        {"negative", std::string("\xFE\xFF\xFF\xFFtail", 8), false, -2, "", "tail"},
        {"sized", std::string("\x03\x00\x00\x00" "abcXYZ", 10), true, 0, "abc", "XYZ"},
        {"zero length", std::string("\x00\x00\x00\x00tail", 8), true, 0, "", "tail"},
        {"negative length", std::string("\xFF\xFF\xFF\xFFtail", 8), true, 0, "", "tail"},
        {"most negative length", std::string("\x00\x00\x00\x80tail", 8), true, 0, "", "tail"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLoopbackPeer peer;
        peer.Accept().Send(c.Bytes).ReadToClose();
        peer.Start();
        TStreamSocket s;
        ConnectToPeer(s, peer);
        if (c.Sized)
            EXPECT_EQ(s.ReadSizedText(ReadTimeout), c.Text);
        else
            EXPECT_EQ(s.ReadInt32(ReadTimeout), c.Number);
        EXPECT_EQ(s.LastErrorCode(), 0);
        EXPECT_EQ(s.ReadExact(static_cast<int>(c.Rest.size()), ReadTimeout), c.Rest);
        s.CloseConnection();
        EXPECT_TRUE(peer.Wait());
    }
}

// Only two of the four prefix bytes arrive before the close, so no length can be formed. The
// answer is empty and the error code tells it apart from a text of length zero.
TEST(SmallTransfers, ShortPrefixFromAClosingPeer) {
    TLoopbackPeer peer;
    peer.Accept().Send(std::string("\x05\x00", 2)).Close();
    peer.Start();
    TStreamSocket s;
    ConnectToPeer(s, peer);
    EXPECT_EQ(s.ReadSizedText(ReadTimeout), "");
    EXPECT_EQ(s.LastErrorCode(), 10054);
    EXPECT_TRUE(peer.Wait());
}

TEST(SmallTransfers, HugeSizedPrefixFromAPeerThatStops) {
    // A prefix announcing almost 2 GiB followed by a few bytes and a close: the read fails
    // with the close, having held only what arrived.
    TLoopbackPeer peer;
    // The prefix reads as 2147483647, the largest positive length, and 13 is its 4 bytes plus the
    // 9 of "only this".
    peer.Accept().Send(std::string("\xFF\xFF\xFF\x7F" "only this", 13)).Close();
    peer.Start();
    TStreamSocket s;
    ConnectToPeer(s, peer);
    EXPECT_EQ(s.ReadSizedText(ReadTimeout), "");
    EXPECT_EQ(s.LastErrorCode(), 10054);
    EXPECT_TRUE(peer.Wait());
}

TEST(SmallTransfers, LongExactReadAcrossGrowthSteps) {
    // More than the first growth step of an exact read, arriving in many packets.
    std::string payload(3 * 1024 * 1024 + 17, '\0');
    // Since 131 is odd, i * 131 alone repeats every 256 bytes. Adding i >> 12 shifts the pattern
    // at every 4096-byte step, so neighbouring blocks differ and a lost or swapped one shows up in
    // the comparison.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 131 + (i >> 12));
    TLoopbackPeer peer;
    peer.Accept().Send(payload).ReadToClose();
    peer.Start();
    TStreamSocket s;
    ConnectToPeer(s, peer);
    s.InterPacketTimeout = false;
    EXPECT_EQ(s.ReadExact(static_cast<int>(payload.size()), ReadTimeout), payload);
    EXPECT_EQ(s.LastErrorCode(), 0);
    s.CloseConnection();
    EXPECT_TRUE(peer.Wait());
}

}  // namespace
}  // namespace hopcheck::test
