// SPDX-License-Identifier: MIT
// The run's settings applied to the fetch routines' options.
#include "app/settings/runsettings.h"

#include <utility>

#include "app/settings/credentialscope.h"
#include "http/httpclient.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {

// Text cut at each ":" outside brackets.
std::vector<std::string> ColonParts(const std::string& Text) {
    // Starts with one empty part, so there is always one part more than there are cuts: "" gives
    // one empty part, "a:" gives "a" and "".
    std::vector<std::string> parts(1);
    bool inBrackets = false;
    for (char c : Text) {
        // The brackets stay in the part, so part lengths still match positions in Text; the
        // callers strip them later.
        if (c == '[') inBrackets = true;
        if (c == ']') inBrackets = false;
        if (c == ':' && !inBrackets)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

bool IsPort(const std::string& Text) {
    // At most five digits reach std::stoi, so it can neither throw nor overflow; 65535 passes,
    // 65536 does not, and 0 is accepted.
    if (Text.empty() || Text.size() > 5 || Text.find_first_not_of("0123456789") != std::string::npos) return false;
    return std::stoi(Text) <= 65535;
}

bool SameHost(const std::string& A, const std::string& B) { return SameTextAscii(WithoutBrackets(A), WithoutBrackets(B)); }

}  // namespace

bool ParseResolveEntry(const std::string& Text, TResolveEntry& Entry, std::string& Why) {
    std::vector<std::string> parts = ColonParts(Text);
    // The addresses may hold colons of their own (IPv6 without brackets): all after the port.
    if (parts.size() > 3) {
        // The first part's length is the position of the first cutting colon, even when the host
        // is a bracketed IPv6 address. For "h:443:::1" the colons found are at 1 and 5, and the
        // rest is "::1".
        const size_t second = Text.find(':', Text.find(':', parts[0].size()) + 1);
        parts.resize(2);
        parts.push_back(Text.substr(second + 1));
    }
    if (parts.size() != 3 || parts[0].empty() || !IsPort(parts[1]) || parts[2].empty()) {
        Why = Text + " is no HOST:PORT:ADDR[,ADDR...]";
        return false;
    }
    // Entry is written from here on, before the addresses are checked, so after a false result it
    // may be half filled.
    Entry.Host = WithoutBrackets(parts[0]);
    Entry.Port = parts[1];
    Entry.Addresses.clear();
    size_t from = 0;
    for (;;) {
        const size_t comma = parts[2].find(',', from);
        const std::string address = WithoutBrackets(parts[2].substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        // An empty item fails the whole entry, so "a,,b" and a trailing comma are both refused.
        if (address.empty() || HasControlBytesOrSpace(address)) {
            Why = Text + " is no HOST:PORT:ADDR[,ADDR...]";
            return false;
        }
        Entry.Addresses.push_back(address);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return true;
}

bool ParseConnectToEntry(const std::string& Text, TConnectToEntry& Entry, std::string& Why) {
    const std::vector<std::string> parts = ColonParts(Text);
    // Either port may be empty, and so may either host, but all three colons must be there.
    // Exactly four parts also means that an IPv6 host needs its brackets here, unlike the
    // addresses of a resolve entry.
    const bool ok = parts.size() == 4 && (parts[1].empty() || IsPort(parts[1])) && (parts[3].empty() || IsPort(parts[3])) &&
                    !HasControlBytesOrSpace(Text);
    if (!ok) {
        Why = Text + " is no HOST1:PORT1:HOST2:PORT2";
        return false;
    }
    Entry = {WithoutBrackets(parts[0]), parts[1], WithoutBrackets(parts[2]), parts[3]};
    return true;
}

TConnectPlace ConnectPlaceFor(const std::vector<TResolveEntry>& Resolves, const std::vector<TConnectToEntry>& ConnectTos,
                              const std::string& Host, const std::string& Port) {
    TConnectPlace place;
    std::string host = WithoutBrackets(Host), port = Port;
    for (const TConnectToEntry& entry : ConnectTos) {
        // An empty host or port in the entry matches any. The first match ends the loop, so the
        // order of the entries decides and rewrites are not chained.
        if ((!entry.Host.empty() && !SameHost(entry.Host, host)) || (!entry.Port.empty() && entry.Port != port)) continue;
        if (!entry.ToHost.empty()) host = entry.ToHost;
        if (!entry.ToPort.empty()) port = entry.ToPort;
        place = {{host}, port, "connect-to"};
        break;
    }
    for (const TResolveEntry& entry : Resolves) {
        if ((entry.Host != "*" && !SameHost(entry.Host, host)) || entry.Port != port) continue;
        return {entry.Addresses, port, place.By.empty() ? "resolve" : place.By};
    }
    return place;
}

void ApplyClientSettings(const TRunSettings& Settings, THTTPSend& Client) {
    TTCPBlockSocket& sock = Client.Sock();
    // Insecure, CaFile and Family touch the client only when set, otherwise its own values stay;
    // the deadline, connect timeout and size limit are always written.
    if (Settings.Insecure) sock.SSLverifyCert = false;
    if (Settings.CaFile) sock.SSLCertCAFile = *Settings.CaFile;
    sock.Deadline = Settings.Deadline;
    sock.ConnectTimeout = Settings.ConnectTimeoutMs;
    if (Settings.Family != SF_Any) sock.SetFamily(Settings.Family);
    if (!Settings.Resolves.empty() || !Settings.ConnectTos.empty()) {
        // The rule reads its own copy of the entries: a client may outlive the settings.
        const std::vector<TResolveEntry> resolves = Settings.Resolves;
        const std::vector<TConnectToEntry> connectTos = Settings.ConnectTos;
        Client.ConnectRule = [resolves, connectTos](const std::string& Host, const std::string& Port) {
            return ConnectPlaceFor(resolves, connectTos, Host, Port);
        };
    }
    Client.MaxFileSize = Settings.MaxFileSize;
    if (Settings.ExtraClientSetup) Settings.ExtraClientSetup(Client);
}

void ApplyRequestSettings(const TRunSettings& Settings, THTTPSend& Client, const std::string& Url) {
    // Worked out anew for each URL, because a redirect can change the scheme or lead to a host
    // that no_proxy excludes.
    ApplyRoute(Settings.Proxies.RouteFor(Url), Client);
    if (Settings.Request.UserAgent) Client.UserAgent = *Settings.Request.UserAgent;
    Client.Protocol = Settings.Request.Protocol;
    Client.Http2PriorKnowledge = Settings.Request.Http2PriorKnowledge;
}

TFetchOptions FetchOptionsFor(std::shared_ptr<const TRunSettings> Settings, const std::string& TypedUrl) {
    TFetchOptions options;
    options.MaxRedirects = Settings->MaxRedirects;
    options.AllRedirects = Settings->AllRedirects;
    options.Method = Settings->Request.Method;
    options.Retry = Settings->Retry;
    // Each callback holds its own reference to Settings, so they stay alive as long as the options
    // or a copy of them. This one makes the client-wide settings, while PrepareRequest makes those
    // that depend on the URL.
    options.SetupClient = [Settings](THTTPSend& Client) { ApplyClientSettings(*Settings, Client); };
    options.PrepareRequest = [Settings](THTTPSend& Client, const std::string& Url) {
        ApplyRequestSettings(*Settings, Client, Url);
    };
    if (!Settings->Request.Headers.empty()) {
        // Url is the request's own address and TypedUrl the fixed start of the chain; comparing
        // the two decides which edits a hop gets. Without header options EditHead stays unset.
        options.EditHead = [Settings, TypedUrl](TLineList& Head, const std::string& Url) {
            // A custom Authorization or Cookie goes only to the typed URL's origin, a custom
            // Host only to its host.
            ApplyHeaderEdits(Head, HostEditsForTypedHost(Settings->Request.Headers, Url, TypedUrl),
                             !CredentialsGoTo(Url, TypedUrl));
        };
    }
    return options;
}

}  // namespace hopcheck
