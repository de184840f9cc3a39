// Any text read as a key binding: reading never fails badly, and a binding
// that reads writes back to text that reads as the same binding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rt/fatal.h"
#include "rt/keys.h"
#include "rt/utf.h"
#include "sim/world.h"

using namespace orvix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static sim::World world;
    host::set_active_link(&ORVIX_LINK);

    Text input = utf::decode_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
    keys::BindingRead first = keys::read_binding(input.view());
    if (!first.ok()) {
        ORVIX_VERIFY(first.binding.unbound());
        return 0;
    }
    const Vec<keys::Combo>& combos = first.binding.combos;
    for (usize i = 0; i < combos.size(); ++i) {
        const keys::Combo& c = combos[i];
        ORVIX_VERIFY(c.key < keys::kKeyCount && c.ctrl <= 1 && c.shift <= 1 && c.alt <= 1);
        // A modifier key only ever comes with its own flag.
        if (c.key == keys::kShiftKey) ORVIX_VERIFY(c.shift == 1 && c.ctrl == 0 && c.alt == 0);
        if (c.key == keys::kCtrlKey) ORVIX_VERIFY(c.ctrl == 1 && c.shift == 0 && c.alt == 0);
        if (c.key == keys::kAltKey) ORVIX_VERIFY(c.alt == 1 && c.shift == 0 && c.ctrl == 0);
        for (usize j = 0; j < i; ++j) ORVIX_VERIFY(!(combos[j] == c));
    }

    Text written = keys::binding_text(first.binding);
    // An unbound binding writes nothing, which is not a binding; "none" is.
    keys::BindingRead second = keys::read_binding(first.binding.unbound() ? "none" : written.view());
    ORVIX_VERIFY(second.ok());
    ORVIX_VERIFY(second.binding == first.binding);
    ORVIX_VERIFY(keys::binding_text(second.binding) == written);
    return 0;
}
