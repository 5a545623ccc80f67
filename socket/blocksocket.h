// SPDX-License-Identifier: MIT
// The blocking socket: handle lifecycle, error capture and the exception, status events,
// address preparation, binding, connecting, sending and buffered receiving; lookups,
// endpoints, bandwidth limits and data filters; options, stream transfers, peeking and
// datagrams.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sockapi.h"
#include "socket/inputbuffer.h"
#include "util/socktypes.h"
#include "util/stream.h"
#include "util/ticks.h"

namespace hopcheck {

class TBlockSocket;
class TSocketRegistry;
class TLookupCache;

// Why OnStatus was invoked. Its Value: host:port for resolving, binding and connecting,
// "IPv4" / "IPv6" for SR_SocketCreated, the call's result in decimal for the two byte
// reasons, the pause in milliseconds for SR_Waiting, "code,text" for SR_Error; else empty.
enum THookSocketReason : uint8_t {
    SR_ResolveStart = 0,
    SR_ResolveDone = 1,
    SR_SocketCreated = 2,
    SR_SocketClosed = 3,
    SR_Bound = 4,
    SR_Connected = 5,
    SR_ReadReady = 6,
    SR_WriteReady = 7,
    SR_Listening = 8,
    SR_Reserved = 9,  // never reported: kept so that the later numbers keep their values
    SR_BytesRead = 10,
    SR_BytesWritten = 11,
    SR_Waiting = 12,
    SR_Error = 13,
};

// The address family a socket asks for: either (PreferIP4 chooses the first try), IPv4
// only or IPv6 only.
enum TSocketFamily : uint8_t { SF_Any = 0, SF_IP4 = 1, SF_IP6 = 2 };

// What a bounded line read (ReadBoundedLine) met: a line, a failed read, or a passed limit.
enum TLineReadResult : uint8_t { LR_Line = 0, LR_ReadFailed = 1, LR_OverLimit = 2 };

// Which line ends a bounded line read takes: those of ReadLine (CR LF, or any line end with
// ConvertLineEnd), or those of a message head's field lines: an LF, with the CR before it
// dropped, and every other CR inside the line read as a space.
enum TLineEnds : uint8_t { LE_AsReadLine = 0, LE_FieldLine = 1 };

// The status event: the socket, why it reports and the text that goes with the reason.
using THookSocketStatus = std::function<void(TBlockSocket* Sender, THookSocketReason Reason, const std::string& Value)>;
// A data filter over the bytes of one send or one receive call; it may replace them, but
// a result longer than the bytes given is cut back to their length.
using THookDataFilter = std::function<void(TBlockSocket* Sender, std::string& Value)>;
// Invoked at the end of CreateHandle, after the queued options were applied.
using THookCreateSocket = std::function<void(TBlockSocket* Sender)>;

// Raised by a socket operation when RaiseExcept is set.
// Message: "TCP/IP Socket error %d: %s" (code, description).
class ESocketError : public std::runtime_error {
public:
    // The message "TCP/IP Socket error Code: Description", with both kept in the fields.
    ESocketError(int32_t Code, const std::string& Description);
    // A message of its own (the start-up failure), with ErrorCode 0 and ErrorMessage = Message.
    explicit ESocketError(const std::string& Message);
    // The Windows Sockets error number; 0 for a message of its own.
    int32_t ErrorCode = 0;
    // The description of ErrorCode, or the message of its own.
    std::string ErrorMessage;
};

// The socket options a TSocketOption can carry.
enum TSocketOptionKind : uint8_t {
    OPT_Linger = 0,
    OPT_RecvBufferSize = 1,
    OPT_SendBufferSize = 2,
    OPT_NonBlocking = 3,
    OPT_RecvTimeout = 4,
    OPT_SendTimeout = 5,
    OPT_ReuseAddress = 6,
    OPT_TimeToLive = 7,
    OPT_Broadcast = 8,
    OPT_MulticastTimeToLive = 9,
    OPT_MulticastLoopback = 10,
    OPT_NoDelay = 11,  // TCP: small writes go out at once (no Nagle)
};

// One socket option waiting for (or applied to) a handle.
struct TSocketOption {
    TSocketOptionKind Kind = OPT_Linger;
    // The switch of linger, non-blocking, address reuse, broadcast, multicast loopback and
    // no-delay.
    bool IsOn = false;
    // Bytes (buffer sizes), milliseconds (linger, time-outs) or hops (the times to live).
    int32_t Amount = 0;
};

// A blocking socket owning at most one OS handle at a time: bind, connect, send and buffered
// receive with time-outs. Every operation leaves its outcome in LastErrorCode (0 = success)
// and LastErrorText, reports through OnStatus and raises ESocketError when RaiseExcept is set.
class TBlockSocket {
public:
    // No handle yet: BindTo or ConnectTo makes one.
    TBlockSocket();
    // The base CloseConnection (a derived class ends its own layers in its own destructor,
    // since a virtual call here no longer reaches them), then the queued options are freed.
    virtual ~TBlockSocket();
    TBlockSocket(const TBlockSocket&) = delete;
    TBlockSocket& operator=(const TBlockSocket&) = delete;

    // Published properties and fields.
    // Status reports of every operation (see THookSocketReason).
    THookSocketStatus OnStatus;
    // Filter over the bytes of each receive call.
    THookDataFilter OnReadFilter;
    // Filter over the bytes of each send.
    THookDataFilter OnWriteFilter;
    // Invoked at the end of CreateHandle.
    THookCreateSocket OnCreateSocket;
    // The local address, read after bind and connect.
    TSocketAddress LocalEndpoint;
    // The peer's address, read after connect (and the sender of the last datagram).
    TSocketAddress RemoteEndpoint;
    // Free for the user.
    int32_t Tag = 0;
    // Received bytes not yet delivered.
    TInputBuffer InputBuffer;
    // Raise ESocketError for every error RaiseIfFailed reports.
    bool RaiseExcept = false;
    // Limit of the text ReadUntil gathers (bytes after a found terminator included); 0 = none.
    int32_t MaxLineLength = 0;
    // Bytes per second for sends; 0 = no limit.
    int32_t MaxSendBandwidth = 0;
    // The tick before which the next throttled send does not start.
    uint32_t NextSendTick = 0;
    // Bytes per second for receives; 0 = no limit.
    int32_t MaxRecvBandwidth = 0;
    // The tick before which the next throttled receive does not start.
    uint32_t NextReceiveTick = 0;
    // A CR LF terminator of ReadUntil (so ReadLine) matches CR LF, LF CR, CR or LF.
    bool ConvertLineEnd = false;
    // With ConvertLineEnd, the last line read ended in a lone CR / lone LF: a LF / CR that
    // opens the next read is its second half and is dropped.
    bool LastEndWasCR = false;
    bool LastEndWasLF = false;
    // The current handle is an IPv6 socket.
    bool UsingIPv6 = false;
    // With SF_Any and a host name, IPv4 is tried before IPv6.
    bool PreferIP4 = true;
    // Options waiting for a handle; CreateHandle applies them, AbortConnection drops them.
    std::vector<std::unique_ptr<TSocketOption>> QueuedOptions;  // front = most recently queued
    // The time-out holds for each packet (true) or for the whole read (false).
    bool InterPacketTimeout = true;
    // Holds only the current handle; copied for each readiness wait.
    TSocketSet HandleSet;
    // Bytes received and sent since the handle was made (32 bits, wrapping).
    int32_t BytesReceived = 0;
    int32_t BytesSent = 0;
    // The largest piece handed to one send call; 0 or less refuses sends and ReadToStream
    // with 10022.
    int32_t SendMaxChunk = 65535;
    // Set from any thread: the next send or receive does not run and leaves 10053; it is
    // then cleared.
    std::atomic<bool> StopFlag{false};
    // The moment everything this socket does must end by (unset: no limit). Every wait ends
    // there, and a wait or connect after it fails at once: 10060, with TimeLimitReason
    // "maximum time reached".
    TDeadline Deadline;
    // Milliseconds each connection may take, its proxy handshake and TLS handshake included
    // (0: the connect waits as long as the OS lets it); past it 10060, with TimeLimitReason
    // "connect time-out".
    int32_t ConnectTimeout = 0;
    // The OS handle; -1 for none.
    int SocketHandle = -1;

    // The address family wanted for the next handle.
    TSocketFamily Family() const { return family_; }
    // Writes the family through the virtual StoreFamily.
    void SetFamily(TSocketFamily Value) { StoreFamily(Value); }
    // Write-only: sets MaxSendBandwidth and MaxRecvBandwidth.
    void SetMaxBandwidth(int32_t Value);
    // The outcome of the last operation: 0 or a Windows Sockets error number.
    int32_t LastErrorCode() const { return lastErrorCode_; }
    // True when the last lookup of an address to bind or connect to answered from the lookup
    // cache the socket was constructed with, not from a lookup of its own.
    bool LastLookupFromCache() const { return lastLookupCached_; }
    // The description of LastErrorCode (set by RaiseIfFailed and CaptureError).
    const std::string& LastErrorText() const { return lastErrorText_; }

    // Why a wait or a connect was cut short by Deadline or ConnectTimeout: "maximum time
    // reached" or "connect time-out"; "" when none was (since the last ClearTimeLimitReason).
    const std::string& TimeLimitReason() const { return timeLimitReason_; }
    // Empties TimeLimitReason.
    void ClearTimeLimitReason() { timeLimitReason_.clear(); }
    // False, with TimeLimitReason recorded, once the time limit in force has passed; a read
    // asks before it takes bytes the OS already holds, which no wait would stop.
    bool WithinTimeLimits() {
        int now = 0;
        return LimitWait(now);
    }

    // The description of a Windows Sockets error number; "" for 0,
    // "Other Winsock error (N)" for a number not in the table.
    static std::string GetErrorDesc(int32_t Code);

    // Virtual operations, in the order of the table. Every call the socket makes on itself
    // goes through the table, so an override (SOCKS, tunnel, TLS) feeds the whole path.
    // The writer of Family; takes effect at the next handle.
    virtual void StoreFamily(TSocketFamily Value);
    // Takes over an open OS handle: counters reset, endpoints read; nothing reported, no
    // queued option applied, InputBuffer and LastErrorCode untouched.
    virtual void AdoptHandle(int Handle);
    // Closes the connection; the base runs AbortConnection.
    virtual void CloseConnection();
    // Closes the handle at once and drops the queued options; leaves 0 in LastErrorCode.
    virtual void AbortConnection();
    // Resolves IP:Port, makes the handle when there is none and connects (no time-out of its
    // own); the lookup's error (11001 for an unknown host) or the connect's is in LastErrorCode.
    virtual void ConnectTo(const std::string& IP, const std::string& Port);
    // Bytes sent, in pieces of at most SendMaxChunk; the error is in LastErrorCode (10053
    // after StopFlag, 10022 when SendMaxChunk is not positive).
    virtual int SendBytes(const void* Buffer, int Length);
    // One byte; the error is in LastErrorCode.
    virtual void SendOneByte(uint8_t Value);
    // SendBytes over the text's bytes.
    virtual void SendText(const std::string& Data);
    // Four bytes, least significant first; the error is in LastErrorCode.
    virtual void SendInt32(int32_t Value);
    // SendInt32 of the length, then the text.
    virtual void SendSizedText(const std::string& Data);
    // The stream's bytes from its position on, in pieces of SendMaxChunk (10022 when it is
    // not positive); a send error is in LastErrorCode.
    virtual void SendStreamData(TStream& Stream);
    // The remaining count as SendInt32, then SendStreamData.
    virtual void SendSizedStream(TStream& Stream);
    // The remaining count in network byte order, then SendStreamData.
    virtual void SendSizedStreamNet(TStream& Stream);
    // One receive call; its result after the read filter (0: peer closed, 10054; -1: error).
    virtual int ReceiveBytes(void* Buffer, int Length);
    // Bytes stored; fewer than Length with LastErrorCode set on time-out or close.
    virtual int ReadExactInto(void* Buffer, int Length, int Timeout);
    // Exactly Length bytes, or "" with LastErrorCode set.
    virtual std::string ReadExact(int Length, int Timeout);
    // One byte (buffered first); 0 with LastErrorCode set when none arrived.
    virtual uint8_t ReadOneByte(int Timeout);
    // Four bytes, least significant first; 0 with LastErrorCode set when they did not arrive.
    virtual int32_t ReadInt32(int Timeout);
    // A line without its line end (CR LF, or any line end with ConvertLineEnd); "" with
    // LastErrorCode set when none arrived (10055 past MaxLineLength, the bytes stay buffered).
    virtual std::string ReadLine(int Timeout);
    // The text before Terminator; "" with LastErrorCode set (the bytes stay in InputBuffer):
    // 10060 on time-out, 10054 when the peer closed, 10055 past MaxLineLength.
    virtual std::string ReadUntil(int Timeout, const std::string& Terminator);
    // A line cut as ReadLine cuts it, bounded per line instead of by MaxLineLength: at most
    // LineLimit bytes, and the line with its end charged against Budget. Answers the line
    // with LR_Line in Result, else "" with LR_ReadFailed (the read's code, or 10060 when the
    // whole line took longer than Timeout without InterPacketTimeout, in LastErrorCode) or
    // LR_OverLimit (10055 recorded but not reported or raised, so that the caller can close
    // first); the bytes not delivered stay buffered. Ends chooses the line ends taken.
    std::string ReadBoundedLine(int Timeout, size_t LineLimit, size_t& Budget, TLineReadResult& Result,
                                TLineEnds Ends = LE_AsReadLine);
    // After a line that ended in a lone CR (or LF): drops an LF (or CR) that completes it,
    // waiting up to Timeout for a byte when none is buffered, and clears LastEndWasCR and
    // LastEndWasLF. False with LastErrorCode set when that wait fails (the flags stay set).
    bool DropSplitLineEnd(int Timeout);
    // True while the last line read ended in a lone CR or LF whose second half may still
    // open the next bytes: DropSplitLineEnd has something to look for.
    bool SplitLineEndPending() const { return LastEndWasCR || LastEndWasLF; }
    // True when received bytes wait in InputBuffer for the next read.
    bool HasBufferedInput() const { return !InputBuffer.empty(); }
    // HasBufferedInput, after putting what arrives within Timeout into InputBuffer when
    // nothing was buffered (ReadAvailable's wait, with its error recorded and reported).
    bool AwaitBufferedInput(int Timeout);
    // What arrives within Timeout; "" with 10060 (time-out) or 10054 (closed).
    virtual std::string ReadAvailable(int Timeout);
    // The body-reading form of ReadAvailable: what is buffered, else what arrives within
    // Timeout, appended at Stream's end without a copy of its own and without yielding or
    // asking the OS's pending count first, at most Room bytes from the OS; answers the count
    // appended (0 with 10060 or 10054).
    int ReadAvailableToStream(TMemoryStream& Stream, int Timeout, int Room = BodyReceiveRoom);
    // The most one body receive asks for: a stream grows by doubling as before, and no length
    // taken from the peer reserves room ahead of the bytes.
    static constexpr int BodyReceiveRoom = 4 << 20;
    // Whether DropAvailable can let the OS drop the bytes: a plain connection whose reads
    // no filter looks at.
    virtual bool CanDropInOs() const { return !OnReadFilter; }
    // The counting form of ReadAvailableToStream, for a connection CanDropInOs allows: drops
    // what is buffered, else what arrives within Timeout, at most Room bytes, which the OS
    // drops without copying them out; answers the count dropped (0 with 10060 or 10054).
    // Counters and status events are as for a receive.
    int DropAvailable(int Timeout, int Room);
    // Puts Size bytes that a caller received but did not take in front of InputBuffer, so
    // that the next reads deliver them first; LastErrorCode untouched.
    void UnreadBytes(const char* Data, size_t Size);
    // A text after its ReadInt32 length; "" with LastErrorCode set.
    virtual std::string ReadSizedText(int Timeout);
    // Appends what arrives until an error, which is left in LastErrorCode (10060 or 10054
    // at the normal end).
    virtual void ReadStreamToEnd(TStream& Stream, int Timeout);
    // A ReadInt32 length, then that many bytes through ReadToStream; the error is in
    // LastErrorCode.
    virtual void ReadSizedStream(TStream& Stream, int Timeout);
    // The same with the length in network byte order.
    virtual void ReadSizedStreamNet(TStream& Stream, int Timeout);
    // Copies bytes the OS holds without consuming them (InputBuffer is not looked at);
    // -1 with LastErrorCode set.
    virtual int PeekBytes(void* Buffer, int Length);
    // One byte peeked once the handle is readable; 0 with 10060 when it did not become so.
    virtual uint8_t PeekOneByte(int Timeout);
    // Bytes the OS holds ready for reading (not counting InputBuffer); 0 when the query fails.
    virtual int PendingByteCount();
    // Bytes that a session over the connection has already decoded and holds, which the
    // handle's readiness cannot tell about; 0 without such a session.
    virtual int SessionPendingCount() { return 0; }
    // LocalEndpoint's address as numeric text; no socket call of its own.
    virtual std::string LocalAddressText();
    // RemoteEndpoint's address as numeric text.
    virtual std::string RemoteAddressText();
    // LocalEndpoint's port.
    virtual int LocalPortNumber();
    // RemoteEndpoint's port.
    virtual int RemotePortNumber();
    // True when the handle became readable (data or the peer's close) within Timeout
    // (-1 = no limit); false on time-out (LastErrorCode 0) or with the select error recorded.
    virtual bool WaitReadable(int Timeout);
    // True at once, without a report, when InputBuffer holds bytes; else WaitReadable.
    virtual bool WaitReadableOrBuffered(int Timeout);
    // True when the handle became writable within Timeout; as WaitReadable otherwise.
    virtual bool WaitWritable(int Timeout);
    // One datagram to RemoteEndpoint; the count sent, or -1 with LastErrorCode set.
    virtual int SendDatagram(const void* Buffer, int Length);
    // One datagram; its sender replaces RemoteEndpoint. The count, or -1 with LastErrorCode set.
    virtual int ReceiveDatagram(void* Buffer, int Length);
    // The socket type for making handles and for lookups: 0 here.
    virtual int SocketTypeCode();
    // The protocol for making handles and for lookups: 0 here.
    virtual int ProtocolCode();

    // Non-virtual operations.
    // Makes the OS handle for Address's family when there is none (counters, StopFlag and
    // LastErrorCode reset first), applies the queued options; the socket error is in
    // LastErrorCode.
    void CreateHandle(const TSocketAddress& Address);
    // The address for Host:Port (Port a number or a service name) without raising; the
    // lookup's error is left in LastErrorCode, 10022 on the classic path for a Port that is
    // neither.
    TSocketAddress PrepareAddress(const std::string& Host, const std::string& Port);
    // One getaddrinfo pass; answers its error code (0 on success) and fills Address.
    int ResolveWithHints(const std::string& Host, const std::string& Port, const TAddrInfoHints& Hints,
                         TSocketAddress& Address);
    // True when the name functions are there (or, for SF_IP6, those of the IPv6 add-on):
    // the address-info path; else the classic lookups under SocketApiLock.
    bool CanUseAddrInfo() const;
    // Resolves IP:Port, makes the handle when there is none and binds; the error is in
    // LastErrorCode. Nothing at all happens for "0.0.0.0" and "0" with no handle and SF_Any.
    void BindTo(const std::string& IP, const std::string& Port);
    // ReadLocalEndpoint, then ReadRemoteEndpoint.
    void ReadEndpoints();
    // LocalEndpoint from the handle (zero when the call fails); LastErrorCode untouched.
    void ReadLocalEndpoint();
    // RemoteEndpoint from the handle (zero when the call fails); LastErrorCode untouched.
    void ReadRemoteEndpoint();
    // Size bytes into Stream in pieces of SendMaxChunk (10022 when it is not positive);
    // only whole pieces stay written when one fails, its error left in LastErrorCode.
    void ReadToStream(TStream& Stream, int Timeout, int64_t Size);

    // Every address of Name as numeric text, filtered by Family; the one entry "0.0.0.0"
    // when none is found. LastErrorCode untouched.
    void LookupHost(const std::string& Name, std::vector<std::string>& List);
    // The first entry of LookupHost's list ("0.0.0.0" when none is found).
    std::string LookupFirstAddress(const std::string& Name);
    // The port of a number or service name, in host order; 0 when it names none.
    uint16_t LookupPort(const std::string& Port);
    // The local host's name; "127.0.0.1" when the call fails.
    std::string LocalHostName();
    // Address as numeric text; "" when it cannot be converted.
    std::string EndpointText(const TSocketAddress& Address);
    // Address's port in host order.
    uint16_t EndpointPort(const TSocketAddress& Address);
    // The IPv6 address of a literal (no name is looked up); all zero for anything else.
    TSocketAddress ParseIPv6Address(const std::string& Text);
    // An IPv6 address as numeric text; "" when it cannot be converted.
    static std::string FormatIPv6Address(const TSocketAddress& Address);
    // AF_IPV4 or AF_IPV6 when Host is a numeric address (the library's own numeric parse,
    // which also takes a scope such as "fe80::1%1"), 0 for a name; Address, when given,
    // receives the parsed address. Without getaddrinfo only dotted IPv4 text is an address.
    static int NumericHostFamily(const std::string& Host, TSocketAddress* Address = nullptr);
    // The address text of a numeric Host without any scope ("127.1" gives "127.0.0.1");
    // empty for a name.
    static std::string NumericHostText(const std::string& Host);
    // Host as it stands in a URI's authority or a CONNECT target: an IPv6 address in
    // brackets, anything else as it is.
    static std::string UriHostText(const std::string& Host);
    // With Limit (bytes per second) positive: sleeps out the pause the previous transfer
    // reserved (SR_Waiting first), then reserves Length / Limit seconds in NextTick.
    void ThrottleTransfer(int Length, int Limit, uint32_t& NextTick);
    // With OnWriteFilter assigned: copies the bytes into Scratch, runs the filter, cuts the
    // result to Length and points Buffer at it. Length may shrink, never grow.
    void ApplyWriteFilter(const char*& Buffer, int& Length, std::string& Scratch);
    // With OnReadFilter assigned: runs the filter over the bytes in place; Length may shrink.
    void ApplyReadFilter(char* Buffer, int& Length);

    // Sets Option on the handle; the call's result is not looked at, so a rejected option
    // goes unnoticed and LastErrorCode is untouched.
    void ApplyOption(std::unique_ptr<TSocketOption> Option);
    // Applies Option at once when a handle exists, else keeps it for the next handle.
    void QueueOption(std::unique_ptr<TSocketOption> Option);
    // Applies the queued options in the order they were queued and empties the queue.
    void ApplyQueuedOptions();
    // Queues the receive buffer size option (bytes).
    void SetReceiveBufferSize(int32_t Size);
    // Queues the send buffer size option (bytes).
    void SetSendBufferSize(int32_t Size);
    // Reads and drops everything buffered or ready until nothing is; leaves 0 in
    // LastErrorCode and swallows the exception RaiseExcept would raise at the end.
    void DiscardPendingInput();

    // Error capture: records R's outcome (only -1 is a failure) and answers the code.
    int CaptureError(int Result);
    // Refreshes LastErrorText for LastErrorCode; any code but 0, 10035 and 10036 is
    // reported with SR_Error and raised when RaiseExcept is set.
    void RaiseIfFailed();
    // RaiseIfFailed with Detail added to the error's text (and to the exception's).
    void RaiseIfFailed(const std::string& Detail);
    // True (with 10053 recorded) when StopFlag was set: the transfer must not run.
    bool ConsumeStopFlag();
    // Invokes OnStatus when it is assigned.
    void ReportStatus(THookSocketReason Reason, const std::string& Value);
    // Invokes OnCreateSocket when it is assigned.
    void NotifySocketCreated();

    // Records a code of the class's own (10053, 10054, 10055, 10060, ...); the text follows
    // at the next RaiseIfFailed.
    void SetLastError(int32_t Code) { lastErrorCode_ = Code; }
    // Sets LastErrorText at once, for a code that must carry its text before RaiseIfFailed.
    void SetLastErrorText(const std::string& Text) { lastErrorText_ = Text; }

protected:
    // The bounds of a bounded line read: the longest line, and the bytes left for the line
    // and its end (lowered by each line delivered).
    struct TLineBudget {
        size_t LineLimit;
        size_t Budget;
    };
    // The one line scanner behind ReadUntil and ReadBoundedLine: gathers until Terminator
    // (with ConvertLineEnd and a CR LF terminator, until any line end, the second half of a
    // split one dropped first), bounded by Bounds or, when it is null, by MaxLineLength over
    // everything gathered. Leaves the rest in InputBuffer and the code in LastErrorCode; it
    // reports and raises nothing beyond what its reads do, but for a bounded read's own
    // time-out. Answers the line for LR_Line in Outcome, else "".
    std::string ScanLine(int Timeout, const std::string& Terminator, TLineBudget* Bounds, TLineReadResult& Outcome,
                         TLineEnds Ends = LE_AsReadLine);
    // The bytes at the front of Data that complete the line end the last line left split
    // (an LF after a lone CR, a CR after a lone LF); clears both flags.
    size_t TakeSplitLineEnd(const char* Data, size_t Size);
    // One transfer of a piece of at most SendMaxChunk bytes: answers the count taken, and
    // records its own error in LastErrorCode.
    using TPieceSender = std::function<int(const char* Piece, int Count)>;
    // The send path every send override shares: the stop flag, the SendMaxChunk check, the
    // write filter, then pieces throttled and counted; answers the bytes sent.
    int SendInPieces(const void* Buffer, int Length, const TPieceSender& SendPiece);
    // The end every receive override shares, after its one receive call answered Received:
    // RaiseIfFailed, the byte count, the SR_BytesRead report, the read filter; answers the
    // count after the filter.
    int FinishReceive(void* Buffer, int Received);
    // One receive of at most Length bytes on the plain connection, into Buffer, or, when Drop,
    // dropped by the OS (DropAvailable's, Buffer unused); the count, with the error recorded
    // as ReceiveBytes records it.
    int ReceivePlain(void* Buffer, int Length, bool Drop);
    // The classic lookup path's port for Port, in host order: the service of that name for
    // this socket's protocol, else a decimal number from 0 to 65535; false when it is neither.
    bool ClassicPort(const std::string& Port, uint16_t& Value);
    // The time limits (blocksocket_limits.cpp).
    // Starts the connect phase: ConnectTimeout counts from now until EndConnectLimit. A phase
    // already running keeps its start; answers whether this call started it.
    bool BeginConnectLimit();
    // Ends the connect phase.
    void EndConnectLimit() { connectDeadline_ = TDeadline(); }
    // Cuts Timeout (milliseconds, -1 = no limit) to the limit in force and notes which limit
    // that is; false, with the reason recorded, when that limit has passed already.
    bool LimitWait(int& Timeout);
    // After a wait that LimitWait cut and that ran out: records the reason it noted.
    void NoteLimitedWaitExpired();
    // The wait WaitReadable (Write false) and WaitWritable share: polls the handle within
    // Timeout cut by LimitWait, and reports SR_ReadReady or SR_WriteReady when it is ready.
    bool WaitHandle(bool Write, int Timeout);
    // The connect of the handle to Address, bounded by the limit in force when there is one
    // (non-blocking, then a wait for the handle to become writable); the error is captured.
    void ConnectHandle(const TSocketAddress& Address);
    // The handle's own receive and send time-outs (milliseconds, 0 = none) that
    // LimitHandleWaits replaced; -1 for one it left alone.
    struct THandleWaits {
        int32_t Recv = -1;
        int32_t Send = -1;
    };
    // When a limit is in force: lowers the handle's own receive and send time-outs to what is
    // left of it, for the waits that a TLS library makes on the handle itself; answers what
    // they were.
    THandleWaits LimitHandleWaits();
    // Puts back the time-outs LimitHandleWaits replaced.
    void RestoreHandleWaits(const THandleWaits& Before);
    // After a failure of a call that waited on the handle itself: 10060 with the reason when
    // the limit in force has passed; false otherwise (nothing changed).
    bool FailIfLimitPassed();

    // Adds to a 32-bit byte counter, wrapping around rather than overflowing.
    static void AddToCounter(int32_t& Counter, int Amount) {
        Counter = static_cast<int32_t>(static_cast<uint32_t>(Counter) + static_cast<uint32_t>(Amount));
    }

    // Family, LastErrorCode and LastErrorText.
    TSocketFamily family_ = SF_Any;
    int32_t lastErrorCode_ = 0;
    std::string lastErrorText_;
    // The pause the last throttled transfer reserved, per direction (and for any other
    // tick variable handed to ThrottleTransfer); a later wait never exceeds it.
    uint32_t sendReservedMs_ = 0;
    uint32_t receiveReservedMs_ = 0;
    uint32_t otherReservedMs_ = 0;
    // The registry this socket joined at construction (see socketregistry.h), or null.
    TSocketRegistry* registry_ = nullptr;
    // The lookup cache this socket uses (see lookupcache.h), or null: every lookup its own.
    TLookupCache* lookupCache_ = nullptr;
    bool lastLookupCached_ = false;
    // The registry's handle lock (none without a registry): SocketHandle changes under it.
    std::unique_lock<std::mutex> LockHandle();
    // Records 10053, the stop's code, noted as an interruption when the registry is stopped;
    // the caller reports it.
    void NoteStopped();
    // The end of the connect phase's time (unset outside it, or without ConnectTimeout), the
    // reason the last cut wait gave, and the reason a wait being cut will give when it runs out.
    TDeadline connectDeadline_;
    std::string timeLimitReason_;
    std::string pendingLimitReason_;

private:
    // The steps of ScanLine (blocksocket_lines.cpp), over the state of one scan.
    struct TLineScan;
    // Looks at Data[Head, Length) from where the last look stopped, after dropping the second
    // half of a split line end (with any line end); answers whether a limit is passed.
    bool ExamineGathered(TLineScan& Scan, const char* Data, size_t Length);
    // The earliest line end of any kind in the Size bytes at Line, noting whether it is a
    // lone CR or LF whose second half may open the next bytes.
    void FindAnyLineEnd(TLineScan& Scan, const char* Line, size_t Size);
    // The earliest Terminator in the Size bytes at Line.
    static void FindTerminator(TLineScan& Scan, const char* Line, size_t Size);
    // The earliest LF in the Size bytes at Line, a CR right before it taken into the end.
    static void FindFieldLineEnd(TLineScan& Scan, const char* Line, size_t Size);
    // The bounds' limits on the line found (or on the Gathered bytes while none is), else
    // MaxLineLength on everything gathered.
    bool PassesLineLimit(const TLineScan& Scan, size_t Gathered) const;
    // A limit passed in InputBuffer: 10055, the line's bytes kept, "".
    std::string RefuseBufferedLine(const TLineScan& Scan, TLineReadResult& Outcome);
    // The line found in InputBuffer, taken with its end.
    std::string TakeBufferedLine(const TLineScan& Scan, TLineReadResult& Outcome);
    // Gathers until a line, a limit or a failure settles the scan; what is not delivered is
    // left in InputBuffer, an exception included.
    std::string GatherLine(TLineScan& Scan, int Timeout, TLineReadResult& Outcome);
    // The gathering loop: buffered bytes or the next packet into Text, then a look.
    TLineReadResult GatherUntilSettled(TLineScan& Scan, int Timeout, std::string& Text);
    // Moves InputBuffer's bytes to Text's end, without a copy when Text holds no line yet.
    void TakeOverBuffered(TLineScan& Scan, std::string& Text);
    // Appends what arrives within Timeout; false when the read failed.
    bool AppendNextPacket(TLineScan& Scan, int Timeout, std::string& Text);
    // For a time-out over the whole line: takes the time since Started off Timeout; true,
    // with 10060 recorded (and reported by a bounded read), once nothing is left.
    bool LineTimeRanOut(const TLineScan& Scan, uint32_t Started, int& Timeout);
    // The steps of PrepareAddress (blocksocket_core.cpp).
    // The lookup itself, without the reports and the registry: 10022 for a port number out
    // of range, else the address-info path or the classic one (CanUseAddrInfo).
    TSocketAddress LookUpAddress(const std::string& Host, const std::string& Port);
    // The families of the address-info lookup: the handle's, the wanted one, a numeric
    // host's own, or for a name with SF_Any both in PreferIP4's order; true when Second is
    // to be tried after First failed (Second is set only then).
    bool ChooseLookupFamilies(const std::string& Host, int& First, int& Second) const;
    // The address-info lookup in the families ChooseLookupFamilies gives; the last pass's
    // code is left in LastErrorCode.
    TSocketAddress ResolveByAddrInfo(const std::string& Host, const std::string& Port);
    // LookUpAddress through the lookup cache, when the socket has one and Host is a name.
    TSocketAddress CachedLookUp(const std::string& Host, const std::string& Port);
    // The classic lookups under SocketApiLock: 10022 for a Port that names no port, else an
    // IPv4 address (all ones when Host does not resolve, the lookup's error recorded).
    TSocketAddress ResolveClassic(const std::string& Host, const std::string& Port);
    // Host's IPv4 address in network order, from the dotted text or else the host lookup,
    // whose error is recorded when it answers no entry; all ones then.
    uint32_t ClassicHostAddress(const std::string& Host);
};

}  // namespace hopcheck
