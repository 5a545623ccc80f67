// SPDX-License-Identifier: MIT
// The three commands of the main window, shared with the command-line twin.
#include "app/core/Unit1_commands.h"

#include <cstring>
#include <memory>

#include "app/core/lineends.h"
#include "http/httpclient.h"
#include "util/stream.h"

namespace hopcheck {

// Runs a fetch and reports it through a TLineSink. RunFetchCommand picks the routine for the kind
// of command; each routine follows the redirects, writes its report between two separators, hands
// back the last URL when asked and returns the outcome with its error. The remaining functions
// convert line breaks: to CR LF for a document sent as a line, to LF for terminal or report text.
const char* const kSeparator = "-------------------------------------";

// FR_GeneralError leaves the switch for the last return, which also serves a value outside the
// enumeration.
std::string OutcomeMessage(TFetchResult Outcome) {
    switch (Outcome) {
        case FR_Ok:
            return "Good, the DOMAIN IS ACTIVE (still could be 404, 200, 301 though)";
        case FR_NetworkError:
            return "NETWORK ERROR or DOMAIN DOES NOT EXIST";
        case FR_NoLocation:
            return "COULD NOT FIND REDIRECT LOCATION FROM HEADER";
        case FR_TooManyRedirects:
            return "TOO MANY REDIRECTS";
        case FR_GeneralError:
            break;
    }
    return "GENERAL ERROR";
}

// A sink with a document routine gets the bytes unchanged and without a copy; otherwise a
// normalised copy goes out as one line.
void TLineSink::Document(const char* Data, size_t Size) const {
    if (document_) {
        document_(Data, Size);
        return;
    }
    std::string text(Data, Size);
    NormaliseLineBreaks(text);
    line_(text);
}

namespace {

TCommandResult GetHeaders1(const std::string& Url, const TLineSink& AddLine, const TFetchOptions& Options,
                           std::string* FinalUrl);
TCommandResult GetHeaders2(const std::string& Url, const TLineSink& AddLine, const TFetchOptions& Options,
                           std::string* FinalUrl);
TCommandResult GetHtml(const std::string& Url, const TLineSink& AddLine, const TFetchOptions& Options,
                       std::string* FinalUrl);

}  // namespace

// Names match exactly, case included. Kind is left untouched when the answer is false.
bool CommandKindByName(const std::string& Name, TCommandKind& Kind) {
    if (Name == "headers1")
        Kind = CK_GetHeaders1;
    else if (Name == "headers2")
        Kind = CK_GetHeaders2;
    else if (Name == "html")
        Kind = CK_GetHtml;
    else
        return false;
    return true;
}

TCommandResult RunFetchCommand(TCommandKind Kind, const std::string& Url, const TLineSink& AddLine,
                               const TFetchOptions& Options, std::string* FinalUrl) {
    if (Kind == CK_GetHtml)
        return GetHtml(Url, AddLine, Options, FinalUrl);
    // The header commands print no body: their hops count the bodies instead of keeping them.
    TFetchOptions counting = Options;
    // Set on a copy, so the caller's options keep their own value.
    counting.CountBodiesOnly = true;
    if (Kind == CK_GetHeaders1)
        return GetHeaders1(Url, AddLine, counting, FinalUrl);
    return GetHeaders2(Url, AddLine, counting, FinalUrl);
}

namespace {

TCommandResult GetHeaders1(const std::string& Url, const TLineSink& AddLine, const TFetchOptions& Options,
                           std::string* FinalUrl) {
    // Stays set after the return, so whoever owns what the sink refers to has to empty StatusEcho
    // before that goes away.
    StatusEcho = AddLine;
    TFetchInfo info;
    FetchWithRedirects(Url, false, info, Options);
    // The first separator follows the fetch here, whereas the other two commands write theirs
    // before it.
    AddLine(kSeparator);
    AddLine("Headers \r\n" + info.HeaderText);
    AddLine("Ultimate URL: " + info.FinalUrl);
    AddLine("(Original URL: " + Url + ")");
    AddLine(kSeparator);
    if (FinalUrl)
        *FinalUrl = info.FinalUrl;
    return {info.Outcome, info.Error};
}

TCommandResult GetHeaders2(const std::string& Url, const TLineSink& AddLine, const TFetchOptions& Options,
                           std::string* FinalUrl) {
    StatusEcho = AddLine;
    AddLine(kSeparator);
    std::unique_ptr<THTTPSend> client = NewFetchClient(Options);
    TUrlInfo info;
    // One client serves every hop, so afterwards its headers are those of the last exchange. They
    // must be read before the reset below.
    TraceRedirects(Url, client.get(), false, info, Options);
    AddLine(OutcomeMessage(info.Outcome));
    AddLine(std::string());
    AddLine("Headers \r\n" + client->Headers().Text());
    AddLine("Ultimate URL: " + info.FinalUrl);
    AddLine("(Original URL: " + Url + ")");
    client.reset();
    AddLine(kSeparator);
    if (FinalUrl)
        *FinalUrl = info.FinalUrl;
    return {info.Outcome, info.Error};
}

TCommandResult GetHtml(const std::string& Url, const TLineSink& AddLine, const TFetchOptions& Options,
                       std::string* FinalUrl) {
    AddLine(kSeparator);
    TFetchInfo info;
    // Options come without the body-counting switch forced on, since the document is what gets
    // printed. After a failed exchange it is empty, and a sink without a document routine still
    // receives one empty line.
    FetchWithRedirects(Url, false, info, Options);
    // The document goes to the sink from where it was received.
    AddLine.Document(info.Body.Data(), static_cast<size_t>(info.Body.Size()));
    AddLine(kSeparator);
    if (FinalUrl)
        *FinalUrl = info.FinalUrl;
    return {info.Outcome, info.Error};
}

}  // namespace

std::string CrLfToLf(const std::string& Text) { return CrLfToLf(Text.data(), Text.size()); }

std::string CrLfToLf(const char* Text, size_t Size) {
    std::string out;
    // Dropping CRs can only shorten the text, so Size is enough.
    out.reserve(Size);
    ForEachCrLfToLfSpan(Text, Size, [&out](const char* Span, size_t Count) { out.append(Span, Count); });
    return out;
}

// Adds to what Report already holds: "a\r\nb" appends "a\nb\n", and an empty text appends just
// "\n".
void AppendReportLine(std::string& Report, const char* Text, size_t Size) {
    ForEachCrLfToLfSpan(Text, Size, [&Report](const char* Span, size_t Count) { Report.append(Span, Count); });
    Report += '\n';
}

void NormaliseLineBreaks(std::string& Text) {
    // A text without LF is left as it is, lone CRs included.
    if (Text.find('\n') == std::string::npos)
        return;
    // Every LF ends as CR LF: the spans between the LFs are copied whole, a CR already
    // standing before an LF is kept and a missing one is added.
    std::string out;
    // Room for one added CR per 16 bytes, 1700 for a text of 1600; with more short lines the
    // string simply grows.
    out.reserve(Text.size() + Text.size() / 16);
    const char* text = Text.data();
    const size_t size = Text.size();
    size_t start = 0;
    while (start < size) {
        const void* found = std::memchr(text + start, '\n', size - start);
        if (found == nullptr) {
            // The tail after the last LF gets no line break of its own.
            out.append(text + start, size - start);
            break;
        }
        const size_t lf = static_cast<size_t>(static_cast<const char*>(found) - text);
        out.append(text + start, lf - start);
        // The test lf > 0 keeps a leading LF from reading before the text. "a\nb\r\nc" has LFs at
        // 1 and 4: the first gains a CR, the second keeps the one copied with its span, giving
        // "a\r\nb\r\nc".
        out += lf > 0 && text[lf - 1] == '\r' ? "\n" : "\r\n";
        start = lf + 1;
    }
    Text.swap(out);
}

}  // namespace hopcheck
