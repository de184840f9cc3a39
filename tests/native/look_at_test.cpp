// Looking at a target and orbiting it: the target placed at each frame's time
// from readings taken every tick, the aim at it, straight above and below,
// flying while looking, the orbit's distance, limits, controls and smoothing,
// entering and leaving without a jump, and the choice of a target.
#include "freecam/look_at.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace orvix::freecam {
namespace {

constexpr double kPiD = 3.14159265358979323846;
constexpr float kPitch88 = 1.5358897f;  // 88 degrees
constexpr float kPitch80 = 1.3962634f;  // 80 degrees

double rad(double degrees) { return degrees * kPiD / 180.0; }

struct D3 {
    double x, y, z;
};
D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator*(D3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double norm(D3 a) { return std::sqrt(dot(a, a)); }
D3 cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Yaw 0 looks along +Y, positive yaw turns left, positive pitch looks up.
D3 forward_of(double yaw, double pitch) {
    return {-std::sin(yaw) * std::cos(pitch), std::cos(pitch) * std::cos(yaw), std::sin(pitch)};
}
D3 forward_of(const CameraView& v) { return forward_of(v.yaw, v.pitch); }

double angle_between(D3 a, D3 b) { return std::atan2(norm(cross(a, b)), dot(a, b)); }

Point pt(D3 d) { return {d.x, d.y, d.z}; }
D3 d3(const Point& p) { return {p.x, p.y, p.z}; }
D3 d3(const CameraView& v) { return {v.x, v.y, v.z}; }
// As the camera holds a position: in single precision.
D3 rounded(D3 d) { return {static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z)}; }
Vec3 vec(D3 d) { return {static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z)}; }

CameraView view_at(D3 at, double yaw_degrees, double pitch_degrees, float fov = 50.0f) {
    CameraView v;
    v.x = static_cast<float>(at.x);
    v.y = static_cast<float>(at.y);
    v.z = static_cast<float>(at.z);
    v.yaw = static_cast<float>(rad(yaw_degrees));
    v.pitch = static_cast<float>(rad(pitch_degrees));
    v.fov = fov;
    return v;
}

FlightTuning smoothing_of(float smoothing) {
    FlightTuning t;
    t.smoothing = smoothing;
    return t;
}

double angle_diff(double a, double b) {
    double d = std::fmod(a - b, 2 * kPiD);
    if (d > kPiD) d -= 2 * kPiD;
    if (d < -kPiD) d += 2 * kPiD;
    return d;
}

// ---- The maths ----

TEST(LookAtMaths, Atan2AndSqrtAgreeWithTheLibrary) {
    const double cases[][2] = {
        {0, 1},          {1, 0},          {0, -1},         {-1, 0},        {1, 1},        {-1, -1},
        {0.41421356, 1}, {0.41421357, 1}, {1, 0.41421356}, {-3, 7},        {7, -3},       {-1e-9, -1},
        {1e-300, 1},     {1, 1e-300},     {12345.6, -0.1}, {-0.5, -2},     {2.5e6, 3e6},  {0.99999999, 1},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(atan2_of(c[0], c[1]), std::atan2(c[0], c[1]), 1e-14) << c[0] << ", " << c[1];
    }
    EXPECT_EQ(atan2_of(0, 0), 0.0);
    // Straight behind is +pi, from either side of the axis: (-pi, pi].
    EXPECT_EQ(atan2_of(0.0, -2), kPiD);
    EXPECT_EQ(atan2_of(-0.0, -2), kPiD);
    // A whole turn in small steps: never more than a few ulps off.
    double worst = 0;
    for (int i = -100000; i <= 100000; ++i) {
        double a = i * (kPiD / 100000.0);
        worst = std::max(worst, std::fabs(atan2_of(std::sin(a) * 3.7, std::cos(a) * 3.7) - std::atan2(std::sin(a), std::cos(a))));
    }
    EXPECT_LT(worst, 1e-14);
    for (double v : {0.0, 1e-300, 0.25, 2.0, 1e12}) EXPECT_EQ(sqrt_of(v), std::sqrt(v)) << v;
    EXPECT_EQ(sqrt_of(-4.0), 0.0);
}

// ---- The aim ----

TEST(LookAtAim, ForwardPointsAtTheTargetWithinTheLimit) {
    struct Case {
        const char* name;
        D3 from;
        D3 to;
    };
    const Case cases[] = {
        {"ahead", {0, 0, 0}, {0, 10, 0}},
        {"behind, across the seam", {5, 5, 1}, {5.001, -20, 1}},
        {"left", {0, 0, 0}, {-3, 0, 0}},
        {"right and up", {0, 0, 0}, {4, 1, 3}},
        {"far below", {-120, 340, 80}, {-100, 360, 2}},
        {"steep up, inside 88", {0, 0, 0}, {0.05, 0.02, 1.2}},
        {"steep down, inside 88", {10, 10, 10}, {11.5, 9, -30}},
        {"near", {1, 2, 3}, {1.1, 2.2, 3.05}},
        {"across a map", {-2000, 1500, 30}, {1800, -1700, 120}},
        {"far out", {3500.25, -2800.5, 40}, {3512, -2790, 41.7}},
    };
    for (const Case& c : cases) {
        for (float last_yaw : {0.0f, 2.0f, -3.1f}) {
            Aim a = aim_at(pt(c.from), pt(c.to), Aim{last_yaw, 0.3f});
            ASSERT_TRUE(std::isfinite(a.yaw) && std::isfinite(a.pitch)) << c.name;
            D3 want = (c.to - c.from) * (1 / norm(c.to - c.from));
            EXPECT_LT(angle_between(forward_of(a.yaw, a.pitch), want), 1e-4) << c.name;
            EXPECT_GT(a.yaw, -3.14159266f) << c.name;
            EXPECT_LE(a.yaw, 3.14159266f) << c.name;
        }
    }
}

TEST(LookAtAim, BeyondTheLimitStraightAboveBelowAndAtTheCamera) {
    struct Case {
        const char* name;
        D3 to;  // from the origin
        Aim last;
        float limit;
        float yaw;  // NAN: towards the target
        float pitch;
    };
    const Case cases[] = {
        {"straight above", {0, 0, 5}, {1.25f, 0.2f}, kPitch88, 1.25f, kPitch88},
        {"straight below", {0, 0, -40}, {-2.5f, 0.0f}, kPitch88, -2.5f, -kPitch88},
        {"all but straight above", {1e-7, 0, 5}, {0.5f, 0.0f}, kPitch88, 0.5f, kPitch88},
        {"above, past 88 but off the vertical", {0, 0.1, 5}, {2.0f, 0.0f}, kPitch88, 0.0f, kPitch88},
        {"below, past 80", {-1, 0, -10}, {0.0f, 0.0f}, kPitch80, static_cast<float>(kPiD / 2), -kPitch80},
        {"at the camera", {0, 0, 0}, {0.7f, -0.4f}, kPitch88, 0.7f, -0.4f},
        {"a micrometre off", {0, 5e-7, 0}, {0.7f, -0.4f}, kPitch88, 0.7f, -0.4f},
        {"not finite", {NAN, 1, 1}, {0.1f, 0.2f}, kPitch88, 0.1f, 0.2f},
    };
    for (const Case& c : cases) {
        Aim a = aim_at(Point{}, pt(c.to), c.last, c.limit);
        EXPECT_NEAR(a.yaw, c.yaw, 1e-6f) << c.name;
        EXPECT_EQ(a.pitch, c.pitch) << c.name;
    }
}

TEST(LookAtAim, KeepLookingKeepsTheLastYawThroughTheTopAndBottom) {
    // The camera rises past a target until it is straight above it, then
    // goes on: the yaw it had stays while the target is under it.
    LookState s;
    D3 target{10, 20, 0};
    CameraView pose = view_at({10, 15, 1}, 0, 0);
    float yaw_before = 0;
    for (int i = 0; i <= 300; ++i) {
        pose.y = static_cast<float>(15 + std::min(i, 200) * 0.025);  // reaches y = 20 and stops there
        pose.z = static_cast<float>(1 + i * 0.05);
        CameraView v = keep_looking(s, pose, pt(target), 1 / 144.0f);
        ASSERT_TRUE(usable(v)) << i;
        if (i == 199) yaw_before = v.yaw;
        if (i >= 200) {
            EXPECT_EQ(v.yaw, yaw_before) << i;
            EXPECT_EQ(v.pitch, -kPitch88) << i;
        }
    }
}

// ---- The target's motion, frame by frame ----

// A scene: a target's head moving at an even pace, a camera flying at an even
// pace (or standing), frames drawn at `rate` with some jitter, the tick taking
// a reading on the first game frame at least 16 ms after the last (the tick's
// timer, in whole milliseconds), each reading published a little after it was
// taken, and the render side drawing a little after the game frame.
struct Scene {
    const char* name;
    double rate;
    double jitter;  // of a frame, either way
    D3 target;
    D3 target_velocity;
    D3 camera;
    D3 camera_velocity;
    double render_after;  // of a frame
    bool exact = false;   // readings as exact as the scene, not rounded as the game's positions are
};

constexpr u64 kStartUs = 7'000'000;
constexpr u64 kPublishAfterUs = 300;

struct Rates {
    double worst;          // the largest share by which a frame's angular velocity was off
    double slowest_truth;  // the smallest true angular velocity met, rad/s
};

// The aim's angular velocity at each frame against that of the aim at the
// target's true place at that frame's time. `naive` aims at the last reading
// itself.
Rates angular_rates(const Scene& sc, bool naive) {
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> jitter(-sc.jitter, sc.jitter);
    PublishedTarget seen;  // what the render side reads
    PublishedTarget game;  // what the game thread last wrote
    lock_target(game, 1, LookMode::keep_looking);
    seen = game;
    u64 pending_at = 0;  // when `game` is published; 0 when it is
    u64 last_tick_ms = 0;
    bool ticked = false;

    double frame_us = 1e6 / sc.rate;
    double t_us = static_cast<double>(kStartUs);
    Aim last;
    D3 aim_before{}, truth_before{};
    double time_before = 0;
    bool have_before = false;
    Rates r{0, 1e9};
    for (int i = 0; i < static_cast<int>(sc.rate * 3); ++i) {
        t_us += frame_us * (1 + jitter(random));
        u64 game_us = static_cast<u64>(t_us);
        if (pending_at != 0 && pending_at <= game_us) {
            seen = game;
            pending_at = 0;
        }
        // The game frame: the tick, when its timer is due.
        u64 ms = game_us / 1000;
        if (!ticked || ms >= last_tick_ms + 16) {
            double s = static_cast<double>(game_us - kStartUs) * 1e-6;
            D3 head = sc.target + sc.target_velocity * s;
            EXPECT_TRUE(add_reading(game, sc.exact ? pt(head) : pt(rounded(head)), game_us));
            pending_at = game_us + kPublishAfterUs;
            last_tick_ms = ms;
            ticked = true;
        }
        // The render frame.
        u64 render_us = game_us + static_cast<u64>(frame_us * sc.render_after);
        if (pending_at != 0 && pending_at <= render_us) {
            seen = game;
            pending_at = 0;
        }
        double s = static_cast<double>(render_us - kStartUs) * 1e-6;
        D3 camera = rounded(sc.camera + sc.camera_velocity * s);
        D3 truth = sc.target + sc.target_velocity * s;
        std::optional<Point> at;
        if (naive) {
            if (seen.readings > 0) at = Point{seen.newer.x, seen.newer.y, seen.newer.z};
        } else {
            at = target_at(seen, render_us);
        }
        if (!at || seen.readings < 2) continue;  // from the second reading on
        last = aim_at(pt(camera), *at, last);
        D3 aim = forward_of(last.yaw, last.pitch);
        D3 true_aim = (truth - camera) * (1 / norm(truth - camera));
        double time = static_cast<double>(render_us) * 1e-6;
        if (have_before) {
            double dt = time - time_before;
            double w = angle_between(aim, aim_before) / dt;
            double w_true = angle_between(true_aim, truth_before) / dt;
            r.worst = std::max(r.worst, std::fabs(w - w_true) / w_true);
            r.slowest_truth = std::min(r.slowest_truth, w_true);
        }
        aim_before = aim;
        truth_before = true_aim;
        time_before = time;
        have_before = true;
    }
    return r;
}

TEST(LookAtMotion, AngularVelocityFollowsTheTargetsTruePlaceAt144And240Hz) {
    const Scene scenes[] = {
        {"walking across, 6 m", 144, 0, {-20, 36, 1.7}, {1.4, 0, 0}, {-21, 30, 1.6}, {0, 0, 0}, 0.5},
        {"walking across, 6 m", 240, 0, {-20, 36, 1.7}, {1.4, 0, 0}, {-21, 30, 1.6}, {0, 0, 0}, 0.5},
        {"strolling, 20 m, jittered frames", 144, 0.2, {40, -60, 8}, {0.7, -0.7, 0}, {25, -75, 9}, {0, 0, 0}, 0.3},
        {"strolling, 20 m, jittered frames", 240, 0.2, {40, -60, 8}, {0.7, -0.7, 0}, {25, -75, 9}, {0, 0, 0}, 0.3},
        {"running past, camera flying the other way", 144, 0.05, {-80, 12, 30}, {-6, 1, 0}, {-90, 0, 33},
         {3, 0.5, 0.2}, 0.9},
        {"running past, camera flying the other way", 240, 0.05, {-80, 12, 30}, {-6, 1, 0}, {-90, 0, 33},
         {3, 0.5, 0.2}, 0.9},
        {"drawn before the tick's reading is out", 240, 0, {10, 10, 2}, {0, 2, 0.1}, {4, 12, 3}, {0, 0, 0}, 0.01},
        {"a car 40 m off, far from the origin", 144, 0.1, {1510, -1230, 40}, {25, 0, 0.5}, {1500, -1270, 45},
         {0, 0, 0}, 0.5},
        {"a car 40 m off, far from the origin", 240, 0.1, {1510, -1230, 40}, {25, 0, 0.5}, {1500, -1270, 45},
         {0, 0, 0}, 0.5},
        {"climbing past a camera above", 240, 0, {0, 30, 0}, {0.8, -1.5, 0.6}, {0, 0, 20}, {0, 0, 0}, 0.5},
        // Two or three kilometres out the game's own positions are rounded by
        // more than 1 % of a walk's motion in a frame; read exactly, nothing
        // here adds to that.
        {"walking 3 km out, read exactly", 240, 0.1, {3010, -2230, 1.7}, {1.4, 0, 0}, {3009, -2236, 1.6}, {0, 0, 0},
         0.5, true},
        {"walking 3 km out, read exactly", 144, 0.1, {3010, -2230, 1.7}, {1.4, 0, 0}, {3009, -2236, 1.6}, {0, 0, 0},
         0.5, true},
    };
    for (const Scene& sc : scenes) {
        std::string name = std::string(sc.name) + " at " + std::to_string(static_cast<int>(sc.rate)) + " Hz";
        Rates r = angular_rates(sc, false);
        EXPECT_GT(r.slowest_truth, 0.01) << name;  // a scene where the aim turns
        EXPECT_LT(r.worst, 0.01) << name;
        // Aiming at the last reading turns in steps at each tick instead.
        Rates n = angular_rates(sc, true);
        EXPECT_GT(n.worst, 0.5) << name;
    }
}

TEST(LookAtMotion, TargetAtFollowsTheLineThroughTheLastTwoReadings) {
    // Readings 16 ms apart: from (10, 0, 1) to (10.032, 0, 1) (2 m/s along x).
    PublishedTarget t;
    lock_target(t, 7, LookMode::orbit);
    EXPECT_FALSE(target_at(t, 1000).has_value());  // no reading yet
    ASSERT_TRUE(add_reading(t, {10, 0, 1}, 1'000'000));
    struct Case {
        u64 now;
        double x;
    };
    // One reading: where it is, whenever asked.
    for (u64 now : {900'000ull, 1'000'000ull, 1'050'000ull}) EXPECT_EQ(target_at(t, now)->x, 10.0) << now;
    ASSERT_TRUE(add_reading(t, {10.032, 0, 1}, 1'016'000));
    const Case cases[] = {
        {990'000, 10.0f},                              // before the older: at the older
        {1'000'000, 10.0f},
        {1'008'000, 10.016},  // between
        {1'016'000, 10.032},
        {1'024'000, 10.048},  // on beyond the newer
        {1'032'000, 10.064},  // the next reading is due
        {1'040'000, 10.080},
        {1'048'000, 10.096},  // and a tick overdue: as far as it goes
        {1'500'000, 10.096},
    };
    for (const Case& c : cases) {
        std::optional<Point> p = target_at(t, c.now);
        ASSERT_TRUE(p.has_value()) << c.now;
        EXPECT_NEAR(p->x, c.x, 1e-9) << c.now;
        EXPECT_EQ(p->y, 0.0) << c.now;
        EXPECT_EQ(p->z, 1.0) << c.now;
    }
    EXPECT_EQ(t.lock, 7u);
    EXPECT_EQ(look_mode(t), LookMode::orbit);

    // No lock: nothing, readings or not.
    PublishedTarget none = t;
    none.lock = 0;
    EXPECT_FALSE(target_at(none, 1'010'000).has_value());
}

TEST(LookAtMotion, ReadingsThatTellNoMotion) {
    struct Case {
        const char* name;
        Point older;
        u64 older_us;
        Point newer;
        u64 newer_us;
        u64 now;
        double x;  // where the target is then
        u32 readings;
    };
    const Case cases[] = {
        {"the game stood still 300 ms", {0, 0, 0}, 1'000'000, {0.6, 0, 0}, 1'300'000, 1'310'000, 0.6, 2},
        {"250 ms apart still count", {0, 0, 0}, 1'000'000, {0.5, 0, 0}, 1'250'000, 1'375'000, 0.75, 2},
        {"moved 20 m in 16 ms", {0, 0, 0}, 1'000'000, {20, 0, 0}, 1'016'000, 1'020'000, 20, 2},
        {"100 m/s is a car", {0, 0, 0}, 1'000'000, {1.6, 0, 0}, 1'016'000, 1'024'000, 2.4, 2},
        {"the same time twice: the newer replaced", {0, 0, 0}, 1'000'000, {3, 0, 0}, 1'000'000, 1'010'000, 3, 1},
        {"the clock went back: starts over", {0, 0, 0}, 1'000'000, {5, 0, 0}, 990'000, 1'010'000, 5, 1},
    };
    for (const Case& c : cases) {
        PublishedTarget t;
        lock_target(t, 3, LookMode::keep_looking);
        ASSERT_TRUE(add_reading(t, c.older, c.older_us));
        ASSERT_TRUE(add_reading(t, c.newer, c.newer_us));
        EXPECT_EQ(t.readings, c.readings) << c.name;
        std::optional<Point> p = target_at(t, c.now);
        ASSERT_TRUE(p.has_value()) << c.name;
        EXPECT_NEAR(p->x, c.x, 1e-6) << c.name;
    }
    // A head that is not finite is not a reading; a new lock forgets the old.
    PublishedTarget t;
    lock_target(t, 3, LookMode::keep_looking);
    ASSERT_TRUE(add_reading(t, {1, 2, 3}, 1'000'000));
    EXPECT_FALSE(add_reading(t, {NAN, 2, 3}, 1'016'000));
    EXPECT_FALSE(add_reading(t, {1, INFINITY, 3}, 1'016'000));
    EXPECT_FALSE(add_reading(t, {1, 2, -INFINITY}, 1'016'000));
    EXPECT_EQ(t.readings, 1u);
    EXPECT_EQ(target_at(t, 1'020'000)->x, 1.0);
    lock_target(t, 4, LookMode::orbit);
    EXPECT_EQ(t.readings, 0u);
    EXPECT_FALSE(target_at(t, 1'020'000).has_value());
    EXPECT_EQ(look_mode(t), LookMode::orbit);
    lock_target(t, 5, LookMode::keep_looking);
    EXPECT_EQ(look_mode(t), LookMode::keep_looking);
    t.mode = 9;  // a word from nowhere
    EXPECT_EQ(look_mode(t), LookMode::orbit);
    EXPECT_EQ(raised_head({1, 2, 3}).z, 3.7f);
}

// ---- Fly freely, keep looking ----

TEST(LookAtKeepLooking, FliesAsEverAndAimsAtTheTargetEveryFrame) {
    D3 target{30, 40, 2};
    CameraView start = view_at({0, 0, 10}, -150, 20);  // looking well away
    FlightState flight;
    init_flight(flight, start, {}, false);
    LookState look;
    FlightTuning tuning;  // default smoothing
    CameraView before = start;
    double before_aim_error = 0;
    for (int i = 0; i < 2 * 144; ++i) {
        FlightInput in;
        in.move_x = 0.5f;  // strafing while...
        in.move_y = 1;     // ...flying forward
        in.look_x = 1;     // look input is the aim's: left out
        in.mouse_dy = 300;
        drop_look(in);
        CameraView flown = step(flight, in, tuning, {}, 1 / 144.0f);
        CameraView shown = keep_looking(look, flown, pt(target), 1 / 144.0f);
        steer(flight, shown);
        ASSERT_TRUE(usable(shown)) << i;
        // Flies as flight flies: position, roll and field of view are the flight's.
        EXPECT_EQ(shown.x, flown.x);
        EXPECT_EQ(shown.y, flown.y);
        EXPECT_EQ(shown.z, flown.z);
        EXPECT_EQ(shown.roll, flown.roll);
        EXPECT_EQ(shown.fov, flown.fov);
        D3 want = target - d3(shown);
        double error = angle_between(forward_of(shown), want * (1 / norm(want)));
        if (i == 0) {
            // The first frame still looks where the camera looked.
            EXPECT_NEAR(angle_diff(shown.yaw, start.yaw), 0, 1e-5);
            EXPECT_NEAR(shown.pitch, start.pitch, 1e-5);
        } else if (i < 72) {
            // Turning to the target: a smooth turn, never a snap.
            double turned = angle_between(forward_of(shown), forward_of(before));
            EXPECT_LT(turned, 1.5 * 2.7 / 0.5 / 144 + 0.002) << i;
            EXPECT_LE(error, before_aim_error + 1e-3) << i;
        } else {
            EXPECT_LT(error, 1e-4) << i;
        }
        before = shown;
        before_aim_error = error;
    }
    // Forward flew towards what was shown: closer to the target than it began.
    EXPECT_LT(norm(target - d3(before)), norm(target - d3(start)) - 5);
}

TEST(LookAtKeepLooking, ReleasingLeavesTheCameraWhereItIs) {
    D3 target{-5, 8, 1.5};
    FlightState flight;
    init_flight(flight, view_at({0, 0, 3}, 40, -10), {}, false);
    LookState look;
    FlightTuning tuning;
    CameraView shown;
    for (int i = 0; i < 200; ++i) {
        FlightInput in;
        in.move_x = 1;
        drop_look(in);
        shown = keep_looking(look, step(flight, in, tuning, {}, 1 / 240.0f), pt(target), 1 / 240.0f);
        steer(flight, shown);
    }
    // Released: the next free frame with no input is where the last looked.
    // (The flight's position glides on as smoothing lets it, as ever.)
    FlightInput none;
    CameraView after = step(flight, none, tuning, {}, 1 / 240.0f);
    EXPECT_EQ(after.yaw, shown.yaw);
    EXPECT_EQ(after.pitch, shown.pitch);
    EXPECT_LT(norm(d3(after) - d3(shown)), 0.05);
}

TEST(LookAtKeepLooking, APathsPositionsWithTheTargetsAim) {
    // A pose that jumps about (as a path's may) keeps its position; the aim is
    // the target's from each.
    LookState look;
    D3 target{3, 3, 3};
    const D3 poses[] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 8}, {-4, 2, 3}, {3, -7, 3}};
    for (int lap = 0; lap < 60; ++lap) {
        for (const D3& p : poses) {
            CameraView pose = view_at(p, 10, 5, 70);
            pose.roll = 0.2f;
            CameraView v = keep_looking(look, pose, pt(target), 1 / 60.0f);
            EXPECT_EQ(d3(v).x, d3(pose).x);
            EXPECT_EQ(v.roll, 0.2f);
            EXPECT_EQ(v.fov, 70.0f);
            if (lap >= 10) {
                D3 want = target - p;
                EXPECT_LT(angle_between(forward_of(v), want * (1 / norm(want))), 1e-4);
            }
        }
    }
}

// ---- Orbit ----

// Look input only, a few seconds of it: the stick both ways, the mouse, up
// against the pitch limit and down to the other.
struct LookRow {
    float look_x, look_y, mouse_dx, mouse_dy;
    int frames;
};
const LookRow kLookOnly[] = {
    {1, 0, 0, 0, 144},  {-0.6f, 0.3f, 0, 0, 100}, {0, 1, 0, 0, 300},   {0, -1, 0, 0, 600},
    {0, 0, 40, -25, 50}, {0.2f, 0, -300, 0, 20},   {0, 0, 0, 0, 144},   {-1, -1, 5, 5, 200},
};

struct OrbitScene {
    const char* name;
    D3 centre;
    D3 centre_velocity;
    D3 camera;  // entering from here, looking at the centre
    float smoothing;
    double rate;
};

TEST(LookAtOrbit, LookInputKeepsTheDistanceAndNeverGoesOverTheTop) {
    const OrbitScene scenes[] = {
        {"standing, 6 m, smoothed", {12, -30, 1.7}, {0, 0, 0}, {12, -36, 2.5}, 0.35f, 144},
        {"standing, 6 m, unsmoothed", {12, -30, 1.7}, {0, 0, 0}, {12, -36, 2.5}, 0, 240},
        {"walking, 2 m, heavily smoothed", {-150, 220, 31}, {1.2, 0.4, 0}, {-151, 221.5, 32}, 0.9f, 144},
        {"driving, 120 m", {300, 90, 12}, {20, -3, 0}, {220, 0, 60}, 0.35f, 240},
        {"nearest", {5, 5, 5}, {0, 0, 0}, {5, 5.5, 5}, 0.2f, 240},
    };
    for (const OrbitScene& sc : scenes) {
        OrbitState orbit;
        D3 camera = rounded(sc.camera);
        CameraView start;
        start.x = static_cast<float>(camera.x);
        start.y = static_cast<float>(camera.y);
        start.z = static_cast<float>(camera.z);
        Aim a = aim_at(pt(camera), pt(sc.centre), {});
        start.yaw = a.yaw;
        start.pitch = a.pitch;
        enter_orbit(orbit, start, pt(sc.centre));
        double distance = norm(sc.centre - camera);
        double dt = 1 / sc.rate;
        int frame = 0;
        for (const LookRow& row : kLookOnly) {
            for (int i = 0; i < row.frames; ++i, ++frame) {
                D3 centre = sc.centre + sc.centre_velocity * (frame * dt);
                FlightInput in;
                in.look_x = row.look_x;
                in.look_y = row.look_y;
                in.mouse_dx = row.mouse_dx;
                in.mouse_dy = row.mouse_dy;
                CameraView v = orbit_step(orbit, in, smoothing_of(sc.smoothing), pt(centre), static_cast<float>(dt));
                ASSERT_TRUE(usable(v)) << sc.name << " " << frame;
                D3 off = d3(v) - centre;
                EXPECT_NEAR(norm(off), distance, 1e-4) << sc.name << " " << frame;
                // Within 80 degrees of the horizon, above or below the centre.
                double elevation = std::asin(off.z / norm(off));
                EXPECT_LE(std::fabs(elevation), rad(80) + 1e-5) << sc.name << " " << frame;
                // Still looking at it.
                EXPECT_LT(angle_between(forward_of(v), off * (-1 / norm(off))), 1e-4) << sc.name << " " << frame;
            }
        }
        // It went round and up and down against both limits.
        EXPECT_EQ(orbit.raw.pitch, -kPitch80) << sc.name;
    }
}

TEST(LookAtOrbit, OrbitAnglesAreSmoothedAsLookIs) {
    for (float smoothing : {0.0f, 0.35f, 0.9f}) {
        D3 centre{-40, 75, 3};
        CameraView start = view_at({-40, 70, 4}, 0, 0, 65);
        start.roll = 0.1f;
        OrbitState orbit;
        enter_orbit(orbit, start, pt(centre));
        // The flight turned by the same input from the orbit's angles.
        CameraView flown = start;
        flown.yaw = orbit.raw.yaw;
        flown.pitch = orbit.raw.pitch;
        FlightState flight;
        init_flight(flight, flown, {}, false);
        FlightTuning t = smoothing_of(smoothing);
        t.invert_y = smoothing > 0.5f;
        bool beyond_80 = false;
        int frame = 0;
        for (const LookRow& row : kLookOnly) {
            for (int i = 0; i < row.frames; ++i, ++frame) {
                FlightInput in;
                in.look_x = row.look_x;
                in.look_y = row.look_y;
                in.mouse_dx = row.mouse_dx;
                in.mouse_dy = row.mouse_dy;
                in.roll = (frame / 50) % 2 ? 0.5f : 0;
                in.zoom = (frame / 70) % 3 == 1 ? -1.0f : 0;
                in.reset = frame == 900;
                CameraView v = orbit_step(orbit, in, t, pt(centre), 1 / 144.0f);
                step(flight, in, t, {}, 1 / 144.0f);
                // The flight may look further up or down than the orbit goes;
                // from there on their pitches differ.
                if (!beyond_80 && std::fabs(flight.raw.pitch) > kPitch80) {
                    EXPECT_EQ(std::fabs(orbit.raw.pitch), kPitch80) << smoothing;
                    beyond_80 = true;
                }
                EXPECT_EQ(orbit.raw.yaw, flight.raw.yaw) << smoothing << " " << frame;
                EXPECT_EQ(orbit.shown.yaw, flight.smoothed.yaw) << smoothing << " " << frame;
                EXPECT_EQ(orbit.shown.roll, flight.smoothed.roll) << smoothing << " " << frame;
                EXPECT_EQ(orbit.shown.fov, flight.smoothed.fov) << smoothing << " " << frame;
                if (!beyond_80) {
                    EXPECT_EQ(orbit.raw.pitch, flight.raw.pitch) << smoothing << " " << frame;
                    EXPECT_EQ(orbit.shown.pitch, flight.smoothed.pitch) << smoothing << " " << frame;
                }
                if (frame >= 72) {  // the lock's turn is over: the view shows the orbit's angles
                    EXPECT_EQ(v.yaw, orbit.shown.yaw) << smoothing << " " << frame;
                    EXPECT_EQ(v.pitch, orbit.shown.pitch) << smoothing << " " << frame;
                    EXPECT_EQ(v.roll, orbit.shown.roll) << smoothing << " " << frame;
                }
            }
        }
        EXPECT_TRUE(beyond_80) << smoothing;
    }
}

TEST(LookAtOrbit, ForwardBackLeftRightUpAndDown) {
    struct Case {
        const char* name;
        float move_x, move_y, move_z;
        bool fast;
        int frames;
        double distance;    // afterwards, NAN: not checked
        double height;      // of the camera above the centre afterwards, NAN: not checked
        double yaw_change;  // degrees, NAN: not checked
    };
    // From 10 m level with the centre, south of it, flying speed 8 m/s (28
    // with fast), 100 frames of 10 ms: a second.
    const Case cases[] = {
        {"forward a second", 0, 1, 0, false, 100, 2, 0, 0},
        {"forward until the nearest", 0, 1, 0, true, 100, 0.5, 0, 0},
        {"back a second", 0, -1, 0, false, 100, 18, 0, 0},
        {"back until the farthest", 0, -1, 0, true, 1000, 200, 0, 0},
        {"up a second", 0, 0, 1, false, 100, std::sqrt(100.0 + 64.0), 8, 0},
        {"down half a second", 0, 0, -0.5f, false, 100, std::sqrt(100.0 + 16.0), -4, 0},
        {"up until 80 degrees", 0, 0, 1, true, 300, NAN, NAN, 0},
        {"right: around, to the left", 1, 0, 0, false, 100, 10, 0, 8 / 10.0 * 180 / kPiD},
        {"left, fast: no faster than looking turns (2.25 rad/s)", -1, 0, 0, true, 100, 10, 0, -2.25 * 180 / kPiD},
    };
    for (const Case& c : cases) {
        D3 centre{100, 200, 10};
        OrbitState orbit;
        enter_orbit(orbit, view_at({100, 190, 10}, 0, 0), pt(centre));
        FlightTuning t = smoothing_of(0);
        CameraView v;
        for (int i = 0; i < c.frames; ++i) {
            FlightInput in;
            in.move_x = c.move_x;
            in.move_y = c.move_y;
            in.move_z = c.move_z;
            in.fast = c.fast;
            v = orbit_step(orbit, in, t, pt(centre), 0.01f);
            D3 off = d3(v) - centre;
            EXPECT_LE(std::fabs(std::asin(off.z / norm(off))), rad(80) + 1e-5) << c.name << " " << i;
            EXPECT_GE(norm(off), 0.5 - 1e-4) << c.name;
            EXPECT_LE(norm(off), 200 + 1e-3) << c.name;
            if (i >= 50) EXPECT_LT(angle_between(forward_of(v), off * (-1 / norm(off))), 1e-4) << c.name;
        }
        D3 off = d3(v) - centre;
        if (!std::isnan(c.distance)) EXPECT_NEAR(norm(off), c.distance, 1e-3) << c.name;
        if (!std::isnan(c.height)) EXPECT_NEAR(off.z, c.height, 1e-3) << c.name;
        if (!std::isnan(c.yaw_change)) EXPECT_NEAR(v.yaw * 180 / kPiD, c.yaw_change, 1e-3) << c.name;
        if (std::string(c.name) == "up until 80 degrees") EXPECT_EQ(orbit.raw.pitch, -kPitch80) << c.name;
    }
}

TEST(LookAtOrbit, EnteringDoesNotJump) {
    struct Case {
        const char* name;
        D3 camera;
        double yaw, pitch;  // the camera's own aim, degrees
        double distance;    // of the orbit once entered
        double metres;      // how far the camera goes meanwhile
        double seconds;     // until it is there
    };
    D3 centre{-60, 45, 20};
    const Case cases[] = {
        {"looking at it", {-60, 35, 20}, 0, 0, 10, 0, 0.5},
        {"looking away", {-60, 35, 20}, 170, 30, 10, 0, 0.5},
        {"looking down at the far side", {-55, 30, 25}, -90, -60, std::sqrt(25.0 + 225 + 25), 0, 0.5},
        {"nearer than 0.5 m", {-60, 44.8, 20}, 90, 0, 0.5, 0.3, 0.5},
        {"at the centre itself", {-60, 45, 20}, 45, 10, 0.5, 0.5, 0.5},
        {"farther than 200 m", {-60, -255, 20}, 0, 0, 200, 100, 1},
        {"straight above", {-60, 45, 50}, 30, -88, 30, 30 * rad(10), 0.5},
    };
    for (const Case& c : cases) {
        for (double rate : {60.0, 240.0}) {
            OrbitState orbit;
            CameraView start = view_at(c.camera, c.yaw, c.pitch, 42);
            start.roll = -0.3f;
            enter_orbit(orbit, start, pt(centre));
            EXPECT_LT(norm(d3(orbit.view) - d3(start)), 1e-4) << c.name;
            EXPECT_LT(angle_between(forward_of(orbit.view), forward_of(start)), 1e-5) << c.name;
            FlightTuning t = smoothing_of(0.35f);
            CameraView before = start;
            int frames = static_cast<int>((c.seconds + 0.1) * rate);
            for (int i = 0; i < frames; ++i) {
                CameraView v = orbit_step(orbit, {}, t, pt(centre), static_cast<float>(1 / rate));
                ASSERT_TRUE(usable(v)) << c.name;
                // Never faster than the ease at its steepest through what is
                // left; the first frame as every other.
                EXPECT_LT(norm(d3(v) - d3(before)), 1.5 * c.metres / c.seconds / rate * 1.05 + 1e-4)
                    << c.name << " " << i;
                EXPECT_LT(angle_between(forward_of(v), forward_of(before)), 1.5 * kPiD / 0.5 / rate)
                    << c.name << " " << i;
                EXPECT_EQ(v.roll, -0.3f);
                EXPECT_EQ(v.fov, 42.0f);
                before = v;
            }
            D3 off = d3(before) - centre;
            EXPECT_NEAR(norm(off), c.distance, 1e-3) << c.name;
            EXPECT_LT(angle_between(forward_of(before), off * (-1 / norm(off))), 1e-4) << c.name;
        }
    }
}

TEST(LookAtOrbit, ReleasingLeavesTheCameraWhereItIs) {
    D3 centre{8, 8, 1};
    OrbitState orbit;
    enter_orbit(orbit, view_at({8, 0, 3}, 0, 0), pt(centre));
    FlightTuning t;  // default smoothing
    CameraView v;
    for (int i = 0; i < 300; ++i) {
        FlightInput in;
        in.look_x = 0.8f;
        in.move_y = i < 100 ? 0.5f : 0;
        in.roll = 0.3f;
        v = orbit_step(orbit, in, t, pt(centre), 1 / 144.0f);
    }
    // Released while still turning: the flight starts where the orbit left
    // the camera, and with no input stays there.
    FlightState flight;
    init_flight(flight, v, {}, false);
    CameraView after = step(flight, {}, t, {}, 1 / 144.0f);
    EXPECT_EQ(after, v);
    // And a centre gone bad leaves the orbit's last view.
    EXPECT_EQ(orbit_step(orbit, {}, t, Point{NAN, 0, 0}, 1 / 144.0f), v);
}

// ---- Choosing a target ----

TEST(LookAtPick, NearestTheCentreWithin60MetresAndInSight) {
    // The camera at the origin looking along +Y, 50 degrees high, on
    // 1920 x 1080; tan(25 degrees) = 0.46631.
    CameraView camera = view_at({0, 0, 0}, 0, 0, 50);
    speech::ScreenSize screen{1920, 1080};
    struct Candidate {
        Vec3 head;
        bool in_sight;
    };
    struct Case {
        const char* name;
        std::vector<Candidate> candidates;
        std::optional<usize> picked;
        int sight_tests;
    };
    const Case cases[] = {
        {"nobody", {}, std::nullopt, 0},
        {"the one nearer the centre", {{{3, 20, 1}, true}, {{1, 20, 0.5f}, true}}, 1, 1},
        {"the nearer one hidden", {{{3, 20, 1}, true}, {{1, 20, 0.5f}, false}}, 0, 2},
        {"61 m away", {{{0, 61, 0}, true}, {{6, 30, 0}, true}}, 1, 1},
        {"60 m away", {{{0, 59.99f, 0}, true}, {{6, 30, 0}, true}}, 0, 1},
        {"behind the camera", {{{0, -10, 0}, true}}, std::nullopt, 0},
        {"off the picture, in its margin", {{{16.9f, 20, 0}, true}}, std::nullopt, 0},
        {"just on the picture's edge", {{{0, 20, 9.2f}, true}}, 0, 1},
        {"nearer than the camera's near plane", {{{0, 0.2f, 0}, true}}, std::nullopt, 0},
        {"a broken head", {{{NAN, 20, 0}, true}, {{2, 20, 0}, true}}, 1, 1},
        {"two on one spot: the first", {{{2, 20, 0}, true}, {{2, 20, 0}, true}}, 0, 1},
        {"two on one spot, the first hidden", {{{2, 20, 0}, false}, {{2, 20, 0}, true}}, 1, 2},
        {"nine hidden nearer the centre than one in sight",
         {{{0.1f, 20, 0}, false},
          {{0.2f, 20, 0}, false},
          {{0.3f, 20, 0}, false},
          {{0.4f, 20, 0}, false},
          {{0.5f, 20, 0}, false},
          {{0.6f, 20, 0}, false},
          {{0.7f, 20, 0}, false},
          {{0.8f, 20, 0}, false},
          {{0.9f, 20, 0}, false},
          {{5, 20, 0}, true}},
         std::nullopt, 8},
    };
    for (const Case& c : cases) {
        std::vector<Vec3> heads;
        for (const Candidate& k : c.candidates) heads.push_back(k.head);
        int tests = 0;
        std::optional<usize> got = pick_target(std::span<const Vec3>(heads), camera, screen, [&](usize i) {
            ++tests;
            return c.candidates[i].in_sight;
        });
        EXPECT_EQ(got, c.picked) << c.name;
        EXPECT_EQ(tests, c.sight_tests) << c.name;
    }
}

TEST(LookAtPick, TheCentreOfATurnedCamera) {
    // Looking left (yaw 90 degrees: along -X) and down 30 degrees: the one
    // the camera looks at is picked over one ahead of it.
    CameraView camera = view_at({0, 0, 10}, 90, -30, 50);
    D3 looked_at = D3{0, 0, 10} + forward_of(camera) * 15;
    std::vector<Vec3> heads = {{0, 15, 10}, vec(looked_at + D3{0, 1, 0.5}), vec(looked_at + D3{0, -3, 0})};
    std::optional<usize> got = pick_target(std::span<const Vec3>(heads), camera, {1280, 720}, [](usize) { return true; });
    EXPECT_EQ(got, std::optional<usize>(1));
}

}  // namespace
}  // namespace orvix::freecam
