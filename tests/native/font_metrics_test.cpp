// The speech fonts' advance widths as the build generated them from the font
// files, and the lookup the layout measures text with.
#include "runtime/speech/font_metrics.h"

#include <gtest/gtest.h>

#include <set>

namespace orvix::speech {
namespace {

// What the speech movie embeds: printable ASCII, Latin-1 and these symbols.
constexpr u32 symbols[] = {0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2026, 0x25A0,
                           0x25B2, 0x25CF, 0x2605, 0x260E, 0x2620, 0x2660, 0x2663, 0x2665, 0x2666,
                           0x266A, 0x2691, 0x2694, 0x26A0, 0x2709, 0x2713, 0x2717};

std::set<u32> listed_characters() {
    std::set<u32> all(std::begin(symbols), std::end(symbols));
    for (u32 c = 0x20; c <= 0x7E; ++c) all.insert(c);
    for (u32 c = 0xA0; c <= 0xFF; ++c) all.insert(c);
    return all;
}

TEST(FontMetrics, SampleRowsHaveTheFontsAdvanceWidths) {
    struct Case {
        u32 code;
        u16 regular;
        u16 bold;
    } cases[] = {
        {' ', 651, 713},    {'0', 1303, 1425}, {'5', 1303, 1425},   {'9', 1303, 1425},
        {'A', 1401, 1585},  {'W', 2025, 2259}, {'a', 1255, 1382},   {'i', 569, 702},
        {'m', 1995, 2134},  {'?', 1087, 1188}, {0x2026, 2048, 2048}, {0x260E, 2551, 2551},
        {0x2605, 1836, 1836},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << c.code);
        const FontAdvance* row = find_font_advance(c.code);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->code, c.code);
        EXPECT_EQ(row->regular, c.regular);
        EXPECT_EQ(row->bold, c.bold);
    }
}

TEST(FontMetrics, TableHoldsExactlyTheListedCharactersInOrder) {
    const auto table = font_advance_table();
    ASSERT_EQ(table.size(), 216u);
    const std::set<u32> listed = listed_characters();
    ASSERT_EQ(listed.size(), 216u);
    auto expected = listed.begin();
    for (usize i = 0; i < table.size(); ++i, ++expected) {
        SCOPED_TRACE(i);
        // Strictly increasing: bisection needs it, and a duplicate would hide a row.
        if (i > 0) EXPECT_LT(table[i - 1].code, table[i].code);
        EXPECT_EQ(table[i].code, *expected);
        // Every glyph of these fonts advances; a zero would mean a missing glyph
        // read as an empty one.
        EXPECT_GT(table[i].regular, 0);
        EXPECT_GT(table[i].bold, 0);
        EXPECT_EQ(find_font_advance(table[i].code), &table[i]);
    }
}

TEST(FontMetrics, CharactersOutsideTheTableAreNotFound) {
    // Neighbours of every range edge, the euro sign (not embedded), and the
    // ends of the code space.
    const u32 outside[] = {0x0, 0x1F, 0x7F, 0x9F, 0x100, 0x2012, 0x2015, 0x20AC, 0x25A1,
                           0x2718, 0xFFFD, 0x10FFFF, 0xFFFFFFFF};
    for (u32 code : outside) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << code);
        EXPECT_EQ(find_font_advance(code), nullptr);
    }
}

}  // namespace
}  // namespace orvix::speech
