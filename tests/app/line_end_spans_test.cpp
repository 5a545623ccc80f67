// SPDX-License-Identifier: MIT
// The span-wise line-end routines against the byte-by-byte definitions they replace, on
// random texts of CR, LF and other bytes; and the twin's report writer across its buffer
// and its direct-write threshold.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "app/core/Unit1_commands.h"
#include "app/core/lineends.h"
#include "app/core/reportwriter.h"

namespace hopcheck {
namespace {

// The definitions, one byte at a time.
std::string ReferenceCrLfToLf(const std::string& Text) {
    std::string out;
    for (size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') continue;
        out += Text[i];
    }
    return out;
}

std::string ReferenceNormalise(const std::string& Text) {
    if (Text.find('\n') == std::string::npos) return Text;
    std::string out;
    for (size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') {
            out += "\r\n";
            ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Texts with runs of CR and LF among other bytes; long runs of plain bytes now and then.
std::string RandomText(std::mt19937& Rng, size_t Size) {
    static const char kBytes[] = {'\r', '\n', 'a', '\0', '\xff', 'b'};
    std::string text;
    while (text.size() < Size) {
        const unsigned r = Rng();
        if (r % 50 == 0)
            text.append(r % 100000, 'x');
        else
            text += kBytes[r % sizeof kBytes];
    }
    return text;
}

TEST(LineEndSpans, AgreeWithTheByteByByteDefinitions) {
    std::mt19937 rng(2026u);
    for (int round = 0; round < 400; ++round) {
        const std::string text = RandomText(rng, rng() % (round < 300 ? 40 : 300000));
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(CrLfToLf(text), ReferenceCrLfToLf(text));
        std::string normalised = text;
        NormaliseLineBreaks(normalised);
        ASSERT_EQ(normalised, ReferenceNormalise(text));
        // The document form's one pass gives what the normalised line converts to.
        ASSERT_EQ(CrLfToLf(text), ReferenceCrLfToLf(ReferenceNormalise(text)));
        size_t spans = 0;
        ForEachCrLfToLfSpan(text.data(), text.size(), [&](const char*, size_t Count) {
            EXPECT_GT(Count, 0u);
            ++spans;
        });
        EXPECT_LE(spans, text.size());
    }
}

TEST(ReportWriter, WritesWhatTheLineByLinePrintWrote) {
    std::mt19937 rng(11u);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    std::string expected;
    {
        TReportWriter writer(out);
        const TLineSink sink = writer.Sink();
        for (int i = 0; i < 60; ++i) {
            const std::string text = RandomText(rng, rng() % 3 == 0 ? rng() % 3000000 : rng() % 200);
            if (i % 2 == 0) {
                sink(text);
                expected += ReferenceCrLfToLf(text) + "\n";
            } else {
                sink.Document(text.data(), text.size());
                expected += ReferenceCrLfToLf(ReferenceNormalise(text)) + "\n";
            }
        }
        ASSERT_TRUE(writer.Flush());
    }
    std::string written(static_cast<size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    ASSERT_EQ(std::fread(&written[0], 1, written.size(), out), written.size());
    std::fclose(out);
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
}

TEST(ReportWriter, AFailedWriteIsReported) {
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    {
        TReportWriter writer(full);
        const std::string big(1 << 20, 'x');
        writer.Document(big.data(), big.size());
        EXPECT_FALSE(writer.Flush());
    }
    std::fclose(full);
}

}  // namespace
}  // namespace hopcheck
