// SPDX-License-Identifier: MIT
// The HTTP client against a real nginx on loopback: a small file, a large file by length,
// a chunked response, ranges, HEAD, and many requests over one kept connection.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/http/http_test_util.h"
#include "tests/support/nginx_server.h"

namespace hopcheck::test {
namespace {

// Each test gets its own nginx, which the fixture fills with files before starting it, and
// requests them through a fresh client. Bodies, status codes and headers are compared with what
// the fixture wrote, and the connection tests also count the SR_Connected reports of the socket
// hook. Tests that reuse a connection set Protocol to "1.1" and call ResetRequest between
// requests. The SSI location is there because nginx does not know the length of processed output
// in advance, and keepalive_requests stays far above the 100 requests of the longest test.
const char* kConfig = R"(
  server {
    listen 127.0.0.1:@PORT0@;
    root @ROOT@;
    keepalive_requests 10000;
    keepalive_timeout 60s;
    location /ssi/ { ssi on; }
  }
)";

std::string ReadWholeFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class HttpNginx : public ::testing::Test {
protected:
    // Runs before every test. A skip or a failed assertion here keeps the test body from running,
    // so the bodies can use server_ without a null check.
    void SetUp() override {
        if (TNginxServer::Binary().empty()) GTEST_SKIP() << "nginx is not installed (./test installs nginx-light)";
        server_ = std::make_unique<TNginxServer>(kConfig);
        server_->WriteFile("small.txt", "small file\n");
        server_->WriteSizedFile("big.bin", 10u << 20);
        // nginx replaces the set directive with nothing and each echo with the variable's value,
        // so this opening is served as <html><p>chunked</p>. ChunkedResponse builds the same
        // result by hand, so the two must change together.
        std::string page = "<html><!--# set var=\"who\" value=\"chunked\" --><p><!--# echo var=\"who\" --></p>";
        for (int i = 0; i < 4000; ++i) page += "<div>line " + std::to_string(i) + "</div>\n";
        page += "<!--# echo var=\"who\" --></html>";
        server_->WriteFile("ssi/page.html", page);
        ASSERT_TRUE(server_->Start()) << server_->Error();
    }
    std::string Url(const std::string& Path) const { return "http://127.0.0.1:" + std::to_string(server_->Port()) + Path; }
    bool HasHeader(THTTPSend& Http, const std::string& Line) {
        for (int i = 0; i < Http.Headers().Count(); ++i)
            if (SameTextAscii(Http.Headers()[i], Line)) return true;
        return false;
    }
    std::unique_ptr<TNginxServer> server_;
};

TEST_F(HttpNginx, SmallFile) {
    auto http = ShortClient(10000);
    ASSERT_TRUE(http->PerformRequest("GET", Url("/small.txt")));
    EXPECT_EQ(http->ResultCode(), 200);
    EXPECT_EQ(http->ResultString(), "OK");
    EXPECT_EQ(http->Document().Text(), "small file\n");
    // Ten characters and the newline make 11 bytes.
    EXPECT_EQ(http->DownloadSize(), 11);
    EXPECT_TRUE(HasHeader(*http, "Content-Length: 11"));
    EXPECT_EQ(http->MimeType, "application/octet-stream");
    // The empty line that ends the head is kept as the last entry of Headers.
    EXPECT_EQ(http->Headers()[http->Headers().Count() - 1], "");
}

TEST_F(HttpNginx, MissingFileIsAnAnswerToo) {
    auto http = ShortClient(10000);
    // PerformRequest reports whether the exchange completed, not whether the status was a success,
    // so a 404 returns true.
    ASSERT_TRUE(http->PerformRequest("GET", Url("/nothing-here")));
    EXPECT_EQ(http->ResultCode(), 404);
    EXPECT_EQ(http->ResultString(), "Not Found");
    EXPECT_NE(http->Document().Text().find("404"), std::string::npos);
}

TEST_F(HttpNginx, TenMiBByLength) {
    auto http = ShortClient(10000);
    ASSERT_TRUE(http->PerformRequest("GET", Url("/big.bin")));
    EXPECT_EQ(http->ResultCode(), 200);
    EXPECT_EQ(http->DownloadSize(), 10 << 20);
    const std::string expected = ReadWholeFile(server_->Root() + "/big.bin");
    // Checking the file read from disk first keeps a failed read, which would give an empty
    // string, from being taken as the reference.
    ASSERT_EQ(expected.size(), 10u << 20);
    ASSERT_EQ(http->Document().Size(), static_cast<int64_t>(expected.size()));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two 10 MiB strings, as EXPECT_EQ
    // would.
    EXPECT_TRUE(http->Document().Text() == expected);
}

TEST_F(HttpNginx, ChunkedResponse) {
    auto http = ShortClient(10000);
    // Chunked transfer coding belongs to HTTP/1.1, so nginx uses it only for a request of that
    // version.
    http->Protocol = "1.1";
    ASSERT_TRUE(http->PerformRequest("GET", Url("/ssi/page.html")));
    EXPECT_EQ(http->ResultCode(), 200);
    EXPECT_TRUE(HasHeader(*http, "Transfer-Encoding: chunked"));
    std::string expected = "<html><p>chunked</p>";
    for (int i = 0; i < 4000; ++i) expected += "<div>line " + std::to_string(i) + "</div>\n";
    expected += "chunked</html>";
    EXPECT_TRUE(http->Document().Text() == expected) << http->Document().Size() << " bytes";
    // The same connection serves the next request in step after the last chunk.
    http->ResetRequest();
    ASSERT_TRUE(http->PerformRequest("GET", Url("/small.txt")));
    EXPECT_EQ(http->Document().Text(), "small file\n");
}

TEST_F(HttpNginx, RangeAndHeadOnOneConnection) {
    auto http = ShortClient(10000);
    http->Protocol = "1.1";
    int connects = 0;
    http->Sock().OnStatus = [&](TBlockSocket*, THookSocketReason r, const std::string&) { connects += r == SR_Connected; };
    // Both ends are inclusive and count from 0: bytes 2 to 6 of "small file" are the five
    // characters "all f".
    http->RangeStart = 2;
    http->RangeEnd = 6;
    ASSERT_TRUE(http->PerformRequest("GET", Url("/small.txt")));
    EXPECT_EQ(http->ResultCode(), 206);
    EXPECT_EQ(http->Document().Text(), "all f");
    http->ResetRequest();
    ASSERT_TRUE(http->PerformRequest("HEAD", Url("/big.bin")));
    EXPECT_EQ(http->ResultCode(), 200);
    // A HEAD answer announces the length of big.bin but sends no body. A client that waited for
    // those bytes would stall or take the next answer for them.
    EXPECT_EQ(http->Document().Size(), 0);
    http->ResetRequest();
    ASSERT_TRUE(http->PerformRequest("GET", Url("/small.txt")));
    // The whole file is expected again, so the range of the first request must not survive
    // ResetRequest.
    EXPECT_EQ(http->Document().Text(), "small file\n");
    EXPECT_EQ(connects, 1);
}

TEST_F(HttpNginx, HundredRequestsOverOneKeptConnection) {
    auto http = ShortClient(10000);
    http->Protocol = "1.1";
    int connects = 0;
    http->Sock().OnStatus = [&](TBlockSocket*, THookSocketReason r, const std::string&) { connects += r == SR_Connected; };
    int good = 0;
    for (int i = 0; i < 100; ++i) {
        http->ResetRequest();
        // Failures are counted rather than asserted, so the loop goes through all 100 requests and
        // the total shows how many went wrong.
        if (http->PerformRequest("GET", Url("/small.txt")) && http->ResultCode() == 200 && http->Document().Text() == "small file\n") ++good;
    }
    EXPECT_EQ(good, 100);
    // Needed beside the count of good answers, which could also reach 100 with a client that
    // reconnects each time.
    EXPECT_EQ(connects, 1);
}

TEST_F(HttpNginx, Http10OpensAConnectionPerRequest) {
    // Protocol keeps its default here, unlike in the tests that reuse a connection, and the five
    // requests must report five connects.
    auto http = ShortClient(10000);
    int connects = 0;
    http->Sock().OnStatus = [&](TBlockSocket*, THookSocketReason r, const std::string&) { connects += r == SR_Connected; };
    for (int i = 0; i < 5; ++i) {
        http->ResetRequest();
        ASSERT_TRUE(http->PerformRequest("GET", Url("/small.txt")));
        EXPECT_EQ(http->Document().Text(), "small file\n");
    }
    EXPECT_EQ(connects, 5);
}

}  // namespace
}  // namespace hopcheck::test
