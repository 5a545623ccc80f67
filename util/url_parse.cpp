// SPDX-License-Identifier: MIT
// URLs read as the URL Standard's basic URL parser reads them, for the schemes http and https.
#include "util/url_parse.h"

#include "util/textutil.h"
#include "util/url.h"
#include "util/url_encode.h"
#include "util/url_host.h"

namespace hopcheck {

namespace {

// Reads a text, alone or against a base URL, into an http or https record, and writes such records
// back as text. ParseWebUrl resets the record, cleans the input and runs a TParser, whose Run
// hands Step one byte at a time and finally the end of input. Step changes state and fills the
// record as it goes. A state that leaves its byte to the next one moves pointer_ back, because the
// loop then moves it on. buffer_ gathers the scheme, authority, host or path segment being read
// and is cleared once that is used.
enum TState : uint8_t {
    S_SchemeStart,
    S_Scheme,
    S_NoScheme,
    S_SpecialRelativeOrAuthority,
    S_Relative,
    S_RelativeSlash,
    S_SpecialAuthoritySlashes,
    S_SpecialAuthorityIgnoreSlashes,
    S_Authority,
    S_Host,
    S_Port,
    S_PathStart,
    S_Path,
    S_Query,
    S_Fragment,
};

bool IsSlash(char C) { return C == '/' || C == '\\'; }  // both, in a special URL

// The input the state machine reads: C0 controls and spaces cut at both ends, tab, LF and
// CR removed wherever they stand.
std::string Prepare(const std::string& Input) {
    // Trimming comes first; the ends are then neither spaces nor controls, so removing inner tabs
    // and line breaks bares no new space at an end.
    const std::string trimmed = TrimControls(Input);
    std::string out;
    out.reserve(trimmed.size());
    for (const char c : trimmed)
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

// Segments arrive here already encoded, but "%" is not in the path set, so a dot written "%2e" is
// still in that form and has to be matched as such.
bool IsSingleDot(const std::string& S) { return S == "." || SameTextAscii(S, "%2e"); }
bool IsDoubleDot(const std::string& S) {
    return S == ".." || SameTextAscii(S, ".%2e") || SameTextAscii(S, "%2e.") || SameTextAscii(S, "%2e%2e");
}

void ShortenPath(TParsedUrl& Url) {
    // An empty path stays empty, so ".." above the root has no effect.
    if (!Url.Path.empty()) Url.Path.pop_back();
}

// One run of the state machine over a prepared input.
class TParser {
public:
    // Input, base and record are held by reference or pointer and must outlive the parser. The
    // flags and port are not reset, so one parser serves one run.
    TParser(const std::string& Input, const TParsedUrl* Base, TParsedUrl& Url) : in_(Input), base_(Base), url_(Url) {}

    TUrlError Run() {
        TState state = S_SchemeStart;
        // pointer_ may stand one before the start ("start over") or at the end (EOF).
        for (pointer_ = 0; pointer_ <= static_cast<long>(in_.size()); ++pointer_) {
            // The pass at the end of input lets a state finish what it has gathered. C is NUL
            // then, and Eof tells it from a NUL in the text.
            const bool eof = pointer_ == static_cast<long>(in_.size());
            const char c = eof ? '\0' : in_[pointer_];
            const TUrlError error = Step(state, c, eof);
            if (error != UE_None) return error;
        }
        return UE_None;
    }

private:
    // The byte after the one at the pointer is C.
    bool RemainingStartsWith(char C) const {
        return pointer_ + 1 < static_cast<long>(in_.size()) && in_[pointer_ + 1] == C;
    }

    // Needs a base: S_Relative and S_RelativeSlash, which call it, are reached only once base_ is
    // known to be set.
    void CopyAuthorityFromBase() {
        url_.Username = base_->Username;
        url_.Password = base_->Password;
        url_.Host = base_->Host;
        url_.Port = base_->Port;
    }

    TUrlError Step(TState& State, char C, bool Eof) {
        switch (State) {
            case S_SchemeStart:
                if (!Eof && IsAsciiLetter(C)) {
                    // Setting bit 0x20 lower-cases an ASCII letter ("H" 0x48 becomes "h" 0x68),
                    // which the exact comparisons in DefaultPort rely on.
                    buffer_ += static_cast<char>(C | 0x20);
                    State = S_Scheme;
                } else {
                    State = S_NoScheme;
                    --pointer_;
                }
                return UE_None;

            case S_Scheme:
                if (!Eof && IsSchemeChar(C)) {
                    buffer_ += IsAsciiLetter(C) ? static_cast<char>(C | 0x20) : C;
                } else if (!Eof && C == ':') {
                    // Stored before the scheme is judged, so that ParseWebUrl can report it with
                    // UE_OtherScheme.
                    url_.Scheme = buffer_;
                    buffer_.clear();
                    if (DefaultPort(url_.Scheme) < 0) return UE_OtherScheme;
                    State = base_ && base_->Scheme == url_.Scheme ? S_SpecialRelativeOrAuthority
                                                                 : S_SpecialAuthoritySlashes;
                } else {
                    // What looked like a scheme was not one, as in "a/b". The buffer must be
                    // emptied, since the same bytes are read again from the start.
                    buffer_.clear();
                    State = S_NoScheme;
                    pointer_ = -1;  // start over from the first byte
                }
                return UE_None;

            case S_NoScheme:
                if (!base_) return UE_MissingScheme;
                State = S_Relative;
                --pointer_;
                return UE_None;

            case S_SpecialRelativeOrAuthority:
                if (C == '/' && RemainingStartsWith('/')) {
                    State = S_SpecialAuthorityIgnoreSlashes;
                    ++pointer_;
                } else {
                    State = S_Relative;
                    --pointer_;
                }
                return UE_None;

            case S_Relative:
                // Set before the slash is looked at: "//host:80" brings its own host, but S_Port
                // needs the scheme to know the default port.
                url_.Scheme = base_->Scheme;
                if (!Eof && IsSlash(C)) {
                    State = S_RelativeSlash;
                    return UE_None;
                }
                CopyAuthorityFromBase();
                url_.Path = base_->Path;
                url_.HasQuery = base_->HasQuery;
                url_.Query = base_->Query;
                if (!Eof && C == '?') {
                    url_.HasQuery = true;
                    url_.Query.clear();
                    State = S_Query;
                } else if (!Eof && C == '#') {
                    url_.HasFragment = true;
                    State = S_Fragment;
                } else if (!Eof) {
                    url_.HasQuery = false;
                    url_.Query.clear();
                    ShortenPath(url_);
                    State = S_Path;
                    --pointer_;
                }
                return UE_None;

            case S_RelativeSlash:
                if (!Eof && IsSlash(C)) {
                    State = S_SpecialAuthorityIgnoreSlashes;
                } else {
                    // The base's path is not copied here, so "/c" replaces it whole.
                    CopyAuthorityFromBase();
                    State = S_Path;
                    --pointer_;
                }
                return UE_None;

            case S_SpecialAuthoritySlashes:
                State = S_SpecialAuthorityIgnoreSlashes;
                if (C == '/' && RemainingStartsWith('/'))
                    ++pointer_;
                else
                    --pointer_;
                return UE_None;

            case S_SpecialAuthorityIgnoreSlashes:
                if (Eof || !IsSlash(C)) {
                    State = S_Authority;
                    --pointer_;
                }
                return UE_None;

            case S_Authority:
                if (!Eof && C == '@') {
                    // An earlier "@" turns out to belong to the credentials. For "a@b@host" the
                    // second "@" finds "b" in the buffer, makes it "%40b", and the user name
                    // becomes "a%40b".
                    if (atSignSeen_) buffer_ = "%40" + buffer_;
                    atSignSeen_ = true;
                    for (const char b : buffer_) {
                        // Only the first colon divides user name from password; later ones are
                        // encoded into the password, even after a further "@".
                        if (b == ':' && !passwordTokenSeen_) {
                            passwordTokenSeen_ = true;
                            continue;
                        }
                        AppendPercentEncoded(passwordTokenSeen_ ? url_.Password : url_.Username,
                                             static_cast<unsigned char>(b), PE_Userinfo);
                    }
                    buffer_.clear();
                } else if (Eof || IsSlash(C) || C == '?' || C == '#') {
                    if (atSignSeen_ && buffer_.empty()) return UE_HostMissing;
                    // Goes back to the first byte after the last "@", or of the authority if there
                    // was none, to read it again as host and port. This counts on buffer_ holding
                    // those bytes unchanged, one for one; the extra 1 offsets the loop's step.
                    pointer_ -= static_cast<long>(buffer_.size()) + 1;
                    buffer_.clear();
                    State = S_Host;
                } else {
                    buffer_ += C;
                }
                return UE_None;

            case S_Host:
                // Colons inside brackets belong to an IPv6 literal; in "[::1]:80" only the last
                // one starts the port.
                if (!Eof && C == ':' && !insideBrackets_) {
                    if (buffer_.empty()) return UE_HostMissing;
                    const TUrlError error = ParseUrlHost(buffer_, url_.Host);
                    if (error != UE_None) return error;
                    buffer_.clear();
                    State = S_Port;
                } else if (Eof || IsSlash(C) || C == '?' || C == '#') {
                    --pointer_;
                    if (buffer_.empty()) return UE_HostMissing;
                    const TUrlError error = ParseUrlHost(buffer_, url_.Host);
                    if (error != UE_None) return error;
                    buffer_.clear();
                    State = S_PathStart;
                } else {
                    if (C == '[') insideBrackets_ = true;
                    if (C == ']') insideBrackets_ = false;
                    buffer_ += C;
                }
                return UE_None;

            case S_Port:
                if (!Eof && IsAsciiDigit(C)) {
                    // Leading zeros are as many as written; the value only needs to pass 65535.
                    if (portValue_ <= 65535) portValue_ = portValue_ * 10 + (C - '0');
                    portDigits_ = true;
                } else if (Eof || IsSlash(C) || C == '?' || C == '#') {
                    if (portDigits_) {
                        if (portValue_ > 65535) return UE_PortOutOfRange;
                        url_.Port = static_cast<int32_t>(portValue_) == DefaultPort(url_.Scheme) ? -1 : static_cast<int32_t>(portValue_);
                    }
                    State = S_PathStart;
                    --pointer_;
                } else {
                    return UE_PortInvalid;
                }
                return UE_None;

            case S_PathStart:
                State = S_Path;
                if (Eof || !IsSlash(C)) --pointer_;
                return UE_None;

            case S_Path:
                if (Eof || IsSlash(C) || C == '?' || C == '#') {
                    const bool slash = !Eof && IsSlash(C);
                    if (IsDoubleDot(buffer_)) {
                        ShortenPath(url_);
                        // Dots that end the path leave a trailing slash: "/a/b/.." becomes {"a",
                        // ""}, written "/a/", while in "/a/../b" the slash follows and only {"b"}
                        // remains.
                        if (!slash) url_.Path.emplace_back();
                    } else if (IsSingleDot(buffer_)) {
                        if (!slash) url_.Path.emplace_back();
                    } else {
                        url_.Path.push_back(buffer_);
                    }
                    buffer_.clear();
                    if (!Eof && C == '?') {
                        url_.HasQuery = true;
                        url_.Query.clear();
                        State = S_Query;
                    } else if (!Eof && C == '#') {
                        url_.HasFragment = true;
                        State = S_Fragment;
                    }
                } else {
                    AppendPercentEncoded(buffer_, static_cast<unsigned char>(C), PE_Path);
                }
                return UE_None;

            case S_Query:
                if (Eof || C == '#') {
                    if (C == '#' && !Eof) {
                        url_.HasFragment = true;
                        State = S_Fragment;
                    }
                } else {
                    AppendPercentEncoded(url_.Query, static_cast<unsigned char>(C), PE_SpecialQuery);
                }
                return UE_None;

            case S_Fragment:
                // A further "#" is in none of the bytes this set encodes and stays in the fragment
                // as written.
                if (!Eof) AppendPercentEncoded(url_.Fragment, static_cast<unsigned char>(C), PE_Fragment);
                return UE_None;
        }
        return UE_None;
    }

    const std::string& in_;
    // Null when there is no base; not owned.
    const TParsedUrl* base_;
    TParsedUrl& url_;
    // Signed, because starting over sets it to -1 until the loop's next step.
    long pointer_ = 0;
    std::string buffer_;
    bool atSignSeen_ = false;
    bool passwordTokenSeen_ = false;
    bool insideBrackets_ = false;
    bool portDigits_ = false;
    // Stops growing once above 65535, so it is at most 655359 and cannot overflow.
    uint32_t portValue_ = 0;
};

}  // namespace

// Also decides which schemes are parsed at all: S_Scheme refuses those that give -1. The
// comparison is case-sensitive.
int32_t DefaultPort(const std::string& Scheme) {
    if (Scheme == "http") return 80;
    if (Scheme == "https") return 443;
    return -1;
}

std::string TParsedUrl::SerializedPath() const {
    std::string out;
    // Each segment brings its own slash, so {"a", ""} gives "/a/" and an empty list gives an empty
    // text.
    for (const std::string& segment : Path) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string TParsedUrl::Target() const {
    std::string out = SerializedPath();
    // The flag decides, not the text: a URL ending in a bare "?" keeps it.
    if (HasQuery) out += "?" + Query;
    return out;
}

std::string TParsedUrl::HrefWithoutFragment() const {
    std::string out = Scheme + "://";
    // A password without a user name is written ":password@"; with both empty the "@" is dropped,
    // even if the input had one.
    if (!Username.empty() || !Password.empty()) {
        out += Username;
        if (!Password.empty()) out += ":" + Password;
        out += '@';
    }
    out += Host;
    if (Port >= 0) out += ":" + std::to_string(Port);
    out += Target();
    return out;
}

std::string TParsedUrl::Href() const {
    std::string out = HrefWithoutFragment();
    if (HasFragment) out += "#" + Fragment;
    return out;
}

int32_t TParsedUrl::EffectivePort() const { return Port >= 0 ? Port : DefaultPort(Scheme); }

TUrlError ParseWebUrl(const std::string& Input, const TParsedUrl* Base, TParsedUrl& Url) {
    // Base must not point to Url, which is emptied here before the base is read.
    Url = TParsedUrl();
    const std::string prepared = Prepare(Input);
    TParser parser(prepared, Base, Url);
    const TUrlError error = parser.Run();
    if (error == UE_OtherScheme) {
        // The scheme is copied out first, since the reset would erase it. On any other failure
        // nothing half-read is left in Url.
        const std::string scheme = Url.Scheme;
        Url = TParsedUrl();
        Url.Scheme = scheme;
    } else if (error != UE_None) {
        Url = TParsedUrl();
    }
    return error;
}

}  // namespace hopcheck
