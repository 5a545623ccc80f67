// SPDX-License-Identifier: MIT
// How the command-line twin writes a command's lines.
#include "app/core/reportwriter.h"

#include <cstring>

#include "app/core/lineends.h"

namespace hopcheck {

namespace {
// The gathering buffer, and the span length from which a piece goes out without it.
constexpr size_t kBufferSize = size_t(1) << 20;
constexpr size_t kDirectFrom = size_t(64) << 10;
}  // namespace

TReportWriter::TReportWriter(std::FILE* Out) : out_(Out), buffer_(new char[kBufferSize]) {}

TReportWriter::~TReportWriter() { Flush(); }

void TReportWriter::WriteOut(const char* Data, size_t Size) {
    if (Size == 0 || failed_) return;
    if (std::fwrite(Data, 1, Size, out_) != Size) failed_ = true;
}

void TReportWriter::Put(const char* Data, size_t Size) {
    if (Size >= kDirectFrom) {
        WriteOut(buffer_.get(), used_);
        used_ = 0;
        WriteOut(Data, Size);
        return;
    }
    if (used_ + Size > kBufferSize) {
        WriteOut(buffer_.get(), used_);
        used_ = 0;
    }
    std::memcpy(buffer_.get() + used_, Data, Size);
    used_ += Size;
}

void TReportWriter::PutConverted(const char* Data, size_t Size) {
    ForEachCrLfToLfSpan(Data, Size, [this](const char* Span, size_t Count) { Put(Span, Count); });
}

void TReportWriter::Line(const std::string& Text) { Document(Text.data(), Text.size()); }

void TReportWriter::Document(const char* Data, size_t Size) {
    // A line: its CR LFs made LF. A document is written as one line: normalising makes every
    // line end CR LF and the conversion makes every CR LF LF again, so together they drop
    // exactly the CRs that stand before an LF, which is that same pass.
    PutConverted(Data, Size);
    Put("\n", 1);
}

bool TReportWriter::Flush() {
    WriteOut(buffer_.get(), used_);
    used_ = 0;
    if (!failed_ && std::fflush(out_) != 0) failed_ = true;
    return !failed_ && !std::ferror(out_);
}

TLineSink TReportWriter::Sink() {
    return TLineSink([this](const std::string& Text) { Line(Text); },
                     [this](const char* Data, size_t Size) { Document(Data, Size); });
}

}  // namespace hopcheck
