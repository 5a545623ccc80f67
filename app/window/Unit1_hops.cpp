// SPDX-License-Identifier: MIT
// The main window's way to the hop window: the "Every hop" entry (Ctrl+H and Memo1's context
// menu) and the last command's records.
#include "app/window/Unit1.h"

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>

#include "app/window/HopWindow.h"
#include "app/window/Unit1_worker.h"

namespace hopcheck {

void TForm1::SetUpHopEntries() {
    actShowHops = new QAction(QStringLiteral("Every hop..."), this);
    actShowHops->setObjectName(QStringLiteral("actShowHops"));
    actShowHops->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    actShowHops->setShortcutContext(Qt::WindowShortcut);
    addAction(actShowHops);
    connect(actShowHops, &QAction::triggered, this, &TForm1::ShowHopWindow);

    Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Memo1, &QWidget::customContextMenuRequested, this, [this](const QPoint& Pos) {
        QMenu* menu = NewMemoMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // A scroll area tells the position in its viewport.
        menu->popup(Memo1->viewport()->mapToGlobal(Pos));
    });
}

QMenu* TForm1::NewMemoMenu() {
    QMenu* menu = Memo1->createStandardContextMenu();
    menu->setObjectName(QStringLiteral("Memo1Menu"));
    menu->addSeparator();
    menu->addAction(actShowHops);
    return menu;
}

const std::vector<THopRecord>& TForm1::LastHops() const {
    static const std::vector<THopRecord> kNone;
    return lastRun_ ? lastRun_->Hops : kNone;
}

void TForm1::ShowHopWindow() {
    if (hopWindow_ == nullptr) {
        // Owned by this window: it closes and goes with it.
        hopWindow_ = new THopWindow(this);
        if (lastRun_) hopWindow_->SetHops(lastRun_->Hops, lastRun_->Url);
    }
    hopWindow_->show();
    hopWindow_->raise();
    hopWindow_->activateWindow();
}

}  // namespace hopcheck
