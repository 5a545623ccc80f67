// SPDX-License-Identifier: MIT
// Shared pieces of the window tests: a shown window, clicks with a URL, waiting for a command
// to end while the event loop runs, closing the message boxes a test brings up, and clicks
// on a table's cells.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "app/window/Unit1.h"
#include "tests/app/http_script.h"

// QString in test messages as its text.
inline void PrintTo(const QString& Text, std::ostream* Out) { *Out << '"' << Text.toStdString() << '"'; }

namespace hopcheck::test {

const QString kSep(37, QLatin1Char('-'));
// The start of the main window's title while a command runs and after one went wrong.
const QString kDash = QString::fromUtf8("Form1 \xe2\x80\x94 ");

// The URL of Path on Peer.
inline std::string LoopbackUrl(const TLoopbackPeer& Peer, const std::string& Path = "/") {
    return "http://127.0.0.1:" + Peer.PortText() + Path;
}

// Runs the event loop until Done() holds, at most TimeoutMs; answers Done().
template <typename TDone>
bool RunEventsUntil(TDone Done, int TimeoutMs = 10000) {
    const QDeadlineTimer deadline(TimeoutMs);
    while (!Done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return Done();
}

// Closes every message box that comes up while it polls (every 20 ms, for at most 10 s, from
// its construction until Stop or its end), keeping the text of the last one. A modal box
// runs its own event loop, which the polls run in.
class TMessageBoxCloser {
public:
    TMessageBoxCloser() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this]() {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown_ = box->text();
                box->done(QMessageBox::Ok);
            }
            if (++polls_ > kMaxPolls) timer_.stop();
        });
        timer_.start();
    }
    TMessageBoxCloser(const TMessageBoxCloser&) = delete;
    TMessageBoxCloser& operator=(const TMessageBoxCloser&) = delete;

    void Stop() { timer_.stop(); }
    // The text of the last box closed; empty before the first.
    const QString& Shown() const { return shown_; }

private:
    static constexpr int kMaxPolls = 500;
    QTimer timer_;
    QString shown_;
    int polls_ = 0;
};

// Clicks the cell of Table at Row and Column.
inline void ClickCell(QTableWidget* Table, int Row, int Column) {
    const QRect cell = Table->visualItemRect(Table->item(Row, Column));
    QTest::mouseClick(Table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        form_ = std::make_unique<TForm1>();
        form_->SetRunSettings(clients_.Settings());
        form_->show();
    }
    void TearDown() override { form_.reset(); }

    void ClickWith(QPushButton* Button, const std::string& Url) {
        form_->Edit1->setText(QString::fromStdString(Url));
        QTest::mouseClick(Button, Qt::LeftButton);
    }
    // Runs the event loop until the window's command has ended.
    bool WaitIdle(int TimeoutMs = 10000) {
        return RunEventsUntil([this] { return !form_->Busy(); }, TimeoutMs);
    }
    // Clicks Button with Url and waits until the command has ended.
    void RunWith(QPushButton* Button, const std::string& Url) {
        ClickWith(Button, Url);
        ASSERT_TRUE(WaitIdle());
    }

    std::unique_ptr<TForm1> form_;
    TShortClients clients_;
};

}  // namespace hopcheck::test
