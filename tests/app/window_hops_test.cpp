// SPDX-License-Identifier: MIT
// The main window's way to the hop window on Qt's offscreen platform: Ctrl+H and the entry of
// Memo1's context menu open it with the last command's records, a three-hop chain run from
// the buttons against a scripted loopback peer, and the main window's layout stays.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "app/window/HopWindow.h"
#include "app/window/Unit1.h"
#include "tests/app/http_script.h"
#include "tests/app/window_fixture.h"
#include "tests/support/loopback_peer.h"

namespace hopcheck::test {
namespace {

class WindowHopsTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
        form_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    }

    // Runs Button's command on Url and waits until it has ended with Count hop records.
    bool RunAndWait(QPushButton* Button, const std::string& Url, size_t Count) {
        ClickWith(Button, Url);
        return WaitIdle() && form_->LastHops().size() == Count;
    }

    // The geometry of the main window's widgets, to see that opening the hop window leaves it.
    std::vector<QRect> Layout() const {
        const TForm1& f = *form_;
        return {f.geometry(), f.Panel1->geometry(), f.Memo1->geometry(), f.Panel2->geometry(), f.Edit1->geometry(),
                f.btnGetHeaders1->geometry(), f.btnGetHeaders2->geometry(), f.btnGetHtml->geometry()};
    }
};

TEST_F(WindowHopsTest, CtrlHOpensTheHopWindowWithTheLastChain) {
    const std::vector<QRect> before = Layout();
    EXPECT_EQ(form_->HopWindow(), nullptr);

    // Before any command: an empty hop window, from the URL box as from the output box.
    form_->Edit1->setFocus();
    QTest::keyClick(form_->Edit1, Qt::Key_H, Qt::ControlModifier);
    THopWindow* hops = form_->HopWindow();
    ASSERT_NE(hops, nullptr);
    EXPECT_TRUE(hops->isVisible());
    EXPECT_TRUE(hops->isWindow());
    EXPECT_EQ(hops->HopTable->rowCount(), 0);
    EXPECT_EQ(hops->Summary->text(), "No command has run yet.");
    EXPECT_EQ(form_->Edit1->text().toStdString().find('H'), std::string::npos);  // no letter typed
    hops->close();
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));

    TLoopbackPeer peer;
    ServeAnswers(peer, {Answer("302 Found", {"Location: /second"}, ""),
                        Answer("307 Temporary Redirect", {"Location: http://127.0.0.1:@P@/third"}, ""),
                        Answer("200 OK", {"Server: peer"}, "hello")});
    const std::string base = "http://127.0.0.1:" + peer.PortText();
    ASSERT_TRUE(RunAndWait(form_->btnGetHeaders2, base + "/first", 3));
    ASSERT_TRUE(peer.Wait());

    form_->Memo1->setFocus();
    QTest::keyClick(form_->Memo1, Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(form_->HopWindow(), hops);  // the same window, shown again
    EXPECT_TRUE(hops->isVisible());
    ASSERT_EQ(hops->HopTable->rowCount(), 3);
    const char* const paths[] = {"/first", "/second", "/third"};
    const char* const statuses[] = {"302 Found", "307 Temporary Redirect", "200 OK"};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const QStringList cells = hops->RowTexts(row);
        EXPECT_EQ(cells.at(THopWindow::HC_Url), QString::fromStdString(base + paths[row]));
        EXPECT_EQ(cells.at(THopWindow::HC_Status), statuses[row]);
        EXPECT_EQ(cells.at(THopWindow::HC_Address), "127.0.0.1:" + QString::fromStdString(peer.PortText()));
    }
    EXPECT_EQ(hops->Summary->text(), QString::fromStdString("3 hops for " + base + "/first (durations in milliseconds)"));

    // Selecting a row shows its heads.
    ClickCell(hops->HopTable, 1, THopWindow::HC_Status);
    EXPECT_EQ(hops->SelectedHop(), 1);
    EXPECT_EQ(hops->RequestHead->toPlainText().split('\n').value(0), "GET /second HTTP/1.0");
    EXPECT_EQ(hops->ResponseHead->toPlainText(),
              QString::fromStdString("HTTP/1.0 307 Temporary Redirect\nLocation: " + base + "/third\nContent-Length: 0"));

    // The next command's records replace them in the open window.
    TLoopbackPeer single;
    ServeAnswers(single, {Answer("200 OK", {}, "<p>one</p>")});
    ASSERT_TRUE(RunAndWait(form_->btnGetHtml, LoopbackUrl(single, "/page"), 1));
    ASSERT_TRUE(single.Wait());
    ASSERT_EQ(hops->HopTable->rowCount(), 1);
    EXPECT_EQ(hops->RowTexts(0).at(THopWindow::HC_Status), "200 OK");
    EXPECT_EQ(hops->SelectedHop(), 0);
    EXPECT_EQ(hops->RequestHead->toPlainText().split('\n').value(0), "GET /page HTTP/1.0");

    // The main window kept its layout.
    EXPECT_EQ(Layout(), before);

    // Closing the main window closes the hop window too.
    ASSERT_TRUE(hops->isVisible());
    form_->close();
    EXPECT_FALSE(hops->isVisible());
}

TEST_F(WindowHopsTest, TheOutputBoxsContextMenuOpensTheHopWindow) {
    TLoopbackPeer peer;
    ServeAnswers(peer, {Answer("301 Moved Permanently", {"Location: /b"}, ""), Answer("404 Not Found", {}, "")});
    ASSERT_TRUE(RunAndWait(form_->btnGetHeaders1, LoopbackUrl(peer, "/a"), 2));
    ASSERT_TRUE(peer.Wait());

    // The menu keeps the text box's own entries and adds the hop window's, with its shortcut.
    std::unique_ptr<QMenu> menu(form_->NewMemoMenu());
    QStringList texts;
    for (QAction* action : menu->actions()) texts << action->text();
    EXPECT_TRUE(texts.filter("Copy").size() >= 1) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.filter("Select All").size() >= 1) << texts.join('|').toStdString();
    EXPECT_TRUE(menu->actions().contains(form_->actShowHops));
    EXPECT_EQ(form_->actShowHops->text(), "Every hop...");
    EXPECT_EQ(form_->actShowHops->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_H));
    menu.reset();

    // A right click on the output box pops the menu up; its entry opens the hop window.
    QWidget* viewport = form_->Memo1->viewport();
    const QPoint at = viewport->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->actions().contains(form_->actShowHops));
    EXPECT_EQ(form_->HopWindow(), nullptr);
    for (QAction* action : popup->actions())
        if (action->text() == "Every hop...") action->trigger();
    popup->close();
    ASSERT_NE(form_->HopWindow(), nullptr);
    EXPECT_TRUE(form_->HopWindow()->isVisible());
    ASSERT_EQ(form_->HopWindow()->HopTable->rowCount(), 2);
    EXPECT_EQ(form_->HopWindow()->RowTexts(1).at(THopWindow::HC_Status), "404 Not Found");
}

TEST_F(WindowHopsTest, TheTitleNamesTheHopAndAStoppedChainKeepsItsHops) {
    // The first hop redirects at once; the second one's peer reads the request and waits
    // until the connection ends.
    TLoopbackPeer peer;
    peer.Accept().ReadUntil("\r\n\r\n").Send(Answer("302 Found", {"Location: /slow"}, "")).Close();
    std::atomic<bool> asked{false};
    peer.Accept().ReadUntil("\r\n\r\n").Do([&asked](int) { asked = true; }).ReadToClose().Close();
    peer.Start();
    const std::string url = LoopbackUrl(peer, "/start");
    ClickWith(form_->btnGetHeaders1, url);
    const QString second = kDash + "fetching " + QString::fromStdString(url) + " (hop 2)";
    ASSERT_TRUE(RunEventsUntil([&] { return form_->windowTitle() == second; }, 5000)) << form_->windowTitle().toStdString();
    EXPECT_TRUE(form_->Busy());
    ASSERT_TRUE(RunEventsUntil([&] { return asked.load(); }, 5000));

    QTest::keyClick(form_.get(), Qt::Key_Escape);
    ASSERT_TRUE(WaitIdle(3000));
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(form_->MemoLines().back(), "STOPPED");
    EXPECT_EQ(form_->windowTitle(), kDash + "stopped");

    // The hops made until the stop, the stopped one with its error.
    ASSERT_EQ(form_->LastHops().size(), 2u);
    EXPECT_EQ(form_->LastHops()[0].Status, 302);
    EXPECT_FALSE(form_->LastHops()[1].Status.has_value());
    EXPECT_NE(form_->LastHops()[1].Error.Code, 0);
    EXPECT_TRUE(form_->LastHops()[1].RequestSent);
    QTest::keyClick(form_.get(), Qt::Key_H, Qt::ControlModifier);
    THopWindow* hops = form_->HopWindow();
    ASSERT_NE(hops, nullptr);
    ASSERT_EQ(hops->HopTable->rowCount(), 2);
    // The stopped hop says so, in the stopped colour, and the notice tells of the stop.
    EXPECT_EQ(hops->RowTexts(1).at(THopWindow::HC_Status), "stopped");
    EXPECT_EQ(hops->RowState(1), THopWindow::HS_Stopped);
    EXPECT_EQ(hops->HopTable->item(1, THopWindow::HC_Status)->background().color(),
              THopWindow::StateColour(THopWindow::HS_Stopped));
    EXPECT_EQ(hops->RowState(0), THopWindow::HS_Redirect);
    EXPECT_FALSE(hops->Notice->isHidden());
    EXPECT_TRUE(hops->Notice->text().contains("Stopped")) << hops->Notice->text().toStdString();
    hops->SelectHop(1);
    EXPECT_EQ(hops->RequestHead->toPlainText().split('\n').value(0), "GET /slow HTTP/1.0");
    EXPECT_TRUE(hops->ResponseHead->toPlainText().isEmpty());
    EXPECT_EQ(hops->ResponseLabel->text(), "Response head of hop 2 (none received)");

    // The next command starts from the plain title again.
    TLoopbackPeer next;
    ServeAnswers(next, {Answer("200 OK", {}, "")});
    ASSERT_TRUE(RunAndWait(form_->btnGetHeaders2, LoopbackUrl(next), 1));
    EXPECT_EQ(form_->windowTitle(), "Form1");
    EXPECT_EQ(hops->HopTable->rowCount(), 1);
}

}  // namespace
}  // namespace hopcheck::test
