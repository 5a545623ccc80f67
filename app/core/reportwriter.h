// SPDX-License-Identifier: MIT
// How the command-line twin writes a command's lines: every CR LF inside a line becomes LF
// and each line ends with LF. Short pieces gather in a buffer; long spans of a document go
// out straight from where they lie, so a document is written without a copy of its own.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "app/core/Unit1_commands.h"

namespace hopcheck {

class TReportWriter {
public:
    explicit TReportWriter(std::FILE* Out);
    ~TReportWriter();
    TReportWriter(const TReportWriter&) = delete;
    TReportWriter& operator=(const TReportWriter&) = delete;

    // One line of a command.
    void Line(const std::string& Text);
    // A document's bytes as one line: the same output as its normalised line would give.
    void Document(const char* Data, size_t Size);
    // Hands everything gathered to the FILE; false when a write failed (now or before).
    bool Flush();
    // A line sink writing here, with the document form; valid while this writer lives.
    TLineSink Sink();

private:
    void Put(const char* Data, size_t Size);
    void PutConverted(const char* Data, size_t Size);
    void WriteOut(const char* Data, size_t Size);

    std::FILE* out_;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
    bool failed_ = false;
};

}  // namespace hopcheck
