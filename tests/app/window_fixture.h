// Shared pieces of the window tests: a shown window, clicks with a URL, and waiting for a
// command to end while the event loop runs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTest>

#include "app/window/Unit1.h"
#include "tests/app/http_script.h"

// QString in test messages as its text.
inline void PrintTo(const QString& Text, std::ostream* Out) { *Out << '"' << Text.toStdString() << '"'; }

namespace hopcheck::test {

const QString kSep(37, QLatin1Char('-'));

// Runs the event loop until Done() holds, at most TimeoutMs; answers Done().
template <typename TDone>
bool RunEventsUntil(TDone Done, int TimeoutMs = 10000) {
    const QDeadlineTimer deadline(TimeoutMs);
    while (!Done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return Done();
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
