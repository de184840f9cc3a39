// The flight model: keyboard, mouse and controller turned into a camera pose
// once per step. The same code runs on the render side (once per rendered
// frame) and on the game thread (once per tick), each with its own state.
//
// World coordinates are Z-up. Yaw 0 looks along +Y, positive yaw turns left
// (counter-clockwise seen from above), positive pitch looks up. Angles are in
// radians, the field of view in degrees.
//
// A step allocates nothing, calls no game function and no maths library: the
// render side runs it up to 240 times a second inside the game's render path.
#pragma once

#include <optional>

#include "freecam/settings.h"
#include "rt/command.h"
#include "rt/types.h"
#include "runtime/game/orientation.h"

namespace orvix::freecam {

using game::Vec3;

inline constexpr float kPi = 3.14159265358979f;
inline constexpr float kTwoPi = 6.28318530717959f;
// How far the camera may pitch while flying, and what is ever shown: never
// quite straight up or down, where the basis would lose its yaw.
inline constexpr float kPitchLimit = 1.5358897f;      // 88 degrees
inline constexpr float kShownPitchLimit = 1.5607964f;  // pi/2 - 0.01
// The field of view the camera shows stays within the range of its default
// setting, and a broken one becomes that setting's default.
inline constexpr float kFovMin = camera_setting("default_fov").min.number;
inline constexpr float kFovMax = camera_setting("default_fov").max.number;
inline constexpr float kFovFallback = camera_setting("default_fov").fallback.number;

// The settings a step uses, each already inside its range; before the first
// snapshot, the settings' defaults.
struct FlightTuning {
    float move_speed = camera_setting("move_speed").fallback.number;
    float slow_mult = camera_setting("slow_mult").fallback.number;
    float fast_mult = camera_setting("fast_mult").fallback.number;
    float look_sens = camera_setting("look_sens").fallback.number;
    float mouse_sens = camera_setting("mouse_sens").fallback.number;
    float smoothing = camera_setting("smoothing").fallback.number;
    float deadzone = camera_setting("deadzone").fallback.number;
    float default_fov = camera_setting("default_fov").fallback.number;
    u16 combo_mask = static_cast<u16>(camera_setting("pad_combo").fallback.whole);
    bool invert_y = camera_setting("invert_y").fallback.flag;
    bool mouse_look = camera_setting("mouse_look").fallback.flag;
    bool follow_player = camera_setting("follow_player").fallback.flag;

    friend bool operator==(const FlightTuning&, const FlightTuning&) = default;
};

// Clamped to each setting's range; a value that is not finite takes its default.
FlightTuning flight_tuning(const CameraSettings& settings);

// The merged controller: sticks -1..1 (up positive), triggers 0..1, buttons in
// the layout of `buttons.h`.
struct PadState {
    float lx = 0;
    float ly = 0;
    float rx = 0;
    float ry = 0;
    float lt = 0;
    float rt = 0;
    u16 buttons = 0;
    bool any = false;
};

// True while one of each meaning's keys is down.
struct KeyState {
    bool forward = false;     // W
    bool back = false;        // S
    bool left = false;        // A
    bool right = false;       // D
    bool up = false;          // E, Space
    bool down = false;        // Q, Ctrl
    bool slow = false;        // Alt
    bool fast = false;        // Shift
    bool roll_left = false;   // comma
    bool roll_right = false;  // period
    bool zoom_in = false;     // numpad plus, equals
    bool zoom_out = false;    // numpad minus, minus
    bool reset = false;       // R
};

// The raw mouse gathered since the last step.
struct MouseTotals {
    float dx = 0;
    float dy = 0;
    i32 wheel = 0;
};

// What one step consumes.
struct FlightInput {
    float move_x = 0;
    float move_y = 0;
    float move_z = 0;
    float look_x = 0;
    float look_y = 0;
    float mouse_dx = 0;  // raw counts
    float mouse_dy = 0;
    float roll = 0;
    float zoom = 0;
    i32 wheel = 0;  // notches
    bool slow = false;
    bool fast = false;
    bool reset = false;
};

struct CameraView {
    float x = 0;
    float y = 0;
    float z = 0;
    float pitch = 0;
    float roll = 0;
    float yaw = 0;
    float fov = kFovFallback;

    friend bool operator==(const CameraView&, const CameraView&) = default;
};

// All seven values finite: v - v is 0 for a finite v and NaN otherwise, and
// a sum with a NaN in it is NaN, so one comparison takes all seven. Inline:
// every rendered frame asks it.
inline bool usable(const CameraView& v) {
    float zero = (v.x - v.x) + (v.y - v.y) + (v.z - v.z) + (v.pitch - v.pitch) + (v.roll - v.roll) +
                 (v.yaw - v.yaw) + (v.fov - v.fov);
    return zero == 0.0f;
}

struct Pose {
    Vec3 position;
    float yaw = 0;
    float pitch = 0;
    float roll = 0;
    float fov = kFovFallback;
};

// The smoothing's rate per second, kept with the bits of the setting it was
// worked out for: the setting hardly ever changes.
struct SmoothingRate {
    bool have = false;
    u32 setting_bits = 0;
    float rate = 0;
};

struct FlightState {
    u32 target_valid = 0;
    Vec3 target;  // the player's last known position
    Pose raw;
    Pose smoothed;  // what is shown
    Vec3 offset;    // camera minus target while following
    bool initialised = false;
    bool following = false;
    // The sines and cosines of the raw angles the last step moved along;
    // nothing but a shortcut to the same numbers.
    runtime::BasisMemo movement_basis;
    // The smoothing rate of the last step's setting.
    SmoothingRate smoothing;
};

// The player's position this step; `valid` false when there is none.
struct Target {
    Vec3 position;
    bool valid = false;
};

// Held across steps so that the reset fires once per press.
struct ResetLatch {
    bool held = false;
};

FlightInput map_input(const KeyState& keys, const PadState& pad, const MouseTotals& mouse,
                      const FlightTuning& tuning, ResetLatch& latch);

// Resets `state` to `view` (repaired and clamped); follows `target` with the
// camera's current offset when `following` and the target is usable.
void init_flight(FlightState& state, const CameraView& view, const Target& target, bool following);

// One step of `dt` seconds (clamped to 0.0005..0.05). An uninitialised state
// starts from the origin.
CameraView step(FlightState& state, const FlightInput& input, const FlightTuning& tuning,
                const Target& target, float dt);

// ---- What a step does that an orbit around a target does alike ----

// Look input turns `yaw` and `pitch` as a step turns the camera: the stick at
// `look_sens`, the raw mouse at `mouse_sens` while `mouse_look` is on, pitch
// the other way with `invert_y`, and pitch kept within +-`pitch_limit`.
void look(float& yaw, float& pitch, const FlightInput& input, const FlightTuning& tuning, float dt,
          float pitch_limit);

// A step's reset, roll and zoom: a reset puts roll back at 0 and the field of
// view at `default_fov`; roll turns at 1.35 rad/s; zoom moves the field of
// view by 42 degrees a second and 3 degrees a wheel notch, within 15 to 115.
void roll_and_zoom(float& roll, float& fov, const FlightInput& input, const FlightTuning& tuning, float dt);

// The speed the camera moves at: `move_speed`, times `slow_mult` or
// `fast_mult` while only one of the two is held.
float flight_speed(const FlightInput& input, const FlightTuning& tuning);

// The share of the way (0 to 1) from the shown value to the raw one that the
// smoothing goes in a step of `dt`; none when the smoothing is off (0.01 or
// less, or not finite) and the raw value is shown as it is.
std::optional<float> smoothing_share(SmoothingRate& memo, float smoothing, float dt);
inline float smoothed(float shown, float raw, float share) { return shown + (raw - shown) * share; }
// The same for an angle, the short way round across the seam at +-pi.
float smoothed_angle(float shown, float raw, float share);

// The camera's right, forward and up vectors: the runtime's one rotation
// basis, which the speech lines' projection shares.
using Basis = runtime::Orientation;
inline Basis basis(float pitch, float roll, float yaw) { return runtime::orientation_basis(pitch, roll, yaw); }
// The same through a memo of the last angles (`runtime::BasisMemo`), which
// keeps the result.
inline const Basis& basis(float pitch, float roll, float yaw, runtime::BasisMemo& memo) {
    return runtime::orientation_basis(pitch, roll, yaw, memo);
}

// A field of view brought into 15 to 115; not finite gives 50.
float fov_or_default(float fov);

// `a` brought into (-pi, pi]; not finite stays not finite.
float wrap_angle(float a);

// ---- The few functions a step needs, without a maths library ----

// The remainder of `a` / `b` with the sign of `a`, exact; b > 0 and finite.
float remainder_of(float a, float b);
using runtime::sin_cos;
float sin_of(float a);
float cos_of(float a);
// e^(-x) for x >= 0 as p(x/16)^16 with p the fifth-order series, at most 1;
// 0 from 12 on.
float exp_neg(float x);

// ---- Time steps ----

struct StepClock {
    u64 last = 0;
    bool started = false;
};

inline constexpr float kFallbackDt = 1.0f / 60.0f;

// Render side, on the microsecond clock: 1/60 s for the first step and after a
// pause of more than 250 ms (a hitch must not fling the camera), otherwise
// the time elapsed (none when the clock went back) clamped to 0.0005..0.05 s.
float render_dt(StepClock& clock, u64 now_us);

// Game thread, on the same microsecond clock (the tick's milliseconds would
// make steps of 16 and 17 ms out of an even 16.7): 1/60 s for the first step
// and when the clock did not advance, otherwise the time elapsed clamped to
// 0.001..0.05 s.
float game_dt(StepClock& clock, u64 now_us);

}  // namespace orvix::freecam
