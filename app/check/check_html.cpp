// SPDX-License-Identifier: MIT
// The check command's HTML report: escaping, the rows, the summary with its charts, the page.
#include "app/check/check_html.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "app/check/bulkcheck_report.h"

namespace hopcheck {

namespace {

// The classes s0 to s5 stand for the hundreds of a status, and o0 to o4 and v1 to v5 carry the
// numbers of TFetchResult and TCheckVerdict, so renumbering either enum changes the colours. The
// summary's order of -1 shows it above the table although it is written after it, and noverdict on
// the body hides the cells of class vc.
const char* const kStyle = R"(
:root{font-family:system-ui,"DejaVu Sans",sans-serif;font-size:14px;color:#1d2330;background:#f4f5f8}
body{margin:0}
main{display:flex;flex-direction:column;gap:16px;padding:20px}
#summary{order:-1}
h1{font-size:20px;margin:0 0 4px}
.total{margin:0 0 12px;color:#4a5368}
.charts{display:flex;flex-wrap:wrap;gap:16px}
figure{margin:0;background:#fff;border:1px solid #dde1ea;border-radius:6px;padding:10px 14px;min-width:300px}
figcaption{font-weight:600;margin-bottom:6px}
.bar{display:grid;grid-template-columns:150px 200px 70px;align-items:center;gap:8px;margin:3px 0}
.track{background:#eef0f5;border-radius:3px;height:14px;overflow:hidden}
.fill{display:block;height:100%;border-radius:3px;background:#7a8499}
.bar .n{text-align:right;font-variant-numeric:tabular-nums}
#filters{margin-top:12px;display:flex;flex-wrap:wrap;gap:12px;align-items:center}
#filters fieldset{border:1px solid #dde1ea;border-radius:6px;padding:4px 10px;background:#fff}
table{border-collapse:collapse;background:#fff;border:1px solid #dde1ea;width:100%}
th,td{padding:4px 8px;border-bottom:1px solid #eceef3;text-align:left;vertical-align:top}
th{background:#e9ecf2;cursor:pointer;user-select:none;white-space:nowrap;position:sticky;top:0}
th[aria-sort=ascending]::after{content:" \25B2"}
th[aria-sort=descending]::after{content:" \25BC"}
td.u,td.f,td.x,td.c{overflow-wrap:anywhere;max-width:380px}
td.u,td.f{min-width:160px}
td.c{min-width:220px}
td.num{text-align:right;font-variant-numeric:tabular-nums}
.st{display:inline-block;min-width:34px;text-align:center;border-radius:3px;padding:0 4px;font-weight:600;color:#fff}
.s0{background:#8a92a3}.s1{background:#6a5acd}.s2{background:#2e8b57}.s3{background:#2f6fbf}.s4{background:#d9822b}.s5{background:#c23b3b}
.o0{background:#2e8b57}.o1{background:#c23b3b}.o2{background:#b8860b}.o3{background:#8a92a3}.o4{background:#7b3fa0}
.v1{background:#2e8b57}.v2{background:#c23b3b}.v3{background:#d9822b}.v4{background:#b8860b}.v5{background:#2f6fbf}
td .o0,td .o1,td .o2,td .o3,td .o4,td .v1,td .v2,td .v3,td .v4,td .v5{color:#fff;border-radius:3px;padding:0 5px;white-space:nowrap}
.st,details summary{white-space:nowrap}
.noverdict .vc{display:none}
details summary{cursor:pointer;color:#2f6fbf}
details ol{margin:4px 0 0;padding-left:20px}
.err{color:#c23b3b}
)";

// Sorting by a column (a click on its head, again for the other way), filtering by outcome
// and verdict, and the same from the address's fragment, which may also open the chains of
// rows by number: #outcome=a,b&verdict=c&sort=name&order=desc&open=1,4.
const char* const kScript = R"(
(function () {
  var table = document.getElementById('results');
  var body = table.tBodies[0];
  var rows = Array.prototype.slice.call(body.rows);
  var heads = Array.prototype.slice.call(table.tHead.rows[0].cells);
  var boxes = Array.prototype.slice.call(document.querySelectorAll('#filters input'));
  function key(row, column) {
    var cell = row.cells[column];
    return cell.hasAttribute('data-k') ? cell.getAttribute('data-k') : cell.textContent;
  }
  function sortBy(column, descending) {
    var numeric = heads[column].getAttribute('data-type') === 'num';
    rows.sort(function (a, b) {
      var x = key(a, column), y = key(b, column), c;
      // An empty cell goes last either way.
      if (x === '' || y === '') return x === y ? 0 : (x === '' ? 1 : -1);
      if (numeric) {
        var p = Number(x), q = Number(y);
        c = p === q ? 0 : (p < q ? -1 : 1);
      } else {
        c = x === y ? 0 : (x < y ? -1 : 1);
      }
      return descending ? -c : c;
    });
    rows.forEach(function (row) { body.appendChild(row); });
    heads.forEach(function (head, i) {
      if (i === column) head.setAttribute('aria-sort', descending ? 'descending' : 'ascending');
      else head.removeAttribute('aria-sort');
    });
  }
  function filter() {
    var off = {};
    boxes.forEach(function (box) { if (!box.checked) off[box.name + ':' + box.value] = true; });
    var shown = 0;
    rows.forEach(function (row) {
      var hide = off['outcome:' + row.getAttribute('data-outcome')] || off['verdict:' + row.getAttribute('data-verdict')];
      row.hidden = !!hide;
      if (!hide) shown++;
    });
    document.getElementById('shown').textContent = String(shown);
  }
  heads.forEach(function (head, i) {
    head.addEventListener('click', function () { sortBy(i, head.getAttribute('aria-sort') === 'ascending'); });
  });
  boxes.forEach(function (box) { box.addEventListener('change', filter); });
  var asked = {};
  location.hash.replace(/^#/, '').split('&').forEach(function (part) {
    var at = part.indexOf('=');
    if (at > 0) asked[decodeURIComponent(part.slice(0, at))] = decodeURIComponent(part.slice(at + 1));
  });
  ['outcome', 'verdict'].forEach(function (name) {
    if (!(name in asked)) return;
    var wanted = asked[name].split(',');
    boxes.forEach(function (box) { if (box.name === name) box.checked = wanted.indexOf(box.value) >= 0; });
  });
  if ('open' in asked) {
    asked.open.split(',').forEach(function (n) {
      var row = rows[Number(n) - 1], fold = row && row.querySelector('details');
      if (fold) fold.open = true;
    });
  }
  if ('sort' in asked) {
    heads.forEach(function (head, i) {
      if (head.getAttribute('data-name') === asked.sort) sortBy(i, asked.order === 'desc');
    });
  }
  filter();
})();
)";

// The table's columns: their names (for the fragment), heads and kinds.
struct THtmlColumn {
    // Matched against the sort= part of the address's fragment, so renaming a column breaks saved
    // links that sort by it.
    const char* Name;
    const char* Head;
    // Makes the script compare the cells with Number(), so that 9 comes before 10; other columns
    // compare as text.
    bool Numeric;
    bool Verdict;  // shown only when a line carried an expectation
};
// The script finds a cell by the position of its head, so this order must match the number cell
// from Row followed by the cells from CheckHtmlCells. A column added here needs a cell at the same
// place there.
const THtmlColumn kColumns[] = {
    {"n", "#", true, false},
    {"url", "URL", false, false},
    {"outcome", "Outcome", false, false},
    {"status", "Status", true, false},
    {"redirects", "Redirects", true, false},
    {"final", "Final URL", false, false},
    {"ms", "ms", true, false},
    {"error", "Error", false, false},
    {"verdict", "Verdict", false, true},
    {"expected", "Expected", false, true},
    {"chain", "Chain", true, false},
};

std::string StatusClass(const std::optional<int32_t>& Status) {
    // The style has colours only for 1xx to 5xx, so a missing or unusual status such as 999 shares
    // the neutral s0; 404 gives s4.
    if (!Status || *Status < 100 || *Status > 599)
        return "s0";
    return "s" + std::to_string(*Status / 100);
}

// Shows "none" for a missing status. Chain uses that for hops, while CheckHtmlCells leaves the
// status cell empty instead, so that it sorts last.
std::string StatusBadge(const std::optional<int32_t>& Status) {
    return "<span class=\"st " + StatusClass(Status) + "\">" + (Status ? std::to_string(*Status) : std::string("none")) +
           "</span>";
}

// Class, Html and Key go into the markup as they are, so the caller has to escape any text from
// outside before passing it.
std::string Cell(const std::string& Class, const std::string& Html, const std::string& Key = std::string(), bool Keyed = false) {
    std::string cell = "<td";
    if (!Class.empty())
        cell += " class=\"" + Class + "\"";
    // Keyed is separate from Key because an empty key has a meaning of its own: the script sorts
    // such a row last in either direction. Without the attribute it would use the cell's visible
    // text.
    if (Keyed)
        cell += " data-k=\"" + Key + "\"";
    return cell + ">" + Html + "</td>";
}

// Uses the browser's own details element, so a chain can be opened without the script. No hops
// give an empty cell instead of an empty fold.
std::string Chain(const std::vector<THopRecord>& Hops) {
    if (Hops.empty())
        return "";
    std::string html = "<details><summary>" + std::to_string(Hops.size()) + (Hops.size() == 1 ? " hop" : " hops") +
                       "</summary><ol>";
    for (const THopRecord& hop : Hops) {
        // The password is taken out before escaping, while the URL is still in the form
        // UrlWithoutPassword can read.
        html += "<li>" + StatusBadge(hop.Status) + " " + HtmlText(UrlWithoutPassword(hop.Url));
        if (hop.Error.Code != 0)
            html += " <span class=\"err\">" + HtmlText(FailureLine(hop.Error)) + "</span>";
        html += "</li>";
    }
    return html + "</ol></details>";
}

// One chart: a bar per entry, as long as its share of the largest.
std::string Chart(const std::string& Caption, const std::vector<std::pair<std::string, uint64_t>>& Bars,
                  const std::vector<std::string>& Classes) {
    // Starting at 1 rather than 0 keeps the division below defined when there are no bars or only
    // zero counts.
    uint64_t most = 1;
    for (const auto& bar : Bars)
        most = std::max(most, bar.second);
    std::string html = "<figure><figcaption>" + HtmlText(Caption) + "</figcaption>";
    // Bars and Classes are read with one index, so Classes needs at least as many entries as Bars.
    for (size_t i = 0; i < Bars.size(); ++i) {
        char width[16];
        // The largest entry fills the track and the others are measured against it, not against
        // the sum: counts of 40 and 10 give 100.0 and 25.0. As no share exceeds 100.0, the text
        // fits the buffer.
        std::snprintf(width, sizeof width, "%.1f", 100.0 * static_cast<double>(Bars[i].second) / static_cast<double>(most));
        // The width is an inline style attribute, which the page's policy permits through
        // 'unsafe-inline' in style-src. Classes are written unescaped and must be fixed names.
        html += "<div class=\"bar\"><span class=\"label\">" + HtmlText(Bars[i].first) +
                "</span><span class=\"track\"><span class=\"fill " + Classes[i] + "\" style=\"width:" + width +
                "%\"></span></span><span class=\"n\">" + std::to_string(Bars[i].second) + "</span></div>";
    }
    return html + "</figure>";
}

std::string Checkbox(const char* Name, const std::string& Value, uint64_t Count) {
    // The value has to equal the row's data-outcome or data-verdict exactly, because the script
    // matches the two as strings. An empty value stands for rows without an expectation and gets a
    // readable label. Each box starts checked, so at first no row is hidden.
    return "<label><input type=\"checkbox\" name=\"" + std::string(Name) + "\" value=\"" + HtmlText(Value) +
           "\" checked> " + HtmlText(Value.empty() ? "no expectation" : Value) + " (" + std::to_string(Count) + ")</label>";
}

std::string RandomNonce() {
    static const char kHex[] = "0123456789abcdef";
    std::random_device random;
    std::string nonce;
    for (int i = 0; i < 8; ++i) {
        const unsigned value = random();
        // Four hex digits are taken from each value, using its low 16 bits, so the eight values
        // give a nonce of 32 digits. Hex digits need no escaping in the policy or in the script
        // tags.
        for (int k = 0; k < 4; ++k)
            nonce += kHex[(value >> (k * 4)) & 15];
    }
    return nonce;
}

}  // namespace

std::string HtmlText(const std::string& Text) {
    // Valid UTF-8 already: every byte of no well-formed sequence is written as %HH.
    const std::string readable = CheckColumnText(Text);
    std::string out;
    out.reserve(readable.size());
    // Going byte by byte is sound in UTF-8, since the bytes of a multi-byte character are all 128
    // or more and cannot be mistaken for one of these five. Each input byte is handled once, so
    // the & of a reference just written is not escaped again.
    for (const char c : readable) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            // The numeric form is used for the apostrophe; escaping both kinds of quote lets the
            // result stand in an attribute quoted either way.
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// Leaves out the number cell because it depends on the place in the list, which Row gets
// separately. The result can therefore be made ahead, kept in Result.Document and put into a row
// later.
std::string CheckHtmlCells(const TCheckResult& Result, const std::vector<THopRecord>& Hops) {
    const std::string outcome = OutcomeWord(Result.Outcome);
    const std::string status = Result.Status ? std::to_string(*Result.Status) : std::string();
    std::string html = Cell("u", HtmlText(Result.Url));
    // The outcome's number picks the colour class, and its word is what the reader sees and the
    // column sorts by.
    html += Cell("", "<span class=\"o" + std::to_string(static_cast<int>(Result.Outcome)) + "\">" + outcome + "</span>");
    // The key is the bare number, or empty without a status, so rows without one sort last instead
    // of being compared as a number.
    html += Cell("num", Result.Status ? StatusBadge(Result.Status) : std::string(), status, true);
    html += Cell("num", Result.Redirects ? std::to_string(*Result.Redirects) : std::string());
    html += Cell("f", HtmlText(Result.FinalUrl));
    html += Cell("num", Result.TotalMs ? std::to_string(*Result.TotalMs) : std::string());
    // With an error number the fuller FailureLine is shown; without one FailureText is used, which
    // may still have something to say.
    html += Cell("x err", HtmlText(Result.Error.Code != 0 ? FailureLine(Result.Error) : FailureText(Result.Error)));
    const std::string verdict = VerdictWord(Result.Verdict);
    // Without a verdict the cell is still written, though empty, because leaving it out would
    // shift the cells after it under the wrong heads.
    html += Cell("vc", verdict.empty() ? std::string()
                                        : "<span class=\"v" + std::to_string(static_cast<int>(Result.Verdict)) + "\">" +
                                              verdict + "</span>");
    std::string expected;
    if (Result.Expected) {
        expected = HtmlText(Result.Expected->Url);
        if (Result.Expected->Status)
            expected += " (" + std::to_string(*Result.Expected->Status) + ")";
    }
    html += Cell("vc f", expected);
    // The key is the hop count, because the cell's text, such as "2 hops" followed by the whole
    // chain, is no number. An empty chain has the key 0 and so sorts as the smallest, not as an
    // empty cell.
    html += Cell("c", Chain(Hops), std::to_string(Hops.size()), true);
    return html;
}

// The nonce is settled once here because Begin writes it into the policy and End into the script
// tags; both must come from the same writer, or the browser refuses to run the scripts.
TCheckHtmlWriter::TCheckHtmlWriter(std::string Nonce) : nonce_(Nonce.empty() ? RandomNonce() : std::move(Nonce)) {}

std::string TCheckHtmlWriter::Begin() const {
    // The policy starts from 'none' and then admits only inline styles and scripts with this
    // nonce, so the page cannot load anything from elsewhere. The main element, the section and
    // the table body are left open for Row, and End closes them.
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
        "script-src 'nonce-" + nonce_ + "'; base-uri 'none'; form-action 'none'\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>hopcheck-cli check</title>\n<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n<main>\n"
        "<section id=\"list\">\n<table id=\"results\">\n<thead><tr>";
    for (const THtmlColumn& column : kColumns) {
        // Name and Head are written without escaping, which is fine for the fixed words in
        // kColumns but would not be for text from a list. The class vc on a head must go with the
        // same class on its cells, or hiding would leave the two out of step.
        html += std::string("<th data-name=\"") + column.Name + "\"" + (column.Numeric ? " data-type=\"num\"" : "") +
                (column.Verdict ? " class=\"vc\"" : "") + ">" + column.Head + "</th>";
    }
    return html + "</tr></thead>\n<tbody>\n";
}

std::string TCheckHtmlWriter::Row(const TCheckResult& Result, uint64_t Number) const {
    // The two attributes hold the words that the filter looks up, not the numbers used for the
    // colours. A row without a verdict has an empty data-verdict, which matches the box for no
    // expectation.
    std::string html = "<tr data-outcome=\"" + std::string(OutcomeWord(Result.Outcome)) + "\" data-verdict=\"" +
                       VerdictWord(Result.Verdict) + "\"><td class=\"num\">" + std::to_string(Number) + "</td>";
    // A prepared Document goes in unescaped, so it must be markup from CheckHtmlCells. Cells made
    // here have an empty chain, because the hops are not part of what Row receives.
    html += Result.Document.empty() ? CheckHtmlCells(Result, {}) : Result.Document;
    return html + "</tr>\n";
}

std::string TCheckHtmlWriter::End(const TCheckSummary& Summary) const {
    const TCheckCounts& c = Summary.Counts;
    std::string html = "</tbody>\n</table>\n</section>\n<section id=\"summary\">\n<h1>hopcheck-cli check</h1>\n";
    std::string total = CheckSummaryText(Summary);
    // Keeps only the first line, with the total and the timing; the status and verdict lines
    // appear as charts instead. CheckSummaryText ends each line with LF, so find has a match.
    total = total.substr(0, total.find('\n'));
    html += "<p class=\"total\">" + HtmlText(total) + "</p>\n<div class=\"charts\">\n";

    std::vector<std::pair<std::string, uint64_t>> outcomes;
    std::vector<std::string> outcomeClasses;
    // Goes through the outcomes in the order of their numbers, and the same number gives the
    // colour class. Outcomes that did not occur get neither a bar nor, further down, a checkbox.
    for (int i = 0; i < 5; ++i) {
        if (c.PerOutcome[i] == 0)
            continue;
        outcomes.emplace_back(OutcomeWord(static_cast<TFetchResult>(i)), c.PerOutcome[i]);
        outcomeClasses.push_back("o" + std::to_string(i));
    }
    html += Chart("By outcome", outcomes, outcomeClasses) + "\n";

    std::vector<std::pair<std::string, uint64_t>> statuses;
    std::vector<std::string> statusClasses;
    for (const auto& [code, count] : c.PerStatus) {
        statuses.emplace_back(std::to_string(code), count);
        // Several codes can share a colour: 301 and 302 are separate bars, both of class s3.
        statusClasses.push_back(StatusClass(code));
    }
    // Added after the loop so that the bar for results without a status comes last, as in the text
    // summary.
    if (c.NoStatus != 0) {
        statuses.emplace_back("none", c.NoStatus);
        statusClasses.push_back("s0");
    }
    html += Chart("By final status", statuses, statusClasses) + "\n";

    std::vector<std::pair<std::string, uint64_t>> verdictBars;
    std::vector<std::string> verdictClasses;
    // Starts past CV_None, so rows without an expectation have no bar. They are counted only in
    // the filter, next to real verdicts.
    for (int i = CV_AsExpected; i < CheckVerdictCount; ++i) {
        if (c.PerVerdict[i] == 0)
            continue;
        verdictBars.emplace_back(VerdictWord(static_cast<TCheckVerdict>(i)), c.PerVerdict[i]);
        verdictClasses.push_back("v" + std::to_string(i));
    }
    // Only a list with expectations has verdicts.
    const bool verdicts = !verdictBars.empty();
    if (verdicts)
        html += Chart("By verdict", verdictBars, verdictClasses) + "\n";
    html += "</div>\n<div id=\"filters\"><fieldset><legend>Outcome</legend>";
    // The boxes reuse the chart's entries, so there is one for each outcome that has rows and its
    // count agrees with the bar.
    for (const auto& bar : outcomes)
        html += Checkbox("outcome", bar.first, bar.second);
    html += "</fieldset>";
    if (verdicts) {
        html += "<fieldset><legend>Verdict</legend>";
        for (const auto& bar : verdictBars)
            html += Checkbox("verdict", bar.first, bar.second);
        // Without this box the rows lacking an expectation could not be filtered out, nor asked
        // for with an empty verdict in the fragment.
        if (c.PerVerdict[CV_None] != 0)
            html += Checkbox("verdict", "", c.PerVerdict[CV_None]);
        html += "</fieldset>";
    }
    // Both numbers start as the count of results written, which is right while every box is
    // checked; the script then replaces the first one on each filtering.
    html += "<span><span id=\"shown\">" + std::to_string(c.Done) + "</span> of " + std::to_string(c.Done) +
            " shown</span></div>\n</section>\n</main>\n";
    // Whether any verdict occurred is known only now, after Begin and Row have written the heads
    // and cells. A class on the body hides them afterwards, so nothing already written has to
    // change.
    if (!verdicts)
        html += "<script nonce=\"" + nonce_ + "\">document.body.classList.add('noverdict');</script>\n";
    // Has to follow the table and the filters, because the script looks both up as soon as it
    // runs. It opens the chains asked for by number before it sorts, since sorting reorders the
    // rows those numbers refer to.
    html += "<script nonce=\"" + nonce_ + "\">" + kScript + "</script>\n</body>\n</html>\n";
    return html;
}

}  // namespace hopcheck
