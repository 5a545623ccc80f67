// Name lookups, endpoints, bandwidth limiting, data filters and the small transfers.
// (placeholder bodies; filled in with the lookups work)
#include "socket/blocksocket.h"

namespace hopcheck {

void TBlockSocket::StoreFamily(TSocketFamily Value) { family_ = Value; }
void TBlockSocket::AdoptHandle(int Handle) { SocketHandle = Handle; }
void TBlockSocket::SendOneByte(uint8_t Value) { SendBytes(&Value, 1); }
void TBlockSocket::SendInt32(int32_t) {}
void TBlockSocket::SendSizedText(const std::string&) {}
uint8_t TBlockSocket::ReadOneByte(int) { return 0; }
int32_t TBlockSocket::ReadInt32(int) { return 0; }
std::string TBlockSocket::ReadSizedText(int) { return std::string(); }
std::string TBlockSocket::LocalAddressText() { return std::string(); }
std::string TBlockSocket::RemoteAddressText() { return std::string(); }
int TBlockSocket::LocalPortNumber() { return 0; }
int TBlockSocket::RemotePortNumber() { return 0; }
void TBlockSocket::SetMaxBandwidth(int32_t Value) { MaxSendBandwidth = MaxRecvBandwidth = Value; }
void TBlockSocket::LookupHost(const std::string&, std::vector<std::string>& List) { List.assign(1, "0.0.0.0"); }
std::string TBlockSocket::LookupFirstAddress(const std::string&) { return "0.0.0.0"; }
uint16_t TBlockSocket::LookupPort(const std::string&) { return 0; }
std::string TBlockSocket::LocalHostName() { return "127.0.0.1"; }
std::string TBlockSocket::EndpointText(const TSocketAddress&) { return std::string(); }
uint16_t TBlockSocket::EndpointPort(const TSocketAddress&) { return 0; }
TSocketAddress TBlockSocket::ParseIPv6Address(const std::string&) { return TSocketAddress(); }
std::string TBlockSocket::FormatIPv6Address(const TSocketAddress&) { return std::string(); }
void TBlockSocket::ThrottleTransfer(int, int, uint32_t&) {}
void TBlockSocket::ApplyWriteFilter(const char*&, int&, std::string&) {}
void TBlockSocket::ApplyReadFilter(char*, int&) {}

}  // namespace hopcheck
