// SPDX-License-Identifier: MIT
// Error descriptions, the socket exception, error capture and the status reports.
#include "platform/sockerrors.h"
#include "socket/blocksocket.h"
#include "socket/socketregistry.h"

namespace hopcheck {

// Turns the result of a socket call into a stored code and text, then into a status report and,
// with RaiseExcept set, an exception. CaptureError records and RaiseIfFailed acts on the record,
// so capturing comes first. ConsumeStopFlag sends a requested stop down the same path.
ESocketError::ESocketError(int32_t Code, const std::string& Description)
    : std::runtime_error("TCP/IP Socket error " + std::to_string(Code) + ": " + Description),
      ErrorCode(Code),
      ErrorMessage(Description) {}

ESocketError::ESocketError(const std::string& Message) : std::runtime_error(Message), ErrorMessage(Message) {}

std::string TBlockSocket::GetErrorDesc(int32_t Code) {
    if (Code == 0) return std::string();
    if (const char* text = SocketErrorText(Code)) return text;
    return "Other Winsock error (" + std::to_string(Code) + ")";
}

// Call it straight after the socket call, before another replaces the last error. Any result but
// -1, 0 included, clears an earlier failure.
int TBlockSocket::CaptureError(int Result) {
    lastErrorText_.clear();
    int32_t code = 0;
    if (Result == -1) {
        code = SockLastError();
        lastErrorText_ = GetErrorDesc(code);
    }
    lastErrorCode_ = code;
    return code;
}

void TBlockSocket::RaiseIfFailed() { RaiseIfFailed(std::string()); }

void TBlockSocket::RaiseIfFailed(const std::string& Detail) {
    // After a stop every failure is the stop's: a shut-down connection reads as closed.
    bool stopped = false;
    // Would-block and in-progress mean an operation still pending, so a stop does not turn them
    // into an abort here.
    if (lastErrorCode_ != 0 && lastErrorCode_ != SE_WouldBlock && lastErrorCode_ != SE_InProgress &&
        registry_ != nullptr && registry_->Stopped()) {
        NoteStopped();
        stopped = true;
    }
    lastErrorText_ = GetErrorDesc(lastErrorCode_);
    if (lastErrorCode_ != 0 && !stopped) lastErrorText_ += Detail;
    const int32_t code = lastErrorCode_;
    if (code == 0 || code == SE_WouldBlock || code == SE_InProgress) return;
    ReportStatus(SR_Error, std::to_string(code) + "," + lastErrorText_);
    // With RaiseExcept off this returns normally, and callers must check lastErrorCode_
    // themselves.
    if (RaiseExcept) throw ESocketError(code, lastErrorText_);
}

bool TBlockSocket::ConsumeStopFlag() {
    // Read and cleared in one step, so one request ends one operation; a registry's stop is not
    // cleared here.
    const bool stopped = StopFlag.exchange(false);
    if (!stopped && (registry_ == nullptr || !registry_->Stopped())) return false;
    NoteStopped();
    RaiseIfFailed();
    return true;
}

void TBlockSocket::ReportStatus(THookSocketReason Reason, const std::string& Value) {
    if (OnStatus) OnStatus(this, Reason, Value);
}

void TBlockSocket::NotifySocketCreated() {
    if (OnCreateSocket) OnCreateSocket(this);
}

}  // namespace hopcheck
