// SPDX-License-Identifier: MIT
// hopcheck-cli: the window's three commands in a terminal, writing the same lines to stdout;
// with -v a trace of every hop on stderr, with --format json one JSON document instead; and
// check, which checks a list of URLs in parallel, and summary, which sums check's results.
#include <cstdio>
#include <optional>
#include <string>

#include "app/check/check_summary.h"
#include "app/core/version.h"
#include "app/twin/twin_check.h"
#include "app/twin/twin_command_line.h"
#include "app/twin/twin_exit.h"
#include "app/twin/twin_fetch.h"
#include "app/twin/twin_help.h"
#include "app/twin/twin_settings.h"
#include "socket/blocksocket.h"
#include "socket/blocksocket_module.h"

int main(int argc, char** argv) {
    using namespace hopcheck;
    TTwinCommandLine line;
    std::string error;
    if (!ParseTwinCommandLine(argc, argv, line, error)) return BadArgument(error);
    if (line.Help) {
        std::fputs(TwinHelpText().c_str(), stdout);
        return 0;
    }
    if (line.Version) {
        std::fputs(VersionReport("hopcheck-cli").c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : kTwinExitOutput;
    }
    TTwinRun run;
    if (!MakeTwinRun(line, run)) return run.RefusedWith;
    if (run.Summary) return RunSummaryCommand(run.Url);

    std::optional<TSocketModuleScope> modules;
    try {
        modules.emplace();
    } catch (const ESocketError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kTwinExitUnavailable;
    }
    return run.Check ? RunTwinCheck(run) : RunTwinFetch(run);
}
