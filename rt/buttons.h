// Gamepad buttons by name, and chords: two or more buttons held together,
// read from and written to text such as "View + DPadDown".
//
// Button bits follow the XInput layout. Names match ignoring ASCII case and
// ignoring spaces, '-' and '_' inside them, so "d-pad up" names DPadUp.
// Triggers are analogue and never part of a chord.
#pragma once

#include <optional>
#include <string_view>

#include "rt/text.h"
#include "rt/types.h"

namespace orvix::buttons {

inline constexpr u16 kDPadUp = 0x0001;
inline constexpr u16 kDPadDown = 0x0002;
inline constexpr u16 kDPadLeft = 0x0004;
inline constexpr u16 kDPadRight = 0x0008;
inline constexpr u16 kMenu = 0x0010;
inline constexpr u16 kView = 0x0020;
inline constexpr u16 kL3 = 0x0040;
inline constexpr u16 kR3 = 0x0080;
inline constexpr u16 kLB = 0x0100;
inline constexpr u16 kRB = 0x0200;
inline constexpr u16 kA = 0x1000;
inline constexpr u16 kB = 0x2000;
inline constexpr u16 kX = 0x4000;
inline constexpr u16 kY = 0x8000;

// One button and the names it answers to; the first is how it is written.
struct Button {
    u16 bit;
    std::string_view names[5];  // unused places are empty
};

inline constexpr usize kButtonCount = 14;

// In the order chords are written.
inline constexpr Button kButtons[kButtonCount] = {
    {kView, {"View", "Back", "Select", "Share", "Create"}},
    {kMenu, {"Menu", "Start", "Options"}},
    {kDPadUp, {"DPadUp", "Up", "DUp"}},
    {kDPadDown, {"DPadDown", "Down", "DDown"}},
    {kDPadLeft, {"DPadLeft", "Left", "DLeft"}},
    {kDPadRight, {"DPadRight", "Right", "DRight"}},
    {kLB, {"LB", "L1"}},
    {kRB, {"RB", "R1"}},
    {kL3, {"L3", "LS", "LeftThumb", "LeftStick"}},
    {kR3, {"R3", "RS", "RightThumb", "RightStick"}},
    {kA, {"A", "Cross"}},
    {kB, {"B", "Circle"}},
    {kX, {"X", "Square"}},
    {kY, {"Y", "Triangle"}},
};

// Every bit of the table.
inline constexpr u16 kAllButtons = 0xF3FF;

// Matches as chords do: ASCII case, and spaces, '-' and '_' in `written`, ignored;
// `name` is spelled as the table spells it.
bool same_name(std::string_view written, std::string_view name);

// The button a name stands for; leading and trailing white space is ignored.
std::optional<u16> find_button(std::string_view name);
// The name of the analogue triggers ("LT", "R2", "Left Trigger", ...).
bool names_trigger(std::string_view name);
// The written name of one table bit; empty for anything else.
std::string_view button_name(u16 bit);

enum class ChordError : u8 {
    unknown_button = 0,
    trigger = 1,
    repeated = 2,
    too_few = 3,
};
std::string_view chord_error_text(ChordError error);

struct ChordRead {
    u16 mask = 0;  // 0 when `error` is set
    std::optional<ChordError> error;

    bool ok() const { return !error.has_value(); }
};

// Buttons joined by '+'; the first token that fails decides the error, and a
// chord of fewer than two buttons is refused after the last token.
ChordRead read_chord(std::string_view text);

// The table's buttons in `mask`, in table order, joined by " + "; bits the
// table doesn't have are left out.
Text chord_text(u16 mask);

}  // namespace orvix::buttons
