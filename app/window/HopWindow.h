// The hop window: the hop records of the last command, one table row per exchange, and the
// request and response heads of the selected one.
#pragma once

#include <string>
#include <vector>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "app/hops/hoprecord.h"

class QLabel;
class QPlainTextEdit;
class QTableWidget;

namespace hopcheck {

// A window of its own (a top-level window even with a parent): HopTable over RequestHead and
// ResponseHead. It holds a copy of the records it shows.
class THopWindow : public QWidget {
    Q_OBJECT

public:
    // The table's columns, left to right.
    enum TColumn {
        HC_Index = 0,
        HC_Url,
        HC_Status,
        HC_Address,
        HC_Reused,
        HC_Route,
        HC_Lookup,
        HC_Connect,
        HC_TlsHandshake,
        HC_Sent,
        HC_FirstByte,
        HC_Head,
        HC_Body,
        HC_Total,
        HC_TlsVersion,
        HC_Verified,
        HC_ColumnCount
    };

    // An empty window; Parent, when given, owns it and takes it along when it closes.
    explicit THopWindow(QWidget* Parent = nullptr);

    // The widgets, owned by the window through Qt's parent chain.
    QLabel* Summary = nullptr;  // what the table shows: the hop count and the command's URL
    QTableWidget* HopTable = nullptr;
    QLabel* RequestLabel = nullptr;
    QPlainTextEdit* RequestHead = nullptr;
    QLabel* ResponseLabel = nullptr;
    QPlainTextEdit* ResponseHead = nullptr;

    // Shows Hops, the records of the command run on Url (its password masked), and selects the first row (the heads
    // are emptied when there is none).
    void SetHops(std::vector<THopRecord> Hops, const std::string& Url);
    // The records shown.
    const std::vector<THopRecord>& Hops() const { return hops_; }
    // Selects the row of hop Index (0-based), which shows its heads.
    void SelectHop(int Index);
    // The hop whose heads are shown; -1 without one.
    int SelectedHop() const { return selected_; }

    // The texts of one table row, left to right.
    QStringList RowTexts(int Row) const;
    // The column captions, left to right.
    static QStringList ColumnCaptions();
    // The cells of Hop's row (Index is 0-based): durations in milliseconds, "" where a step
    // did not happen or a value does not apply, the password of a URL shown as "***" (as the
    // heads show credentials masked).
    static QStringList CellTexts(const THopRecord& Hop, int Index);
    // A head text as the head panes show it: each CR LF a line break, each line shown by
    // ToDisplayText (a lone CR as \x0d, a byte that is no UTF-8 as \xNN), so every head line
    // is one line of the pane, and the password of any URL in it masked.
    static QString HeadDisplayText(const std::string& Head);

private:
    // Fills the heads of the hop in Row (-1: none).
    void ShowHeads(int Row);

    std::vector<THopRecord> hops_;
    int selected_ = -1;
};

}  // namespace hopcheck
