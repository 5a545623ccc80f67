// The SOCKS-capable socket: its settings and defaults.
#include "socket/tcpblocksocket.h"

namespace hopcheck {

TSocksBlockSocket::TSocksBlockSocket() = default;

}  // namespace hopcheck
