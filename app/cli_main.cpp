// hopcheck-cli: the window's three commands in a terminal, writing the same lines to stdout.
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "app/FetchWrap1.h"
#include "app/Unit1_commands.h"
#include "app/proxyconfig.h"
#include "http/httpclient.h"
#include "socket/blocksocket.h"
#include "socket/blocksocket_module.h"

namespace {

// Turns a command line into one run of a window command. Options are read up to the first word
// that is none, then exactly a command and a URL must remain. The proxy settings are loaded before
// the socket interface, and the global hooks are set before the command runs with PrintLine as its
// sink. Report lines go to stdout and diagnostics to stderr. The exit status is the command's
// outcome unless a bad argument, a failed load or a failed write replaces it.
const char* const kUsage =
    "usage: hopcheck-cli [-k|--insecure] [--cacert FILE] [-x|--proxy URL] [-U|--proxy-user USER:PASSWORD]\n"
    "                    [--noproxy LIST] headers1|headers2|html URL\n"
    "\n"
    "Runs one of the window's commands on URL and prints the lines it writes:\n"
    "  headers1   Get Headers (eg.1): a fresh client per hop, then the last response's\n"
    "             status line and header lines, the URL reached and URL\n"
    "  headers2   Get Headers (eg.2): one client for every hop, the outcome's message,\n"
    "             then the same report\n"
    "  html       Get HTML: the document of the last response\n"
    "Redirects (301, 302, 307) are followed, at most 20.\n"
    "\n"
    "Options:\n"
    "  -k, --insecure   do not check the https server's certificate\n"
    "  --cacert FILE    trust the CA certificates in FILE (PEM) for https\n"
    "  -x, --proxy URL  go through this proxy: [SCHEME://][USER[:PASSWORD]@]HOST[:PORT] with\n"
    "                   SCHEME http (the default; CONNECT for https URLs), socks4, socks4a,\n"
    "                   socks5 (names resolved here) or socks5h (names resolved by the\n"
    "                   proxy); PORT 1080 when none is given; \"\" turns the environment's\n"
    "                   proxy off\n"
    "  -U, --proxy-user USER:PASSWORD\n"
    "                   the proxy's credentials, in place of those in its URL\n"
    "  --noproxy LIST   hosts reached directly, comma-separated (in place of no_proxy)\n"
    "  -h, --help       print this text\n"
    "\n"
    "Environment: http_proxy (http URLs), https_proxy or HTTPS_PROXY (https URLs), all_proxy\n"
    "or ALL_PROXY (both, when the former are unset) name the proxy when -x is not given;\n"
    "no_proxy or NO_PROXY list hosts reached directly: * for all, an address, or a name that\n"
    "also covers every name ending in . and it.\n"
    "\n"
    "Exit status: 0 the server answered, 1 network error (the socket's error goes to\n"
    "stderr), 2 redirect without a location, 3 general error, 4 too many redirects,\n"
    "64 bad arguments, 69 the socket interface could not be loaded, 74 the report\n"
    "could not be written.\n";

// Kept clear of the TFetchResult values 0 to 4, which main returns unchanged, so a script can tell
// a bad command line from a failed fetch.
constexpr int kExitUsage = 64;
constexpr int kExitUnavailable = 69;  // the socket interface could not be loaded
constexpr int kExitOutput = 74;       // the report could not be written

// Writes one line of a command: a CR LF inside the text becomes LF; the line ends with LF.
void PrintLine(const std::string& Line) {
    std::string out = hopcheck::CrLfToLf(Line);
    out += '\n';
    // Written by length, so a document holding zero bytes goes out whole. A failed write is not
    // noticed here: the stream's error flag keeps it for main's last check.
    std::fwrite(out.data(), 1, out.size(), stdout);
}

// Hands Status back so that main can print and leave in one statement.
int Usage(FILE* To, int Status) {
    std::fputs(kUsage, To);
    return Status;
}

}  // namespace

int main(int argc, char** argv) {
    bool insecure = false;
    std::optional<std::string> caFile;
    // An absent option differs from an empty one: -x "" must reach Load as a value that is present
    // and empty.
    std::optional<std::string> proxy, proxyUser, noProxy;
    int at = 1;
    for (; at < argc; ++at) {
        const char* arg = argv[at];
        // Short is null for an option with a long form only. Whole words are compared, so
        // "--cacert=FILE" matches nothing.
        const auto is = [arg](const char* Short, const char* Long) {
            return (Short != nullptr && std::strcmp(arg, Short) == 0) || std::strcmp(arg, Long) == 0;
        };
        if (is("-h", "--help"))
            return Usage(stdout, 0);
        if (is("-k", "--insecure")) {
            insecure = true;
            continue;
        }
        // Points at the variable that takes the next word; a repeated option overwrites its
        // earlier value.
        std::optional<std::string>* value = is(nullptr, "--cacert") ? &caFile
                                            : is("-x", "--proxy")     ? &proxy
                                            : is("-U", "--proxy-user") ? &proxyUser
                                            : is(nullptr, "--noproxy") ? &noProxy
                                                                       : nullptr;
        // An unknown option also ends the loop and is then counted as the command: "-z URL" passes
        // the count below but matches no command name.
        if (value == nullptr)
            break;
        if (at + 1 >= argc)
            return Usage(stderr, kExitUsage);
        *value = argv[++at];
    }
    // For "hopcheck-cli -k html URL" argc is 4 and at stops at 2, leaving the two words wanted. An
    // option after the command makes three and is refused.
    if (argc - at != 2)
        return Usage(stderr, kExitUsage);
    const std::string command = argv[at];
    const std::string url = argv[at + 1];
    hopcheck::TCommandResult (*run)(const std::string&, const hopcheck::TLineSink&) = nullptr;
    if (command == "headers1")
        run = hopcheck::CommandGetHeaders1;
    else if (command == "headers2")
        run = hopcheck::CommandGetHeaders2;
    else if (command == "html")
        run = hopcheck::CommandGetHtml;
    else
        return Usage(stderr, kExitUsage);

    // The proxy settings: the options over the environment; an unusable one is a bad argument.
    hopcheck::TProxySettings proxies;
    const std::string proxyError = proxies.Load(hopcheck::ProcessEnvironment, proxy, proxyUser, noProxy);
    if (!proxyError.empty()) {
        std::fprintf(stderr, "hopcheck-cli: %s\n", proxyError.c_str());
        return kExitUsage;
    }

    // Declared outside the try so that the scope, once built, lasts until main returns and covers
    // the whole run.
    std::optional<hopcheck::TSocketModuleScope> modules;
    try {
        modules.emplace();
    } catch (const hopcheck::ESocketError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitUnavailable;
    }

    // Captures copies, so the hook does not depend on main's variables.
    hopcheck::ClientSetup = [insecure, caFile](hopcheck::THTTPSend& Client) {
        if (insecure)
            Client.Sock().SSLverifyCert = false;
        if (caFile)
            Client.Sock().SSLCertCAFile = *caFile;
    };
    hopcheck::RequestSetup = hopcheck::RouteSetup(proxies);

    // Stays in force when the command throws, so an exception exits with 3.
    int status = hopcheck::FR_GeneralError;
    try {
        const hopcheck::TCommandResult result = run(url, PrintLine);
        status = result.Outcome;
        // Flushed first so that the report comes before the error line when both streams share a
        // terminal.
        std::fflush(stdout);
        if (result.Outcome == hopcheck::FR_NetworkError)
            std::fprintf(stderr, "error %d: %s\n", static_cast<int>(result.ErrorCode), result.ErrorText.c_str());
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "error: %s\n", e.what());
    }
    // The hooks are globals and would outlive what main set up; they are emptied while the socket
    // interface is still loaded.
    hopcheck::ClientSetup = nullptr;
    hopcheck::RequestSetup = nullptr;
    hopcheck::StatusEcho = nullptr;
    // The flush reports a failure of the last buffered bytes, ferror one from any earlier write.
    // Either replaces even an outcome of 0.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "error: the report could not be written to standard output\n");
        return kExitOutput;
    }
    return status;
}
