// The blocking socket: handle lifecycle, error capture and the exception, status events,
// address preparation, binding, connecting, sending and buffered receiving; lookups,
// endpoints, bandwidth limits and data filters; options, stream transfers, peeking and
// datagrams.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sockapi.h"
#include "socket/inputbuffer.h"
#include "util/socktypes.h"
#include "util/stream.h"

namespace hopcheck {

class TBlockSocket;
class TSocketRegistry;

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
    SR_Reserved = 9,
    SR_BytesRead = 10,
    SR_BytesWritten = 11,
    SR_Waiting = 12,
    SR_Error = 13,
};

enum TSocketFamily : uint8_t { SF_Any = 0, SF_IP4 = 1, SF_IP6 = 2 };

using THookSocketStatus = std::function<void(TBlockSocket* Sender, THookSocketReason Reason, const std::string& Value)>;
using THookDataFilter = std::function<void(TBlockSocket* Sender, std::string& Value)>;
using THookCreateSocket = std::function<void(TBlockSocket* Sender)>;

// Raised by a socket operation when RaiseExcept is set.
// Message: "TCP/IP Socket error %d: %s" (code, description).
class ESocketError : public std::runtime_error {
public:
    ESocketError(int32_t Code, const std::string& Description);
    // A message of its own (the start-up failure), with ErrorCode 0 and ErrorMessage = Message.
    explicit ESocketError(const std::string& Message);
    int32_t ErrorCode = 0;
    std::string ErrorMessage;
};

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
};

// One socket option waiting for (or applied to) a handle.
struct TSocketOption {
    TSocketOptionKind Kind = OPT_Linger;
    bool IsOn = false;
    int32_t Amount = 0;
};

class TBlockSocket {
public:
    TBlockSocket();
    virtual ~TBlockSocket();
    TBlockSocket(const TBlockSocket&) = delete;
    TBlockSocket& operator=(const TBlockSocket&) = delete;

    // Published properties and fields.
    THookSocketStatus OnStatus;
    THookDataFilter OnReadFilter;
    THookDataFilter OnWriteFilter;
    THookCreateSocket OnCreateSocket;
    TSocketAddress LocalEndpoint;
    TSocketAddress RemoteEndpoint;
    int32_t Tag = 0;
    TInputBuffer InputBuffer;
    bool RaiseExcept = false;
    int32_t MaxLineLength = 0;
    int32_t MaxSendBandwidth = 0;
    uint32_t NextSendTick = 0;
    int32_t MaxRecvBandwidth = 0;
    uint32_t NextReceiveTick = 0;
    bool ConvertLineEnd = false;
    bool LastEndWasCR = false;
    bool LastEndWasLF = false;
    bool UsingIPv6 = false;
    bool PreferIP4 = true;
    std::vector<std::unique_ptr<TSocketOption>> QueuedOptions;  // front = most recently queued
    bool InterPacketTimeout = true;
    TSocketSet HandleSet;
    int32_t BytesReceived = 0;
    int32_t BytesSent = 0;
    int32_t SendMaxChunk = 65535;
    // Set from any thread: the next transfer fails with 10053 instead of running.
    std::atomic<bool> StopFlag{false};
    int SocketHandle = -1;

    TSocketFamily Family() const { return family_; }
    void SetFamily(TSocketFamily Value) { StoreFamily(Value); }
    // Write-only: sets MaxSendBandwidth and MaxRecvBandwidth.
    void SetMaxBandwidth(int32_t Value);
    int32_t LastErrorCode() const { return lastErrorCode_; }
    const std::string& LastErrorText() const { return lastErrorText_; }

    // The description of a Windows Sockets error number; "" for 0,
    // "Other Winsock error (N)" for a number not in the table.
    static std::string GetErrorDesc(int32_t Code);

    // Virtual operations, in the order of the table.
    virtual void StoreFamily(TSocketFamily Value);
    virtual void AdoptHandle(int Handle);
    virtual void CloseConnection();
    virtual void AbortConnection();
    virtual void ConnectTo(const std::string& IP, const std::string& Port);
    // Bytes sent; the error is in LastErrorCode.
    virtual int SendBytes(const void* Buffer, int Length);
    virtual void SendOneByte(uint8_t Value);
    virtual void SendText(const std::string& Data);
    virtual void SendInt32(int32_t Value);
    virtual void SendSizedText(const std::string& Data);
    virtual void SendStreamData(TStream& Stream);
    virtual void SendSizedStream(TStream& Stream);
    virtual void SendSizedStreamNet(TStream& Stream);
    // One receive call; its result after the read filter (0: peer closed, 10054; -1: error).
    virtual int ReceiveBytes(void* Buffer, int Length);
    // Bytes stored; fewer than Length with LastErrorCode set on time-out or close.
    virtual int ReadExactInto(void* Buffer, int Length, int Timeout);
    // Exactly Length bytes, or "" with LastErrorCode set.
    virtual std::string ReadExact(int Length, int Timeout);
    virtual uint8_t ReadOneByte(int Timeout);
    virtual int32_t ReadInt32(int Timeout);
    // A line without its CR LF; "" with LastErrorCode set when none arrived.
    virtual std::string ReadLine(int Timeout);
    // The text before Terminator; "" with LastErrorCode set (the bytes stay in InputBuffer).
    virtual std::string ReadUntil(int Timeout, const std::string& Terminator);
    // What arrives within Timeout; "" with 10060 (time-out) or 10054 (closed).
    virtual std::string ReadAvailable(int Timeout);
    virtual std::string ReadSizedText(int Timeout);
    virtual void ReadStreamToEnd(TStream& Stream, int Timeout);
    virtual void ReadSizedStream(TStream& Stream, int Timeout);
    virtual void ReadSizedStreamNet(TStream& Stream, int Timeout);
    virtual int PeekBytes(void* Buffer, int Length);
    virtual uint8_t PeekOneByte(int Timeout);
    virtual int PendingByteCount();
    virtual std::string LocalAddressText();
    virtual std::string RemoteAddressText();
    virtual int LocalPortNumber();
    virtual int RemotePortNumber();
    virtual bool WaitReadable(int Timeout);
    virtual bool WaitReadableOrBuffered(int Timeout);
    virtual bool WaitWritable(int Timeout);
    virtual int SendDatagram(const void* Buffer, int Length);
    virtual int ReceiveDatagram(void* Buffer, int Length);
    virtual int SocketTypeCode();
    virtual int ProtocolCode();

    // Non-virtual operations.
    void CreateHandle(const TSocketAddress& Address);
    TSocketAddress PrepareAddress(const std::string& Host, const std::string& Port);
    // One getaddrinfo pass; answers its error code (0 on success) and fills Address.
    int ResolveWithHints(const std::string& Host, const std::string& Port, const TAddrInfoHints& Hints,
                         TSocketAddress& Address);
    bool CanUseAddrInfo() const;
    void BindTo(const std::string& IP, const std::string& Port);
    void ReadEndpoints();
    void ReadLocalEndpoint();
    void ReadRemoteEndpoint();
    void ReadToStream(TStream& Stream, int Timeout, int64_t Size);

    void LookupHost(const std::string& Name, std::vector<std::string>& List);
    std::string LookupFirstAddress(const std::string& Name);
    uint16_t LookupPort(const std::string& Port);
    std::string LocalHostName();
    std::string EndpointText(const TSocketAddress& Address);
    uint16_t EndpointPort(const TSocketAddress& Address);
    TSocketAddress ParseIPv6Address(const std::string& Text);
    std::string FormatIPv6Address(const TSocketAddress& Address);
    void ThrottleTransfer(int Length, int Limit, uint32_t& NextTick);
    // With OnWriteFilter assigned: copies the bytes into Scratch, runs the filter, cuts the
    // result to Length and points Buffer at it. Length may shrink, never grow.
    void ApplyWriteFilter(const char*& Buffer, int& Length, std::string& Scratch);
    // With OnReadFilter assigned: runs the filter over the bytes in place; Length may shrink.
    void ApplyReadFilter(char* Buffer, int& Length);

    void ApplyOption(std::unique_ptr<TSocketOption> Option);
    void QueueOption(std::unique_ptr<TSocketOption> Option);
    void ApplyQueuedOptions();
    void SetReceiveBufferSize(int32_t Size);
    void SetSendBufferSize(int32_t Size);
    void DiscardPendingInput();

    // Error capture: records R's outcome (only -1 is a failure) and answers the code.
    int CaptureError(int Result);
    // Refreshes LastErrorText for LastErrorCode; any code but 0, 10035 and 10036 is
    // reported with SR_Error and raised when RaiseExcept is set.
    void RaiseIfFailed();
    // True (with 10053 recorded) when StopFlag was set: the transfer must not run.
    bool ConsumeStopFlag();
    void ReportStatus(THookSocketReason Reason, const std::string& Value);
    void NotifySocketCreated();

    // Records a code of the class's own (10053, 10054, 10055, 10060, ...); the text follows
    // at the next RaiseIfFailed.
    void SetLastError(int32_t Code) { lastErrorCode_ = Code; }
    void SetLastErrorText(const std::string& Text) { lastErrorText_ = Text; }

protected:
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
    // The classic lookup path's port for Port, in host order: the service of that name for
    // this socket's protocol, else a decimal number from 0 to 65535; false when it is neither.
    bool ClassicPort(const std::string& Port, uint16_t& Value);
    // Adds to a 32-bit byte counter, wrapping around rather than overflowing.
    static void AddToCounter(int32_t& Counter, int Amount) {
        Counter = static_cast<int32_t>(static_cast<uint32_t>(Counter) + static_cast<uint32_t>(Amount));
    }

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
    // The registry's handle lock (none without a registry): SocketHandle changes under it.
    std::unique_lock<std::mutex> LockHandle();
    // Records 10053, the stop's code, noted as an interruption when the registry is stopped;
    // the caller reports it.
    void NoteStopped();
};

}  // namespace hopcheck
