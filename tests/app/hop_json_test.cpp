// SPDX-License-Identifier: MIT
// The JSON document of a chain's report: texts as UTF-8 (or Latin-1 taken as such), and the
// document read back by a JSON parser with every field of every hop.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/hops/hopjson.h"
#include "app/hops/jsonstring.h"
#include "app/hops/hoprecord.h"
#include "platform/sockerrors.h"
#include "tests/app/hop_fixture.h"

namespace hopcheck {
namespace {

using test::Hop;

// In a text that is not valid UTF-8, each byte from 0x80 up becomes two: 0xe9 gives 0xc0 | (0xe9
// >> 6) = 0xc3 and 0x80 | (0xe9 & 0x3f) = 0xa9. The choice covers the whole text, so in the fourth
// case the pair c3 a9, valid by itself, is doubled too.
TEST(HopJson, TextsAreUtf8OrLatin1) {
    struct TCase {
        std::string in;
        std::string out;
    };
    const TCase cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},            // valid UTF-8 stays
        {"caf\xe9", "caf\xc3\xa9"},                // Latin-1 e acute
        {"\xc3\xa9\xff", "\xc3\x83\xc2\xa9\xc3\xbf"},  // one bad byte: the whole text is Latin-1
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},          // an overlong form is no UTF-8
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},  // nor is a surrogate
        {"\xe2\x82", "\xc3\xa2\xc2\x82"},          // nor a cut sequence
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(JsonText(c.in), c.out);
        EXPECT_TRUE(IsValidUtf8(JsonText(c.in)));
    }
}

TEST(HopJson, TheDocumentParsesBackWithEveryField) {
    THopReport report;
    report.Command = "headers1";
    report.Url = "http://h/a";
    report.Outcome = FR_TooManyRedirects;
    report.FinalUrl = "http://h/b";
    // The ESC must be written as an escape: JSON allows no raw control byte in a string, and the
    // parse below would throw.
    report.Report = {"-----", "Headers ", "X-Odd: \xe9\x1b[2J", ""};
    THopRecord hop = Hop("http://h/a", "http://h/b");
    hop.RequestHead = "GET /a HTTP/1.0\r\nHost: h\r\n";
    hop.RequestSent = true;
    hop.Status = 302;
    hop.Reason = "Found";
    // The head goes in raw, with its status line and closing blank line. The document's headers
    // start after the status line, so X-Bin is headers[1], with ff fe turned into c3 bf c3 be.
    hop.ResponseHead = "HTTP/1.1 302 Found\r\nLocation: http://h/b\r\nX-Bin: \xff\xfe\r\n\r\n";
    hop.RemoteAddress = "127.0.0.1";
    hop.RemotePort = 8080;
    hop.TimingsMs.Connect = 0.25;
    hop.TimingsMs.Total = 1.5;
    hop.Tls = TTlsFacts{"TLSv1.3", "TLS_AES_128_GCM_SHA256", "CN=h", "CN=ca", "2030-01-01T00:00:00Z", true};
    hop.BodyBytes = 12;
    // An exchange that never connected: its status and remote address stay unset and must come
    // back as null, not as 0 or an empty text.
    THopRecord failed;
    failed.Url = "http://h/b";
    failed.RequestHead = "GET /b HTTP/1.0\r\n";
    failed.Error.Code = SE_ConnectionRefused;
    failed.Error.Text = "Connection refused";
    failed.Redirect.Error = LP_None;
    report.Hops = {hop, failed};
    report.Loop = TRedirectLoop{1, 0, {"http://h/a", "http://h/b"}};

    const std::string text = HopReportJson(report);
    ASSERT_EQ(text.back(), '\n');
    // ordered_json keeps the keys in the order they were written, which the key list below depends
    // on; plain json would sort them by name.
    const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);  // throws on invalid JSON or UTF-8
    EXPECT_EQ(doc["command"], "headers1");
    // The number is a literal, not FR_TooManyRedirects, so renumbering the enum fails here even
    // while outcome_text stays right.
    EXPECT_EQ(doc["outcome"], 4);
    EXPECT_EQ(doc["outcome_text"], "too-many-redirects");
    EXPECT_EQ(doc["report"][2], "X-Odd: \xc3\xa9\x1b[2J");
    ASSERT_EQ(doc["hops"].size(), 2u);
    const nlohmann::ordered_json& h = doc["hops"][0];
    // The list is exact and in order: a field added, dropped or moved in HopReportJson needs the
    // same change here.
    const std::vector<std::string> keys = {"url",      "request",        "request_truncated", "status",
                                           "reason",   "headers",        "headers_truncated", "location",
                                           "target",   "location_error", "remote",            "proxy",
                                           "reused",   "resolved_by",    "protocol",          "alpn",
                                           "timings_ms",
                                           "tls",      "body_bytes",     "error"};
    std::vector<std::string> got;
    for (auto it = h.begin(); it != h.end(); ++it) got.push_back(it.key());
    EXPECT_EQ(got, keys);
    EXPECT_EQ(h["status"], 302);
    EXPECT_EQ(h["headers"][1], "X-Bin: \xc3\xbf\xc3\xbe");
    EXPECT_EQ(h["remote"]["port"], 8080);
    EXPECT_TRUE(h["proxy"].is_null());
    EXPECT_EQ(h["timings_ms"]["connect"], 0.25);
    EXPECT_TRUE(h["timings_ms"]["tls"].is_null());
    EXPECT_EQ(h["tls"]["not_after"], "2030-01-01T00:00:00Z");
    EXPECT_EQ(h["tls"]["verified"], true);
    const nlohmann::ordered_json& f = doc["hops"][1];
    EXPECT_TRUE(f["status"].is_null());
    EXPECT_TRUE(f["remote"].is_null());
    EXPECT_EQ(f["error"]["code"], static_cast<int>(SE_ConnectionRefused));
    EXPECT_EQ(doc["loop"]["from"], 1);
    EXPECT_EQ(doc["loop"]["urls"][1], "http://h/b");
}

// The report goes in with its passwords and Basic tokens in the clear, so the masking checked here
// is HopReportJson's own work.
TEST(HopJson, NoPasswordOrCredentialIsLeftInTheDocument) {
    const std::string typed = "http://u:s3cret@h/a";
    const std::string next = "http://v:0ther@h/b";
    for (const char* command : {"headers1", "headers2", "html", "check"}) {
        SCOPED_TRACE(command);
        THopReport report;
        report.Command = command;
        report.Url = typed;
        report.Outcome = FR_NetworkError;
        report.FinalUrl = next;
        // A failed exchange's report: the request head as composed, then both URLs.
        report.Report = {"Headers ", "GET /b HTTP/1.0", "Authorization: Basic djowdGhlcg==",
                         "proxy-authorization: Basic cDpx", "Ultimate URL: " + next, "(Original URL: " + typed + ")",
                         next + "\t1\tnetwork-error"};
        THopRecord first = Hop(typed, next);
        THopRecord second;
        second.Url = next;
        second.Error.Code = SE_ConnectionRefused;
        report.Hops = {first, second};
        report.Loop = TRedirectLoop{1, 0, {typed, next}};
        const std::string text = HopReportJson(report);
        for (const char* secret : {"s3cret", "0ther", "djowdGhlcg==", "cDpx"}) {
            // The comparison works both ways: html must still hold the two Basic tokens, and in
            // the other pairings the secret must be gone. So html with s3cret gives kept = false,
            // although its report lines went in with that password.
            const bool kept = std::string(command) == "html" && (std::string(secret) == "djowdGhlcg==" || std::string(secret) == "cDpx");
            // html's report is the document, taken as it came; its URLs are still masked.
            EXPECT_EQ(text.find(secret) != std::string::npos, kept) << secret << " in " << text;
        }
        const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
        EXPECT_EQ(doc["url"], "http://u:***@h/a");
        EXPECT_EQ(doc["final_url"], "http://v:***@h/b");
        EXPECT_EQ(doc["hops"][0]["url"], "http://u:***@h/a");
        EXPECT_EQ(doc["hops"][0]["location"], "http://v:***@h/b");
        EXPECT_EQ(doc["hops"][0]["target"], "http://v:***@h/b");
        EXPECT_EQ(doc["loop"]["urls"][1], "http://v:***@h/b");
        EXPECT_EQ(doc["report"][5], "(Original URL: http://u:***@h/a)");
        EXPECT_EQ(doc["report"][6], "http://v:***@h/b\t1\tnetwork-error");
        if (std::string(command) != "html") {
            EXPECT_EQ(doc["report"][2], "Authorization: Basic ***");
            EXPECT_EQ(doc["report"][3], "proxy-authorization: Basic ***");
        }
    }
}

// The streaming string writer writes what the JSON library dumps for JsonText of the same
// bytes, however the bytes are cut into pieces.
TEST(JsonStringWriter, WritesWhatTheLibraryDumps) {
    std::string allAscii;
    // c is an int because a signed char would never reach 0x80 and the loop would not end.
    for (int c = 0; c < 0x80; ++c) allAscii += static_cast<char>(c);
    // The literal before 2J is split because a hex escape takes in all hex digits that follow, and
    // \x9b2 does not fit a char. The length 11 covers the NUL in the middle and also the literal's
    // closing NUL.
    const std::vector<std::string> texts = {
        "", "plain", "\"quoted\" and \\ back\\", allAscii, "caf\xc3\xa9", "\xe2\x80\xa8 line separator",
        "\xf0\x9f\x98\x80 four bytes", "latin\xe9", "csi \xc2\x9b" "2J", "mixed \xc3\xa9 and \xff", "\x7f del", "\xed\xa0\x80",
        std::string("nul\0inside", 11), "\t\r\n\b\f\x01\x1f"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::string expected = nlohmann::json(JsonText(text)).dump();
        std::string whole;
        AppendJsonString(whole, text.data(), text.size());
        EXPECT_EQ(whole, expected);
        // Cuts at 0 and at the text's size leave one of the two writes empty. Others fall inside a
        // character: a cut at 2 splits f0 9f 98 80 into two halves.
        for (size_t cut = 0; cut <= text.size(); ++cut) {
            std::string pieces = "\"";
            // The writer is told beforehand whether the text is Latin-1, since a first piece
            // cannot show it: in the text with c3 a9 and ff, all before the ff is valid UTF-8. It
            // writes no quotes, unlike AppendJsonString, so the test adds them.
            TJsonStringWriter writer(pieces, !IsValidUtf8(text));
            writer.Write(text.data(), cut);
            writer.Write(text.data() + cut, text.size() - cut);
            pieces += '"';
            ASSERT_EQ(pieces, expected) << "cut at " << cut;
        }
    }
}

// The lines array: a text's LFs end its lines, a CR before an LF goes, as the text output;
// compact and indented as the library writes the same array at the document's first level.
TEST(JsonStringWriter, TheLinesArrayIsTheLibrarysArray) {
    // x\r\r\n loses just the CR next to the LF and gives x\r and an empty line; two LFs give three
    // empty lines, the empty text one. The last text shows that the encoding is judged line by
    // line: its Latin-1 and UTF-8 lines come out equal.
    const std::vector<std::string> texts = {"one", "a\r\nb\nc", "x\r\r\n", "\n\n", "", "lone\rcr\r", "caf\xe9\ncaf\xc3\xa9"};
    for (const int indent : {-1, 2}) {
        TJsonLinesArray array(indent);
        nlohmann::json lines = nlohmann::json::array();
        for (const std::string& text : texts) {
            array.AddText(text);
            std::string converted;
            for (size_t i = 0; i < text.size(); ++i)
                if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) converted += text[i];
            size_t from = 0;
            for (size_t lf; (lf = converted.find('\n', from)) != std::string::npos; from = lf + 1)
                lines.push_back(JsonText(converted.substr(from, lf - from)));
            lines.push_back(JsonText(converted.substr(from)));
        }
        // Indentation depends on depth, so the array is dumped inside an object and then cut out:
        // the name goes from the front, and from the end one byte for the brace when compact, or
        // two for LF and brace when indented.
        const std::string doc = nlohmann::json{{"report", lines}}.dump(indent);
        const std::string name = indent < 0 ? "{\"report\":" : "{\n  \"report\": ";
        ASSERT_EQ(doc.compare(0, name.size(), name), 0);
        const std::string expected = doc.substr(name.size(), doc.size() - name.size() - (indent < 0 ? 1 : 2));
        EXPECT_EQ(array.Take(), expected) << indent;
        EXPECT_EQ(array.Take(), "[]");  // empty again
    }
}

}  // namespace
}  // namespace hopcheck
