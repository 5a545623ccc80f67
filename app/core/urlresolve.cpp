// Resolving a URI reference (a redirect's Location) against the URL that received it.
#include "app/core/urlresolve.h"

#include "util/textutil.h"
#include "util/url.h"

namespace hopcheck {

namespace {

// RFC 3986 section 5.2.3.
std::string MergePaths(const TUrl& Base, const std::string& Path) {
    if (Base.HasAuthority && Base.Path.empty())
        return "/" + Path;
    const size_t slash = Base.Path.rfind('/');
    if (slash == std::string::npos)
        return Path;
    return Base.Path.substr(0, slash + 1) + Path;
}

}  // namespace

std::string ReferenceScheme(const std::string& Reference) { return ParseUrlReference(Reference).Scheme; }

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
    const TUrl r = ParseUrlReference(Reference);
    if (r.HasScheme)
        return Reference;
    // The base is read as the HTTP client reads it: its scheme is whatever stands before the
    // first "://" (http when there is none) and its authority follows that marker.
    const size_t marker = Base.find("://");
    TUrl base = ParseUrlReference(marker == std::string::npos ? "//" + Base : Base.substr(marker + 1));
    base.HasScheme = true;
    base.Scheme = marker == std::string::npos ? "http" : Base.substr(0, marker);

    TUrl t;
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
    return t.Text();
}

}  // namespace hopcheck
