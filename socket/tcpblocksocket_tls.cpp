// The TLS client session of the TCP socket.
// (placeholder bodies; filled in with the TLS work)
#include "socket/tcpblocksocket.h"

namespace hopcheck {

void TTCPBlockSocket::SetTlsEnabled(bool Value) {
    lastErrorCode_ = 0;
    if (Value) lastErrorCode_ = 10043;
    RaiseIfFailed();
}
void TTCPBlockSocket::TlsHandshake() {}
int TTCPBlockSocket::TlsVerifyResult() { return 1; }
bool TTCPBlockSocket::CaptureTlsError() { return true; }
bool TTCPBlockSocket::LoadTlsCredentials() { return false; }
int TTCPBlockSocket::TlsPasswordCallback(char* Buffer, int Size, int, void*) {
    if (Size > 0) Buffer[0] = 0;
    return 0;
}
void TTCPBlockSocket::TlsConnectStep(const std::string&) {}
void TTCPBlockSocket::CloseConnection() { TBlockSocket::CloseConnection(); }
int TTCPBlockSocket::SendBytes(const void* Buffer, int Length) { return TBlockSocket::SendBytes(Buffer, Length); }
int TTCPBlockSocket::ReceiveBytes(void* Buffer, int Length) { return TBlockSocket::ReceiveBytes(Buffer, Length); }
int TTCPBlockSocket::PendingByteCount() { return TBlockSocket::PendingByteCount(); }

}  // namespace hopcheck
