// SPDX-License-Identifier: MIT
// The table of Windows Sockets error numbers: its order, its lookup, and a text for every
// number the errno, getaddrinfo and h_errno mappings can answer.
#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/sockapi.h"
#include "platform/sockerrors.h"

namespace hopcheck::test {
namespace {

// The row for Code found by walking the whole table, independent of the lookup's search.
const char* TextByScan(int32_t Code) {
    for (const TSocketErrorText& row : SocketErrorTexts)
        if (row.Code == Code) return row.Text;
    return nullptr;
}

TEST(SocketErrorTable, AscendsStrictlyWithATextOnEveryRow) {
    ASSERT_GT(std::size(SocketErrorTexts), 0u);
    std::set<std::string> texts;
    for (size_t i = 0; i < std::size(SocketErrorTexts); ++i) {
        const TSocketErrorText& row = SocketErrorTexts[i];
        SCOPED_TRACE(row.Code);
        if (i > 0) {
            EXPECT_LT(SocketErrorTexts[i - 1].Code, row.Code) << "sorted and unique";
        }
        EXPECT_GE(row.Code, 10000) << "Windows Sockets numbers only";
        ASSERT_NE(nullptr, row.Text);
        EXPECT_GT(std::strlen(row.Text), 0u);
        EXPECT_TRUE(texts.insert(row.Text).second) << "text used twice: " << row.Text;
    }
}

TEST(SocketErrorTable, LookupFindsEveryRowAndNothingElse) {
    for (const TSocketErrorText& row : SocketErrorTexts) EXPECT_EQ(row.Text, SocketErrorText(row.Code)) << row.Code;
    // Every number around and between the rows, the ends of the range included.
    for (int32_t code = -2; code <= 11100; ++code) {
        if (code == 3) code = 9990;
        EXPECT_EQ(TextByScan(code), SocketErrorText(code)) << code;
    }
    EXPECT_EQ(nullptr, SocketErrorText(INT32_MIN));
    EXPECT_EQ(nullptr, SocketErrorText(INT32_MAX));
}

TEST(SocketErrorTable, NamesCarryTheirNumbers) {
    EXPECT_EQ(10004, SE_Interrupted);
    EXPECT_EQ(10022, SE_InvalidArgument);
    EXPECT_EQ(10055, SE_NoBufferSpace);
    EXPECT_EQ(10060, SE_TimedOut);
    EXPECT_EQ(10091, SE_SystemNotReady);
    EXPECT_EQ(10109, SE_TypeNotFound);
    EXPECT_EQ(11001, SE_HostNotFound);
    EXPECT_EQ(11004, SE_NoData);
    EXPECT_STREQ("Class type not found", SocketErrorText(SE_TypeNotFound));
}

// An errno the mapping does not know comes back unchanged (below the Windows range); every
// number it does map to has a text.
TEST(SocketErrorTable, EveryErrnoMappingAnswerHasAText) {
    int mapped = 0;
    for (int value = 1; value < 4096; ++value) {
        const int code = MapErrnoToSocketError(value);
        if (code == value) {
            EXPECT_LT(code, 10000) << "an unmapped errno must not pass for a Windows number";
            continue;
        }
        ++mapped;
        EXPECT_NE(nullptr, SocketErrorText(code)) << "errno " << value << " maps to " << code;
    }
    EXPECT_GE(mapped, 40);
}

TEST(SocketErrorTable, EveryLookupMappingAnswerHasAText) {
    // getaddrinfo answers 0 or a negative EAI_ value; EAI_SYSTEM defers to errno.
    for (int code = -512; code < 0; ++code) {
        const int mapped = MapAddrInfoError(code, 0);
        EXPECT_NE(nullptr, SocketErrorText(mapped)) << "getaddrinfo " << code << " maps to " << mapped;
    }
    for (int value = 1; value < 4096; ++value) {
        const int mapped = MapAddrInfoError(EAI_SYSTEM, value);
        if (mapped != value) {
            EXPECT_NE(nullptr, SocketErrorText(mapped)) << "EAI_SYSTEM errno " << value;
        }
    }
    for (int hostErrno = -8; hostErrno < 64; ++hostErrno) {
        const int mapped = MapHostError(hostErrno);
        EXPECT_NE(nullptr, SocketErrorText(mapped)) << "h_errno " << hostErrno << " maps to " << mapped;
    }
}

}  // namespace
}  // namespace hopcheck::test
