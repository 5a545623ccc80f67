// SPDX-License-Identifier: MIT
// One of the three commands run for the twin: its fetch options with the hop recorder, the
// report's sink, the JSON document, the trace and the errors on stderr.
#include "app/twin/twin_fetch.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/core/FetchWrap1.h"
#include "app/core/Unit1_commands.h"
#include "app/core/failure.h"
#include "app/core/reportwriter.h"
#include "app/hops/hopjson.h"
#include "app/hops/jsonstring.h"
#include "app/hops/hoprecorder.h"
#include "app/hops/hoptrace.h"
#include "app/twin/twin_exit.h"
#include "app/twin/twin_output.h"
#include "app/twin/twin_writeout.h"
#include "http/httpclient.h"
#include "socket/lookupcache.h"
#include "socket/tlssessioncache.h"
#include "util/textutil.h"
#include "util/ticks.h"

namespace hopcheck {

namespace {

void WriteOut(const std::string& Text) { std::fwrite(Text.data(), 1, Text.size(), stdout); }

// An error line on stderr, unless -s keeps it back.
void ErrorLine(const TTwinRun& Run, const std::string& Line) {
    if (Run.ShowErrors) std::fprintf(stderr, "%s\n", Line.c_str());
}

void WriteTrace(const std::vector<std::string>& Lines) {
    for (const std::string& line : Lines) std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// -w's text after the report, each piece on its stream.
void WriteOutAfterReport(const std::vector<TWriteOutPiece>& Pieces) {
    for (const TWriteOutPiece& piece : Pieces) {
        std::FILE* to = piece.ToStderr ? stderr : stdout;
        std::fwrite(piece.Text.data(), 1, piece.Text.size(), to);
        std::fflush(to);
    }
}

// The chain's fetch options: the run's settings, its time from now on, and the recorder
// watching every hop when the trace or the JSON document needs them.
TFetchOptions FetchOptionsOfRun(const TTwinRun& Run, THopRecorder& Recorder) {
    // The whole command's time counts from here: every client of the chain shares one deadline.
    if (Run.MaxTimeMs > 0) Run.Settings->Deadline = TDeadline::After(Run.MaxTimeMs);
    TFetchOptions fetch = FetchOptionsFor(Run.Settings, Run.Url);
    // The hops also name what ended a chain that did not end well.
    fetch.Observers.push_back(&Recorder);
    if (Run.Verbose)
        Recorder.OnHopDone = [](const THopRecord& Hop, int Index) { WriteTrace(HopTraceLines(Hop, Index)); };
    return fetch;
}

// The line on stderr for an outcome that is neither a success nor a network error (which
// has its failure line): what ended the chain, with the loop's URLs for a loop; "" for none.
std::string OutcomeLine(TFetchResult Outcome, const std::vector<THopRecord>& Hops,
                        const std::optional<TRedirectLoop>& Loop, const std::string& FinalUrl) {
    const std::string last = UrlWithoutPassword(FinalUrl);
    switch (Outcome) {
        case FR_NoLocation: {
            const std::string status = !Hops.empty() && Hops.back().Status ? std::to_string(*Hops.back().Status) + " " : "";
            return "error: redirect without a location (status " + status + "from " + last + ")";
        }
        case FR_TooManyRedirects: {
            if (!Loop || Loop->Urls.empty()) {
                const int followed = FollowedRedirects(Hops);
                return "error: too many redirects (" + std::to_string(followed) + " followed, the last to " + last + ")";
            }
            std::string path;
            for (const std::string& url : Loop->Urls) path += UrlWithoutPassword(url) + " -> ";
            return "error: too many redirects, a loop: " + path + UrlWithoutPassword(Loop->Urls.front());
        }
        case FR_GeneralError:
            return "error: general error";
        default:
            return std::string();
    }
}

// The JSON document of the run: the command, its outcome, the report and the hops. The
// header commands' report is kept as text (ReportText) and written with its URLs and
// credentials masked; html's, whose report is the document, was written into Streamed as
// it came and goes out as it stands.
void WriteRunDocument(const TTwinRun& Run, const TCommandResult& Result, const std::string& FinalUrl,
                      const std::string& ReportText, TJsonLinesArray* Streamed, THopRecorder& Recorder,
                      const std::optional<TRedirectLoop>& Loop) {
    THopReport report;
    report.Command = Run.Command;
    report.Url = Run.Url;
    report.Outcome = Result.Outcome;
    report.FinalUrl = FinalUrl;
    report.Hops = Recorder.TakeHops();
    report.Loop = Loop;
    if (!Streamed) {
        report.Report = SplitLines(ReportText);
        WriteOut(HopReportJson(report));
        return;
    }
    std::string before, after;
    HopReportJsonAround(report, 2, before, after);
    WriteOut(before);
    WriteOut(Streamed->Take());
    WriteOut(after);
}

}  // namespace

int RunTwinFetch(const TTwinRun& Run) {
    // The hops of the chain look each name up once (kept 60 s) and resume the TLS session
    // of a server met before, as check's workers do.
    TLookupCache lookups(60000);
    const TLookupCache::TScope lookupScope(lookups);
    TTlsSessionCache sessions;
    const TTlsSessionCache::TScope sessionScope(sessions);
    THopRecorder recorder;
    TFetchOptions fetch = FetchOptionsOfRun(Run, recorder);
    // -o: the bodies are counted, not kept, and the last response's goes to the file as it
    // comes; html's report then has no document, and standard output gets nothing.
    std::optional<TBodyFile> bodyFile;
    if (Run.Output) {
        bodyFile.emplace(*Run.Output, Run.Settings->AllRedirects);
        if (!bodyFile->Open()) {
            ErrorLine(Run, "error: " + bodyFile->Problem());
            return kTwinExitWrite;
        }
        fetch.CountBodiesOnly = true;
        fetch.Observers.push_back(&*bodyFile);
    }
    const bool noReport = Run.Output && Run.Kind == CK_GetHtml;

    // The report as standard output shows it: each line's CR LFs become LF and the line ends
    // with LF. The text format writes it as it comes. The JSON document keeps the header
    // commands' report for its "report"; html's (the document) is written as JSON strings as
    // it comes, straight from the document, so that no copy of a large body is made.
    TReportWriter writer(stdout);
    std::string reportText;
    TJsonLinesArray reportJson(2);
    const bool streamed = Run.Json && Run.Kind == CK_GetHtml;
    const TLineSink keep(
        [&reportText](const std::string& Line) { AppendReportLine(reportText, Line.data(), Line.size()); },
        [&reportText](const char* Data, size_t Size) { AppendReportLine(reportText, Data, Size); });
    const TLineSink stream([&reportJson](const std::string& Line) { reportJson.AddText(Line); },
                           [&reportJson](const char* Data, size_t Size) { reportJson.AddText(Data, Size); });
    const TLineSink none([](const std::string&) {}, [](const char*, size_t) {});
    const TLineSink sink = noReport ? none : !Run.Json ? writer.Sink() : streamed ? stream : keep;

    int status = FR_GeneralError;
    try {
        std::string finalUrl;
        const TCommandResult result = RunFetchCommand(Run.Kind, Run.Url, sink, fetch, &finalUrl);
        status = result.Outcome;
        writer.Flush();
        if (bodyFile && !bodyFile->Close()) {
            ErrorLine(Run, "error: " + bodyFile->Problem());
            status = kTwinExitWrite;
        }
        const std::optional<TRedirectLoop> loop = FindRedirectLoop(recorder.Hops(), result.Outcome);
        if (Run.Verbose && loop) WriteTrace({LoopTraceLine(*loop)});
        // Read before the JSON document takes the hops, as is the outcome's line below.
        const std::vector<TWriteOutPiece> writeOut =
            Run.WriteOut ? ExpandWriteOut(*Run.WriteOut, recorder.Hops(), finalUrl) : std::vector<TWriteOutPiece>();
        const int32_t last = recorder.Hops().empty() ? 0 : recorder.Hops().back().Status.value_or(0);
        const std::string line = OutcomeLine(result.Outcome, recorder.Hops(), loop, finalUrl);
        if (Run.Json) WriteRunDocument(Run, result, finalUrl, reportText, streamed ? &reportJson : nullptr, recorder, loop);
        std::fflush(stdout);
        WriteOutAfterReport(writeOut);
        if (result.Outcome == FR_NetworkError) ErrorLine(Run, FailureLine(result.Error));
        if (!line.empty()) ErrorLine(Run, EscapeForTerminal(line));
        if (Run.Fail && status == FR_Ok && last >= 400) {
            ErrorLine(Run, EscapeForTerminal("error: the server answered " + std::to_string(last) + " (from " +
                                             UrlWithoutPassword(finalUrl) + ")"));
            status = kTwinExitHttpError;
        }
    } catch (const std::exception& e) {
        writer.Flush();
        std::fflush(stdout);
        ErrorLine(Run, std::string("error: ") + e.what());
    }
    StatusEcho = nullptr;
    if (!writer.Flush() || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        ErrorLine(Run, "error: the report could not be written to standard output");
        return kTwinExitOutput;
    }
    return status;
}

}  // namespace hopcheck
