// SPDX-License-Identifier: MIT
// The run's settings applied to the fetch routines' options.
#include "app/settings/runsettings.h"

#include <utility>

#include "app/settings/credentialscope.h"
#include "http/httpclient.h"

namespace hopcheck {

void ApplyClientSettings(const TRunSettings& Settings, THTTPSend& Client) {
    TTCPBlockSocket& sock = Client.Sock();
    if (Settings.Insecure) sock.SSLverifyCert = false;
    if (Settings.CaFile) sock.SSLCertCAFile = *Settings.CaFile;
    sock.Deadline = Settings.Deadline;
    sock.ConnectTimeout = Settings.ConnectTimeoutMs;
    if (Settings.Family != SF_Any) sock.SetFamily(Settings.Family);
    Client.MaxFileSize = Settings.MaxFileSize;
    if (Settings.ExtraClientSetup) Settings.ExtraClientSetup(Client);
}

void ApplyRequestSettings(const TRunSettings& Settings, THTTPSend& Client, const std::string& Url) {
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
    options.SetupClient = [Settings](THTTPSend& Client) { ApplyClientSettings(*Settings, Client); };
    options.PrepareRequest = [Settings](THTTPSend& Client, const std::string& Url) {
        ApplyRequestSettings(*Settings, Client, Url);
    };
    if (!Settings->Request.Headers.empty()) {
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
