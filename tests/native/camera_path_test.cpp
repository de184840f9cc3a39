// Camera paths as they move: through every node at its time, smooth at every
// node, the shorter way round, within the limits, the same at any frame rate,
// at an even speed when asked, without cusps or loops inside a segment, and
// a loop that closes as smoothly as it runs.
#include "freecam/camera_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace orvix::freecam {
namespace {

constexpr double kPiD = 3.14159265358979323846;
constexpr float kPitch88 = 1.5358897f;  // 88 degrees

float rad(float degrees) { return static_cast<float>(degrees * kPiD / 180.0); }

// A node written as a player would read it: metres and degrees.
struct Node {
    float x, y, z;
    float yaw, pitch, roll;  // degrees
    float fov;
};

CameraView view_of(const Node& n) {
    CameraView v;
    v.x = n.x;
    v.y = n.y;
    v.z = n.z;
    v.yaw = rad(n.yaw);
    v.pitch = rad(n.pitch);
    v.roll = rad(n.roll);
    v.fov = n.fov;
    return v;
}

// Each segment `value` seconds long, or `value` metres a second throughout.
PathTiming timing_of(PathTimingMode mode, float value, bool ease, bool loop) {
    PathTiming t;
    t.mode = mode;
    (mode == PathTimingMode::per_segment ? t.segment_seconds : t.speed) = value;
    t.ease = ease;
    t.loop = loop;
    return t;
}
PathTiming per_segment(float seconds, bool ease = false, bool loop = false) {
    return timing_of(PathTimingMode::per_segment, seconds, ease, loop);
}
PathTiming constant_speed(float speed, bool ease = false, bool loop = false) {
    return timing_of(PathTimingMode::constant_speed, speed, ease, loop);
}

struct Path {
    std::string name;
    std::vector<Node> nodes;
    PathTiming timing;
};

std::unique_ptr<PublishedPath> built(const Path& p) {
    CameraPath path;
    path.timing = p.timing;
    for (const Node& n : p.nodes) EXPECT_TRUE(add_node(path, view_of(n))) << p.name;
    auto out = std::make_unique<PublishedPath>();
    build_path(path, *out);
    return out;
}

double angle_diff(double a, double b) {
    double d = std::fmod(a - b, 2 * kPiD);
    if (d > kPiD) d -= 2 * kPiD;
    if (d < -kPiD) d += 2 * kPiD;
    return d;
}

// Position, yaw, pitch, roll and fov as seven numbers, so that rates can be
// taken channel by channel (the angles across the seam at +-pi).
struct Sample {
    double v[7];
};
Sample sample(const PublishedPath& p, double t) {
    CameraView c = pose_at(p, t);
    return {{c.x, c.y, c.z, c.yaw, c.pitch, c.roll, c.fov}};
}
bool is_angle(int channel) { return channel == 3 || channel == 5; }
double rate(const Sample& a, const Sample& b, int channel, double dt) {
    double d = b.v[channel] - a.v[channel];
    if (is_angle(channel)) d = angle_diff(b.v[channel], a.v[channel]);
    return d / dt;
}

// Paths a player might lay down, with timings of each kind. Angles stay
// where a constant speed need not slow for them.
const Node kZigzag[] = {
    {0, 0, 10, 0, 0, 0, 50},      {20, 15, 12, 30, -10, 5, 60},  {35, -5, 15, 75, 5, -5, 45},
    {60, 10, 11, 120, -20, 10, 70}, {80, 40, 20, 150, 10, 0, 50},
};
const Node kFar[] = {
    {3000, -2500, 150, -170, 0, 0, 50},
    {3040, -2480, 160, 170, 10, 0, 55},
    {3090, -2530, 140, 140, -5, 0, 40},
    {3120, -2490, 155, 100, 0, 0, 50},
};
// One node 5 cm from the next, then a long way to the one after.
const Node kNasty[] = {
    {0, 0, 0, 0, 0, 0, 50},    {10, 0, 0, 10, 0, 0, 50},    {10.05f, 0.02f, 0, 11, 0, 0, 50},
    {10, 40, 0, 40, 0, 0, 50}, {-30, 45, 5, 60, 0, 0, 50},
};
const Node kSquare[] = {
    {0, 0, 5, 0, 0, 0, 50}, {30, 0, 5, 90, 10, 0, 60}, {30, 30, 8, 180, 0, 0, 50}, {0, 30, 5, -90, -10, 0, 40},
};

std::vector<Node> nodes(const Node* first, usize n) { return std::vector<Node>(first, first + n); }

std::vector<Path> player_paths() {
    return {
        {"zigzag, 2 s a segment", nodes(kZigzag, 5), per_segment(2)},
        {"zigzag, 3 s a segment, eased", nodes(kZigzag, 5), per_segment(3, true)},
        {"zigzag at 5 m/s", nodes(kZigzag, 5), constant_speed(5)},
        {"zigzag at 3 m/s, eased", nodes(kZigzag, 5), constant_speed(3, true)},
        {"far from the origin, 1 s a segment", nodes(kFar, 4), per_segment(1)},
        {"far from the origin at 8 m/s, eased", nodes(kFar, 4), constant_speed(8, true)},
        {"a node close to the next, 2 s a segment", nodes(kNasty, 5), per_segment(2)},
        {"a node close to the next at 2 m/s", nodes(kNasty, 5), constant_speed(2)},
        {"square loop, 5 s a segment", nodes(kSquare, 4), per_segment(5, false, true)},
        {"square loop, eased, at 5 m/s", nodes(kSquare, 4), constant_speed(5, true, true)},
        {"two nodes", {{0, 0, 0, 0, 0, 0, 50}, {5, 5, 5, 20, 10, 5, 70}}, per_segment(2)},
    };
}

TEST(CameraPathTime, NodeTimesOfEachTiming) {
    // Four nodes 2 s apart: without easing at 0, 2, 4, 6 s; easing over 2 s
    // at each end adds half the ramp before the middle nodes and a whole
    // ramp before the last.
    std::vector<Node> line = {{0, 0, 0, 0, 0, 0, 50}, {10, 0, 0, 0, 0, 0, 50}, {30, 0, 0, 0, 0, 0, 50},
                              {35, 0, 0, 0, 0, 0, 50}};
    struct Case {
        std::string name;
        PathTiming timing;
        double times[4];
        double play;
    };
    const Case cases[] = {
        {"2 s a segment", per_segment(2), {0, 2, 4, 6}, 6},
        {"2 s a segment, eased", per_segment(2, true), {0, 3, 5, 8}, 8},
        {"at 5 m/s", constant_speed(5), {0, 2, 6, 7}, 7},
        {"at 5 m/s, eased", constant_speed(5, true), {0, 3, 7, 9}, 9},
        {"1 s a segment, looped", per_segment(1, false, true), {0, 1, 2, 3}, 4},
    };
    for (const Case& c : cases) {
        auto p = built({c.name, line, c.timing});
        for (u32 i = 0; i < 4; ++i) EXPECT_NEAR(node_time(*p, i), c.times[i], 1e-4) << c.name << " node " << i;
        EXPECT_NEAR(play_seconds(*p), c.play, 1e-4) << c.name;
    }
}

TEST(CameraPathTime, ThroughEveryNodeAtItsTime) {
    for (const Path& path : player_paths()) {
        auto p = built(path);
        for (u32 i = 0; i < path.nodes.size(); ++i) {
            CameraView want = view_of(path.nodes[i]);
            CameraView got = pose_at(*p, node_time(*p, i));
            std::string at = path.name + ", node " + std::to_string(i);
            EXPECT_NEAR(got.x, want.x, 1e-4) << at;
            EXPECT_NEAR(got.y, want.y, 1e-4) << at;
            EXPECT_NEAR(got.z, want.z, 1e-4) << at;
            EXPECT_NEAR(angle_diff(got.yaw, want.yaw), 0, 1e-4) << at;
            EXPECT_NEAR(got.pitch, want.pitch, 1e-4) << at;
            EXPECT_NEAR(angle_diff(got.roll, want.roll), 0, 1e-4) << at;
            EXPECT_NEAR(got.fov, want.fov, 1e-4) << at;
        }
        // Before the start the first node; after an open path's end its last.
        CameraView first = pose_at(*p, -1.0);
        EXPECT_EQ(first.x, view_of(path.nodes[0]).x) << path.name;
        if (!path.timing.loop) {
            CameraView last = pose_at(*p, play_seconds(*p) + 10);
            EXPECT_EQ(last.x, view_of(path.nodes.back()).x) << path.name;
            EXPECT_TRUE(finished(*p, play_seconds(*p)));
            EXPECT_FALSE(finished(*p, play_seconds(*p) - 0.01));
        } else {
            EXPECT_FALSE(finished(*p, 1.0e6));
        }
    }
}

// The rates just before and just after each node where two segments meet (a
// loop's first node as well, where the lap closes), from samples 1 ms apart
// on either side (one-sided differences of the second order, so that how
// much a channel bends near the node does not count as a step in its rate),
// agree to within 1 %: the velocity as a whole, and each of yaw, pitch,
// roll and field of view.
TEST(CameraPathSmoothness, RatesAgreeJustBeforeAndAfterEveryInnerNode) {
    for (const Path& path : player_paths()) {
        auto p = built(path);
        // Each node's time and the segments on either side of it.
        struct Inner {
            double t;
            u32 before, after;
        };
        std::vector<Inner> at;
        u32 n = static_cast<u32>(path.nodes.size());
        for (u32 i = 1; i + 1 < n; ++i) at.push_back({node_time(*p, i), i - 1, i});
        if (path.timing.loop) {
            at.push_back({node_time(*p, n - 1), n - 2, n - 1});
            at.push_back({play_seconds(*p) + p->ramp * 0.5, n - 1, 0});  // the lap's end
        }
        for (const Inner& inner : at) {
            double t = inner.t;
            // Within a segment of a few hundredths of a second a channel
            // bends so much that over 1 ms even these differences leave more
            // than 1 % of its rate; such nodes are looked at over 0.05 ms.
            bool brief = p->segments[inner.before].duration < 0.1 || p->segments[inner.after].duration < 0.1;
            double h = brief ? 0.00005 : 0.001;
            Sample b2 = sample(*p, t - 2 * h), b1 = sample(*p, t - h), here = sample(*p, t);
            Sample a1 = sample(*p, t + h), a2 = sample(*p, t + 2 * h);
            // Rates on each side, `c` a channel.
            auto before = [&](int c) { return (3 * rate(b1, here, c, h) - rate(b2, b1, c, h)) / 2; };
            auto after = [&](int c) { return (3 * rate(here, a1, c, h) - rate(a1, a2, c, h)) / 2; };
            std::string where = path.name + " at " + std::to_string(t) + " s";
            // Far from the origin a float's last place, over 1 ms, is a rate
            // of its own.
            auto noise = [&](int c) { return 8 * std::fabs(here.v[c]) * 1.2e-7 / h; };

            double v0[3], v1[3], step = 0, speed = 0, speed_noise = 0;
            for (int c = 0; c < 3; ++c) {
                v0[c] = before(c);
                v1[c] = after(c);
                step += (v1[c] - v0[c]) * (v1[c] - v0[c]);
                speed = std::max(speed, std::sqrt(v0[c] * v0[c] + v1[c] * v1[c]));
                speed_noise += noise(c);
            }
            EXPECT_LT(std::sqrt(step), 0.01 * speed + speed_noise + 1e-4) << where << ", velocity";
            for (int c = 3; c < 7; ++c) {
                double r0 = before(c), r1 = after(c);
                double scale = std::max(std::fabs(r0), std::fabs(r1));
                EXPECT_LT(std::fabs(r1 - r0), 0.01 * scale + noise(c) + 1e-4)
                    << where << ", channel " << c << ": " << r0 << " then " << r1;
            }
        }
    }
}

TEST(CameraPathSmoothness, LoopRunsItsLapsAlike) {
    auto p = built({"square loop", nodes(kSquare, 4), constant_speed(5, true, true)});
    double lap = play_seconds(*p);
    // Once under way (after the ramp), a lap later is the same place.
    for (double t = 3.0; t < 3.0 + lap; t += 0.37) {
        Sample a = sample(*p, t), b = sample(*p, t + lap), c = sample(*p, t + 5 * lap);
        for (int ch = 0; ch < 7; ++ch) {
            EXPECT_NEAR(is_angle(ch) ? angle_diff(b.v[ch], a.v[ch]) : b.v[ch] - a.v[ch], 0, 1e-4) << t << " " << ch;
            EXPECT_NEAR(is_angle(ch) ? angle_diff(c.v[ch], a.v[ch]) : c.v[ch] - a.v[ch], 0, 1e-4) << t << " " << ch;
        }
    }
}

TEST(CameraPathSmoothness, EasingStartsAndEndsAtRest) {
    struct Case {
        std::string name;
        PathTiming timing;
        bool at_rest;
    };
    const Case cases[] = {
        {"2 s a segment, eased", per_segment(2, true), true},
        {"at 5 m/s, eased", constant_speed(5, true), true},
        {"at 5 m/s", constant_speed(5), false},
    };
    for (const Case& c : cases) {
        auto p = built({c.name, nodes(kZigzag, 5), c.timing});
        double end = play_seconds(*p);
        for (double t : {0.0, end - 0.001}) {
            Sample a = sample(*p, t), b = sample(*p, t + 0.001);
            double speed = std::sqrt(std::pow(b.v[0] - a.v[0], 2) + std::pow(b.v[1] - a.v[1], 2) +
                                     std::pow(b.v[2] - a.v[2], 2)) /
                           0.001;
            double turn = std::fabs(rate(a, b, 3, 0.001));
            if (c.at_rest) {
                EXPECT_LT(speed, 0.01) << c.name << " at " << t;
                EXPECT_LT(turn, 0.001) << c.name << " at " << t;
            } else {
                EXPECT_NEAR(speed, 5.0, 0.05) << c.name << " at " << t;
            }
        }
    }
}

// Samples yaw and roll densely through one segment: the total turn, and
// whether each moved only one way.
struct Turn {
    double yaw = 0;
    double roll = 0;
    bool yaw_one_way = true;
    bool roll_one_way = true;
};
Turn turn_of_segment(const PublishedPath& p, u32 segment) {
    double t0 = node_time(p, segment), t1 = node_time(p, segment + 1);
    Turn turn;
    double prev_yaw = 0, prev_roll = 0;
    CameraView last = pose_at(p, t0);
    for (int i = 1; i <= 1000; ++i) {
        CameraView v = pose_at(p, t0 + (t1 - t0) * i / 1000.0);
        double dy = angle_diff(v.yaw, last.yaw), dr = angle_diff(v.roll, last.roll);
        if (dy * prev_yaw < 0) turn.yaw_one_way = false;
        if (dr * prev_roll < 0) turn.roll_one_way = false;
        if (dy != 0) prev_yaw = dy;
        if (dr != 0) prev_roll = dr;
        turn.yaw += dy;
        turn.roll += dr;
        last = v;
    }
    return turn;
}

TEST(CameraPathOrientation, TurnsTheShorterWayRound) {
    struct Case {
        float from, to;  // degrees, yaw and roll alike
        double turn;     // degrees, signed
    };
    const Case cases[] = {
        {179, -179, 2}, {-179, 179, -2}, {-170, 170, -20}, {10, -10, -20}, {-90, 89, 179}, {0, 180, 180},
    };
    for (const Case& c : cases) {
        auto p = built({"two nodes", {{0, 0, 0, c.from, 0, c.from, 50}, {10, 0, 0, c.to, 0, c.to, 50}}, per_segment(2)});
        Turn turn = turn_of_segment(*p, 0);
        EXPECT_NEAR(turn.yaw * 180 / kPiD, c.turn, 1e-3) << c.from << " to " << c.to;
        EXPECT_NEAR(turn.roll * 180 / kPiD, c.turn, 1e-3) << c.from << " to " << c.to;
        EXPECT_TRUE(turn.yaw_one_way && turn.roll_one_way) << c.from << " to " << c.to;
    }
    // Across several nodes each segment turns the shorter way too.
    auto p = built({"round and round", {{0, 0, 0, 170, 0, 0, 50}, {10, 0, 0, -170, 0, 0, 50},
                                        {20, 5, 0, -150, 0, 0, 50}, {30, 0, 0, 175, 0, 0, 50}},
                    per_segment(3)});
    const double turns[] = {20, 20, -35};
    for (u32 s = 0; s < 3; ++s) EXPECT_NEAR(turn_of_segment(*p, s).yaw * 180 / kPiD, turns[s], 1e-3) << s;
}

TEST(CameraPathOrientation, PitchAndFovStayWithinTheirLimitsAndTheirNodes) {
    // Nodes at the limits, and beyond them (kept at the limits when added).
    std::vector<Node> extreme = {
        {0, 0, 0, 0, 88, 0, 115},     {5, 0, 0, 40, -88, 90, 15},  {10, 5, 0, 80, 88, 179, 115},
        {15, 0, 2, 120, 95, -179, 200}, {20, 5, 0, 160, -120, 0, 5}, {25, 0, 0, -160, 87, 45, 114},
    };
    for (PathTiming timing : {per_segment(1), per_segment(1, true, true), constant_speed(21)}) {
        auto p = built({"extremes", extreme, timing});
        double end = play_seconds(*p) * (timing.loop ? 2 : 1);
        for (double t = -0.5; t <= end + 0.5; t += 0.0005) {
            CameraView v = pose_at(*p, t);
            ASSERT_LE(std::fabs(v.pitch), kPitch88) << t;
            ASSERT_GE(v.fov, 15.0f) << t;
            ASSERT_LE(v.fov, 115.0f) << t;
            ASSERT_GT(v.roll, -3.1415927f) << t;
            ASSERT_LE(v.roll, 3.1415927f) << t;
            ASSERT_GT(v.yaw, -3.1415927f) << t;
            ASSERT_LE(v.yaw, 3.1415927f) << t;
        }
    }
    // Between two nodes nothing swings past either of them: not where a
    // channel turns back or holds still, nor where a small step meets a big
    // one (values well inside the limits, where no clamp would hide it).
    std::vector<Node> steps = {
        {0, 0, 0, 0, 0, 0, 50},     {5, 0, 0, 10, 20, 0, 51},   {10, 5, 0, 20, 20, 0, 61},
        {15, 0, 2, 30, 0, 0, 61},   {20, 5, 0, 31, 1, 0, 40},   {25, 0, 0, 61, 31, 0, 90},
    };
    for (bool seam_free : {false, true}) {
        // (The extremes' last segment turns across the seam at +-180 degrees.)
        const std::vector<Node>& set = seam_free ? steps : extreme;
        auto p = built({"steps", set, per_segment(2)});
        for (u32 s = 0; s + 1 < set.size(); ++s) {
            CameraView a = pose_at(*p, node_time(*p, s)), b = pose_at(*p, node_time(*p, s + 1));
            for (int i = 0; i <= 200; ++i) {
                CameraView v = pose_at(*p, node_time(*p, s) + (node_time(*p, s + 1) - node_time(*p, s)) * i / 200.0);
                EXPECT_GE(v.pitch, std::min(a.pitch, b.pitch) - 1e-6f) << s << " " << i;
                EXPECT_LE(v.pitch, std::max(a.pitch, b.pitch) + 1e-6f) << s << " " << i;
                EXPECT_GE(v.fov, std::min(a.fov, b.fov) - 1e-4f) << s << " " << i;
                EXPECT_LE(v.fov, std::max(a.fov, b.fov) + 1e-4f) << s << " " << i;
                if (!seam_free) continue;
                EXPECT_GE(v.yaw, std::min(a.yaw, b.yaw) - 1e-6f) << s << " " << i;
                EXPECT_LE(v.yaw, std::max(a.yaw, b.yaw) + 1e-6f) << s << " " << i;
            }
        }
    }
}

// Frames at a steady rate or a jittered one, each time the sum of the frame
// times so far as the render side would add them; every 1/6 s (a frame time
// of each steady rate) the pose is kept for comparing.
std::vector<Sample> played(const PublishedPath& p, double rate, std::mt19937* jitter, double seconds) {
    std::vector<Sample> kept;
    double t = 0;
    double next_check = 0;
    std::uniform_real_distribution<double> frame(1.0 / 240, 1.0 / 40);
    while (t <= seconds + 1e-9) {
        bool check = std::fabs(t - next_check) < 1e-7;
        Sample s = sample(p, t);
        if (check) {
            kept.push_back(s);
            next_check += 1.0 / 6;
        }
        double dt = jitter != nullptr ? frame(*jitter) : 1.0 / rate;
        // A jittered frame that would pass the next check ends on it.
        if (jitter != nullptr && t + dt > next_check) dt = next_check - t;
        t += dt;
    }
    return kept;
}

TEST(CameraPathTime, SamePoseAtEqualTimesWhateverTheFrameRate) {
    for (const Path& path : player_paths()) {
        auto p = built(path);
        double seconds = play_seconds(*p) * (path.timing.loop ? 2 : 1) + 1;
        std::mt19937 rng(20240529);
        std::vector<std::vector<Sample>> runs = {
            played(*p, 30, nullptr, seconds),  played(*p, 60, nullptr, seconds), played(*p, 144, nullptr, seconds),
            played(*p, 240, nullptr, seconds), played(*p, 0, &rng, seconds),
        };
        for (usize r = 1; r < runs.size(); ++r) {
            ASSERT_EQ(runs[r].size(), runs[0].size()) << path.name << " run " << r;
            for (usize i = 0; i < runs[0].size(); ++i)
                for (int c = 0; c < 7; ++c) {
                    double d = is_angle(c) ? angle_diff(runs[r][i].v[c], runs[0][i].v[c])
                                           : runs[r][i].v[c] - runs[0][i].v[c];
                    ASSERT_NEAR(d, 0, 1e-4) << path.name << " run " << r << " at " << i / 6.0 << " s, channel " << c;
                }
        }
    }
}

TEST(CameraPathSpeed, ConstantSpeedVariesByUnderOnePercent) {
    std::vector<Node> flat_nasty;
    for (const Node& n : kNasty) flat_nasty.push_back({n.x, n.y, n.z, 0, 0, 0, 50});
    // Nodes 0.3 m to 60 m apart, in a hairpin and a spiral.
    std::vector<Node> hairpin = {{0, 0, 0, 0, 0, 0, 50},  {40, 0, 0, 0, 0, 0, 50},   {41, 1, 0, 0, 0, 0, 50},
                                 {40, 2, 0, 0, 0, 0, 50}, {0, 2.3f, 0, 0, 0, 0, 50}, {-20, 30, 10, 0, 0, 0, 50}};
    std::vector<Node> spiral;
    for (int i = 0; i < 12; ++i) {
        double a = i * 0.9;
        spiral.push_back({static_cast<float>(std::cos(a) * (5 + i * 3)), static_cast<float>(std::sin(a) * (5 + i * 3)),
                          static_cast<float>(i * 1.5), 0, 0, 0, 50});
    }
    struct Case {
        std::string name;
        std::vector<Node> nodes;
        PathTiming timing;
    };
    const Case cases[] = {
        {"zigzag at 3 m/s", nodes(kZigzag, 5), constant_speed(3)},
        {"zigzag at 21 m/s", nodes(kZigzag, 5), constant_speed(21)},
        {"a node close to the next at 0.5 m/s", flat_nasty, constant_speed(0.5f)},
        {"a node close to the next at 13 m/s", flat_nasty, constant_speed(13)},
        {"hairpin at 5 m/s", hairpin, constant_speed(5)},
        {"spiral at 8 m/s, eased", spiral, constant_speed(8, true)},
        {"square loop at 5 m/s", nodes(kSquare, 4), constant_speed(5, false, true)},
    };
    for (const Case& c : cases) {
        auto p = built({c.name, c.nodes, c.timing});
        double v = c.timing.speed;
        // The speed over each centimetre of the path: the distance from the
        // chords of its two halves and of the whole (which leaves out how
        // much a chord falls short of a bend).
        double h = 0.01 / v;
        double from = p->ramp, to = play_seconds(*p) - (c.timing.loop ? 0 : p->ramp);
        double slowest = 1e9, fastest = 0;
        for (double t = from; t + h <= to; t += h) {
            Sample a = sample(*p, t), m = sample(*p, t + h / 2), b = sample(*p, t + h);
            auto apart = [](const Sample& x, const Sample& y) {
                return std::sqrt(std::pow(y.v[0] - x.v[0], 2) + std::pow(y.v[1] - x.v[1], 2) +
                                 std::pow(y.v[2] - x.v[2], 2));
            };
            double s = (4 * (apart(a, m) + apart(m, b)) - apart(a, b)) / 3 / h;
            slowest = std::min(slowest, s);
            fastest = std::max(fastest, s);
        }
        EXPECT_GT(slowest, 0.99 * v) << c.name;
        EXPECT_LT(fastest, 1.01 * v) << c.name;
        EXPECT_NEAR(p->length, v * p->seconds, 0.01 * p->length) << c.name;
    }
}

TEST(CameraPathSpeed, ConstantSpeedTakesItsTimeForSharpTurnsAndStopsForATurnOnTheSpot) {
    // A half turn within 2 m, then a node on the spot of the one before
    // that turns a quarter more, and a zoom of 60 degrees within 1 m.
    std::vector<Node> turns = {{0, 0, 0, 0, 0, 0, 50},    {20, 0, 0, 0, 0, 0, 50},   {22, 0, 0, 180, 0, 0, 50},
                               {22, 0, 0, -90, 0, 0, 50}, {40, 0, 0, -90, 0, 0, 50}, {41, 0, 0, -90, 0, 0, 110}};
    auto p = built({"turns", turns, constant_speed(8)});
    // At least a second for each 90 degrees turned and for each 30 zoomed.
    EXPECT_GE(node_time(*p, 2) - node_time(*p, 1), 2.0 - 1e-4);
    EXPECT_GE(node_time(*p, 3) - node_time(*p, 2), 1.0 - 1e-4);
    EXPECT_GE(node_time(*p, 5) - node_time(*p, 4), 2.0 - 1e-4);
    // The camera sets out at 8 m/s and slows down evenly towards the turn.
    double before = 9;
    for (double t = 0; t < node_time(*p, 1); t += 0.25) {
        double speed = (pose_at(*p, t + 0.001).x - pose_at(*p, t).x) / 0.001;
        EXPECT_LT(speed, before) << t;
        if (t == 0) EXPECT_NEAR(speed, 8.0, 0.01);
        before = speed;
    }
    // The camera stands at the node on the spot while it turns the quarter.
    for (double t = node_time(*p, 2); t <= node_time(*p, 3); t += 0.01) {
        CameraView v = pose_at(*p, t);
        EXPECT_NEAR(v.x, 22, 1e-4) << t;
        EXPECT_NEAR(v.y, 0, 1e-4) << t;
    }
    EXPECT_NEAR(angle_diff(pose_at(*p, (node_time(*p, 2) + node_time(*p, 3)) / 2).yaw, rad(-135)), 0, 0.2);
}

// How a segment's curve bends, from its derivative sampled densely in
// double precision: whether the derivative ever vanishes or comes close to
// it (a cusp), and how far its direction turns in all (a loop turns through
// a whole turn, a cusp through half of one at once).
struct Shape {
    double slowest = 1e30;  // the smallest |derivative| over the chord
    double turning = 0;     // radians
};
template <class Derivative>
Shape shape_of(Derivative derivative, double chord, int samples) {
    Shape s;
    double prev[3];
    for (int i = 0; i <= samples; ++i) {
        double d[3];
        derivative(static_cast<double>(i) / samples, d);
        double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        s.slowest = std::min(s.slowest, len / chord);
        if (len == 0) continue;
        for (double& c : d) c /= len;
        if (i > 0) s.turning += std::acos(std::min(1.0, std::max(-1.0, d[0] * prev[0] + d[1] * prev[1] + d[2] * prev[2])));
        for (int k = 0; k < 3; ++k) prev[k] = d[k];
    }
    return s;
}

// The derivative of the cubic through p0 and p1 with end tangents m0 and m1.
void hermite_derivative(const double p0[3], const double p1[3], const double m0[3], const double m1[3], double u,
                        double out[3]) {
    for (int k = 0; k < 3; ++k)
        out[k] = (p1[k] - p0[k]) * (6 * u - 6 * u * u) + m0[k] * (3 * u * u - 4 * u + 1) + m1[k] * (3 * u * u - 2 * u);
}

// The same nodes through an evenly spaced Catmull-Rom (every knot one apart),
// which makes cusps and loops where the centripetal one does not: this shows
// that the checks can find them.
Shape even_catmull_rom(const Node& a, const Node& b, const Node& c, const Node& d) {
    double p0[3] = {b.x, b.y, b.z}, p1[3] = {c.x, c.y, c.z};
    double m0[3] = {(c.x - a.x) * 0.5, (c.y - a.y) * 0.5, (c.z - a.z) * 0.5};
    double m1[3] = {(d.x - b.x) * 0.5, (d.y - b.y) * 0.5, (d.z - b.z) * 0.5};
    double chord = std::sqrt((c.x - b.x) * (c.x - b.x) + (c.y - b.y) * (c.y - b.y) + (c.z - b.z) * (c.z - b.z));
    return shape_of([&](double u, double out[3]) { hermite_derivative(p0, p1, m0, m1, u, out); }, chord, 20000);
}

TEST(CameraPathShape, NoCuspOrLoopWithinASegment) {
    struct Case {
        std::string name;
        std::vector<Node> nodes;
        bool even_spline_fails;  // a segment of the evenly spaced spline has a cusp or a loop
    };
    const Case cases[] = {
        {"a node 5 cm from the next", nodes(kNasty, 5), true},
        {"a hairpin", {{0, 0, 0, 0, 0, 0, 50}, {10, 0, 0, 0, 0, 0, 50}, {10.2f, 0.1f, 0, 0, 0, 0, 50},
                       {0, 0.3f, 0, 0, 0, 0, 50}, {-10, 5, 0, 0, 0, 0, 50}}, false},
        {"spacing from 1 cm to 100 m", {{0, 0, 0, 0, 0, 0, 50}, {100, 0, 0, 0, 0, 0, 50},
                                        {100.01f, 0.005f, 0, 0, 0, 0, 50}, {100, 100, 0, 0, 0, 0, 50},
                                        {99.99f, 100.01f, 0, 0, 0, 0, 50}, {0, 100, 50, 0, 0, 0, 50}}, true},
        {"a zigzag", nodes(kZigzag, 5), false},
        {"a spiral out of a tight start", {{0, 0, 0, 0, 0, 0, 50}, {0.1f, 0, 0, 0, 0, 0, 50}, {0, 1, 0, 0, 0, 0, 50},
                                           {-10, 0, 0, 0, 0, 0, 50}, {0, -100, 0, 0, 0, 0, 50}}, true},
    };
    for (const Case& c : cases) {
        auto p = built({c.name, c.nodes, per_segment(2)});
        bool even_fails = false;
        usize n = c.nodes.size();
        for (u32 s = 0; s + 1 < n; ++s) {
            const PathSegment& seg = p->segments[s];
            double p0[3], p1[3], m0[3], m1[3];
            for (int k = 0; k < 3; ++k) {
                p0[k] = p->knots[s].position[k];
                p1[k] = p->knots[s + 1].position[k];
                m0[k] = seg.tangent[0][k];
                m1[k] = seg.tangent[1][k];
            }
            double chord = std::sqrt((p1[0] - p0[0]) * (p1[0] - p0[0]) + (p1[1] - p0[1]) * (p1[1] - p0[1]) +
                                     (p1[2] - p0[2]) * (p1[2] - p0[2]));
            Shape shape = shape_of([&](double u, double out[3]) { hermite_derivative(p0, p1, m0, m1, u, out); },
                                   chord, 20000);
            EXPECT_GT(shape.slowest, 0.005) << c.name << ", segment " << s;
            EXPECT_LT(shape.turning, kPiD) << c.name << ", segment " << s;

            const Node& a = s == 0 ? c.nodes[0] : c.nodes[s - 1];
            const Node& d = s + 2 < n ? c.nodes[s + 2] : c.nodes[n - 1];
            Shape even = even_catmull_rom(a, c.nodes[s], c.nodes[s + 1], d);
            even_fails = even_fails || even.slowest < 0.005 || even.turning >= kPiD;

            // Played, the camera goes along that curve without turning back:
            // points 1 cm or more apart never step back against the chord
            // they are on.
            double t0 = node_time(*p, s), t1 = node_time(*p, s + 1);
            CameraView last = pose_at(*p, t0);
            double prev[3] = {0, 0, 0};
            for (int i = 1; i <= 20000; ++i) {
                CameraView v = pose_at(*p, t0 + (t1 - t0) * i / 20000.0);
                double d3[3] = {v.x - last.x, v.y - last.y, v.z - last.z};
                double len = std::sqrt(d3[0] * d3[0] + d3[1] * d3[1] + d3[2] * d3[2]);
                if (len < 0.01 && i < 20000) continue;
                for (double& x : d3) x /= len;
                EXPECT_GT(d3[0] * prev[0] + d3[1] * prev[1] + d3[2] * prev[2], -0.5) << c.name << ", segment " << s;
                for (int k = 0; k < 3; ++k) prev[k] = d3[k];
                last = v;
            }
        }
        EXPECT_EQ(even_fails, c.even_spline_fails) << c.name;
    }
}

TEST(CameraPathShape, NodesOnOneSpotOrAtTheEdgeOfTheWorldPlayFinitePoses) {
    // Three nodes on one spot, a jump across the whole range, and a node the
    // smallest float away from the one before.
    std::vector<Node> odd = {{100000, -100000, 0, 180, 88, -179, 115}, {100000, -100000, 0, -179, -88, 0, 15},
                             {100000, -100000, 0, 0, 0, 0, 50},        {-100000, 100000, -0.0f, 0, 0, 0, 50},
                             {-100000, 100000, 1e-45f, 0, 0, 0, 50},  {-100000, 99999.992f, 0, 10, 0, 0, 50}};
    for (PathTiming timing : {constant_speed(0.5f, true), constant_speed(21), per_segment(1, false, true)}) {
        auto p = built({"odd", odd, timing});
        double end = play_seconds(*p);
        for (double t = -1; t <= end + 1; t += end / 5000) {
            CameraView v = pose_at(*p, t);
            ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.yaw) &&
                        std::isfinite(v.pitch) && std::isfinite(v.roll) && std::isfinite(v.fov))
                << t;
        }
    }
}

// A long segment between nodes that hold the camera nearly still (a turn on
// the spot before it, a zoom over a tenth of a millimetre after it) takes no
// longer than from rest to rest at twice its mean speed: 282,843 m at 0.5 m/s
// in at most 1,131,371 s, not the 7.6e9 s of a crawl at the still ends' speed.
TEST(CameraPathTiming, ALongSegmentBetweenNearlyStillNodesDoesNotCrawl) {
    std::vector<Node> nodes = {{50000, -100000, 0, 180, 88, -180, 115}, {100000, -100000, 0, -122.7f, -88, 0, 15},
                               {100000, -100000, 0, 0, 0, 0, 50},       {-100000, 100000, 0, 0, 0, 0, 50},
                               {-100000, 100000, 0.000106f, 0, 0, 0, 115}};
    auto p = built({"crawl", nodes, constant_speed(0.5f, true)});
    double across = node_time(*p, 3) - node_time(*p, 2);
    EXPECT_GT(across, 282842.0 / 0.5);
    EXPECT_LE(across, 1131371.0);
    // Never faster than the path's speed on the way.
    double step = across / 4000;
    for (double t = node_time(*p, 2); t + step <= node_time(*p, 3); t += step) {
        CameraView a = pose_at(*p, t), b = pose_at(*p, t + step);
        double d = std::sqrt(double(b.x - a.x) * (b.x - a.x) + double(b.y - a.y) * (b.y - a.y) +
                             double(b.z - a.z) * (b.z - a.z));
        ASSERT_LE(d / step, 0.5 * 1.01) << t;
    }
}

TEST(CameraPathEdit, AddRemoveAndClear) {
    CameraPath path;
    path.timing = constant_speed(8, false, true);
    CameraView bad = view_of({0, 0, 0, 0, 0, 0, 50});
    bad.z = NAN;
    EXPECT_FALSE(add_node(path, bad));
    EXPECT_FALSE(add_node(path, view_of({100001, 0, 0, 0, 0, 0, 50})));
    EXPECT_TRUE(add_node(path, view_of({-100000, 100000, 0, 0, 0, 0, 50})));
    // Kept as a path keeps it: wrapped, within the pitch limit and the fov range.
    EXPECT_TRUE(add_node(path, view_of({1, 2, 3, 270, 95, -200, 130})));
    EXPECT_NEAR(path.nodes[1].yaw, rad(-90), 1e-6);
    EXPECT_NEAR(path.nodes[1].roll, rad(160), 1e-6);
    EXPECT_EQ(path.nodes[1].pitch, kPitch88);
    EXPECT_EQ(path.nodes[1].fov, 115.0f);
    for (int i = 2; i < 64; ++i) EXPECT_TRUE(add_node(path, view_of({static_cast<float>(i), 0, 0, 0, 0, 0, 50})));
    EXPECT_EQ(path.count, 64u);
    EXPECT_FALSE(add_node(path, view_of({0, 0, 0, 0, 0, 0, 50})));
    EXPECT_TRUE(remove_last_node(path));
    EXPECT_EQ(path.count, 63u);
    clear_nodes(path);
    EXPECT_EQ(path.count, 0u);
    EXPECT_FALSE(remove_last_node(path));
    EXPECT_TRUE(path.timing == constant_speed(8, false, true));
}

TEST(CameraPathEdit, PathsTooShortToPlay) {
    auto none = built({"none", {}, per_segment(2)});
    EXPECT_EQ(none->node_count, 0u);
    EXPECT_TRUE(finished(*none, 0));
    EXPECT_EQ(play_seconds(*none), 0);
    auto one = built({"one", {{1, 2, 3, 10, 0, 0, 60}}, per_segment(2, true, true)});
    EXPECT_EQ(one->segment_count, 0u);
    EXPECT_TRUE(finished(*one, 0));
    CameraView v = pose_at(*one, 5);
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.fov, 60.0f);
    // A path holding a node that could never have been added builds empty.
    CameraPath path;
    add_node(path, view_of({0, 0, 0, 0, 0, 0, 50}));
    add_node(path, view_of({1, 0, 0, 0, 0, 0, 50}));
    path.nodes[1].fov = INFINITY;
    PublishedPath out;
    build_path(path, out);
    EXPECT_EQ(out.node_count, 0u);
}

}  // namespace
}  // namespace orvix::freecam
