// SPDX-License-Identifier: MIT
// Reading up to terminators and lines: split line ends, the any-line-end mode, the length
// limit, a peer closing mid-line, lines cut into random small packets; bounded line reads
// (a line limit and a byte budget) and the drop of a split line end.
#include <random>
#include <string>
#include <vector>

#include "platform/sockerrors.h"
#include "tests/socket/core_fixture.h"

namespace hopcheck::test {
namespace {

// Packets the peer sends, each after the client asked for it with "next", and the lines
// the client reads, one ReadLine per line, asking for the next packet whenever a read
// has to wait for one.
struct TLineCase {
    const char* Name;
    bool ConvertLineEnd;
    std::vector<std::string> Packets;
    std::vector<std::string> Lines;
    std::string Left;  // what stays buffered at the end
};

class CoreLineEndTest : public CoreTest, public ::testing::WithParamInterface<TLineCase> {};

TEST_P(CoreLineEndTest, LinesComeOutWhole) {
    const TLineCase& c = GetParam();
    TLoopbackPeer peer;
    peer.Accept();
    for (size_t i = 0; i < c.Packets.size(); ++i) {
        if (i > 0) peer.ReadUntil("next" + std::to_string(i));
        peer.Send(c.Packets[i]);
    }
    peer.Pause(20);
    Connect(peer);
    Sock.ConvertLineEnd = c.ConvertLineEnd;
    size_t asked = 1;
    for (const std::string& expected : c.Lines) {
        // A line that is complete in what has arrived comes without the next packet.
        std::string line = Sock.ReadLine(asked < c.Packets.size() ? 150 : kLongWait);
        while (Sock.LastErrorCode() == 10060 && asked < c.Packets.size()) {
            Sock.SendText("next" + std::to_string(asked++));
            line = Sock.ReadLine(asked < c.Packets.size() ? 150 : kLongWait);
        }
        ASSERT_EQ(0, Sock.LastErrorCode()) << Sock.LastErrorText();
        EXPECT_EQ(expected, line);
    }
    EXPECT_EQ(c.Left, Sock.InputBuffer.str());
    EXPECT_TRUE(peer.Wait());
}

const TLineCase kLineCases[] = {
    {"SplitCrLfAnyEnd", true, {"a\r", "\nb\r\n"}, {"a", "b"}, ""},
    {"SplitCrLfStrict", false, {"a\r", "\nb\r\n"}, {"a", "b"}, ""},
    {"SplitLfCrAnyEnd", true, {"a\n", "\rb\r\n"}, {"a", "b"}, ""},
    {"LfCrIsOneEnd", true, {"x\n\ry\r\n"}, {"x", "y"}, ""},
    {"BareEndsAnyEnd", true, {"a\nb\rc\r\nd\n\re\n"}, {"a", "b", "c", "d", "e"}, ""},
    {"BareEndsStrict", false, {"a\nb\rc\r\n"}, {"a\nb\rc"}, ""},
    {"EmptyLines", true, {"\r\n\r\nz\r\n"}, {"", "", "z"}, ""},
    {"RestStaysBuffered", false, {"one\r\ntwo\r\nthr"}, {"one", "two"}, "thr"},
    {"TerminatorAcrossThreePackets", false, {"ab", "c\r", "\ndef\r\n"}, {"abc", "def"}, ""},
    {"LineOverManyPackets", true, {"par", "tial ", "line", "\r\n"}, {"partial line"}, ""},
};

INSTANTIATE_TEST_SUITE_P(Core, CoreLineEndTest, ::testing::ValuesIn(kLineCases),
                         [](const ::testing::TestParamInfo<TLineCase>& i) { return std::string(i.param.Name); });

TEST_F(CoreTest, LoneCrAtThePacketEndEndsTheLineAtOnce) {
    // The peer sends the LF only after the client has read the first line, so a read that
    // waited for it would time out instead. A bounded line read shares the split line end
    // with ReadLine: the LF is dropped and not charged against the budget.
    for (bool bounded : {false, true}) {
        TLoopbackPeer peer;
        peer.Accept().Send("a\r").ReadUntil("go").Send("\nb\r\n");
        Connect(peer);
        Sock.ConvertLineEnd = true;
        size_t budget = 100;
        const auto readLine = [&] {
            std::string line;
            if (!bounded) return Sock.ReadLine(kLongWait);
            TLineReadResult result;
            line = Sock.ReadBoundedLine(kLongWait, 10, budget, result);
            EXPECT_EQ(LR_Line, result);
            return line;
        };
        EXPECT_EQ("a", readLine());
        EXPECT_TRUE(Sock.LastEndWasCR);
        Sock.SendText("go");
        EXPECT_EQ("b", readLine());
        EXPECT_FALSE(Sock.LastEndWasCR);
        EXPECT_EQ(0, Sock.LastErrorCode());
        if (bounded) {
            EXPECT_EQ(100u - 2 - 3, budget);
        }
        EXPECT_TRUE(peer.Wait());
        Sock.CloseConnection();
    }
}

TEST_F(CoreTest, TerminatorSplitWithinOneRead) {
    for (bool convert : {false, true}) {
        TLoopbackPeer peer;
        peer.Accept().Send("abc\r").Pause(30).Send("\ndef\r\n").Pause(20);
        Connect(peer);
        Sock.ConvertLineEnd = convert;
        EXPECT_EQ("abc", Sock.ReadLine(kLongWait)) << convert;
        EXPECT_EQ("def", Sock.ReadLine(kLongWait)) << convert;
        EXPECT_EQ(0, Sock.LastErrorCode());
        EXPECT_TRUE(Sock.InputBuffer.empty());
        EXPECT_TRUE(peer.Wait());
        Sock.CloseConnection();
    }
}

TEST_F(CoreTest, LineEndKindsLeaveTheRestAndTheFlags) {
    struct TCase {
        const char* Packet;
        const char* Left;
        bool WasCR, WasLF;
    };
    const TCase cases[] = {
        {"x\r\ny", "y", false, false}, {"x\n\ry", "y", false, false}, {"x\ry", "y", true, false},
        {"x\ny", "y", false, true},     {"x\r", "", true, false},       {"x\n", "", false, true},
        {"x\r\r\n", "\r\n", true, false},
    };
    for (const TCase& c : cases) {
        TLoopbackPeer peer;
        peer.Accept().Send(c.Packet).Pause(20);
        Connect(peer);
        Sock.ConvertLineEnd = true;
        ASSERT_TRUE(peer.Wait());  // one packet holds it all
        EXPECT_EQ("x", Sock.ReadLine(kLongWait)) << c.Packet;
        EXPECT_EQ(c.Left, Sock.InputBuffer.str()) << c.Packet;
        EXPECT_EQ(c.WasCR, Sock.LastEndWasCR) << c.Packet;
        EXPECT_EQ(c.WasLF, Sock.LastEndWasLF) << c.Packet;
        Sock.CloseConnection();
    }
}

TEST_F(CoreTest, OtherTerminators) {
    TLoopbackPeer peer;
    peer.Accept().Send("key=value;;next").ReadUntil("go").Send(";;\n\n");
    Connect(peer);
    Sock.ConvertLineEnd = true;  // applies to CR LF only
    EXPECT_EQ("key", Sock.ReadUntil(kLongWait, "="));
    EXPECT_EQ("value", Sock.ReadUntil(kLongWait, ";;"));
    Sock.SendText("go");
    EXPECT_EQ("next", Sock.ReadUntil(kLongWait, ";;"));
    EXPECT_EQ("", Sock.ReadUntil(kLongWait, "\n\n"));
    EXPECT_TRUE(Sock.InputBuffer.empty());
    EXPECT_TRUE(peer.Wait());
}

TEST_F(CoreTest, OverlongLineKeepsItsBytes) {
    TLoopbackPeer peer;
    peer.Accept().Send("0123456789ABCDEFGHIJ").ReadUntil("go").Send("\r\n");
    Connect(peer);
    Sock.MaxLineLength = 10;
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ("", Sock.ReadLine(kLongWait));
        EXPECT_EQ(10055, Sock.LastErrorCode());
        EXPECT_EQ("No Buffer space available", Sock.LastErrorText());
        EXPECT_TRUE(Sock.InputBuffer == "0123456789ABCDEFGHIJ") << "attempt " << attempt;
    }
    Sock.MaxLineLength = 0;
    Sock.SendText("go");
    EXPECT_EQ("0123456789ABCDEFGHIJ", Sock.ReadLine(kLongWait));
    EXPECT_EQ(0, Sock.LastErrorCode());
    EXPECT_TRUE(peer.Wait());
}

TEST_F(CoreTest, LineLimitCountsTheWholePacketAndLosesNoLine) {
    // A short line followed, in the same packet, by more than the limit allows.
    TLoopbackPeer peer;
    peer.Accept().Send("ab\r\n0123456789ABCDEF\r\n").Pause(20);
    Connect(peer);
    ASSERT_TRUE(Sock.WaitReadable(kLongWait));
    Sock.MaxLineLength = 10;
    EXPECT_EQ("", Sock.ReadLine(kLongWait));
    EXPECT_EQ(10055, Sock.LastErrorCode());
    EXPECT_TRUE(Sock.InputBuffer == "ab\r\n0123456789ABCDEF\r\n");
    Sock.MaxLineLength = 100;
    EXPECT_EQ("ab", Sock.ReadLine(kLongWait));
    EXPECT_EQ("0123456789ABCDEF", Sock.ReadLine(kLongWait));
    EXPECT_TRUE(peer.Wait());
}

TEST_F(CoreTest, PeerClosingMidLineLeavesThePartialLine) {
    for (bool convert : {false, true}) {
        TLoopbackPeer peer;
        peer.Accept().Send("whole\r\npart").Pause(30).Close();
        Connect(peer);
        Sock.ConvertLineEnd = convert;
        EXPECT_EQ("whole", Sock.ReadLine(kLongWait));
        EXPECT_EQ("", Sock.ReadLine(kLongWait));
        EXPECT_EQ(10054, Sock.LastErrorCode());
        EXPECT_EQ("Connection reset by peer", Sock.LastErrorText());
        EXPECT_TRUE(Sock.InputBuffer == "part");
        EXPECT_TRUE(peer.Wait());
        Sock.CloseConnection();
    }
}

TEST_F(CoreTest, RaisedReadErrorKeepsTheAccumulatedText) {
    TLoopbackPeer peer;
    peer.Accept().Send("part").Pause(30).Close();
    Connect(peer);
    Sock.RaiseExcept = true;
    EXPECT_THROW(Sock.ReadLine(kLongWait), ESocketError);
    EXPECT_EQ(10054, Sock.LastErrorCode());
    EXPECT_TRUE(Sock.InputBuffer == "part");
    EXPECT_TRUE(peer.Wait());
}

// A text of many lines, sent in random small pieces with a fixed seed: the lines read are
// the lines written, in both line-end modes.
TEST_F(CoreTest, LinesCutIntoRandomPieces) {
    std::vector<std::string> lines;
    std::string wire;
    std::mt19937 rng(20240601u);
    const char* const ends[] = {"\r\n", "\n", "\r", "\n\r"};
    for (int i = 0; i < 120; ++i) {
        std::string line = "line " + std::to_string(i) + std::string(rng() % 9, static_cast<char>('a' + i % 26));
        lines.push_back(line);
    }
    for (bool convert : {true, false}) {
        wire.clear();
        std::vector<size_t> cuts;
        for (size_t i = 0; i < lines.size(); ++i) wire += lines[i] + (convert ? ends[rng() % 4] : "\r\n");
        std::string pieces;
        TLoopbackPeer peer;
        peer.Accept();
        for (size_t at = 0; at < wire.size();) {
            const size_t n = 1 + rng() % 7;
            peer.Send(wire.substr(at, n));
            if (rng() % 3 == 0) peer.Pause(1);
            at += n;
        }
        peer.Pause(20);
        Connect(peer);
        Sock.ConvertLineEnd = convert;
        for (size_t i = 0; i < lines.size(); ++i) {
            ASSERT_EQ(lines[i], Sock.ReadLine(kLongWait)) << "line " << i << " convert " << convert;
            ASSERT_EQ(0, Sock.LastErrorCode());
        }
        EXPECT_TRUE(Sock.InputBuffer.empty());
        EXPECT_TRUE(peer.Wait());
        Sock.CloseConnection();
    }
}

// One packet, one bounded line read: the limits count the line and its end, not what
// follows it, and a passed limit keeps every byte and is recorded without a report.
struct TBoundedCase {
    const char* Name;
    bool ConvertLineEnd;
    std::string Packet;
    size_t LineLimit;
    size_t Budget;
    TLineReadResult Result;
    std::string Line;
    size_t BudgetLeft;
    std::string Left;
};

class CoreBoundedLineTest : public CoreTest, public ::testing::WithParamInterface<TBoundedCase> {};

TEST_P(CoreBoundedLineTest, LimitsCountTheLineAndItsEnd) {
    const TBoundedCase& c = GetParam();
    TLoopbackPeer peer;
    peer.Accept().Send(c.Packet).Pause(20);
    Connect(peer);
    ASSERT_TRUE(peer.Wait());  // the packet has arrived whole
    Sock.ConvertLineEnd = c.ConvertLineEnd;
    Sock.RaiseExcept = true;   // a passed limit must not raise: the caller reports it
    size_t budget = c.Budget;
    std::string line = "stale";
    TLineReadResult result;
    line = Sock.ReadBoundedLine(kLongWait, c.LineLimit, budget, result);
    EXPECT_EQ(static_cast<int>(c.Result), static_cast<int>(result));
    EXPECT_EQ(c.Line, line);
    EXPECT_EQ(c.BudgetLeft, budget);
    EXPECT_EQ(c.Left, Sock.InputBuffer.str());
    EXPECT_EQ(result == LR_OverLimit ? SE_NoBufferSpace : 0, Sock.LastErrorCode());
    EXPECT_EQ(0, CountOf(SR_Error));
}

const std::string kTwenty(20, 'x');

const TBoundedCase kBoundedCases[] = {
    {"AtTheLineLimit", true, "abcde\r\nrest", 5, 100, LR_Line, "abcde", 93, "rest"},
    {"PastTheLineLimit", true, "abcdef\r\n", 5, 100, LR_OverLimit, "", 100, "abcdef\r\n"},
    {"EndFitsTheBudget", true, "abcde\r\n", 100, 7, LR_Line, "abcde", 0, ""},
    {"EndPastTheBudget", true, "abcde\r\n", 100, 6, LR_OverLimit, "", 6, "abcde\r\n"},
    {"BudgetNarrowsTheLine", false, "abcde\r\n", 100, 5, LR_OverLimit, "", 5, "abcde\r\n"},
    {"WhatFollowsDoesNotCount", true, "ab\r\n" + kTwenty, 10, 100, LR_Line, "ab", 96, kTwenty},
    {"NoEndWithinTheLimit", true, kTwenty, 10, 100, LR_OverLimit, "", 100, kTwenty},
    {"LoneEndsAnyEnd", true, "ab\ncd\r\n", 10, 100, LR_Line, "ab", 97, "cd\r\n"},
    {"LoneEndsStrict", false, "ab\ncd\r\n", 10, 100, LR_Line, "ab\ncd", 93, ""},
};

INSTANTIATE_TEST_SUITE_P(Core, CoreBoundedLineTest, ::testing::ValuesIn(kBoundedCases),
                         [](const ::testing::TestParamInfo<TBoundedCase>& i) { return std::string(i.param.Name); });

TEST_F(CoreTest, BoundedLineReadErrorKeepsThePartialLine) {
    TLoopbackPeer peer;
    peer.Accept().Send("part").Pause(30).Close();
    Connect(peer);
    size_t budget = 100;
    std::string line = "stale";
    TLineReadResult result;
    line = Sock.ReadBoundedLine(kLongWait, 10, budget, result);
    EXPECT_EQ(LR_ReadFailed, result);
    EXPECT_EQ("", line);
    EXPECT_EQ(SE_ConnectionReset, Sock.LastErrorCode());
    EXPECT_EQ(100u, budget);
    EXPECT_TRUE(Sock.InputBuffer == "part");
    EXPECT_TRUE(peer.Wait());
}

TEST_F(CoreTest, DropSplitLineEndWaitsForTheSecondHalf) {
    TLoopbackPeer peer;
    peer.Accept().Send("x\r").ReadUntil("go").Send("\nbody").Pause(30).Close();
    Connect(peer);
    Sock.ConvertLineEnd = true;
    EXPECT_EQ("x", Sock.ReadLine(kLongWait));
    Sock.SendText("go");
    EXPECT_TRUE(Sock.DropSplitLineEnd(kLongWait));
    EXPECT_TRUE(Sock.InputBuffer == "body");
    EXPECT_FALSE(Sock.LastEndWasCR);
    // Nothing split: nothing is read or dropped.
    EXPECT_TRUE(Sock.DropSplitLineEnd(kLongWait));
    EXPECT_TRUE(Sock.InputBuffer == "body");
    EXPECT_TRUE(peer.Wait());
}

TEST_F(CoreTest, DropSplitLineEndFailsWhenThePeerCloses) {
    TLoopbackPeer peer;
    peer.Accept().Send("x\n").Pause(30).Close();
    Connect(peer);
    Sock.ConvertLineEnd = true;
    EXPECT_EQ("x", Sock.ReadLine(kLongWait));
    EXPECT_FALSE(Sock.DropSplitLineEnd(kLongWait));
    EXPECT_EQ(SE_ConnectionReset, Sock.LastErrorCode());
    EXPECT_TRUE(Sock.LastEndWasLF);
    EXPECT_TRUE(peer.Wait());
}

}  // namespace
}  // namespace hopcheck::test
