// Benchmark of showing a large document in the window. The display alone: the whole text
// converted and appended to Memo1 in one call (the window's thread blocked throughout) beside
// the text converted first (as the worker thread does) and inserted piece by piece through the
// event loop. The whole command against a loopback peer: Get HTML run on the window's thread
// with each line appended at once, beside the button's click (worker thread, pieces). Prints
// each wall time and the longest time the event loop went unserved.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "app/window/Unit1.h"
#include "app/core/Unit1_commands.h"
#include "app/window/Unit1_text.h"
#include "socket/blocksocket_module.h"
#include "tests/support/loopback_peer.h"

using namespace hopcheck;
using Clock = std::chrono::steady_clock;

namespace {

double MsBetween(Clock::time_point From, Clock::time_point To) {
    return std::chrono::duration<double, std::milli>(To - From).count();
}

// A page of Megabytes MB: lines of 40 to 120 characters ending in CR LF.
std::string Page(int Megabytes) {
    std::string page;
    const size_t size = static_cast<size_t>(Megabytes) << 20;
    page.reserve(size + 256);
    for (int i = 0; page.size() < size; ++i)
        page += "<p>line " + std::to_string(i) + " " + std::string(40 + i % 80, 'x') + "</p>\r\n";
    return page;
}

struct TFigures {
    double TotalMs = 0;
    double LongestGapMs = 0;
    int Lines = 0;
};

// Runs Show, then the event loop until Done; a 0 ms timer records the longest gap between
// two turns of the loop, counted from Show's start.
template <typename TShow, typename TDone>
TFigures Measure(TForm1& Form, TShow Show, TDone Done) {
    TFigures figures;
    Clock::time_point last = Clock::now();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        figures.LongestGapMs = std::max(figures.LongestGapMs, MsBetween(last, now));
        last = now;
    });
    ticker.start(0);
    const Clock::time_point start = Clock::now();
    last = start;
    Show();
    while (!Done()) QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    figures.TotalMs = MsBetween(start, Clock::now());
    ticker.stop();
    figures.Lines = Form.Memo1->document()->blockCount();
    return figures;
}

void Print(const char* Name, const TFigures& Figures, double ExtraMs = 0) {
    std::printf("%-28s %8.0f ms, event loop unserved for %8.0f ms, %d lines\n", Name, Figures.TotalMs + ExtraMs,
                Figures.LongestGapMs, Figures.Lines);
}

// Scripts Peer to answer one request with Page as an HTTP/1.0 body by length.
void ServePage(test::TLoopbackPeer& Peer, const std::string& Page) {
    Peer.StepTimeoutMs = 60000;
    Peer.Accept()
        .ReadUntil("\r\n\r\n")
        .Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(Page.size()) + "\r\n\r\n" + Page)
        .Close();
    Peer.Start();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TSocketModuleScope modules;
    const int megabytes = argc > 1 ? std::atoi(argv[1]) : 50;
    std::string page = Page(megabytes);
    NormaliseLineBreaks(page);
    std::printf("page: %d MB, %zu bytes\n", megabytes, page.size());

    TFigures whole, pieces;
    double convertMs = 0;
    {
        TForm1 form;
        form.show();
        QCoreApplication::processEvents();
        whole = Measure(
            form,
            [&] { form.Memo1->appendPlainText(DisplayDocument(page.data(), page.size())); },
            [] { return true; });
    }
    {
        TForm1 form;
        form.show();
        QCoreApplication::processEvents();
        // A command's lines are made ready for the box on the worker thread.
        const Clock::time_point start = Clock::now();
        QString shown = TForm1::DisplayDocument(page.data(), page.size());
        convertMs = MsBetween(start, Clock::now());
        pieces = Measure(form, [&] { form.AddShownLine(std::move(shown)); }, [&] { return !form.Busy(); });
    }
    TFigures blocking, worker;
    const std::string url = "http://127.0.0.1:";
    {
        // Today's way: the command on the window's thread, each line appended at once.
        TForm1 form;
        form.show();
        QCoreApplication::processEvents();
        test::TLoopbackPeer peer;
        ServePage(peer, page);
        blocking = Measure(
            form,
            [&] {
                RunFetchCommand(CK_GetHtml, url + peer.PortText() + "/",
                               TLineSink([&](const std::string& Line) { form.EchoToMemo(Line); },
                                         [&](const char* Data, size_t Size) {
                                             form.Memo1->appendPlainText(DisplayDocument(Data, Size));
                                         }),
                                TFetchOptions());
            },
            [] { return true; });
    }
    {
        TForm1 form;
        form.show();
        QCoreApplication::processEvents();
        test::TLoopbackPeer peer;
        ServePage(peer, page);
        form.Edit1->setText(QString::fromStdString(url + peer.PortText() + "/"));
        worker = Measure(form, [&] { form.btnGetHtml->click(); }, [&] { return !form.Busy(); });
    }
    std::printf("display alone:\n");
    Print("  one call", whole);
    Print("  in pieces (+ conversion)", pieces, convertMs);
    std::printf("  ratio: %.2f\n", (pieces.TotalMs + convertMs) / whole.TotalMs);
    std::printf("Get HTML against a loopback peer, from the click to the last line:\n");
    Print("  on the window's thread", blocking);
    Print("  on the worker thread", worker);
    std::printf("  ratio: %.2f\n", worker.TotalMs / blocking.TotalMs);
    return whole.Lines == pieces.Lines && blocking.Lines == worker.Lines ? 0 : 1;
}
