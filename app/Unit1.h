// The main window: an edit box for a URL, three command buttons and the output box.
#pragma once

#include <string>

#include <QString>
#include <QStringList>
#include <QWidget>

class QFrame;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace hopcheck {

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
    // Url := UrlText checked by CheckTypedUrl; false, after a message box naming the problem,
    // for a URL that is refused.
    bool AcceptTypedUrl(std::string& Url);

    // Bytes as window text: UTF-8 when they are valid UTF-8, else one character per byte.
    static QString ToDisplayText(const std::string& Bytes);

protected:
    // Keeps the panels aligned to the new size.
    void resizeEvent(class QResizeEvent* Event) override;

private:
    // Runs one command; an exception escaping it is shown in a message box.
    template <typename TCommand>
    void RunCommand(TCommand Command);
    // Panel1 (with Memo1) fills the top up to its fixed height, Panel2 the rest.
    void AlignPanels();
};

}  // namespace hopcheck
