// SPDX-License-Identifier: MIT
// The hop window: the hop records of the last command (or of the one running), one table row
// per exchange with its status in colour and its timing bar, and the request and response
// heads of the selected one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "app/hops/hoprecord.h"
#include "app/settings/runsettings.h"

class QAction;
class QEvent;
class QKeyEvent;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QTableWidget;

namespace hopcheck {

// What the hop window shows around the records: the command, how it ended or that it still
// runs.
struct THopChain {
    std::string Command = "headers1";  // the twin's name of the command
    std::string Url;                   // the URL the command ran on
    // What it ran with (for the command line); null: the defaults.
    std::shared_ptr<const TRunSettings> Settings;
    TFetchResult Outcome = FR_Ok;
    std::string FinalUrl;
    // The command's lines, each ended by LF, for the JSON document; null: none.
    std::shared_ptr<const std::string> ReportText;
    bool Stopped = false;             // a stop ended it: its last hop is marked stopped
    // Still running: the records are those of the hops that have ended, and RunningUrl, when
    // not empty, is the one under way, shown in a last row marked running.
    bool Running = false;
    std::string RunningUrl;
};

// A window of its own (a top-level window even with a parent): Summary and Notice over
// HopTable, over RequestHead and ResponseHead; Escape closes it. It holds a copy of the
// records it shows.
class THopWindow : public QWidget {
    Q_OBJECT

public:
    // The table's columns, left to right.
    enum TColumn {
        HC_Index = 0,
        HC_Url,
        HC_Status,
        HC_Location,  // where the Location leads (the next URL)
        HC_Size,      // the body's size in bytes
        HC_Address,
        HC_Reused,
        HC_Route,
        HC_Waterfall,  // the hop's steps as bars on the chain's time axis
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
        HC_Subject,
        HC_Issuer,
        HC_Expires,
        HC_ColumnCount
    };
    // How a hop ended, as its status cell's colour tells.
    enum THopState { HS_Informational, HS_Success, HS_Redirect, HS_ClientError, HS_ServerError, HS_Failed, HS_Stopped, HS_Running };
    // The steps of a hop's bar, in the order they happen.
    enum TStep { WS_Lookup, WS_Connect, WS_Tls, WS_Waiting, WS_Receiving, WS_StepCount };
    // One step of a bar: where it starts on the chain's axis and how long it lasts (ms).
    struct TBarPiece {
        TStep Step = WS_Lookup;
        double StartMs = 0;
        double LengthMs = 0;
    };
    // Certificates that end within this many days are shown in the warning colour.
    static constexpr int kExpiryWarningDays = 14;

    // An empty window; Parent, when given, owns it and takes it along when it closes.
    explicit THopWindow(QWidget* Parent = nullptr);

    // The widgets, owned by the window through Qt's parent chain.
    QLabel* Summary = nullptr;  // what the table shows: the hop count and the command's URL
    QLabel* Notice = nullptr;   // a redirect loop, a stop, a command under way; hidden else
    QTableWidget* HopTable = nullptr;
    QLabel* RequestLabel = nullptr;
    QPlainTextEdit* RequestHead = nullptr;
    QLabel* ResponseLabel = nullptr;
    QPlainTextEdit* ResponseHead = nullptr;
    // The table's context menu entries; actCopy (Ctrl+C) copies the selected hop as text.
    QAction* actCopy = nullptr;
    QAction* actCopyUrl = nullptr;
    QAction* actCopyResponseHead = nullptr;
    QAction* actCopyCommandLine = nullptr;
    QAction* actCopyJson = nullptr;

    // Shows Hops, the records of Chain, and selects the first row (the heads are emptied when
    // there is none); while the chain runs, the row selected stays selected.
    void SetChain(std::vector<THopRecord> Hops, THopChain Chain);
    // SetChain for a chain of Url that ended with FR_Ok.
    void SetHops(std::vector<THopRecord> Hops, const std::string& Url);
    // The records shown, and the chain they belong to.
    const std::vector<THopRecord>& Hops() const { return hops_; }
    const THopChain& Chain() const { return chain_; }
    // Selects the row of hop Index (0-based), which shows its heads.
    void SelectHop(int Index);
    // The hop whose heads are shown; -1 without one.
    int SelectedHop() const { return selected_; }
    // The table's context menu (the caller owns it).
    QMenu* NewTableMenu();

    // The texts of one table row, left to right.
    QStringList RowTexts(int Row) const;
    // The state of the row of hop Row.
    THopState RowState(int Row) const;
    // The column captions, left to right.
    static QStringList ColumnCaptions();
    // The cells of Hop's row (Index is 0-based): durations in milliseconds, "" where a step
    // did not happen or a value does not apply, the password of a URL shown as "***" (as the
    // heads show credentials masked). The waterfall's cell has no text.
    static QStringList CellTexts(const THopRecord& Hop, int Index);
    // A head text as the head panes show it: each CR LF a line break, each line shown by
    // ToDisplayText (a lone CR as \x0d, a byte that is no UTF-8 as \xNN), so every head line
    // is one line of the pane, and the password of any URL in it masked.
    static QString HeadDisplayText(const std::string& Head);
    // How Hop ended by its status class (no status line: HS_Failed).
    static THopState StateOf(const THopRecord& Hop);
    // The colour of a state's status cell.
    static QColor StateColour(THopState State);
    // The colour of a step's piece of a bar.
    static QColor StepColour(TStep Step);
    // True when a certificate that ends at NotAfter (ISO 8601) has ended by Now or ends
    // within kExpiryWarningDays of it; false for a text that is no date.
    static bool ExpiresSoon(const std::string& NotAfter, const QDateTime& Now);
    // The bars of a chain: for each hop its steps that happened, laid one after another from
    // where the hop before ended, on one time axis starting at 0.
    static std::vector<std::vector<TBarPiece>> Waterfall(const std::vector<THopRecord>& Hops);
    // The selected hop as text (its trace lines, as the twin's -v writes them); "" without one.
    QString SelectedHopText() const;
    // The twin's command line that runs the chain's command from the selected hop's URL.
    QString SelectedHopCommandLine() const;
    // The chain as the twin's JSON document.
    QString ChainJson() const;

protected:
    // Escape closes the window; Ctrl+C in the table copies the selected hop (the table's own
    // copy of a cell gives way).
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

private:
    // Fills the heads of the hop in Row (-1: none).
    void ShowHeads(int Row);
    void SetUpCopyEntries();
    void ShowNotice();
    // The record of Row's hop; null for the running row and no row.
    const THopRecord* RowHop(int Row) const;

    std::vector<THopRecord> hops_;
    THopChain chain_;
    std::vector<THopState> states_;
    // The bars of the rows and the length of the time axis they share, in milliseconds.
    std::vector<std::vector<TBarPiece>> bars_;
    double axisMs_ = 0;
    int selected_ = -1;
};

}  // namespace hopcheck
