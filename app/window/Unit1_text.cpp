// SPDX-License-Identifier: MIT
// How the window turns the bytes a command writes into the text its boxes show.
#include "app/window/Unit1_text.h"

#include <QByteArrayView>
#include <QStringDecoder>

#include "app/core/Unit1_commands.h"
#include "app/window/Unit1_display.h"

namespace hopcheck {

namespace {
const QChar kCarriageReturnMark(0x240D);  // SYMBOL FOR CARRIAGE RETURN
const QChar kLineBreakMark(0x21B5);       // DOWNWARDS ARROW WITH CORNER LEFTWARDS
}  // namespace

QString ToDisplayText(const std::string& Bytes) {
    // Stateless: a sequence cut off at the end counts as an error too.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(QByteArrayView(Bytes.data(), static_cast<qsizetype>(Bytes.size())));
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
}

void MarkLineBreaks(QString& Text) {
    for (QChar& c : Text) {
        if (c == QLatin1Char('\r'))
            c = kCarriageReturnMark;
        else if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = kLineBreakMark;
    }
}

QString DisplayLine(const std::string& Text) {
    // Lines of the box are separated by CR LF in the text; the box itself separates by LF.
    QString text = ToDisplayText(CrLfToLf(Text));
    MarkLineBreaks(text);
    return text;
}

QString DisplayDocument(const char* Data, size_t Size) {
    QString text = DocumentDisplayText(Data, Size);
    MarkLineBreaks(text);
    return text;
}

}  // namespace hopcheck
