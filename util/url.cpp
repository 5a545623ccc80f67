// SPDX-License-Identifier: MIT
// A URL cut into its parts as written, put back together, and its masked and comparable forms.
#include "util/url.h"

#include "util/textutil.h"
#include "util/url_parse.h"

namespace hopcheck {

namespace {

// The length of the scheme Text begins with, where the scheme is ended by a ":"; 0 for none.
size_t SchemeLength(const std::string& Text) {
    if (Text.empty() || !IsAsciiLetter(Text[0])) return 0;
    size_t i = 1;
    while (i < Text.size() && IsSchemeChar(Text[i])) ++i;
    // Without the ":" the letters are no scheme: "host/path" stops at "/" and gives 0.
    // "localhost:80" gives 9, so ParseUrl also asks for "://" before it believes the answer.
    return i < Text.size() && Text[i] == ':' ? i : 0;
}

// The position of the first of Chars in Text at or after From; Text's size when none.
size_t FindOrEnd(const std::string& Text, const char* Chars, size_t From) {
    const size_t at = Text.find_first_of(Chars, From);
    return at == std::string::npos ? Text.size() : at;
}

// Reads the authority from At to the first "/", "?" or "#" into Url; answers where it ends.
size_t ReadAuthority(const std::string& Text, size_t At, TUrl& Url) {
    // The end is found before any "@" is looked for, so an "@" in the path or query never counts
    // as the end of a user part.
    const size_t end = FindOrEnd(Text, "/?#", At);
    Url.HasAuthority = true;
    Url.Authority = SplitAuthority(Text.substr(At, end - At));
    return end;
}

// Reads path, query and fragment from At to the end of Text into Url.
void ReadPathQueryFragment(const std::string& Text, size_t At, TUrl& Url) {
    size_t end = FindOrEnd(Text, "?#", At);
    Url.Path = Text.substr(At, end - At);
    At = end;
    if (At < Text.size() && Text[At] == '?') {
        // Only "#" ends the query, so a further "?" belongs to it: "/a?b?c#d" gives path "/a",
        // query "b?c" and fragment "d".
        end = FindOrEnd(Text, "#", At + 1);
        Url.HasQuery = true;
        Url.Query = Text.substr(At + 1, end - At - 1);
        At = end;
    }
    if (At < Text.size()) {  // a "#"
        Url.HasFragment = true;
        Url.Fragment = Text.substr(At + 1);
    }
}

// Touches nothing but "@", so a "%40" already in the text is not encoded a second time.
std::string WithAtEncoded(const std::string& Text) {
    std::string out;
    out.reserve(Text.size());
    for (const char c : Text) {
        if (c == '@')
            out += "%40";
        else
            out += c;
    }
    return out;
}

}  // namespace

std::string TUrlAuthority::HostName() const {
    if (Host.empty() || Host[0] != '[') return Host;
    const size_t close = Host.find(']');
    // For "[::1]" the bracket closes at 4, and the 3 characters from position 1 are "::1".
    return Host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
}

bool TUrlAuthority::HostIsBracketed() const {
    return Host.size() >= 2 && Host[0] == '[' && Host.find(']') == Host.size() - 1;
}

// The flags, not the emptiness of the parts, decide which separators are written; this is what
// brings "user:@host" and "host:" back unchanged.
std::string TUrlAuthority::Text() const {
    std::string out;
    if (HasUser) {
        out += User;
        if (HasPassword) out += ":" + Password;
        out += "@";
    }
    out += Host;
    if (HasPort) out += ":" + Port;
    return out;
}

TUrlAuthority SplitAuthority(const std::string& Text) {
    TUrlAuthority a;
    size_t hostStart = 0;
    // The last "@" counts, so "a@b@host" has the user "a@b" and the host "host".
    const size_t at = Text.rfind('@');
    if (at != std::string::npos) {
        a.HasUser = true;
        const size_t colon = Text.find(':');
        // With no ":" at all, colon is npos, which is greater than every position and so leads to
        // the else branch. A ":" behind the "@" goes there too: in "user@host:80" it stands at 9,
        // the "@" at 4, and it belongs to the port.
        if (colon < at) {
            a.User = Text.substr(0, colon);
            a.HasPassword = true;
            a.Password = Text.substr(colon + 1, at - colon - 1);
        } else {
            a.User = Text.substr(0, at);
        }
        hostStart = at + 1;
    }
    // A ":" inside the brackets of an IPv6 literal is part of the host.
    size_t portSearchFrom = hostStart;
    if (hostStart < Text.size() && Text[hostStart] == '[') {
        const size_t close = Text.find(']', hostStart);
        // With the bracket left open no position can reach Text.size(), so no ":" is taken for a
        // port and the whole rest becomes the host.
        portSearchFrom = close == std::string::npos ? Text.size() : close;
    }
    // The search covers the user part as well; the comparison with portSearchFrom turns down a ":"
    // found there. In "u:p@host" it stands at 1, before the host's start at 4. In "[::1]" the last
    // one is at 2, before the "]" at 4, while "[::1]:80" has it at 5 and yields port "80".
    const size_t colon = Text.rfind(':');
    if (colon != std::string::npos && colon >= portSearchFrom) {
        a.Host = Text.substr(hostStart, colon - hostStart);
        a.HasPort = true;
        a.Port = Text.substr(colon + 1);
    } else {
        a.Host = Text.substr(hostStart);
    }
    return a;
}

std::string TUrl::Text() const {
    std::string out;
    if (HasScheme) out += Scheme + ":";
    if (HasAuthority) {
        if (!BareAuthority) out += "//";
        out += Authority.Text();
    }
    out += Path;
    if (HasQuery) out += "?" + Query;
    if (HasFragment) out += "#" + Fragment;
    return out;
}

TUrl ParseUrl(const std::string& Url) {
    TUrl u;
    size_t at = 0;
    const size_t schemeLength = SchemeLength(Url);
    // A ":" alone is not enough here: "localhost:8080/x" is read as host and port, with no scheme.
    // Near the end of the text compare sees fewer than three characters and simply finds them
    // unequal.
    if (schemeLength > 0 && Url.compare(schemeLength, 3, "://") == 0) {
        u.HasScheme = true;
        u.Scheme = Url.substr(0, schemeLength);
        at = schemeLength + 3;
    } else {
        u.BareAuthority = true;
    }
    at = ReadAuthority(Url, at, u);
    ReadPathQueryFragment(Url, at, u);
    return u;
}

TUrl ParseUrlReference(const std::string& Reference) {
    TUrl u;
    size_t at = 0;
    const size_t schemeLength = SchemeLength(Reference);
    if (schemeLength > 0) {
        u.HasScheme = true;
        u.Scheme = Reference.substr(0, schemeLength);
        at = schemeLength + 1;
    }
    // For "mailto:" at equals the text's size, a position compare still accepts. Without "//" no
    // authority is read, and what follows the scheme goes to the path.
    if (Reference.compare(at, 2, "//") == 0) at = ReadAuthority(Reference, at + 2, u);
    ReadPathQueryFragment(Reference, at, u);
    return u;
}

std::string UrlWithPasswordMasked(const std::string& Url) {
    TUrl u = ParseUrl(Url);
    if (!u.Authority.HasPassword) return Url;
    u.Authority.Password = "***";
    return u.Text();
}

std::string UrlComparableForm(const std::string& Url) {
    TParsedUrl parsed;
    if (ParseWebUrl(Url, nullptr, parsed) == UE_None) return parsed.HrefWithoutFragment();
    TUrl u = ParseUrl(Url);
    // Text() writes the "#" by this flag; clearing the string alone would leave a "#" at the end.
    u.HasFragment = false;
    u.Fragment.clear();
    return u.Text();
}

std::string EncodeUserInfoAt(const std::string& Url) {
    // Most URLs hold no "@" at all: no parse for them (every request's URL passes here).
    if (Url.find('@') == std::string::npos) return Url;
    TUrl u = ParseUrl(Url);
    TUrlAuthority& a = u.Authority;
    const bool inUser = a.User.find('@') != std::string::npos;
    const bool inPassword = a.Password.find('@') != std::string::npos;
    // Reached when the only "@" is the one before the host, or when it stands in the path, query
    // or fragment.
    if (!inUser && !inPassword) return Url;
    a.User = WithAtEncoded(a.User);
    a.Password = WithAtEncoded(a.Password);
    return u.Text();
}

bool PercentDecode(const std::string& Text, std::string& Out) {
    // Out must be a different string from Text, since clearing it would otherwise empty the input
    // before it is read.
    Out.clear();
    Out.reserve(Text.size());
    bool clean = true;
    for (size_t i = 0; i < Text.size(); ++i) {
        // Both digits must lie inside the text, so a "%4" at its end is kept as written. A
        // negative high also keeps the next line from reading past the end.
        const int high = Text[i] == '%' && i + 2 < Text.size() ? HexDigitValue(Text[i + 1]) : -1;
        const int low = high >= 0 ? HexDigitValue(Text[i + 2]) : -1;
        if (low < 0) {
            clean = clean && Text[i] != '%';
            Out += Text[i];
            continue;
        }
        // "%41" gives 4 * 16 + 1 = 65, the letter "A". The decoded byte is not looked at again, so
        // "%2541" becomes "%41" and not "A".
        Out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return clean;
}

TUrlParts SplitRequestUrl(const std::string& Url) { return SplitUrl(EncodeUserInfoAt(Url)); }

}  // namespace hopcheck
