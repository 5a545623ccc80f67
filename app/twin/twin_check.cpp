// SPDX-License-Identifier: MIT
// check run for the twin: the settings its workers share.
#include "app/twin/twin_check.h"

#include <utility>

namespace hopcheck {

int RunTwinCheck(TTwinRun& Run) {
    // Fixed before the workers start: each worker applies them to its own clients. Each URL's
    // chain has a time of its own.
    TCheckFetchSettings settings;
    settings.KeepConnection = Run.Settings->Request.Protocol == "1.1" || Run.Settings->Request.Protocol == "2";
    settings.ShareHttp2 = Run.Settings->Request.Protocol == "2";
    settings.MaxTimeMs = Run.MaxTimeMs;
    settings.Trace = Run.Verbose;
    settings.Run = std::move(Run.Settings);
    return RunCheckCommand(Run.CheckCommand, std::move(settings));
}

}  // namespace hopcheck
