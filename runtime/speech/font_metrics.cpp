#include "runtime/speech/font_metrics.h"

namespace orvix::speech {

namespace {

// Printable ASCII and Latin-1 are each one unbroken run of the table, the
// one after the other: nearly every character a line holds sits at its
// run's first row plus its distance from the run's first code. The row is
// checked before it is believed, and anything else is searched for.
constexpr u32 kAsciiFirst = 0x20;
constexpr u32 kAsciiEnd = 0x7F;
constexpr u32 kLatinFirst = 0xA0;
constexpr u32 kLatinEnd = 0x100;

usize likely_row(u32 code) {
    if (code >= kAsciiFirst && code < kAsciiEnd) return code - kAsciiFirst;
    if (code >= kLatinFirst && code < kLatinEnd) return (kAsciiEnd - kAsciiFirst) + (code - kLatinFirst);
    return font_advance_count;
}

}  // namespace

const FontAdvance* find_font_advance(u32 code) {
    usize guess = likely_row(code);
    if (guess < font_advance_count && font_advances[guess].code == code) return &font_advances[guess];
    usize lo = 0;
    usize hi = font_advance_count;
    while (lo < hi) {
        const usize mid = lo + (hi - lo) / 2;
        const u32 at = font_advances[mid].code;
        if (at == code) return &font_advances[mid];
        if (at < code) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return nullptr;
}

}  // namespace orvix::speech
