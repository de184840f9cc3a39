// The flight model's inputs: the keyboard sampled into a `KeyState` and every
// controller source merged into one `PadState`. Both run once per step on
// the render side and on the game thread; neither allocates nor logs.
#pragma once

#include "freecam/flight.h"
#include "rt/keys.h"
#include "rt/types.h"

namespace orvix::freecam {

// The game's keyboard table (or, with focus, the system's asynchronous key
// state) for the letters, R and the numpad zoom keys; Space, Ctrl, Alt and
// Shift also asked asynchronously when the table shows neither them, their
// partner letter nor their left and right variants; comma and period
// asynchronously only; the main-row zoom keys asynchronously after the
// numpad key in the table. With focus the table is itself the asynchronous
// state, so each key is asked once. `focus` is the frame's one answer of
// `keys::game_has_focus`.
KeyState sample_keys(bool focus);

// The same from a keyboard snapshot the frame already took (and its focus
// answer). With focus it holds the asynchronous state of every flight key,
// so nothing is asked again; without, it is the game's table, and only the
// keys asked asynchronously besides the table are asked.
KeyState sample_keys(const keys::Snapshot& frame);

// One of the movement, roll or zoom keys is down (`KeyState` fields forward
// to down and roll left to zoom out): a resting pad's analog values are then
// left out of the game's controller slots.
bool keyboard_active(const KeyState& keys);

// How often all four XInput controllers are asked; in between only those
// that answered at the last poll.
inline constexpr u64 kGameThreadScanMs = 2000;
inline constexpr u64 kRenderScanMs = 30000;
// After GameInput did not answer, the next attempt waits this long.
inline constexpr u64 kGameInputRetryMs = 30000;

// What one caller remembers between its merges; each caller keeps its own.
struct PadPoll {
    u64 last_scan_ms = 0;
    u64 gameinput_next_ms = 0;
    u8 answered = 0;  // bit i: XInput controller i answered at the last poll
    bool scanned = false;
    bool gameinput_waiting = false;  // `gameinput_next_ms` holds the next attempt
};

// Every source read once, in two parts, so that whether the keyboard is
// active may be settled after the controllers were read: a caller that
// needs only the buttons then asks for no key at all.
struct PadSample {
    PadState slots;   // the game's controller slots, their analog values included
    PadState others;  // XInput, the bus buttons and GameInput

    u16 buttons() const { return static_cast<u16>(slots.buttons | others.buttons); }
    // The sources merged as `merge_pads` merges them.
    PadState merged(bool keyboard_active) const;
};

// The sources: the game's controller slots, the XInput controllers and the
// fresh bus buttons (`bus_field`, the bus region's controller field or null)
// while the game has focus (`focus`, the frame's one answer), and GameInput
// when its time has come.
PadSample sample_pads(PadPoll& poll, u64 now_ms, bool game_thread, const u64* bus_field, bool focus);

// Every source merged: buttons or-ed, each trigger the largest value, each
// stick axis the value of largest magnitude; `any` when one source answered.
// The game's controller slots count with their analog values only while
// `keyboard_active` is false.
inline PadState merge_pads(PadPoll& poll, u64 now_ms, bool keyboard_active, bool game_thread,
                           const u64* bus_field, bool focus) {
    return sample_pads(poll, now_ms, game_thread, bus_field, focus).merged(keyboard_active);
}

}  // namespace orvix::freecam
