#include "freecam/look_at.h"

#include <immintrin.h>

#include "runtime/game/orientation.h"

namespace orvix::freecam {
namespace {

constexpr double kPiD = 3.14159265358979323846;
constexpr double kHalfPiD = 1.57079632679489661923;
constexpr double kQuarterPiD = 0.78539816339744830962;
constexpr double kTanEighthPi = 0.41421356237309504880;

// Nearer than a micrometre the target is where the camera is; within a
// millionth of the distance from the vertical it is straight above or below.
constexpr double kSamePointSquared = 1e-12;
constexpr double kVerticalSquared = 1e-12;

// The line from the camera to the centre on entering an orbit may be as
// steep as straight up or down: just short of a right angle, so that its
// cosine stays above 0.
constexpr float kSteepestPitch = 1.5707963f;

// A camera entering the orbit from beyond its farthest distance (or inside
// its nearest) goes to it at this pace on average, or over the lock's turn
// when that is longer.
constexpr double kEntryMetresPerSecond = 100.0;

bool finite(float v) { return __builtin_isfinite(v); }
bool finite(double v) { return __builtin_isfinite(v); }
bool finite(const Point& p) { return finite(p.x) && finite(p.y) && finite(p.z); }

float clamp_to(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }
double clamp_to(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }
double abs_of(double v) { return v < 0 ? -v : v; }

// Seconds clamped as a flight step clamps them.
float step_seconds(float dt) { return finite(dt) ? clamp_to(dt, 0.0005f, 0.05f) : kFallbackDt; }

// How much of a lock's turn is still to go after `turned` of `seconds`: 1 at
// the start, 0 at the end and ever after, easing in and out between.
float turn_left(float turned, float seconds) {
    float w = turned / seconds;
    if (!(w < 1.0f)) return 0.0f;
    if (w <= 0.0f) return 1.0f;
    return 1.0f - w * w * (3.0f - 2.0f * w);
}

Point reading_point(const TargetReading& r) { return {r.x, r.y, r.z}; }

// atan of t in 0..1: brought within tan(pi/8) by atan(t) = pi/4 + atan((t-1)/(t+1)),
// halved once more by atan(t) = 2 atan(t / (1 + sqrt(1 + t^2))), then the
// series to the 17th power, whose next term is below 1e-14.
double atan_unit(double t) {
    double base = 0;
    if (t > kTanEighthPi) {
        base = kQuarterPiD;
        t = (t - 1) / (t + 1);
    }
    double u = t / (1 + sqrt_of(1 + t * t));
    double u2 = u * u;
    double series =
        1 + u2 * (-1.0 / 3 + u2 * (1.0 / 5 + u2 * (-1.0 / 7 + u2 * (1.0 / 9 + u2 * (-1.0 / 11 + u2 * (1.0 / 13 +
        u2 * (-1.0 / 15 + u2 * (1.0 / 17))))))));
    return base + 2 * u * series;
}

// Where the camera stands `distance` behind `centre` along the forward
// vector of `yaw` and `pitch`.
Point behind(const Point& centre, float yaw, float pitch, double distance) {
    float sy, cy, sp, cp;
    runtime::sin_cos(yaw, sy, cy);
    runtime::sin_cos(pitch, sp, cp);
    return {centre.x + distance * sy * cp, centre.y - distance * cp * cy, centre.z - distance * sp};
}

// The view of the orbit as it is shown: the camera on the line of its yaw and
// pitch, with whatever of the entry is left.
CameraView orbit_view(const OrbitState& s, const Point& centre) {
    float left = turn_left(s.turned, kLockTurnSeconds);
    float pitch = s.shown.pitch + s.entry_pitch * left;
    double distance = static_cast<double>(s.shown.distance) +
                      static_cast<double>(s.entry_distance) * turn_left(s.turned, s.entry_distance_seconds);
    Point at = behind(centre, s.shown.yaw, pitch, distance);
    CameraView v;
    v.x = static_cast<float>(at.x);
    v.y = static_cast<float>(at.y);
    v.z = static_cast<float>(at.z);
    v.pitch = clamp_to(pitch + s.turn_pitch * left, -kPitchLimit, kPitchLimit);
    v.roll = s.shown.roll;
    v.yaw = wrap_angle(s.shown.yaw + s.turn_yaw * left);
    v.fov = clamp_to(s.shown.fov, kFovMin, kFovMax);
    return v;
}

}  // namespace

// ---- The target ----

void lock_target(PublishedTarget& target, u32 lock, LookMode mode) {
    target = {};
    target.lock = lock;
    target.mode = static_cast<u32>(mode);
}

bool add_reading(PublishedTarget& target, const Point& head, u64 now_us) {
    if (!finite(head)) return false;
    TargetReading r;
    r.x = head.x;
    r.y = head.y;
    r.z = head.z;
    r.time_us = now_us;
    if (target.readings > 0 && now_us == target.newer.time_us) {
        target.newer = r;
    } else if (target.readings > 0 && now_us > target.newer.time_us) {
        target.older = target.newer;
        target.newer = r;
        target.readings = 2;
    } else {
        target.older = {};
        target.newer = r;
        target.readings = 1;
    }
    return true;
}

std::optional<Point> target_at(const PublishedTarget& target, u64 now_us) {
    if (target.lock == 0 || target.readings == 0) return std::nullopt;
    Point newer = reading_point(target.newer);
    if (!finite(newer)) return std::nullopt;
    u64 from = target.older.time_us;
    u64 to = target.newer.time_us;
    if (target.readings < 2 || to <= from || to - from > kLongestReadingGapUs) return newer;
    Point older = reading_point(target.older);
    Point d{newer.x - older.x, newer.y - older.y, newer.z - older.z};
    double gap = static_cast<double>(to - from);
    double most = kFastestTargetMetresPerSecond * gap * 1e-6;
    // Not finite, or too fast to be a motion: no line to follow.
    if (!(d.x * d.x + d.y * d.y + d.z * d.z <= most * most)) return newer;
    // 0 at the older reading, 1 at the newer, 2 a whole gap beyond it.
    // Further than the next reading's lateness allows, the target stays.
    double s = now_us > from ? static_cast<double>(now_us - from) / gap : 0.0;
    if (s > 1 + kMostGapsAhead) s = 1 + kMostGapsAhead;
    return Point{older.x + d.x * s, older.y + d.y * s, older.z + d.z * s};
}

// ---- Aim ----

Aim aim_at(const Point& from, const Point& to, Aim last, float pitch_limit) {
    double dx = to.x - from.x;
    double dy = to.y - from.y;
    double dz = to.z - from.z;
    double level = dx * dx + dy * dy;
    double whole = level + dz * dz;
    if (!(whole > kSamePointSquared)) return last;
    Aim a;
    if (level <= whole * kVerticalSquared) {
        a.yaw = last.yaw;
        a.pitch = dz > 0 ? pitch_limit : -pitch_limit;
        return a;
    }
    // forward = (-sin yaw cos pitch, cos yaw cos pitch, sin pitch)
    a.yaw = wrap_angle(static_cast<float>(atan2_of(-dx, dy)));
    a.pitch = clamp_to(static_cast<float>(atan2_of(dz, sqrt_of(level))), -pitch_limit, pitch_limit);
    return a;
}

// ---- Fly freely, keep looking ----

CameraView keep_looking(LookState& state, const CameraView& pose, const Point& target, float dt) {
    Aim own = finite(pose.yaw) && finite(pose.pitch) ? Aim{pose.yaw, pose.pitch} : Aim{};
    Aim aim = aim_at(point_of(pose), target, state.started ? state.last : own);
    if (!state.started) {
        state.started = true;
        state.turn_yaw = wrap_angle(own.yaw - aim.yaw);
        state.turn_pitch = own.pitch - aim.pitch;
        state.turned = 0;
    } else if (state.turned < kLockTurnSeconds) {
        state.turned += step_seconds(dt);
    }
    state.last = aim;
    float left = turn_left(state.turned, kLockTurnSeconds);
    CameraView v = pose;
    v.yaw = wrap_angle(aim.yaw + state.turn_yaw * left);
    v.pitch = clamp_to(aim.pitch + state.turn_pitch * left, -kPitchLimit, kPitchLimit);
    return v;
}

void steer(FlightState& flight, const CameraView& aimed) {
    if (!finite(aimed.yaw) || !finite(aimed.pitch)) return;
    float yaw = wrap_angle(aimed.yaw);
    float pitch = clamp_to(aimed.pitch, -kPitchLimit, kPitchLimit);
    flight.raw.yaw = flight.smoothed.yaw = yaw;
    flight.raw.pitch = flight.smoothed.pitch = pitch;
}

void drop_look(FlightInput& input) {
    input.look_x = 0;
    input.look_y = 0;
    input.mouse_dx = 0;
    input.mouse_dy = 0;
}

// ---- Orbit ----

void enter_orbit(OrbitState& state, const CameraView& view, const Point& centre) {
    Point at = point_of(view);
    Aim own{finite(view.yaw) ? wrap_angle(view.yaw) : 0.0f,
            finite(view.pitch) ? clamp_to(view.pitch, -kPitchLimit, kPitchLimit) : 0.0f};
    Aim line = aim_at(at, centre, own, kSteepestPitch);
    double dx = centre.x - at.x;
    double dy = centre.y - at.y;
    double dz = centre.z - at.z;
    double distance = sqrt_of(dx * dx + dy * dy + dz * dz);
    if (!finite(distance)) distance = kOrbitNearest;

    OrbitPose p;
    p.yaw = line.yaw;
    p.pitch = clamp_to(line.pitch, -kOrbitPitchLimit, kOrbitPitchLimit);
    p.distance = static_cast<float>(clamp_to(distance, static_cast<double>(kOrbitNearest),
                                             static_cast<double>(kOrbitFarthest)));
    p.roll = finite(view.roll) ? wrap_angle(view.roll) : 0.0f;
    p.fov = fov_or_default(view.fov);
    state.raw = p;
    state.shown = p;
    state.entry_pitch = line.pitch - p.pitch;
    state.entry_distance = static_cast<float>(distance - static_cast<double>(p.distance));
    state.entry_distance_seconds = static_cast<float>(
        clamp_to(abs_of(distance - p.distance) / kEntryMetresPerSecond, static_cast<double>(kLockTurnSeconds), 1e6));
    state.turn_yaw = wrap_angle(own.yaw - line.yaw);
    state.turn_pitch = own.pitch - line.pitch;
    state.turned = 0;
    state.view = finite(centre) ? orbit_view(state, centre) : view;
}

CameraView orbit_step(OrbitState& state, const FlightInput& in, const FlightTuning& tuning, const Point& centre,
                      float dt) {
    if (!finite(centre)) return state.view;
    dt = step_seconds(dt);
    OrbitPose& raw = state.raw;

    roll_and_zoom(raw.roll, raw.fov, in, tuning, dt);
    look(raw.yaw, raw.pitch, in, tuning, dt, kOrbitPitchLimit);

    float speed = flight_speed(in, tuning);
    if (in.move_x != 0 || in.move_z != 0) {
        float sp, cp;
        runtime::sin_cos(raw.pitch, sp, cp);
        double radius = static_cast<double>(raw.distance) * cp;  // above 0: pitch within 80 degrees
        // Left and right go round the circle at flying speed, never turning
        // faster than looking does.
        if (in.move_x != 0) {
            double rate = static_cast<double>(speed) / radius;
            double fastest = static_cast<double>(tuning.look_sens) * 2.25;
            if (rate > fastest) rate = fastest;
            raw.yaw = wrap_angle(raw.yaw + static_cast<float>(in.move_x * rate * dt));
        }
        // Up and down lift the camera straight up and down, still looking at
        // the centre: the orbit goes round higher or lower.
        if (in.move_z != 0) {
            double height = -static_cast<double>(raw.distance) * sp + static_cast<double>(in.move_z * speed * dt);
            raw.pitch = clamp_to(static_cast<float>(atan2_of(-height, radius)), -kOrbitPitchLimit, kOrbitPitchLimit);
            raw.distance = static_cast<float>(sqrt_of(radius * radius + height * height));
        }
    }
    raw.distance = clamp_to(raw.distance - in.move_y * speed * dt, kOrbitNearest, kOrbitFarthest);

    OrbitPose& sm = state.shown;
    if (std::optional<float> share = smoothing_share(state.smoothing, tuning.smoothing, dt)) {
        float a = *share;
        sm.yaw = smoothed_angle(sm.yaw, raw.yaw, a);
        sm.pitch = smoothed(sm.pitch, raw.pitch, a);
        sm.distance = smoothed(sm.distance, raw.distance, a);
        sm.roll = smoothed_angle(sm.roll, raw.roll, a);
        sm.fov = smoothed(sm.fov, raw.fov, a);
    } else {
        sm = raw;
    }

    if (state.turned < kLockTurnSeconds || state.turned < state.entry_distance_seconds) state.turned += dt;
    state.view = orbit_view(state, centre);
    return state.view;
}

// ---- Choosing a target ----

PickView pick_view(const CameraView& camera, speech::ScreenSize screen) {
    runtime::Orientation o = runtime::orientation_basis(camera.pitch, camera.roll, camera.yaw);
    return {speech::CameraFrame{{camera.x, camera.y, camera.z}, o.right, o.forward, o.up,
                                speech::half_fov_tangent(camera.fov)},
            screen};
}

namespace {

bool farther_out(const CentreRank& a, const CentreRank& b) {
    return a.score > b.score || (a.score == b.score && a.index > b.index);
}

}  // namespace

std::optional<CentreRank> next_nearest_centre(std::span<const Vec3> heads, const PickView& view,
                                              std::optional<CentreRank> after) {
    float w = view.screen.width;
    float h = view.screen.height;
    std::optional<CentreRank> best;
    for (usize i = 0; i < heads.size(); ++i) {
        const Vec3& head = heads[i];
        if (!game::finite(head) || !(speech::distance(head, view.camera.position) <= kPickRange)) continue;
        speech::ScreenPoint p = speech::project(head, view.camera, view.screen);
        // On the picture itself, not in the margin around it.
        if (!p.on_screen || !(p.x >= 0 && p.x <= w && p.y >= 0 && p.y <= h)) continue;
        float dx = p.x - w * 0.5f;
        float dy = p.y - h * 0.5f;
        CentreRank rank{dx * dx + dy * dy, i};
        if (after && !farther_out(rank, *after)) continue;
        if (!best || farther_out(*best, rank)) best = rank;
    }
    return best;
}

// ---- Maths ----

double sqrt_of(double v) { return v > 0 ? _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(v))) : 0.0; }

double atan2_of(double y, double x) {
    double ax = abs_of(x);
    double ay = abs_of(y);
    if (ax == 0 && ay == 0) return 0;
    double a = ay <= ax ? atan_unit(ay / ax) : kHalfPiD - atan_unit(ax / ay);
    if (x < 0) a = kPiD - a;
    return y < 0 ? -a : a;
}

}  // namespace orvix::freecam
