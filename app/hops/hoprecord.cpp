// SPDX-License-Identifier: MIT
// Names of a hop record's values, URL comparison and the loop search.
#include "app/hops/hoprecord.h"

#include "util/linelist.h"
#include "util/textutil.h"
#include "util/url.h"

namespace hopcheck {

namespace {
// True when Line is an Authorization or Proxy-Authorization line; Colon is where its name ends.
bool IsCredentialLine(const std::string& Line, size_t& Colon) {
    // Set before the name is tested, and npos when the line has no colon, so a caller may use
    // Colon only after a true result, as MaskedHeadLine does.
    Colon = Line.find(':');
    if (Colon == std::string::npos) return false;
    const std::string name = TrimControls(Line.substr(0, Colon));
    return SameTextAscii(name, "Authorization") || SameTextAscii(name, "Proxy-Authorization");
}

// The line of a credential line with its value masked: a scheme before a space stays, the
// rest is "***" (a value of one word is all secret).
std::string MaskedCredentialLine(const std::string& Line, size_t Colon) {
    const std::string value = TrimControls(Line.substr(Colon + 1));
    // For "Authorization: Basic abc" the space is at 5, scheme is "Basic " with its space, and the
    // result is "Authorization: Basic ***". A value without a space leaves scheme empty.
    const size_t space = value.find(' ');
    const std::string scheme = space == std::string::npos ? std::string() : value.substr(0, space + 1);
    return Line.substr(0, Colon) + ": " + scheme + "***";
}
}  // namespace

std::string UrlWithoutPassword(const std::string& Url) {
    return ParseUrl(Url).HasScheme ? UrlWithPasswordMasked(Url) : Url;
}

std::string MaskedHeadText(const TLineList& Head) {
    bool truncated = false;
    return KeptHeadText(Head, true, std::string::npos, truncated);
}

std::string KeptHeadText(const TLineList& Head, bool Mask, size_t Limit, bool& Truncated) {
    Truncated = false;
    size_t total = 0;
    // This total only sizes the reserve: it counts lines before masking and stops once past Limit.
    // The limit itself is enforced line by line below.
    for (int i = 0; i < Head.Count() && total <= Limit; ++i) total += Head[i].size() + 2;
    std::string text;
    text.reserve(total < Limit ? total : Limit);
    for (int i = 0; i < Head.Count(); ++i) {
        const std::string& line = Head[i];
        const std::string kept = Mask ? MaskedHeadLine(line) : line;
        // The line is measured as masked, plus 2 for its CR LF, so a text of exactly Limit bytes
        // fits. With Limit 10, a first line of 8 bytes stays whole, while one of 9 is cut to 8 and
        // still ends with CR LF.
        if (text.size() + kept.size() + 2 > Limit) {
            Truncated = true;
            // A first line longer than the limit keeps its first bytes.
            if (i == 0 && Limit >= 2) text.append(kept, 0, Limit - 2) += "\r\n";
            break;
        }
        text += kept;
        text += "\r\n";
    }
    return text;
}

std::string MaskedHeadLine(const std::string& Line) {
    size_t colon;
    return IsCredentialLine(Line, colon) ? MaskedCredentialLine(Line, colon) : Line;
}

const char* OutcomeWord(TFetchResult Outcome) {
    switch (Outcome) {
        case FR_Ok: return "ok";
        case FR_NetworkError: return "network-error";
        case FR_NoLocation: return "no-location";
        case FR_TooManyRedirects: return "too-many-redirects";
        // Shares the fallback after the switch with a value outside the enum.
        case FR_GeneralError: break;
    }
    return "error";
}

std::vector<std::string> HeadTextLines(const std::string& Text, size_t From) {
    std::vector<std::string> lines;
    size_t index = 0;
    // index counts skipped lines too. "A\r\nB\r\n\r\n" with From 1 skips "A", collects "B" and an
    // empty line, and the trim below leaves just "B". A last line without CR LF runs to the end of
    // the text, and at then passes the size and ends the loop.
    for (size_t at = 0; at < Text.size(); ++index) {
        size_t end = Text.find("\r\n", at);
        if (end == std::string::npos) end = Text.size();
        if (index >= From) lines.push_back(Text.substr(at, end - at));
        at = end + 2;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

std::vector<std::string> THopRecord::RequestLines() const { return HeadTextLines(RequestHead, 0); }

std::string THopRecord::StatusLine() const { return ResponseHead.substr(0, ResponseHead.find("\r\n")); }

std::vector<std::string> THopRecord::HeaderLines() const { return HeadTextLines(ResponseHead, 1); }

std::string ComparableUrl(const std::string& Url) { return UrlComparableForm(Url); }

int FollowedRedirects(const std::vector<THopRecord>& Hops) {
    int tries = 0;
    for (const THopRecord& hop : Hops)
        if (!hop.Retry) ++tries;
    // Three hops of which one is a retry give two tries and so one redirect; the test keeps an
    // empty chain at 0 instead of -1.
    return tries > 0 ? tries - 1 : 0;
}

std::optional<TRedirectLoop> FindRedirectLoop(const std::vector<THopRecord>& Hops, TFetchResult Outcome) {
    if (Outcome != FR_TooManyRedirects) return std::nullopt;
    std::vector<std::string> seen;
    seen.reserve(Hops.size());
    for (size_t from = 0; from < Hops.size(); ++from) {
        // A try that --retry repeated is left out: no URL matches "\n".
        seen.push_back(Hops[from].Retry ? std::string("\n") : ComparableUrl(Hops[from].Url));
        const TRedirectDecision& redirect = Hops[from].Redirect;
        if (!redirect.Followed()) continue;
        const std::string target = ComparableUrl(*redirect.Target);
        // The earliest match wins, and from itself is included so that a URL redirecting to itself
        // is found. For hops A, B, C where C leads to B, From is 2, To is 1 and Urls holds B and
        // C.
        for (size_t to = 0; to <= from; ++to) {
            if (seen[to] != target) continue;
            TRedirectLoop loop;
            loop.From = static_cast<int>(from);
            loop.To = static_cast<int>(to);
            for (size_t i = to; i <= from; ++i)
                if (!Hops[i].Retry) loop.Urls.push_back(Hops[i].Url);
            return loop;
        }
    }
    return std::nullopt;
}

}  // namespace hopcheck
