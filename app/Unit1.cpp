// The main window: an edit box for a URL, three command buttons and the output box.
#include "app/Unit1.h"

#include <exception>

#include <QFont>
#include <QFontDatabase>
#include <QFrame>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextDocument>

#include "app/FetchWrap1.h"
#include "app/Unit1_commands.h"
#include "app/Unit1_display.h"
#include "app/hoprecorder.h"

namespace hopcheck {

namespace {

// The window's layout at start, in pixels (client area 570 x 535; with the frame the window
// is 578 x 566).
constexpr int kLeft = 192;
constexpr int kTop = 122;
constexpr int kClientWidth = 570;
constexpr int kClientHeight = 535;
// Of the 535 pixels of the client area this leaves 70 for Panel2, whose lowest widgets, the
// buttons, end at 34 + 25 = 59.
constexpr int kPanel1Height = 465;
const char* const kInitialUrl = "http://www.example.com/";

QFont WindowFont() {
    const QString classic = QStringLiteral("MS Sans Serif");
    QFont font;
    // QFont takes a family name that is not installed and silently substitutes another, so the
    // list is searched first and the fallback carries a sans serif hint.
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

}  // namespace

TForm1::TForm1(QWidget* Parent) : QWidget(Parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    setFont(WindowFont());
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);

    Panel1 = NewPanel(this, "Panel1");
    Memo1 = new QPlainTextEdit(Panel1);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    // With this Tab leaves the box instead of typing a tab character into it, so the tab order set
    // below can be walked from Memo1.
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

    // Each call puts its second widget right after its first, so the pairs must stay chained in
    // this order: Memo1, btnGetHeaders1, Edit1, btnGetHeaders2, btnGetHtml.
    setTabOrder(Memo1, btnGetHeaders1);
    setTabOrder(btnGetHeaders1, Edit1);
    setTabOrder(Edit1, btnGetHeaders2);
    setTabOrder(btnGetHeaders2, btnGetHtml);

    connect(btnGetHeaders1, &QPushButton::clicked, this, &TForm1::btnGetHeaders1Click);
    connect(btnGetHeaders2, &QPushButton::clicked, this, &TForm1::btnGetHeaders2Click);
    connect(btnGetHtml, &QPushButton::clicked, this, &TForm1::btnGetHtmlClick);
    // Needs Memo1 to exist, since it connects to the box's context menu signal.
    SetUpHopEntries();

    move(kLeft, kTop);
    resize(kClientWidth, kClientHeight);
    // Qt holds back the resize event of a hidden widget until it is shown, so the panels are
    // placed here for code that looks at them earlier.
    AlignPanels();
}

// The two header commands leave StatusEcho set when they return, so it can still hold a sink for
// Memo1 when the window goes.
TForm1::~TForm1() {
    // The echo routine points into this window; it must not outlive it.
    StatusEcho = nullptr;
}

void TForm1::AlignPanels() {
    // A window 535 high gives Panel1 465 and Panel2 70; one 300 high gives Panel1 all 300 and
    // Panel2 nothing. The qMax calls below keep sizes from going negative.
    const int panel1Height = qMin(kPanel1Height, height());
    Panel1->setGeometry(0, 0, width(), panel1Height);
    Memo1->setGeometry(1, 1, qMax(0, width() - 2), qMax(0, panel1Height - 2));
    Panel2->setGeometry(0, panel1Height, width(), qMax(0, height() - panel1Height));
}

void TForm1::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    AlignPanels();
}

// The fallback takes the whole text, not just the bad bytes: C3 A9 alone decodes as one accented
// letter, but a stray E9 anywhere turns every byte into its own Latin-1 character.
QString TForm1::ToDisplayText(const std::string& Bytes) {
    // Stateless: a sequence cut off at the end counts as an error too.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder call returns a proxy that decodes when converted to QString. Storing it with
    // auto would leave hasError with nothing to report yet.
    QString text = utf8(QByteArrayView(Bytes.data(), static_cast<qsizetype>(Bytes.size())));
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
}

void TForm1::EchoToMemo(const std::string& Text) {
    // Lines of the box are separated by CR LF in the text; the box itself separates by LF.
    Memo1->appendPlainText(ToDisplayText(CrLfToLf(Text)));
}

// One entry per text block. A QTextDocument keeps at least one block, so an empty box gives one
// empty line, not an empty list.
QStringList TForm1::MemoLines() const {
    QStringList lines;
    for (QTextBlock block = Memo1->document()->begin(); block.isValid(); block = block.next())
        lines << block.text();
    return lines;
}

std::string TForm1::UrlText() const {
    return Edit1->text().toStdString();
}

void TForm1::ShowException(const QString& Message) {
    QMessageBox::critical(this, QStringLiteral("hopcheck"), Message);
}

// Runs the command on the window's own thread and returns when it has ended. Exceptions stop here
// because Qt does not support them passing through its event loop.
void TForm1::RunCommand(TCommandKind Kind) {
    const std::string url = UrlText();
    // The command's hop records, for the hop window.
    THopRecorder recorder;
    TFetchOptions options;
    // The options hold only a pointer, so the recorder has to live until the command has returned.
    options.Recorder = &recorder;
    try {
        RunFetchCommand(Kind, url, MemoSink(*this), options);
    } catch (const std::exception& e) {
        ShowException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowException(QStringLiteral("Unknown exception."));
    }
    // Placed after the handlers so that a command ended by an exception also replaces the previous
    // records, with whatever hops were recorded before it failed.
    SetLastHops(recorder.TakeHops(), url);
}

void TForm1::btnGetHeaders1Click() { RunCommand(CK_GetHeaders1); }
void TForm1::btnGetHeaders2Click() { RunCommand(CK_GetHeaders2); }
void TForm1::btnGetHtmlClick() { RunCommand(CK_GetHtml); }

}  // namespace hopcheck
