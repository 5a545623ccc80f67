// SPDX-License-Identifier: MIT
// How the window shows what a command writes.
#include "app/window/Unit1_display.h"

#include <QStringDecoder>

#include "app/core/lineends.h"

namespace hopcheck {

namespace {
// The spans of Data that stay when every CR LF is made LF, decoded one after another into
// one text; Failed tells whether any span was not valid for Encoding. A span never cuts a
// valid sequence, since a CR cannot stand inside one.
QString DecodeSpans(const char* Data, size_t Size, QStringDecoder::Encoding Encoding, bool& Failed) {
    QStringDecoder decoder(Encoding, QStringDecoder::Flag::Stateless);
    QString text(decoder.requiredSpace(static_cast<qsizetype>(Size)), Qt::Uninitialized);
    QChar* const start = text.data();
    QChar* end = start;
    ForEachCrLfToLfSpan(Data, Size, [&](const char* Span, size_t Count) {
        end = decoder.appendToBuffer(end, QByteArrayView(Span, static_cast<qsizetype>(Count)));
    });
    Failed = decoder.hasError();
    text.truncate(static_cast<qsizetype>(end - start));
    return text;
}
}  // namespace

QString DocumentDisplayText(const char* Data, size_t Size) {
    bool failed = false;
    QString text = DecodeSpans(Data, Size, QStringDecoder::Utf8, failed);
    if (!failed) return text;
    text.clear();
    return DecodeSpans(Data, Size, QStringDecoder::Latin1, failed);
}

}  // namespace hopcheck
