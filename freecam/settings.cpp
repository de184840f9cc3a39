/*
 * Turns the free camera's stored texts into typed settings and back. Construction fills the fields
 * from the table; `read` then walks the same table and replaces what the store holds, and `save`
 * walks it again to write the values out. The controller combo is kept as a text and as a button
 * mask, which `set_combo` changes together. The remaining functions serve the settings page and
 * the toasts: stepping through values, finding a listed combo and naming the toggle key.
 */
#include "freecam/settings.h"

#include "rt/ascii.h"

#include <limits>

#include "rt/buttons.h"
#include "rt/keys.h"

namespace orvix::freecam {
namespace {

// A piece names a button only as a whole word of the table, ASCII case
// aside: a combo is typed by hand, and a near miss should not toggle.
std::optional<u16> combo_button(std::string_view piece) {
    for (const buttons::Button& b : buttons::kButtons)
        for (std::string_view name : b.names)
            if (!name.empty() && ascii::iequal(piece, name)) return b.bit;
    return std::nullopt;
}

}  // namespace

// The default has to stay first, because `choice_index` also answers 0 for a mask that no entry
// has.
constexpr ComboChoice kComboChoices[kComboChoiceCount] = {
    {"L1 + R3 / LB + R3 (Default)", "LB+R3"},
    {"L1 + D-Pad Up / LB + Up", "LB+Up"},
    {"L1 + R1 + R3 / LB + RB + R3", "LB+RB+R3"},
    {"R1 + D-Pad Down / RB + Down", "RB+Down"},
    {"L3 + R3", "L3+R3"},
    {"Disabled (Keyboard Only)", "None"},
};

bool names_no_combo(std::string_view trimmed) {
    return trimmed.empty() || ascii::iequal(trimmed, "none") || ascii::iequal(trimmed, "off") ||
           ascii::iequal(trimmed, "disabled");
}

ComboRead read_combo(std::string_view text) {
    std::string_view trimmed = config::trim(text);
    if (names_no_combo(trimmed)) return {};
    u16 mask = 0;
    usize count = 0;
    usize start = 0;
    // In "LB + R3" the first '+' is at 3, which gives "LB" and moves `start` to 4; the next pass
    // finds no '+', takes the rest as "R3" and ends with a count of 2.
    for (;;) {
        usize plus = trimmed.find('+', start);
        std::string_view piece = config::trim(
            trimmed.substr(start, plus == std::string_view::npos ? trimmed.size() - start : plus - start));
        // A stray '+' leaves an empty piece, which names no button: "LB++R3"
        // is still LB and R3, while "LB+" is one button and no combo.
        if (!piece.empty()) {
            std::optional<u16> bit = combo_button(piece);
            if (!bit) return {0, ComboFault::unknown_button, piece};
            // The test is on the bit, not the spelling, so two names of one button also count as a
            // repeat.
            if ((mask & *bit) != 0) return {0, ComboFault::repeated, piece};
            mask = static_cast<u16>(mask | *bit);
            ++count;
        }
        if (plus == std::string_view::npos) break;
        // After a trailing '+' `start` equals the text's size, which `substr` still accepts,
        // giving an empty piece.
        start = plus + 1;
    }
    if (count < 2) return {0, ComboFault::too_few, {}};
    return {mask, ComboFault::none, {}};
}

u16 parse_combo(std::string_view text) { return read_combo(text).mask; }

usize choice_index(u16 mask) {
    // Comparing masks instead of texts lets a typed "R3+LB" find the entry written "LB+R3".
    for (usize i = 0; i < kComboChoiceCount; ++i)
        if (parse_combo(kComboChoices[i].text) == mask) return i;
    return 0;
}

float next_in_cycle(float current, std::span<const float> cycle) {
    if (cycle.empty()) return current;
    // The cycle must be in ascending order. With 0.15, 0.25, 0.4, 0.6, a current 0.25 gives 0.4,
    // and 0.6 wraps round to 0.15.
    for (float v : cycle)
        if (v > current + 0.001f) return v;
    return cycle[0];
}

Text toggle_key_name(std::span<const config::Entry> entries) {
    std::optional<std::string_view> written = config::last_value(entries, "keys.toggle");
    if (!written) return Text(kDefaultToggleKey);
    keys::BindingRead read = keys::read_binding(*written);
    // `combos[0]` below is reached only for a binding that was read and is bound.
    if (!read.ok() || read.binding.unbound()) return Text(kDefaultToggleKey);
    // A toast names one key to press, in the hotkeys' own spelling.
    return keys::combo_text(read.binding.combos[0]);
}

CameraSettings::CameraSettings() {
    // `combo_mask` has no row of its own, so it is set separately to match the default text.
    config::set_defaults(*this, kCameraSettings);
    // The combo's row holds the buttons of its default text too.
    combo_mask = static_cast<u16>(camera_setting("pad_combo").fallback.whole);
}

void CameraSettings::set_combo(std::string_view text) {
    std::string_view trimmed = config::trim(text);
    u16 mask = names_no_combo(trimmed) ? 0 : parse_combo(trimmed);
    if (mask == 0) {
        // The text is replaced too, since a save writes only the text and the next `read` derives
        // the mask from it.
        pad_combo = Text("None");
        combo_mask = 0;
        return;
    }
    pad_combo = Text(trimmed);
    combo_mask = mask;
}

void CameraSettings::read(const runtime::Storage& store) {
    for (const CameraRow& row : kCameraSettings) {
        std::optional<std::string_view> text = store.look_up(row.key);
        if (!text) continue;
        switch (row.kind) {
            // Every text row lands in `set_combo`, so a second text setting would need a case of
            // its own.
            case config::Kind::text: set_combo(*text); break;
            case config::Kind::number:
                // The parser gets the whole finite range because the row's limits are applied
                // afterwards: a `move_speed` of 80 becomes 50.
                if (std::optional<float> v = config::read_f32(*text, std::numeric_limits<float>::lowest(),
                                                              std::numeric_limits<float>::max()))
                    this->*row.place.number = inside_range(row, *v);
                break;
            case config::Kind::boolean:
                if (std::optional<bool> v = config::read_bool(*text)) this->*row.place.flag = *v;
                break;
            default: break;
        }
    }
}

Text saved_text(const CameraSettings& settings, const CameraRow& row) {
    switch (row.saved) {
        case Saved::text: return Text((settings.*row.place.text).view());
        case Saved::two_decimals: return fmt::format("{:.2}", settings.*row.place.number);
        case Saved::one_decimal: return fmt::format("{:.1}", settings.*row.place.number);
        case Saved::boolean: return Text(settings.*row.place.flag ? "true" : "false");
        case Saved::never: break;
    }
    return Text();
}

Status CameraSettings::save(runtime::Storage& store) const {
    for (const CameraRow& row : kCameraSettings) {
        switch (row.saved) {
            case Saved::boolean: ORVIX_TRY(store.set_switch(row.key, this->*row.place.flag)); break;
            case Saved::text: ORVIX_TRY(store.set(row.key, (this->*row.place.text).view())); break;
            default: ORVIX_TRY(store.set(row.key, saved_text(*this, row).view())); break;
        }
    }
    // The store is saved once, after all rows are set.
    return store.save();
}

}  // namespace orvix::freecam
