// Advance widths of the characters the speech movie embeds, in both of its
// weights, so that the runtime can size a box before the movie draws it. The
// table is generated at build time from the same font files the movie embeds
// (tools/font_metrics.py); a character outside it is not drawn by the movie.
#pragma once

#include <span>

#include "rt/types.h"

namespace orvix::speech {

// Advance widths in units of 1/2048 em.
struct FontAdvance {
    u32 code;
    u16 regular;
    u16 bold;
};

inline constexpr usize font_advance_count = 216;
inline constexpr u32 font_units_per_em = 2048;

// Sorted by code point, without duplicates (generated source).
extern const FontAdvance font_advances[font_advance_count];

inline std::span<const FontAdvance, font_advance_count> font_advance_table() { return font_advances; }

// The row of one character, or null when the fonts' table does not hold it.
const FontAdvance* find_font_advance(u32 code);

}  // namespace orvix::speech
