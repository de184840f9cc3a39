// The free camera's fifteen user settings: their defaults and limits, how
// they are read at start-up from the mod's settings, the controller combo
// that toggles the camera, and how a change is written back.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "rt/config.h"
#include "rt/error.h"
#include "rt/text.h"
#include "runtime/storage.h"

namespace orvix::freecam {

inline constexpr std::string_view kDefaultCombo = "LB+R3";
inline constexpr u16 kDefaultComboMask = 0x0180;
inline constexpr std::string_view kDefaultToggleKey = "F9";

struct CameraSettings {
    Text pad_combo = kDefaultCombo;
    float move_speed = 8.0f;
    float slow_mult = 0.25f;
    float fast_mult = 3.5f;
    float look_sens = 1.0f;
    float mouse_sens = 1.0f;
    float smoothing = 0.35f;
    float deadzone = 0.15f;
    float default_fov = 50.0f;
    // The buttons of `pad_combo`; 0 leaves the camera to the keyboard.
    u16 combo_mask = kDefaultComboMask;
    bool invert_y = false;
    bool mouse_look = true;
    bool freeze_player = true;
    bool follow_player = false;
    bool hide_hud = false;
    bool hud_toasts = true;

    // Stores a combo as typed when it reads as one, else "None" with no
    // buttons: a combo that can't be read must not toggle by accident.
    void set_combo(std::string_view text);

    // Every key from the mod's settings; a missing or unreadable value keeps
    // the default, a number outside its range is clamped.
    void read(const runtime::Storage& store);

    // Sets all fifteen keys in the store, in the table's order, and saves it.
    Status save(runtime::Storage& store) const;
};

// A float setting: its key, field, default, range, the values a select
// steps through (empty for none) and the digits it is saved with.
struct Tuning {
    std::string_view key;
    float CameraSettings::*field;
    float fallback;
    float min;
    float max;
    std::span<const float> cycle;
    i32 saved_digits;
};
extern const Tuning kTunings[8];

struct Switch {
    std::string_view key;
    bool CameraSettings::*field;
};
extern const Switch kSwitches[6];

struct ComboChoice {
    std::string_view label;
    std::string_view text;
};
inline constexpr usize kComboChoiceCount = 6;
extern const ComboChoice kComboChoices[kComboChoiceCount];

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
