// SPDX-License-Identifier: MIT
// The questions the layers above ask about the receive buffer: whether bytes are buffered,
// whether the last line left a split line end to drop, and the wait that buffers the next
// packet when nothing is buffered.
#include <string>

#include "platform/sockerrors.h"
#include "tests/socket/core_fixture.h"

namespace hopcheck::test {
namespace {

TEST_F(CoreTest, AwaitBufferedInputKeepsWhatIsBufferedOrWaitsForThePacket) {
    struct TCase {
        const char* Name;
        const char* Kept;  // buffered before the call
        bool PeerSends;    // "new" has arrived before the call
        bool PeerCloses;   // the peer has closed before the call
        int Timeout;
        bool Answer;
        const char* Buffered;  // InputBuffer after the call
        int32_t Code;
        int LeftInOs;  // bytes the OS still holds after the call
    };
    const TCase cases[] = {
        {"BufferedBytesNeedNoRead", "kept", true, false, kLongWait, true, "kept", 0, 3},
        {"ThePacketIsBuffered", "", true, false, kLongWait, true, "new", 0, 0},
        {"SilenceTimesOut", "", false, false, 50, false, "", SE_TimedOut, 0},
        {"ACloseFails", "", false, true, kLongWait, false, "", SE_ConnectionReset, 0},
        {"BufferedBytesOutliveTheClose", "kept", false, true, kLongWait, true, "kept", 0, 0},
    };
    for (const TCase& c : cases) {
        TLoopbackPeer peer;
        peer.Accept();
        if (c.PeerSends) peer.Send("new");
        if (c.PeerCloses)
            peer.Close();
        else
            peer.ReadUntil("done");
        Connect(peer);
        if (c.PeerSends || c.PeerCloses) {
            ASSERT_TRUE(Sock.WaitReadable(kLongWait)) << c.Name;
        }
        Sock.InputBuffer.assign(c.Kept);
        EXPECT_EQ(*c.Kept != '\0', Sock.HasBufferedInput()) << c.Name;
        Reports.clear();
        EXPECT_EQ(c.Answer, Sock.AwaitBufferedInput(c.Timeout)) << c.Name;
        EXPECT_EQ(c.Answer, Sock.HasBufferedInput()) << c.Name;
        EXPECT_EQ(c.Buffered, Sock.InputBuffer.str()) << c.Name;
        EXPECT_EQ(c.Code, Sock.LastErrorCode()) << c.Name;
        EXPECT_EQ(c.LeftInOs, Sock.PendingByteCount()) << c.Name;
        if (*c.Kept != '\0') {
            EXPECT_TRUE(Reports.empty()) << c.Name << ": buffered bytes need no socket call";
        }
        if (!c.PeerCloses) Sock.SendText("done");
        EXPECT_TRUE(peer.Wait()) << c.Name;
        Sock.CloseConnection();
    }
}

TEST_F(CoreTest, SplitLineEndPendingFollowsTheEndOfTheLastLine) {
    struct TCase {
        const char* Packet;
        bool ConvertLineEnd;
        bool Pending;      // after the line "x"
        const char* Next;  // the line after DropSplitLineEnd, once the peer sent "z\r\n"
    };
    const TCase cases[] = {
        {"x\r", true, true, "z"},     {"x\n", true, true, "z"},        {"x\ry", true, true, "yz"},
        {"x\r\n", true, false, "z"},  {"x\n\r", true, false, "z"},     {"x\r\n", false, false, "z"},
        {"x\r\r\n", true, true, ""},
    };
    for (const TCase& c : cases) {
        TLoopbackPeer peer;
        peer.Accept().Send(c.Packet).ReadUntil("go").Send("z\r\n");
        Connect(peer);
        Sock.ConvertLineEnd = c.ConvertLineEnd;
        EXPECT_FALSE(Sock.SplitLineEndPending()) << c.Packet;
        EXPECT_EQ("x", Sock.ReadLine(kLongWait)) << c.Packet;
        EXPECT_EQ(c.Pending, Sock.SplitLineEndPending()) << c.Packet;
        Sock.SendText("go");
        EXPECT_TRUE(Sock.DropSplitLineEnd(kLongWait)) << c.Packet;
        EXPECT_FALSE(Sock.SplitLineEndPending()) << c.Packet;
        EXPECT_EQ(c.Next, Sock.ReadLine(kLongWait)) << c.Packet;
        EXPECT_EQ(0, Sock.LastErrorCode()) << c.Packet;
        EXPECT_TRUE(peer.Wait()) << c.Packet;
        Sock.CloseConnection();
    }
}

}  // namespace
}  // namespace hopcheck::test
