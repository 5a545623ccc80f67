// SPDX-License-Identifier: MIT
// One HTTP/2 connection over the client's socket: the library's client session with its
// send and receive wired to the socket, carrying the streams of one or more requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "socket/tcpblocksocket.h"
#include "util/stream.h"

struct nghttp2_session;

namespace hopcheck {

// Limits on a response's header block, counted as its HTTP/1.x form would be: each field as
// the line "name: value" with its CR LF. A field, a block or a count over them resets the
// stream (OverLimit).
struct THttp2HeadLimits {
    size_t LineLimit = 0;
    size_t SizeLimit = 0;
    int LineCountLimit = 0;
};

// One request and what came back on its stream. The caller fills the request part, submits
// it and reads the rest once the session has run the stream to its end.
struct THttp2Stream {
    // The request: the pseudo-header fields first (":method", ":scheme", ":authority",
    // ":path"), then the others with lower-case names; the body (none: nullptr).
    std::vector<std::pair<std::string, std::string>> Fields;
    const char* Body = nullptr;
    size_t BodySize = 0;
    // Takes each piece of the response body; false refuses it and resets the stream with
    // CANCEL (Refused).
    std::function<bool(const char* Data, size_t Size)> OnData;
    // Told when the final response's header block has arrived.
    std::function<void()> OnHead;

    // The stream's id once submitted; -1 before.
    int32_t Id = -1;
    // The final response's status (interim 1xx blocks are passed over) and its header
    // fields as "name: value" lines in the order received; a trailer block is not kept.
    int32_t Status = 0;
    std::vector<std::string> HeadLines;
    bool HeadDone = false;
    // The request's HEADERS (and its body) have gone out.
    bool RequestSent = false;
    // The stream has ended, with this code (0: NO_ERROR).
    bool Closed = false;
    uint32_t CloseCode = 0;
    // The server reset the stream (RST_STREAM).
    bool ResetByPeer = false;
    // The connection failed before the stream ended (a shared connection's owner says so).
    bool Failed = false;
    // A head limit was passed, or OnData refused a piece: the stream was reset here.
    bool OverLimit = false;
    bool Refused = false;
    // Body bytes received.
    int64_t BodyBytes = 0;

    // The block being received: its lines and its size so far, and whether it holds a status.
    std::vector<std::string> BlockLines;
    size_t BlockBytes = 0;
    int32_t BlockStatus = 0;
};

class THttp2Session {
public:
    // A session on Sock, which is connected (with TLS when it is https) and stays the
    // caller's; nothing is sent before Start.
    THttp2Session(TTCPBlockSocket& Sock, const THttp2HeadLimits& Limits);
    ~THttp2Session();
    THttp2Session(const THttp2Session&) = delete;
    THttp2Session& operator=(const THttp2Session&) = delete;

    // Queues the connection preface and the client's SETTINGS; false (Failure set) when the
    // library cannot make a session.
    bool Start();
    // Queues Stream's request, which must outlive its run; false (Failure set) when the
    // session takes no new stream.
    bool Submit(THttp2Stream& Stream);
    // Sends what is queued, then receives and sends until Done answers true, each wait at
    // most Timeout milliseconds (and within the socket's own time limits). False when the
    // connection failed first: the socket's error, or the session's (Failure).
    bool RunUntil(const std::function<bool()>& Done, int Timeout);
    // Takes in, without waiting, what the server sent while the session was idle (a GOAWAY,
    // a PING, its close); false when the connection is gone.
    bool TakeIdleInput();
    // A piece of RunUntil: receives once (waiting at most Timeout) and feeds it. False
    // (Failure set) when the connection failed.
    bool ReceiveOnce(int Timeout);
    // True when the library has frames to send or wants to read: the session goes on.
    bool Alive() const;
    // The same pieces apart, for an owner that moves the bytes without its lock: the frames
    // queued, appended to Out; a send of them, and a receive (the count, 0 or less with the
    // socket's error) that touch the socket only; the received bytes fed to the library; the
    // failure of a send or a receive recorded. False (Failure set) on a fatal error.
    bool TakeOutgoing(std::string& Out);
    bool SendOutgoing(const std::string& Out);
    int Receive(int Timeout);
    bool FeedReceived(int Count);
    void RecordTransportFailure();
    // Gives Stream up: the session no longer touches it, and the server is told (RST_STREAM
    // CANCEL) when it is still open.
    void Cancel(THttp2Stream& Stream);
    // True while a new stream may go out on the connection: no failure, no GOAWAY either
    // way, and fewer open streams than the server allows.
    bool CanTakeStream() const;

    // What ended the session or a stream: 0 while nothing did, else the socket error number
    // that stands for it, with the reason the number leaves unsaid.
    int32_t FailureCode() const { return failureCode_; }
    const std::string& FailureReason() const { return failureReason_; }
    // The server's GOAWAY: its last stream id and error code.
    bool GoawayReceived() const { return goawayReceived_; }
    int32_t GoawayLastStreamId() const { return goawayLastStreamId_; }
    uint32_t GoawayCode() const { return goawayCode_; }
    // The error code of a stream the server did not take.
    static constexpr uint32_t RefusedStreamCode = 7;  // REFUSED_STREAM
    // The library's name of an HTTP/2 error code ("PROTOCOL_ERROR").
    static std::string ErrorCodeName(uint32_t Code);

private:
    friend struct THttp2Callbacks;
    // Sends everything the library has queued; false on a send error.
    bool Flush();
    // Feeds Size received bytes to the library; false (Failure set) on a fatal error.
    bool Feed(const char* Data, size_t Size);
    // Records the first failure: its number and reason.
    void Fail(int32_t Code, const std::string& Reason);

    TTCPBlockSocket& sock_;
    THttp2HeadLimits limits_;
    nghttp2_session* session_ = nullptr;
    // The outgoing frames, gathered so that one send carries them all.
    std::string out_;
    // What one receive lands in, kept from receive to receive.
    TMemoryStream in_;
    int32_t failureCode_ = 0;
    std::string failureReason_;
    // The library's last word on an error it found, for the failure's reason.
    std::string libraryError_;
    bool settingsReceived_ = false;
    bool goawayReceived_ = false;
    int32_t goawayLastStreamId_ = 0;
    uint32_t goawayCode_ = 0;
    int openStreams_ = 0;
};

}  // namespace hopcheck
