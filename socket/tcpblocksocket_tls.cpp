// SPDX-License-Identifier: MIT
// The TLS client session of the TCP socket: switching on and off, credentials, the
// handshake with its server check, and the send, receive, pending and close overrides.
#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/sockapi.h"
#include "platform/sockerrors.h"
#include "platform/tlsapi.h"
#include "socket/tcpblocksocket.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {

// A library call that asks to be repeated (WANT_READ / WANT_WRITE) waits at most this long
// for the handle each time, and is repeated at most this often in one transfer.
constexpr int kTlsRetryWaitMs = 1000;
constexpr int kTlsRetryLimit = 4096;

}  // namespace

void TTCPBlockSocket::ReleaseTlsObjects() {
    if (TlsSession) SslFree(TlsSession);
    TlsSession = nullptr;
    if (TlsContext) SslCtxFree(TlsContext);
    TlsContext = nullptr;
    ErrRemoveState(0);
    tlsEnabled_ = false;
    tlsSessionEnded_ = false;
    tlsAlpnSelected_.clear();
    tlsSessionKey_.clear();
}

void TTCPBlockSocket::SetTlsEnabled(bool Value) {
    lastErrorCode_ = 0;
    if (Value != tlsEnabled_) {
        InputBuffer.clear();
        if (Value) {
            tlsErrorText_.clear();
            tlsErrorCode_ = 0;
            if (!LoadTlsLibrary()) {
                lastErrorCode_ = SE_ProtocolNotSupported;
            } else {
                const TTlsMethod* method = nullptr;
                switch (SSLType) {
                    case LT_SSLv2: method = SslV2Method(); break;
                    case LT_SSLv3: method = SslV3Method(); break;
                    case LT_TLSv1: method = TlsV1Method(); break;
                    default: method = SslV23Method(); break;
                }
                // A method the library lacks gives no context; it is never passed on as null.
                TlsContext = method ? SslCtxNew(method) : nullptr;
                if (!TlsContext) {
                    CaptureTlsError();
                    lastErrorCode_ = SE_ProtocolNotSupported;
                } else {
                    SslCtxSetCipherList(TlsContext, SSLCiphers.c_str());
                    SslCtxSetVerify(TlsContext, SSLverifyCert ? TLS_VERIFY_PEER : TLS_VERIFY_NONE, nullptr);
                    SslCtxSetDefaultPasswdCb(TlsContext, &TTCPBlockSocket::TlsPasswordCallback);
                    SslCtxSetDefaultPasswdCbUserdata(TlsContext, this);
                    // Without a CA file of its own the context trusts the system's store.
                    if (SSLCertCAFile.empty()) SslCtxSetDefaultVerifyPaths(TlsContext);
                    if (!LoadTlsCredentials()) {
                        lastErrorCode_ = SE_InvalidArgument;
                        SslCtxFree(TlsContext);
                        TlsContext = nullptr;
                    } else {
                        TlsSession = SslNew(TlsContext);
                        if (!TlsSession) {
                            CaptureTlsError();
                            lastErrorCode_ = SE_ProtocolNotSupported;
                            SslCtxFree(TlsContext);
                            TlsContext = nullptr;
                        } else {
                            tlsEnabled_ = true;
                        }
                    }
                }
            }
        } else {
            ReleaseTlsObjects();
        }
    }
    RaiseIfFailed();
}

bool TTCPBlockSocket::LoadTlsCredentials() {
    if (!TlsContext) return false;
    if (!SSLCertificateFile.empty() && SslCtxUseCertificateChainFile(TlsContext, SSLCertificateFile.c_str()) != 1) {
        CaptureTlsError();
        return false;
    }
    if (!SSLPrivateKeyFile.empty() &&
        SslCtxUsePrivateKeyFile(TlsContext, SSLPrivateKeyFile.c_str(), TLS_FILETYPE_PEM) != 1) {
        CaptureTlsError();
        return false;
    }
    if (!SSLCertCAFile.empty() && SslCtxLoadVerifyLocations(TlsContext, SSLCertCAFile.c_str(), nullptr) != 1) {
        CaptureTlsError();
        return false;
    }
    return true;
}

bool TTCPBlockSocket::CaptureTlsError() {
    tlsErrorText_.clear();
    tlsErrorCode_ = static_cast<uint32_t>(ErrGetError());
    ErrClearError();
    if (tlsErrorCode_ == 0) return true;
    char buffer[256] = {};
    tlsErrorText_ = ErrErrorString(tlsErrorCode_, buffer);
    return false;
}

int TTCPBlockSocket::TlsPasswordCallback(char* Buffer, int Size, int, void* UserData) {
    if (!Buffer || Size <= 0) return 0;
    std::string pass;
    if (UserData) pass = static_cast<TTCPBlockSocket*>(UserData)->SSLPassword;
    if (pass.size() > static_cast<size_t>(Size - 1)) pass.resize(static_cast<size_t>(Size - 1));
    std::memcpy(Buffer, pass.data(), pass.size());
    Buffer[pass.size()] = 0;
    return static_cast<int>(pass.size());
}

int TTCPBlockSocket::TlsVerifyResult() { return TlsSession ? static_cast<int>(SslGetVerifyResult(TlsSession)) : 1; }

bool TTCPBlockSocket::PrepareServerCheck() {
    const std::string name = WithoutBrackets(TlsPeerName.empty() ? tlsConnectHost_ : TlsPeerName);
    // The address in the library's own numeric form (no scope, IPv4 in four dotted parts).
    const std::string address = NumericHostText(name);
    const bool isAddress = !address.empty();
    // SNI carries names only; its answer does not matter to the check below.
    if (!isAddress && !name.empty()) SslSetTlsextHostName(TlsSession, name.c_str());
    if (!SSLverifyCert) return true;
    if (name.empty()) return false;
    if (isAddress) {
        TTlsVerifyParam* param = SslGet0Param(TlsSession);
        return param && X509VerifyParamSet1IpAsc(param, address.c_str()) == 1;
    }
    return SslSet1Host(TlsSession, name.c_str()) == 1;
}

bool TTCPBlockSocket::OfferAlpn() {
    if (TlsAlpnOffer.empty()) return true;
    // The offer's wire form: each name after its length byte.
    std::string wire;
    for (const std::string& name : TlsAlpnOffer) {
        if (name.empty() || name.size() > 255) return false;
        wire += static_cast<char>(name.size());
        wire += name;
    }
    return SslSetAlpnProtos(TlsSession, wire) == 0;
}

void TTCPBlockSocket::TlsHandshake() {
    lastErrorCode_ = 0;
    tlsFailureReason_.clear();
    tlsSessionEnded_ = false;
    tlsAlpnSelected_.clear();
    if (!tlsEnabled_) SetTlsEnabled(true);
    // Only a session that exists can be checked: a failed switch-on keeps its own code.
    const bool haveSession = lastErrorCode_ == 0;
    if (lastErrorCode_ == 0 && SslSetFd(TlsSession, SocketHandle) < 1) {
        lastErrorCode_ = SE_SystemNotReady;
        CaptureTlsError();
    }
    if (lastErrorCode_ == 0 && !PrepareServerCheck()) {
        lastErrorCode_ = SE_PermissionDenied;
        CaptureTlsError();
    }
    if (lastErrorCode_ == 0 && !OfferAlpn()) {
        lastErrorCode_ = SE_InvalidArgument;
        CaptureTlsError();
    }
    // A session kept from an earlier handshake with the same server and settings is offered.
    std::string sessionKey;
    if (lastErrorCode_ == 0 && tlsSessions_ != nullptr) {
        sessionKey = (TlsPeerName.empty() ? tlsConnectHost_ : TlsPeerName) + '\n' + tlsConnectHost_ + '\n' +
                     tlsConnectPort_ + '\n' + (SSLverifyCert ? '1' : '0') + std::to_string(SSLType) + '\n' +
                     SSLCertCAFile + '\n' + SSLCertificateFile + '\n' + SSLCiphers;
        for (const std::string& name : TlsAlpnOffer) sessionKey += '\n' + name;
        tlsSessions_->Offer(sessionKey, TlsSession);
    }
    tlsResumed_ = false;
    if (lastErrorCode_ == 0) ErrClearError();  // the library reads its answer from a clean queue
    // The handshake waits on the handle itself: within the time limit in force, if any.
    const THandleWaits handleWaits = lastErrorCode_ == 0 ? LimitHandleWaits() : THandleWaits();
    if (lastErrorCode_ == 0 && SslConnect(TlsSession) < 1) {
        lastErrorCode_ = SE_SystemNotReady;
        CaptureTlsError();
        FailIfLimitPassed();
    }
    RestoreHandleWaits(handleWaits);
    if (lastErrorCode_ == 0) tlsAlpnSelected_ = SslAlpnSelected(TlsSession);
    const int verifyResult = haveSession && SSLverifyCert ? TlsVerifyResult() : 0;
    if (verifyResult != 0) lastErrorCode_ = SE_PermissionDenied;
    if (lastErrorCode_ == 0 && tlsSessions_ != nullptr) {
        tlsResumed_ = SslSessionReused(TlsSession) == 1;
        tlsSessions_->CountHandshake(tlsResumed_);
        tlsSessionKey_ = sessionKey;
    }
    if (lastErrorCode_ != 0) {
        if (verifyResult != 0) tlsFailureReason_ = X509VerifyCertErrorString(verifyResult);
        if (tlsFailureReason_.empty() && tlsErrorCode_ != 0) tlsFailureReason_ = ErrReasonErrorString(tlsErrorCode_);
        const int32_t code = lastErrorCode_;
        SetTlsEnabled(false);
        lastErrorCode_ = code;
    }
    RaiseIfFailed();
}

void TTCPBlockSocket::TlsConnectStep(const std::string& Host) {
    tlsConnectHost_ = Host;
    tlsFailureReason_.clear();
    if (!tlsEnabled_) return;
    if (lastErrorCode_ != 0) {
        const int32_t code = lastErrorCode_;
        const std::string text = lastErrorText_;
        SetTlsEnabled(false);
        lastErrorCode_ = code;
        lastErrorText_ = text;
        return;
    }
    TlsHandshake();
}

bool TTCPBlockSocket::WaitForTlsRetry(int Error, int& Retries) {
    if (++Retries > kTlsRetryLimit || SocketHandle == -1) return false;
    // Within the time limit in force, if any.
    int wait = kTlsRetryWaitMs;
    if (!LimitWait(wait)) return false;
    return SockPoll(SocketHandle, Error != TLS_ERR_WANT_READ, wait) > 0;
}

int TTCPBlockSocket::RunTlsTransfer(const std::function<int()>& Call, int& Error) {
    int retries = 0;
    for (;;) {
        // The library classifies a failed call by this thread's error queue: start it empty,
        // so that an error left from an earlier call cannot turn a clean close into a failure.
        ErrClearError();
        const int n = Call();
        Error = SslGetError(TlsSession, n);
        if ((Error == TLS_ERR_WANT_READ || Error == TLS_ERR_WANT_WRITE) && WaitForTlsRetry(Error, retries)) continue;
        return n;
    }
}

int TTCPBlockSocket::ReceiveBytes(void* Buffer, int Length) {
    if (!TlsInUse()) return TBlockSocket::ReceiveBytes(Buffer, Length);
    if (ConsumeStopFlag()) return 0;
    lastErrorCode_ = 0;
    int e = TLS_ERR_NONE;
    // A record cut short waits on the handle itself: within the deadline, if there is one.
    if (Deadline.IsSet()) LimitHandleWaits();
    int n = RunTlsTransfer([&] { return SslRead(TlsSession, Buffer, Length); }, e);
    if (e == TLS_ERR_ZERO_RETURN) {
        // The peer ended the session: the end of the stream, as a TCP close is, even when
        // the peer keeps the TCP connection open.
        n = 0;
        lastErrorCode_ = SE_ConnectionReset;
        tlsSessionEnded_ = true;
    } else if (e != TLS_ERR_NONE) {
        lastErrorCode_ = SE_SystemNotReady;
        FailIfLimitPassed();
    }
    return FinishReceive(Buffer, n);
}

int TTCPBlockSocket::SendBytes(const void* Buffer, int Length) {
    if (!TlsInUse()) return TBlockSocket::SendBytes(Buffer, Length);
    return SendInPieces(Buffer, Length, [this](const char* Piece, int Count) {
        int e = TLS_ERR_NONE;
        const int n = RunTlsTransfer([&] { return SslWrite(TlsSession, Piece, Count); }, e);
        if (e == TLS_ERR_NONE) return n;
        // The peer ended the session: offering the piece again would never get through.
        lastErrorCode_ = e == TLS_ERR_ZERO_RETURN ? SE_ConnectionReset : SE_SystemNotReady;
        return 0;
    });
}

bool TTCPBlockSocket::WaitReadable(int Timeout) {
    if (!TlsInUse() || !tlsSessionEnded_) return TBlockSocket::WaitReadable(Timeout);
    lastErrorCode_ = 0;
    ReportStatus(SR_ReadReady, std::string());
    return true;
}

int TTCPBlockSocket::PendingByteCount() {
    if (const int n = SessionPendingCount()) return n;
    return TBlockSocket::PendingByteCount();
}

int TTCPBlockSocket::SessionPendingCount() {
    if (!TlsInUse()) return 0;
    const int n = SslPending(TlsSession);
    return n > 0 ? n : 0;
}

void TTCPBlockSocket::EndSessionAndDrain() {
    if (tlsEnabled_) {
        // The session after its exchanges, when the server's tickets have come: kept for the
        // next handshake with the same server.
        if (TlsSession && tlsSessions_ != nullptr && !tlsSessionKey_.empty()) tlsSessions_->Keep(tlsSessionKey_, TlsSession);
        if (TlsSession) SslShutdown(TlsSession);  // the close notification; its answer does not matter
        ReleaseTlsObjects();
    }
    if (SocketHandle != -1) {
        SockShutdown(SocketHandle, 1);
        DiscardPendingInput();
    }
}

void TTCPBlockSocket::CloseConnection() {
    EndSessionAndDrain();
    TBlockSocket::CloseConnection();
}

}  // namespace hopcheck
