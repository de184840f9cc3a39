// The mouse as raw input: the game window's procedure is subclassed, and
// every raw movement and wheel notch is added to running totals that the
// flight step takes and zeroes.
#pragma once

#include "rt/types.h"

namespace orvix::freecam::mouse {

// How far a wheel notch is, and how long after a raw notch the window
// message for the same notch still arrives.
inline constexpr i32 kWheelDelta = 120;
inline constexpr u64 kWheelEchoMs = 26;

// Message numbers and the window procedure's index.
inline constexpr u32 kWmInput = 0x00FF;
inline constexpr u32 kWmMouseWheel = 0x020A;
inline constexpr i32 kGwlpWndProc = -4;

// The raw input structures as x64 lays them out.
inline constexpr u32 kRidInput = 0x10000003;
inline constexpr u32 kRimTypeMouse = 0;
inline constexpr u32 kRidevInputSink = 0x100;
inline constexpr u32 kHeaderSize = 24;
inline constexpr u32 kPacketSize = 48;
inline constexpr u32 kReadBuffer = 64;
inline constexpr u16 kMouseMoveAbsolute = 0x0001;
inline constexpr u16 kMouseWheel = 0x0400;

struct RawInputDevice {
    u16 usage_page;
    u16 usage;
    u32 flags;
    void* target;
};
static_assert(sizeof(RawInputDevice) == 16);

// Offsets inside one raw input packet.
inline constexpr u32 kOffType = 0;
inline constexpr u32 kOffMouseFlags = 24;
inline constexpr u32 kOffButtonFlags = 28;
inline constexpr u32 kOffButtonData = 30;
inline constexpr u32 kOffLastX = 36;
inline constexpr u32 kOffLastY = 40;

namespace fn {
using RegisterRawInputDevices = i32 ORVIX_WINAPI (*)(const RawInputDevice* devices, u32 count, u32 size);
using GetRawInputData = u32 ORVIX_WINAPI (*)(void* raw_input, u32 command, void* data, u32* size,
                                             u32 header_size);
}  // namespace fn

// A signed wheel delta to whole notches, halves away from zero.
i32 wheel_notches(i32 delta);

// Off to on zeroes the totals and, the first time the game's window is in
// the foreground, registers the mouse and subclasses the window; on to off
// zeroes the totals; no change does nothing.
void set_capture(bool on);
bool capture_on();

struct Totals {
    float x;
    float y;
    i32 wheel;
};
// Takes the three totals and leaves zero in their place.
Totals take_totals();

// The procedure installed on the game's window.
ORVIX_WINAPI i64 capture_window_proc(void* window, u32 msg, u64 wparam, i64 lparam);

// Puts the previous procedure back when ours is still the window's current
// one; a procedure installed on top of ours since stays untouched.
void release_window();

struct Foreground {
    bool ours;
    void* window;
};
Foreground foreground_is_ours();

// The window subclassed (null when none) and whether the mouse is registered.
void* subclassed_window();
bool mouse_registered();

#if ORVIX_NATIVE
void reset_for_tests();
#endif

}  // namespace orvix::freecam::mouse
