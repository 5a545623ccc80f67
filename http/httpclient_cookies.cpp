// The HTTP client's cookies: the Cookie line of a request, and the Set-Cookie lines of a
// response taken into the cookie list, each owned by the host that set it.
#include "http/httpclient.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {
// The index of the line named Name that Host set (tagged with Host), or -1. Untagged lines
// and other hosts' lines are never matched, so a response cannot replace them.
int FindCookieOf(const TLineList& Cookies, const std::string& Host, const std::string& Name) {
    for (int c = 0; c < Cookies.Count(); ++c) {
        const std::string& owner = Cookies.Tag(c);
        if (owner.empty() || !SameTextAscii(owner, Host)) continue;
        const std::string& have = Cookies[c];
        const size_t eq = have.find('=');
        if (eq != std::string::npos && SameTextAscii(have.substr(0, eq), Name)) return c;
    }
    return -1;
}
}  // namespace

std::string THTTPSend::CookieLine(const std::string& Host) const {
    std::string cookie;
    const TLineList& cookies = *cookies_;
    for (int i = 0; i < cookies.Count(); ++i) {
        // An untagged line goes to every host, a tagged one only to its owner.
        const std::string& owner = cookies.Tag(i);
        if (!owner.empty() && !SameTextAscii(owner, Host)) continue;
        if (!cookie.empty()) cookie += "; ";
        cookie += cookies[i];
    }
    return cookie.empty() ? std::string() : "Cookie: " + cookie;
}

void THTTPSend::CollectCookies() {
    TLineList& cookies = *cookies_;
    const TLineList& headers = *headers_;
    for (int i = 0; i < headers.Count(); ++i) {
        const std::string& line = headers[i];
        if (!StartsWith(LowerAscii(line.substr(0, 11)), "set-cookie:")) continue;
        const std::string text = TrimControls(TextBefore(TextAfter(line, ":"), ";"));
        const std::string name = TrimControls(TextBefore(text, "="));
        const std::string value = TrimControls(TextAfter(text, "="));
        const int found = FindCookieOf(cookies, requestHost_, name);
        if (value.empty()) {
            if (found >= 0) cookies.Delete(found);
        } else if (found >= 0) {
            cookies.SetLine(found, name + "=" + value);
        } else {
            cookies.Add(name + "=" + value, requestHost_);
        }
    }
}

}  // namespace hopcheck
