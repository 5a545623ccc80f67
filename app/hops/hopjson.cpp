// SPDX-License-Identifier: MIT
// The JSON document of a chain, written with nlohmann::ordered_json so the fields keep the
// order the README lists them in.
#include "app/hops/hopjson.h"
#include "app/hops/hopjson_value.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/hops/jsonstring.h"

namespace hopcheck {

using TJson = nlohmann::ordered_json;

bool IsValidUtf8(const std::string& Bytes) { return IsValidUtf8(Bytes.data(), Bytes.size()); }

std::string JsonText(const std::string& Bytes) {
    if (IsValidUtf8(Bytes)) return Bytes;
    std::string out;
    out.reserve(Bytes.size() + Bytes.size() / 2);
    for (const char ch : Bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

namespace {

TJson Text(const std::string& Bytes) { return TJson(JsonText(Bytes)); }


TJson Lines(const std::vector<std::string>& Lines) {
    TJson out = TJson::array();
    for (const std::string& line : Lines) out.push_back(Text(line));
    return out;
}

TJson Duration(const std::optional<double>& Ms) { return Ms ? TJson(*Ms) : TJson(nullptr); }

// A URL of the chain as the document shows it: its password masked.
TJson UrlText(const std::string& Url) { return Text(UrlWithoutPassword(Url)); }

TJson UrlOrNull(const std::optional<std::string>& Url) { return Url ? UrlText(*Url) : TJson(nullptr); }

// The report's lines as the document shows them: every URL of the chain with its password
// masked wherever it stands in them and, in a report of head lines (every command's but
// html's, whose report is the document), Authorization and Proxy-Authorization masked as in
// a hop's request.
TJson ReportLines(const THopReport& Report) {
    std::vector<std::pair<std::string, std::string>> urls;  // as written, masked
    const auto add = [&urls](const std::string& Url) {
        const std::string masked = UrlWithoutPassword(Url);
        if (masked != Url) urls.emplace_back(Url, masked);
    };
    add(Report.Url);
    add(Report.FinalUrl);
    for (const THopRecord& hop : Report.Hops) add(hop.Url);
    // The longer first, so that no URL is masked inside a longer one.
    std::sort(urls.begin(), urls.end(), [](const auto& A, const auto& B) { return A.first.size() > B.first.size(); });
    const bool head = Report.Command != "html";
    TJson out = TJson::array();
    for (const std::string& line : Report.Report) {
        std::string shown = head ? MaskedHeadLine(line) : line;
        for (const auto& [url, masked] : urls)
            for (size_t at = shown.find(url); at != std::string::npos; at = shown.find(url, at + masked.size()))
                shown.replace(at, url.size(), masked);
        out.push_back(Text(shown));
    }
    return out;
}

TJson HopJson(const THopRecord& Hop) {
    TJson hop;
    hop["url"] = UrlText(Hop.Url);
    hop["request"] = Lines(Hop.RequestLines());
    hop["request_truncated"] = Hop.RequestHeadTruncated;
    hop["status"] = Hop.Status ? TJson(*Hop.Status) : TJson(nullptr);
    hop["reason"] = Text(Hop.Reason);
    hop["headers"] = Lines(Hop.HeaderLines());
    hop["headers_truncated"] = Hop.ResponseHeadTruncated;
    hop["location"] = UrlOrNull(Hop.Redirect.Location);
    hop["target"] = UrlOrNull(Hop.Redirect.Target);
    hop["location_error"] = Hop.Redirect.Error == LP_None ? TJson(nullptr) : TJson(LocationProblemName(Hop.Redirect.Error));
    if (Hop.RemoteAddress.empty()) {
        hop["remote"] = nullptr;
    } else {
        hop["remote"] = {{"address", Text(Hop.RemoteAddress)},
                         {"port", Hop.RemotePort},
                         {"resolved_by", Hop.ResolvedBy.empty() ? TJson("system") : TJson(Hop.ResolvedBy)}};
    }
    if (Hop.Proxy) {
        hop["proxy"] = {{"kind", RouteKindInfo(Hop.Proxy->Kind).Word},
                        {"host", Text(Hop.Proxy->Host)},
                        {"port", Hop.Proxy->Port},
                        {"user", Hop.Proxy->User.empty() ? TJson(nullptr) : Text(Hop.Proxy->User)}};
    } else {
        hop["proxy"] = nullptr;
    }
    hop["reused"] = Hop.Reused;
    hop["protocol"] = Hop.Protocol.empty() ? TJson(nullptr) : TJson(Hop.Protocol);
    hop["alpn"] = Hop.Alpn.empty() ? TJson(nullptr) : Text(Hop.Alpn);
    const THopTimings& t = Hop.TimingsMs;
    hop["timings_ms"] = {{"lookup", Duration(t.Lookup)},        {"connect", Duration(t.Connect)},
                         {"tls", Duration(t.Tls)},              {"sent", Duration(t.Sent)},
                         {"first_byte", Duration(t.FirstByte)}, {"head", Duration(t.Head)},
                         {"body", Duration(t.Body)},            {"total", Duration(t.Total)}};
    if (Hop.Tls) {
        const TTlsFacts& tls = *Hop.Tls;
        hop["tls"] = {{"version", Text(tls.Version)},   {"cipher", Text(tls.Cipher)},
                      {"subject", Text(tls.Subject)},   {"issuer", Text(tls.Issuer)},
                      {"not_after", tls.NotAfter.empty() ? TJson(nullptr) : Text(tls.NotAfter)},
                      {"verified", tls.Verified},       {"resumed", tls.Resumed}};
    } else {
        hop["tls"] = nullptr;
    }
    hop["body_bytes"] = Hop.BodyBytes;
    if (Hop.Error.Code != 0) {
        hop["error"] = {{"code", Hop.Error.Code}, {"text", Text(FailureText(Hop.Error))}};
    } else {
        hop["error"] = nullptr;
    }
    hop["retry"] = Hop.Retry;
    return hop;
}

}  // namespace

namespace {

// The document; its report's array left empty without WithReport (the caller writes it).
TJson ReportDocument(const THopReport& Report, bool WithReport) {
    TJson doc;
    doc["command"] = Text(Report.Command);
    doc["url"] = UrlText(Report.Url);
    doc["outcome"] = static_cast<int>(Report.Outcome);
    doc["outcome_text"] = OutcomeWord(Report.Outcome);
    doc["final_url"] = UrlText(Report.FinalUrl);
    doc["report"] = WithReport ? ReportLines(Report) : TJson::array();
    TJson hops = TJson::array();
    for (const THopRecord& hop : Report.Hops) hops.push_back(HopJson(hop));
    doc["hops"] = std::move(hops);
    if (Report.Loop) {
        TJson urls = TJson::array();
        for (const std::string& url : Report.Loop->Urls) urls.push_back(UrlText(url));
        doc["loop"] = {{"from", Report.Loop->From}, {"to", Report.Loop->To}, {"urls", std::move(urls)}};
    } else {
        doc["loop"] = nullptr;
    }
    return doc;
}

}  // namespace

std::string HopReportJson(const THopReport& Report, int Indent) { return HopReportJsonValue(Report).dump(Indent) + "\n"; }

nlohmann::ordered_json HopReportJsonValue(const THopReport& Report) { return ReportDocument(Report, true); }

void HopReportJsonAround(const THopReport& Report, int Indent, std::string& Before, std::string& After) {
    // An empty array holds the report's place: the first "report" name at the first level
    // (a text value never holds a raw LF, nor an unescaped quote after a comma).
    Before = ReportDocument(Report, false).dump(Indent) + "\n";
    const std::string name = Indent >= 0 ? "\n" + std::string(static_cast<size_t>(Indent), ' ') + "\"report\": "
                                         : ",\"report\":";
    const size_t at = Before.find(name) + name.size();
    After = Before.substr(at + 2);  // after the "[]"
    Before.resize(at);
}

}  // namespace hopcheck
