// The three commands of the main window, shared with the command-line twin: each hands the
// lines it writes, in order, to a line sink.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/FetchWrap1.h"

namespace hopcheck {

// Takes one written line; a CR LF inside the text continues it over several lines.
using TLineSink = std::function<void(const std::string& Line)>;

// How a command ended: the outcome of its record and, after a network error, the socket's
// error code and text.
struct TCommandResult {
    // The outcome of the command's record.
    TFetchResult Outcome = FR_GeneralError;
    // The socket's LastErrorCode and LastErrorText after a network error; else 0 and empty.
    int32_t ErrorCode = 0;
    std::string ErrorText;
    // Why the TLS library refused, when a TLS session failed (e.g. "certificate has expired");
    // else empty.
    std::string ErrorReason;
};

// "-------------------------------------" (37 hyphens), written before and after each report.
extern const char* const kSeparator;

// "Get Headers (eg.1)": sets StatusEcho to AddLine, fetches Url with a client per hop and
// writes the separator, the last response's header text, the URL reached and Url. Echo
// stays off (see StatusEcho), so no per-hop text is written.
TCommandResult CommandGetHeaders1(const std::string& Url, const TLineSink& AddLine);
// "Get Headers (eg.2)": the same with one client for every hop, and the outcome's message.
TCommandResult CommandGetHeaders2(const std::string& Url, const TLineSink& AddLine);
// "Get HTML": writes the separator, the last response's document with its line breaks made
// CR LF, and the separator.
TCommandResult CommandGetHtml(const std::string& Url, const TLineSink& AddLine);

// The message of the second command for Outcome.
std::string OutcomeMessage(TFetchResult Outcome);

// Replaces every CR LF by LF and then every LF by CR LF, in place: CR LF and a lone LF end as
// CR LF, a lone CR stays.
void NormaliseLineBreaks(std::string& Text);
// Text with every CR LF replaced by LF: how a written line is split into lines of output.
std::string CrLfToLf(const std::string& Text);

}  // namespace hopcheck
