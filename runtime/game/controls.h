// The game's player controls as the runtime holds them back: all of them for
// a time through the game's own function on the player's controls object,
// and single controls for the current frame through the game's script
// command. The menus hold the controls back this way while the player
// navigates them, so that the keys and buttons that drive a menu never move
// the character under it.
//
// Everything runs on the frame tick's thread and nothing here writes to the
// log: control functions that fail their byte check, or a controls object
// that is not plausible, turn the disabling of all controls into a no-op.
#pragma once

#include <span>

#include "rt/types.h"

namespace orvix::runtime::controls {

// Where the measured build keeps them, as offsets from the image base.
struct ControlsGame {
    u32 player_controls;           // function (0) -> the player's controls object
    u32 controls_disable_all_for;  // function (controls, duration ms, word)
    u32 disable_all_word;          // u32: the third argument of the previous
    u32 cmd_disable_control;       // command (0, control id, true), no result
};

inline constexpr ControlsGame kControlsGame{
    .player_controls = 0xA335F0,
    .controls_disable_all_for = 0x2233910,
    .disable_all_word = 0xA9B3F54,
    .cmd_disable_control = 0x4BC94F0,
};

// The first bytes the two control functions must start with before either is
// called.
inline constexpr u8 kPlayerControlsPrologue[13] = {0x48, 0x83, 0xEC, 0x28, 0x89, 0xCA, 0x48,
                                                   0x8B, 0x0D, 0x3B, 0x38, 0x12, 0x0A};
inline constexpr u8 kDisableAllForPrologue[14] = {0x56, 0x57, 0x53, 0x48, 0x83, 0xEC, 0x20,
                                                  0x83, 0xB9, 0x1C, 0x38, 0x00, 0x00, 0x00};

// How long one hold-back frame disables all controls, in ms: long enough to
// bridge a slow frame, short enough that the player has them back soon after
// the last one.
inline constexpr i32 kHoldBackMs = 120;

// Whether both control functions begin as the measured build's. Checked at
// the first use with a usable link; the answer is kept until
// `forget_verification`.
bool verified();

// The game's CONTROLS_DISABLE_ALL_FOR(PLAYER_CONTROLS(0), duration, word);
// nothing when the functions failed their check or the controls object is
// not plausible. A duration of 0 gives the controls back.
void disable_all_for(i32 duration_ms);

// Disables one control (the game's 32-bit control id) for this frame.
void disable_control(u32 control);
// Disables each of `controls` in order, as `disable_control` does one.
void disable_controls(std::span<const u32> controls);

// The controls a menu holds back, in the order they are disabled.
inline constexpr usize kMenuControlCount = 144;
extern const u32 kMenuControls[kMenuControlCount];

// One frame of a menu's hold-back: all controls off for 120 ms, then each of
// the menu controls off for this frame.
void hold_back_frame();

// At unload: the next load checks the control functions again.
void forget_verification();

#if ORVIX_NATIVE
void reset_for_tests();
#endif

}  // namespace orvix::runtime::controls
