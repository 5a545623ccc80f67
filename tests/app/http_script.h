// SPDX-License-Identifier: MIT
// Helpers for the application tests: a loopback peer scripted as a sequence of HTTP answers,
// one per connection, and short client time-outs for every client the routines create.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/core/FetchWrap1.h"
#include "app/settings/runsettings.h"
#include "http/httpclient.h"
#include "tests/support/loopback_peer.h"

namespace hopcheck::test {

// Text with every "@P@" replaced by Port.
inline std::string WithPort(std::string Text, const std::string& Port) {
    for (size_t at = Text.find("@P@"); at != std::string::npos; at = Text.find("@P@", at + Port.size()))
        Text.replace(at, 3, Port);
    return Text;
}

// Scripts Peer to answer each request of one connection with the next of Answers ("@P@"
// stands for the peer's port) and close; then starts it.
inline void ServeAnswers(TLoopbackPeer& Peer, const std::vector<std::string>& Answers) {
    for (const std::string& answer : Answers)
        Peer.Accept().ReadUntil("\r\n\r\n").Send(WithPort(answer, Peer.PortText())).Close();
    Peer.Start();
}

// A complete HTTP/1.0 answer: status line, the given header lines, Content-Length, body.
inline std::string Answer(const std::string& Status, const std::vector<std::string>& Lines, const std::string& Body) {
    std::string text = "HTTP/1.0 " + Status + "\r\n";
    for (const std::string& line : Lines)
        text += line + "\r\n";
    return text + "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
}

// The header text of Answer(...) as the client's Headers give it back.
inline std::string AnswerHead(const std::string& Status, const std::vector<std::string>& Lines, const std::string& Body) {
    const std::string text = Answer(Status, Lines, Body);
    return text.substr(0, text.find("\r\n\r\n") + 4);
}

// Settings under which every client the routines create waits at most 5 s per read, counted
// in SetupCalls; StatusEcho is empty again when this goes.
class TShortClients {
public:
    TShortClients() = default;
    TShortClients(const TShortClients&) = delete;
    TShortClients& operator=(const TShortClients&) = delete;
    ~TShortClients() { StatusEcho = nullptr; }

    // Fetch options with nothing but the short clients.
    TFetchOptions Options() {
        TFetchOptions options;
        options.SetupClient = [this](THTTPSend& Client) { Setup(Client); };
        return options;
    }
    // Run settings with the short clients, as the window takes them.
    std::shared_ptr<const TRunSettings> Settings() {
        auto settings = std::make_shared<TRunSettings>();
        settings->ExtraClientSetup = [this](THTTPSend& Client) { Setup(Client); };
        return settings;
    }
    std::atomic<int> SetupCalls{0};

private:
    void Setup(THTTPSend& Client) {
        ++SetupCalls;
        Client.Timeout = 5000;
    }
};

}  // namespace hopcheck::test
