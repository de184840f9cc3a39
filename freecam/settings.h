// The free camera's fifteen user settings: their table (defaults, limits,
// the page's cycles, how each is saved), how they are read at start-up from
// the mod's settings, the controller combo that toggles the camera, and how
// a change is written back.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "rt/buttons.h"
#include "rt/config.h"
#include "rt/error.h"
#include "rt/settings_table.h"
#include "rt/text.h"
#include "runtime/storage.h"

namespace orvix::freecam {

inline constexpr std::string_view kDefaultToggleKey = "F9";

struct CameraSettings {
    // Every setting at its default from `kCameraSettings`.
    CameraSettings();

    Text pad_combo;
    float move_speed{};
    float slow_mult{};
    float fast_mult{};
    float look_sens{};
    float mouse_sens{};
    float smoothing{};
    float deadzone{};
    float default_fov{};
    // The buttons of `pad_combo`; 0 leaves the camera to the keyboard.
    u16 combo_mask{};
    bool invert_y{};
    bool mouse_look{};
    bool freeze_player{};
    bool follow_player{};
    bool hide_hud{};
    bool hud_toasts{};

    // Stores a combo as typed when it reads as one, else "None" with no
    // buttons: a combo that can't be read must not toggle by accident.
    void set_combo(std::string_view text);

    // Every key from the mod's settings; a missing or unreadable value keeps
    // the default, a number outside its range is clamped.
    void read(const runtime::Storage& store);

    // Sets all fifteen keys in the store, in the table's order, and saves it.
    Status save(runtime::Storage& store) const;
};

// The values a Select on a number's row of the page steps through.
inline constexpr float kMoveSpeedCycle[] = {4.0f, 8.0f, 15.0f, 30.0f};
inline constexpr float kSlowCycle[] = {0.15f, 0.25f, 0.4f, 0.6f};
inline constexpr float kFastCycle[] = {2.0f, 3.5f, 5.0f, 8.0f};
inline constexpr float kLookCycle[] = {0.6f, 0.8f, 1.0f, 1.4f, 2.0f};
inline constexpr float kMouseCycle[] = {0.5f, 0.8f, 1.0f, 1.5f, 2.0f};
inline constexpr float kSmoothingCycle[] = {0.0f, 0.2f, 0.35f, 0.55f, 0.75f};
inline constexpr float kDeadzoneCycle[] = {0.08f, 0.12f, 0.15f, 0.2f, 0.25f};

using CameraRow = config::SettingRow<CameraSettings>;
using config::Saved;

// The fifteen settings in the order a save sets them. The one text is the
// controller combo, whose row also holds the buttons of its default; a Select
// on its row of the page steps to the next of `kComboChoices`.
inline constexpr CameraRow kCameraSettings[] = {
    CameraRow::text("pad_combo", "LB+R3", &CameraSettings::pad_combo, Saved::text, buttons::kLB | buttons::kR3),
    CameraRow::number("move_speed", 8.0f, 1.0f, 50.0f, &CameraSettings::move_speed, kMoveSpeedCycle,
                      Saved::two_decimals),
    CameraRow::number("slow_mult", 0.25f, 0.05f, 0.8f, &CameraSettings::slow_mult, kSlowCycle, Saved::two_decimals),
    CameraRow::number("fast_mult", 3.5f, 1.5f, 10.0f, &CameraSettings::fast_mult, kFastCycle, Saved::two_decimals),
    CameraRow::number("look_sens", 1.0f, 0.2f, 3.0f, &CameraSettings::look_sens, kLookCycle, Saved::two_decimals),
    CameraRow::number("mouse_sens", 1.0f, 0.2f, 3.0f, &CameraSettings::mouse_sens, kMouseCycle, Saved::two_decimals),
    CameraRow::number("smoothing", 0.35f, 0.0f, 0.9f, &CameraSettings::smoothing, kSmoothingCycle,
                      Saved::two_decimals),
    CameraRow::number("deadzone", 0.15f, 0.05f, 0.35f, &CameraSettings::deadzone, kDeadzoneCycle,
                      Saved::two_decimals),
    CameraRow::number("default_fov", 50.0f, 15.0f, 115.0f, &CameraSettings::default_fov, {}, Saved::one_decimal),
    CameraRow::boolean("invert_y", false, &CameraSettings::invert_y, Saved::boolean),
    CameraRow::boolean("mouse_look", true, &CameraSettings::mouse_look, Saved::boolean),
    CameraRow::boolean("freeze_player", true, &CameraSettings::freeze_player, Saved::boolean),
    CameraRow::boolean("follow_player", false, &CameraSettings::follow_player, Saved::boolean),
    CameraRow::boolean("hide_hud", false, &CameraSettings::hide_hud, Saved::boolean),
    CameraRow::boolean("hud_toasts", true, &CameraSettings::hud_toasts, Saved::boolean),
};

// The row of a setting named in code: a key outside the table is no
// constant, so it does not compile.
consteval const CameraRow& camera_setting(std::string_view key) { return *config::find_row(kCameraSettings, key); }

// A number inside its row's range; one that is not finite takes the default.
inline float inside_range(const CameraRow& row, float v) {
    if (!__builtin_isfinite(v)) return row.fallback.number;
    return v < row.min.number ? row.min.number : v > row.max.number ? row.max.number : v;
}

// The text a save writes for `row` of `settings`.
Text saved_text(const CameraSettings& settings, const CameraRow& row);

struct ComboChoice {
    std::string_view label;
    std::string_view text;
};
inline constexpr usize kComboChoiceCount = 6;
extern const ComboChoice kComboChoices[kComboChoiceCount];

// Whether a combo text, trimmed, is one of the words for no combo: "none",
// "off", "disabled" (ASCII case aside) or nothing.
bool names_no_combo(std::string_view trimmed);

// Why a combo text names no combo.
enum class ComboFault : u8 {
    none,            // a combo, or one of the words for none
    unknown_button,  // `piece` names no button
    repeated,        // `piece` names a button named before
    too_few,         // fewer than two buttons
};

struct ComboRead {
    u16 mask = 0;  // 0 for the words for none and for any fault
    ComboFault fault = ComboFault::none;
    // The trimmed piece that failed; a view into the text read.
    std::string_view piece;
};

// A combo text read as `parse_combo` reads it, with the reason when it is no
// combo; the first piece that fails decides.
ComboRead read_combo(std::string_view text);

// The button mask a combo text names: two or more different buttons joined
// by '+' (empty pieces name nothing); 0 for "none", "off", "disabled",
// nothing, or anything invalid.
u16 parse_combo(std::string_view text);

// The first choice whose text reads as `mask`; 0 when none does.
usize choice_index(u16 mask);

// The first value of `cycle` above `current` (by more than 0.001), else its
// first value; `current` when the cycle is empty.
float next_in_cycle(float current, std::span<const float> cycle);

// The first combination of the `toggle` binding of `[keys]`, written the way
// hotkeys are named ("ctrl+f9, F10" gives "Ctrl+F9"), when it reads as a
// bound key; else "F9".
Text toggle_key_name(std::span<const config::Entry> entries);

}  // namespace orvix::freecam
