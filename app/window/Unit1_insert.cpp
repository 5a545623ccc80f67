// SPDX-License-Identifier: MIT
// How a text goes into Memo1: at once, or piece by piece through the event loop.
#include "app/window/Unit1_insert.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QStringView>
#include <QTextCursor>
#include <QTextDocument>

namespace hopcheck {

TMemoInserter::TMemoInserter(QPlainTextEdit* Box, std::function<void()> Drained)
    : box_(Box), drained_(std::move(Drained)) {
    timer_.setSingleShot(true);
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this]() { InsertPieces(); });
}

void TMemoInserter::Add(QString Text) {
    if (pending_.empty() && Text.size() <= kPieceLength) {
        box_->appendPlainText(Text);
        return;
    }
    pending_.push_back({std::move(Text), 0, false});
    if (!timer_.isActive()) timer_.start();
}

void TMemoInserter::InsertPieces() {
    // Pieces go in until the turn's time is used up; then the event loop gets its turn.
    QElapsedTimer turn;
    turn.start();
    while (!pending_.empty() && !turn.hasExpired(kTurnMs)) InsertPiece();
    if (!pending_.empty())
        timer_.start();
    else
        drained_();
}

void TMemoInserter::InsertPiece() {
    TPendingText& next = pending_.front();
    const qsizetype size = next.Text.size();
    qsizetype end = qMin<qsizetype>(next.Done + kPieceLength, size);
    qsizetype resume = end;
    if (end < size) {
        // A piece ends with a line where it can, and never between the halves of a
        // surrogate pair; the line's LF is the next line's start.
        const qsizetype lineEnd = next.Text.lastIndexOf(QLatin1Char('\n'), end - 1);
        if (lineEnd >= next.Done) {
            end = lineEnd;
            resume = lineEnd + 1;
        } else if (next.Text.at(end - 1).isHighSurrogate()) {
            resume = --end;
        }
    }
    QStringView piece = QStringView(next.Text).mid(next.Done, end - next.Done);
    if (next.Continues) {
        // The rest of a line longer than a piece: it goes on in the last block.
        const qsizetype lineEnd = piece.indexOf(QLatin1Char('\n'));
        QTextCursor cursor(box_->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(piece.left(lineEnd < 0 ? piece.size() : lineEnd).toString());
        if (lineEnd >= 0) box_->appendPlainText(piece.mid(lineEnd + 1).toString());
    } else {
        // Whole lines go in as a new block each, the way a text appended at once does.
        box_->appendPlainText(piece.toString());
    }
    next.Continues = resume == end && end < size;
    next.Done = resume;
    if (next.Done >= size) pending_.pop_front();
}

}  // namespace hopcheck
