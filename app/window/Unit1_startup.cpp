// SPDX-License-Identifier: MIT
// The window program's start: the socket layer starts once the application object exists, so
// that a failure reaches the desktop user too.
#include "app/window/Unit1_startup.h"

#include <cstdio>

#include <QMessageBox>
#include <QString>

#include "socket/blocksocket.h"

namespace hopcheck {

bool StartWindowModules(const std::function<void()>& Start) {
    try {
        Start();
        return true;
    } catch (const ESocketError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::fflush(stderr);
        QMessageBox::critical(nullptr, QStringLiteral("hopcheck"), QString::fromLocal8Bit(e.what()));
        return false;
    }
}

}  // namespace hopcheck
