// SPDX-License-Identifier: MIT
// How the window turns the bytes a command writes into the text its boxes show.
#include "app/window/Unit1_text.h"

#include <cstring>

#include "app/core/lineends.h"
#include "app/hops/hoptrace.h"

namespace hopcheck {

namespace {

const QChar kLineBreakMark(0x21B5);  // DOWNWARDS ARROW WITH CORNER LEFTWARDS

// Appends the bytes of Data (Size bytes, LFs among them) to Text: each run between LFs as
// ToDisplayText shows it, each LF as LF.
void AppendLines(QString& Text, const char* Data, size_t Size) {
    const char* const end = Data + Size;
    for (const char* at = Data; at < end;) {
        const char* lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
        const char* runEnd = lf ? lf : end;
        if (runEnd > at) Text += QString::fromUtf8(EscapeForTerminal(std::string(at, runEnd)));
        if (lf == nullptr) break;
        Text += QLatin1Char('\n');
        at = lf + 1;
    }
}

}  // namespace

QString ToDisplayText(const std::string& Bytes) {
    QString text = QString::fromUtf8(EscapeForTerminal(Bytes));
    MarkLineBreaks(text);
    return text;
}

void MarkLineBreaks(QString& Text) {
    for (QChar& c : Text)
        if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = kLineBreakMark;
}

QString DisplayLine(const std::string& Text) { return DisplayDocument(Text.data(), Text.size()); }

QString DisplayDocument(const char* Data, size_t Size) {
    QString text;
    text.reserve(static_cast<qsizetype>(Size));
    ForEachCrLfToLfSpan(Data, Size, [&](const char* Span, size_t Count) { AppendLines(text, Span, Count); });
    MarkLineBreaks(text);
    text.squeeze();
    return text;
}

std::string MaskUrlPasswords(const std::string& Text) {
    std::string out;
    size_t copied = 0;
    for (size_t scheme = Text.find("://"); scheme != std::string::npos; scheme = Text.find("://", scheme + 3)) {
        // The authority runs to the first "/", "?", "#", "\", space or control byte; its user
        // information ends at its last "@", and a password follows the user's first ":".
        const size_t start = scheme + 3;
        size_t end = start;
        while (end < Text.size() && std::strchr("/?#\\ \t\r\n", Text[end]) == nullptr &&
               static_cast<unsigned char>(Text[end]) >= 0x20)
            ++end;
        const size_t at = Text.rfind('@', end == start ? start : end - 1);
        if (at == std::string::npos || at < start || at >= end) continue;
        const size_t colon = Text.find(':', start);
        if (colon == std::string::npos || colon >= at) continue;
        out.append(Text, copied, colon + 1 - copied);
        out += "***";
        copied = at;
    }
    if (copied == 0) return Text;
    out.append(Text, copied, std::string::npos);
    return out;
}

}  // namespace hopcheck
