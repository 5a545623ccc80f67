// SPDX-License-Identifier: MIT
// The hop window as a network panel, against scripted loopback peers: status colours, the
// waterfall (its pieces and its pixels), certificate warnings, the loop and running marks,
// the copies with the twin's command line and JSON document, Escape; and secrets kept off the
// screen.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "app/settings/commandline.h"
#include "app/window/HopWindow.h"
#include "app/window/Unit1.h"
#include "tests/app/cli_run.h"
#include "tests/app/http_script.h"
#include "tests/app/window_fixture.h"
#include "tests/support/loopback_peer.h"

namespace hopcheck::test {
namespace {

THopRecord Hop(std::optional<int32_t> Status) {
    THopRecord hop;
    hop.Url = "http://h/";
    hop.Status = Status;
    return hop;
}

TEST(HopPanel, EachStatusClassHasItsColour) {
    const std::pair<std::optional<int32_t>, THopWindow::THopState> cases[] = {
        {100, THopWindow::HS_Informational}, {200, THopWindow::HS_Success},     {204, THopWindow::HS_Success},
        {301, THopWindow::HS_Redirect},      {399, THopWindow::HS_Redirect},    {404, THopWindow::HS_ClientError},
        {500, THopWindow::HS_ServerError},   {599, THopWindow::HS_ServerError}, {std::nullopt, THopWindow::HS_Failed},
    };
    for (const auto& [status, state] : cases) EXPECT_EQ(THopWindow::StateOf(Hop(status)), state) << status.value_or(0);
    // Every state is told apart by its colour.
    std::vector<QRgb> colours;
    for (int state = THopWindow::HS_Informational; state <= THopWindow::HS_Running; ++state) {
        const QRgb rgb = THopWindow::StateColour(static_cast<THopWindow::THopState>(state)).rgb();
        EXPECT_EQ(std::count(colours.begin(), colours.end(), rgb), 0) << state;
        colours.push_back(rgb);
    }
}

TEST(HopPanel, ACertificateEndingWithinTwoWeeksIsAWarning) {
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00Z"), Qt::ISODate);
    const std::pair<const char*, bool> cases[] = {
        {"2026-03-15T11:59:59Z", true},  {"2026-03-15T12:00:01Z", false}, {"2026-02-01T00:00:00Z", true},
        {"2027-01-01T00:00:00Z", false}, {"no date", false},              {"", false},
    };
    for (const auto& [notAfter, soon] : cases) EXPECT_EQ(THopWindow::ExpiresSoon(notAfter, now), soon) << notAfter;
}

TEST(HopPanel, TheWaterfallLaysEachHopAfterTheOneBefore) {
    THopRecord first;
    first.TimingsMs.Lookup = 1;
    first.TimingsMs.Connect = 2;
    first.TimingsMs.Sent = 0.5;
    first.TimingsMs.FirstByte = 3.5;
    first.TimingsMs.Head = 1;
    first.TimingsMs.Body = 2;
    first.TimingsMs.Total = 10;
    THopRecord second;  // TLS on a kept connection: no lookup, no connect
    second.TimingsMs.Tls = 4;
    second.TimingsMs.FirstByte = 6;
    second.TimingsMs.Total = 10;
    THopRecord failed;  // refused at connect
    failed.TimingsMs.Lookup = 0.5;
    failed.TimingsMs.Total = 1;
    const auto bars = THopWindow::Waterfall({first, second, failed});
    ASSERT_EQ(bars.size(), 3u);
    using P = THopWindow::TBarPiece;
    const std::vector<std::vector<P>> expected = {
        {{THopWindow::WS_Lookup, 0, 1}, {THopWindow::WS_Connect, 1, 2}, {THopWindow::WS_Waiting, 3, 4},
         {THopWindow::WS_Receiving, 7, 3}},
        {{THopWindow::WS_Tls, 10, 4}, {THopWindow::WS_Waiting, 14, 6}},
        {{THopWindow::WS_Lookup, 20, 0.5}}};
    for (size_t hop = 0; hop < expected.size(); ++hop) {
        ASSERT_EQ(bars[hop].size(), expected[hop].size()) << hop;
        for (size_t i = 0; i < expected[hop].size(); ++i) {
            EXPECT_EQ(bars[hop][i].Step, expected[hop][i].Step) << hop << " " << i;
            EXPECT_DOUBLE_EQ(bars[hop][i].StartMs, expected[hop][i].StartMs) << hop << " " << i;
            EXPECT_DOUBLE_EQ(bars[hop][i].LengthMs, expected[hop][i].LengthMs) << hop << " " << i;
        }
    }

    // Painted: the first hop's bar starts at the cell's left, the second's to the right of
    // its middle third; the tip gives the durations.
    THopWindow window;
    window.SetHops({first, second}, "http://h/");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTableWidget* table = window.HopTable;
    const QImage picture = table->viewport()->grab().toImage();
    const auto colourAt = [&](int Row, double Fraction) {
        const QRect cell = table->visualItemRect(table->item(Row, THopWindow::HC_Waterfall));
        const int x = cell.left() + 3 + static_cast<int>((cell.width() - 6) * Fraction);
        return QColor(picture.pixel(x, cell.center().y()));
    };
    EXPECT_EQ(colourAt(0, 0.02), THopWindow::StepColour(THopWindow::WS_Lookup));
    EXPECT_EQ(colourAt(0, 0.45), THopWindow::StepColour(THopWindow::WS_Receiving));
    EXPECT_EQ(colourAt(1, 0.55), THopWindow::StepColour(THopWindow::WS_Tls));
    EXPECT_EQ(colourAt(1, 0.9), THopWindow::StepColour(THopWindow::WS_Waiting));
    EXPECT_NE(colourAt(1, 0.2), THopWindow::StepColour(THopWindow::WS_Tls));
    EXPECT_EQ(table->item(0, THopWindow::HC_Waterfall)->toolTip(),
              "lookup 1.000 ms\nconnect 2.000 ms\nwaiting for the first byte 4.000 ms\nreceiving 3.000 ms\ntotal 10.000 ms");
}

class HopPanelTest : public WindowTest {
protected:
    THopWindow* OpenHops() {
        form_->ShowHopWindow();
        return form_->HopWindow();
    }
};

// A chain http 301 -> 302 -> 404: the colours, the Location column, the size, the copies.
TEST_F(HopPanelTest, AChainIsShownColouredAndCopied) {
    TLoopbackPeer peer;
    ServeAnswers(peer, {Answer("301 Moved Permanently", {"Location: /two"}, ""),
                        Answer("302 Found", {"Location: http://alice:s3cret@127.0.0.1:@P@/three"}, "moved"),
                        Answer("404 Not Found", {}, "not here")});
    const std::string url = LoopbackUrl(peer, "/one");
    RunWith(form_->btnGetHeaders1, url);
    ASSERT_TRUE(peer.Wait());
    THopWindow* hops = OpenHops();
    ASSERT_EQ(hops->HopTable->rowCount(), 3);
    const THopWindow::THopState states[] = {THopWindow::HS_Redirect, THopWindow::HS_Redirect, THopWindow::HS_ClientError};
    const QString base = "http://127.0.0.1:" + QString::fromStdString(peer.PortText());
    const QString locations[] = {base + "/two", "http://alice:***@127.0.0.1:" + QString::fromStdString(peer.PortText()) + "/three", ""};
    const QString sizes[] = {"0", "5", "8"};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(hops->RowState(row), states[row]);
        EXPECT_EQ(hops->HopTable->item(row, THopWindow::HC_Status)->background().color(), THopWindow::StateColour(states[row]));
        EXPECT_EQ(hops->RowTexts(row).at(THopWindow::HC_Location), locations[row]);
        EXPECT_EQ(hops->RowTexts(row).at(THopWindow::HC_Size), sizes[row]);
        for (const QString& cell : hops->RowTexts(row)) EXPECT_FALSE(cell.contains("s3cret")) << cell.toStdString();
    }
    EXPECT_TRUE(hops->Notice->isHidden());

    // The second hop's response pane masks the Location's password, as the URL cells do.
    hops->SelectHop(1);
    EXPECT_TRUE(hops->ResponseHead->toPlainText().contains("Location: http://alice:***@127.0.0.1:"))
        << hops->ResponseHead->toPlainText().toStdString();
    EXPECT_FALSE(hops->ResponseHead->toPlainText().contains("s3cret"));

    // Ctrl+C in the table: the hop as the twin's trace writes it.
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    hops->HopTable->setFocus();
    QTest::keyClick(hops->HopTable, Qt::Key_C, Qt::ControlModifier);
    const QStringList copied = clipboard->text().split('\n');
    EXPECT_EQ(copied.value(0), "* Hop 2: GET " + base + "/two");
    EXPECT_TRUE(copied.contains("< HTTP/1.0 302 Found")) << clipboard->text().toStdString();
    EXPECT_TRUE(copied.contains("> GET /two HTTP/1.0")) << clipboard->text().toStdString();

    // The context menu's entries.
    std::unique_ptr<QMenu> menu(hops->NewTableMenu());
    QStringList entries;
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) entries << action->text();
    EXPECT_EQ(entries, (QStringList{"Copy", "Copy URL", "Copy response head", "Copy as hopcheck-cli command line",
                                    "Copy all hops as JSON"}));
    hops->actCopyUrl->trigger();
    EXPECT_EQ(clipboard->text(), base + "/two");
    hops->actCopyResponseHead->trigger();
    EXPECT_EQ(clipboard->text(), hops->ResponseHead->toPlainText());
    hops->actCopyCommandLine->trigger();
    EXPECT_EQ(clipboard->text(), "hopcheck-cli headers1 " + base + "/two");

    // The JSON document: the twin's, with a record per hop and the command's report.
    hops->actCopyJson->trigger();
    const QJsonObject document = QJsonDocument::fromJson(clipboard->text().toUtf8()).object();
    ASSERT_FALSE(document.isEmpty()) << clipboard->text().toStdString();
    const QJsonArray records = document.value("hops").toArray();
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records.at(2).toObject().value("status").toInt(), 404);
    EXPECT_EQ(records.at(1).toObject().value("body_bytes").toInt(), 5);
    const QJsonArray report = document.value("report").toArray();
    ASSERT_FALSE(report.isEmpty());
    EXPECT_EQ(report.at(0).toString(), kSep);
    EXPECT_EQ(report.at(report.size() - 1).toString(), kSep);

    // Escape closes the hop window.
    ASSERT_TRUE(hops->isVisible());
    hops->activateWindow();
    QTest::keyClick(hops->HopTable, Qt::Key_Escape);
    EXPECT_FALSE(hops->isVisible());
}

// A loop cut at the redirect bound is named; the hops of a running command come as they end.
TEST_F(HopPanelTest, ALoopIsNamedAndARunningChainShowsItsHops) {
    auto settings = std::make_shared<TRunSettings>(*clients_.Settings());
    settings->MaxRedirects = 3;
    form_->SetRunSettings(settings);
    TLoopbackPeer loop;
    const std::string a = Answer("302 Found", {"Location: /b"}, "");
    const std::string b = Answer("302 Found", {"Location: /a"}, "");
    ServeAnswers(loop, {a, b, a, b});
    RunWith(form_->btnGetHeaders1, LoopbackUrl(loop, "/a"));
    ASSERT_TRUE(loop.Wait());
    THopWindow* hops = OpenHops();
    ASSERT_EQ(hops->HopTable->rowCount(), 4);
    EXPECT_FALSE(hops->Notice->isHidden());
    EXPECT_TRUE(hops->Notice->text().startsWith("Redirect loop: hop 2 leads back to hop 1")) << hops->Notice->text().toStdString();

    // Hop 1 answers at once, hop 2's peer waits until told: meanwhile the window shows hop 1
    // done and hop 2 running, not the loop before.
    TLoopbackPeer slow;
    std::atomic<bool> asked{false}, answer{false};
    slow.Accept().ReadUntil("\r\n\r\n").Send(Answer("302 Found", {"Location: /wait"}, "")).Close();
    slow.Accept()
        .ReadUntil("\r\n\r\n")
        .Do([&](int) {
            asked = true;
            for (int i = 0; i < 500 && !answer; ++i) QThread::msleep(10);
        })
        .Send(Answer("200 OK", {}, "done"))
        .Close();
    slow.Start();
    ClickWith(form_->btnGetHeaders1, LoopbackUrl(slow, "/go"));
    EXPECT_EQ(hops->HopTable->rowCount(), 0);
    EXPECT_TRUE(hops->Summary->text().startsWith("No hop has ended yet")) << hops->Summary->text().toStdString();
    ASSERT_TRUE(RunEventsUntil([&] { return asked.load() && hops->HopTable->rowCount() == 2; }, 5000));
    EXPECT_EQ(hops->RowTexts(0).at(THopWindow::HC_Status), "302 Found");
    EXPECT_EQ(hops->RowTexts(1).at(THopWindow::HC_Status), "running");
    EXPECT_EQ(hops->RowTexts(1).at(THopWindow::HC_Url), QString::fromStdString(LoopbackUrl(slow, "/wait")));
    EXPECT_EQ(hops->RowState(1), THopWindow::HS_Running);
    EXPECT_TRUE(hops->Notice->text().contains("Running"));
    answer = true;
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(slow.Wait());
    ASSERT_EQ(hops->HopTable->rowCount(), 2);
    EXPECT_EQ(hops->RowTexts(1).at(THopWindow::HC_Status), "200 OK");
    EXPECT_EQ(hops->RowState(1), THopWindow::HS_Success);
    EXPECT_TRUE(hops->Notice->isHidden());
}

// While a command runs, the title names its URL without the password.
TEST_F(HopPanelTest, TheTitleMasksThePassword) {
    TLoopbackPeer peer;
    ServeAnswers(peer, {Answer("200 OK", {}, "")});
    const std::string url = "http://bob:hunter2@127.0.0.1:" + peer.PortText() + "/";
    ClickWith(form_->btnGetHeaders1, url);
    EXPECT_EQ(form_->windowTitle(), kDash + "fetching http://bob:***@127.0.0.1:" + QString::fromStdString(peer.PortText()) + "/");
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(form_->windowTitle().contains("hunter2"));
    const std::pair<const char*, const char*> texts[] = {
        {"fetching http://bob:hunter2@h/", "fetching http://bob:***@h/"},
        {"http://h/?next=http://a:b@c/", "http://h/?next=http://a:***@c/"},
        {"a://u@h b://u:p@h c://h/u:p@x", "a://u@h b://u:***@h c://h/u:p@x"},
        {"://:p@", "://:***@"},
        {"no URL: a:b@c", "no URL: a:b@c"},
    };
    for (const auto& [text, masked] : texts) EXPECT_EQ(MaskUrlPasswords(text), masked) << text;
}

TEST(TwinCommandLine, WordsForTheSettingsAndQuotesAShellReadsBack) {
    TRunSettings defaults;
    EXPECT_EQ(TwinCommandWords(defaults, "html", "http://h/"), (std::vector<std::string>{"hopcheck-cli", "html", "http://h/"}));
    TRunSettings all;
    all.Insecure = true;
    all.CaFile = "/tmp/my ca.pem";
    all.ConnectTimeoutMs = 2500;
    all.MaxFileSize = 100000;
    all.Request.UserAgent = "probe/1 (it's)";
    all.Request.Headers = {{"X-Probe", "a b", false, ""}, {"Accept", "", true, ""}, {"X-Empty", "", false, "X-Empty:"},
                           {"X-Tight", "v", false, "X-Tight:v"}};
    all.Request.Protocol = "1.1";
    all.MaxRedirects = 5;
    all.AllRedirects = true;
    EXPECT_EQ(TwinCommandWords(all, "headers2", "http://h/"),
              (std::vector<std::string>{"hopcheck-cli", "-k", "--cacert", "/tmp/my ca.pem", "--connect-timeout", "2.5",
                                        "--max-filesize", "100000", "-A", "probe/1 (it's)", "-H", "X-Probe: a b", "-H",
                                        "Accept:", "-H", "X-Empty;", "-H", "X-Tight:v", "--http1.1", "--max-redirs", "5", "--all-redirects", "headers2",
                                        "http://h/"}));
    const std::pair<const char*, const char*> quotes[] = {
        {"http://h/a%20b,c@d", "http://h/a%20b,c@d"}, {"http://h/?b", "'http://h/?b'"}, {"a b", "'a b'"}, {"it's", "'it'\\''s'"},
        {"", "''"}, {"$HOME", "'$HOME'"}, {"a&b;c", "'a&b;c'"}, {"caf\xc3\xa9", "'caf\xc3\xa9'"},
    };
    for (const auto& [word, quoted] : quotes) EXPECT_EQ(ShellQuoted(word), quoted) << word;
    // A shell gives back the very words.
    const std::vector<std::string> words = TwinCommandWords(all, "headers2", "http://h/?a=1&b='2'");
    std::string line = "printf '%s\\n'";
    for (const std::string& word : words) line += " " + ShellQuoted(word);
    QProcess shell;
    shell.start("/bin/sh", {"-c", QString::fromStdString(line)});
    ASSERT_TRUE(shell.waitForFinished(10000));
    std::string expected;
    for (const std::string& word : words) expected += word + "\n";
    EXPECT_EQ(shell.readAllStandardOutput().toStdString(), expected);
}

// The copied command line makes the twin send what the window sent.
TEST_F(HopPanelTest, TheCopiedCommandLineSendsTheSameRequest) {
    auto settings = std::make_shared<TRunSettings>(*clients_.Settings());
    settings->Request.UserAgent = "probe/1 (it's)";
    settings->Request.Headers = {{"X-Probe", "a b", false, ""}};
    settings->Request.Protocol = "1.1";
    settings->ConnectTimeoutMs = 4000;
    settings->MaxRedirects = 4;
    form_->SetRunSettings(settings);
    TLoopbackPeer peer;
    const std::string answer = Answer("200 OK", {"Connection: close"}, "x");
    ServeAnswers(peer, {answer, answer});
    const std::string url = LoopbackUrl(peer, "/p?q=1");
    RunWith(form_->btnGetHtml, url);
    THopWindow* hops = OpenHops();
    hops->actCopyCommandLine->trigger();
    QString line = QGuiApplication::clipboard()->text();
    ASSERT_TRUE(line.startsWith("hopcheck-cli ")) << line.toStdString();
    line.replace(0, 12, QString::fromStdString(ShellQuoted(HOPCHECK_CLI_PATH)));
    QProcess shell;
    shell.start("/bin/sh", {"-c", line + " >/dev/null"});
    ASSERT_TRUE(shell.waitForFinished(20000));
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    ASSERT_TRUE(peer.Wait());
    const std::vector<std::string> requests = peer.ReceivedPerConnection();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], requests[0]);
    EXPECT_NE(requests[0].find("User-Agent: probe/1 (it's)\r\n"), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find("X-Probe: a b\r\n"), std::string::npos) << requests[0];
    EXPECT_EQ(requests[0].rfind("GET /p?q=1 HTTP/1.1\r\n", 0), 0u) << requests[0];
}

// The one marker the window draws beside ASCII, U+21B5, is in a font fontconfig has, and
// renders as a glyph, not as the box a missing one gets.
TEST_F(HopPanelTest, TheMarkersRenderInTheDefaultFonts) {
    QProcess list;
    list.start("fc-list", {":charset=21b5", "family"});
    ASSERT_TRUE(list.waitForFinished(10000));
    EXPECT_FALSE(list.readAllStandardOutput().trimmed().isEmpty()) << "no font has U+21B5 (fonts-dejavu-core)";
    const auto picture = [&](const QString& Text) {
        QImage image(64, 32, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(form_->Memo1->font());
        painter.setPen(Qt::black);
        painter.drawText(image.rect(), Qt::AlignCenter, Text);
        return image;
    };
    const QImage missing = picture(QString(QChar(0xFFFF)));
    // HOPCHECK_SHOT_DIR: the box with every kind of mark, as a picture to look at.
    const QByteArray shots = qgetenv("HOPCHECK_SHOT_DIR");
    if (!shots.isEmpty()) {
        form_->EchoToMemo("lone CR: a\rb  ESC: \x1b[1m  BEL: \x07  bad byte: caf\xe9  "
                          "na\xc3\xafve caf\xc3\xa9  separator: a\xe2\x80\xa8" "b");
        form_->EchoToMemo(std::string("NUL: a\0b", 8));
        ASSERT_TRUE(WaitIdle());
        form_->grab().save(QString::fromLocal8Bit(shots) + "/markers.png");
    }
    EXPECT_NE(picture(QString(QChar(0x21B5))), missing);
    EXPECT_NE(picture(QStringLiteral("\\x0d")), missing);
    EXPECT_NE(picture(QString(QChar(0x21B5))), picture(QString()));
}

}  // namespace
}  // namespace hopcheck::test
