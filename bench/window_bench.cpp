// Benchmark of showing a large document in the window: the whole text converted and appended
// to Memo1 in one call (the window's thread blocked throughout) beside the text converted
// first (as the worker thread does) and inserted piece by piece through the event loop.
// Prints each wall time and the longest time the event loop went unserved.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>

#include "app/Unit1.h"
#include "app/Unit1_commands.h"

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

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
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
            [&] {
                QString text = TForm1::ToDisplayText(CrLfToLf(page));
                TForm1::MarkLineBreaks(text);
                form.Memo1->appendPlainText(text);
            },
            [] { return true; });
    }
    {
        TForm1 form;
        form.show();
        QCoreApplication::processEvents();
        // A command's lines are made ready for the box on the worker thread.
        const Clock::time_point start = Clock::now();
        QString shown = TForm1::DisplayLine(page);
        convertMs = MsBetween(start, Clock::now());
        pieces = Measure(form, [&] { form.AddShownLine(std::move(shown)); }, [&] { return !form.Busy(); });
    }
    std::printf("one call:  %8.0f ms, event loop unserved for %8.0f ms, %d lines\n", whole.TotalMs,
                whole.LongestGapMs, whole.Lines);
    std::printf("in pieces: %8.0f ms, event loop unserved for %8.0f ms, %d lines\n", pieces.TotalMs,
                pieces.LongestGapMs, pieces.Lines);
    std::printf("           + %8.0f ms to make the text ready, on the worker thread\n", convertMs);
    std::printf("ratio pieces (with the conversion) / one call: %.2f\n", (pieces.TotalMs + convertMs) / whole.TotalMs);
    return whole.Lines == pieces.Lines ? 0 : 1;
}
