// SPDX-License-Identifier: MIT
// How a text goes into Memo1: at once when it is short and nothing waits, else piece by piece
// through the event loop, after any text still going in; and the box itself, whose long lines
// are held in blocks of a bounded length.
#pragma once

#include <deque>
#include <functional>

#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTimer>

class QMimeData;

namespace hopcheck {

// A plain text box whose lines may each span several blocks of its document: a line longer
// than kBlockLength goes on in blocks marked kContinuedBlock, so that laying out a block (for
// painting, wrapping or an edit) costs at most kBlockLength characters however long the line
// is. The box's lines and what it copies are the lines with these blocks joined again.
class TMemoBox : public QPlainTextEdit {
    Q_OBJECT

public:
    // The longest block of a line, in characters, and the user state of a block that goes on
    // with the line of the block before.
    static constexpr int kBlockLength = 2048;
    static constexpr int kContinuedBlock = 1;

    explicit TMemoBox(QWidget* Parent = nullptr);

    // The box's lines, top to bottom.
    QStringList Lines() const;

protected:
    // The selection as its lines, a continued block's start no line break.
    QMimeData* createMimeDataFromSelection() const override;
};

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
    // Continues the last line of the box when a piece ended inside a line.
    struct TPendingText {
        QString Text;
        qsizetype Done = 0;
        bool Continues = false;
    };

    void InsertPieces();
    void InsertPiece();
    // Appends Piece (its lines separated by LF) as new blocks, the first of them marked as
    // going on with the last line when Continues, and every line longer than kBlockLength
    // cut into blocks.
    void AppendBlocks(QStringView Piece, bool Continues);

    QPlainTextEdit* const box_;
    const std::function<void()> drained_;
    QTimer timer_;
    std::deque<TPendingText> pending_;
};

}  // namespace hopcheck
