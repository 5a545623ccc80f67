// SPDX-License-Identifier: MIT
// What hostile servers cost, against a loopback server of the benchmark's own: a chain of
// 50 hops each setting 990 new cookies (the time beside the same chain without cookies, the
// longest Cookie line sent and the cookies kept); the peak memory of `check --format json`
// at -j 8 and -j 256 against URLs of 20 hops with heads of 299 KiB, one slow URL first so
// that the window of waiting results fills; and the peak memory of `html --format json` on
// a 256 MiB body, beside the body's size and beside the text format; and the peak memory of
// `check -j 4096`, text and JSON, behind one slow URL.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/loopback_listener.h"
#include "http/httpclient.h"
#include "socket/blocksocket_module.h"


using namespace hopcheck;
using Clock = std::chrono::steady_clock;

namespace {

// A loopback server: each connection on a thread of its own reads one request head and
// sends what Answer makes of its request line, then closes.
class TAnswerServer {
public:
    using TAnswer = std::function<void(int Handle, const std::string& Target)>;
    explicit TAnswerServer(TAnswer Answer) : answer_(std::move(Answer)) {
        uint16_t port = 0;
        fd_ = bench::ListenOnLoopback(0, 1024, port);
        port_ = port;
        thread_ = std::thread([this] { Loop(); });
    }
    ~TAnswerServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int Port() const { return port_; }

    static void SendAll(int Handle, const std::string& Bytes) {
        for (size_t off = 0; off < Bytes.size();) {
            const ssize_t n = ::send(Handle, Bytes.data() + off, Bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    }

private:
    void Loop() {
        while (!stop_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::thread([this, c] {
                std::string request;
                char buf[4096];
                while (request.find("\r\n\r\n") == std::string::npos) {
                    const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    request.append(buf, static_cast<size_t>(n));
                }
                const size_t sp = request.find(' ');
                const std::string target = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
                answer_(c, target);
                ::shutdown(c, SHUT_WR);
                while (::recv(c, buf, sizeof buf, 0) > 0) {
                }
                ::close(c);
            }).detach();
        }
    }
    TAnswer answer_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

using TOutcome = bench::TRunOutcome;

// Runs Command with its output into Out, its errors dropped.
TOutcome Run(const std::string& Command, const std::string& Out) { return bench::RunMeasured(Command, Out, "/dev/null"); }

const char* Verdict(bool Met) { return Met ? "ok" : "MISSED"; }

// The cookie chain: Hops exchanges with one client, each answered with Cookies new cookies
// (or as many other lines); the seconds, and the longest Cookie line and cookie count seen.
struct TChain {
    double Seconds = 0;
    size_t LongestCookieLine = 0;
    int Kept = 0;
    bool Ok = true;
};

TChain RunCookieChain(int Hops, int Cookies, bool SetCookies) {
    TAnswerServer server([&](int Handle, const std::string& Target) {
        (void)Target;
        std::string head = "HTTP/1.0 200 OK\r\n";
        static std::atomic<int> serial{0};
        const int hop = serial++;
        for (int i = 0; i < Cookies; ++i)
            head += (SetCookies ? "Set-Cookie: c" : "X-Line: c") + std::to_string(hop) + "_" + std::to_string(i) +
                    "=value" + std::to_string(i) + "; Path=/\r\n";
        head += "Content-Length: 0\r\n\r\n";
        TAnswerServer::SendAll(Handle, head);
    });
    // The client's Cookie line is measured where it is made, as the head goes out.
    THTTPSend http;
    http.Timeout = 10000;
    TChain out;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
    const auto t0 = Clock::now();
    for (int hop = 0; hop < Hops; ++hop) {
        http.ResetRequest();
        http.OnStep = [&out](THTTPSend& Sender, THttpStep Step) {
            if (Step != HS_HeadSent) return;
            for (int i = 0; i < Sender.Headers().Count(); ++i)
                if (Sender.Headers()[i].compare(0, 8, "Cookie: ") == 0)
                    out.LongestCookieLine = std::max(out.LongestCookieLine, Sender.Headers()[i].size());
        };
        out.Ok = http.PerformRequest("GET", url) && http.ResultCode() == 200 && out.Ok;
    }
    out.Seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    out.Kept = http.Cookies().Count();
    return out;
}

// A head of about 299 KiB: the status line, a Location when given, 990 filler lines.
std::string BigHead(const std::string& Status, const std::string& Location) {
    static const std::string filler = [] {
        std::string lines;
        // 990 lines of 309 bytes: a head just under the client's 300 KiB and 1000 lines.
        for (int i = 0; i < 990; ++i) lines += "X-Filler-" + std::to_string(100 + i % 900) + ": " + std::string(293, 'f') + "\r\n";
        return lines;
    }();
    std::string head = "HTTP/1.0 " + Status + "\r\n";
    if (!Location.empty()) head += "Location: " + Location + "\r\n";
    return head + filler + "Content-Length: 0\r\n\r\n";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    TSocketModuleScope module;
    const std::string cli = HOPCHECK_CLI_PATH;
    char dirTemplate[] = "/tmp/hopcheck-bench-XXXXXX";
    const std::string dir = ::mkdtemp(dirTemplate);

    // 1. Cookies: 990 new ones per hop, 50 hops, beside the same heads without cookies.
    if (only.empty() || only == "cookies") {
    std::printf("a chain of 50 hops, each setting 990 new cookies, one client\n");
    const TChain plain = RunCookieChain(50, 990, false);
    const TChain cookies = RunCookieChain(50, 990, true);
    const TChain short10 = RunCookieChain(10, 990, true);
    std::printf("  with cookies %.3f s, the same heads without cookies %.3f s (ratio %.2f)%s\n", cookies.Seconds,
                plain.Seconds, cookies.Seconds / plain.Seconds, cookies.Ok && plain.Ok ? "" : " (FAILED)");
    std::printf("  10 hops %.3f s, 50 hops %.3f s: x%.1f for x5 the hops (target <= 7.5, linear) %s\n", short10.Seconds,
                cookies.Seconds, cookies.Seconds / short10.Seconds, Verdict(cookies.Seconds / short10.Seconds <= 7.5));
    std::printf("  cookies kept %d (target <= %d) %s; longest Cookie line %zu bytes (target <= %zu) %s\n", cookies.Kept,
                HttpCookiesPerHost, Verdict(cookies.Kept <= HttpCookiesPerHost), cookies.LongestCookieLine,
                HttpHeadLineLimit, Verdict(cookies.LongestCookieLine <= HttpHeadLineLimit));
    }

    // 2. check --format json: 20 hops of 299 KiB heads per URL, the first URL slow.
    if (only.empty() || only == "check") {
        TAnswerServer server([](int Handle, const std::string& Target) {
            // /u/<url>/<hop>
            const size_t second = Target.find('/', 3);
            const int url = std::atoi(Target.c_str() + 3);
            const int hop = std::atoi(Target.c_str() + second + 1);
            if (url == 0 && hop == 0) std::this_thread::sleep_for(std::chrono::seconds(4));
            const std::string next = hop < 19 ? "/u/" + std::to_string(url) + "/" + std::to_string(hop + 1) : "";
            TAnswerServer::SendAll(Handle, BigHead(hop < 19 ? "302 Found" : "200 OK", next));
        });
        const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
        std::printf("\ncheck --format json, 20 hops of 299 KiB heads per URL, the first URL answering after 4 s\n");
        for (const int jobs : {8, 256}) {
            const int urls = jobs == 8 ? 300 : 768;
            const std::string list = dir + "/list" + std::to_string(jobs);
            {
                std::ofstream out(list);
                for (int i = 0; i < urls; ++i) out << base << "/u/" << i << "/0\n";
            }
            const std::string out = dir + "/out";
            const char* format = std::getenv("BENCH_CHECK_FORMAT");
            const std::string formatArg = format ? format : "--format json";
            const TOutcome o = Run("'" + cli + "' check " + formatArg + " -j " + std::to_string(jobs) + " '" + list + "'", out);
            const double mb = o.PeakKiB / 1024.0;
            const double target = jobs == 8 ? 100 : 300;
            // Every document is a whole chain: 20 hops, its outcome ok after 19 redirects, its
            // heads cut.
            long lines = 0, whole = 0;
            {
                std::ifstream in(out);
                for (std::string line; std::getline(in, line); ++lines) {
                    whole += line.find("\"outcome\":0,") != std::string::npos &&
                             line.find("\\t0\\tok\\t200\\t19\\t") != std::string::npos &&
                             line.find("\"headers_truncated\":true") != std::string::npos;
                }
            }
            std::printf("  -j %-3d %d URLs in %.2f s: peak %.1f MB (target < %.0f MB) %s, %ld documents, %ld whole chains\n",
                        jobs, urls, o.Seconds, mb, target, Verdict(mb < target && whole == urls), lines, whole);
        }
    }

    // 2b. check -j 4096, text and JSON: 20,000 URLs of a 302 then a 200, the first URL slow,
    // so that 4096 checks are in flight and the window of waiting results fills behind it.
    if (only.empty() || only == "jobs4096") {
        TAnswerServer server([](int Handle, const std::string& Target) {
            // /s/<url> redirects to /f/<url>; /s/0 answers after 4 s.
            const bool first = Target.compare(0, 3, "/s/") == 0;
            if (Target == "/s/0") std::this_thread::sleep_for(std::chrono::seconds(4));
            if (first)
                TAnswerServer::SendAll(Handle, "HTTP/1.0 302 Found\r\nLocation: /f/" + Target.substr(3) +
                                                   "\r\nContent-Length: 0\r\n\r\n");
            else
                TAnswerServer::SendAll(Handle, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nfine\n");
        });
        const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
        const int urls = 20000;
        const std::string list = dir + "/list4096";
        {
            std::ofstream out(list);
            for (int i = 0; i < urls; ++i) out << base << "/s/" << i << "\n";
        }
        std::printf("\ncheck -j 4096, %d URLs of a 302 then a 200, the first URL answering after 4 s\n", urls);
        for (const std::string format : {"", "--format json"}) {
            const std::string out = dir + "/out4096";
            const TOutcome o = Run("'" + cli + "' check " + format + " -j 4096 '" + list + "'", out);
            long lines = 0, ok = 0;
            {
                std::ifstream in(out);
                for (std::string line; std::getline(in, line); ++lines)
                    ok += line.find(format.empty() ? "\t0\tok\t200\t1\t" : "\"outcome\":0,") != std::string::npos;
            }
            const double mb = o.PeakKiB / 1024.0;
            std::printf("  %-13s %.2f s: peak %.1f MB (target < 300 MB) %s, %ld lines, %ld ok\n",
                        format.empty() ? "text" : "json", o.Seconds, mb, Verdict(mb < 300 && ok == urls), lines, ok);
        }
    }

    // 3. html --format json on a 256 MiB body.
    if (only.empty() || only == "html") {
        const size_t size = 256u << 20;
        static const std::string body = [size] {
            std::string text;
            text.reserve(size);
            while (text.size() + 80 <= size) text += std::string(78, 'b') + "\r\n";
            text.append(size - text.size(), 'e');
            return text;
        }();
        TAnswerServer server([](int Handle, const std::string&) {
            TAnswerServer::SendAll(Handle, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
            TAnswerServer::SendAll(Handle, body);
        });
        const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
        const std::string out = dir + "/out";
        std::printf("\nhtml on a 256 MiB body of 80-byte lines\n");
        const TOutcome text = Run("'" + cli + "' html " + url, out);
        const TOutcome json = Run("'" + cli + "' --format json html " + url, out);
        const double mib = size / 1048576.0;
        std::printf("  text: %.2f s, peak %.0f MB (%.2f x the body)\n", text.Seconds, text.PeakKiB / 1024.0,
                    text.PeakKiB / 1024.0 / mib);
        const double times = json.PeakKiB / 1024.0 / mib;
        std::printf("  --format json: %.2f s, peak %.0f MB (%.2f x the body; target <= 2.5) %s\n", json.Seconds,
                    json.PeakKiB / 1024.0, times, Verdict(times <= 2.5 && json.Ok));
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
