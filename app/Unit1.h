// The main window: an edit box for a URL, three command buttons and the output box.
#pragma once

#include <string>
#include <vector>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "app/Unit1_commands.h"
#include "app/hoprecord.h"

class QAction;
class QFrame;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;

namespace hopcheck {

class THopWindow;

// Form1: Panel1 (top, holding Memo1) over Panel2 (Edit1 and the three buttons).
class TForm1 : public QWidget {
    Q_OBJECT

public:
    // The window with its widgets laid out, the URL box filled and the buttons connected.
    explicit TForm1(QWidget* Parent = nullptr);
    // Empties StatusEcho first: the echo routine points into this window.
    ~TForm1() override;

    // The widgets, owned by the window through Qt's parent chain.
    QFrame* Panel1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QFrame* Panel2 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* btnGetHeaders1 = nullptr;
    QPushButton* btnGetHeaders2 = nullptr;
    QPushButton* btnGetHtml = nullptr;

    // Appends Text to Memo1 as a new last line; a CR LF inside it starts another line of the
    // box, and an empty text appends an empty line.
    void EchoToMemo(const std::string& Text);
    // Memo1's lines, top to bottom.
    QStringList MemoLines() const;

    // The three buttons: run CommandGetHeaders1, CommandGetHeaders2 or CommandGetHtml on
    // UrlText, writing into Memo1.
    void btnGetHeaders1Click();
    void btnGetHeaders2Click();
    void btnGetHtmlClick();

    // Edit1's text as the bytes the commands work on (UTF-8).
    std::string UrlText() const;
    // Shows the text of an exception that ended a command; the window stays usable.
    void ShowException(const QString& Message);

    // Bytes as window text: UTF-8 when they are valid UTF-8, else one character per byte.
    static QString ToDisplayText(const std::string& Bytes);

    // "Every hop" (Ctrl+H, and in Memo1's context menu): opens the hop window.
    QAction* actShowHops = nullptr;
    // Memo1's context menu: the text box's own entries and actShowHops (the caller owns it).
    QMenu* NewMemoMenu();
    // Shows the hop window (made at first use) with the last command's records, in front.
    void ShowHopWindow();
    // The hop window; null until first shown.
    THopWindow* HopWindow() const { return hopWindow_; }
    // Keeps Hops, the records of the command run on Url, as the last command's, and shows them
    // in the hop window when it exists.
    void SetLastHops(std::vector<THopRecord> Hops, const std::string& Url);
    // The last command's records.
    const std::vector<THopRecord>& LastHops() const { return lastHops_; }

protected:
    // Keeps the panels aligned to the new size.
    void resizeEvent(class QResizeEvent* Event) override;

private:
    // Runs one command with a hop recorder and keeps its records; an exception escaping it is
    // shown in a message box.
    void RunCommand(TCommandKind Kind);
    // Panel1 (with Memo1) fills the top up to its fixed height, Panel2 the rest.
    void AlignPanels();
    // Makes actShowHops and Memo1's context menu (Unit1_hops.cpp).
    void SetUpHopEntries();

    std::vector<THopRecord> lastHops_;
    std::string lastHopsUrl_;
    THopWindow* hopWindow_ = nullptr;
};

}  // namespace hopcheck
