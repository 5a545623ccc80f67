// SPDX-License-Identifier: MIT
// One HTTP/2 connection over the client's socket: the library's session, its callbacks, and
// the loop that moves its frames through the socket.
#include "http/http2_session.h"

#include <nghttp2/nghttp2.h>

#include <cstring>
#include <memory>

#include "platform/sockerrors.h"

namespace hopcheck {

namespace {

// The client's SETTINGS: no server push; a stream may receive this much before its window
// is updated, and the connection as a whole this much: large enough that a fast server is
// not held back by the window on a fast link. Frames may be this large, so that a header
// block as large as an HTTP/1.x head fits in the CONTINUATION frames the library allows.
constexpr int32_t kStreamWindow = 16 << 20;
// That is 67108864 bytes, four stream windows of 16777216, so up to four streams can fill theirs
// before the connection's own window holds them back.
constexpr int32_t kConnectionWindow = 64 << 20;
constexpr uint32_t kFrameSize = 64 << 10;
// What one receive asks for at most.
constexpr int kReceiveRoom = 256 << 10;

// Gives the pointer that Submit attached to the stream, or null: for stream 0, for an id the
// library doesn't know, and once StreamClosed or Cancel has detached it. The callbacks test for
// null before they touch a stream.
THttp2Stream* StreamOf(nghttp2_session* Session, int32_t Id) {
    return static_cast<THttp2Stream*>(nghttp2_session_get_stream_user_data(Session, Id));
}

bool IsInterim(int32_t Status) { return Status >= 100 && Status <= 199; }

}  // namespace

// The library's callbacks, each handed the session object as its user data.
struct THttp2Callbacks {
    static THttp2Session& Of(void* UserData) { return *static_cast<THttp2Session*>(UserData); }

    // One stream can carry several header blocks (interim, final, trailers), so the lines, the
    // size and the status start afresh with each. The limits in Header therefore apply per block,
    // and a status still 0 at the block's end marks one without ":status".
    static int BeginHeaders(nghttp2_session* Session, const nghttp2_frame* Frame, void*) {
        if (Frame->hd.type != NGHTTP2_HEADERS) return 0;
        if (THttp2Stream* s = StreamOf(Session, Frame->hd.stream_id)) {
            s->BlockLines.clear();
            s->BlockBytes = 0;
            s->BlockStatus = 0;
        }
        return 0;
    }

    static int Header(nghttp2_session* Session, const nghttp2_frame* Frame, const uint8_t* Name, size_t NameLength,
                      const uint8_t* Value, size_t ValueLength, uint8_t, void* UserData) {
        if (Frame->hd.type != NGHTTP2_HEADERS) return 0;
        THttp2Stream* s = StreamOf(Session, Frame->hd.stream_id);
        if (!s) return 0;
        const std::string name(reinterpret_cast<const char*>(Name), NameLength);
        const std::string value(reinterpret_cast<const char*>(Value), ValueLength);
        // The status is neither charged against the limits nor kept as a line.
        if (name == ":status") {
            s->BlockStatus = std::atoi(value.c_str());
            return 0;
        }
        // The field as its HTTP/1.x line, charged with its line end.
        const size_t lineBytes = NameLength + 2 + ValueLength;
        THttp2Session& self = Of(UserData);
        // For "age: 10" lineBytes is 3 + 2 + 2 = 7 and the block is charged 9. LineLimit is
        // compared without the line end, SizeLimit with it.
        s->BlockBytes += lineBytes + 2;
        // The count is tested before the line is added, hence >=: with a limit of 100 the 101st
        // field fails. A limit of 0 refuses the first field; it doesn't mean unlimited.
        if (lineBytes > self.limits_.LineLimit || s->BlockBytes > self.limits_.SizeLimit ||
            static_cast<int>(s->BlockLines.size()) >= self.limits_.LineCountLimit) {
            s->OverLimit = true;
            // The stream is reset; the connection goes on.
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        }
        s->BlockLines.push_back(name + ": " + value);
        return 0;
    }

    static int FrameReceived(nghttp2_session* Session, const nghttp2_frame* Frame, void* UserData) {
        THttp2Session& self = Of(UserData);
        switch (Frame->hd.type) {
            case NGHTTP2_SETTINGS:
                // The server's ACK of this side's SETTINGS doesn't count; RecordTransportFailure
                // uses the flag to tell whether the server ever sent its own.
                if (!(Frame->hd.flags & NGHTTP2_FLAG_ACK)) self.settingsReceived_ = true;
                break;
            case NGHTTP2_GOAWAY:
                self.goawayReceived_ = true;
                self.goawayLastStreamId_ = Frame->goaway.last_stream_id;
                self.goawayCode_ = Frame->goaway.error_code;
                break;
            case NGHTTP2_RST_STREAM:
                if (THttp2Stream* s = StreamOf(Session, Frame->hd.stream_id)) s->ResetByPeer = true;
                break;
            case NGHTTP2_HEADERS: {
                THttp2Stream* s = StreamOf(Session, Frame->hd.stream_id);
                // With blocks 103, 200 and trailers, the first is skipped as interim, the second
                // becomes the head, and the third is skipped because HeadDone is already set.
                if (!s || s->HeadDone || s->BlockStatus == 0 || IsInterim(s->BlockStatus)) break;
                // The final response's head; an interim one (1xx) is passed over.
                s->Status = s->BlockStatus;
                s->HeadLines.swap(s->BlockLines);
                s->HeadDone = true;
                // Called last, so OnHead finds Status, HeadLines and HeadDone filled in. It runs
                // inside the library's receive call, as OnData does, so neither may send or
                // receive on this session from there.
                if (s->OnHead) s->OnHead();
                break;
            }
            default:
                break;
        }
        return 0;
    }

    static int DataChunk(nghttp2_session* Session, uint8_t, int32_t StreamId, const uint8_t* Data, size_t Length,
                         void*) {
        THttp2Stream* s = StreamOf(Session, StreamId);
        // The reset below is only queued, so more data for the stream can still arrive before it
        // goes out; it is dropped here and not counted.
        if (!s || s->Refused) return 0;
        s->BodyBytes += static_cast<int64_t>(Length);
        // The refused piece is already in BodyBytes. Returning 0 after a refusal keeps the
        // connection up for the other streams.
        if (s->OnData && !s->OnData(reinterpret_cast<const char*>(Data), Length)) {
            s->Refused = true;
            nghttp2_submit_rst_stream(Session, NGHTTP2_FLAG_NONE, StreamId, NGHTTP2_CANCEL);
        }
        return 0;
    }

    // END_STREAM sits on HEADERS when there is no body, else on the last DATA frame. The library
    // calls this while TakeOutgoing gathers frames, so RequestSent turns true before SendOutgoing
    // writes them to the socket.
    static int FrameSent(nghttp2_session* Session, const nghttp2_frame* Frame, void*) {
        THttp2Stream* s = StreamOf(Session, Frame->hd.stream_id);
        if (s && (Frame->hd.type == NGHTTP2_HEADERS || Frame->hd.type == NGHTTP2_DATA) &&
            (Frame->hd.flags & NGHTTP2_FLAG_END_STREAM))
            s->RequestSent = true;
        return 0;
    }

    static int StreamClosed(nghttp2_session* Session, int32_t StreamId, uint32_t ErrorCode, void* UserData) {
        THttp2Stream* s = StreamOf(Session, StreamId);
        if (!s) return 0;
        s->Closed = true;
        s->CloseCode = ErrorCode;
        // openStreams_ falls once per stream, here or in Cancel: Cancel detaches the stream first,
        // so the later close finds null above and returns early.
        --Of(UserData).openStreams_;
        nghttp2_session_set_stream_user_data(Session, StreamId, nullptr);
        return 0;
    }

    // Only keeps the text; the message alone fails nothing. Feed and RunUntil quote it if the
    // session then breaks down.
    static int Error(nghttp2_session*, int, const char* Message, size_t Length, void* UserData) {
        Of(UserData).libraryError_.assign(Message, Length);
        return 0;
    }

    static ssize_t ReadBody(nghttp2_session*, int32_t, uint8_t* Buffer, size_t Length, uint32_t* Flags,
                            nghttp2_data_source* Source, void*) {
        THttp2Stream& s = *static_cast<THttp2Stream*>(Source->ptr);
        // A body of 40000 bytes with room for 16384 goes out as 16384, 16384 and 7232, the last
        // with EOF. Body and BodySize are advanced in place, so they describe what is left, and
        // the caller's buffer must stay valid until then.
        const size_t n = s.BodySize < Length ? s.BodySize : Length;
        std::memcpy(Buffer, s.Body, n);
        s.Body += n;
        s.BodySize -= n;
        if (s.BodySize == 0) *Flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }
};

THttp2Session::THttp2Session(TTCPBlockSocket& Sock, const THttp2HeadLimits& Limits) : sock_(Sock), limits_(Limits) {}

THttp2Session::~THttp2Session() {
    if (session_) nghttp2_session_del(session_);
}

std::string THttp2Session::ErrorCodeName(uint32_t Code) { return nghttp2_http2_strerror(Code); }

void THttp2Session::Fail(int32_t Code, const std::string& Reason) {
    // The first failure stands, since later ones tend to be its consequences. Code must not be 0,
    // which means no failure.
    if (failureCode_ != 0) return;
    failureCode_ = Code;
    failureReason_ = Reason;
}

bool THttp2Session::Start() {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) {
        Fail(SE_NoBufferSpace, "HTTP/2 session could not be made");
        return false;
    }
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &THttp2Callbacks::BeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &THttp2Callbacks::Header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &THttp2Callbacks::FrameReceived);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &THttp2Callbacks::DataChunk);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &THttp2Callbacks::FrameSent);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &THttp2Callbacks::StreamClosed);
    nghttp2_session_callbacks_set_error_callback2(callbacks, &THttp2Callbacks::Error);
    const int made = nghttp2_session_client_new(&session_, callbacks, this);
    // The session holds its own copy of the callback table, so this one can go whether or not the
    // session was made.
    nghttp2_session_callbacks_del(callbacks);
    if (made != 0) {
        // The destructor and the other methods take a null session_ as never started.
        session_ = nullptr;
        Fail(SE_NoBufferSpace, "HTTP/2 session could not be made");
        return false;
    }
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<uint32_t>(kStreamWindow)},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<uint32_t>(limits_.SizeLimit)},
        {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, kFrameSize},
    };
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, sizeof settings / sizeof settings[0]);
    // The SETTINGS value above covers streams only. The connection's window, addressed as stream
    // 0, starts at 65535 bytes and has to be raised by a WINDOW_UPDATE, which this queues.
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);
    // Frames are small and go out as they are queued: none waits for the peer's ACK.
    auto noDelay = std::make_unique<TSocketOption>();
    noDelay->Kind = OPT_NoDelay;
    noDelay->IsOn = true;
    sock_.QueueOption(std::move(noDelay));
    return true;
}

bool THttp2Session::Submit(THttp2Stream& Stream) {
    // A refusal goes through Fail and so ends the session for streams already running too; a
    // caller that shares the connection asks CanTakeStream first.
    if (!CanTakeStream()) {
        Fail(SE_ConnectionReset, "HTTP/2 connection takes no new stream");
        return false;
    }
    std::vector<nghttp2_nv> nva;
    nva.reserve(Stream.Fields.size());
    for (auto& field : Stream.Fields) {
        nghttp2_nv nv;
        nv.name = reinterpret_cast<uint8_t*>(&field.first[0]);
        nv.namelen = field.first.size();
        nv.value = reinterpret_cast<uint8_t*>(&field.second[0]);
        nv.valuelen = field.second.size();
        // Without the no-copy flags the library copies names and values, so nva may go when this
        // returns. Stream may not: its address is both the stream's user data and the body's
        // source.
        nv.flags = NGHTTP2_NV_FLAG_NONE;
        nva.push_back(nv);
    }
    nghttp2_data_provider body;
    body.source.ptr = &Stream;
    body.read_callback = &THttp2Callbacks::ReadBody;
    // A null provider makes the library end the stream with HEADERS, so no empty DATA frame
    // follows.
    const int32_t id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(),
                                              Stream.BodySize > 0 ? &body : nullptr, &Stream);
    if (id < 0) {
        Fail(SE_InvalidArgument, std::string("HTTP/2 request refused: ") + nghttp2_strerror(id));
        return false;
    }
    Stream.Id = id;
    // Counted at submission, before the HEADERS go out, so requests still queued also use up the
    // server's allowance.
    ++openStreams_;
    return true;
}

bool THttp2Session::CanTakeStream() const {
    if (!session_ || failureCode_ != 0 || goawayReceived_) return false;
    if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) return false;
    const uint32_t allowed =
        nghttp2_session_get_remote_settings(session_, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
    // With 100 allowed and 99 open one more may go; at 100 none may until a stream closes or is
    // cancelled.
    return static_cast<uint32_t>(openStreams_) < allowed;
}

bool THttp2Session::TakeOutgoing(std::string& Out) {
    if (failureCode_ != 0 || !session_) return false;
    for (;;) {
        const uint8_t* data = nullptr;
        // The library lends its buffer only until the next call, so each piece is appended to Out
        // before the loop goes on. A result of 0 means nothing can be sent now.
        const ssize_t n = nghttp2_session_mem_send(session_, &data);
        if (n < 0) {
            Fail(SE_ConnectionAborted, std::string("HTTP/2 error: ") + nghttp2_strerror(static_cast<int>(n)));
            return false;
        }
        if (n == 0) return true;
        Out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    }
}

// Records no failure itself: Flush does so for its own sends, and an owner calling this directly
// uses RecordTransportFailure.
bool THttp2Session::SendOutgoing(const std::string& Out) {
    if (Out.empty()) return true;
    sock_.SendBytes(Out.data(), static_cast<int>(Out.size()));
    return sock_.LastErrorCode() == 0;
}

int THttp2Session::Receive(int Timeout) {
    // Each receive overwrites the last, so the bytes must pass through FeedReceived before Receive
    // is called again.
    in_.SetSize(0);
    in_.SetPosition(0);
    const int n = sock_.ReadAvailableToStream(in_, Timeout, kReceiveRoom);
    return n > 0 && sock_.LastErrorCode() == 0 ? n : 0;
}

// Count must be the positive result of the latest Receive; a negative one would turn into a huge
// size.
bool THttp2Session::FeedReceived(int Count) {
    return failureCode_ == 0 && Feed(static_cast<const char*>(in_.Data()), static_cast<size_t>(Count));
}

void THttp2Session::RecordTransportFailure() {
    std::string reason;
    if (!settingsReceived_) reason = "no HTTP/2 SETTINGS from the server";
    // Replaces the SETTINGS reason when both hold, as the server's own code says more.
    if (goawayReceived_) reason = "HTTP/2 GOAWAY from the server: " + ErrorCodeName(goawayCode_);
    // When the socket reports no error a reset stands in, because Fail needs a number other than
    // 0.
    Fail(sock_.LastErrorCode() != 0 ? sock_.LastErrorCode() : SE_ConnectionReset, reason);
}

bool THttp2Session::Flush() {
    out_.clear();
    if (!TakeOutgoing(out_)) return false;
    if (SendOutgoing(out_)) return true;
    Fail(sock_.LastErrorCode(), std::string());
    return false;
}

bool THttp2Session::Feed(const char* Data, size_t Size) {
    const ssize_t n = nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(Data), Size);
    // Callbacks have run by now, inside the call above. Many protocol errors by the server don't
    // show here: the library queues a GOAWAY and stops wanting to read, which RunUntil detects.
    if (n < 0) {
        Fail(SE_ConnectionAborted, std::string("HTTP/2 protocol error: ") +
                                       (libraryError_.empty() ? nghttp2_strerror(static_cast<int>(n)) : libraryError_));
        return false;
    }
    return true;
}

bool THttp2Session::RunUntil(const std::function<bool()>& Done, int Timeout) {
    if (failureCode_ != 0) return false;
    for (;;) {
        // Sending comes before waiting, since the server may be held up by a queued request, ACK
        // or window update. Done is asked before the session's end is tested, so a stream that
        // finished with the connection's last frames still counts as success. Timeout bounds each
        // wait, not the whole run.
        if (!Flush()) return false;
        if (Done()) return true;
        if (!nghttp2_session_want_read(session_)) {
            // The session ended: this side found the server's frames at fault and said so
            // (GOAWAY), or both sides said goodbye.
            if (goawayReceived_)
                Fail(SE_ConnectionReset, "HTTP/2 GOAWAY from the server: " + ErrorCodeName(goawayCode_));
            else
                Fail(SE_ConnectionAborted, "HTTP/2 protocol error: " +
                                               (libraryError_.empty() ? std::string("session ended") : libraryError_));
            return false;
        }
        if (!ReceiveOnce(Timeout)) return false;
    }
}

bool THttp2Session::ReceiveOnce(int Timeout) {
    if (failureCode_ != 0) return false;
    const int n = Receive(Timeout);
    if (n <= 0) {
        RecordTransportFailure();
        return false;
    }
    // Replies that the callbacks queue while feeding stay queued until the next Flush or
    // TakeOutgoing.
    return FeedReceived(n);
}

// Unlike CanTakeStream this stays true after a GOAWAY while streams are still open, so they can be
// run to their end.
bool THttp2Session::Alive() const {
    return session_ && failureCode_ == 0 && (nghttp2_session_want_read(session_) || nghttp2_session_want_write(session_));
}

void THttp2Session::Cancel(THttp2Stream& Stream) {
    if (!session_ || Stream.Id < 0 || Stream.Closed) return;
    // Detached before the reset is queued, so that no later callback reaches Stream. The
    // RST_STREAM itself leaves with the next send; the fields below are set here because
    // StreamClosed won't find the stream.
    nghttp2_session_set_stream_user_data(session_, Stream.Id, nullptr);
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, Stream.Id, NGHTTP2_CANCEL);
    Stream.Closed = true;
    Stream.CloseCode = NGHTTP2_CANCEL;
    --openStreams_;
}

bool THttp2Session::TakeIdleInput() {
    if (failureCode_ != 0 || !session_) return false;
    while (sock_.WaitReadableOrBuffered(0)) {
        const int n = Receive(0);
        // Readable yet without bytes means the connection closed or failed.
        if (n <= 0) {
            Fail(sock_.LastErrorCode() != 0 ? sock_.LastErrorCode() : SE_ConnectionReset, std::string());
            return false;
        }
        if (!FeedReceived(n)) return false;
    }
    // Sends the replies to what was taken in, such as a PING's ACK. True doesn't promise room for
    // a request: a GOAWAY read here shows in CanTakeStream.
    return Flush();
}

}  // namespace hopcheck
