// SPDX-License-Identifier: MIT
// The three commands of the main window, shared with the command-line twin: each hands the
// lines it writes, in order, to a line sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "app/core/FetchWrap1.h"

namespace hopcheck {

// Where a command writes its lines. Each line is a text in which a CR LF continues it over
// several lines. A document (the body of a response) is handed over as its bytes, with its
// line ends as they came: a sink with a document form takes those bytes in place (they stay
// valid only during the call); a sink with the line form only gets them as one line with
// every CR LF and every lone LF made CR LF, as NormaliseLineBreaks makes them.
class TLineSink {
public:
    using TLineForm = std::function<void(const std::string& Line)>;
    using TDocumentForm = std::function<void(const char* Data, size_t Size)>;

    TLineSink() = default;
    // A sink of the line form only (any callable taking a line).
    template <typename TLine, typename = std::enable_if_t<!std::is_same_v<std::decay_t<TLine>, TLineSink> &&
                                                          std::is_constructible_v<TLineForm, TLine>>>
    TLineSink(TLine Line) : line_(std::move(Line)) {}
    TLineSink(TLineForm Line, TDocumentForm Document) : line_(std::move(Line)), document_(std::move(Document)) {}

    // Writes one line.
    void operator()(const std::string& Line) const { line_(Line); }
    // Writes a document's bytes as one line.
    void Document(const char* Data, size_t Size) const;
    explicit operator bool() const { return static_cast<bool>(line_); }

private:
    TLineForm line_;
    TDocumentForm document_;
};

// How a command ended: the outcome of its record and, after a network error, its failure.
struct TCommandResult {
    // The outcome of the command's record.
    TFetchResult Outcome = FR_GeneralError;
    // The failure after a network error; else Code 0.
    TFailure Error;
};

// "-------------------------------------" (37 hyphens), written before and after each report.
extern const char* const kSeparator;

// The three commands of the window, by kind:
// CK_GetHeaders1, "Get Headers (eg.1)": sets StatusEcho to AddLine, fetches Url with a client
//   per hop and writes the separator, the last response's header text, the URL reached and
//   Url. Echo stays off (see StatusEcho), so no per-hop text is written.
// CK_GetHeaders2, "Get Headers (eg.2)": the same with one client for every hop, and the
//   outcome's message.
// CK_GetHtml, "Get HTML": writes the separator, the last response's document with its line
//   breaks made CR LF, and the separator.
enum TCommandKind : uint8_t { CK_GetHeaders1 = 0, CK_GetHeaders2 = 1, CK_GetHtml = 2 };
// "headers1", "headers2" and "html"; false for any other name.
bool CommandKindByName(const std::string& Name, TCommandKind& Kind);
// Runs the command of Kind with fetch options (the run's settings, observers, the redirect
// rules);
// FinalUrl, when given, receives the URL the chain reached.
TCommandResult RunFetchCommand(TCommandKind Kind, const std::string& Url, const TLineSink& AddLine,
                               const TFetchOptions& Options, std::string* FinalUrl = nullptr);

// The message of the second command for Outcome.
std::string OutcomeMessage(TFetchResult Outcome);

// Replaces every CR LF by LF and then every LF by CR LF, in place: CR LF and a lone LF end as
// CR LF, a lone CR stays.
void NormaliseLineBreaks(std::string& Text);
// Text with every CR LF replaced by LF: how a written line is split into lines of output.
// A document's bytes converted so give what its normalised line converts to.
std::string CrLfToLf(const std::string& Text);
std::string CrLfToLf(const char* Text, size_t Size);
// Appends Text to Report as a line of the report as output shows it: CrLfToLf, then LF.
void AppendReportLine(std::string& Report, const char* Text, size_t Size);

}  // namespace hopcheck
