// SPDX-License-Identifier: MIT
// Process start-up and shut-down of the socket layer and the two library bindings.
#include "socket/blocksocket_module.h"

#include <csignal>

#include "platform/sockapi.h"
#include "platform/tlsapi.h"
#include "socket/blocksocket.h"

namespace hopcheck {

namespace {
TSocketStartupData g_startupData;  // filled by start-up, never read
bool g_socketLibraryStarted = false;
}  // namespace

void StartSocketModule() {
    if (!LoadSocketInterface(SocketLibraryDefaultName))
        throw ESocketError(std::string("Error loading Socket interface (") + SocketLibraryDefaultName + ")!");
    SockStartup(0x0202, g_startupData);
    g_socketLibraryStarted = true;
}

void StopSocketModule() {
    if (g_socketLibraryStarted) {
        SockCleanup();
        g_socketLibraryStarted = false;
    }
    UnloadSocketInterface();
}

TSocketModuleScope::TSocketModuleScope() {
    // A write to a connection the peer has closed must come back as an error, not end the
    // process: the TLS library writes to the handle without MSG_NOSIGNAL.
    std::signal(SIGPIPE, SIG_IGN);
    TlsLibraryLock();   // the TLS binding's lock exists first
    SocketApiLock();    // then the socket binding's
    StartSocketModule();
}

TSocketModuleScope::~TSocketModuleScope() {
    StopSocketModule();
    UnloadTlsLibrary();
}

}  // namespace hopcheck
