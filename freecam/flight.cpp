#include "freecam/flight.h"

#include <bit>

#include "rt/buttons.h"

namespace orvix::freecam {
namespace {

bool finite(float v) { return __builtin_isfinite(v); }

float abs_of(float v) { return v < 0 ? -v : v; }

// Clamped into lo..hi; a value that is not finite counts as 0 (inside the
// range), so one broken reading can't poison the pose.
float clamp_or_zero(float v, float lo, float hi) {
    if (!finite(v)) v = 0;
    return v < lo ? lo : v > hi ? hi : v;
}

float clamp_unit(float v) { return clamp_or_zero(v, -1.0f, 1.0f); }

// A clamp that lets NaN through, for values repaired later.
float clamp_to(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

float curve(float v) { return 0.35f * v + 0.65f * v * v * v; }

float dead_zone(float v, float dz) {
    v = clamp_unit(v);
    float m = abs_of(v);
    if (m <= dz) return 0;
    float r = (m - dz) / (1.0f - dz);
    return v < 0 ? -r : r;
}

float trigger(float v) {
    v = clamp_or_zero(v, 0.0f, 1.0f);
    return v <= 0.06f ? 0.0f : (v - 0.06f) / 0.94f;
}

float key(bool down) { return down ? 1.0f : 0.0f; }

bool at_rest(const PadState& pad) {
    u32 any = std::bit_cast<u32>(pad.lx) | std::bit_cast<u32>(pad.ly) | std::bit_cast<u32>(pad.rx) |
              std::bit_cast<u32>(pad.ry) | std::bit_cast<u32>(pad.lt) | std::bit_cast<u32>(pad.rt);
    return any == 0;
}


bool target_counts(const Target& target) { return target.valid && game::finite(target.position); }

Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// The only values a combo button can be part of: a button that is part of the
// toggle combo only counts alone, so pressing the combo never zooms or resets.
bool button_alone(u16 buttons, u16 button, u16 combo_mask) {
    if (!(buttons & button)) return false;
    if (!(combo_mask & button)) return true;
    return (buttons & combo_mask & ~button) == 0;
}

}  // namespace

float fov_or_default(float fov) { return finite(fov) ? clamp_to(fov, kFovMin, kFovMax) : kFovFallback; }

FlightTuning flight_tuning(const CameraSettings& settings) {
    auto tuned = [&settings](const CameraRow& row) { return inside_range(row, settings.*row.place.number); };
    FlightTuning t;
    t.move_speed = tuned(camera_setting("move_speed"));
    t.slow_mult = tuned(camera_setting("slow_mult"));
    t.fast_mult = tuned(camera_setting("fast_mult"));
    t.look_sens = tuned(camera_setting("look_sens"));
    t.mouse_sens = tuned(camera_setting("mouse_sens"));
    t.smoothing = tuned(camera_setting("smoothing"));
    t.deadzone = tuned(camera_setting("deadzone"));
    t.default_fov = tuned(camera_setting("default_fov"));
    t.combo_mask = settings.combo_mask;
    t.invert_y = settings.invert_y;
    t.mouse_look = settings.mouse_look;
    t.follow_player = settings.follow_player;
    return t;
}

// ---- Maths ----

float remainder_of(float a, float b) {
    if (!finite(a)) return a - a;
    float r = abs_of(a);
    if (r >= b) {
        // Long division by doublings of b: each subtraction is exact, so the
        // remainder is too, however large `a` is.
        float d = b;
        while (d <= r * 0.5f) d *= 2.0f;
        while (d >= b) {
            if (r >= d) r -= d;
            d *= 0.5f;
        }
    }
    return a < 0 ? -r : r;
}

float wrap_angle(float a) {
    // Most angles a step sees are in range already and come back as they
    // are (the remainder of a smaller angle is the angle itself).
    if (a > -kPi && a <= kPi) return a;
    float r = remainder_of(a, kTwoPi);
    if (r <= -kPi) r += kTwoPi;
    if (r > kPi) r -= kTwoPi;
    return r;
}

float sin_of(float a) {
    float s, c;
    sin_cos(a, s, c);
    return s;
}

float cos_of(float a) {
    float s, c;
    sin_cos(a, s, c);
    return c;
}

float exp_neg(float x) {
    if (x >= 12.0f) return 0;
    float y = x / 16.0f;
    float p = 1 - y + y * y / 2 - y * y * y / 6 + y * y * y * y / 24 - y * y * y * y * y / 120;
    if (p > 1) p = 1;
    p *= p;  // ^2
    p *= p;  // ^4
    p *= p;  // ^8
    p *= p;  // ^16
    return p;
}

// ---- What a step and an orbit share ----
// Always inlined into the step, which runs every rendered frame; the orbit
// reaches them through the functions of the header.
namespace {

[[gnu::always_inline]] inline void turn(float& yaw, float& pitch, const FlightInput& in, const FlightTuning& tuning,
                                        float dt, float pitch_limit) {
    float m = tuning.mouse_look ? tuning.mouse_sens * 0.0024f : 0.0f;
    float k = tuning.look_sens * 2.25f;
    yaw = wrap_angle(yaw - in.look_x * k * dt - in.mouse_dx * m);
    float d_pitch = in.look_y * k * dt - in.mouse_dy * m;
    if (tuning.invert_y) d_pitch = -d_pitch;
    pitch = clamp_to(pitch + d_pitch, -pitch_limit, pitch_limit);
}

[[gnu::always_inline]] inline void roll_zoom(float& roll, float& fov, const FlightInput& in,
                                             const FlightTuning& tuning, float dt) {
    if (in.reset) {
        roll = 0;
        fov = fov_or_default(tuning.default_fov);
    }
    float d_roll = in.roll * 1.35f * dt;
    if (d_roll != 0) roll = wrap_angle(roll + d_roll);
    // A wheel notch towards the player widens the view.
    float d_fov = static_cast<float>(in.wheel) * -3.0f + in.zoom * 42.0f * dt;
    if (d_fov != 0) fov = clamp_to(fov + d_fov, kFovMin, kFovMax);
}

[[gnu::always_inline]] inline float speed_of(const FlightInput& in, const FlightTuning& tuning) {
    // Both modifiers together cancel out.
    float s = 1.0f;
    if (in.slow && !in.fast) s = tuning.slow_mult;
    if (in.fast && !in.slow) s = tuning.fast_mult;
    return tuning.move_speed * s;
}

// False when the smoothing is off.
[[gnu::always_inline]] inline bool share_of(SmoothingRate& memo, float smoothing, float dt, float& share) {
    if (!finite(smoothing) || smoothing <= 0.01f) return false;
    // The rate hangs on the setting alone, which hardly ever changes.
    u32 setting_bits = std::bit_cast<u32>(smoothing);
    if (!memo.have || memo.setting_bits != setting_bits) {
        memo.rate = 32.0f * exp_neg(2.3f * (smoothing < 0.9f ? smoothing : 0.9f));
        memo.setting_bits = setting_bits;
        memo.have = true;
    }
    share = clamp_to(1.0f - exp_neg(memo.rate * dt), 0.0f, 1.0f);
    return true;
}

[[gnu::always_inline]] inline float smooth_angle(float shown, float raw, float share) {
    return wrap_angle(shown + wrap_angle(raw - shown) * share);
}

}  // namespace

// ---- Input ----

FlightInput map_input(const KeyState& keys, const PadState& pad, const MouseTotals& mouse,
                      const FlightTuning& tuning, ResetLatch& latch) {
    // A controller at rest (every analog value +0, as no controller at all
    // leaves them) gives +0 for every stick and for the triggers' difference,
    // through the dead zone, the curve and the trigger's lead alike.
    float lx = 0, ly = 0, rx = 0, ry = 0, triggers = 0;
    if (!at_rest(pad)) {
        float dz = clamp_or_zero(tuning.deadzone, 0.0f, 0.9f);
        lx = curve(dead_zone(pad.lx, dz));
        ly = curve(dead_zone(pad.ly, dz));
        rx = curve(dead_zone(pad.rx, dz));
        ry = curve(dead_zone(pad.ry, dz));
        triggers = trigger(pad.rt) - trigger(pad.lt);
    }
    u16 b = pad.buttons;
    u16 combo = tuning.combo_mask;

    FlightInput in;
    float zoom_keys = key(keys.zoom_out) - key(keys.zoom_in);
    if (at_rest(pad)) {
        // Keys alone: -1, 0 or 1 each, already in range (and +0 as the sums
        // with a resting stick give).
        in.move_x = key(keys.right) - key(keys.left);
        in.move_y = key(keys.forward) - key(keys.back);
        in.move_z = key(keys.up) - key(keys.down);
        in.zoom = zoom_keys;
    } else {
        in.move_x = clamp_unit(lx + key(keys.right) - key(keys.left));
        in.move_y = clamp_unit(ly + key(keys.forward) - key(keys.back));
        in.move_z = clamp_unit(triggers + key(keys.up) - key(keys.down));
        in.look_x = rx;
        in.look_y = ry;
        if (button_alone(b, buttons::kDPadUp, combo)) {
            in.zoom = clamp_unit(zoom_keys - in.look_y);
            in.look_y = 0;
        } else {
            in.zoom = clamp_unit(zoom_keys);
        }
    }
    in.roll = clamp_unit(key(keys.roll_right) - key(keys.roll_left) + key(b & buttons::kDPadRight) -
                         key(b & buttons::kDPadLeft));
    in.slow = keys.slow || (b & buttons::kLB);
    in.fast = keys.fast || (b & buttons::kRB);

    bool reset_held = keys.reset || button_alone(b, buttons::kDPadDown, combo);
    in.reset = reset_held && !latch.held;
    latch.held = reset_held;

    if (tuning.mouse_look) {
        in.mouse_dx = finite(mouse.dx) ? mouse.dx : 0;
        in.mouse_dy = finite(mouse.dy) ? mouse.dy : 0;
        in.wheel = mouse.wheel;
    }
    return in;
}

// ---- The step ----

void init_flight(FlightState& state, const CameraView& view, const Target& target, bool following) {
    Pose p;
    p.position = {view.x, view.y, view.z};
    if (!game::finite(p.position)) p.position = {};
    p.yaw = finite(view.yaw) ? wrap_angle(view.yaw) : 0;
    p.roll = finite(view.roll) ? wrap_angle(view.roll) : 0;
    p.pitch = finite(view.pitch) ? clamp_to(view.pitch, -kPitchLimit, kPitchLimit) : 0;
    p.fov = fov_or_default(view.fov);
    state.raw = p;
    state.smoothed = p;
    state.initialised = true;
    if (target_counts(target)) {
        state.target_valid = 1;
        state.target = target.position;
        state.following = following;
        state.offset = sub(p.position, target.position);
    } else {
        state.target_valid = 0;
        state.target = {};
        state.following = false;
        state.offset = {};
    }
}

CameraView step(FlightState& state, const FlightInput& in, const FlightTuning& tuning, const Target& target,
                float dt) {
    if (!state.initialised) init_flight(state, CameraView{}, target, false);
    dt = finite(dt) ? clamp_to(dt, 0.0005f, 0.05f) : kFallbackDt;
    Pose& raw = state.raw;

    // Follow.
    bool counts = target_counts(target);
    if (tuning.follow_player && counts && !state.following) {
        state.offset = sub(raw.position, target.position);
        state.following = true;
    }
    if (state.following && (!tuning.follow_player || !counts)) {
        // Left where it was last shown: the target it was following plus the
        // offset. With no target ever stored, the current one if it counts,
        // else the camera simply stays.
        if (state.target_valid)
            raw.position = add(state.target, state.offset);
        else if (counts)
            raw.position = add(target.position, state.offset);
        state.following = false;
    }
    if (counts) {
        state.target = target.position;
        state.target_valid = 1;
    }

    // Look, reset, roll and zoom.
    turn(raw.yaw, raw.pitch, in, tuning, dt, kPitchLimit);
    roll_zoom(raw.roll, raw.fov, in, tuning, dt);

    float speed = speed_of(in, tuning);

    // Movement in the camera's basis; up and down along world Z.
    const Basis& b = basis(raw.pitch, raw.roll, raw.yaw, state.movement_basis);
    float f = speed * dt;
    Vec3 delta = {(in.move_x * b.right.x + in.move_y * b.forward.x) * f,
                  (in.move_x * b.right.y + in.move_y * b.forward.y) * f,
                  (in.move_x * b.right.z + in.move_y * b.forward.z) * f + in.move_z * f};

    if (state.following) {
        state.offset = add(state.offset, delta);
        raw.position = add(counts ? target.position : state.target, state.offset);
    } else {
        raw.position = add(raw.position, delta);
    }

    // Smoothing.
    Pose& sm = state.smoothed;
    if (float a; share_of(state.smoothing, tuning.smoothing, dt, a)) {
        sm.position.x = smoothed(sm.position.x, raw.position.x, a);
        sm.position.y = smoothed(sm.position.y, raw.position.y, a);
        sm.position.z = smoothed(sm.position.z, raw.position.z, a);
        sm.pitch = smoothed(sm.pitch, raw.pitch, a);
        sm.fov = smoothed(sm.fov, raw.fov, a);
        sm.yaw = smooth_angle(sm.yaw, raw.yaw, a);
        sm.roll = smooth_angle(sm.roll, raw.roll, a);
    } else {
        sm = raw;
    }

    // Repair: a pose that went bad starts over at a known place instead of
    // staying lost for good. Looked at one by one only when one of them is
    // bad (the sum of each v - v is 0 only when all are finite).
    float all_finite = (sm.position.x - sm.position.x) + (sm.position.y - sm.position.y) +
                       (sm.position.z - sm.position.z) + (sm.pitch - sm.pitch) + (raw.pitch - raw.pitch) +
                       (sm.yaw - sm.yaw) + (raw.yaw - raw.yaw) + (sm.roll - sm.roll) + (raw.roll - raw.roll) +
                       (sm.fov - sm.fov);
    if (all_finite != 0.0f) {
        if (!game::finite(sm.position)) {
            raw.position = sm.position = {};
            // A following camera would recompute the same bad position from
            // its offset next step; it flies freely from the origin instead.
            state.following = false;
            state.offset = {};
        }
        if (!finite(sm.pitch) || !finite(raw.pitch)) raw.pitch = sm.pitch = 0;
        if (!finite(sm.yaw) || !finite(raw.yaw)) raw.yaw = sm.yaw = 0;
        if (!finite(sm.roll) || !finite(raw.roll)) raw.roll = sm.roll = 0;
        if (!finite(sm.fov)) raw.fov = sm.fov = kFovFallback;
    }

    CameraView v;
    v.x = sm.position.x;
    v.y = sm.position.y;
    v.z = sm.position.z;
    v.pitch = clamp_to(sm.pitch, -kShownPitchLimit, kShownPitchLimit);
    v.roll = sm.roll;
    v.yaw = sm.yaw;
    v.fov = clamp_to(sm.fov, kFovMin, kFovMax);
    return v;
}

// ---- Shared with the orbit ----

void look(float& yaw, float& pitch, const FlightInput& in, const FlightTuning& tuning, float dt, float pitch_limit) {
    turn(yaw, pitch, in, tuning, dt, pitch_limit);
}

void roll_and_zoom(float& roll, float& fov, const FlightInput& in, const FlightTuning& tuning, float dt) {
    roll_zoom(roll, fov, in, tuning, dt);
}

float flight_speed(const FlightInput& in, const FlightTuning& tuning) { return speed_of(in, tuning); }

std::optional<float> smoothing_share(SmoothingRate& memo, float smoothing, float dt) {
    float a;
    if (!share_of(memo, smoothing, dt, a)) return std::nullopt;
    return a;
}

float smoothed_angle(float shown, float raw, float share) { return smooth_angle(shown, raw, share); }

// ---- Time steps ----

float render_dt(StepClock& clock, u64 now_us) {
    bool first = !clock.started;
    u64 last = clock.last;
    clock.last = now_us;
    clock.started = true;
    if (first) return kFallbackDt;
    // A clock that went back counts as no time passed.
    u64 elapsed = now_us > last ? now_us - last : 0;
    if (elapsed > 250000) return kFallbackDt;
    return clamp_to(static_cast<float>(elapsed) * 1.0e-6f, 0.0005f, 0.05f);
}

float game_dt(StepClock& clock, u64 now_us) {
    bool first = !clock.started;
    u64 last = clock.last;
    clock.last = now_us;
    clock.started = true;
    if (first || now_us <= last) return kFallbackDt;
    return clamp_to(static_cast<float>(now_us - last) * 1.0e-6f, 0.001f, 0.05f);
}

}  // namespace orvix::freecam
