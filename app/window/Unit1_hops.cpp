// SPDX-License-Identifier: MIT
// Memo1's context menu: the main window's way to the hop window (the "Every hop" entry, also
// Ctrl+H) with the last command's records, Clear, and the TLS entries.
#include "app/window/Unit1.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QPlainTextEdit>

#include "app/window/HopWindow.h"
#include "app/window/Unit1_worker.h"

namespace hopcheck {

// Builds the actions behind Memo1's context menu and Ctrl+H, turns the TLS choices into settings
// for the next command, and feeds the hop window. The setup methods create the actions, which each
// menu request then gathers into a new menu. CommandSettings and TlsNote read the same two
// choices, the CA path and the no-verify tick, so that commands and title agree. ChainOf describes
// a run for the hop window, whether it is still running or has ended.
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
        // popup returns at once, so the menu has to delete itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // A scroll area tells the position in its viewport.
        menu->popup(Memo1->viewport()->mapToGlobal(Pos));
    });
}

QMenu* TForm1::NewMemoMenu() {
    QMenu* menu = Memo1->createStandardContextMenu();
    menu->setObjectName(QStringLiteral("Memo1Menu"));
    menu->addAction(actClear);
    menu->addSeparator();
    menu->addAction(actTrustCaFile);
    menu->addAction(actNoVerify);
    menu->addSeparator();
    menu->addAction(actShowHops);
    return menu;
}

void TForm1::SetUpBoxEntries() {
    actClear = new QAction(QStringLiteral("Clear"), this);
    actClear->setObjectName(QStringLiteral("actClear"));
    connect(actClear, &QAction::triggered, Memo1, &QPlainTextEdit::clear);

    actTrustCaFile = new QAction(QStringLiteral("Trust a CA file..."), this);
    actTrustCaFile->setObjectName(QStringLiteral("actTrustCaFile"));
    actTrustCaFile->setCheckable(true);
    ChooseCaFile = [this]() {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Trust a CA file"), QString(),
                                            QStringLiteral("PEM files (*.pem *.crt);;All files (*)"));
    };
    // triggered fires on a user's click but not on setChecked, so SetTrustedCaFile can set the
    // tick without opening the dialog again.
    connect(actTrustCaFile, &QAction::triggered, this, [this]() {
        // Checking the entry asks for a file; unchecking it trusts none again.
        SetTrustedCaFile(caFile_.isEmpty() && ChooseCaFile ? ChooseCaFile() : QString());
    });

    actNoVerify = new QAction(QStringLiteral("Do not verify certificates"), this);
    actNoVerify->setObjectName(QStringLiteral("actNoVerify"));
    actNoVerify->setCheckable(true);
    connect(actNoVerify, &QAction::toggled, this, [this]() {
        if (!Busy()) SetTitle(QString());
    });
}

// An empty Path, as from a cancelled dialog, also takes back the tick the click has just set.
// While a command is busy its title stays; the note joins at the next SetTitle.
void TForm1::SetTrustedCaFile(const QString& Path) {
    caFile_ = Path;
    actTrustCaFile->setChecked(!caFile_.isEmpty());
    if (!Busy()) SetTitle(QString());
}

// With /tmp/ca.pem chosen and verification off this gives "trusting ca.pem, certificates not
// verified".
QString TForm1::TlsNote() const {
    QStringList notes;
    if (!caFile_.isEmpty()) notes << QStringLiteral("trusting %1").arg(QFileInfo(caFile_).fileName());
    if (actNoVerify != nullptr && actNoVerify->isChecked()) notes << QStringLiteral("certificates not verified");
    return notes.join(QStringLiteral(", "));
}

std::shared_ptr<const TRunSettings> TForm1::CommandSettings() const {
    if (caFile_.isEmpty() && VerifyingCertificates()) return settings_;
    // Changes go into a copy, since settings_ is shared with runs started earlier; a choice made
    // during a command counts from the next one.
    auto settings = std::make_shared<TRunSettings>(*settings_);
    if (!caFile_.isEmpty()) settings->CaFile = caFile_.toStdString();
    if (!VerifyingCertificates()) settings->Insecure = true;
    return settings;
}

// The reference holds until the next command ends and replaces lastRun_.
const std::vector<THopRecord>& TForm1::LastHops() const {
    static const std::vector<THopRecord> kNone;
    return lastRun_ ? lastRun_->Hops : kNone;
}

namespace {
const char* CommandName(TCommandKind Kind) {
    switch (Kind) {
        case CK_GetHeaders1: return "headers1";
        case CK_GetHeaders2: return "headers2";
        case CK_GetHtml: break;
    }
    return "html";
}
}  // namespace

THopChain TForm1::ChainOf(const TCommandRun& Run, bool Running) const {
    THopChain chain;
    chain.Command = CommandName(Run.Kind);
    chain.Url = Run.Url;
    chain.Settings = Run.Settings;
    chain.Running = Running;
    if (Running) return chain;
    chain.Outcome = Run.Result.Outcome;
    chain.FinalUrl = Run.FinalUrl;
    chain.Stopped = Run.Stopped;
    // lastReport_ belongs to lastRun_ alone; EndCommand sets both before it calls here.
    if (&Run == lastRun_.get()) chain.ReportText = lastReport_;
    return chain;
}

void TForm1::ShowLiveHops() {
    // Only the running command's own worker tells of its hops.
    if (sender() == nullptr || sender() != threads_.CurrentWorker()) return;
    UpdateLiveHops();
}

// Kept apart from ShowLiveHops because ShowHopWindow calls it too, where the sender is not the
// worker.
void TForm1::UpdateLiveHops() {
    if (!running_ || hopWindow_ == nullptr) return;
    std::vector<THopRecord> hops;
    THopChain chain = ChainOf(*running_, true);
    {
        // The lock covers just the copying; SetChain runs after its release.
        std::lock_guard<std::mutex> lock(running_->LiveMutex);
        hops = running_->LiveHops;
        chain.RunningUrl = running_->LiveUrl;
    }
    hopWindow_->SetChain(std::move(hops), std::move(chain));
}

void TForm1::ShowHopWindow() {
    // Filled from here only when made; afterwards StartCommand, ShowLiveHops and EndCommand pass
    // on each change.
    if (hopWindow_ == nullptr) {
        // Owned by this window: it closes and goes with it.
        hopWindow_ = new THopWindow(this);
        if (running_)
            UpdateLiveHops();
        else if (lastRun_)
            hopWindow_->SetChain(lastRun_->Hops, ChainOf(*lastRun_, false));
    }
    hopWindow_->show();
    hopWindow_->raise();
    hopWindow_->activateWindow();
}

}  // namespace hopcheck
