/*
 * Turns the stored text of the camera's settings into checked values and back. Two tables pair
 * each key with a member pointer into CameraSettings, so reading and saving walk the same rows;
 * the controller combo is handled beside them, since it is kept both as text and as the button
 * mask derived from it. parse_combo does that derivation, and set_combo is what keeps the two
 * fields in agreement.
 */
#include "freecam/settings.h"

#include "rt/ascii.h"

#include <limits>

#include "rt/buttons.h"
#include "rt/keys.h"

namespace orvix::freecam {
namespace {

// Each list must ascend, because next_in_cycle takes the first value above the current one. The
// values also lie within the range of their row in kTunings, so the clamp in read leaves them
// alone.
constexpr float kMoveSpeedCycle[] = {4.0f, 8.0f, 15.0f, 30.0f};
constexpr float kSlowCycle[] = {0.15f, 0.25f, 0.4f, 0.6f};
constexpr float kFastCycle[] = {2.0f, 3.5f, 5.0f, 8.0f};
constexpr float kLookCycle[] = {0.6f, 0.8f, 1.0f, 1.4f, 2.0f};
constexpr float kMouseCycle[] = {0.5f, 0.8f, 1.0f, 1.5f, 2.0f};
constexpr float kSmoothingCycle[] = {0.0f, 0.2f, 0.35f, 0.55f, 0.75f};
constexpr float kDeadzoneCycle[] = {0.08f, 0.12f, 0.15f, 0.2f, 0.25f};

constexpr std::string_view kComboKey = "pad_combo";

// The words that switch the controller toggle off.
bool names_no_combo(std::string_view trimmed) {
    return trimmed.empty() || ascii::iequal(trimmed, "none") || ascii::iequal(trimmed, "off") ||
           ascii::iequal(trimmed, "disabled");
}

// A piece names a button only as a whole word of the table, ASCII case
// aside: a combo is typed by hand, and a near miss should not toggle.
std::optional<u16> combo_button(std::string_view piece) {
    for (const buttons::Button& b : buttons::kButtons)
        for (std::string_view name : b.names)
            if (!name.empty() && ascii::iequal(piece, name)) return b.bit;
    return std::nullopt;
}

}  // namespace

// The defaults here repeat the initialisers in CameraSettings, so a change to one belongs in the
// other too. The field of view has no cycle, which makes next_in_cycle return it unchanged.
constexpr Tuning kTunings[8] = {
    {"move_speed", &CameraSettings::move_speed, 8.0f, 1.0f, 50.0f, kMoveSpeedCycle, 2},
    {"slow_mult", &CameraSettings::slow_mult, 0.25f, 0.05f, 0.8f, kSlowCycle, 2},
    {"fast_mult", &CameraSettings::fast_mult, 3.5f, 1.5f, 10.0f, kFastCycle, 2},
    {"look_sens", &CameraSettings::look_sens, 1.0f, 0.2f, 3.0f, kLookCycle, 2},
    {"mouse_sens", &CameraSettings::mouse_sens, 1.0f, 0.2f, 3.0f, kMouseCycle, 2},
    {"smoothing", &CameraSettings::smoothing, 0.35f, 0.0f, 0.9f, kSmoothingCycle, 2},
    {"deadzone", &CameraSettings::deadzone, 0.15f, 0.05f, 0.35f, kDeadzoneCycle, 2},
    {"default_fov", &CameraSettings::default_fov, 50.0f, 15.0f, 115.0f, {}, 1},
};

constexpr Switch kSwitches[6] = {
    {"invert_y", &CameraSettings::invert_y},
    {"mouse_look", &CameraSettings::mouse_look},
    {"freeze_player", &CameraSettings::freeze_player},
    {"follow_player", &CameraSettings::follow_player},
    {"hide_hud", &CameraSettings::hide_hud},
    {"hud_toasts", &CameraSettings::hud_toasts},
};

// The texts go through parse_combo in choice_index, so each has to be spelled with names from the
// button table. "None" reads as mask 0 and so stands for the disabled camera toggle.
constexpr ComboChoice kComboChoices[kComboChoiceCount] = {
    {"L1 + R3 / LB + R3 (Default)", "LB+R3"},
    {"L1 + D-Pad Up / LB + Up", "LB+Up"},
    {"L1 + R1 + R3 / LB + RB + R3", "LB+RB+R3"},
    {"R1 + D-Pad Down / RB + Down", "RB+Down"},
    {"L3 + R3", "L3+R3"},
    {"Disabled (Keyboard Only)", "None"},
};

u16 parse_combo(std::string_view text) {
    std::string_view trimmed = config::trim(text);
    if (names_no_combo(trimmed)) return 0;
    u16 mask = 0;
    usize count = 0;
    usize start = 0;
    for (;;) {
        usize plus = trimmed.find('+', start);
        std::string_view piece = config::trim(
            trimmed.substr(start, plus == std::string_view::npos ? trimmed.size() - start : plus - start));
        // A stray '+' leaves an empty piece, which names no button: "LB++R3"
        // is still LB and R3, while "LB+" is one button and no combo.
        if (!piece.empty()) {
            std::optional<u16> bit = combo_button(piece);
            // One unknown name or one repeated button voids the whole combo. The test is on the
            // bit, so two names for the same button count as a repeat.
            if (!bit || (mask & *bit) != 0) return 0;
            mask = static_cast<u16>(mask | *bit);
            ++count;
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    return count >= 2 ? mask : 0;
}

// Masks are compared, not texts, so a hand-typed "r3 + lb" still selects the "LB+R3" entry. A
// result of 0 may mean the first choice or no match.
usize choice_index(u16 mask) {
    for (usize i = 0; i < kComboChoiceCount; ++i)
        if (parse_combo(kComboChoices[i].text) == mask) return i;
    return 0;
}

// With the speeds 4, 8, 15 and 30, a current 8 gives 15, a hand-set 10 also gives 15, and 30 wraps
// round to 4.
float next_in_cycle(float current, std::span<const float> cycle) {
    if (cycle.empty()) return current;
    for (float v : cycle)
        if (v > current + 0.001f) return v;
    return cycle[0];
}

Text toggle_key_name(std::span<const config::Entry> entries) {
    std::optional<std::string_view> written = config::last_value(entries, "keys.toggle");
    if (!written) return Text(kDefaultToggleKey);
    // The unbound test has to come before combos[0] is read below, since an unbound key has no
    // combination to name.
    keys::BindingRead read = keys::read_binding(*written);
    if (!read.ok() || read.binding.unbound()) return Text(kDefaultToggleKey);
    // A toast names one key to press, in the hotkeys' own spelling.
    return keys::combo_text(read.binding.combos[0]);
}

void CameraSettings::set_combo(std::string_view text) {
    std::string_view trimmed = config::trim(text);
    // Every path writes both fields. " lb + r3 " is kept as "lb + r3" with its mask, while a lone
    // "LB" becomes "None" with mask 0.
    u16 mask = names_no_combo(trimmed) ? 0 : parse_combo(trimmed);
    if (mask == 0) {
        pad_combo = Text("None");
        combo_mask = 0;
        return;
    }
    pad_combo = Text(trimmed);
    combo_mask = mask;
}

void CameraSettings::read(const runtime::Storage& store) {
    // Unlike the numbers and switches below, a combo that is present but unreadable does not keep
    // the default: set_combo turns it into "None".
    if (std::optional<std::string_view> combo = store.look_up(kComboKey)) set_combo(*combo);
    for (const Tuning& t : kTunings) {
        std::optional<std::string_view> text = store.look_up(t.key);
        if (!text) continue;
        // The full float range is allowed here so that a number outside the setting's own limits
        // reaches the clamp below: a move_speed of 80 becomes 50.
        std::optional<float> v =
            config::read_f32(*text, std::numeric_limits<float>::lowest(), std::numeric_limits<float>::max());
        if (!v) continue;
        this->*t.field = *v < t.min ? t.min : *v > t.max ? t.max : *v;
    }
    for (const Switch& s : kSwitches) {
        std::optional<std::string_view> text = store.look_up(s.key);
        if (!text) continue;
        if (std::optional<bool> v = config::read_bool(*text)) this->*s.field = *v;
    }
}

Status CameraSettings::save(runtime::Storage& store) const {
    ORVIX_TRY(store.set(kComboKey, pad_combo.view()));
    for (const Tuning& t : kTunings) {
        float v = this->*t.field;
        // Only the value 1 selects the one-digit format; other digit counts fall to the second
        // one.
        Text text = t.saved_digits == 1 ? fmt::format("{:.1}", v) : fmt::format("{:.2}", v);
        ORVIX_TRY(store.set(t.key, text.view()));
    }
    for (const Switch& s : kSwitches) ORVIX_TRY(store.set_switch(s.key, this->*s.field));
    return store.save();
}

}  // namespace orvix::freecam
