// The main window's way to the hop window: the "Every hop" entry (Ctrl+H and Memo1's context
// menu) and the last command's records.
#include "app/Unit1.h"

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>

#include "app/HopWindow.h"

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

void TForm1::ShowHopWindow() {
    if (hopWindow_ == nullptr) {
        // Owned by this window: it closes and goes with it.
        hopWindow_ = new THopWindow(this);
        if (!lastHopsUrl_.empty() || !lastHops_.empty()) hopWindow_->SetHops(lastHops_, lastHopsUrl_);
    }
    hopWindow_->show();
    hopWindow_->raise();
    hopWindow_->activateWindow();
}

void TForm1::SetLastHops(std::vector<THopRecord> Hops, const std::string& Url) {
    lastHops_ = std::move(Hops);
    lastHopsUrl_ = Url;
    if (hopWindow_ != nullptr) hopWindow_->SetHops(lastHops_, lastHopsUrl_);
}

}  // namespace hopcheck
