// SPDX-License-Identifier: MIT
// The check command's HTML report: one self-contained page (no outside resources) with the
// summary and its bar charts, and a table of the URLs, sortable and filterable, each with its
// chain. Every text from the list or a server is escaped; the page's own script is the only
// one its content security policy lets run.
#pragma once

#include <string>
#include <vector>

#include "app/check/bulkcheck.h"
#include "app/hops/hoprecord.h"

namespace hopcheck {

// Text for an HTML text or attribute: & < > " ' as character references, and control bytes
// and bytes of no well-formed UTF-8 sequence as %HH (as the result line writes them).
std::string HtmlText(const std::string& Text);

// The table cells of one URL, after its number: URL, outcome, status, redirects, final URL,
// milliseconds, error, verdict, expected URL and status, and its chain (one item per hop,
// each with its status and URL, in a fold that opens).
std::string CheckHtmlCells(const TCheckResult& Result, const std::vector<THopRecord>& Hops);

// Writes the page piece by piece, so that a list of any length needs no more memory than one
// row: the head and the table's start, a row per result in the list's order, and at the end
// the summary, which the page shows above the table.
class TCheckHtmlWriter {
public:
    // Nonce: the one word the page's script carries and its policy allows (letters and
    // digits); a new random one when empty.
    explicit TCheckHtmlWriter(std::string Nonce = "");

    // The page up to the table's first row.
    std::string Begin() const;
    // Result's row, numbered Number (from 1); its cells are Result.Document, or made here
    // when it has none.
    std::string Row(const TCheckResult& Result, uint64_t Number) const;
    // The rest of the page: the table's end, the summary with its charts, and the script.
    std::string End(const TCheckSummary& Summary) const;

private:
    std::string nonce_;
};

}  // namespace hopcheck
