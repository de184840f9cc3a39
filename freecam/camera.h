// The free camera as the player meets it: switching on and off, the work of
// each tick while it is on (raw mouse, frozen player, hidden HUD, follow
// target, mode, streaming focus), its four Actions, toasts and log lines, and
// unload. Everything here runs on the game thread; the render side sees only
// what render.h publishes.
#pragma once

#include <optional>

#include "freecam/flight.h"
#include "freecam/game_side.h"
#include "freecam/input.h"
#include "freecam/paths.h"
#include "freecam/script_camera.h"
#include "freecam/settings.h"
#include "runtime/core.h"

namespace orvix::freecam {

inline constexpr std::string_view kVersion = "0.1.1";

// The game's camera and the player, in the measured build.
struct CameraGame {
    u32 cmd_camera_position;   // no arguments, vector result
    u32 cmd_camera_rotation;   // (rotation order), vector result: pitch, roll, yaw
    u32 cmd_camera_fov;        // no arguments, float result
    u32 cmd_camera_position_2; // the same three for the game's other camera
    u32 cmd_camera_rotation_2;
    u32 cmd_camera_fov_2;
    u32 player;                // pointer to the player's character
};

inline constexpr CameraGame kCameraGame{
    .cmd_camera_position = 0x3CD2F10,
    .cmd_camera_rotation = 0x3CD3090,
    .cmd_camera_fov = 0x3CD2FD0,
    .cmd_camera_position_2 = 0x3CD1E40,
    .cmd_camera_rotation_2 = 0x3CD1FC0,
    .cmd_camera_fov_2 = 0x3CD1EA0,
    .player = 0xAB56E38,
};

// The game counts as paused when its timer stood still this long.
inline constexpr u64 kPausedAfterMs = 180;
// A second combo toggle needs this much more time than the last one.
inline constexpr u64 kComboGapMs = 219;
inline constexpr u64 kTickPeriodMs = 16;
inline constexpr u64 kFocusMs = 2500;
inline constexpr u64 kFocusKeptMs = 1200;
inline constexpr float kFocusKeptDistance = 15.0f;

// The game counts as paused once its timer has stood still for
// kPausedAfterMs (the runtime's detector, which the speech lines use too).
using runtime::PauseDetector;

struct FocusRecord {
    bool set = false;
    Vec3 position;
    u64 time_ms = 0;
};

struct FreeCamState {
    CameraSettings settings;
    Text toggle_key;
    HudState hud;
    ScriptCameraState script;
    FlightState flight;
    StepClock game_clock;  // µs on the Host clock
    ResetLatch latch;
    PadPoll poll;
    FocusRecord focus;
    // Of the view the render side starts from: raised at switch-on and at
    // every script-mode step, never 0 once used.
    u32 generation = 0;
    u64 switched_on_ms = 0;
    PauseDetector pause;
    bool combo_latch = false;
    u64 last_combo_ms = 0;
    FreezeState freeze;
    // When a failed save last showed its notice.
    std::optional<u64> save_notice_ms;
    // The camera path, its playback and the saved views.
    PathState paths;
    bool on = false;
    // Raised while one operation works on the state: a nested one is a
    // programming error.
    bool borrowed = false;
};

// The state as the game and the player see it right now.
struct Situation {
    bool suspended = false;  // the bus holds back, or the game is paused
    bool held_back = false;  // the bus alone
    bool blocked = false;
};

// One operation at a time on the state: held for the operation's length, a
// nested one is a programming error (fatal).
class StateBorrow {
public:
    explicit StateBorrow(FreeCamState& s);
    ~StateBorrow() { s_.borrowed = false; }
    StateBorrow(const StateBorrow&) = delete;
    StateBorrow& operator=(const StateBorrow&) = delete;

private:
    FreeCamState& s_;
};

// The state shared by the Actions, the callbacks and the menu page; freed
// with the last handler that holds it. Game thread only.
struct SharedCell {
    FreeCamState state;
    u32 refs = 0;
};

class StateRef {
public:
    explicit StateRef(SharedCell* cell) : cell_(cell) { ++cell_->refs; }
    StateRef(const StateRef& other) : cell_(other.cell_) { ++cell_->refs; }
    StateRef& operator=(const StateRef&) = delete;
    ~StateRef();
    FreeCamState& operator*() const { return cell_->state; }

private:
    SharedCell* cell_;
};

// The operations below each borrow the state for their own length.
void toggle_camera(FreeCamState& s, runtime::Runtime& rt, u64 now_ms);
void switch_on(FreeCamState& s, runtime::Runtime& rt, u64 now_ms);
void switch_off(FreeCamState& s, runtime::Runtime& rt, u64 now_ms, bool announce);
void reset_view(FreeCamState& s);
void toggle_follow(FreeCamState& s, runtime::Runtime& rt, u64 now_ms);
void toggle_hud(FreeCamState& s, runtime::Runtime& rt, u64 now_ms);
// The tick callback's work, every 16 ms.
void camera_tick(FreeCamState& s, runtime::Runtime& rt, u64 now_ms);
// The start callback: hooks, the ready line.
void camera_start(FreeCamState& s);
void on_unload(FreeCamState& s, runtime::Runtime& rt, u64 now_ms);
// A toast when the settings allow them.
void show_toast(const FreeCamState& s, std::string_view text);
// Saves the settings; a save that fails writes its line every time and
// shows a notice in the game's feed at most every 10 s, toasts on or off.
void save_settings(FreeCamState& s, runtime::Runtime& rt, u64 now_ms);

// Registers the Actions, the start callback (which adds the tick) and the
// unload callback, all sharing one state, and hands that state on for the
// menu page.
StateRef register_camera(runtime::Registration& reg);

// ---- The same steps on a state its caller has borrowed ----
// (for the camera path and the saved views, paths.h)

Situation look_around(FreeCamState& s, u64 now_ms);
// Switches on; `at`, when given, is the view it starts from instead of the
// game's camera.
void switch_on_now(FreeCamState& s, runtime::Runtime& rt, u64 now_ms, const CameraView* at = nullptr);
// What the camera shows now: the render side's last pose, or the game
// thread's own; the game's camera while the free camera is off.
CameraView current_view(const FreeCamState& s);
// Starts the flight over from `view` on both sides (no glide from where it
// was), and borrows the streaming focus there as switching on does.
void move_camera_to(FreeCamState& s, runtime::Runtime& rt, const CameraView& view, u64 now_ms);

}  // namespace orvix::freecam
