// SPDX-License-Identifier: MIT
// How a text goes into Memo1: at once, or piece by piece through the event loop; and the box
// whose long lines are held in blocks of a bounded length.
#include "app/window/Unit1_insert.h"

#include <vector>

#include <QElapsedTimer>
#include <QMimeData>
#include <QStringView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace hopcheck {

namespace {
bool Continued(const QTextBlock& Block) { return Block.userState() == TMemoBox::kContinuedBlock; }
}  // namespace

TMemoBox::TMemoBox(QWidget* Parent) : QPlainTextEdit(Parent) {
    // The box is a log: what goes in is kept once, not a second time for undoing it.
    setUndoRedoEnabled(false);
}

QStringList TMemoBox::Lines() const {
    QStringList lines;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (Continued(block) && !lines.isEmpty())
            lines.last() += block.text();
        else
            lines << block.text();
    }
    return lines;
}


QMimeData* TMemoBox::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) return QPlainTextEdit::createMimeDataFromSelection();
    const int from = cursor.selectionStart();
    const int to = cursor.selectionEnd();
    QString text;
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        if (block.position() > from && !Continued(block)) text += QLatin1Char('\n');
        const int start = qMax(from - block.position(), 0);
        const int end = qMin(to - block.position(), block.length() - 1);
        if (end > start) text += block.text().mid(start, end - start);
    }
    auto* data = new QMimeData;
    data->setText(text);
    return data;
}

TMemoInserter::TMemoInserter(QPlainTextEdit* Box, std::function<void()> Drained)
    : box_(Box), drained_(std::move(Drained)) {
    timer_.setSingleShot(true);
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this]() { InsertPieces(); });
}

void TMemoInserter::Add(QString Text) {
    if (pending_.empty() && Text.size() <= kPieceLength) {
        AppendBlocks(Text, false);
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
    // Never between the halves of a surrogate pair.
    if (end < size && next.Text.at(end - 1).isHighSurrogate()) --end;
    qsizetype resume = end;
    bool continues = end < size;
    // A piece that ends with a line: its LF is the next piece's first block.
    if (continues && next.Text.at(end - 1) == QLatin1Char('\n')) {
        --end;
        continues = false;
    }
    AppendBlocks(QStringView(next.Text).mid(next.Done, end - next.Done), next.Continues);
    next.Continues = continues;
    next.Done = resume;
    if (next.Done >= size) pending_.pop_front();
}

void TMemoInserter::AppendBlocks(QStringView Piece, bool Continues) {
    // The piece with an LF put in wherever a line reaches kBlockLength characters (never
    // between the halves of a surrogate pair), and the blocks, counted from the piece's
    // first, that go on with the line before them.
    QString laid;
    std::vector<int> continued;
    if (Continues) continued.push_back(0);
    int blocks = 0;
    qsizetype run = 0;
    qsizetype copied = 0;
    for (qsizetype i = 0; i < Piece.size(); ++i) {
        const QChar c = Piece.at(i);
        if (c == QLatin1Char('\n')) {
            ++blocks;
            run = 0;
            continue;
        }
        if (run >= TMemoBox::kBlockLength && !c.isLowSurrogate()) {
            laid += Piece.mid(copied, i - copied);
            laid += QLatin1Char('\n');
            copied = i;
            continued.push_back(++blocks);
            run = 0;
        }
        ++run;
    }
    QTextDocument* const document = box_->document();
    const int first = document->isEmpty() ? 0 : document->blockCount();
    // What no block boundary cut (all of Piece when none did).
    laid += Piece.mid(copied);
    box_->appendPlainText(laid);
    for (const int block : continued) document->findBlockByNumber(first + block).setUserState(TMemoBox::kContinuedBlock);
}

}  // namespace hopcheck
