// SPDX-License-Identifier: MIT
// check's HTML report in a real browser: headless Chromium loads the page the built
// hopcheck-cli wrote for a list checked against nginx on loopback, and the document it ends
// with (--dump-dom) shows the page's own script at work (filtering and sorting asked for in
// the address's fragment) and nothing of the list's or the server's texts running as markup.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/app/check_results.h"
#include "tests/app/cli_run.h"
#include "tests/install/install_support.h"
#include "tests/support/nginx_server.h"

namespace hopcheck {
namespace {

using test::RunIn;
using test::ShellQuoted;
using test::TCommandRun;
using test::TNginxServer;
using test::TRun;
using test::TTempDir;

// The browser's program, or "" when Debian's chromium is not installed.
std::string Chromium() {
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (::access(path, X_OK) == 0)
            return path;
    return "";
}

// One table row of the document as the browser left it.
struct TRow {
    std::string Outcome;
    std::string Verdict;
    bool Hidden = false;
    std::vector<std::string> Cells;  // the cells' text, tags dropped
};

std::string WithoutTags(const std::string& Html) { return std::regex_replace(Html, std::regex("<[^>]*>"), ""); }

std::vector<TRow> RowsOf(const std::string& Dom) {
    std::vector<TRow> rows;
    const std::regex row("<tr ([^>]*)>(.*?)</tr>");
    const std::regex cell("<td[^>]*>(.*?)</td>");
    const std::string body = Dom.substr(Dom.find("<tbody>"));
    for (auto it = std::sregex_iterator(body.begin(), body.end(), row); it != std::sregex_iterator(); ++it) {
        TRow r;
        const std::string attributes = (*it)[1];
        std::smatch m;
        if (std::regex_search(attributes, m, std::regex("data-outcome=\"([^\"]*)\"")))
            r.Outcome = m[1];
        if (std::regex_search(attributes, m, std::regex("data-verdict=\"([^\"]*)\"")))
            r.Verdict = m[1];
        r.Hidden = std::regex_search(attributes, std::regex("\\bhidden\\b"));
        const std::string cells = (*it)[2];
        for (auto c = std::sregex_iterator(cells.begin(), cells.end(), cell); c != std::sregex_iterator(); ++c)
            r.Cells.push_back(WithoutTags((*c)[1]));
        rows.push_back(std::move(r));
    }
    return rows;
}

class CheckHtmlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = std::make_unique<TNginxServer>(R"(
  server {
    listen 127.0.0.1:@PORT0@;
    server_tokens off;
    location ~ ^/new/ { default_type text/plain; return 200 "new\n"; }
    location = /old/a { return 301 /new/a; }
    location = /old/b { return 302 /new/b; }
    location = /old/c { return 301 /new/home; }
    location = /missing { return 404; }
    location = /broken { return 500; }
  }
)");
        started_ = server_->Start();
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override {
        if (Chromium().empty())
            GTEST_SKIP() << "Debian's chromium is not installed: the HTML report is not loaded in a browser";
        ASSERT_TRUE(started_) << server_->Error();
        ASSERT_TRUE(dir_.Made());
    }

    static std::string Base() { return "http://127.0.0.1:" + std::to_string(server_->Port()); }

    // Writes the report of List into the scratch folder; the check's exit status.
    int WriteReport(const std::string& List) {
        const TRun run = test::RunCliWith({"check", "-j", "4", "--format", "html"}, {}, &List, 60);
        std::ofstream(dir_.Path() + "/report.html", std::ios::binary) << run.out;
        page_ = run.out;
        return run.status;
    }

    // The document Chromium ends with after loading the report with Fragment ("#...").
    std::string LoadedDom(const std::string& Fragment) {
        const std::string url = "file://" + dir_.Path() + "/report.html" + Fragment;
        const TCommandRun run = RunIn(dir_.Path(), ShellQuoted(Chromium()) + " --headless --no-sandbox --disable-gpu" +
                                                       " --no-first-run --user-data-dir=" + ShellQuoted(dir_.Path() + "/profile") +
                                                       " --dump-dom " + ShellQuoted(url),
                                      90);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("</html>"), std::string::npos) << run.err;
        return run.out;
    }

    static std::unique_ptr<TNginxServer> server_;
    static bool started_;
    TTempDir dir_;
    std::string page_;
};

std::unique_ptr<TNginxServer> CheckHtmlTest::server_;
bool CheckHtmlTest::started_ = false;

TEST_F(CheckHtmlTest, TheBrowserFiltersAndSortsAndRunsNothingFromTheListOrServer) {
    const std::string hostile = "<img/src=x/onerror=document.title='pwned'>";
    const std::string list = Base() + "/old/a\t/new/a\t301\n" +                              // as-expected
                             Base() + "/old/b\t/new/b\t301\n" +                              // wrong-status
                             Base() + "/old/c\t/new/c\n" +                                   // wrong-target
                             Base() + "/missing\n" +                                         // 404, no expectation
                             Base() + "/broken?\"><script>document.title='pwned'</script>\n" +  // 500
                             hostile + "\t/x\n" +                                            // no URL: failed
                             Base() + "/old/a\t/new/a?<b>bold</b>\n";                        // wrong-target
    EXPECT_EQ(WriteReport(list), 1);
    // Nothing outside the page is named, and the server's and list's texts are escaped in it.
    EXPECT_EQ(page_.find("<img"), std::string::npos);
    EXPECT_EQ(page_.find("<b>"), std::string::npos);
    EXPECT_EQ(page_.find("<script>document"), std::string::npos);
    EXPECT_NE(page_.find("&lt;img/src=x/onerror=document.title=&#39;pwned&#39;&gt;"), std::string::npos);

    const std::string all = LoadedDom("");
    EXPECT_NE(all.find("<title>hopcheck-cli check</title>"), std::string::npos) << "a text ran as script";
    EXPECT_EQ(all.find("<img"), std::string::npos);
    EXPECT_EQ(all.find("<b>"), std::string::npos);
    const std::vector<TRow> rows = RowsOf(all);
    ASSERT_EQ(rows.size(), 7u) << all;
    const std::vector<std::pair<std::string, std::string>> want = {
        {"ok", "as-expected"}, {"ok", "wrong-status"}, {"ok", "wrong-target"}, {"ok", ""},
        {"ok", ""},            {"error", "failed"},    {"ok", "wrong-target"},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].Outcome, want[i].first) << i;
        EXPECT_EQ(rows[i].Verdict, want[i].second) << i;
        EXPECT_FALSE(rows[i].Hidden) << i;
        ASSERT_EQ(rows[i].Cells.size(), 11u) << i;
        EXPECT_EQ(rows[i].Cells[0], std::to_string(i + 1));
    }
    // The list's texts are shown as they were written, as text.
    EXPECT_EQ(rows[5].Cells[1], "&lt;img/src=x/onerror=document.title='pwned'&gt;");
    EXPECT_EQ(rows[1].Cells[3], "200");
    EXPECT_EQ(rows[0].Cells[10].rfind("2 hops", 0), 0u) << rows[0].Cells[10];  // the chain's fold
    EXPECT_EQ(all.find("<details open"), std::string::npos);
    EXPECT_NE(all.find("<span id=\"shown\">7</span> of 7 shown"), std::string::npos);

    // Filtering by outcome and by verdict, from the fragment as from the boxes.
    const struct {
        const char* Fragment;
        std::vector<bool> Shown;
    } filters[] = {
        {"#outcome=error", {false, false, false, false, false, true, false}},
        {"#verdict=wrong-target,failed", {false, false, true, false, false, true, true}},
        {"#outcome=ok&verdict=as-expected,", {true, false, false, true, true, false, false}},
    };
    for (const auto& f : filters) {
        SCOPED_TRACE(f.Fragment);
        const std::string dom = LoadedDom(f.Fragment);
        const std::vector<TRow> filtered = RowsOf(dom);
        ASSERT_EQ(filtered.size(), f.Shown.size());
        size_t shown = 0;
        for (size_t i = 0; i < filtered.size(); ++i) {
            EXPECT_EQ(!filtered[i].Hidden, f.Shown[i]) << i;
            shown += f.Shown[i];
        }
        EXPECT_NE(dom.find("<span id=\"shown\">" + std::to_string(shown) + "</span> of 7 shown"), std::string::npos);
    }

    // Sorting by final status, highest first; a row without one last.
    const std::string sortedDom = LoadedDom("#sort=status&order=desc");
    const std::vector<TRow> sorted = RowsOf(sortedDom);
    ASSERT_EQ(sorted.size(), 7u);
    std::vector<std::string> statuses;
    for (const TRow& r : sorted)
        statuses.push_back(r.Cells[3]);
    EXPECT_EQ(statuses, (std::vector<std::string>{"500", "404", "200", "200", "200", "200", ""}));
    EXPECT_NE(sortedDom.find("data-name=\"status\" data-type=\"num\" aria-sort=\"descending\""), std::string::npos);
    const std::vector<TRow> byUrl = RowsOf(LoadedDom("#sort=n&order=desc"));
    ASSERT_EQ(byUrl.size(), 7u);
    EXPECT_EQ(byUrl.front().Cells[0], "7");
    EXPECT_EQ(byUrl.back().Cells[0], "1");
}

TEST_F(CheckHtmlTest, APlainListHidesTheVerdictColumnsAndAnEmptyListIsAPageToo) {
    EXPECT_EQ(WriteReport(Base() + "/new/a\n" + Base() + "/missing\n"), 0);
    const std::string dom = LoadedDom("");
    EXPECT_NE(dom.find("<body class=\"noverdict\">"), std::string::npos);
    EXPECT_EQ(dom.find("By verdict"), std::string::npos);
    EXPECT_EQ(RowsOf(dom).size(), 2u);

    EXPECT_EQ(WriteReport("# nothing to check\n"), 0);
    const std::string empty = LoadedDom("");
    EXPECT_NE(empty.find("<title>hopcheck-cli check</title>"), std::string::npos);
    EXPECT_TRUE(RowsOf(empty).empty());
    EXPECT_NE(empty.find("0 URLs in "), std::string::npos);
}

}  // namespace
}  // namespace hopcheck
