// SPDX-License-Identifier: MIT
// The main window: an edit box for a URL, three command buttons and the output box.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "app/core/Unit1_commands.h"
#include "app/hops/hoprecord.h"
#include "app/window/HopWindow.h"
#include "app/settings/runsettings.h"
#include "app/window/Unit1_insert.h"
#include "app/window/Unit1_text.h"
#include "app/window/Unit1_threads.h"

class QAction;
class QFrame;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;

namespace hopcheck {

struct TCommandRun;
class TCommandWorker;
class TMemoEcho;

// Form1: Panel1 (top, holding Memo1) over Panel2 (Edit1 and the three buttons). The commands
// run on a worker thread; the window stays live meanwhile, and Escape stops a command.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    // The window with its widgets laid out, the URL box filled and the buttons connected.
    explicit TForm1(QWidget* Parent = nullptr);
    // Empties StatusEcho first: the echo routine points into this window.
    ~TForm1() override;

    // The widgets, owned by the window through Qt's parent chain.
    QFrame* Panel1 = nullptr;
    TMemoBox* Memo1 = nullptr;
    QFrame* Panel2 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* btnGetHeaders1 = nullptr;
    QPushButton* btnGetHeaders2 = nullptr;
    QPushButton* btnGetHtml = nullptr;

    // Appends Text to Memo1 as a new last line; a CR LF inside it starts another line of the
    // box, and an empty text appends an empty line. A long text goes in piece by piece through
    // the event loop, after any text still going in.
    void EchoToMemo(const std::string& Text);
    // Adds a line that DisplayLine has made ready, as EchoToMemo does.
    void AddShownLine(QString Line);
    // Memo1's lines, top to bottom.
    QStringList MemoLines() const;

    // The three buttons: start the command of CK_GetHeaders1, CK_GetHeaders2 or CK_GetHtml on
    // UrlText on the worker thread, writing into Memo1; nothing happens while a command runs.
    void btnGetHeaders1Click();
    void btnGetHeaders2Click();
    void btnGetHtmlClick();
    // Stops the running command (Escape): its report is that of a stopped connection.
    void StopCommand();
    // True from a command's start until its last line is in Memo1, and while a long text goes in.
    bool Busy() const;

    // What the commands run with (the environment's proxies, say); every command started
    // afterwards takes it. The default settings until it is called.
    void SetRunSettings(std::shared_ptr<const TRunSettings> Settings) { settings_ = std::move(Settings); }

    // The last command that ended (its lines in Memo1), for windows that show more of it;
    // null before the first.
    const TCommandRun* LastRun() const { return lastRun_.get(); }

    // Edit1's text as the bytes the commands work on (UTF-8).
    std::string UrlText() const;
    // Shows the text of an exception that ended a command; the window stays usable.
    void ShowException(const QString& Message);
    // Url := UrlText checked by CheckTypedUrl; false, after a message box naming the problem,
    // for a URL that is refused.
    bool AcceptTypedUrl(std::string& Url);

    // The title for the outcome of a finished command.
    static QString TitleFor(const TCommandResult& Result, bool Stopped);

    // The window's text conversion (Unit1_text.h) and piecewise insertion (Unit1_insert.h),
    // under the window's name too.
    static QString ToDisplayText(const std::string& Bytes) { return hopcheck::ToDisplayText(Bytes); }
    static void MarkLineBreaks(QString& Text) { hopcheck::MarkLineBreaks(Text); }
    static QString DisplayLine(const std::string& Text) { return hopcheck::DisplayLine(Text); }
    static QString DisplayDocument(const char* Data, size_t Size) { return hopcheck::DisplayDocument(Data, Size); }
    static constexpr int kPieceLength = TMemoInserter::kPieceLength;
    static constexpr int kTurnMs = TMemoInserter::kTurnMs;
    // How long a stop waits for the command to end before reporting it stopped regardless.
    static constexpr int kStopGraceMs = 400;

    // "Every hop" (Ctrl+H, and in Memo1's context menu): opens the hop window.
    QAction* actShowHops = nullptr;
    // Memo1's context menu: the text box's own entries, actClear, actTrustCaFile,
    // actNoVerify and actShowHops (the caller owns it).
    QMenu* NewMemoMenu();
    // "Clear": empties Memo1 (it keeps every line until then).
    QAction* actClear = nullptr;
    // "Trust a CA file...": asks for a PEM file (ChooseCaFile) whose CA certificates the
    // commands trust from then on; "Do not verify certificates" (checkable): the commands do
    // not check the server's certificate while it is on. Both are off at each start, and the
    // title says so while one is on.
    QAction* actTrustCaFile = nullptr;
    QAction* actNoVerify = nullptr;
    // Asks for the CA file; "" when none was chosen. A file dialog by default.
    std::function<QString()> ChooseCaFile;
    // The CA file the commands trust (empty: none), and whether they verify certificates.
    void SetTrustedCaFile(const QString& Path);
    QString TrustedCaFile() const { return caFile_; }
    bool VerifyingCertificates() const { return !actNoVerify->isChecked(); }
    // What the title adds while a TLS setting is changed ("" while none is).
    QString TlsNote() const;
    // Shows the hop window (made at first use) with the last command's records, in front.
    void ShowHopWindow();
    // The hop window; null until first shown.
    THopWindow* HopWindow() const { return hopWindow_; }
    // The last command's records (none before a command has ended).
    const std::vector<THopRecord>& LastHops() const;

signals:
    // A command has ended and its last line is in Memo1.
    void CommandEnded();

protected:
    // Keeps the panels aligned to the new size.
    void resizeEvent(class QResizeEvent* Event) override;
    // Stops a running command; the threads are released when the window is destroyed.
    void closeEvent(class QCloseEvent* Event) override;

private slots:
    // Adds the lines TMemoEcho took from other threads.
    void AddPendingEcho();
    // Takes the runs the worker threads handed back; the current one is shown.
    void CollectEndedRuns();
    // The running command has begun hop Hop (1-based) of its chain: the title names it.
    void ShowHopProgress(int Hop);
    // The running command has begun or ended a hop: the hop window shows its hops so far.
    void ShowLiveHops();

private:
    void StartCommand(TCommandKind Kind);
    // Connects the window to the worker of a thread just made.
    void ConnectWorker(TCommandWorker& Worker);
    void FinishRun(const std::shared_ptr<TCommandRun>& Run);
    void AbandonRun();
    void EndCommand();
    void SetButtonsEnabled(bool Enabled);
    // Panel1 (with Memo1) fills the top up to its fixed height, Panel2 the rest.
    void AlignPanels();
    // Makes actShowHops and Memo1's context menu (Unit1_hops.cpp).
    void SetUpHopEntries();
    // What the hop window shows around Run's records; Running while it runs.
    THopChain ChainOf(const TCommandRun& Run, bool Running) const;
    // Shows the running command's hops so far in the hop window, when there is one.
    void UpdateLiveHops();
    // Makes actClear, actTrustCaFile and actNoVerify (Unit1_hops.cpp).
    void SetUpBoxEntries();
    // The title: "Form1" or "Form1 — " Text, with TlsNote after it.
    void SetTitle(const QString& Text);
    // The settings a command starts with: settings_ with the TLS entries' choices.
    std::shared_ptr<const TRunSettings> CommandSettings() const;

    std::shared_ptr<const TRunSettings> settings_ = std::make_shared<const TRunSettings>();
    std::shared_ptr<TMemoEcho> echo_;
    // The command threads, writing through echo_.
    TCommandThreads threads_;
    std::shared_ptr<TCommandRun> running_;
    std::shared_ptr<TCommandRun> ending_;  // ended, its lines still going in
    std::shared_ptr<const TCommandRun> lastRun_;
    bool stopRequested_ = false;
    QString fetching_;  // "fetching URL", the running command's title
    QTimer stopGrace_;
    // Set up in the constructor, once Memo1 exists.
    std::unique_ptr<TMemoInserter> inserter_;
    // The hop window, owned through Qt's parent chain; null until first shown.
    THopWindow* hopWindow_ = nullptr;
    QString caFile_;
    // The last command's lines, as the twin writes them (for the hop window's JSON).
    std::shared_ptr<const std::string> lastReport_;
};

}  // namespace hopcheck
