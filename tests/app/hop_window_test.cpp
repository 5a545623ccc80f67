// SPDX-License-Identifier: MIT
// The hop window on Qt's offscreen platform: the cells of a record, the head panes' text, and
// a three-hop chain recorded against a scripted loopback peer, one row per hop, the heads
// following the selected row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QLabel>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTest>

#include "app/window/HopWindow.h"
#include "app/core/Unit1_commands.h"
#include "app/hops/hoprecorder.h"
#include "tests/app/http_script.h"
#include "tests/app/window_fixture.h"
#include "tests/support/loopback_peer.h"

namespace hopcheck {
namespace {

using test::Answer;
using test::ServeAnswers;
using test::TLoopbackPeer;
using test::TShortClients;

THopRecord PlainHop() {
    THopRecord hop;
    hop.Url = "http://h/a";
    hop.Status = 200;
    hop.Reason = "OK";
    hop.RemoteAddress = "127.0.0.1";
    hop.RemotePort = 8080;
    hop.TimingsMs.Lookup = 0.25;
    hop.TimingsMs.Connect = 1.5;
    hop.TimingsMs.Sent = 0.0126;
    hop.TimingsMs.FirstByte = 2;
    hop.TimingsMs.Head = 0.5;
    hop.TimingsMs.Body = 3;
    hop.TimingsMs.Total = 7.25;
    hop.BodyBytes = 5;
    return hop;
}

// A row's cells: the values of the columns before the Location, the size, the waterfall and
// the certificate's came, and those of these columns.
QStringList Row(QStringList Cells, const QString& Location, const QString& Size,
                const QStringList& Certificate = {QString(), QString(), QString()}) {
    Cells.insert(THopWindow::HC_Location, Location);
    Cells.insert(THopWindow::HC_Size, Size);
    Cells.insert(THopWindow::HC_Waterfall, QString());
    return Cells << Certificate;
}

TEST(HopWindowCells, EachValueOfARecordHasItsColumn) {
    const QStringList captions = THopWindow::ColumnCaptions();
    ASSERT_EQ(captions.size(), THopWindow::HC_ColumnCount);

    struct TCase {
        const char* name;
        THopRecord hop;
        QStringList cells;
    };
    std::vector<TCase> cases;
    cases.push_back({"plain", PlainHop(),
                     Row({"3", "http://h/a", "200 OK", "127.0.0.1:8080", "no", "direct", "0.250", "1.500", "", "0.013",
                          "2.000", "0.500", "3.000", "7.250", "", ""},
                         "", "5")});
    {
        THopRecord hop = PlainHop();
        hop.Url = "https://h/b";
        hop.Status = 301;
        hop.Reason = "Moved Permanently";
        hop.RemoteAddress = "::1";
        hop.RemotePort = 443;
        hop.Reused = true;
        hop.TimingsMs = {};
        hop.TimingsMs.Tls = 4;
        hop.TimingsMs.Total = 5;
        hop.Tls = TTlsFacts{"TLSv1.3", "TLS_AES_256_GCM_SHA384", "CN=h", "CN=ca", "2030-01-01T00:00:00Z", true};
        hop.Redirect.Location = "/c";
        hop.Redirect.Target = "https://h/c";
        hop.BodyBytes = 0;
        cases.push_back({"reused TLS over IPv6", hop,
                         Row({"3", "https://h/b", "301 Moved Permanently", "[::1]:443", "yes", "direct", "", "", "4.000",
                              "", "", "", "", "5.000", "TLSv1.3", "verified"},
                             "https://h/c", "0", {"CN=h", "CN=ca", "2030-01-01T00:00:00Z"})});
    }
    {
        THopRecord hop = PlainHop();
        hop.Proxy = THopProxy{RK_Socks5, "127.0.0.1", 1080, "u"};
        hop.Tls = TTlsFacts{"TLSv1.2", "", "", "", "", false};
        hop.Status = 303;
        hop.Reason = "See Other";
        hop.Redirect.Location = "http://u:pw@h/x";
        hop.Redirect.Target = "http://u:pw@h/x";
        hop.Redirect.Error = LP_NotFollowedCode;
        cases.push_back({"through a proxy, certificate not checked, a 303 not followed", hop,
                         Row({"3", "http://h/a", "303 See Other", "127.0.0.1:8080", "no", "socks5 proxy 127.0.0.1:1080",
                              "0.250", "1.500", "", "0.013", "2.000", "0.500", "3.000", "7.250", "TLSv1.2", "not verified"},
                             "http://u:***@h/x (not followed)", "5")});
    }
    {
        THopRecord hop;
        hop.Url = "http://127.0.0.1:1/";
        hop.RemoteAddress = "127.0.0.1";
        hop.RemotePort = 1;
        hop.Error.Code = 10061;
        hop.Error.Text = "Connection refused";
        hop.TimingsMs.Total = 0.5;
        cases.push_back({"refused", hop,
                         Row({"3", "http://127.0.0.1:1/", "error 10061: Connection refused", "127.0.0.1:1", "no",
                              "direct", "", "", "", "", "", "", "", "0.500", "", ""},
                             "", "")});
    }
    {
        THopRecord hop;
        hop.Url = "http://nowhere.invalid/";
        hop.Error.Code = 11001;
        hop.Error.Text = "Host not found";
        cases.push_back({"no connection", hop,
                         Row({"3", "http://nowhere.invalid/", "error 11001: Host not found", "", "", "", "", "", "", "",
                              "", "", "", "", "", ""},
                             "", "")});
    }
    {
        THopRecord hop = PlainHop();
        hop.Status.reset();
        hop.Reason.clear();
        cases.push_back({"no status line", hop,
                         Row({"3", "http://h/a", "no status line", "127.0.0.1:8080", "no", "direct", "0.250", "1.500",
                              "", "0.013", "2.000", "0.500", "3.000", "7.250", "", ""},
                             "", "")});
    }
    {
        // A peer's reason with a lone CR and bytes that are no UTF-8 stays on its line.
        THopRecord hop = PlainHop();
        hop.Reason = "O\rK\xe9";
        hop.Redirect.Location = "http://[bad";
        cases.push_back({"reason with a CR, a Location that leads nowhere", hop,
                         Row({"3", "http://h/a", QStringLiteral("200 O\\x0dK\\xe9"), "127.0.0.1:8080", "no", "direct",
                              "0.250", "1.500", "", "0.013", "2.000", "0.500", "3.000", "7.250", "", ""},
                             "http://[bad (not followed)", "5")});
    }
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(THopWindow::CellTexts(c.hop, 2), c.cells);
    }

    // A URL's password is masked; the rest of it, and a URL without one, stay as they are.
    const std::pair<const char*, const char*> urls[] = {
        {"http://u:p%40ss@h:81/x?a=b@c", "http://u:***@h:81/x?a=b@c"},
        {"https://u:p@[::1]/", "https://u:***@[::1]/"},
        {"http://u@h/", "http://u@h/"},
        {"http://h/a:b@c", "http://h/a:b@c"},
        {"http://h:80/?q=a:b@c", "http://h:80/?q=a:b@c"},
        {"http://u:@h/", "http://u:***@h/"},
    };
    for (const auto& [url, shown] : urls) {
        THopRecord hop;
        hop.Url = url;
        EXPECT_EQ(THopWindow::CellTexts(hop, 0).at(THopWindow::HC_Url), shown);
    }
}

TEST(HopWindowHeads, EveryHeadLineIsOneLineOfThePane) {
    struct TCase {
        std::string head;
        QString shown;
    };
    const TCase cases[] = {
        {"HTTP/1.0 200 OK\r\nServer: x\r\n\r\n", "HTTP/1.0 200 OK\nServer: x"},
        {"GET / HTTP/1.0\r\nHost: h\r\n", "GET / HTTP/1.0\nHost: h"},
        {"", ""},
        {"X: a\rb\r\n", QStringLiteral("X: a\\x0db")},
        {"X: a\xe2\x80\xa8" "b\xe2\x80\xa9" "c\r\n", QString::fromUtf8("X: a\u21B5b\u21B5c")},
        {"X: caf\xc3\xa9\r\n", QString::fromUtf8("X: caf\xc3\xa9")},
        {"X: caf\xe9\r\n", QStringLiteral("X: caf\\xe9")},
        {"X: \x1b[31m\x07\r\n", QStringLiteral("X: \\x1b[31m\\x07")},
        // A URL's password is masked wherever it stands in a line.
        {"Location: http://alice:s3cret@h/next\r\n", QStringLiteral("Location: http://alice:***@h/next")},
        {"Link: <https://a:b@h/>; rel=x, <http://c:d@i/>\r\n", QStringLiteral("Link: <https://a:***@h/>; rel=x, <http://c:***@i/>")},
        {"Location: http://h/a:b@c\r\n", QStringLiteral("Location: http://h/a:b@c")},
        {"X: a\r\n\r\nY: b\r\n\r\n", "X: a\n\nY: b"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.head);
        EXPECT_EQ(THopWindow::HeadDisplayText(c.head), c.shown);
    }

    // The pane shows as many lines as the head has, whatever it carries.
    THopWindow window;
    THopRecord hop = PlainHop();
    hop.ResponseHead = "HTTP/1.0 200 OK\r\nX: a\rb\xe2\x80\xa8" "c\r\nY: d\r\n\r\n";
    window.SetHops({hop}, "http://h/a");
    EXPECT_EQ(window.ResponseHead->document()->blockCount(), 3);
    EXPECT_EQ(window.ResponseHead->toPlainText(), QString::fromUtf8("HTTP/1.0 200 OK\nX: a\\x0db\u21B5c\nY: d"));
}

TEST(HopWindow, AnEmptyWindowAndAnEmptyChain) {
    THopWindow window;
    EXPECT_EQ(window.windowTitle(), "Every hop");
    EXPECT_TRUE(window.isWindow());
    EXPECT_EQ(window.HopTable->rowCount(), 0);
    EXPECT_EQ(window.HopTable->columnCount(), THopWindow::HC_ColumnCount);
    EXPECT_EQ(window.Summary->text(), "No command has run yet.");
    EXPECT_EQ(window.SelectedHop(), -1);

    window.SetHops({PlainHop(), PlainHop()}, "http://h/a");
    EXPECT_EQ(window.SelectedHop(), 0);
    window.SetHops({}, "nothing");
    EXPECT_EQ(window.HopTable->rowCount(), 0);
    EXPECT_EQ(window.SelectedHop(), -1);
    EXPECT_EQ(window.Summary->text(), "No hop was made for nothing.");
    EXPECT_TRUE(window.RequestHead->toPlainText().isEmpty());
    EXPECT_TRUE(window.ResponseHead->toPlainText().isEmpty());

    // A window with a parent is still a window of its own.
    QWidget owner;
    auto* owned = new THopWindow(&owner);
    EXPECT_TRUE(owned->isWindow());
    EXPECT_EQ(owned->parentWidget(), &owner);
}

// Clicks the URL cell of Row.
void ClickRow(QTableWidget* Table, int Row) { test::ClickCell(Table, Row, THopWindow::HC_Url); }

TEST(HopWindow, AThreeHopChainHasARowPerHopAndTheSelectedHopsHeads) {
    TShortClients clients;
    TLoopbackPeer peer;
    ServeAnswers(peer, {Answer("302 Found", {"Location: /second"}, ""),
                        Answer("301 Moved Permanently", {"Location: http://127.0.0.1:@P@/third"}, ""),
                        Answer("200 OK", {"Server: peer"}, "hello")});
    const std::string base = "http://127.0.0.1:" + peer.PortText();
    THopRecorder recorder;
    TFetchOptions options = clients.Options();
    options.Observers.push_back(&recorder);
    std::vector<std::string> lines;
    const std::string url = "http://user:secret@127.0.0.1:" + peer.PortText() + "/first";
    const TCommandResult result =
        RunFetchCommand(CK_GetHeaders1, url, [&lines](const std::string& Line) { lines.push_back(Line); }, options);
    ASSERT_TRUE(peer.Wait());
    ASSERT_EQ(result.Outcome, FR_Ok);

    THopWindow window;
    window.SetHops(recorder.TakeHops(), url);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTableWidget* table = window.HopTable;
    ASSERT_EQ(table->rowCount(), 3);
    const QString address = "127.0.0.1:" + QString::fromStdString(peer.PortText());
    // The password the URL carries is masked, as the credentials of the heads are.
    const QString masked = "http://user:***@127.0.0.1:" + QString::fromStdString(peer.PortText());
    const QString urls[] = {masked + "/first", masked + "/second", QString::fromStdString(base + "/third")};
    EXPECT_EQ(window.Summary->text(), "3 hops for " + masked + "/first (durations in milliseconds)");
    const QString statuses[] = {"302 Found", "301 Moved Permanently", "200 OK"};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const QStringList cells = window.RowTexts(row);
        EXPECT_EQ(cells.at(THopWindow::HC_Index), QString::number(row + 1));
        EXPECT_EQ(cells.at(THopWindow::HC_Url), urls[row]);
        EXPECT_EQ(cells.at(THopWindow::HC_Status), statuses[row]);
        EXPECT_EQ(cells.at(THopWindow::HC_Address), address);
        EXPECT_EQ(cells.at(THopWindow::HC_Reused), "no");  // HTTP/1.0: a connection per hop
        EXPECT_EQ(cells.at(THopWindow::HC_Route), "direct");
        EXPECT_FALSE(cells.at(THopWindow::HC_Connect).isEmpty());
        EXPECT_FALSE(cells.at(THopWindow::HC_Total).isEmpty());
        EXPECT_TRUE(cells.at(THopWindow::HC_TlsVersion).isEmpty());
        EXPECT_TRUE(cells.at(THopWindow::HC_Verified).isEmpty());
    }

    // The first hop is selected at first: its request, credentials masked, and its response.
    EXPECT_EQ(window.SelectedHop(), 0);
    QStringList request = window.RequestHead->toPlainText().split('\n');
    EXPECT_EQ(request.value(0), "GET /first HTTP/1.0");
    EXPECT_TRUE(request.contains("Authorization: Basic ***")) << request.join('|').toStdString();
    EXPECT_FALSE(window.RequestHead->toPlainText().contains("secret"));
    EXPECT_EQ(window.ResponseHead->toPlainText(), "HTTP/1.0 302 Found\nLocation: /second\nContent-Length: 0");
    EXPECT_EQ(window.RequestLabel->text(), "Request head of hop 1");

    // A click on a row shows that hop's heads.
    ClickRow(table, 2);
    EXPECT_EQ(window.SelectedHop(), 2);
    EXPECT_EQ(window.RequestHead->toPlainText().split('\n').value(0), "GET /third HTTP/1.0");
    EXPECT_EQ(window.ResponseHead->toPlainText(), "HTTP/1.0 200 OK\nServer: peer\nContent-Length: 5");
    EXPECT_EQ(window.ResponseLabel->text(), "Response head of hop 3");
    ClickRow(table, 1);
    EXPECT_EQ(window.SelectedHop(), 1);
    EXPECT_EQ(window.RequestHead->toPlainText().split('\n').value(0), "GET /second HTTP/1.0");
    EXPECT_EQ(window.ResponseHead->toPlainText().split('\n').value(0), "HTTP/1.0 301 Moved Permanently");

    // The keys move along the rows too, and SelectHop does the same.
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_EQ(window.SelectedHop(), 2);
    window.SelectHop(0);
    EXPECT_EQ(window.SelectedHop(), 0);
    EXPECT_EQ(window.ResponseHead->toPlainText().split('\n').value(0), "HTTP/1.0 302 Found");
}

}  // namespace
}  // namespace hopcheck
