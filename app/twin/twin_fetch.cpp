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
#include "http/httpclient.h"
#include "util/textutil.h"
#include "util/ticks.h"

namespace hopcheck {

namespace {

void WriteOut(const std::string& Text) { std::fwrite(Text.data(), 1, Text.size(), stdout); }

void WriteTrace(const std::vector<std::string>& Lines) {
    for (const std::string& line : Lines) std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// The chain's fetch options: the run's settings, its time from now on, and the recorder
// watching every hop when the trace or the JSON document needs them.
TFetchOptions FetchOptionsOfRun(const TTwinRun& Run, THopRecorder& Recorder) {
    // The whole command's time counts from here: every client of the chain shares one deadline.
    if (Run.MaxTimeMs > 0) Run.Settings->Deadline = TDeadline::After(Run.MaxTimeMs);
    TFetchOptions fetch = FetchOptionsFor(Run.Settings, Run.Url);
    if (Run.Verbose || Run.Json) fetch.Observers.push_back(&Recorder);
    if (Run.Verbose)
        Recorder.OnHopDone = [](const THopRecord& Hop, int Index) { WriteTrace(HopTraceLines(Hop, Index)); };
    return fetch;
}

// Writes the JSON document of the run: the command, its outcome, the report's array (taken
// from Report, written as it stands) and the hops.
void WriteRunDocument(const TTwinRun& Run, const TCommandResult& Result, const std::string& FinalUrl,
                      TJsonLinesArray& Report, THopRecorder& Recorder, const std::optional<TRedirectLoop>& Loop) {
    THopReport report;
    report.Command = Run.Command;
    report.Url = Run.Url;
    report.Outcome = Result.Outcome;
    report.FinalUrl = FinalUrl;
    report.Hops = Recorder.TakeHops();
    report.Loop = Loop;
    std::string before, after;
    HopReportJsonAround(report, 2, before, after);
    WriteOut(before);
    WriteOut(Report.Take());
    WriteOut(after);
}

}  // namespace

int RunTwinFetch(const TTwinRun& Run) {
    THopRecorder recorder;
    const TFetchOptions fetch = FetchOptionsOfRun(Run, recorder);

    // The report as standard output shows it: each line's CR LFs become LF and the line ends
    // with LF. The text format writes it as it comes; the JSON document writes its lines as
    // JSON strings as they come, straight from the document, for its "report".
    TReportWriter writer(stdout);
    TJsonLinesArray reportJson(2);
    const TLineSink keep([&reportJson](const std::string& Line) { reportJson.AddText(Line); },
                         [&reportJson](const char* Data, size_t Size) { reportJson.AddText(Data, Size); });
    const TLineSink sink = Run.Json ? keep : writer.Sink();

    int status = FR_GeneralError;
    try {
        std::string finalUrl;
        const TCommandResult result = RunFetchCommand(Run.Kind, Run.Url, sink, fetch, &finalUrl);
        status = result.Outcome;
        writer.Flush();
        const std::optional<TRedirectLoop> loop = FindRedirectLoop(recorder.Hops(), result.Outcome);
        if (Run.Verbose && loop) WriteTrace({LoopTraceLine(*loop)});
        if (Run.Json) WriteRunDocument(Run, result, finalUrl, reportJson, recorder, loop);
        std::fflush(stdout);
        if (result.Outcome == FR_NetworkError) std::fprintf(stderr, "%s\n", FailureLine(result.Error).c_str());
    } catch (const std::exception& e) {
        writer.Flush();
        std::fflush(stdout);
        std::fprintf(stderr, "error: %s\n", e.what());
    }
    StatusEcho = nullptr;
    if (!writer.Flush() || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "error: the report could not be written to standard output\n");
        return kTwinExitOutput;
    }
    return status;
}

}  // namespace hopcheck
