// SPDX-License-Identifier: MIT
// The window's "Get HTML" display for documents with every mix of line ends but lone CRs:
// the expected text is the one the window shows line by line (a byte that is no UTF-8 and a
// control byte as \xNN), pinned so that the conversion over whole spans cannot drift.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "app/core/FetchWrap1.h"
#include "app/window/Unit1.h"
#include "tests/app/http_script.h"
#include "tests/app/line_end_bodies.h"
#include "tests/app/window_fixture.h"

namespace hopcheck {
namespace {

using test::Escaped;
using test::Fnv1a;
using test::kSep;
using test::LoopbackUrl;
using test::RunEventsUntil;
using test::TLineEndBody;
using test::TLoopbackPeer;

// Memo1's whole text after the report, UTF-8, its lines joined by LF; the long documents by
// size and hash.
struct TExpected {
    std::string text;
    size_t size = 0;
    uint64_t hash = 0;
};

const std::map<std::string, TExpected>& ExpectedDisplays() {
    using namespace std::string_literals;
    static const std::map<std::string, TExpected> expected = {
        {"crlf", {"Status\n-------------------------------------\none\ntwo\nthree\n\n-------------------------------------"s}},
        {"lf", {"Status\n-------------------------------------\none\ntwo\nthree\n\n-------------------------------------"s}},
        {"lf_cr_lf", {"Status\n-------------------------------------\none\n\ntwo\n\n\n\n-------------------------------------"s}},
        {"crlf_split", {"Status\n-------------------------------------\nfirst line\nsecond line\nthird\n\n-------------------------------------"s}},
        {"crlf_split_lf_first", {"Status\n-------------------------------------\nfirst line\nsecond line\n\n-------------------------------------"s}},
        {"nul", {"Status\n-------------------------------------\na\\x00b\n\\x00\n\\x00\n-------------------------------------"s}},
        {"invalid_utf8", {"Status\n-------------------------------------\n\\xff\\xfe ok\n\\xc3(\n\\xe2\\x82\nend\n-------------------------------------"s}},
        {"utf8", {"Status\n-------------------------------------\nh\xc3""\xa9""llo\nw\xc3""\xb6""rld\n\xe2""\x82""\xac""\n\n-------------------------------------"s}},
        {"utf8_cut_by_crlf", {"Status\n-------------------------------------\n\\xe2\\x82\n\\xac\n-------------------------------------"s}},
        {"no_end", {"Status\n-------------------------------------\none\ntwo\n-------------------------------------"s}},
        {"only_ends", {"Status\n-------------------------------------\n\n\n\n\n\n\n-------------------------------------"s}},
        {"empty", {"Status\n-------------------------------------\n\n-------------------------------------"s}},
        {"long_no_lone_cr", {""s, 296394, 2100876821154698443ull}},
    };
    return expected;
}

TEST(WindowLineEnds, GetHtmlShowsEveryDocumentAsBefore) {
    test::TShortClients clients;
    for (const TLineEndBody& body : test::LineEndBodies()) {
        if (body.loneCR) continue;
        SCOPED_TRACE(body.name);
        auto form = std::make_unique<TForm1>();
        form->SetRunSettings(clients.Settings());
        form->show();
        TLoopbackPeer peer;
        test::ServeLineEndBody(peer, body);
        form->Edit1->setText(QString::fromStdString(LoopbackUrl(peer)));
        QTest::mouseClick(form->btnGetHtml, Qt::LeftButton);
        // The report ends with its second separator line.
        RunEventsUntil([&] { return form->MemoLines().size() >= 3 && form->MemoLines().back() == kSep; }, 5000);
        ASSERT_TRUE(peer.Wait());
        const std::string shown = form->MemoLines().join(QLatin1Char('\n')).toUtf8().toStdString();
        const auto found = ExpectedDisplays().find(body.name);
        if (found == ExpectedDisplays().end()) {
            ADD_FAILURE() << "no expected display; this one is {\"" << body.name << "\", {" << Escaped(shown) << ", "
                          << shown.size() << ", " << Fnv1a(shown) << "ull}},";
            continue;
        }
        if (found->second.size != 0) {
            EXPECT_EQ(shown.size(), found->second.size);
            EXPECT_EQ(Fnv1a(shown), found->second.hash);
        } else {
            EXPECT_EQ(Escaped(shown), Escaped(found->second.text));
        }
    }
}

}  // namespace
}  // namespace hopcheck
