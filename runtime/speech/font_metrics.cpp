#include "runtime/speech/font_metrics.h"

namespace orvix::speech {

const FontAdvance* find_font_advance(u32 code) {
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
