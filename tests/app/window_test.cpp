// SPDX-License-Identifier: MIT
// The main window on Qt's offscreen platform: its layout at start, its tab order, and the lines
// each button writes into Memo1 against a scripted loopback HTTP peer.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "app/core/FetchWrap1.h"
#include "app/window/Unit1.h"
#include "app/settings/proxyconfig.h"
#include "tests/app/http_script.h"
#include "tests/app/window_fixture.h"
#include "tests/support/loopback_peer.h"

namespace hopcheck {
namespace {

using test::Answer;
using test::kSep;
using test::LoopbackUrl;
using test::RunEventsUntil;
using test::ServeAnswers;
using test::TLoopbackPeer;
using test::TMessageBoxCloser;
using test::TShortClients;
using test::WindowTest;

// One QApplication for the whole run, on the offscreen platform, created after main has
// started the socket module and destroyed before it stops it.
class TQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "window_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};
::testing::Environment* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

TEST_F(WindowTest, LayoutAtStart) {
    TForm1& f = *form_;
    EXPECT_EQ(f.objectName(), "Form1");
    EXPECT_EQ(f.windowTitle(), "Form1");
    EXPECT_EQ(f.pos(), QPoint(192, 122));
    EXPECT_EQ(f.size(), QSize(570, 535));  // the client area of a 578 x 566 window
    EXPECT_EQ(f.Panel1->geometry(), QRect(0, 0, 570, 465));
    EXPECT_EQ(f.Memo1->parentWidget(), f.Panel1);
    EXPECT_EQ(f.Memo1->geometry(), QRect(1, 1, 568, 463));
    EXPECT_EQ(f.Panel2->geometry(), QRect(0, 465, 570, 70));
    EXPECT_EQ(f.Edit1->parentWidget(), f.Panel2);
    EXPECT_EQ(f.Edit1->geometry(), QRect(19, 8, 296, 21));
    EXPECT_EQ(f.btnGetHeaders1->geometry(), QRect(19, 34, 120, 25));
    EXPECT_EQ(f.btnGetHeaders2->geometry(), QRect(148, 34, 120, 25));
    EXPECT_EQ(f.btnGetHtml->geometry(), QRect(273, 34, 75, 25));
    EXPECT_EQ(f.btnGetHeaders1->text(), "Get Headers (eg.1)");
    EXPECT_EQ(f.btnGetHeaders2->text(), "Get Headers (eg.2)");
    EXPECT_EQ(f.btnGetHtml->text(), "Get HTML");
    EXPECT_EQ(f.MemoLines(), QStringList{"Status"});
    EXPECT_TRUE(f.Edit1->text().startsWith("http://")) << f.Edit1->text().toStdString();
    EXPECT_GT(f.Edit1->text().size(), 8);

    EXPECT_EQ(f.font().pointSize(), 8);
    if (QFontDatabase::families().contains("MS Sans Serif"))
        EXPECT_EQ(f.font().family(), "MS Sans Serif");
    else
        EXPECT_EQ(QFontInfo(f.font()).family(), QFontInfo(QFont("Sans Serif")).family());
    EXPECT_EQ(f.palette().color(QPalette::Window), f.palette().color(QPalette::Button));

    // Panels keep their alignment when the window is resized.
    f.resize(700, 600);
    EXPECT_EQ(f.Panel1->geometry(), QRect(0, 0, 700, 465));
    EXPECT_EQ(f.Memo1->geometry(), QRect(1, 1, 698, 463));
    EXPECT_EQ(f.Panel2->geometry(), QRect(0, 465, 700, 135));
}

// The next widget Tab moves to from Widget.
QWidget* NextTabStop(QWidget* Widget) {
    for (QWidget* w = Widget->nextInFocusChain(); w != Widget; w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled() && w->window() == Widget->window())
            return w;
    }
    return Widget;
}

TEST_F(WindowTest, TabOrder) {
    TForm1& f = *form_;
    EXPECT_EQ(NextTabStop(f.btnGetHeaders1), f.Edit1);
    EXPECT_EQ(NextTabStop(f.Edit1), f.btnGetHeaders2);
    EXPECT_EQ(NextTabStop(f.btnGetHeaders2), f.btnGetHtml);
    EXPECT_EQ(NextTabStop(f.btnGetHtml), f.Memo1);
    EXPECT_EQ(NextTabStop(f.Memo1), f.btnGetHeaders1);

    // The Tab key itself moves along the same order.
    f.btnGetHeaders1->setFocus();
    QTest::keyClick(&f, Qt::Key_Tab);
    EXPECT_EQ(f.focusWidget(), f.Edit1);
    QTest::keyClick(&f, Qt::Key_Tab);
    EXPECT_EQ(f.focusWidget(), f.btnGetHeaders2);
    QTest::keyClick(&f, Qt::Key_Tab);
    EXPECT_EQ(f.focusWidget(), f.btnGetHtml);
}

TEST_F(WindowTest, GetHeaders1WritesTheReport) {
    TLoopbackPeer peer;
    ServeAnswers(peer, {Answer("302 Found", {"Location: /second"}, ""), Answer("200 OK", {"Server: peer"}, "hello")});
    const QString url = QString::fromStdString(LoopbackUrl(peer, ""));
    RunWith(form_->btnGetHeaders1, (url + "/first").toStdString());
    ASSERT_TRUE(peer.Wait());
    const QStringList expected = {
        "Status", kSep, "Headers ", "HTTP/1.0 200 OK", "Server: peer", "Content-Length: 5", "", "",
        "Ultimate URL: " + url + "/second", "(Original URL: " + url + "/first)", kSep,
    };
    EXPECT_EQ(form_->MemoLines(), expected);
    // From now on StatusEcho writes into Memo1.
    ASSERT_TRUE(static_cast<bool>(StatusEcho));
    StatusEcho("echo");
    EXPECT_EQ(form_->MemoLines().back(), "echo");
}

// A URL typed without its scheme, and a Location a browser reads as another host's: the
// report names the hrefs the requests went to.
TEST_F(WindowTest, TheReportNamesTheHrefsRequested) {
    TLoopbackPeer peer;
    const std::string port = peer.PortText();
    ServeAnswers(peer, {Answer("302 Found", {"Location: \\\\127.0.0.1:" + port + "\\n x"}, ""),
                        Answer("200 OK", {"Server: peer"}, "hello")});
    RunWith(form_->btnGetHeaders1, "127.0.0.1:" + port + "/a/./first");
    ASSERT_TRUE(peer.Wait());
    const QString url = QString::fromStdString("http://127.0.0.1:" + port);
    const QStringList expected = {
        "Status", kSep, "Headers ", "HTTP/1.0 200 OK", "Server: peer", "Content-Length: 5", "", "",
        "Ultimate URL: " + url + "/n%20x", "(Original URL: " + url + "/a/first)", kSep,
    };
    EXPECT_EQ(form_->MemoLines(), expected);
    EXPECT_EQ(peer.ReceivedPerConnection().at(1).rfind("GET /n%20x HTTP/1.0\r\n", 0), 0u);
}

TEST_F(WindowTest, GetHeaders2WritesTheOutcomeAndReport) {
    TLoopbackPeer peer;
    ServeAnswers(peer, {Answer("301 Moved Permanently", {"Server: peer"}, "")});
    const QString url = QString::fromStdString(LoopbackUrl(peer, "/old"));
    RunWith(form_->btnGetHeaders2, url.toStdString());
    ASSERT_TRUE(peer.Wait());
    const QStringList expected = {
        "Status", kSep, "COULD NOT FIND REDIRECT LOCATION FROM HEADER", "", "Headers ",
        "HTTP/1.0 301 Moved Permanently", "Server: peer", "Content-Length: 0", "", "",
        "Ultimate URL: " + url, "(Original URL: " + url + ")", kSep,
    };
    EXPECT_EQ(form_->MemoLines(), expected);
}

TEST_F(WindowTest, GetHtmlWritesTheDocument) {
    TLoopbackPeer peer;
    ServeAnswers(peer, {Answer("200 OK", {}, "<p>\none\r\ntwo caf\xc3\xa9</p>")});
    StatusEcho = nullptr;
    RunWith(form_->btnGetHtml, LoopbackUrl(peer));
    ASSERT_TRUE(peer.Wait());
    const QStringList expected = {"Status", kSep, "<p>", "one", QString::fromUtf8("two caf\xc3\xa9</p>"), kSep};
    EXPECT_EQ(form_->MemoLines(), expected);
    EXPECT_FALSE(static_cast<bool>(StatusEcho));

    // A byte that is no UTF-8 shows as \xNN; the valid sequences around it stay text.
    EXPECT_EQ(TForm1::ToDisplayText("caf\xe9"), QStringLiteral("caf\\xe9"));
    EXPECT_EQ(TForm1::ToDisplayText("a\xff" "b"), QStringLiteral("a\\xff" "b"));
}

TEST_F(WindowTest, AnExceptionIsShownAndTheWindowStaysUsable) {
    auto refusing = std::make_shared<TRunSettings>();
    refusing->ExtraClientSetup = [](THTTPSend&) { throw std::runtime_error("setup refused"); };
    form_->SetRunSettings(refusing);
    TMessageBoxCloser closer;
    ClickWith(form_->btnGetHeaders1, "http://127.0.0.1:1/");
    // The command ends on the worker thread; the box follows on the window's.
    EXPECT_TRUE(RunEventsUntil([&] { return !closer.Shown().isEmpty() && !form_->Busy(); }));
    closer.Stop();
    EXPECT_EQ(closer.Shown(), "setup refused");
    EXPECT_EQ(form_->MemoLines(), QStringList{"Status"});

    // The next command runs normally.
    form_->SetRunSettings(clients_.Settings());
    TLoopbackPeer peer;
    ServeAnswers(peer, {Answer("200 OK", {}, "fine")});
    RunWith(form_->btnGetHtml, LoopbackUrl(peer));
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(form_->MemoLines(), (QStringList{"Status", kSep, "fine", kSep}));
}

TEST_F(WindowTest, ARefusedUrlIsShownAndWritesNothing) {
    TLoopbackPeer peer;
    peer.StepTimeoutMs = 300;
    peer.Accept().ReadToClose();
    peer.Start();
    const std::string url = LoopbackUrl(peer, "/a");
    const std::pair<std::string, std::string> cases[] = {
        {url + "\r\nX-Injected: 1", "the URL holds the control byte 0x0D at position " + std::to_string(url.size() + 1)},
        {url + " b", "the URL holds a space at position " + std::to_string(url.size() + 1)},
        {"", "the URL is empty"},
        {"ftp://127.0.0.1:" + peer.PortText() + "/", "the URL's scheme ftp is not http or https"},
        {"http:///", "the URL has no host"},
        {"http://127.0.0.1:8a/", "the URL's port 8a is not a number"},
    };
    for (const auto& [typed, problem] : cases) {
        SCOPED_TRACE(typed);
        TMessageBoxCloser closer;
        ClickWith(form_->btnGetHeaders1, typed);
        closer.Stop();
        EXPECT_EQ(closer.Shown().toStdString(), "The URL is refused: " + problem + ".");
        EXPECT_EQ(form_->MemoLines(), QStringList{"Status"});
    }
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(peer.Connections(), 0);
}

TEST_F(WindowTest, EchoToMemo) {
    form_->EchoToMemo("one\r\ntwo");
    form_->EchoToMemo("");
    form_->EchoToMemo("three\r\n");
    EXPECT_EQ(form_->MemoLines(), (QStringList{"Status", "one", "two", "", "three", ""}));
}

TEST_F(WindowTest, TheEnvironmentsProxyCarriesTheRequests) {
    // http_proxy names a scripted proxy: the window's request goes to it in the proxy form,
    // while a no_proxy host is asked directly.
    TLoopbackPeer proxy, direct;
    ServeAnswers(proxy, {Answer("200 OK", {"Server: proxy"}, "")});
    ServeAnswers(direct, {Answer("200 OK", {"Server: direct"}, "")});
    const std::string proxyUrl = "http://user:secretpw@127.0.0.1:" + proxy.PortText();
    const auto env = [&](const char* Name) -> const char* {
        if (std::string(Name) == "http_proxy") return proxyUrl.c_str();
        if (std::string(Name) == "no_proxy") return "localhost";
        return nullptr;
    };
    auto settings = std::make_shared<TRunSettings>(*clients_.Settings());
    ASSERT_EQ("", settings->Proxies.LoadEnvironment(env));
    form_->SetRunSettings(settings);
    RunWith(form_->btnGetHeaders1, "http://origin.test/page");
    RunWith(form_->btnGetHeaders1, "http://localhost:" + direct.PortText() + "/");
    ASSERT_TRUE(proxy.Wait());
    ASSERT_TRUE(direct.Wait());
    EXPECT_EQ(0u, proxy.Received().find("GET http://origin.test:80/page HTTP/1.0\r\nHost: origin.test\r\n"
                                        "Proxy-Authorization: Basic dXNlcjpzZWNyZXRwdw==\r\n"));
    EXPECT_EQ(0u, direct.Received().find("GET / HTTP/1.0\r\n"));
    EXPECT_TRUE(form_->MemoLines().contains("Server: proxy"));
    EXPECT_TRUE(form_->MemoLines().contains("Server: direct"));
    EXPECT_FALSE(form_->MemoLines().join("\n").contains("secretpw"));

    // A setting that cannot be used is reported and puts no proxy in force.
    const auto bad = [](const char* Name) -> const char* {
        return std::string(Name) == "https_proxy" ? "https://p:1" : nullptr;
    };
    TProxySettings refused;
    EXPECT_EQ(0u, refused.LoadEnvironment(bad).find("environment variable https_proxy: https:// proxies"));
    EXPECT_EQ(refused.RouteFor("https://origin.test/").Kind, RK_Direct);
}

}  // namespace
}  // namespace hopcheck
