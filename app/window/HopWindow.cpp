// SPDX-License-Identifier: MIT
// The hop window: a table of the last command's hop records (or the running one's), with
// colours, timing bars and copies, and the selected hop's heads.
#include "app/window/HopWindow.h"

#include <algorithm>
#include <cstdio>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QKeyEvent>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QTimeZone>
#include <QVBoxLayout>

#include "app/hops/hopjson.h"
#include "app/hops/hoptrace.h"
#include "app/settings/commandline.h"
#include "app/window/Unit1_text.h"
#include "util/textutil.h"

namespace hopcheck {

namespace {

// Turns a chain of hop records into table rows, timing bars and head texts, and copies from them
// to the clipboard. SetChain is the one way in: it stores the records and chain, then rebuilds the
// notice, the bars with their shared time axis, the row states and the cells, and last selects a
// row. From then on a change of the table's current row leads to ShowHeads, which sets selected_,
// the index the context menu and the copy entries work from. The bars and the axis length are read
// by reference when the waterfall column is painted. The table can have one row more than there
// are records, for the hop still under way, so a row index must go through RowHop before it is
// used as a record.
constexpr int kWidth = 1280;
constexpr int kHeight = 600;
constexpr int kWaterfallWidth = 220;

// A cell's text from bytes: one line, every byte a text view would break it at drawn visibly.
QString CellText(const std::string& Bytes) { return ToDisplayText(Bytes); }

// A URL's cell text.
QString UrlText(const std::string& Url) { return CellText(UrlWithoutPassword(Url)); }

// Three decimals for a value, an empty text for none, so a step that took no time ("0.000") can be
// told from one that did not happen.
QString Milliseconds(const std::optional<double>& Value) {
    if (!Value) return QString();
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", *Value);
    return QString::fromLatin1(text);
}

// The status wins over an error: a hop that received its status line and failed later still shows
// the status here. The fixed text at the end is left for a record with neither.
QString StatusText(const THopRecord& Hop) {
    if (Hop.Status) {
        QString text = QString::number(*Hop.Status);
        if (!Hop.Reason.empty()) text += QLatin1Char(' ') + CellText(Hop.Reason);
        return text;
    }
    if (Hop.Error.Code != 0)
        return CellText(FailureLine(Hop.Error));
    return QStringLiteral("no status line");
}

// Where the hop's Location leads: the URL it resolves to ("(not followed)" after it when the
// chain did not go there), or the Location as it stands when it resolves to none.
QString LocationText(const THopRecord& Hop) {
    // A resolved Target gets the note only when the chain did not go there. A Location without a
    // Target gets it every time. Both forms pass through password masking before display.
    const TRedirectDecision& r = Hop.Redirect;
    if (r.Target) return UrlText(*r.Target) + (r.Followed() ? QString() : QStringLiteral(" (not followed)"));
    if (r.Location) return CellText(MaskUrlPasswords(*r.Location)) + QStringLiteral(" (not followed)");
    return QString();
}

// An address that contains a colon is IPv6 and gets brackets, so the port stays distinct:
// 2001:db8::1 with port 443 becomes [2001:db8::1]:443.
QString AddressText(const THopRecord& Hop) {
    if (Hop.RemoteAddress.empty()) return QString();
    QString address = CellText(Hop.RemoteAddress);
    if (address.contains(QLatin1Char(':'))) address = QLatin1Char('[') + address + QLatin1Char(']');
    return address + QLatin1Char(':') + QString::number(Hop.RemotePort);
}

QString RouteText(const THopRecord& Hop) {
    // A proxy is named even when no peer address was recorded, while "direct" needs an address as
    // evidence of a connection. The three texts go into one arg call, so a percent sign in the
    // host is not taken for a placeholder.
    if (Hop.Proxy)
        return QStringLiteral("%1 proxy %2:%3")
            .arg(CellText(RouteKindInfo(Hop.Proxy->Kind).Word), CellText(Hop.Proxy->Host), QString::number(Hop.Proxy->Port));
    return Hop.RemoteAddress.empty() ? QString() : QStringLiteral("direct");
}

// "lookup 0.250 ms, connect 1.500 ms, ..." for the steps of a bar.
QString BarTip(const std::vector<THopWindow::TBarPiece>& Pieces, const THopRecord& Hop) {
    // Indexed by TStep, so the order must follow that enum.
    static const char* const names[THopWindow::WS_StepCount] = {"lookup", "connect", "TLS", "waiting for the first byte",
                                                                 "receiving"};
    QStringList parts;
    for (const THopWindow::TBarPiece& piece : Pieces)
        parts << QStringLiteral("%1 %2 ms").arg(QString::fromLatin1(names[piece.Step]), Milliseconds(piece.LengthMs));
    // The total is the record's own figure, not the sum of the pieces, so it can be larger than
    // they are together. With lookup 0.25, connect 1.5 and total 2 the tip has three lines:
    // "lookup 0.250 ms", "connect 1.500 ms", "total 2.000 ms".
    if (Hop.TimingsMs.Total) parts << QStringLiteral("total %1 ms").arg(Milliseconds(Hop.TimingsMs.Total));
    return parts.join(QLatin1Char('\n'));
}

// Wrapping is off so that one head line stays one line of the pane. Tab moves the focus on, since
// a read-only pane has no use for it.
QPlainTextEdit* NewHeadPane(QWidget* Parent, const char* Name) {
    auto* pane = new QPlainTextEdit(Parent);
    pane->setObjectName(QString::fromLatin1(Name));
    pane->setReadOnly(true);
    pane->setLineWrapMode(QPlainTextEdit::NoWrap);
    pane->setTabChangesFocus(true);
    return pane;
}

// A pane under its caption.
QWidget* Captioned(QWidget* Parent, QLabel* Caption, QWidget* Pane) {
    // The box takes ownership of both widgets. The constructor creates the captions without a
    // parent, so this call is what ties them to the window.
    auto* box = new QWidget(Parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    Caption->setParent(box);
    Pane->setParent(box);
    layout->addWidget(Caption);
    layout->addWidget(Pane);
    return box;
}

// Paints the waterfall column: each row's bar pieces, scaled to the cell on the shared axis.
class TWaterfallDelegate final : public QStyledItemDelegate {
public:
    // Bars and AxisMs are kept as references, not copies: SetChain can replace their contents and
    // the next paint shows them. Both must therefore stay in place as long as the table paints;
    // the window passes its own members.
    TWaterfallDelegate(QObject* Parent, const std::vector<std::vector<THopWindow::TBarPiece>>& Bars, const double& AxisMs)
        : QStyledItemDelegate(Parent), bars_(Bars), axisMs_(AxisMs) {}

    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
        // The base class goes first to draw the cell's background and selection; the pieces are
        // then drawn over it.
        QStyledItemDelegate::paint(Painter, Option, Index);
        const size_t row = static_cast<size_t>(Index.row());
        // The running row has no entry in bars_, and an axis of length 0 would make the scaling
        // below divide by zero.
        if (row >= bars_.size() || axisMs_ <= 0) return;
        const QRectF area = QRectF(Option.rect).adjusted(3, 4, -3, -4);
        Painter->save();
        for (const THopWindow::TBarPiece& piece : bars_[row]) {
            // Milliseconds are scaled to the cell: with an area 200 wide and an axis of 100 ms, a
            // piece that starts at 25 and lasts 50 begins 50 from the left and is 100 wide.
            const double left = area.left() + area.width() * piece.StartMs / axisMs_;
            // A very short step still gets one unit of width, so it does not vanish beside long
            // ones.
            const double width = std::max(1.0, area.width() * piece.LengthMs / axisMs_);
            Painter->fillRect(QRectF(left, area.top(), width, area.height()), THopWindow::StepColour(piece.Step));
        }
        Painter->restore();
    }

private:
    const std::vector<std::vector<THopWindow::TBarPiece>>& bars_;
    const double& axisMs_;
};

// Paints the status column with each cell's own colour even in the selected row, which it
// frames in the highlight colour instead.
class TStatusDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
        // Works on a copy because Option is const. Without the selected flag the base class paints
        // the item's own background instead of the highlight.
        QStyleOptionViewItem plain(Option);
        const bool selected = plain.state & QStyle::State_Selected;
        plain.state &= ~QStyle::State_Selected;
        QStyledItemDelegate::paint(Painter, plain, Index);
        if (!selected) return;
        Painter->save();
        Painter->setPen(QPen(Option.palette.color(QPalette::Highlight), 2));
        // Moved in by 1 because a pen of width 2 is centred on the rectangle's edge and would
        // otherwise spill into the neighbouring cells.
        Painter->drawRect(QRectF(Option.rect).adjusted(1, 1, -1, -1));
        Painter->restore();
    }
};

}  // namespace

THopWindow::THopWindow(QWidget* Parent) : QWidget(Parent, Qt::Window) {
    setObjectName(QStringLiteral("HopWindow"));
    setWindowTitle(QStringLiteral("Every hop"));

    Summary = new QLabel(QStringLiteral("No command has run yet."), this);
    Summary->setObjectName(QStringLiteral("Summary"));
    // QLabel guesses the format by default, and text that looks like markup would be rendered as
    // such. The summary and the notice contain URLs taken from the records, so both are fixed to
    // plain text.
    Summary->setTextFormat(Qt::PlainText);
    Notice = new QLabel(this);
    Notice->setObjectName(QStringLiteral("Notice"));
    Notice->setTextFormat(Qt::PlainText);
    Notice->setStyleSheet(QStringLiteral("QLabel { color: #a40000; font-weight: bold; }"));
    Notice->hide();

    HopTable = new QTableWidget(0, HC_ColumnCount, this);
    HopTable->setObjectName(QStringLiteral("HopTable"));
    HopTable->setHorizontalHeaderLabels(ColumnCaptions());
    // One tip per column in the order of TColumn. A new column needs its entry at the same
    // position here, in ColumnCaptions and in CellTexts.
    const char* const tips[HC_ColumnCount] = {
        "The hop's place in the chain", "The URL requested", "The status line's number and reason, or the error",
        "Where the Location leads: the next URL", "The body's size in bytes",
        "The TCP peer (the proxy when proxied)", "The exchange ran on a connection kept from before",
        "Direct, or the proxy the exchange went through",
        "The hop's steps on the chain's time axis: lookup, connect, TLS, waiting for the first byte, receiving",
        "Name lookup, in milliseconds", "TCP connect (with a proxy's handshake), in milliseconds",
        "TLS handshake, in milliseconds", "Connection ready to request written, in milliseconds",
        "Request written to first response byte, in milliseconds",
        "First byte to end of the response head, in milliseconds", "End of the head to end of the body, in milliseconds",
        "The whole exchange, in milliseconds", "The TLS version", "Whether the server's certificate was checked and passed",
        "The server certificate's subject", "The server certificate's issuer",
        "When the server certificate ends (in the warning colour within 14 days)"};
    for (int column = 0; column < HC_ColumnCount; ++column)
        HopTable->horizontalHeaderItem(column)->setToolTip(QString::fromLatin1(tips[column]));
    HopTable->verticalHeader()->setVisible(false);
    HopTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    HopTable->setSelectionMode(QAbstractItemView::SingleSelection);
    HopTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    HopTable->setWordWrap(false);
    HopTable->horizontalHeader()->setHighlightSections(false);
    // bars_ and axisMs_ are handed over by reference, so this delegate is set once and serves
    // every later chain.
    HopTable->setItemDelegateForColumn(HC_Waterfall, new TWaterfallDelegate(HopTable, bars_, axisMs_));
    HopTable->setItemDelegateForColumn(HC_Status, new TStatusDelegate(HopTable));

    RequestLabel = new QLabel(QStringLiteral("Request head"));
    RequestLabel->setObjectName(QStringLiteral("RequestLabel"));
    RequestHead = NewHeadPane(this, "RequestHead");
    ResponseLabel = new QLabel(QStringLiteral("Response head"));
    ResponseLabel->setObjectName(QStringLiteral("ResponseLabel"));
    ResponseHead = NewHeadPane(this, "ResponseHead");

    auto* heads = new QSplitter(Qt::Horizontal);
    heads->addWidget(Captioned(heads, RequestLabel, RequestHead));
    heads->addWidget(Captioned(heads, ResponseLabel, ResponseHead));
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(HopTable);
    split->addWidget(heads);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(Summary);
    layout->addWidget(Notice);
    layout->addWidget(split, 1);

    // Clicks, arrow keys and SelectHop all arrive here through the table's current cell, which
    // keeps selected_ and the heads in step with the table.
    connect(HopTable, &QTableWidget::currentCellChanged, this,
            [this](int Row, int, int, int) { ShowHeads(Row); });
    SetUpCopyEntries();
    // Key events go to the widget that has the focus, and these three handle some keys themselves.
    // The filter sees the keys before they do; keyPressEvent covers Escape when it reaches the
    // window itself.
    for (QWidget* widget : {static_cast<QWidget*>(HopTable), static_cast<QWidget*>(RequestHead),
                            static_cast<QWidget*>(ResponseHead)})
        widget->installEventFilter(this);

    resize(kWidth, kHeight);
}

void THopWindow::SetUpCopyEntries() {
    const auto entry = [this](const char* Name, const char* Text, auto Copied) {
        auto* action = new QAction(QString::fromLatin1(Text), this);
        action->setObjectName(QString::fromLatin1(Name));
        // The text is built when the entry is triggered, so it follows the selection of that
        // moment. An empty result leaves the clipboard as it was.
        connect(action, &QAction::triggered, this, [this, Copied]() {
            const QString text = (this->*Copied)();
            if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
        });
        return action;
    };
    actCopy = entry("actCopy", "Copy", &THopWindow::SelectedHopText);
    // Ctrl+C in the table copies the hop (eventFilter); in a head pane, the pane's selection.
    actCopy->setShortcut(QKeySequence::Copy);
    actCopy->setShortcutVisibleInContextMenu(true);
    actCopyUrl = new QAction(QStringLiteral("Copy URL"), this);
    actCopyUrl->setObjectName(QStringLiteral("actCopyUrl"));
    connect(actCopyUrl, &QAction::triggered, this, [this]() {
        // The URL itself, password and all, as it would be typed again.
        if (const THopRecord* hop = RowHop(selected_)) QGuiApplication::clipboard()->setText(QString::fromStdString(hop->Url));
    });
    actCopyResponseHead = new QAction(QStringLiteral("Copy response head"), this);
    actCopyResponseHead->setObjectName(QStringLiteral("actCopyResponseHead"));
    connect(actCopyResponseHead, &QAction::triggered, this, [this]() {
        // Copies what the pane shows, with passwords masked and odd bytes written out, not the raw
        // head. On the running row there is no record and the clipboard stays untouched.
        if (RowHop(selected_) != nullptr) QGuiApplication::clipboard()->setText(ResponseHead->toPlainText());
    });
    actCopyCommandLine = entry("actCopyCommandLine", "Copy as hopcheck-cli command line", &THopWindow::SelectedHopCommandLine);
    actCopyJson = entry("actCopyJson", "Copy all hops as JSON", &THopWindow::ChainJson);

    HopTable->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(HopTable, &QWidget::customContextMenuRequested, this, [this](const QPoint& Pos) {
        // The row under the pointer is selected before the menu is built, because both the
        // enabling of the entries and what they copy depend on selected_. A click below the last
        // row keeps the selection.
        const int row = HopTable->rowAt(Pos.y());
        if (row >= 0) SelectHop(row);
        QMenu* menu = NewTableMenu();
        // popup returns at once, so the menu cannot live on the stack and has to delete itself
        // when it closes. Its actions belong to the window and outlive it.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(HopTable->viewport()->mapToGlobal(Pos));
    });
}

bool THopWindow::eventFilter(QObject* Watched, QEvent* Event) {
    // Qt first sends a ShortcutOverride to ask whether the widget wants the key. Accepting it
    // makes the key arrive as a normal KeyPress instead of firing a shortcut, so the action is
    // carried out only in that second event.
    if (Event->type() == QEvent::ShortcutOverride || Event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(Event);
        // Copy is claimed for the table only. In a head pane the event passes on, and the pane
        // copies its own selected text.
        const bool copy = Watched == HopTable && key->matches(QKeySequence::Copy);
        if (key->key() == Qt::Key_Escape || copy) {
            if (Event->type() == QEvent::KeyPress) {
                if (copy)
                    actCopy->trigger();
                else
                    close();
            }
            Event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

void THopWindow::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(Event);
}

QMenu* THopWindow::NewTableMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("HopTableMenu"));
    // False for the running row as well as for no selection, since neither has a record to copy
    // from. The actions are shared by every menu built here, so their state is set anew each time.
    const bool hop = RowHop(selected_) != nullptr;
    for (QAction* action : {actCopy, actCopyUrl, actCopyResponseHead, actCopyCommandLine}) {
        action->setEnabled(hop);
        menu->addAction(action);
    }
    menu->addSeparator();
    // This entry concerns the whole chain, not the selected row: it needs at least one record and
    // a chain that is no longer running.
    actCopyJson->setEnabled(!hops_.empty() && !chain_.Running);
    menu->addAction(actCopyJson);
    return menu;
}

QStringList THopWindow::ColumnCaptions() {
    return {QStringLiteral("#"),         QStringLiteral("URL"),       QStringLiteral("Status"),
            QStringLiteral("Location"),  QStringLiteral("Size"),      QStringLiteral("Address"),
            QStringLiteral("Reused"),    QStringLiteral("Route"),     QStringLiteral("Waterfall"),
            QStringLiteral("Lookup"),    QStringLiteral("Connect"),   QStringLiteral("Handshake"),
            QStringLiteral("Sent"),      QStringLiteral("1st byte"),  QStringLiteral("Head"),
            QStringLiteral("Body"),      QStringLiteral("Total"),     QStringLiteral("TLS"),
            QStringLiteral("Verified"),  QStringLiteral("Subject"),   QStringLiteral("Issuer"),
            QStringLiteral("Expires")};
}

QStringList THopWindow::CellTexts(const THopRecord& Hop, int Index) {
    const bool connected = !Hop.RemoteAddress.empty();
    const THopTimings& t = Hop.TimingsMs;
    const bool answered = Hop.Status.has_value();
    QStringList cells;
    // The order must match TColumn, because SetChain addresses single cells by those constants.
    // The empty text after the route holds the waterfall's place; without it every later value
    // would move one column to the left. Size stays empty without a status and Reused without a
    // peer address, so "0" and "no" are shown only where they mean something.
    cells << QString::number(Index + 1) << UrlText(Hop.Url) << StatusText(Hop) << LocationText(Hop)
          << (answered ? QString::number(Hop.BodyBytes) : QString()) << AddressText(Hop)
          << (connected ? (Hop.Reused ? QStringLiteral("yes") : QStringLiteral("no")) : QString()) << RouteText(Hop)
          << QString() << Milliseconds(t.Lookup) << Milliseconds(t.Connect) << Milliseconds(t.Tls)
          << Milliseconds(t.Sent) << Milliseconds(t.FirstByte) << Milliseconds(t.Head) << Milliseconds(t.Body)
          << Milliseconds(t.Total) << (Hop.Tls ? CellText(Hop.Tls->Version) : QString())
          << (Hop.Tls ? (Hop.Tls->Verified ? QStringLiteral("verified") : QStringLiteral("not verified")) : QString())
          << (Hop.Tls ? CellText(Hop.Tls->Subject) : QString()) << (Hop.Tls ? CellText(Hop.Tls->Issuer) : QString())
          << (Hop.Tls ? CellText(Hop.Tls->NotAfter) : QString());
    return cells;
}

QString THopWindow::HeadDisplayText(const std::string& Head) {
    // Each line of the head on its own; the empty line that ends a head is dropped.
    QStringList shown;
    // Passwords are masked in the raw line, before CellText rewrites bytes for display.
    for (const std::string& line : HeadTextLines(Head)) shown << CellText(MaskUrlPasswords(line));
    return shown.join(QLatin1Char('\n'));
}

// Looks at the status number alone: a 304 counts as a redirect although it leads nowhere, and
// anything from 500 up as a server error. An error recorded beside a status does not change the
// state.
THopWindow::THopState THopWindow::StateOf(const THopRecord& Hop) {
    if (!Hop.Status) return HS_Failed;
    const int32_t status = *Hop.Status;
    if (status < 200) return HS_Informational;
    if (status < 300) return HS_Success;
    if (status < 400) return HS_Redirect;
    if (status < 500) return HS_ClientError;
    return HS_ServerError;
}

// The client error colour also marks certificates that end soon, so a change to it shows in the
// expiry column too. The invalid colour at the end is reached only by a value outside the enum.
QColor THopWindow::StateColour(THopState State) {
    switch (State) {
        case HS_Informational: return QColor(0xe4, 0xe4, 0xf4);
        case HS_Success: return QColor(0xc8, 0xf0, 0xc8);
        case HS_Redirect: return QColor(0xcc, 0xe0, 0xff);
        case HS_ClientError: return QColor(0xff, 0xdc, 0xa8);
        case HS_ServerError: return QColor(0xff, 0xb8, 0xb8);
        case HS_Failed: return QColor(0xe0, 0x90, 0x90);
        case HS_Stopped: return QColor(0xd0, 0xd0, 0xd0);
        case HS_Running: return QColor(0xff, 0xf4, 0xb0);
    }
    return QColor();
}

QColor THopWindow::StepColour(TStep Step) {
    switch (Step) {
        case WS_Lookup: return QColor(0x2a, 0x9d, 0x8f);
        case WS_Connect: return QColor(0xe9, 0x8a, 0x15);
        case WS_Tls: return QColor(0x8e, 0x44, 0xad);
        case WS_Waiting: return QColor(0x3b, 0xb2, 0x73);
        case WS_Receiving: return QColor(0x2d, 0x6c, 0xdf);
        case WS_StepCount: break;
    }
    return QColor();
}

bool THopWindow::ExpiresSoon(const std::string& NotAfter, const QDateTime& Now) {
    QDateTime end = QDateTime::fromString(QString::fromStdString(NotAfter), Qt::ISODate);
    if (!end.isValid()) return false;
    // The difference is negative for a certificate that has already ended, so that counts as soon
    // too. The limit is 14 * 24 * 3600 = 1209600 seconds; exactly 14 days left gives false, one
    // second less gives true.
    return Now.secsTo(end) < static_cast<qint64>(kExpiryWarningDays) * 24 * 3600;
}

std::vector<std::vector<THopWindow::TBarPiece>> THopWindow::Waterfall(const std::vector<THopRecord>& Hops) {
    std::vector<std::vector<TBarPiece>> bars;
    // Where the current hop begins on the axis. Take a first hop with lookup 10, connect 20 and
    // total 50: its pieces lie at 0 to 10 and 10 to 30, and the second hop begins at max(30, 0 +
    // 50) = 50. Without a total it would begin at 30, so hops never overlap.
    double start = 0;
    for (const THopRecord& hop : Hops) {
        const THopTimings& t = hop.TimingsMs;
        // Seven timings become five steps: Sent and FirstByte make up the waiting, Head and Body
        // the receiving. One of a pair is enough, the other then counts as 0: Sent 0.5 and
        // FirstByte 40 give 40.5, FirstByte alone gives 40. With both absent the step is absent.
        const std::optional<double> steps[WS_StepCount] = {
            t.Lookup, t.Connect, t.Tls,
            t.Sent || t.FirstByte ? std::optional<double>(t.Sent.value_or(0) + t.FirstByte.value_or(0)) : std::nullopt,
            t.Head || t.Body ? std::optional<double>(t.Head.value_or(0) + t.Body.value_or(0)) : std::nullopt};
        std::vector<TBarPiece> bar;
        double at = start;
        for (int step = 0; step < WS_StepCount; ++step) {
            // A step that did not happen leaves no piece and takes no time, so the next one
            // follows without a gap.
            if (!steps[step]) continue;
            bar.push_back({static_cast<TStep>(step), at, *steps[step]});
            at += *steps[step];
        }
        bars.push_back(std::move(bar));
        // The next hop begins where this one ended.
        start = std::max(at, start + t.Total.value_or(0));
    }
    return bars;
}

// Every other field of the chain keeps its default, so nothing is marked stopped or running and
// the first row gets selected.
void THopWindow::SetHops(std::vector<THopRecord> Hops, const std::string& Url) {
    THopChain chain;
    chain.Url = Url;
    SetChain(std::move(Hops), std::move(chain));
}

void THopWindow::ShowNotice() {
    QStringList notes;
    // A loop that was found replaces the more general message about too many redirects. Hop
    // indexes are raised by 1 to match the table's first column. The URL is filled in last, as
    // chained arg calls search the text again and would take percent signs in it for placeholders.
    if (const std::optional<TRedirectLoop> loop = FindRedirectLoop(hops_, chain_.Outcome))
        notes << QStringLiteral("Redirect loop: hop %1 leads back to hop %2 (%3).")
                     .arg(loop->From + 1)
                     .arg(loop->To + 1)
                     .arg(UrlText(loop->Urls.front()));
    else if (chain_.Outcome == FR_TooManyRedirects)
        notes << QStringLiteral("Too many redirects: the chain was cut at its bound.");
    // These two notes are independent of the outcome above and can follow it on the same line.
    if (chain_.Stopped) notes << QStringLiteral("Stopped: the last hop was cut short.");
    if (chain_.Running) notes << QStringLiteral("Running: the hops come as they end.");
    Notice->setText(notes.join(QLatin1Char(' ')));
    Notice->setVisible(!notes.isEmpty());
}

void THopWindow::SetChain(std::vector<THopRecord> Hops, THopChain Chain) {
    // Read first, because chain_ is overwritten below and clearing the table can change the
    // current row, which makes ShowHeads overwrite selected_. The selection is kept only between
    // two states of a running chain; the final update starts again at the first row.
    const int keep = Chain.Running && chain_.Running ? selected_ : -1;
    hops_ = std::move(Hops);
    chain_ = std::move(Chain);
    const QString url = UrlText(chain_.Url);
    const bool runningRow = chain_.Running && !chain_.RunningUrl.empty();
    const int rows = static_cast<int>(hops_.size()) + (runningRow ? 1 : 0);
    if (rows == 0)
        Summary->setText(chain_.Running ? QStringLiteral("No hop has ended yet for %1.").arg(url)
                                        : QStringLiteral("No hop was made for %1.").arg(url));
    else
        Summary->setText(QStringLiteral("%1 %2 for %3 (durations in milliseconds)")
                             .arg(QString::number(rows), rows == 1 ? QStringLiteral("hop") : QStringLiteral("hops"), url));
    // Reads hops_ and chain_, so it has to come after both are set.
    ShowNotice();

    bars_ = Waterfall(hops_);
    axisMs_ = 0;
    // Pieces of a bar are in time order, so the end of the last one is the end of the bar. The
    // latest end over all hops becomes the full width of the column.
    for (const std::vector<TBarPiece>& bar : bars_)
        if (!bar.empty()) axisMs_ = std::max(axisMs_, bar.back().StartMs + bar.back().LengthMs);

    const QDateTime now = QDateTime::currentDateTimeUtc();
    states_.clear();
    HopTable->clearContents();
    HopTable->setRowCount(rows);
    for (int row = 0; row < rows; ++row) {
        // The running row comes right after the last record. The row count includes it only when
        // there is a URL for it, so otherwise this is never true.
        const bool running = row == static_cast<int>(hops_.size());
        // Stands in for the record the running hop does not have yet, so that the same code fills
        // its cells. The reference below points to it, which is why it lives as long as the loop
        // body.
        THopRecord pending;
        pending.Url = chain_.RunningUrl;
        const THopRecord& hop = running ? pending : hops_[static_cast<size_t>(row)];
        QStringList cells = CellTexts(hop, row);
        THopState state = StateOf(hop);
        if (running) {
            // A record without a status would count as failed, so both the state and the status
            // text are replaced.
            state = HS_Running;
            cells[HC_Status] = QStringLiteral("running");
        } else if (chain_.Stopped && row + 1 == static_cast<int>(hops_.size())) {
            // The stop's own error (10053), or a status whose body was cut short.
            state = HS_Stopped;
            cells[HC_Status] = QStringLiteral("stopped");
        }
        // One state per table row, the running one included, so RowState can answer for each row.
        states_.push_back(state);
        for (int column = 0; column < cells.size(); ++column) {
            auto* item = new QTableWidgetItem(cells.at(column));
            // Numbers are aligned right so their digits line up. The range works because the
            // duration columns lie together in TColumn, from HC_Lookup to HC_Total.
            if (column == HC_Index || column == HC_Size || (column >= HC_Lookup && column <= HC_Total))
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            HopTable->setItem(row, column, item);
        }
        QTableWidgetItem* status = HopTable->item(row, HC_Status);
        status->setBackground(StateColour(state));
        // The state colours are fixed and light, so the text is fixed too: a dark desktop theme's
        // light text would be hard to read on them.
        status->setForeground(QColor(Qt::black));
        // bars_ covers the records only, so the running row must not index it.
        if (!running) HopTable->item(row, HC_Waterfall)->setToolTip(BarTip(bars_[static_cast<size_t>(row)], hop));
        if (hop.Tls && ExpiresSoon(hop.Tls->NotAfter, now)) {
            QTableWidgetItem* expires = HopTable->item(row, HC_Expires);
            expires->setBackground(StateColour(HS_ClientError));
            expires->setForeground(QColor(Qt::black));
            expires->setToolTip(QStringLiteral("The certificate ends within %1 days").arg(kExpiryWarningDays));
        }
    }
    HopTable->resizeColumnsToContents();
    // Must follow the automatic sizing, which goes by the cell's contents and finds no text in
    // this column.
    HopTable->setColumnWidth(HC_Waterfall, kWaterfallWidth);
    // With row 2 kept and 4 rows the selection stays at 2; a row that no longer exists falls back
    // to 0, and an empty table gives -1, which makes ShowHeads empty the panes.
    const int select = keep >= 0 && keep < rows ? keep : (rows > 0 ? 0 : -1);
    if (select >= 0) HopTable->setCurrentCell(select, 0);
    // Filled here too: the current row may have stayed, which signals no change.
    ShowHeads(select);
}

void THopWindow::SelectHop(int Index) {
    if (Index < 0 || Index >= HopTable->rowCount()) return;
    // The heads are not filled here: selecting the row moves the current cell, and that signal
    // calls ShowHeads.
    HopTable->selectRow(Index);
}

QStringList THopWindow::RowTexts(int Row) const {
    QStringList texts;
    for (int column = 0; column < HopTable->columnCount(); ++column) {
        // A row outside the table has no items, so the result is then one empty text per column,
        // not an empty list.
        const QTableWidgetItem* item = HopTable->item(Row, column);
        texts << (item ? item->text() : QString());
    }
    return texts;
}

// A row that does not exist reports HS_Failed, so this value alone does not prove that there is
// such a row.
THopWindow::THopState THopWindow::RowState(int Row) const {
    return Row >= 0 && Row < static_cast<int>(states_.size()) ? states_[static_cast<size_t>(Row)] : HS_Failed;
}

// The pointer leads into hops_ and is valid only until the next SetChain; it must not be stored.
const THopRecord* THopWindow::RowHop(int Row) const {
    return Row >= 0 && Row < static_cast<int>(hops_.size()) ? &hops_[static_cast<size_t>(Row)] : nullptr;
}

QString THopWindow::SelectedHopText() const {
    const THopRecord* hop = RowHop(selected_);
    if (hop == nullptr) return QString();
    QString text;
    // The trace numbers hops from 1, selected_ counts from 0. Each line, the last included, ends
    // with a line feed.
    for (const std::string& line : HopTraceLines(*hop, selected_ + 1)) text += QString::fromUtf8(line) + QLatin1Char('\n');
    return text;
}

QString THopWindow::SelectedHopCommandLine() const {
    const THopRecord* hop = RowHop(selected_);
    if (hop == nullptr) return QString();
    const TRunSettings defaults;
    // Uses the selected hop's URL rather than the chain's, so the command starts in the middle of
    // the chain. A chain without settings falls back to the default ones.
    return QString::fromStdString(TwinCommandLine(chain_.Settings ? *chain_.Settings : defaults, chain_.Command, hop->Url));
}

QString THopWindow::ChainJson() const {
    THopReport report;
    report.Command = chain_.Command;
    report.Url = chain_.Url;
    report.Outcome = chain_.Outcome;
    report.FinalUrl = chain_.FinalUrl;
    if (chain_.ReportText) report.Report = SplitLines(*chain_.ReportText);
    report.Hops = hops_;
    // Worked out again from the same inputs as in ShowNotice, so the document and the notice agree
    // about a loop.
    report.Loop = FindRedirectLoop(hops_, chain_.Outcome);
    return QString::fromStdString(HopReportJson(report));
}

void THopWindow::ShowHeads(int Row) {
    const THopRecord* hop = RowHop(Row);
    if (hop == nullptr) {
        // The running row has no record but is still remembered: when its hop ends, the next
        // SetChain finds the row selected and can fill in its heads. For example, row 2 of 3 with
        // two records sets selected_ to 2, while -1 stays -1.
        selected_ = Row < HopTable->rowCount() ? Row : -1;
        RequestLabel->setText(QStringLiteral("Request head"));
        ResponseLabel->setText(QStringLiteral("Response head"));
        RequestHead->clear();
        ResponseHead->clear();
        return;
    }
    selected_ = Row;
    const QString number = QString::number(Row + 1);
    // The request head is shown even when it was not sent; only the caption tells the difference.
    RequestLabel->setText(hop->RequestSent ? QStringLiteral("Request head of hop %1").arg(number)
                                           : QStringLiteral("Request head of hop %1 (not sent)").arg(number));
    ResponseLabel->setText(hop->Status ? QStringLiteral("Response head of hop %1").arg(number)
                                       : QStringLiteral("Response head of hop %1 (none received)").arg(number));
    RequestHead->setPlainText(HeadDisplayText(hop->RequestHead));
    ResponseHead->setPlainText(HeadDisplayText(hop->ResponseHead));
}

}  // namespace hopcheck
