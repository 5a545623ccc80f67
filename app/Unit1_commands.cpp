// The three commands of the main window, shared with the command-line twin.
#include "app/Unit1_commands.h"

#include <memory>

#include "http/httpclient.h"

namespace hopcheck {

const char* const kSeparator = "-------------------------------------";

// FR_Ok tells that the chain ended in a response that is no followed redirect, whatever its
// status, so a 404 gets the first message too.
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

// StatusEcho keeps its copy of AddLine after the return, so whatever the sink refers to must stay
// alive until StatusEcho is replaced or emptied.
TCommandResult CommandGetHeaders1(const std::string& Url, const TLineSink& AddLine) {
    StatusEcho = AddLine;
    TFetchInfo info;
    // Fetches before writing anything, so an exception from the fetch leaves no opening separator,
    // unlike in the second command.
    FetchWithRedirects(Url, false, info);
    AddLine(kSeparator);
    AddLine("Headers \r\n" + info.HeaderText);
    AddLine("Ultimate URL: " + info.FinalUrl);
    AddLine("(Original URL: " + Url + ")");
    AddLine(kSeparator);
    return {info.Outcome, info.ErrorCode, info.ErrorText, std::string()};
}

TCommandResult CommandGetHeaders2(const std::string& Url, const TLineSink& AddLine) {
    StatusEcho = AddLine;
    AddLine(kSeparator);
    std::unique_ptr<THTTPSend> client = NewFetchClient();
    TUrlInfo info;
    TraceRedirects(Url, client.get(), false, info);
    AddLine(OutcomeMessage(info.Outcome));
    AddLine(std::string());
    // One client serves the whole chain, so its header list is now that of the last hop. It has to
    // be read before the client is released below.
    AddLine("Headers \r\n" + client->Headers().Text());
    AddLine("Ultimate URL: " + info.FinalUrl);
    AddLine("(Original URL: " + Url + ")");
    client.reset();
    AddLine(kSeparator);
    return {info.Outcome, info.ErrorCode, info.ErrorText, std::string()};
}

TCommandResult CommandGetHtml(const std::string& Url, const TLineSink& AddLine) {
    AddLine(kSeparator);
    TFetchInfo info;
    // After a network error the body is empty, and an empty line is written between the
    // separators. When the redirect limit ends the chain, this is the document of the last
    // redirect response.
    std::string text = FetchHtml(Url, info);
    NormaliseLineBreaks(text);
    AddLine(text);
    AddLine(kSeparator);
    return {info.Outcome, info.ErrorCode, info.ErrorText, std::string()};
}

std::string CrLfToLf(const std::string& Text) {
    std::string out;
    out.reserve(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
        // Drops a CR only when an LF follows directly, in a single pass: CR CR LF becomes CR LF,
        // and a CR at the very end stays.
        if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n')
            continue;
        out += Text[i];
    }
    return out;
}

void NormaliseLineBreaks(std::string& Text) {
    // Without an LF there is nothing to change, as a lone CR is kept.
    if (Text.find('\n') == std::string::npos)
        return;
    std::string out;
    out.reserve(Text.size() + Text.size() / 16);
    for (size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') {
            out += "\r\n";
            // Skips the LF of the pair just written; otherwise the next round would take it for a
            // lone LF and add a second line break.
            ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    Text.swap(out);
}

}  // namespace hopcheck
