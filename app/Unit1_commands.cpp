// The three commands of the main window, shared with the command-line twin.
#include "app/Unit1_commands.h"

#include <memory>

#include "http/httpclient.h"

namespace hopcheck {

const char* const kSeparator = "-------------------------------------";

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

namespace {

TCommandResult GetHeaders1(const std::string& Url, const TLineSink& AddLine, const TFetchOptions& Options,
                           std::string* FinalUrl);
TCommandResult GetHeaders2(const std::string& Url, const TLineSink& AddLine, const TFetchOptions& Options,
                           std::string* FinalUrl);
TCommandResult GetHtml(const std::string& Url, const TLineSink& AddLine, const TFetchOptions& Options,
                       std::string* FinalUrl);

}  // namespace

TCommandResult CommandGetHeaders1(const std::string& Url, const TLineSink& AddLine) {
    return GetHeaders1(Url, AddLine, TFetchOptions(), nullptr);
}

TCommandResult CommandGetHeaders2(const std::string& Url, const TLineSink& AddLine) {
    return GetHeaders2(Url, AddLine, TFetchOptions(), nullptr);
}

TCommandResult CommandGetHtml(const std::string& Url, const TLineSink& AddLine) {
    return GetHtml(Url, AddLine, TFetchOptions(), nullptr);
}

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
    switch (Kind) {
        case CK_GetHeaders1: return GetHeaders1(Url, AddLine, Options, FinalUrl);
        case CK_GetHeaders2: return GetHeaders2(Url, AddLine, Options, FinalUrl);
        case CK_GetHtml: break;
    }
    return GetHtml(Url, AddLine, Options, FinalUrl);
}

namespace {

TCommandResult GetHeaders1(const std::string& Url, const TLineSink& AddLine, const TFetchOptions& Options,
                           std::string* FinalUrl) {
    StatusEcho = AddLine;
    TFetchInfo info;
    FetchWithRedirects(Url, false, info, Options);
    AddLine(kSeparator);
    AddLine("Headers \r\n" + info.HeaderText);
    AddLine("Ultimate URL: " + info.FinalUrl);
    AddLine("(Original URL: " + Url + ")");
    AddLine(kSeparator);
    if (FinalUrl)
        *FinalUrl = info.FinalUrl;
    return {info.Outcome, info.ErrorCode, info.ErrorText};
}

TCommandResult GetHeaders2(const std::string& Url, const TLineSink& AddLine, const TFetchOptions& Options,
                           std::string* FinalUrl) {
    StatusEcho = AddLine;
    AddLine(kSeparator);
    std::unique_ptr<THTTPSend> client = NewFetchClient();
    TUrlInfo info;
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
    return {info.Outcome, info.ErrorCode, info.ErrorText};
}

TCommandResult GetHtml(const std::string& Url, const TLineSink& AddLine, const TFetchOptions& Options,
                       std::string* FinalUrl) {
    AddLine(kSeparator);
    TFetchInfo info;
    std::string text = FetchHtml(Url, info, Options);
    NormaliseLineBreaks(text);
    AddLine(text);
    AddLine(kSeparator);
    if (FinalUrl)
        *FinalUrl = info.FinalUrl;
    return {info.Outcome, info.ErrorCode, info.ErrorText};
}

}  // namespace

std::string CrLfToLf(const std::string& Text) {
    std::string out;
    out.reserve(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n')
            continue;
        out += Text[i];
    }
    return out;
}

void NormaliseLineBreaks(std::string& Text) {
    if (Text.find('\n') == std::string::npos)
        return;
    std::string out;
    out.reserve(Text.size() + Text.size() / 16);
    for (size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') {
            out += "\r\n";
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
