// SPDX-License-Identifier: MIT
// Where the user's own credentials and Host line go along a redirect chain.
#include "app/settings/credentialscope.h"

#include "util/textutil.h"
#include "util/url_parse.h"

namespace hopcheck {

namespace {
// Decides what may follow a redirect by comparing parsed URLs instead of their text. Credentials
// need an equal scheme, host and port, while a custom Host line needs only an equal host. A URL
// that does not parse counts as a mismatch in both checks, so the answer is then the restrictive
// one.
bool Parse(const std::string& Text, TParsedUrl& Url) { return ParseWebUrl(Text, nullptr, Url) == UE_None; }
}  // namespace

bool SameOrigin(const std::string& UrlA, const std::string& UrlB) {
    TParsedUrl a, b;
    if (!Parse(UrlA, a) || !Parse(UrlB, b)) return false;
    return a.Scheme == b.Scheme && a.Host == b.Host && a.EffectivePort() == b.EffectivePort();
}

bool CredentialsGoTo(const std::string& Url, const std::string& TypedUrl) { return SameOrigin(Url, TypedUrl); }

std::vector<THeaderEdit> HostEditsForTypedHost(const std::vector<THeaderEdit>& Edits, const std::string& Url,
                                               const std::string& TypedUrl) {
    TParsedUrl url, typed;
    if (Parse(Url, url) && Parse(TypedUrl, typed) && url.Host == typed.Host) return Edits;
    // The other edits keep their order.
    std::vector<THeaderEdit> out;
    for (const THeaderEdit& edit : Edits)
        if (!SameTextAscii(edit.Name, "Host")) out.push_back(edit);
    return out;
}

}  // namespace hopcheck
