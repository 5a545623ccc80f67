// SPDX-License-Identifier: MIT
// The twin's "html" report byte for byte for documents with every mix of line ends: the
// expected bytes are those the twin wrote before its output was written straight from the
// document (one copy per line, one pass per conversion).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "app/hops/hopjson.h"
#include "tests/app/cli_run.h"
#include "tests/app/line_end_bodies.h"

namespace hopcheck {
namespace {

using test::Escaped;
using test::Fnv1a;
using test::RunCli;
using test::TLineEndBody;
using test::TLoopbackPeer;
using test::TFraming;
using test::TRun;

// What the report holds between its two separator lines, per document; the long documents
// by size and hash.
struct TExpected {
    std::string text;
    size_t size = 0;
    uint64_t hash = 0;
};

const std::map<std::string, TExpected>& ExpectedReports() {
    using namespace std::string_literals;
    static const std::map<std::string, TExpected> expected = {
        {"crlf", {"one\ntwo\nthree\n\n"s}},
        {"lf", {"one\ntwo\nthree\n\n"s}},
        {"lone_cr", {"one\rtwo\rthree\r\n"s}},
        {"lf_cr", {"one\n\rtwo\n\rthree\n"s}},
        {"lf_cr_lf", {"one\n\ntwo\n\n\n\n"s}},
        {"cr_cr_lf", {"one\r\ntwo\r\r\n\n"s}},
        {"crlf_split", {"first line\nsecond line\nthird\n\n"s}},
        {"crlf_split_lf_first", {"first line\nsecond line\n\n"s}},
        {"nul", {"a\x00""b\n\x00""\n\x00""\n"s}},
        {"invalid_utf8", {"\xff""\xfe"" ok\n\xc3""(\n\xe2""\x82""\nend\n"s}},
        {"utf8", {"h\xc3""\xa9""llo\nw\xc3""\xb6""rld\n\xe2""\x82""\xac""\n\n"s}},
        {"utf8_cut_by_crlf", {"\xe2""\x82""\n\xac""\n"s}},
        {"no_end", {"one\ntwo\n"s}},
        {"only_ends", {"\n\n\n\n\n\n"s}},
        {"only_cr", {"\r\n"s}},
        {"empty", {"\n"s}},
        {"long_mixed", {""s, 295182, 3309189364843553588ull}},
        {"long_no_lone_cr", {""s, 294122, 2710900334954913011ull}},
    };
    return expected;
}

TEST(CliLineEnds, HtmlWritesEveryDocumentAsBefore) {
    const std::string sep = std::string(37, '-') + "\n";
    for (const TLineEndBody& body : test::LineEndBodies())
        for (const TFraming framing : {TFraming::Length, TFraming::Chunked, TFraming::UntilClose}) {
        SCOPED_TRACE(std::string(body.name) + " framing " + std::to_string(static_cast<int>(framing)));
        TLoopbackPeer peer;
        test::ServeLineEndBody(peer, body, framing);
        const TRun run = RunCli({"html", "http://127.0.0.1:" + peer.PortText() + "/"});
        ASSERT_TRUE(peer.Wait());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        ASSERT_GE(run.out.size(), 2 * sep.size());
        EXPECT_EQ(run.out.substr(0, sep.size()), sep);
        EXPECT_EQ(run.out.substr(run.out.size() - sep.size()), sep);
        const std::string report = run.out.substr(sep.size(), run.out.size() - 2 * sep.size());
        const auto found = ExpectedReports().find(body.name);
        if (found == ExpectedReports().end()) {
            ADD_FAILURE() << "no expected report; this one is {\"" << body.name << "\", {" << Escaped(report) << ", "
                          << report.size() << ", " << Fnv1a(report) << "ull}},";
            continue;
        }
        if (found->second.size != 0) {
            EXPECT_EQ(report.size(), found->second.size);
            EXPECT_EQ(Fnv1a(report), found->second.hash);
        } else {
            EXPECT_EQ(Escaped(report), Escaped(found->second.text));
        }
    }
}

// The JSON document's report holds the same lines, written as JSON strings straight from the
// document: each line read back is the text output's line (one that is no UTF-8 read as
// Latin-1).
TEST(CliLineEnds, HtmlJsonReportHoldsTheSameLines) {
    for (const TLineEndBody& body : test::LineEndBodies()) {
        SCOPED_TRACE(body.name);
        TLoopbackPeer textPeer, jsonPeer;
        test::ServeLineEndBody(textPeer, body, TFraming::Length);
        test::ServeLineEndBody(jsonPeer, body, TFraming::Length);
        const TRun text = RunCli({"html", "http://127.0.0.1:" + textPeer.PortText() + "/"});
        const TRun js = RunCli({"--format", "json", "html", "http://127.0.0.1:" + jsonPeer.PortText() + "/"});
        ASSERT_TRUE(textPeer.Wait());
        ASSERT_TRUE(jsonPeer.Wait());
        ASSERT_EQ(js.status, 0) << js.err;
        const nlohmann::json doc = nlohmann::json::parse(js.out);
        std::string joined;
        for (const auto& line : doc["report"]) joined += line.get<std::string>() + "\n";
        std::string expected;
        size_t from = 0;
        for (size_t lf; (lf = text.out.find('\n', from)) != std::string::npos; from = lf + 1)
            expected += JsonText(text.out.substr(from, lf - from)) + "\n";
        EXPECT_EQ(Escaped(joined), Escaped(expected));
    }
}

}  // namespace
}  // namespace hopcheck
