// Resolving a URI reference (a redirect's Location) against the URL that received it.
#include "app/core/urlresolve.h"

#include "util/textutil.h"

namespace hopcheck {

namespace {

// The five components of a URI reference; the flags tell an absent component from an empty one.
struct TUriRef {
    bool HasScheme = false;
    std::string Scheme;
    bool HasAuthority = false;
    std::string Authority;
    std::string Path;
    bool HasQuery = false;
    std::string Query;
    bool HasFragment = false;
    std::string Fragment;
};

bool IsAlpha(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }
bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// scheme ":" ... where scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), before any "/?#".
size_t SchemeLength(const std::string& Text) {
    if (Text.empty() || !IsAlpha(Text[0]))
        return 0;
    for (size_t i = 1; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c == ':')
            return i;
        if (!(IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.'))
            return 0;
    }
    return 0;
}

//   [scheme ":"] ["//" authority] path ["?" query] ["#" fragment]
TUriRef ParseReference(const std::string& Text) {
    TUriRef r;
    size_t at = 0;
    const size_t schemeLength = SchemeLength(Text);
    if (schemeLength > 0) {
        r.HasScheme = true;
        r.Scheme = Text.substr(0, schemeLength);
        at = schemeLength + 1;
    }
    if (Text.compare(at, 2, "//") == 0) {
        const size_t end = Text.find_first_of("/?#", at + 2);
        r.HasAuthority = true;
        r.Authority = Text.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
        at = end == std::string::npos ? Text.size() : end;
    }
    size_t end = Text.find_first_of("?#", at);
    r.Path = Text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? Text.size() : end;
    if (at < Text.size() && Text[at] == '?') {
        end = Text.find('#', at + 1);
        r.HasQuery = true;
        r.Query = Text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        at = end == std::string::npos ? Text.size() : end;
    }
    if (at < Text.size() && Text[at] == '#') {
        r.HasFragment = true;
        r.Fragment = Text.substr(at + 1);
    }
    return r;
}

// RFC 3986 section 5.3.
std::string Recompose(const TUriRef& R) {
    std::string out;
    if (R.HasScheme)
        out += R.Scheme + ":";
    if (R.HasAuthority)
        out += "//" + R.Authority;
    out += R.Path;
    if (R.HasQuery)
        out += "?" + R.Query;
    if (R.HasFragment)
        out += "#" + R.Fragment;
    return out;
}

// RFC 3986 section 5.2.3.
std::string MergePaths(const TUriRef& Base, const std::string& Path) {
    if (Base.HasAuthority && Base.Path.empty())
        return "/" + Path;
    const size_t slash = Base.Path.rfind('/');
    if (slash == std::string::npos)
        return Path;
    return Base.Path.substr(0, slash + 1) + Path;
}

}  // namespace

std::string ReferenceScheme(const std::string& Reference) {
    return Reference.substr(0, SchemeLength(Reference));
}

TLocationProblem CheckRedirectTarget(const std::string& Target) {
    const std::string scheme = ReferenceScheme(Target);
    if (SameTextAscii(scheme, "http") || SameTextAscii(scheme, "https")) return LP_None;
    return LP_Scheme;
}

std::string RemoveDotSegments(const std::string& Path) {
    std::string input = Path;
    std::string output;
    auto dropLastSegment = [&output]() {
        const size_t slash = output.rfind('/');
        output.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!input.empty()) {
        if (input.compare(0, 3, "../") == 0) {
            input.erase(0, 3);
        } else if (input.compare(0, 2, "./") == 0) {
            input.erase(0, 2);
        } else if (input.compare(0, 3, "/./") == 0) {
            input.erase(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.compare(0, 4, "/../") == 0) {
            input.erase(0, 3);
            dropLastSegment();
        } else if (input == "/..") {
            input = "/";
            dropLastSegment();
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            // Move the first segment (with its leading "/", if any) to the output.
            const size_t next = input.find('/', input[0] == '/' ? 1 : 0);
            const size_t count = next == std::string::npos ? input.size() : next;
            output.append(input, 0, count);
            input.erase(0, count);
        }
    }
    return output;
}

std::string ResolveReference(const std::string& Base, const std::string& Reference) {
    const TUriRef r = ParseReference(Reference);
    if (r.HasScheme)
        return Reference;
    // The base is read as the HTTP client reads it: its scheme is whatever stands before the
    // first "://" (http when there is none) and its authority follows that marker.
    const size_t marker = Base.find("://");
    TUriRef base = ParseReference(marker == std::string::npos ? "//" + Base : Base.substr(marker + 1));
    base.HasScheme = true;
    base.Scheme = marker == std::string::npos ? "http" : Base.substr(0, marker);

    TUriRef t;
    if (r.HasAuthority) {
        t.HasAuthority = true;
        t.Authority = r.Authority;
        t.Path = RemoveDotSegments(r.Path);
        t.HasQuery = r.HasQuery;
        t.Query = r.Query;
    } else {
        if (r.Path.empty()) {
            t.Path = base.Path;
            t.HasQuery = r.HasQuery || base.HasQuery;
            t.Query = r.HasQuery ? r.Query : base.Query;
        } else {
            t.Path = RemoveDotSegments(r.Path[0] == '/' ? r.Path : MergePaths(base, r.Path));
            t.HasQuery = r.HasQuery;
            t.Query = r.Query;
        }
        t.HasAuthority = base.HasAuthority;
        t.Authority = base.Authority;
    }
    t.HasScheme = true;
    t.Scheme = base.Scheme;
    t.HasFragment = r.HasFragment;
    t.Fragment = r.Fragment;
    return Recompose(t);
}

}  // namespace hopcheck
