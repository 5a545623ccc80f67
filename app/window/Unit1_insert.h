// SPDX-License-Identifier: MIT
// How a text goes into Memo1: at once when it is short and nothing waits, else piece by piece
// through the event loop, after any text still going in.
#pragma once

#include <deque>
#include <functional>

#include <QString>
#include <QTimer>

class QPlainTextEdit;

namespace hopcheck {

// Appends texts to a text box as new last lines; a long text goes in a piece per turn of the
// event loop, so that the window stays live meanwhile.
class TMemoInserter {
public:
    // Characters inserted at a time, and the time one turn of the event loop may spend
    // inserting.
    static constexpr int kPieceLength = 1 << 16;
    static constexpr int kTurnMs = 30;

    // Box takes the texts; Drained is called once the last waiting piece is in.
    TMemoInserter(QPlainTextEdit* Box, std::function<void()> Drained);
    TMemoInserter(const TMemoInserter&) = delete;
    TMemoInserter& operator=(const TMemoInserter&) = delete;

    // Appends Text as a new last line of the box (an LF inside it starts another line).
    void Add(QString Text);
    // True when no text waits to go in.
    bool Empty() const { return pending_.empty(); }
    // No piece goes in from now on.
    void Stop() { timer_.stop(); }

private:
    // One text waiting to go in: Done characters of it are in already, and the next piece
    // Continues the last line of the box when a line was longer than a piece.
    struct TPendingText {
        QString Text;
        qsizetype Done = 0;
        bool Continues = false;
    };

    void InsertPieces();
    void InsertPiece();

    QPlainTextEdit* const box_;
    const std::function<void()> drained_;
    QTimer timer_;
    std::deque<TPendingText> pending_;
};

}  // namespace hopcheck
