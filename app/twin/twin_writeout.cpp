// SPDX-License-Identifier: MIT
// The twin's -w: one table of variables, each read from the chain's hop records, written as
// text in the format or all of them as one JSON object (%{json}).
#include "app/twin/twin_writeout.h"

#include <cstdio>
#include <functional>

#include <nlohmann/json.hpp>

namespace hopcheck {

namespace {

// What the variables are read from.
struct TChain {
    const std::vector<THopRecord>& Hops;
    const std::string& FinalUrl;
    const THopRecord* Last() const { return Hops.empty() ? nullptr : &Hops.back(); }
};

double Ms(const std::optional<double>& Value) { return Value.value_or(0.0); }

// The last hop's steps, in seconds from its start, each including those before it.
double LookupDone(const TChain& C) { return C.Last() ? Ms(C.Last()->TimingsMs.Lookup) / 1000 : 0; }
double ConnectDone(const TChain& C) {
    return C.Last() ? LookupDone(C) + Ms(C.Last()->TimingsMs.Connect) / 1000 : 0;
}
double TlsDone(const TChain& C) {
    return C.Last() && C.Last()->TimingsMs.Tls ? ConnectDone(C) + Ms(C.Last()->TimingsMs.Tls) / 1000 : 0;
}
double FirstByte(const TChain& C) {
    if (!C.Last() || !C.Last()->TimingsMs.FirstByte) return 0;
    const THopTimings& t = C.Last()->TimingsMs;
    return ConnectDone(C) + (Ms(t.Tls) + Ms(t.Sent) + Ms(t.FirstByte)) / 1000;
}
// The whole chain.
double Total(const TChain& C) {
    double ms = 0;
    for (const THopRecord& hop : C.Hops) ms += Ms(hop.TimingsMs.Total);
    return ms / 1000;
}

// One variable: its name and its value as JSON; Padded: a number written with at least three
// digits ("000" for no status).
struct TVariable {
    const char* Name;
    std::function<nlohmann::ordered_json(const TChain&)> Value;
    bool Padded = false;
};

const std::vector<TVariable>& Variables() {
    using J = nlohmann::ordered_json;
    static const std::vector<TVariable> table = {
        {"http_code", [](const TChain& C) { return J(C.Last() ? C.Last()->Status.value_or(0) : 0); }, true},
        {"url_effective", [](const TChain& C) { return J(UrlWithoutPassword(C.FinalUrl)); }},
        {"num_redirects", [](const TChain& C) { return J(FollowedRedirects(C.Hops)); }},
        {"redirect_url",
         [](const TChain& C) {
             return J(C.Last() && C.Last()->Redirect.Target ? UrlWithoutPassword(*C.Last()->Redirect.Target) : "");
         }},
        {"remote_ip", [](const TChain& C) { return J(C.Last() ? C.Last()->RemoteAddress : ""); }},
        {"remote_port", [](const TChain& C) { return J(C.Last() ? C.Last()->RemotePort : 0); }},
        {"time_namelookup", [](const TChain& C) { return J(LookupDone(C)); }},
        {"time_connect", [](const TChain& C) { return J(ConnectDone(C)); }},
        {"time_appconnect", [](const TChain& C) { return J(TlsDone(C)); }},
        {"time_starttransfer", [](const TChain& C) { return J(FirstByte(C)); }},
        {"time_total", [](const TChain& C) { return J(Total(C)); }},
        {"size_download", [](const TChain& C) { return J(C.Last() ? C.Last()->BodyBytes : 0); }},
        // 0: the certificate was checked and passed, or no TLS; 1: it was not checked (-k).
        {"ssl_verify_result",
         [](const TChain& C) { return J(C.Last() && C.Last()->Tls && !C.Last()->Tls->Verified ? 1 : 0); }},
    };
    return table;
}

const TVariable* VariableNamed(const std::string& Name) {
    for (const TVariable& v : Variables())
        if (Name == v.Name) return &v;
    return nullptr;
}

std::string Text(const TVariable& Variable, const nlohmann::ordered_json& Value) {
    if (Value.is_string()) return Value.get<std::string>();
    if (Value.is_number_float()) {
        char text[64];
        std::snprintf(text, sizeof text, "%.6f", Value.get<double>());
        return text;
    }
    char text[32];
    std::snprintf(text, sizeof text, Variable.Padded ? "%03lld" : "%lld", static_cast<long long>(Value.get<int64_t>()));
    return text;
}

// The names that are no variable of the table but steer the output.
bool IsDirective(const std::string& Name) { return Name == "json" || Name == "stderr" || Name == "stdout"; }

// Runs through Format: each literal piece to Literal, each %{name} to Variable.
template <typename TLiteral, typename TName>
void Scan(const std::string& Format, TLiteral Literal, TName Variable) {
    for (size_t at = 0; at < Format.size(); ++at) {
        const char c = Format[at];
        if (c == '%' && at + 1 < Format.size() && Format[at + 1] == '%') {
            Literal("%");
            ++at;
        } else if (c == '%' && at + 1 < Format.size() && Format[at + 1] == '{' &&
                   Format.find('}', at + 2) != std::string::npos) {
            const size_t end = Format.find('}', at + 2);
            Variable(Format.substr(at + 2, end - at - 2));
            at = end;
        } else if (c == '\\' && at + 1 < Format.size() && std::string("nrt\\").find(Format[at + 1]) != std::string::npos) {
            const char next = Format[++at];
            Literal(next == 'n' ? "\n" : next == 'r' ? "\r" : next == 't' ? "\t" : "\\");
        } else {
            Literal(std::string(1, c));
        }
    }
}

}  // namespace

std::vector<std::string> WriteOutVariables() {
    std::vector<std::string> names;
    for (const TVariable& v : Variables()) names.push_back(v.Name);
    return names;
}

bool CheckWriteOut(const std::string& Format, std::string& Why) {
    Why.clear();
    Scan(
        Format, [](const std::string&) {},
        [&Why](const std::string& Name) {
            if (Why.empty() && !IsDirective(Name) && !VariableNamed(Name)) Why = "unknown variable %{" + Name + "}";
        });
    return Why.empty();
}

std::vector<TWriteOutPiece> ExpandWriteOut(const std::string& Format, const std::vector<THopRecord>& Hops,
                                           const std::string& FinalUrl) {
    const TChain chain{Hops, FinalUrl};
    std::vector<TWriteOutPiece> pieces(1);
    auto add = [&pieces](const std::string& Text) { pieces.back().Text += Text; };
    Scan(Format, add, [&](const std::string& Name) {
        if (Name == "stderr" || Name == "stdout") {
            pieces.push_back({Name == "stderr", std::string()});
        } else if (Name == "json") {
            nlohmann::ordered_json all = nlohmann::ordered_json::object();
            for (const TVariable& v : Variables()) all[v.Name] = v.Value(chain);
            add(all.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
        } else if (const TVariable* v = VariableNamed(Name)) {
            add(Text(*v, v->Value(chain)));
        }
    });
    return pieces;
}

}  // namespace hopcheck
