// The controller as the menus see it: one pad snapshot gathered from every
// source that may know about a controller inside the game (the XInput
// controllers, GameInput, the game's own controller slots, and the
// controller field another mod publishes on the bus), and the effective pad
// merged from it. Buttons are always in the XInput layout of `buttons.h`.
//
// Nothing here writes to the log: a source that fails is simply "none".
#pragma once

#include <string_view>

#include "rt/keys.h"
#include "rt/text.h"
#include "rt/types.h"

namespace orvix::pad {

// Buttons, left stick (up and right positive) and both triggers.
struct Values {
    u16 buttons = 0;
    i16 lx = 0;
    i16 ly = 0;
    u8 lt = 0;
    u8 rt = 0;

    friend bool operator==(const Values&, const Values&) = default;
};

inline constexpr u8 kReading = 1;
inline constexpr u8 kNone = 2;

// One reading of every source; holds nothing from frame to frame.
struct Snapshot {
    Values gameinput;
    u8 gameinput_state = kNone;
    Values game_pad;  // no triggers
    u8 game_pad_state = kNone;
    Values xinput;  // the fresh bus buttons merged in when no other source answered
    bool xinput_connected = false;
    bool keyboard_busy = false;
};

// `bus_field`: the bus region's controller field, or null without a region.
// The XInput controllers and the field are read only while the game has
// focus, as the keyboard snapshot `keys` found it.
Snapshot take_snapshot(const keys::Snapshot& keys, u64 now_ms, const u64* bus_field);

struct Effective {
    Values values;
    bool connected = false;
};
// XInput (and the bus) always; GameInput and the game pad only while no key
// is held, so a player typing never drives a menu with a resting pad.
Effective effective(const Snapshot& snapshot);

// "pad sources: xinput/bus 0x1020, gameinput reading..., game pad none, keyboard idle"
Text source_summary(const Snapshot& snapshot);

// ---- The bus controller field ----

// Bits 16..63 the writer's frame time in ms, bits 0..15 its buttons.
inline constexpr u64 kFreshMs = 250;
// The field's buttons when it is non-zero and stamped at most `kFreshMs`
// before `now_ms` (compared on 48 bits; a stamp in the future is stale).
bool bus_fresh(u64 field, u64 now_ms);

// ---- XInput ----

struct XInputState {
    u32 packet;
    u16 buttons;
    u8 lt;
    u8 rt;
    i16 lx;
    i16 ly;
    i16 rx;
    i16 ry;
};
static_assert(sizeof(XInputState) == 16);

using XInputGetState = u32 ORVIX_WINAPI (*)(u32 index, XInputState* state);

// The module names tried, in order, first among the loaded modules, then
// through LoadLibraryW.
inline constexpr std::string_view kXInputModules[3] = {"xinput1_4.dll", "xinput9_1_0.dll", "xinput1_3.dll"};

// Controller 0..3; resolves `XInputGetState` on first use (never retried
// after it failed). False when the controller did not answer.
bool xinput_state(u32 index, XInputState& out);

// Asking an empty user slot costs the system far more than asking one with
// a controller (it looks for a device every time), so a pad snapshot asks a
// slot that answered "not connected" again only this long after; a slot that
// answers is asked at every snapshot, and one that stops answering counts as
// empty from then on. A controller plugged in is seen within this time.
inline constexpr u64 kEmptySlotMs = 2000;

// ---- GameInput ----

// The gamepad state as the interface hands it over.
struct GameInputGamepad {
    u32 buttons;
    float lt;
    float rt;
    float lx;
    float ly;
    float rx;
    float ry;
};
static_assert(sizeof(GameInputGamepad) == 28);

// GameInput's button flags.
inline constexpr u32 kGiMenu = 0x0001;
inline constexpr u32 kGiView = 0x0002;
inline constexpr u32 kGiA = 0x0004;
inline constexpr u32 kGiB = 0x0008;
inline constexpr u32 kGiX = 0x0010;
inline constexpr u32 kGiY = 0x0020;
inline constexpr u32 kGiDPadUp = 0x0040;
inline constexpr u32 kGiDPadDown = 0x0080;
inline constexpr u32 kGiDPadLeft = 0x0100;
inline constexpr u32 kGiDPadRight = 0x0200;
inline constexpr u32 kGiLeftShoulder = 0x0400;
inline constexpr u32 kGiRightShoulder = 0x0800;
inline constexpr u32 kGiLeftThumb = 0x1000;
inline constexpr u32 kGiRightThumb = 0x2000;

// The interfaces' method table slots used here. Both interfaces begin with
// IUnknown's three; IGameInput then has GetCurrentTimestamp (3) and
// GetCurrentReading (4); IGameInputReading has GetInputKind (3) and eighteen
// more readers before GetGamepadState (22).
inline constexpr usize kReleaseSlot = 2;
inline constexpr usize kGetCurrentReadingSlot = 4;
inline constexpr usize kGetGamepadStateSlot = 22;
inline constexpr u32 kGamepadKind = 0x40000;

namespace gi_fn {
using Create = i32 ORVIX_WINAPI (*)(void** game_input);
using GetCurrentReading = i32 ORVIX_WINAPI (*)(void* self, u32 kind, void* device, void** reading);
using GetGamepadState = bool ORVIX_WINAPI (*)(void* self, GameInputGamepad* state);
using Release = u32 ORVIX_WINAPI (*)(void* self);
}  // namespace gi_fn

// Status for the summary: 0 "untried", 1 "no GameInputCreate", 2 "create
// failed", 3 "no reading", 4 "reading".
u8 gameinput_status();
std::string_view gameinput_status_text(u8 status);

// Creates the interface on first use (never retried after it failed); a call
// that finds another thread creating it answers "no reading" at once.
bool gameinput_state(GameInputGamepad& out);

// The XInput bits of GameInput's flags.
u16 gameinput_buttons(u32 flags);
// A stick float to -32768..32767: not finite 0, clamped to -1..1, times 32767.
i16 stick_value(float v);
// A trigger float to 0..255: not finite 0, clamped to 0..1, times 255.
u8 trigger_value(float v);

// ---- The game's controller slots ----

inline constexpr u32 kGameSlots[4] = {0x9AB2188, 0x9AB2638, 0x9AB2AE8, 0x9AB2F98};
inline constexpr u32 kGameSlotClass = 0x65F1CC0;  // what an in-use slot's pointer names
inline constexpr u32 kGameSlotClassBefore = 0x4A8;
inline constexpr u32 kGameSlotActiveBefore = 0x480;
inline constexpr u32 kGameSlotStickXBefore = 0x10;
inline constexpr u32 kGameSlotStickYBefore = 0x0C;

// The XInput bits of the game's raw button word.
u16 game_buttons(u32 raw);

#if ORVIX_NATIVE
// XInput and GameInput untried again, status 0, every user slot to be asked.
void reset_for_tests();
#endif

}  // namespace orvix::pad
