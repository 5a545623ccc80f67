// SPDX-License-Identifier: MIT
// The main window: an edit box for a URL, three command buttons and the output box.
#include "app/window/Unit1.h"

#include <QCloseEvent>
#include <QFont>
#include <QFontDatabase>
#include <QFrame>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QTextDocument>

#include "app/core/FetchWrap1.h"
#include "app/window/HopWindow.h"
#include "app/core/typedurl.h"
#include "app/core/Unit1_commands.h"
#include "app/window/Unit1_worker.h"

namespace hopcheck {

namespace {

// The window's layout at start, in pixels (client area 570 x 535; with the frame the window
// is 578 x 566).
constexpr int kLeft = 192;
constexpr int kTop = 122;
constexpr int kClientWidth = 570;
constexpr int kClientHeight = 535;
constexpr int kPanel1Height = 465;
const char* const kInitialUrl = "http://www.example.com/";

QString TitleWith(const QString& Text) { return QStringLiteral("Form1 \u2014 ") + Text; }

QFont WindowFont() {
    const QString classic = QStringLiteral("MS Sans Serif");
    QFont font;
    if (QFontDatabase::families().contains(classic)) {
        font = QFont(classic);
    } else {
        font = QFont(QStringLiteral("Sans Serif"));
        font.setStyleHint(QFont::SansSerif);
    }
    font.setPointSize(8);
    return font;
}

QFrame* NewPanel(QWidget* Parent, const char* Name) {
    auto* panel = new QFrame(Parent);
    panel->setObjectName(QString::fromLatin1(Name));
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    return panel;
}

QPushButton* NewButton(QWidget* Parent, const char* Name, const char* Caption, int X, int Y, int Width) {
    auto* button = new QPushButton(QString::fromLatin1(Caption), Parent);
    button->setObjectName(QString::fromLatin1(Name));
    button->setGeometry(X, Y, Width, 25);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAutoDefault(false);
    return button;
}

// The line sink of the command threads: Echo's routine.
TLineSink EchoSink(const std::shared_ptr<TMemoEcho>& Echo) {
    return TLineSink([Echo](const std::string& Line) { Echo->Write(Line); },
                     [Echo](const char* Data, size_t Size) { Echo->WriteDocument(Data, Size); });
}

}  // namespace

TForm1::TForm1(QWidget* Parent)
    : QWidget(Parent),
      echo_(std::make_shared<TMemoEcho>(this)),
      threads_(EchoSink(echo_), [this](TCommandWorker& Worker) { ConnectWorker(Worker); }) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    setFont(WindowFont());
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);

    Panel1 = NewPanel(this, "Panel1");
    Memo1 = new TMemoBox(Panel1);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setTabChangesFocus(true);
    Memo1->setPlainText(QStringLiteral("Status"));

    Panel2 = NewPanel(this, "Panel2");
    Edit1 = new QLineEdit(Panel2);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(19, 8, 296, 21);
    Edit1->setText(QString::fromLatin1(kInitialUrl));
    btnGetHeaders1 = NewButton(Panel2, "btnGetHeaders1", "Get Headers (eg.1)", 19, 34, 120);
    btnGetHeaders2 = NewButton(Panel2, "btnGetHeaders2", "Get Headers (eg.2)", 148, 34, 120);
    btnGetHtml = NewButton(Panel2, "btnGetHtml", "Get HTML", 273, 34, 75);

    setTabOrder(Memo1, btnGetHeaders1);
    setTabOrder(btnGetHeaders1, Edit1);
    setTabOrder(Edit1, btnGetHeaders2);
    setTabOrder(btnGetHeaders2, btnGetHtml);

    connect(btnGetHeaders1, &QPushButton::clicked, this, &TForm1::btnGetHeaders1Click);
    connect(btnGetHeaders2, &QPushButton::clicked, this, &TForm1::btnGetHeaders2Click);
    connect(btnGetHtml, &QPushButton::clicked, this, &TForm1::btnGetHtmlClick);
    connect(Edit1, &QLineEdit::returnPressed, this, &TForm1::btnGetHeaders1Click);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &TForm1::StopCommand);

    stopGrace_.setSingleShot(true);
    connect(&stopGrace_, &QTimer::timeout, this, [this]() {
        if (running_ && stopRequested_) AbandonRun();
    });
    inserter_ = std::make_unique<TMemoInserter>(Memo1, [this]() {
        if (ending_) EndCommand();
    });
    SetUpHopEntries();
    SetUpBoxEntries();

    move(kLeft, kTop);
    resize(kClientWidth, kClientHeight);
    AlignPanels();
}

TForm1::~TForm1() {
    echo_->Detach();
    stopGrace_.stop();
    inserter_->Stop();
    // A stopped command ends at once; one inside a name lookup (and a thread retired for
    // one) is not waited for: it is left to end by itself.
    const bool lookup = running_ && running_->Sockets.StopAll();
    threads_.Finish(!lookup);
    // The echo routine points into this window; it must not outlive it. A command sets it
    // first thing, so only once the threads are done (or past that) is it cleared.
    StatusEcho = nullptr;
}

void TForm1::AlignPanels() {
    const int panel1Height = qMin(kPanel1Height, height());
    Panel1->setGeometry(0, 0, width(), panel1Height);
    Memo1->setGeometry(1, 1, qMax(0, width() - 2), qMax(0, panel1Height - 2));
    Panel2->setGeometry(0, panel1Height, width(), qMax(0, height() - panel1Height));
}

void TForm1::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    AlignPanels();
}

void TForm1::EchoToMemo(const std::string& Text) { AddShownLine(DisplayLine(Text)); }

void TForm1::AddShownLine(QString Line) { inserter_->Add(std::move(Line)); }

void TForm1::AddPendingEcho() {
    for (QString& line : echo_->TakePending()) AddShownLine(std::move(line));
}

QStringList TForm1::MemoLines() const { return Memo1->Lines(); }

std::string TForm1::UrlText() const {
    return Edit1->text().toStdString();
}

void TForm1::ShowException(const QString& Message) {
    QMessageBox::critical(this, QStringLiteral("hopcheck"), Message);
}

namespace {
// What the title says after "Form1 — " for the outcome of a finished command; "" for nothing.
QString OutcomeTitleText(const TCommandResult& Result, bool Stopped) {
    if (Stopped) return QStringLiteral("stopped");
    if (Result.Outcome != FR_NetworkError) return QString();
    return ToDisplayText(MaskUrlPasswords(FailureLine(Result.Error)));
}
}  // namespace

QString TForm1::TitleFor(const TCommandResult& Result, bool Stopped) {
    const QString text = OutcomeTitleText(Result, Stopped);
    return text.isEmpty() ? QStringLiteral("Form1") : TitleWith(text);
}

bool TForm1::AcceptTypedUrl(std::string& Url) {
    std::string problem;
    if (CheckTypedUrl(UrlText(), Url, problem)) return true;
    QMessageBox::warning(this, QStringLiteral("hopcheck"), QString::fromStdString("The URL is refused: " + problem + "."));
    return false;
}

bool TForm1::Busy() const { return running_ != nullptr || ending_ != nullptr || !inserter_->Empty(); }

void TForm1::SetButtonsEnabled(bool Enabled) {
    btnGetHeaders1->setEnabled(Enabled);
    btnGetHeaders2->setEnabled(Enabled);
    btnGetHtml->setEnabled(Enabled);
}

void TForm1::ConnectWorker(TCommandWorker& Worker) {
    // By name, as the worker's own queue is (see TCommandWorker).
    connect(&Worker, SIGNAL(Ended()), this, SLOT(CollectEndedRuns()), Qt::QueuedConnection);
    connect(&Worker, SIGNAL(HopStarted(int)), this, SLOT(ShowHopProgress(int)), Qt::QueuedConnection);
    connect(&Worker, SIGNAL(HopStarted(int)), this, SLOT(ShowLiveHops()), Qt::QueuedConnection);
    connect(&Worker, SIGNAL(HopEnded()), this, SLOT(ShowLiveHops()), Qt::QueuedConnection);
}

void TForm1::StartCommand(TCommandKind Kind) {
    if (Busy()) return;
    // A refused URL writes nothing into Memo1.
    std::string url;
    if (!AcceptTypedUrl(url)) return;
    auto run = std::make_shared<TCommandRun>();
    run->Kind = Kind;
    run->Url = std::move(url);
    run->Settings = CommandSettings();
    running_ = run;
    stopRequested_ = false;
    SetButtonsEnabled(false);
    // The URL as typed, its password masked.
    fetching_ = QStringLiteral("fetching ") + QString::fromStdString(MaskUrlPasswords(UrlText()));
    SetTitle(fetching_);
    // The hop window follows the new command from its start.
    if (hopWindow_ != nullptr) hopWindow_->SetChain({}, ChainOf(*run, true));
    threads_.Current().Submit(std::move(run));
}

void TForm1::StopCommand() {
    if (!running_ || stopRequested_) return;
    stopRequested_ = true;
    // A name lookup cannot be interrupted: the command is reported stopped at once.
    if (running_->Sockets.StopAll())
        AbandonRun();
    else
        stopGrace_.start(kStopGraceMs);
}

void TForm1::AbandonRun() {
    stopGrace_.stop();
    // The thread ends in the background once its command returns; what it wrote is dropped.
    threads_.Retire();
    // The report comes from the same command on a fresh thread, with its sockets stopped
    // before they exist: it ends at its first connect, as a stopped connection does.
    auto replay = std::make_shared<TCommandRun>();
    replay->Kind = running_->Kind;
    replay->Url = running_->Url;
    replay->Settings = running_->Settings;
    replay->Sockets.StopAll();
    running_ = replay;
    threads_.Current().Submit(std::move(replay));
}

void TForm1::CollectEndedRuns() {
    for (const std::shared_ptr<TCommandRun>& run : threads_.TakeEnded())
        if (run == running_) FinishRun(run);
}

void TForm1::ShowHopProgress(int Hop) {
    // Only the running command's own worker names a hop; the first is the command's start.
    if (!running_ || sender() == nullptr || sender() != threads_.CurrentWorker() || Hop < 2) return;
    SetTitle(QStringLiteral("%1 (hop %2)").arg(fetching_).arg(Hop));
}

void TForm1::FinishRun(const std::shared_ptr<TCommandRun>& Run) {
    stopGrace_.stop();
    running_ = nullptr;
    ending_ = Run;
    for (QString& line : Run->Shown) AddShownLine(std::move(line));
    Run->Shown.clear();
    if (Run->Stopped) EchoToMemo("STOPPED");
    if (inserter_->Empty()) EndCommand();
}

void TForm1::EndCommand() {
    const std::shared_ptr<TCommandRun> run = std::move(ending_);
    ending_ = nullptr;
    lastRun_ = run;
    // Kept for the hop window's JSON, without the room its growth left.
    std::string report = std::move(run->ReportText);
    report.shrink_to_fit();
    lastReport_ = std::make_shared<const std::string>(std::move(report));
    if (hopWindow_ != nullptr) hopWindow_->SetChain(run->Hops, ChainOf(*run, false));
    SetTitle(OutcomeTitleText(run->Result, run->Stopped));
    SetButtonsEnabled(true);
    emit CommandEnded();
    if (run->Failed) ShowException(QString::fromLocal8Bit(run->Exception.c_str()));
}

void TForm1::closeEvent(QCloseEvent* Event) {
    // The command's connections end now; the threads are released when the window goes.
    if (running_) running_->Sockets.StopAll();
    // The hop window goes with the main window.
    if (hopWindow_) hopWindow_->close();
    QWidget::closeEvent(Event);
}

void TForm1::SetTitle(const QString& Text) {
    QString title = Text.isEmpty() ? QStringLiteral("Form1") : TitleWith(Text);
    const QString note = TlsNote();
    if (!note.isEmpty()) title += (Text.isEmpty() ? QStringLiteral(" \u2014 ") : QStringLiteral(", ")) + note;
    setWindowTitle(title);
}

void TForm1::btnGetHeaders1Click() { StartCommand(CK_GetHeaders1); }
void TForm1::btnGetHeaders2Click() { StartCommand(CK_GetHeaders2); }
void TForm1::btnGetHtmlClick() { StartCommand(CK_GetHtml); }

}  // namespace hopcheck
