// Any text read as a gamepad chord: a chord that reads has two or more of the
// table's buttons and no trigger, and writes back to text that reads as the
// same buttons.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rt/buttons.h"
#include "rt/fatal.h"
#include "rt/utf.h"
#include "sim/world.h"

using namespace orvix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static sim::World world;
    host::set_active_link(&ORVIX_LINK);

    Text input = utf::decode_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
    buttons::ChordRead first = buttons::read_chord(input.view());
    if (!first.ok()) {
        ORVIX_VERIFY(first.mask == 0);
        return 0;
    }
    ORVIX_VERIFY(__builtin_popcount(first.mask) >= 2);
    ORVIX_VERIFY((first.mask & ~buttons::kAllButtons) == 0);

    // No token of an accepted chord names a trigger.
    std::string_view rest = input.view();
    for (;;) {
        usize plus = rest.find('+');
        ORVIX_VERIFY(!buttons::names_trigger(rest.substr(0, plus)));
        ORVIX_VERIFY(buttons::find_button(rest.substr(0, plus)).has_value());
        if (plus == std::string_view::npos) break;
        rest.remove_prefix(plus + 1);
    }

    Text written = buttons::chord_text(first.mask);
    buttons::ChordRead second = buttons::read_chord(written.view());
    ORVIX_VERIFY(second.ok());
    ORVIX_VERIFY(second.mask == first.mask);
    ORVIX_VERIFY(buttons::chord_text(second.mask) == written);
    return 0;
}
