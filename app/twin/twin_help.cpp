// SPDX-License-Identifier: MIT
// The help text: the usage and the commands above the option table, the environment and the
// exit statuses below it.
#include "app/twin/twin_help.h"

namespace hopcheck {

namespace {

// Builds the text that -h prints by joining a fixed head, one block per row of the option table
// and a fixed tail. The options come from TwinOptions(), the same table the command line is parsed
// with, so a new row shows up here without an edit. Each row passes through OptionHelpLines, which
// lays the names out on the left and the description in a column of its own. The head and tail are
// plain literals and have to be kept in step with the code by hand.
const char* const kUsageHead =
    "usage: hopcheck-cli [options] headers1|headers2|html URL\n"
    "       hopcheck-cli [options] check [-j|--jobs N] [--format json|html] [FILE|-]\n"
    "       hopcheck-cli [options] summary [FILE|-]\n"
    "       hopcheck-cli --version\n"
    "\n"
    "Runs one of the window's commands on URL and prints the lines it writes:\n"
    "  headers1   Get Headers (eg.1): a fresh client per hop, then the last response's\n"
    "             status line and header lines, the URL reached and URL\n"
    "  headers2   Get Headers (eg.2): one client for every hop, the outcome's message,\n"
    "             then the same report\n"
    "  html       Get HTML: the document of the last response\n"
    "  check      checks the URLs of FILE (standard input for - or none), one per line,\n"
    "             N at a time with the chain of headers2: one line per URL in the list's\n"
    "             order, nine tab-separated columns (URL, outcome, outcome word, final\n"
    "             status, redirects, final URL, milliseconds, socket error, error text),\n"
    "             or one JSON document per line with --format json, or one HTML page\n"
    "             with --format html; a summary on stderr. A line may say where its\n"
    "             URL should lead: URL<TAB>EXPECTED-URL[<TAB>FIRST-STATUS]; from the\n"
    "             first such line on, a tenth column holds the verdict (as-expected,\n"
    "             failed, wrong-status, wrong-target, chain-too-long)\n"
    "  summary    reads check's lines (TSV or JSON) from FILE (standard input for - or\n"
    "             none) and prints their summary, so that runs' results can be summed\n"
    "Redirects (301, 302, 307) are followed, at most 20.\n"
    "\n"
    "Options take curl's names and meanings where curl has the same option. Chosen\n"
    "otherwise on purpose: redirects are followed unasked, only 301, 302 and 307\n"
    "unless --all-redirects; HTTP/1.0 unless --http1.1; the exit statuses below.\n"
    "\n"
    "Options (anywhere on the line; \"--\" ends them; a long option's value may also\n"
    "follow \"=\" in the same word, a form of this tool's own: --proxy= is empty):\n";

// The numbers 22, 23, 64, 69, 74 and 77 repeat the constants of twin_exit.h, so a change there
// needs the same change here. The leading empty line separates this part from the last option.
const char* const kUsageTail =
    "\n"
    "Environment: http_proxy (http URLs), https_proxy or HTTPS_PROXY (https URLs),\n"
    "all_proxy or ALL_PROXY (both, when the former are unset) name the proxy when -x is\n"
    "not given; no_proxy or NO_PROXY list hosts reached directly, separated by commas\n"
    "or spaces: * for all, an address, a range of addresses (127.0.0.0/8, ::1/128), or\n"
    "a name that also covers every name ending in . and it.\n"
    "\n"
    "Exit status: 0 the server answered, 1 network error (an expired time limit or a\n"
    "body over the size is one too), 2 redirect without a location, 3 general error,\n"
    "4 too many redirects (a loop or the bound), 22 with -f the last status was 400\n"
    "or more, 23 the file of -o could not be written, 64 bad arguments, 69 the socket\n"
    "interface could not be loaded, 74 the report could not be written, 77 the CA\n"
    "file cannot be read. Every status but 0 comes with one line on stderr saying\n"
    "why (a loop's URLs, the socket's error; -s keeps it back unless -S). check: 0\n"
    "every URL's outcome was 0 and every expectation met, else 1; 66 FILE cannot be\n"
    "read; 130 stopped by Ctrl-C.\n"
    "summary: the same 0 and 1 for the results read; 65 a line is no result of check;\n"
    "66 FILE cannot be read.\n";

// Where the names begin and where the description does.
constexpr size_t kNamesIndent = 2;
// Counted from zero, so 25 characters stand before each description line. "  -w, --write-out
// FORMAT" is 24 long and still fits with one space; names of 25 or more get a line to themselves,
// as "  --max-redirects-expected N" with its 28 does.
constexpr size_t kHelpColumn = 25;

// "-k, --insecure", "--format text|json": the names as the help text writes them.
std::string NamesAndValue(const TTwinOption& Option) {
    std::string text;
    for (const std::string& name : OptionNames(Option)) text += (text.empty() ? "" : ", ") + name;
    // A flag's Value is the empty string, not null, so looking at its first character is enough to
    // leave the value out.
    if (*Option.Value) text += std::string(" ") + Option.Value;
    return text;
}

}  // namespace

std::string OptionHelpLines(const TTwinOption& Option) {
    const std::string names = std::string(kNamesIndent, ' ') + NamesAndValue(Option);
    const std::string indent(kHelpColumn, ' ');
    // The description needs at least one space between it and the names.
    std::string text = names.size() < kHelpColumn ? names + std::string(kHelpColumn - names.size(), ' ')
                                                      : names + "\n" + indent;
    // The first description line follows the padding already in text; only the later ones need the
    // indent. The LF is added here alone, so an option needs at least one Help line to end its
    // block.
    for (size_t i = 0; i < Option.Help.size(); ++i) text += (i > 0 ? indent : "") + Option.Help[i] + "\n";
    return text;
}

// The result contains "%{name}" from -w's description, so it has to be printed as data and not as
// a printf format.
std::string TwinHelpText() {
    std::string text = kUsageHead;
    for (const TTwinOption& option : TwinOptions()) text += OptionHelpLines(option);
    return text + kUsageTail;
}

}  // namespace hopcheck
