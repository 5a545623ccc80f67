// SPDX-License-Identifier: MIT
// Benchmark of showing a large document in the window. The display alone: the whole text
// converted and appended to Memo1 in one call (the window's thread blocked throughout) beside
// the text converted first (as the worker thread does) and inserted piece by piece through the
// event loop. The whole command against a loopback peer: Get HTML run on the window's thread
// with each line appended at once, beside the button's click (worker thread, pieces). Prints
// each wall time and the longest time the event loop went unserved. Then single-line documents
// of 1 to 8 MB, with spaces and without, shown in the wrapping box (time per MB, the longest
// wait of the event loop), and what Memo1 holds per byte beside a bare QPlainTextEdit holding
// the same text, for short lines and long ones, and after Clear.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <malloc.h>

#include <QAction>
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
    figures.Lines = static_cast<int>(Form.MemoLines().size());
    return figures;
}

// One line of Megabytes MB: words of 2 to 12 letters between spaces, or (Spaces false) letters
// only, the way a minified page has no place to break.
std::string OneLine(int Megabytes, bool Spaces) {
    const size_t size = static_cast<size_t>(Megabytes) << 20;
    std::string line;
    line.reserve(size);
    uint32_t state = 7;
    while (line.size() < size) {
        state = state * 1103515245u + 12345u;
        line.append(2 + (state >> 16) % 11, static_cast<char>('a' + (state >> 8) % 26));
        if (Spaces) line += ' ';
    }
    line.resize(size);
    return line;
}

// The bytes the heap holds in use now.
double HeapBytes() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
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


// Shows Text (as a command's lines come, made ready first) in a fresh window and paints it;
// the figures from the insertion's start to the painted window.
TFigures ShowInWindow(const std::string& Text) {
    TForm1 form;
    form.show();
    QCoreApplication::processEvents();
    QString shown = TForm1::DisplayDocument(Text.data(), Text.size());
    TFigures figures = Measure(form, [&] { form.AddShownLine(std::move(shown)); },
                               [&] { return !form.Busy(); });
    const Clock::time_point paint = Clock::now();
    form.grab();
    figures.TotalMs += MsBetween(paint, Clock::now());
    return figures;
}

// Heap bytes a shown box holds for Text beyond the empty box: Memo1 of a window (through the
// window's own insertion), or a bare QPlainTextEdit of the same size given the text at once.
// Cleared tells what Memo1 still holds after Clear.
double BoxCost(const std::string& Text, bool Bare, double* Cleared = nullptr) {
    if (Bare) {
        QPlainTextEdit box;
        box.resize(568, 463);
        box.show();
        QCoreApplication::processEvents();
        const double before = HeapBytes();
        box.setPlainText(TForm1::DisplayDocument(Text.data(), Text.size()));
        QCoreApplication::processEvents();
        box.grab();
        return HeapBytes() - before;
    }
    TForm1 form;
    form.show();
    QCoreApplication::processEvents();
    form.actClear->trigger();
    const double before = HeapBytes();
    form.AddShownLine(TForm1::DisplayDocument(Text.data(), Text.size()));
    while (form.Busy()) QCoreApplication::processEvents(QEventLoop::AllEvents);
    form.grab();
    const double cost = HeapBytes() - before;
    if (Cleared) {
        form.actClear->trigger();
        QCoreApplication::processEvents();
        *Cleared = HeapBytes() - before;
    }
    return cost;
}

// Long lines and memory; false when a goal is missed.
bool LongLinesAndMemory() {
    bool met = true;
    std::printf("one line of 1 to 8 MB shown in Memo1 (wrapping), made ready, inserted and painted (fastest of 5):\n");
    // A first window warms the caches (fonts, glyphs, the heap) that every later one finds.
    ShowInWindow(OneLine(1, true));
    for (const bool spaces : {true, false}) {
        double fastest = 0, slowest = 0, longestGap = 0, oneMb = 0;
        for (const int mb : {1, 2, 4, 8}) {
            // The fastest of five runs: the least disturbed by whatever else the machine does.
            const std::string line = OneLine(mb, spaces);
            TFigures f = ShowInWindow(line);
            for (int run = 0; run < 4; ++run) {
                const TFigures again = ShowInWindow(line);
                if (again.TotalMs < f.TotalMs) f = again;
            }
            const double perMb = f.TotalMs / mb;
            std::printf("  %-14s %d MB: %7.0f ms, %6.0f ms per MB, event loop unserved for %4.0f ms, %d lines\n",
                        spaces ? "with spaces" : "without spaces", mb, f.TotalMs, perMb, f.LongestGapMs, f.Lines);
            fastest = fastest == 0 ? perMb : std::min(fastest, perMb);
            slowest = std::max(slowest, perMb);
            longestGap = std::max(longestGap, f.LongestGapMs);
            if (mb == 1) oneMb = f.TotalMs;
        }
        const double spread = slowest / fastest;
        std::printf("  %s: time per MB from %.0f to %.0f ms, spread %.2f (goal <= 1.50); 1 MB in %.0f ms (goal <= 2000); "
                    "longest wait %.0f ms (goal <= 100)\n",
                    spaces ? "with spaces" : "without spaces", fastest, slowest, spread, oneMb, longestGap);
        met = met && spread <= 1.5 && oneMb <= 2000 && longestGap <= 100;
    }
    std::printf("heap held per byte of text, Memo1 beside a bare QPlainTextEdit with the same text:\n");
    struct TDoc {
        const char* Name;
        std::string Text;
    };
    std::string shortLines = Page(8);
    NormaliseLineBreaks(shortLines);
    const TDoc docs[] = {{"short lines, 8 MB", shortLines}, {"one line, 8 MB", OneLine(8, true)}};
    for (const TDoc& doc : docs) {
        double cleared = 0;
        const double memo = BoxCost(doc.Text, false, &cleared);
        const double bare = BoxCost(doc.Text, true);
        const double bytes = static_cast<double>(doc.Text.size());
        std::printf("  %-18s Memo1 %6.2f, bare %6.2f bytes per byte: ratio %.2f (goal <= 1.50); after Clear %.2f\n",
                    doc.Name, memo / bytes, bare / bytes, memo / bare, cleared / bytes);
        met = met && memo <= 1.5 * bare;
    }
    // The whole command three times over: what each Get HTML leaves held, beside the bare box.
    {
        TForm1 form;
        form.show();
        QCoreApplication::processEvents();
        const double bare = BoxCost(shortLines, true);
        const double before = HeapBytes();
        std::printf("  Get HTML of the short lines three times, heap held after each:");
        double held = 0;
        for (int i = 0; i < 3; ++i) {
            test::TLoopbackPeer peer;
            ServePage(peer, shortLines);
            form.Edit1->setText(QString::fromStdString("http://127.0.0.1:" + peer.PortText() + "/"));
            form.btnGetHtml->click();
            while (form.Busy()) QCoreApplication::processEvents(QEventLoop::AllEvents);
            form.grab();
            held = HeapBytes() - before;
            std::printf(" %.2f", held / static_cast<double>(shortLines.size()));
        }
        std::printf(" bytes per byte: %.2f per page beside the bare box (goal <= 1.50)\n", held / 3 / bare);
        met = met && held / 3 <= 1.5 * bare;
        form.actClear->trigger();
        QCoreApplication::processEvents();
        std::printf("  after Clear: %.2f bytes per byte\n", (HeapBytes() - before) / static_cast<double>(shortLines.size()));
    }
    return met;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TSocketModuleScope modules;
    // "long" runs only the long lines and the memory figures.
    if (argc > 1 && std::string(argv[1]) == "long") return LongLinesAndMemory() ? 0 : 1;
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
    const bool met = LongLinesAndMemory();
    return whole.Lines == pieces.Lines && blocking.Lines == worker.Lines && met ? 0 : 1;
}
