// SPDX-License-Identifier: MIT
// The HTTP client's cookies: the Cookie line of a request, and the Set-Cookie lines of a
// response taken into the cookie list, each owned by the host that set it.
#include <string>

#include "http/httpclient.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {
const char* const kSecureMark = "\nSecure";

// A cookie's tag: its owner, and whether it was set with the Secure attribute.
bool IsSecureTag(const std::string& Tag) {
    const size_t mark = std::char_traits<char>::length(kSecureMark);
    return Tag.size() > mark && Tag.compare(Tag.size() - mark, mark, kSecureMark) == 0;
}
std::string TagOwner(const std::string& Tag) {
    return IsSecureTag(Tag) ? Tag.substr(0, Tag.size() - std::char_traits<char>::length(kSecureMark)) : Tag;
}

// True when the attributes after a Set-Cookie's first ";" include Secure.
bool HasSecureAttribute(const std::string& Attributes) {
    std::string rest = Attributes;
    while (!rest.empty()) {
        const size_t semi = rest.find(';');
        const std::string attribute = TrimControls(rest.substr(0, semi));
        if (SameTextAscii(TrimControls(TextBefore(attribute, "=")), "Secure")) return true;
        rest = semi == std::string::npos ? std::string() : rest.substr(semi + 1);
    }
    return false;
}

// True when the first Size bytes of A and the text B are equal without regard to case.
bool SamePrefixAscii(const std::string& A, size_t Size, const std::string& B) {
    if (Size != B.size() || Size > A.size()) return false;
    const auto lower = [](char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C + 32) : C; };
    for (size_t i = 0; i < Size; ++i)
        if (lower(A[i]) != lower(B[i])) return false;
    return true;
}

// True when Host set the cookie tagged Tag (its owner, without copying it).
bool OwnedBy(const std::string& Tag, const std::string& Host) {
    if (Tag.empty()) return false;
    const size_t mark = std::char_traits<char>::length(kSecureMark);
    return SamePrefixAscii(Tag, IsSecureTag(Tag) ? Tag.size() - mark : Tag.size(), Host);
}

// The index of the line named Name that Host set (tagged with Host), or -1. Untagged lines
// and other hosts' lines are never matched, so a response cannot replace them.
int FindCookieOf(const TLineList& Cookies, const std::string& Host, const std::string& Name) {
    for (int c = 0; c < Cookies.Count(); ++c) {
        if (!OwnedBy(Cookies.Tag(c), Host)) continue;
        const std::string& have = Cookies[c];
        const size_t eq = have.find('=');
        if (eq != std::string::npos && SamePrefixAscii(have, eq, Name)) return c;
    }
    return -1;
}

// The cookies Host set, and the index of the oldest of them (-1 when there is none).
int CountCookiesOf(const TLineList& Cookies, const std::string& Host, int& Oldest) {
    int count = 0;
    Oldest = -1;
    for (int c = 0; c < Cookies.Count(); ++c) {
        if (!OwnedBy(Cookies.Tag(c), Host)) continue;
        if (count++ == 0) Oldest = c;
    }
    return count;
}
}  // namespace

std::string SecureCookieTag(const std::string& Host) { return Host + kSecureMark; }

std::string THTTPSend::CookieLine(const std::string& Host, bool Https) const {
    std::string cookie;
    const TLineList& cookies = *cookies_;
    // "Cookie: " and the cookies joined by "; " stay within the line limit of a head: a
    // cookie that would pass it is left out of this request.
    const size_t room = HttpHeadLineLimit - std::char_traits<char>::length("Cookie: ");
    for (int i = 0; i < cookies.Count(); ++i) {
        // An untagged line goes to every host, a tagged one only to its owner, a Secure one
        // only over https.
        const std::string& tag = cookies.Tag(i);
        if (IsSecureTag(tag) && !Https) continue;
        if (!tag.empty() && !OwnedBy(tag, Host)) continue;
        const size_t separator = cookie.empty() ? 0 : 2;
        if (cookie.size() + separator + cookies[i].size() > room) continue;
        if (separator) cookie += "; ";
        cookie += cookies[i];
    }
    return cookie.empty() ? std::string() : "Cookie: " + cookie;
}

void THTTPSend::CollectCookies(const std::string& Host, bool Https) {
    TLineList& cookies = *cookies_;
    const TLineList& headers = *headers_;
    int oldest = -1;
    int owned = CountCookiesOf(cookies, Host, oldest);
    for (int i = 0; i < headers.Count(); ++i) {
        const std::string& line = headers[i];
        if (!StartsWithNoCase(line, "Set-Cookie:")) continue;
        const std::string setting = TextAfter(line, ":");
        // A cookie larger than a browser keeps (name, value and attributes) is not taken.
        if (TrimControls(setting).size() > HttpCookieSizeLimit) continue;
        const std::string text = TrimControls(TextBefore(setting, ";"));
        const std::string name = TrimControls(TextBefore(text, "="));
        const std::string value = TrimControls(TextAfter(text, "="));
        // Control bytes inside the name or the value would go back out in the Cookie line.
        if (HasControlBytes(name) || HasControlBytes(value)) continue;
        const size_t semi = setting.find(';');
        const bool secure = semi != std::string::npos && HasSecureAttribute(setting.substr(semi + 1));
        // A Secure cookie comes only over https, and plain http neither replaces nor removes one.
        if (secure && !Https) continue;
        const int found = FindCookieOf(cookies, Host, name);
        if (found >= 0 && !Https && IsSecureTag(cookies.Tag(found))) continue;
        if (value.empty()) {
            if (found >= 0) {
                cookies.Delete(found);
                owned = CountCookiesOf(cookies, Host, oldest);
            }
        } else if (found >= 0) {
            // The line keeps its owner; the attribute is the latest setting's.
            const std::string owner = TagOwner(cookies.Tag(found));
            cookies.SetLine(found, name + "=" + value);
            cookies.SetTag(found, secure ? SecureCookieTag(owner) : owner);
        } else {
            // A host keeps at most HttpCookiesPerHost cookies: the oldest one makes room.
            if (owned >= HttpCookiesPerHost) cookies.Delete(oldest);
            cookies.Add(name + "=" + value, secure ? SecureCookieTag(Host) : Host);
            owned = CountCookiesOf(cookies, Host, oldest);
        }
    }
}

}  // namespace hopcheck
