// Any text read as the camera's controller combo, as `pad_combo` in the
// mod's settings and the settings checker read it: the mask is exactly what
// a plain reading gives (pieces between '+' signs, trimmed, empty ones
// skipped, each a whole name of a button ignoring ASCII case, no button
// twice, two at least; the words for none give 0), a combo that reads is
// kept as typed and reads again as the same buttons, and one that doesn't
// leaves "None" with no buttons.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "freecam/settings.h"
#include "rt/ascii.h"
#include "rt/config.h"
#include "rt/fatal.h"
#include "sim/world.h"

using namespace orvix;

namespace {

// The buttons and every name each answers to, in the XInput layout.
struct Named {
    uint16_t bit;
    std::string_view names[5];
};
constexpr Named kNamed[] = {
    {0x0020, {"View", "Back", "Select", "Share", "Create"}},
    {0x0010, {"Menu", "Start", "Options"}},
    {0x0001, {"DPadUp", "Up", "DUp"}},
    {0x0002, {"DPadDown", "Down", "DDown"}},
    {0x0004, {"DPadLeft", "Left", "DLeft"}},
    {0x0008, {"DPadRight", "Right", "DRight"}},
    {0x0100, {"LB", "L1"}},
    {0x0200, {"RB", "R1"}},
    {0x0040, {"L3", "LS", "LeftThumb", "LeftStick"}},
    {0x0080, {"R3", "RS", "RightThumb", "RightStick"}},
    {0x1000, {"A", "Cross"}},
    {0x2000, {"B", "Circle"}},
    {0x4000, {"X", "Square"}},
    {0x8000, {"Y", "Triangle"}},
};

std::optional<uint16_t> named(std::string_view piece) {
    for (const Named& b : kNamed)
        for (std::string_view name : b.names)
            if (!name.empty() && ascii::iequal(piece, name)) return b.bit;
    return std::nullopt;
}

uint16_t expected(std::string_view text) {
    std::string_view t = config::trim(text);
    if (t.empty() || ascii::iequal(t, "none") || ascii::iequal(t, "off") || ascii::iequal(t, "disabled")) return 0;
    uint16_t mask = 0;
    int count = 0;
    for (;;) {
        size_t plus = t.find('+');
        std::string_view piece = config::trim(t.substr(0, plus));
        if (!piece.empty()) {
            std::optional<uint16_t> bit = named(piece);
            if (!bit || (mask & *bit) != 0) return 0;
            mask = static_cast<uint16_t>(mask | *bit);
            ++count;
        }
        if (plus == std::string_view::npos) break;
        t.remove_prefix(plus + 1);
    }
    return count >= 2 ? mask : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static sim::World world;
    host::set_active_link(&ORVIX_LINK);
    world.host().clear_records();

    std::string_view text(reinterpret_cast<const char*>(data), size);
    uint16_t mask = freecam::parse_combo(text);
    ORVIX_VERIFY(mask == expected(text));
    ORVIX_VERIFY(mask == 0 || (__builtin_popcount(mask) >= 2 && (mask & ~0xF3FF) == 0));

    freecam::CameraSettings settings;
    settings.set_combo(text);
    ORVIX_VERIFY(settings.combo_mask == mask);
    if (mask == 0) {
        ORVIX_VERIFY(settings.pad_combo.view() == "None");
    } else {
        ORVIX_VERIFY(settings.pad_combo.view() == config::trim(text));
        ORVIX_VERIFY(freecam::parse_combo(settings.pad_combo.view()) == mask);
    }
    return 0;
}
