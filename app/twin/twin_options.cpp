// SPDX-License-Identifier: MIT
// The twin's option table.
#include "app/twin/twin_options.h"

#include "util/textutil.h"

namespace hopcheck {

namespace {

using L = TTwinCommandLine;

// Holds the single table that describes the options, from which the word sorter, the CLI11 parser
// and the help text all work. Each row joins the names, the value's placeholder, the commands it
// belongs to and the help lines with a pointer to the TTwinCommandLine field that receives what
// was typed. Four small builders make the rows, one for each kind of field, and each sets just one
// of the pointers Flag, Text, Word and Lines. MakeTable lists the rows and TwinOptions keeps them
// for the life of the program. A new option therefore needs a field in TTwinCommandLine and a row
// here.
TTwinOption FlagOption(const char* Names, TOptionCommands Commands, std::vector<std::string> Help, bool L::*Flag) {
    // The empty Value is what marks a flag for the word sorter: it then leaves the next word alone
    // and refuses "--insecure=1" with an error.
    TTwinOption option{Names, "", Commands, std::move(Help)};
    // DeclareOption takes the first pointer that is set, in the order Flag, Text, Word, Lines, so
    // a row must not set a second one.
    option.Flag = Flag;
    return option;
}

// For an option with one value whose field is a std::optional, unset until the option is used, so
// that later code can tell "not given" from a given text. Numbers such as those of --retry or
// --max-time are stored as typed too: the ranges in their help lines are not checked by the table.
// Given twice, the last value wins: "-A a -A b" leaves "b".
TTwinOption TextOption(const char* Names, const char* Value, TOptionCommands Commands, std::vector<std::string> Help,
                       std::optional<std::string> L::*Text) {
    TTwinOption option{Names, Value, Commands, std::move(Help)};
    option.Text = Text;
    return option;
}

// For an option whose field is a plain string with a default of its own: Format begins as "text"
// and keeps that when --format is not used.
TTwinOption WordOption(const char* Names, const char* Value, TOptionCommands Commands, std::vector<std::string> Help,
                       std::string L::*Word) {
    TTwinOption option{Names, Value, Commands, std::move(Help)};
    option.Word = Word;
    return option;
}

// For an option that adds up. DeclareOption gives these one value per use and keeps all of them,
// so -H "A: 1" -H "B: 2" leaves two entries in the order typed, where the other kinds would keep
// the last.
TTwinOption LinesOption(const char* Names, const char* Value, TOptionCommands Commands, std::vector<std::string> Help,
                        std::vector<std::string> L::*Lines) {
    TTwinOption option{Names, Value, Commands, std::move(Help)};
    option.Lines = Lines;
    return option;
}

// The order of the rows is the order of the help text. In Names the long name comes last, with no
// space after the comma: LongName takes the last one, so "-k" and "--insecure" both reach the
// parser as "--insecure". A name may stand in one row only, since OptionNamed stops at the first
// match and CLI11 throws when a name is added twice. The sorter compares the four --http names as
// text to set Protocol, so renaming one of them means changing TWordSorter::Flag as well.
std::vector<TTwinOption> MakeTable() {
    const TOptionCommands every = TOptionCommands::Every;
    // A short name is a dash and one character, because the sorter looks up "-kv" letter by
    // letter. The commands given in a row do not influence parsing: "-j 4" with headers1 still
    // fills Jobs in ParseTwinCommandLine.
    return {
        FlagOption("-k,--insecure", every, {"do not check the https server's certificate"}, &L::Insecure),
        TextOption("--cacert", "FILE", every, {"trust the CA certificates in FILE (PEM) for https"}, &L::CaFile),
        FlagOption("-v,--verbose", every,
                   {"trace every hop on standard error (check: each URL's", "hops just before its result line)"},
                   &L::Verbose),
        FlagOption("-s,--silent", TOptionCommands::FetchOnly, {"write no error line on standard error"}, &L::Silent),
        FlagOption("-S,--show-error", TOptionCommands::FetchOnly, {"with -s: the error line all the same"},
                   &L::ShowError),
        FlagOption("-f,--fail", TOptionCommands::FetchOnly,
                   {"exit with 22 when the last response's status is 400 or more"}, &L::Fail),
        TextOption("-o,--output", "FILE", TOptionCommands::FetchOnly,
                   {"write the last response's body to FILE as it arrives (html:",
                    "in place of the report's document, nothing on standard output)"},
                   &L::Output),
        TextOption("-w,--write-out", "FORMAT", TOptionCommands::FetchOnly,
                   {"write FORMAT after the report, %{name} replaced by the",
                    "variable of that name (see the manual page), \\n by a line end"},
                   &L::WriteOut),
        WordOption("--format", "text|json|html", every,
                   {"the report as text (default) or as one JSON document", "(check: one per line; html: one page)"},
                   &L::Format),
        TextOption("-A,--user-agent", "TEXT", every, {"send TEXT as the User-Agent"}, &L::UserAgent),
        LinesOption("-H,--header", "LINE", every,
                    {"send \"Name: value\" as typed, in place of the client's own",
                     "line of that name; each use adds a line; \"Name;\" sends an",
                     "empty value, \"Name:\" removes the name; @FILE: its lines"},
                    &L::Headers),
        TextOption("-e,--referer", "URL", every, {"send URL as the Referer"}, &L::Referer),
        TextOption("-u,--user", "USER:PASSWORD", every,
                   {"send Basic credentials to the typed URL's scheme, host and", "port, never to another"},
                   &L::User),
        TextOption("-b,--cookie", "COOKIES", every,
                   {"send \"NAME=VALUE; NAME2=VALUE2\" as the Cookie line to the typed", "URL's scheme, host and port only"},
                   &L::Cookie),
        FlagOption("-I,--head", every, {"send HEAD instead of GET (every hop)"}, &L::Head),
        FlagOption("-L,--location", every, {"follow redirects: they are always followed, this changes", "nothing"},
                   &L::Location),
        TextOption("--max-redirs", "N", every, {"follow at most N redirects (0 to 50, default 20)"}, &L::MaxRedirs),
        FlagOption("--all-redirects", every, {"follow 303 and 308 as well"}, &L::AllRedirects),
        LinesOption("--resolve", "HOST:PORT:ADDR[,ADDR...]", every,
                    {"connect to ADDR (the first) for HOST and PORT (HOST * for any);",
                     "the Host line, the TLS name and the certificate check keep", "HOST; each use adds an entry"},
                    &L::Resolve),
        LinesOption("--connect-to", "HOST1:PORT1:HOST2:PORT2", every,
                    {"connect to HOST2 and PORT2 for HOST1 and PORT1 (empty: any;",
                     "for HOST2 and PORT2: the same), the URL's host kept as", "with --resolve; each use adds an entry"},
                    &L::ConnectTo),
        FlagOption("-4,--ipv4", every, {"resolve names to IPv4 addresses only"}, &L::Ipv4),
        FlagOption("-6,--ipv6", every, {"resolve names to IPv6 addresses only"}, &L::Ipv6),
        FlagOption("--http1.0", every, {"speak HTTP/1.0 (default)"}, &L::Http10),
        FlagOption("--http1.1", every,
                   {"speak HTTP/1.1, keeping connections open between hops",
                    "(check: the workers keep them per server for each other", "from one URL to the next; cookies never carry over)"},
                   &L::Http11),
        FlagOption("--http2", every,
                   {"speak HTTP/2 over https where the server offers it (ALPN),",
                    "else HTTP/1.1; connections kept as with --http1.1"},
                   &L::Http2),
        FlagOption("--http2-prior-knowledge", every, {"as --http2, and HTTP/2 from the first byte for http URLs"},
                   &L::Http2PriorKnowledge),
        TextOption("--retry", "N", every,
                   {"try a hop again up to N times (0 to 100) after a time-out, an",
                    "empty answer or a status of 408, 429, 500, 502, 503 or 504,",
                    "after its Retry-After or 1 s doubled each time; each try a hop"},
                   &L::Retry),
        TextOption("--retry-delay", "SECONDS", every, {"with --retry: wait SECONDS before each try (0: the doubling", "wait)"},
                   &L::RetryDelay),
        TextOption("--retry-max-time", "SECONDS", every,
                   {"with --retry: start no try SECONDS after a hop's first (0:", "no limit)"},
                   &L::RetryMaxTime),
        FlagOption("--retry-connrefused", every, {"with --retry: a refused connection is tried again too"},
                   &L::RetryConnRefused),
        TextOption("-m,--max-time", "SECONDS", every,
                   {"give up the whole command after SECONDS (a decimal", "number: 1.5, 2e1; 0: no limit; check: each URL)"},
                   &L::MaxTime),
        TextOption("--connect-timeout", "SECONDS", every,
                   {"give up each connection (TCP, a proxy's handshake, TLS)",
                    "after SECONDS (a decimal number: 1.5, 2e1; 0: no limit)"},
                   &L::ConnectTimeout),
        TextOption("--max-filesize", "BYTES", every,
                   {"refuse a response body larger than BYTES (k, M, G after", "the digits: KiB, MiB, GiB; 0: no limit)"},
                   &L::MaxFileSize),
        TextOption("-x,--proxy", "URL", every,
                   {"go through this proxy: [SCHEME://][USER[:PASSWORD]@]HOST[:PORT]",
                    "with SCHEME http (the default; CONNECT for https URLs),",
                    "socks4, socks4a, socks5 (names resolved here) or socks5h",
                    "(names resolved by the proxy); PORT 1080 when none is given;",
                    "\"\" turns the environment's proxy off"},
                   &L::Proxy),
        TextOption("-U,--proxy-user", "USER:PASSWORD", every, {"the proxy's credentials, in place of those in its URL"},
                   &L::ProxyUser),
        TextOption("--noproxy", "LIST", every, {"hosts reached directly, separated by commas or spaces", "(in place of no_proxy)"},
                   &L::NoProxy),
        TextOption("-j,--jobs", "N", TOptionCommands::CheckOnly, {"check: N URLs at a time (1 to 4096, default 8)"},
                   &L::Jobs),
        TextOption("--per-host", "N", TOptionCommands::CheckOnly,
                   {"check: at most N URLs of one host at a time (0 to 4096,", "default 0: no limit)"}, &L::PerHost),
        TextOption("--max-redirects-expected", "N", TOptionCommands::CheckOnly,
                   {"check: a line with an expected URL wants at most N", "redirects (0 to 50, default 1)"},
                   &L::MaxRedirectsExpected),
        FlagOption("-h,--help", every, {"print this text"}, &L::Help),
        FlagOption("--version", every, {"print the version and the TLS library found, then end"}, &L::Version),
    };
}

}  // namespace

// The table is built on the first call and not changed afterwards. OptionNamed hands out pointers
// to its rows, which stay valid because every call answers the same static vector and not a copy.
const std::vector<TTwinOption>& TwinOptions() {
    static const std::vector<TTwinOption> table = MakeTable();
    return table;
}

// "-k,--insecure" gives "-k" and "--insecure", while "--cacert" gives just itself. The vector is
// made anew on each call.
std::vector<std::string> OptionNames(const TTwinOption& Option) { return SplitAt(Option.Names, ','); }

// "text|json|html" gives the three words; a placeholder such as "FILE", or a flag's empty Value,
// gives an empty list, meaning that there is no fixed choice.
std::vector<std::string> OptionValueChoices(const TTwinOption& Option) {
    const std::string value = Option.Value;
    // Without this test "FILE" would come back as if it were the one word allowed. It also means
    // that a "|" in a placeholder makes it a list of choices, so free text must be described
    // without one.
    if (value.find('|') == std::string::npos) return {};
    return SplitAt(value, '|');
}

}  // namespace hopcheck
