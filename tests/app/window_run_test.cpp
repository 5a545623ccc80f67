// SPDX-License-Identifier: MIT
// The window while a command runs on its worker thread: a live event loop, disabled buttons,
// no replayed clicks, Escape and closing the window against a slow peer and an unanswered
// name lookup, the titles (with the TLS reason, against nginx), the same lines as the twin,
// and long texts inserted in pieces.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <netdb.h>
#include <sys/wait.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include "app/core/FetchWrap1.h"
#include "app/window/HopWindow.h"
#include "app/window/Unit1.h"
#include "app/core/Unit1_commands.h"
#include "app/window/Unit1_startup.h"
#include "app/window/Unit1_worker.h"
#include "http/httpclient.h"
#include "platform/sockapi.h"
#include "socket/blocksocket.h"
#include "tests/app/cli_run.h"
#include "tests/app/http_script.h"
#include "tests/app/test_certificates.h"
#include "tests/app/window_fixture.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/nginx_server.h"

namespace hopcheck::test {
namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point Start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count());
}

// The lines each command writes when its connection is stopped after the request went out:
// the report of a network error for Url, then STOPPED. Head is the request head's lines.
QStringList StoppedLines(int Command, const QString& Url, const QStringList& Head) {
    QStringList lines = {kSep};
    if (Command == 2) lines << "NETWORK ERROR or DOMAIN DOES NOT EXIST" << "";
    if (Command == 3) {
        lines << "";
    } else {
        lines << "Headers " << Head << "" << "Ultimate URL: " + Url << "(Original URL: " + Url + ")";
    }
    lines << kSep << "STOPPED";
    return lines;
}

QStringList RequestHead(const std::string& Port, const char* Host = "127.0.0.1") {
    return {"GET / HTTP/1.0", "Host: " + QString::fromLatin1(Host) + ":" + QString::fromStdString(Port),
            "User-Agent: FetchWrap1", "Content-Length: 0", ""};
}

QPushButton* ButtonFor(TForm1& Form, int Command) {
    return Command == 1 ? Form.btnGetHeaders1 : Command == 2 ? Form.btnGetHeaders2 : Form.btnGetHtml;
}

class WindowRun : public WindowTest, public ::testing::WithParamInterface<int> {};

// Counts the turns of the event loop (one a timeout of Ms) from Start on.
struct TTicker {
    int Ticks = 0;
    QTimer Timer;
    TTicker() { QObject::connect(&Timer, &QTimer::timeout, &Timer, [this] { ++Ticks; }); }
    void Start(int Ms) { Timer.start(Ms); }
};

// A peer that reads the request and then waits up to 5 s before it answers; it records when
// it saw the connection end.
struct TSlowPeer {
    TLoopbackPeer Peer;
    std::atomic<long> SawCloseAt{-1};
    Clock::time_point Start = Clock::now();
    TSlowPeer() {
        Peer.Accept().ReadUntil("\r\n\r\n").ReadToClose().Do([this](int) { SawCloseAt = MsSince(Start); }).Send(Answer("200 OK", {}, "late"));
        Peer.Start();
    }
    std::string Url() const { return "http://127.0.0.1:" + Peer.PortText() + "/"; }
};

TEST_P(WindowRun, TheWindowStaysLiveAndEscapeStopsTheCommand) {
    const int command = GetParam();
    TSlowPeer slow;
    TForm1& f = *form_;
    TTicker ticker;
    ticker.Start(20);

    ClickWith(ButtonFor(f, command), slow.Url());
    EXPECT_TRUE(f.Busy());
    EXPECT_EQ(f.windowTitle(), kDash + "fetching " + QString::fromStdString(slow.Url()));
    // The command waits on its thread; the window's loop keeps running meanwhile.
    QTest::qWait(300);
    EXPECT_GE(ticker.Ticks, 5);
    EXPECT_FALSE(f.btnGetHeaders1->isEnabled());
    EXPECT_FALSE(f.btnGetHeaders2->isEnabled());
    EXPECT_FALSE(f.btnGetHtml->isEnabled());
    EXPECT_EQ(f.Edit1->text().toStdString(), slow.Url());
    // Keys typed meanwhile land in the edit box at once; the command keeps the URL it took.
    f.Edit1->setFocus();
    QTest::keyClicks(f.Edit1, "#x");
    EXPECT_EQ(f.Edit1->text().toStdString(), slow.Url() + "#x");
    f.resize(600, 560);
    EXPECT_EQ(f.Panel2->geometry(), QRect(0, 465, 600, 95));
    // Clicks and Enter meant for the buttons are not kept for later.
    QTest::mouseClick(f.btnGetHeaders1, Qt::LeftButton);
    QTest::mouseClick(f.btnGetHtml, Qt::LeftButton);
    f.Edit1->setFocus();
    QTest::keyClick(f.Edit1, Qt::Key_Return);
    EXPECT_EQ(f.MemoLines(), QStringList{"Status"});

    const Clock::time_point escape = Clock::now();
    const long escapeAt = MsSince(slow.Start);
    QTest::keyClick(f.Edit1, Qt::Key_Escape);
    ASSERT_TRUE(WaitIdle(5000));
    EXPECT_LT(MsSince(escape), 1000);
    EXPECT_EQ(f.MemoLines(), QStringList{"Status"} + StoppedLines(command, QString::fromStdString(slow.Url()),
                                                                   RequestHead(slow.Peer.PortText())));
    EXPECT_EQ(f.windowTitle(), kDash + "stopped");
    ASSERT_NE(f.LastRun(), nullptr);
    EXPECT_TRUE(f.LastRun()->Stopped);
    EXPECT_EQ(f.LastRun()->Result.Outcome, FR_NetworkError);
    EXPECT_EQ(f.LastRun()->Result.Error.Code, 10053);
    EXPECT_TRUE(f.btnGetHeaders1->isEnabled());
    ASSERT_TRUE(slow.Peer.Wait());
    EXPECT_GE(slow.SawCloseAt.load(), escapeAt);
    EXPECT_LT(slow.SawCloseAt.load() - escapeAt, 1000);
    EXPECT_EQ(1, slow.Peer.Connections());

    // Nothing was replayed, and the next command works.
    QTest::qWait(100);
    EXPECT_EQ(f.MemoLines().size(), StoppedLines(command, "", RequestHead("")).size() + 1);
    TLoopbackPeer next;
    ServeAnswers(next, {Answer("200 OK", {}, "fine")});
    f.Memo1->clear();
    ClickWith(f.btnGetHtml, LoopbackUrl(next));
    EXPECT_EQ(f.windowTitle(), kDash + "fetching " + QString::fromStdString(LoopbackUrl(next)));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(f.MemoLines(), (QStringList{kSep, "fine", kSep}));
    EXPECT_EQ(f.windowTitle(), "Form1");
}

INSTANTIATE_TEST_SUITE_P(Commands, WindowRun, ::testing::Values(1, 2, 3));

TEST_F(WindowTest, EnterInTheUrlBoxRunsTheFirstCommand) {
    TLoopbackPeer peer;
    ServeAnswers(peer, {Answer("200 OK", {"Server: peer"}, "x")});
    const QString url = QString::fromStdString(LoopbackUrl(peer));
    form_->Edit1->setText(url);
    form_->Edit1->setFocus();
    QSignalSpy ended(form_.get(), &TForm1::CommandEnded);
    QTest::keyClick(form_->Edit1, Qt::Key_Enter);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ended.count(), 1);
    ASSERT_TRUE(peer.Wait());
    const QStringList lines = form_->MemoLines();
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[2], "Headers ");
    EXPECT_EQ(lines[3], "HTTP/1.0 200 OK");
    EXPECT_EQ(lines.back(), kSep);
    EXPECT_EQ(form_->windowTitle(), "Form1");
}

TEST_F(WindowTest, AStopCutsNoBodyShort) {
    // A body read until the server closes: a stop must not pass for its end.
    TLoopbackPeer peer;
    peer.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\n\r\nthe first half").ReadToClose();
    peer.Start();
    ClickWith(form_->btnGetHtml, LoopbackUrl(peer));
    QTest::qWait(300);
    form_->StopCommand();
    ASSERT_TRUE(WaitIdle(2000));
    EXPECT_EQ(form_->MemoLines(), (QStringList{"Status", kSep, "", kSep, "STOPPED"}));
    EXPECT_EQ(form_->windowTitle(), kDash + "stopped");
    EXPECT_TRUE(peer.Wait());
    // Nor does the hop window show it as "200 OK": the hop is marked stopped.
    form_->ShowHopWindow();
    ASSERT_EQ(form_->HopWindow()->HopTable->rowCount(), 1);
    EXPECT_EQ(form_->HopWindow()->RowTexts(0).at(THopWindow::HC_Status), "stopped");
    EXPECT_EQ(form_->HopWindow()->RowState(0), THopWindow::HS_Stopped);
}

// getaddrinfo that keeps a lookup of the name "localhost" waiting until released, as an
// unanswered lookup does; every other call (a numeric-only parse too) runs at once.
std::atomic<bool> g_lookupEntered{false};
std::atomic<bool> g_lookupReleased{false};
std::atomic<bool> g_lookupLeft{false};
decltype(SocketEntries.getaddrinfo) g_realGetAddrInfo = nullptr;
int SlowGetAddrInfo(const char* Node, const char* Service, const addrinfo* Hints, addrinfo** Result) {
    const bool numericOnly = Hints != nullptr && (Hints->ai_flags & AI_NUMERICHOST) != 0;
    if (Node != nullptr && std::string(Node) == "localhost" && !numericOnly) {
        g_lookupEntered = true;
        while (!g_lookupReleased) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int code = g_realGetAddrInfo(Node, Service, Hints, Result);
        g_lookupLeft = true;
        return code;
    }
    return g_realGetAddrInfo(Node, Service, Hints, Result);
}

class SlowLookups {
public:
    SlowLookups() {
        g_lookupEntered = g_lookupReleased = g_lookupLeft = false;
        g_realGetAddrInfo = SocketEntries.getaddrinfo;
        SocketEntries.getaddrinfo = SlowGetAddrInfo;
    }
    ~SlowLookups() {
        g_lookupReleased = true;
        while (!g_lookupLeft && g_lookupEntered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        SocketEntries.getaddrinfo = g_realGetAddrInfo;
    }
};

TEST_F(WindowTest, ALookupThatHangsIsReportedStoppedAtOnce) {
    ASSERT_TRUE(HasAddrInfoApi);
    SlowLookups lookups;
    TLoopbackPeer unused;
    const std::string url = "http://localhost:" + unused.PortText() + "/";
    ClickWith(form_->btnGetHeaders1, url);
    ASSERT_TRUE(RunEventsUntil([] { return g_lookupEntered.load(); }));
    const Clock::time_point escape = Clock::now();
    form_->StopCommand();
    ASSERT_TRUE(WaitIdle(2000));
    EXPECT_LT(MsSince(escape), 1000);
    const QString u = QString::fromStdString(url);
    const QStringList stopped = QStringList{"Status"} + StoppedLines(1, u, RequestHead(unused.PortText(), "localhost"));
    EXPECT_EQ(form_->MemoLines(), stopped);
    EXPECT_EQ(form_->windowTitle(), kDash + "stopped");

    // The next command runs on a fresh thread while the lookup still hangs.
    TLoopbackPeer next;
    ServeAnswers(next, {Answer("200 OK", {}, "fine")});
    form_->Memo1->clear();
    RunWith(form_->btnGetHtml, LoopbackUrl(next));
    EXPECT_EQ(form_->MemoLines(), (QStringList{kSep, "fine", kSep}));
    EXPECT_FALSE(g_lookupLeft.load());

    // When the lookup comes back, what the old command writes is dropped.
    g_lookupReleased = true;
    ASSERT_TRUE(RunEventsUntil([] { return g_lookupLeft.load(); }));
    QTest::qWait(200);
    EXPECT_EQ(form_->MemoLines(), (QStringList{kSep, "fine", kSep}));
    EXPECT_EQ(form_->windowTitle(), "Form1");
}

TEST_F(WindowTest, TheTitleSaysWhatWentWrong) {
    const uint16_t port = FreeLoopbackPort();
    RunWith(form_->btnGetHeaders2, "http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_EQ(form_->windowTitle(), kDash + "error 10061: Connection refused");
    EXPECT_EQ(form_->MemoLines()[2], "NETWORK ERROR or DOMAIN DOES NOT EXIST");

    struct TCase {
        TFetchResult Outcome;
        const char* Reason;
        bool Stopped;
        QString Title;
    };
    const TCase cases[] = {
        {FR_NetworkError, "", false, kDash + "error 10013: Permission denied"},
        {FR_NetworkError, "certificate has expired", false,
         kDash + "error 10013: Permission denied (certificate has expired)"},
        {FR_NetworkError, "certificate has expired", true, kDash + "stopped"},
        {FR_NoLocation, "certificate has expired", false, "Form1"},
    };
    for (const TCase& c : cases) {
        TCommandResult result;
        result.Outcome = c.Outcome;
        result.Error.Code = 10013;
        result.Error.Text = "Permission denied";
        result.Error.Reason = c.Reason;
        EXPECT_EQ(TForm1::TitleFor(result, c.Stopped), c.Title) << int(c.Outcome) << " " << c.Reason << " " << c.Stopped;
    }
}

// nginx on two loopback ports: a certificate of the test's own CA, and one that has expired.
const char* const kSecureAndExpired = R"(
  server {
    listen 127.0.0.1:@PORT0@ ssl;
    ssl_certificate @DIR@/srv.pem;
    ssl_certificate_key @DIR@/srv.key;
    location / { return 200 "secure\n"; }
  }
  server {
    listen 127.0.0.1:@PORT1@ ssl;
    ssl_certificate @DIR@/expired.pem;
    ssl_certificate_key @DIR@/expired.key;
    location / { return 200 "expired\n"; }
  }
)";

TEST_F(WindowTest, TheTitleGivesTheTlsReason) {
    // nginx on loopback with a certificate of the test's own CA, which nothing trusts, and
    // one that has expired (trusted through the CA).
    test::TNginxServer server(kSecureAndExpired, 2);
    std::string error;
    ASSERT_TRUE(test::StartWithCertificates(server, error)) << error;
    RunWith(form_->btnGetHeaders1, "https://127.0.0.1:" + std::to_string(server.Port(0)) + "/");
    EXPECT_EQ(form_->windowTitle(),
              kDash + "error 10013: Permission denied (unable to get local issuer certificate)");
    const std::string ca = server.Dir() + "/ca.pem";
    auto trusting = std::make_shared<TRunSettings>(*clients_.Settings());
    trusting->CaFile = ca;
    form_->SetRunSettings(trusting);
    RunWith(form_->btnGetHtml, "https://localhost:" + std::to_string(server.Port(1)) + "/");
    EXPECT_EQ(form_->windowTitle(), kDash + "error 10013: Permission denied (certificate has expired)");
    RunWith(form_->btnGetHtml, "https://localhost:" + std::to_string(server.Port(0)) + "/");
    EXPECT_EQ(form_->windowTitle(), "Form1");
    EXPECT_EQ(form_->MemoLines().mid(form_->MemoLines().size() - 4), (QStringList{kSep, "secure", "", kSep}));
}

// The output box's TLS entries: off at start, a CA file trusted or no verification while on,
// and the title saying so; SSL_CERT_FILE trusts a file without them.
TEST_F(WindowTest, TheBoxMenuTrustsACaFileOrVerifiesNothing) {
    test::TNginxServer server(kSecureAndExpired, 2);
    std::string error;
    ASSERT_TRUE(test::StartWithCertificates(server, error)) << error;
    const std::string secure = "https://localhost:" + std::to_string(server.Port(0)) + "/";
    const std::string expired = "https://localhost:" + std::to_string(server.Port(1)) + "/";
    const QString ca = QString::fromStdString(server.Dir() + "/ca.pem");
    const QString untrusted = kDash + "error 10013: Permission denied (unable to get local issuer certificate)";

    QStringList entries;
    {
        std::unique_ptr<QMenu> menu(form_->NewMemoMenu());
        for (QAction* action : menu->actions())
            if (!action->isSeparator()) entries << action->text();
    }
    for (const char* entry : {"Clear", "Trust a CA file...", "Do not verify certificates", "Every hop..."})
        EXPECT_TRUE(entries.contains(QString::fromLatin1(entry))) << entry;
    EXPECT_FALSE(form_->actTrustCaFile->isChecked());
    EXPECT_FALSE(form_->actNoVerify->isChecked());
    RunWith(form_->btnGetHtml, secure);
    EXPECT_EQ(form_->windowTitle(), untrusted);
    // The hop window names the refused handshake's reason and its peer.
    form_->ShowHopWindow();
    ASSERT_EQ(form_->HopWindow()->HopTable->rowCount(), 1);
    const QStringList refused = form_->HopWindow()->RowTexts(0);
    EXPECT_EQ(refused.at(THopWindow::HC_Status), untrusted.mid(kDash.size()));
    EXPECT_EQ(refused.at(THopWindow::HC_Address), "127.0.0.1:" + QString::number(server.Port(0)));
    EXPECT_EQ(form_->HopWindow()->RowState(0), THopWindow::HS_Failed);
    form_->HopWindow()->close();

    // A CA file chosen: trusted from then on, and named in the title meanwhile.
    form_->ChooseCaFile = [&] { return ca; };
    form_->actTrustCaFile->trigger();
    EXPECT_TRUE(form_->actTrustCaFile->isChecked());
    EXPECT_EQ(form_->windowTitle(), kDash + "trusting ca.pem");
    ClickWith(form_->btnGetHtml, secure);
    EXPECT_EQ(form_->windowTitle(), kDash + "fetching " + QString::fromStdString(secure) + ", trusting ca.pem");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(form_->windowTitle(), kDash + "trusting ca.pem");
    EXPECT_EQ(form_->MemoLines().mid(form_->MemoLines().size() - 3), (QStringList{"secure", "", kSep}));
    // Unchecked: no file is trusted again; a dialog closed without a file trusts none either.
    form_->actTrustCaFile->trigger();
    EXPECT_FALSE(form_->actTrustCaFile->isChecked());
    RunWith(form_->btnGetHtml, secure);
    EXPECT_EQ(form_->windowTitle(), untrusted);
    form_->ChooseCaFile = [] { return QString(); };
    form_->actTrustCaFile->trigger();
    EXPECT_FALSE(form_->actTrustCaFile->isChecked());
    EXPECT_EQ(form_->windowTitle(), "Form1");

    // No verification: even an expired certificate of an unknown CA passes, and the hop
    // record says it was not verified.
    form_->actNoVerify->trigger();
    EXPECT_EQ(form_->windowTitle(), kDash + "certificates not verified");
    RunWith(form_->btnGetHtml, expired);
    EXPECT_EQ(form_->windowTitle(), kDash + "certificates not verified");
    EXPECT_EQ(form_->MemoLines().mid(form_->MemoLines().size() - 3), (QStringList{"expired", "", kSep}));
    ASSERT_EQ(form_->LastHops().size(), 1u);
    ASSERT_TRUE(form_->LastHops()[0].Tls.has_value());
    EXPECT_FALSE(form_->LastHops()[0].Tls->Verified);
    form_->actNoVerify->trigger();
    EXPECT_EQ(form_->windowTitle(), "Form1");

    // Each start begins with both off; SSL_CERT_FILE names a file trusted without them.
    form_ = std::make_unique<TForm1>();
    form_->SetRunSettings(clients_.Settings());
    form_->show();
    EXPECT_FALSE(form_->actTrustCaFile->isChecked());
    EXPECT_FALSE(form_->actNoVerify->isChecked());
    EXPECT_TRUE(form_->VerifyingCertificates());
    const QByteArray before = qgetenv("SSL_CERT_FILE");
    qputenv("SSL_CERT_FILE", ca.toLocal8Bit());
    RunWith(form_->btnGetHtml, secure);
    if (before.isNull())
        qunsetenv("SSL_CERT_FILE");
    else
        qputenv("SSL_CERT_FILE", before);
    EXPECT_EQ(form_->windowTitle(), "Form1");
    EXPECT_EQ(form_->MemoLines().mid(form_->MemoLines().size() - 3), (QStringList{"secure", "", kSep}));
}

TEST_F(WindowTest, StatusEchoWritesIntoMemo1FromAnyThread) {
    TLoopbackPeer peer;
    ServeAnswers(peer, {Answer("200 OK", {}, "")});
    RunWith(form_->btnGetHeaders1, LoopbackUrl(peer));
    ASSERT_TRUE(static_cast<bool>(StatusEcho));
    const int before = form_->MemoLines().size();
    std::thread other([] { StatusEcho("from another thread"); });
    other.join();
    ASSERT_TRUE(RunEventsUntil([&] { return form_->MemoLines().size() == before + 1; }));
    EXPECT_EQ(form_->MemoLines().back(), "from another thread");
}

// One rule for the output box, the hop window's cells and its panes: each valid UTF-8
// sequence is its character, each other byte one \xNN, control bytes as the trace draws them.
TEST(WindowText, DecodesSequenceBySequence) {
    struct TCase {
        const char* Bytes;
        QString Shown;
    };
    const TCase cases[] = {
        {"a\rb", QStringLiteral("a\\x0db")},
        {"\r", QStringLiteral("\\x0d")},
        {"a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", QString::fromUtf8("a\xe2\x86\xb5" "b\xe2\x86\xb5" "c")},
        {"a\r\rb\r", QStringLiteral("a\\x0d\\x0d" "b\\x0d")},
        // One bad byte leaves the rest of the text UTF-8.
        {"na\xc3\xafve caf\xc3\xa9 \xff!", QString::fromUtf8("na\xc3\xafve caf\xc3\xa9 \\xff!")},
        {"caf\xe9\r", QStringLiteral("caf\\xe9\\x0d")},
        // A sequence cut short, an overlong form, a surrogate: each byte on its own.
        {"\xe2\x82", QStringLiteral("\\xe2\\x82")},
        {"\xc0\xaf", QStringLiteral("\\xc0\\xaf")},
        {"\xed\xa0\x80", QStringLiteral("\\xed\\xa0\\x80")},
        {"\xf0\x9f\x98\x80", QString::fromUtf8("\xf0\x9f\x98\x80")},
        {"esc\x1b" "bel\x07" "del\x7f", QStringLiteral("esc\\x1b" "bel\\x07" "del\\x7f")},
        {"tab\tc1\xc2\x85", QStringLiteral("tab\tc1\\xc2\\x85")},
        {"plain", QStringLiteral("plain")},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TForm1::ToDisplayText(c.Bytes), c.Shown) << c.Bytes;
    }
    // A NUL inside a line, and the lines of a document: the same rule, line by line.
    EXPECT_EQ(TForm1::ToDisplayText(std::string("a\0b", 3)), QStringLiteral("a\\x00" "b"));
    const std::string document = "one\xff\r\ntw\xc3\xb6\r\n\xe2\x82\r\n\xac\nend\r";
    EXPECT_EQ(TForm1::DisplayDocument(document.data(), document.size()),
              QString::fromUtf8("one\\xff\ntw\xc3\xb6\n\\xe2\\x82\n\\xac\nend\\x0d"));
    EXPECT_EQ(TForm1::DisplayLine(document), TForm1::DisplayDocument(document.data(), document.size()));
}

// The twin's lines with the window's marks put in.
QStringList TwinLines(const std::string& Out) {
    QStringList lines;
    size_t start = 0;
    for (size_t at = Out.find('\n'); at != std::string::npos; at = Out.find('\n', start)) {
        QString line = TForm1::ToDisplayText(Out.substr(start, at - start));
        TForm1::MarkLineBreaks(line);
        lines << line;
        start = at + 1;
    }
    return lines;
}

TEST_F(WindowTest, TheWindowAndTheTwinGiveTheSameLines) {
    const std::string body = "one\rtwo\r\nthree\n\rfour\r\r\nfive\xe2\x80\xa8six\xe2\x80\xa9seven\r";
    for (const char* command : {"html", "headers1"}) {
        TLoopbackPeer peer;
        const std::string answer = Answer("200 OK", {"X-Odd: a\rb"}, body);
        ServeAnswers(peer, {answer, answer});
        const std::string url = LoopbackUrl(peer);
        const qsizetype before = form_->MemoLines().size();
        RunWith(std::string(command) == "html" ? form_->btnGetHtml : form_->btnGetHeaders1, url);
        const TRun twin = RunCli({command, url});
        EXPECT_EQ(0, twin.status) << twin.err;
        const QStringList window = form_->MemoLines().mid(before);
        EXPECT_EQ(window, TwinLines(twin.out)) << command;
        EXPECT_TRUE(peer.Wait());
    }
}

TEST_F(WindowTest, ALongDocumentGoesInPiecesAndWhole) {
    // About 6.4 MB in 120000 lines, and one line longer than a piece.
    constexpr int kLines = 120000;
    std::string body;
    for (int i = 0; i < kLines; ++i) body += "line " + std::to_string(i) + " " + std::string(i % 97, 'x') + "\n";
    body += std::string(TForm1::kPieceLength + 5, 'y') + "\nend";
    TLoopbackPeer peer;
    peer.Accept().ReadUntil("\r\n\r\n").Send(Answer("200 OK", {}, body)).Close();
    peer.Start();
    TTicker ticker;
    ClickWith(form_->btnGetHtml, LoopbackUrl(peer));
    ASSERT_TRUE(RunEventsUntil([&] { return form_->MemoLines().size() > 2; }));
    ticker.Start(0);
    ASSERT_TRUE(WaitIdle(60000));
    ticker.Timer.stop();
    EXPECT_GT(ticker.Ticks, 3);  // the loop ran between the pieces
    const QStringList lines = form_->MemoLines();
    ASSERT_EQ(lines.size(), 2 + kLines + 3);
    EXPECT_EQ(lines[2], "line 0 ");
    EXPECT_EQ(lines[kLines + 1], "line " + QString::number(kLines - 1) + " " + QString((kLines - 1) % 97, 'x'));
    EXPECT_EQ(lines[kLines + 2], QString(TForm1::kPieceLength + 5, 'y'));
    EXPECT_EQ(lines[kLines + 3], "end");
    EXPECT_EQ(lines[kLines + 4], kSep);
    EXPECT_TRUE(peer.Wait());
}

// A line far longer than a block: one line of the box, held in blocks of at most
// kBlockLength characters, a surrogate pair never cut; copied and cleared as one line.
TEST_F(WindowTest, ALongLineIsOneLineInBoundedBlocks) {
    const QString smile = QString::fromUtf8("\xf0\x9f\x98\x80");
    // Pairs straddling every block boundary, in a line that also crosses pieces.
    QString line;
    while (line.size() < 3 * TForm1::kPieceLength + 11) {
        line += QString(TMemoBox::kBlockLength - 1, QLatin1Char('z'));
        line += smile;
    }
    const QString shortLine = QStringLiteral("short");
    for (const bool inPieces : {false, true}) {
        SCOPED_TRACE(inPieces ? "in pieces" : "at once");
        form_->actClear->trigger();
        const QString text = inPieces ? line + "\n" + shortLine + "\n" + line.left(TMemoBox::kBlockLength * 3 + 1)
                                      : line.left(TForm1::kPieceLength - 10) + "\n" + shortLine;
        form_->AddShownLine(text);
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(form_->MemoLines(), text.split(QLatin1Char('\n'))) << "the lines as they went in";
        int longest = 0;
        for (QTextBlock block = form_->Memo1->document()->begin(); block.isValid(); block = block.next()) {
            longest = std::max(longest, block.length() - 1);
            EXPECT_FALSE(block.text().startsWith(smile.at(1))) << "a pair cut at block " << block.blockNumber();
        }
        EXPECT_LE(longest, TMemoBox::kBlockLength + 1);
        EXPECT_GT(form_->Memo1->document()->blockCount(), form_->MemoLines().size());
        form_->Memo1->selectAll();
        form_->Memo1->copy();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), text) << "copied as its lines";
    }
    // Clear empties the box; what comes next starts its first line.
    form_->actClear->trigger();
    EXPECT_EQ(form_->MemoLines(), QStringList{QString()});
    form_->EchoToMemo("after");
    EXPECT_EQ(form_->MemoLines(), QStringList{"after"});
}

TEST(WindowStart, AFailedStartIsShownInAMessageBox) {
    TMessageBoxCloser closer;
    ::testing::internal::CaptureStderr();
    const bool started = StartWindowModules([] { throw ESocketError("Error loading Socket interface (libc.so.6)!"); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    closer.Stop();
    EXPECT_FALSE(started);
    EXPECT_EQ(closer.Shown(), "Error loading Socket interface (libc.so.6)!");
    EXPECT_EQ(err.rfind("Error loading Socket interface (libc.so.6)!\n", 0), 0u) << err;
    bool ran = false;
    EXPECT_TRUE(StartWindowModules([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

// The window closed in the middle of a command, in a process of its own: the process ends
// within a second of the close, cleanly (exit 0, no sanitizer report).
const char* const kChildVariable = "HOPCHECK_WINDOW_CHILD";

TEST(WindowClose, ChildProcess) {
    const char* mode = std::getenv(kChildVariable);
    if (mode == nullptr) GTEST_SKIP() << "run by WindowClose.EndsTheProgram";
    std::unique_ptr<SlowLookups> lookups;
    std::unique_ptr<TSlowPeer> slow;
    std::string url;
    if (std::string(mode) == "lookup") {
        lookups = std::make_unique<SlowLookups>();
        url = "http://localhost:" + std::to_string(FreeLoopbackPort()) + "/";
    } else {
        slow = std::make_unique<TSlowPeer>();
        url = slow->Url();
    }
    TShortClients clients;
    TForm1 form;
    form.SetRunSettings(clients.Settings());
    form.show();
    form.Edit1->setText(QString::fromStdString(url));
    QTimer::singleShot(0, &form, [&form] { form.btnGetHeaders1Click(); });
    QTimer::singleShot(300, &form, [&form] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("closed-at %lld\n", static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
        std::fflush(stdout);
        form.close();
    });
    QApplication::exec();
    // The peer's own wait ends with the connection; a hanging lookup is simply left behind,
    // its stand-in kept where the process can still reach it.
    static auto* const leftBehind = new std::vector<SlowLookups*>;
    leftBehind->push_back(lookups.release());
}

TEST(WindowClose, EndsTheProgram) {
    for (const char* mode : {"wait", "lookup"}) {
        const std::string command = std::string(kChildVariable) + "=" + mode +
                                    " timeout 20 /proc/" + std::to_string(::getpid()) +
                                    "/exe --gtest_filter=WindowClose.ChildProcess 2>&1";
        FILE* child = ::popen(command.c_str(), "r");
        ASSERT_NE(child, nullptr);
        std::string out;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, child)) > 0) out.append(buffer, n);
        const int raw = ::pclose(child);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long endedAt = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
        const size_t at = out.find("closed-at ");
        ASSERT_NE(at, std::string::npos) << out;
        const long long closedAt = std::atoll(out.c_str() + at + 10);
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << mode << "\n" << out;
        EXPECT_LT(endedAt - closedAt, 1000) << mode;
        EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
        EXPECT_EQ(out.find("QThread: Destroyed"), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace hopcheck::test
