// The hop window: a table of the last command's hop records and the selected hop's heads.
#include "app/window/HopWindow.h"

#include <algorithm>
#include <cstdio>

#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QVBoxLayout>

#include "app/window/Unit1_text.h"

namespace hopcheck {

namespace {

constexpr int kWidth = 1100;
constexpr int kHeight = 560;

// A cell's text from bytes: one line, every byte a text view would break it at drawn visibly.
QString CellText(const std::string& Bytes) { return ToDisplayText(Bytes); }

// A URL's cell text.
QString UrlText(const std::string& Url) { return CellText(UrlWithoutPassword(Url)); }

QString Milliseconds(const std::optional<double>& Value) {
    if (!Value) return QString();
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", *Value);
    return QString::fromLatin1(text);
}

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

QString AddressText(const THopRecord& Hop) {
    if (Hop.RemoteAddress.empty()) return QString();
    QString address = CellText(Hop.RemoteAddress);
    if (address.contains(QLatin1Char(':'))) address = QLatin1Char('[') + address + QLatin1Char(']');
    return address + QLatin1Char(':') + QString::number(Hop.RemotePort);
}

QString RouteText(const THopRecord& Hop) {
    if (Hop.Proxy)
        return QStringLiteral("%1 proxy %2:%3")
            .arg(CellText(RouteKindInfo(Hop.Proxy->Kind).Word), CellText(Hop.Proxy->Host), QString::number(Hop.Proxy->Port));
    return Hop.RemoteAddress.empty() ? QString() : QStringLiteral("direct");
}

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

}  // namespace

THopWindow::THopWindow(QWidget* Parent) : QWidget(Parent, Qt::Window) {
    setObjectName(QStringLiteral("HopWindow"));
    setWindowTitle(QStringLiteral("Every hop"));

    Summary = new QLabel(QStringLiteral("No command has run yet."), this);
    Summary->setObjectName(QStringLiteral("Summary"));
    Summary->setTextFormat(Qt::PlainText);

    HopTable = new QTableWidget(0, HC_ColumnCount, this);
    HopTable->setObjectName(QStringLiteral("HopTable"));
    HopTable->setHorizontalHeaderLabels(ColumnCaptions());
    const char* const tips[HC_ColumnCount] = {
        "The hop's place in the chain", "The URL requested", "The status line's number and reason, or the error",
        "The TCP peer (the proxy when proxied)", "The exchange ran on a connection kept from before",
        "Direct, or the proxy the exchange went through", "Name lookup, in milliseconds",
        "TCP connect (with a proxy's handshake), in milliseconds", "TLS handshake, in milliseconds",
        "Connection ready to request written, in milliseconds", "Request written to first response byte, in milliseconds",
        "First byte to end of the response head, in milliseconds", "End of the head to end of the body, in milliseconds",
        "The whole exchange, in milliseconds", "The TLS version", "Whether the server's certificate was checked and passed"};
    for (int column = 0; column < HC_ColumnCount; ++column)
        HopTable->horizontalHeaderItem(column)->setToolTip(QString::fromLatin1(tips[column]));
    HopTable->verticalHeader()->setVisible(false);
    HopTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    HopTable->setSelectionMode(QAbstractItemView::SingleSelection);
    HopTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    HopTable->setWordWrap(false);
    HopTable->horizontalHeader()->setHighlightSections(false);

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
    layout->addWidget(split, 1);

    connect(HopTable, &QTableWidget::currentCellChanged, this,
            [this](int Row, int, int, int) { ShowHeads(Row); });

    resize(kWidth, kHeight);
}

QStringList THopWindow::ColumnCaptions() {
    return {QStringLiteral("#"),         QStringLiteral("URL"),      QStringLiteral("Status"),
            QStringLiteral("Address"),   QStringLiteral("Reused"),   QStringLiteral("Route"),
            QStringLiteral("Lookup"),    QStringLiteral("Connect"),  QStringLiteral("Handshake"),
            QStringLiteral("Sent"),      QStringLiteral("1st byte"), QStringLiteral("Head"),
            QStringLiteral("Body"),      QStringLiteral("Total"),    QStringLiteral("TLS"),
            QStringLiteral("Verified")};
}

QStringList THopWindow::CellTexts(const THopRecord& Hop, int Index) {
    const bool connected = !Hop.RemoteAddress.empty();
    const THopTimings& t = Hop.TimingsMs;
    QStringList cells;
    cells << QString::number(Index + 1) << UrlText(Hop.Url) << StatusText(Hop) << AddressText(Hop)
          << (connected ? (Hop.Reused ? QStringLiteral("yes") : QStringLiteral("no")) : QString()) << RouteText(Hop)
          << Milliseconds(t.Lookup) << Milliseconds(t.Connect) << Milliseconds(t.Tls) << Milliseconds(t.Sent)
          << Milliseconds(t.FirstByte) << Milliseconds(t.Head) << Milliseconds(t.Body) << Milliseconds(t.Total)
          << (Hop.Tls ? CellText(Hop.Tls->Version) : QString())
          << (Hop.Tls ? (Hop.Tls->Verified ? QStringLiteral("verified") : QStringLiteral("not verified")) : QString());
    return cells;
}

QString THopWindow::HeadDisplayText(const std::string& Head) {
    // Each line of the head on its own; the empty line that ends a head is dropped.
    QStringList shown;
    for (const std::string& line : HeadTextLines(Head)) shown << CellText(MaskUrlPasswords(line));
    return shown.join(QLatin1Char('\n'));
}

void THopWindow::SetHops(std::vector<THopRecord> Hops, const std::string& Url) {
    hops_ = std::move(Hops);
    const QString url = UrlText(Url);
    if (hops_.empty())
        Summary->setText(QStringLiteral("No hop was made for %1.").arg(url));
    else
        Summary->setText(QStringLiteral("%1 %2 for %3 (durations in milliseconds)")
                             .arg(QString::number(hops_.size()),
                                  hops_.size() == 1 ? QStringLiteral("hop") : QStringLiteral("hops"), url));

    HopTable->clearContents();
    HopTable->setRowCount(static_cast<int>(hops_.size()));
    for (int row = 0; row < static_cast<int>(hops_.size()); ++row) {
        const QStringList cells = CellTexts(hops_[static_cast<size_t>(row)], row);
        for (int column = 0; column < cells.size(); ++column) {
            auto* item = new QTableWidgetItem(cells.at(column));
            if (column == HC_Index || (column >= HC_Lookup && column <= HC_Total))
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            HopTable->setItem(row, column, item);
        }
    }
    HopTable->resizeColumnsToContents();
    if (!hops_.empty()) HopTable->setCurrentCell(0, 0);
    // Filled here too: the current row may have stayed 0, which signals no change.
    ShowHeads(hops_.empty() ? -1 : 0);
}

void THopWindow::SelectHop(int Index) {
    if (Index < 0 || Index >= HopTable->rowCount()) return;
    HopTable->selectRow(Index);
}

QStringList THopWindow::RowTexts(int Row) const {
    QStringList texts;
    for (int column = 0; column < HopTable->columnCount(); ++column) {
        const QTableWidgetItem* item = HopTable->item(Row, column);
        texts << (item ? item->text() : QString());
    }
    return texts;
}

void THopWindow::ShowHeads(int Row) {
    if (Row < 0 || Row >= static_cast<int>(hops_.size())) {
        selected_ = -1;
        RequestLabel->setText(QStringLiteral("Request head"));
        ResponseLabel->setText(QStringLiteral("Response head"));
        RequestHead->clear();
        ResponseHead->clear();
        return;
    }
    selected_ = Row;
    const THopRecord& hop = hops_[static_cast<size_t>(Row)];
    const QString number = QString::number(Row + 1);
    RequestLabel->setText(hop.RequestSent ? QStringLiteral("Request head of hop %1").arg(number)
                                          : QStringLiteral("Request head of hop %1 (not sent)").arg(number));
    ResponseLabel->setText(hop.Status ? QStringLiteral("Response head of hop %1").arg(number)
                                      : QStringLiteral("Response head of hop %1 (none received)").arg(number));
    RequestHead->setPlainText(HeadDisplayText(hop.RequestHead));
    ResponseHead->setPlainText(HeadDisplayText(hop.ResponseHead));
}

}  // namespace hopcheck
