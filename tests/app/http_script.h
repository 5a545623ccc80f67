// Helpers for the application tests: a loopback peer scripted as a sequence of HTTP answers,
// one per connection, and short client time-outs for every client the routines create.
#pragma once

#include <string>
#include <vector>

#include "app/FetchWrap1.h"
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

// While alive, every client the routines create waits at most 5 s per read, and StatusEcho and
// ClientSetup are empty again afterwards.
class TShortClients {
public:
    TShortClients() {
        ClientSetup = [this](THTTPSend& Client) {
            ++SetupCalls;
            Client.Timeout = 5000;
        };
    }
    ~TShortClients() {
        ClientSetup = nullptr;
        StatusEcho = nullptr;
    }
    int SetupCalls = 0;
};

}  // namespace hopcheck::test
