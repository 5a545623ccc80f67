// Error descriptions and the socket exception. (placeholder; completed with the core work)
#include "socket/blocksocket.h"

namespace hopcheck {

ESocketError::ESocketError(int32_t Code, const std::string& Description)
    : std::runtime_error("TCP/IP Socket error " + std::to_string(Code) + ": " + Description),
      ErrorCode(Code),
      ErrorMessage(Description) {}

ESocketError::ESocketError(const std::string& Message) : std::runtime_error(Message), ErrorMessage(Message) {}

std::string TBlockSocket::GetErrorDesc(int32_t Code) {
    return Code == 0 ? std::string() : "Other Winsock error (" + std::to_string(Code) + ")";
}

}  // namespace hopcheck
