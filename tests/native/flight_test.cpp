// The flight model: input mapping, the step's limits and smoothing, the
// orientation basis, the maths it brings along and the time step rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "freecam/flight.h"
#include "rt/buttons.h"

namespace orvix::freecam {
namespace {

// The limits and angles the flight model works to, written out.
constexpr float kPitch88 = 1.5358897f;      // 88 degrees
// This lies above kPitch88, so the cap shows up only when the smoothed pitch has been put past the
// raw limit, as the pitch test does by hand.
constexpr float kShownPitchMax = 1.5607964f;  // pi/2 - 0.01
constexpr float kPiF = 3.14159265f;
constexpr float kTwoPiF = 6.28318531f;

// With smoothing at 0 the returned view equals the raw pose in the same step, so a test can
// compare one step with plain arithmetic.
FlightTuning unsmoothed() {
    FlightTuning t;
    t.smoothing = 0;
    return t;
}

CameraView origin_view() { return CameraView{}; }

// The latch is new on each call, so nothing carries over from one call to the next. A test of
// reset presses has to call map_input itself and keep one latch.
FlightInput mapped(const PadState& pad, const KeyState& keys = {}, const FlightTuning& t = {}) {
    ResetLatch latch;
    return map_input(keys, pad, {}, t, latch);
}

TEST(FlightInputTest, StickDeadzoneAndCurve) {
    struct Case {
        float stick;
        float move;
    };
    // 0.575 is halfway between the dead zone's edge at 0.15 and full deflection: (0.575 - 0.15) /
    // 0.85 = 0.5. The result is about a quarter, not a half, so the curve softens small movements.
    // Input beyond 1 is held at 1, and NaN counts as no input.
    const Case cases[] = {
        {0.15f, 0.0f}, {-0.15f, 0.0f}, {1.0f, 1.0f}, {-1.0f, -1.0f}, {0.575f, 0.25625f}, {-0.575f, -0.25625f},
        {3.0f, 1.0f},  {NAN, 0.0f},
    };
    for (const Case& c : cases) {
        PadState pad;
        pad.lx = c.stick;
        pad.ry = c.stick;
        FlightInput in = mapped(pad);
        EXPECT_NEAR(in.move_x, c.move, 1e-6f) << c.stick;
        EXPECT_NEAR(in.look_y, c.move, 1e-6f) << c.stick;
    }
}

// Keys with a controller at rest map to exactly what they map to beside a
// stick resting inside its dead zone, zeros' signs and all, whatever the
// D-pad holds.
TEST(FlightInputTest, KeysBesideARestingControllerMapAsBesideAStickInItsDeadZone) {
    // Compares bits because == would take 0.0 and -0.0 as equal and hide a changed sign.
    auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    // One bit per key, so the 256 values cover every combination, opposing keys held together
    // included.
    for (u32 held = 0; held < 256; ++held) {
        KeyState k;
        k.forward = held & 1;
        k.back = held & 2;
        k.left = held & 4;
        k.right = held & 8;
        k.up = held & 16;
        k.down = held & 32;
        k.zoom_in = held & 64;
        k.zoom_out = held & 128;
        for (u16 b : {u16{0}, buttons::kDPadUp, buttons::kDPadLeft}) {
            PadState rest;
            rest.buttons = b;
            PadState inside = rest;
            // Well inside the default dead zone of 0.15: the stick adds nothing, yet the pad is no
            // longer entirely at rest.
            inside.lx = 0.01f;
            FlightInput a = mapped(rest, k), c = mapped(inside, k);
            EXPECT_TRUE(same(a.move_x, c.move_x) && same(a.move_y, c.move_y) && same(a.move_z, c.move_z) &&
                        same(a.look_x, c.look_x) && same(a.look_y, c.look_y) && same(a.zoom, c.zoom) &&
                        same(a.roll, c.roll))
                << held << " " << b;
        }
    }
}

TEST(FlightInputTest, TriggersAndKeysOnTheVertical) {
    struct Case {
        float lt, rt;
        bool up;
        float z;
    };
    // Triggers have their own dead zone of 0.06, rescaled behind it: (0.53 - 0.06) / 0.94 = 0.5.
    // The left trigger pulls down against the right one and the up key, and key plus full trigger
    // still stops at 1.
    const Case cases[] = {
        {1.0f, 0.0f, false, -1.0f}, {1.0f, 1.0f, false, 0.0f}, {0.0f, 0.06f, false, 0.0f},
        {0.0f, 0.53f, false, 0.5f}, {0.0f, 1.0f, true, 1.0f},  {1.0f, 0.0f, true, 0.0f},
    };
    for (const Case& c : cases) {
        PadState pad;
        pad.lt = c.lt;
        pad.rt = c.rt;
        KeyState keys;
        keys.up = c.up;
        EXPECT_NEAR(mapped(pad, keys).move_z, c.z, 1e-6f) << c.lt << " " << c.rt << " " << c.up;
    }
}

TEST(FlightInputTest, DPadUpZoomsOnlyWithoutAnotherComboButton) {
    FlightTuning t;
    t.combo_mask = buttons::kDPadUp | buttons::kLB;
    PadState pad;
    // The same stick deflection feeds either zoom or look. The button state decides which, and the
    // other output has to stay 0.
    pad.ry = 1.0f;
    pad.buttons = buttons::kDPadUp;
    FlightInput in = mapped(pad, {}, t);
    EXPECT_FLOAT_EQ(in.zoom, -1.0f);
    EXPECT_FLOAT_EQ(in.look_y, 0.0f);

    pad.buttons = buttons::kDPadUp | buttons::kLB;  // the combo itself: still looking
    in = mapped(pad, {}, t);
    EXPECT_FLOAT_EQ(in.zoom, 0.0f);
    EXPECT_FLOAT_EQ(in.look_y, 1.0f);

    t.combo_mask = buttons::kLB | buttons::kR3;  // D-pad up not in the combo: LB does not matter
    in = mapped(pad, {}, t);
    EXPECT_FLOAT_EQ(in.zoom, -1.0f);
}

TEST(FlightInputTest, ResetFiresOncePerPress) {
    FlightTuning t;
    t.combo_mask = buttons::kDPadDown | buttons::kRB;
    // One latch is shared by the calls below, since it holds whether reset was already down at the
    // previous call. The order of the calls matters.
    ResetLatch latch;
    KeyState keys;
    PadState pad;
    keys.reset = true;
    EXPECT_TRUE(map_input(keys, pad, {}, t, latch).reset);
    EXPECT_FALSE(map_input(keys, pad, {}, t, latch).reset);
    // The release has to pass through map_input as well, because that call is what arms the latch
    // for the next press.
    keys.reset = false;
    EXPECT_FALSE(map_input(keys, pad, {}, t, latch).reset);
    pad.buttons = buttons::kDPadDown | buttons::kRB;  // the combo is not a reset
    EXPECT_FALSE(map_input(keys, pad, {}, t, latch).reset);
    // Letting go of RB while D-pad down stays held counts as a new press: during the combo the
    // latch saw no reset.
    pad.buttons = buttons::kDPadDown;
    EXPECT_TRUE(map_input(keys, pad, {}, t, latch).reset);
}

TEST(FlightInputTest, MouseCountsOnlyWithMouseLook) {
    FlightTuning t;
    ResetLatch latch;
    MouseTotals mouse{5.0f, -3.0f, 2};
    FlightInput in = map_input({}, {}, mouse, t, latch);
    EXPECT_EQ(in.mouse_dx, 5.0f);
    EXPECT_EQ(in.wheel, 2);
    // Turning mouse look off drops the wheel along with both movement axes, though the totals
    // passed in are the same.
    t.mouse_look = false;
    in = map_input({}, {}, mouse, t, latch);
    EXPECT_EQ(in.mouse_dx, 0.0f);
    EXPECT_EQ(in.mouse_dy, 0.0f);
    EXPECT_EQ(in.wheel, 0);
}

// One second of flying forward from the origin, yaw 0, at the given modifiers.
float distance_in_one_second(bool slow, bool fast) {
    FlightState s;
    init_flight(s, origin_view(), {}, false);
    FlightInput in;
    in.move_y = 1;
    in.slow = slow;
    in.fast = fast;
    CameraView v;
    // 50 steps of 0.02 s make one second. Without smoothing the last view is the raw position, so
    // y is the distance covered.
    for (int i = 0; i < 50; ++i) v = step(s, in, unsmoothed(), {}, 0.02f);
    return v.y;
}

// Slow multiplies the default 8 units per second by 0.25 and fast by 3.5. Held together they
// cancel to the plain 8; multiplying both in would give 7.
TEST(FlightStepTest, SpeedModifiers) {
    EXPECT_NEAR(distance_in_one_second(false, false), 8.0f, 1e-3f);
    EXPECT_NEAR(distance_in_one_second(true, false), 2.0f, 1e-3f);
    EXPECT_NEAR(distance_in_one_second(false, true), 28.0f, 1e-2f);
    EXPECT_NEAR(distance_in_one_second(true, true), 8.0f, 1e-3f);
}

TEST(FlightStepTest, ForwardWhileLookingDownDescends) {
    FlightState s;
    CameraView start;
    start.pitch = -0.5f;
    init_flight(s, start, {}, false);
    FlightInput in;
    in.move_y = 1;
    CameraView v = step(s, in, unsmoothed(), {}, 0.05f);
    // Movement follows the view direction, not the horizontal plane. The step covers 8 * 0.05 =
    // 0.4 units, split into about 0.351 forward and 0.192 down.
    EXPECT_NEAR(v.y, 8.0f * 0.05f * std::cos(0.5f), 1e-5f);
    EXPECT_NEAR(v.z, -8.0f * 0.05f * std::sin(0.5f), 1e-5f);
}

TEST(FlightStepTest, PitchStopsAt88DegreesAndTheShownPitchBelowVertical) {
    for (float dir : {1.0f, -1.0f}) {
        FlightState s;
        init_flight(s, origin_view(), {}, false);
        FlightInput in;
        in.look_y = dir;
        // 25 seconds of full deflection, so the limit is reached and then pushed against for many
        // more steps.
        for (int i = 0; i < 500; ++i) step(s, in, unsmoothed(), {}, 0.05f);
        EXPECT_FLOAT_EQ(s.raw.pitch, dir * kPitch88);

        // A huge mouse pull can't get past the limit either.
        in.look_y = 0;
        // Mouse dy runs opposite to pitch, hence the minus sign to push further in the same
        // direction.
        in.mouse_dy = -dir * 1.0e6f;
        CameraView v = step(s, in, unsmoothed(), {}, 0.05f);
        EXPECT_FLOAT_EQ(v.pitch, dir * kPitch88);

        // A smoothed pitch still past vertical is shown short of it.
        s.raw.pitch = s.smoothed.pitch = dir * 1.6f;
        v = step(s, FlightInput{}, FlightTuning{}, {}, 0.001f);
        // The stored smoothed pitch keeps its value; the cap applies to the returned view alone.
        EXPECT_GT(std::fabs(s.smoothed.pitch), kShownPitchMax);
        EXPECT_FLOAT_EQ(v.pitch, dir * kShownPitchMax);
    }
}

TEST(FlightStepTest, YawTurnsThroughThePiSeamAndSmoothingTakesTheShortWay) {
    FlightState s;
    CameraView start;
    start.yaw = 3.0f;
    init_flight(s, start, {}, false);
    FlightTuning t;  // default smoothing
    FlightInput in;
    // The first step already crosses the seam: 3.0 + 0.24 = 3.24 is above pi and wraps to about
    // -3.043. Plain interpolation from 3.0 to that value would swing back through 0.
    in.mouse_dx = -100.0f;  // yaw grows by 0.24 per step
    float last = 3.0f;
    for (int i = 0; i < 4; ++i) {
        CameraView v = step(s, in, t, {}, 1.0f / 60);
        EXPECT_GT(v.yaw, -kPiF);
        EXPECT_LE(v.yaw, kPiF);
        // The shown yaw moves a little towards the raw one, never the long way round.
        EXPECT_LT(std::fabs(wrap_angle(v.yaw - last)), 0.5f) << i;
        last = v.yaw;
    }
    EXPECT_LT(s.raw.yaw, 0.0f);  // the raw yaw crossed the seam
    // Unwrapped, the raw yaw would be 3.96; it is stored as about -2.323. The two differ by a full
    // turn, so the difference is wrapped before it is compared with 0.
    EXPECT_NEAR(wrap_angle(s.raw.yaw - (3.0f + 4 * 0.24f)), 0.0f, 1e-5f);
}

TEST(FlightStepTest, WheelNotchesAndFovLimits) {
    FlightState s;
    init_flight(s, origin_view(), {}, false);
    FlightInput in;
    // One notch is worth 3 degrees and a negative wheel widens the view: 50 + 2 * 3 = 56. The
    // state carries over, so the next two steps start from 56 and 115 and run into the limits.
    in.wheel = -2;
    EXPECT_FLOAT_EQ(step(s, in, unsmoothed(), {}, 0.02f).fov, 56.0f);
    in.wheel = -100;
    EXPECT_FLOAT_EQ(step(s, in, unsmoothed(), {}, 0.02f).fov, 115.0f);
    in.wheel = 100;
    EXPECT_FLOAT_EQ(step(s, in, unsmoothed(), {}, 0.02f).fov, 15.0f);
}

TEST(FlightStepTest, ResetClearsRollAndRestoresDefaultFov) {
    FlightState s;
    CameraView start;
    start.roll = 0.7f;
    start.fov = 90.0f;
    init_flight(s, start, {}, false);
    FlightTuning t = unsmoothed();
    // Differs from both the starting 90 and the built-in 50, so the result shows that reset takes
    // the value from the tuning.
    t.default_fov = 70.0f;
    FlightInput in;
    in.reset = true;
    CameraView v = step(s, in, t, {}, 0.02f);
    EXPECT_EQ(v.roll, 0.0f);
    EXPECT_EQ(v.fov, 70.0f);
}

TEST(FlightStepTest, SmoothingAtOrBelowOneHundredthFollowsExactly) {
    // At 0.01 the usual rate would close only about 46 percent of the gap in a 0.02 s step, so
    // exact equality shows that such small settings bypass the easing.
    for (float smoothing : {0.0f, 0.01f}) {
        FlightState s;
        init_flight(s, origin_view(), {}, false);
        FlightTuning t;
        t.smoothing = smoothing;
        FlightInput in;
        in.move_x = 1;
        in.look_x = 0.5f;
        CameraView v = step(s, in, t, {}, 0.02f);
        EXPECT_EQ(v.x, s.raw.position.x) << smoothing;
        EXPECT_EQ(v.yaw, s.raw.yaw) << smoothing;
        // Guards against a step that moves nothing, for which the equalities above would hold
        // trivially.
        EXPECT_NE(v.x, 0.0f);
    }
}

TEST(FlightStepTest, DefaultSmoothingClosesTheGapAtItsRate) {
    FlightState s;
    init_flight(s, origin_view(), {}, false);
    // Moves the raw pose alone, which opens a gap of 10 for the smoothed pose to close.
    s.raw.position.x = 10.0f;
    FlightTuning t;  // 0.35: about 14.3 per second
    CameraView v = step(s, FlightInput{}, t, {}, 0.01f);
    // The rate is 32 * exp(-0.805), about 14.3 per second. Over 0.01 s that gives a of about
    // 0.133, so x ends near 1.33.
    float a = 1.0f - std::exp(-32.0f * std::exp(-2.3f * 0.35f) * 0.01f);
    EXPECT_NEAR(v.x, 10.0f * a, 1e-3f);
}

TEST(FlightStepTest, BrokenPoseIsRepaired) {
    FlightState s;
    init_flight(s, origin_view(), {}, false);
    // Damages both the raw and the smoothed pose. Each step builds on the stored pose, so an
    // unrepaired NaN would stay in the state for good.
    s.raw.position.x = NAN;
    s.raw.yaw = INFINITY;
    s.smoothed.fov = NAN;
    CameraView v = step(s, FlightInput{}, FlightTuning{}, {}, 0.02f);
    EXPECT_TRUE(usable(v));
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.yaw, 0.0f);
    EXPECT_EQ(v.fov, 50.0f);
}

// What a step remembers from the one before (the sines and cosines of its
// angles, the smoothing rate) never changes what it gives: the same steps
// from a state that forgets all of it before each step come out the same to
// the bit, while look, roll, zoom and the smoothing setting change between
// steps.
TEST(FlightStepTest, WhatAStepRemembersNeverChangesItsResult) {
    struct Case {
        float look_x, look_y, roll, smoothing;
        float mouse_dx;
    };
    // Repeated rows let a step reuse what the last one computed, while the others change yaw,
    // pitch, roll or smoothing so that a stale value would show. The order of the rows is
    // therefore part of the test.
    const Case cases[] = {
        {0, 0, 0, 0.35f, 0},    {0, 0, 0, 0.35f, 0},    {0.5f, 0, 0, 0.35f, 0}, {0, 0.8f, 0, 0.35f, 0},
        {0, 0, 1.0f, 0.35f, 0}, {0, 0, 0, 0.9f, 0},     {0, 0, 0, 0.9f, 0},     {0, -1.0f, 0, 0.0f, 0},
        {0, 0, 0, 0.6f, 0},     {0, 0, -1.0f, 0.6f, 0}, {-1, 0, 0, 0.35f, 0},   {0, 0, 0, 0.35f, -500},
    };
    CameraView start;
    start.yaw = 0.4f;
    FlightState kept;
    init_flight(kept, start, {}, false);
    FlightState fresh = kept;
    for (usize i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const Case& c = cases[i];
        FlightTuning t;
        t.smoothing = c.smoothing;
        FlightInput in;
        in.move_x = 0.3f;
        in.move_y = 1;
        in.look_x = c.look_x;
        in.look_y = c.look_y;
        in.roll = c.roll;
        in.mouse_dx = c.mouse_dx;
        // Only the remembered values are cleared; the poses carry on, so both states fly the same
        // path.
        fresh.movement_basis = {};
        fresh.smoothing = {};
        CameraView a = step(kept, in, t, {}, 0.02f);
        CameraView b = step(fresh, in, t, {}, 0.02f);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof(CameraView)), 0) << i;
        EXPECT_EQ(std::memcmp(&kept.raw, &fresh.raw, sizeof(Pose)), 0) << i;
    }
    // It flew somewhere and turned, so the steps had something to get wrong.
    EXPECT_GT(kept.raw.position.y, 1.0f);
    EXPECT_NE(kept.raw.yaw, 0.4f);
}

TEST(FlightStepTest, InitRepairsAndClampsTheView) {
    FlightState s;
    // The pitch of 2.0 is clamped, the roll of 7.0 is wrapped by one turn to about 0.717, and the
    // NaN yaw becomes 0.
    CameraView view{NAN, 1.0f, 2.0f, 2.0f, 7.0f, NAN, 200.0f};
    init_flight(s, view, {}, true);
    EXPECT_EQ(s.raw.position.x, 0.0f);
    // One broken coordinate resets the whole position, so the valid y of 1.0 is dropped too.
    EXPECT_EQ(s.raw.position.y, 0.0f);
    EXPECT_EQ(s.raw.pitch, kPitch88);
    EXPECT_NEAR(s.raw.roll, 7.0f - kTwoPiF, 1e-6f);
    EXPECT_EQ(s.raw.yaw, 0.0f);
    EXPECT_EQ(s.raw.fov, 115.0f);
    EXPECT_FALSE(s.following);  // no target to follow
    EXPECT_TRUE(s.initialised);
}

TEST(FlightStepTest, FollowingCarriesTheCameraAndSwitchingOffLeavesItThere) {
    FlightState s;
    CameraView start;
    start.x = 5.0f;
    Target target{{1.0f, 0.0f, 0.0f}, true};
    // Following is off here, so the target's next move must not shift the camera. An offset taken
    // now would be 4 and would put x at 7 in the first following step.
    init_flight(s, start, target, false);
    FlightTuning t = unsmoothed();
    t.follow_player = true;

    // Following begins with the offset of the moment: the camera does not jump.
    target.position = {3.0f, 2.0f, 0.0f};
    // The offset is taken from this step's target: (5, 0) - (3, 2) = (2, -2). With the target at
    // (4, 5) it gives (6, 3).
    CameraView v = step(s, FlightInput{}, t, target, 0.02f);
    EXPECT_TRUE(s.following);
    EXPECT_FLOAT_EQ(v.x, 5.0f);
    EXPECT_FLOAT_EQ(v.y, 0.0f);
    // Then it is carried along with the player.
    target.position = {4.0f, 5.0f, 0.0f};
    v = step(s, FlightInput{}, t, target, 0.02f);
    EXPECT_FLOAT_EQ(v.x, 6.0f);
    EXPECT_FLOAT_EQ(v.y, 3.0f);

    // Switched off while the player walks on: the camera stays put...
    t.follow_player = false;
    target.position = {10.0f, 10.0f, 0.0f};
    // The target has already moved when following ends. Adding the old offset to the new target
    // would throw the camera to (12, 8), so it has to stay where the last following step put it.
    v = step(s, FlightInput{}, t, target, 0.02f);
    EXPECT_FALSE(s.following);
    EXPECT_FLOAT_EQ(v.x, 6.0f);
    EXPECT_FLOAT_EQ(v.y, 3.0f);

    // ...and flies on freely from there.
    FlightInput in;
    in.move_y = 1;
    target.position = {20.0f, 20.0f, 0.0f};
    v = step(s, in, t, target, 0.05f);
    EXPECT_FLOAT_EQ(v.x, 6.0f);
    EXPECT_FLOAT_EQ(v.y, 3.4f);
}

TEST(FlightStepTest, LosingTheTargetStopsFollowingInPlace) {
    FlightState s;
    Target target{{1.0f, 1.0f, 1.0f}, true};
    init_flight(s, origin_view(), target, true);
    FlightTuning t = unsmoothed();
    t.follow_player = true;
    // The target is still flagged as present, but a position that is not finite counts as lost.
    Target lost{{NAN, 0.0f, 0.0f}, true};
    CameraView v = step(s, FlightInput{}, t, lost, 0.02f);
    EXPECT_FALSE(s.following);
    EXPECT_EQ(v.x, 0.0f);
    // The last good target position is kept, so the NaN does not reach the state.
    EXPECT_EQ(s.target.x, 1.0f);
}

TEST(FlightMathTest, WrapAngle) {
    struct Case {
        float in, out;
    };
    // The range is open at -pi and closed at pi, which is why -pi comes out as pi.
    const Case cases[] = {
        {0.0f, 0.0f},          {kPiF, kPiF},           {-kPiF, kPiF},
        {4.0f, 4.0f - kTwoPiF}, {-4.0f, kTwoPiF - 4.0f}, {13.0f, 13.0f - 2 * kTwoPiF},
        {-20.0f, -20.0f + 3 * kTwoPiF},
    };
    for (const Case& c : cases) EXPECT_NEAR(wrap_angle(c.in), c.out, 2e-6f) << c.in;
    EXPECT_TRUE(std::isnan(wrap_angle(NAN)));
    EXPECT_TRUE(std::isnan(wrap_angle(INFINITY)));
    // Neighbouring floats at this size lie far more than a turn apart, so the angle itself means
    // nothing and just the range is checked.
    float big = wrap_angle(1.0e30f);
    EXPECT_GT(big, -kPiF);
    EXPECT_LE(big, kPiF);
}

TEST(FlightMathTest, RemainderIsExact) {
    // Runs from less than one turn to near the largest float, where subtracting 2 pi would not
    // change the value at all. The result keeps the sign of the input, as fmod's does.
    const float values[] = {0.5f, 7.0f, -7.0f, 1000.25f, -123456.7f, 3.0e8f, 1.0e38f};
    for (float a : values) EXPECT_EQ(remainder_of(a, kTwoPiF), std::fmod(a, kTwoPiF)) << a;
}

TEST(FlightMathTest, SineAndCosineAreAccurate) {
    // Covers a little over six turns in each direction, so the reduction to one turn is tested
    // along with the approximation.
    for (float a = -40.0f; a <= 40.0f; a += 0.037f) {
        EXPECT_NEAR(sin_of(a), std::sin(a), 2e-7f) << a;
        EXPECT_NEAR(cos_of(a), std::cos(a), 2e-7f) << a;
    }
}

TEST(FlightMathTest, FixedExponential) {
    for (float x = 0.0f; x < 12.0f; x += 0.25f) EXPECT_NEAR(exp_neg(x), std::exp(-x), 2e-5f) << x;
    // exp(-12) is about 6e-6, already below the tolerance above, so cutting off to an exact 0
    // costs no accuracy. Negative input is held at 1.
    EXPECT_EQ(exp_neg(12.0f), 0.0f);
    EXPECT_EQ(exp_neg(-1.0f), 1.0f);
}

TEST(FlightMathTest, BasisIsOrthonormalAndFollowsTheAxes) {
    Basis b = basis(0, 0, 0);
    EXPECT_NEAR(b.forward.y, 1.0f, 1e-7f);
    EXPECT_NEAR(b.right.x, 1.0f, 1e-7f);
    EXPECT_NEAR(b.up.z, 1.0f, 1e-7f);
    b = basis(0, 0, kPiF / 2);  // turned left: looking along -X
    EXPECT_NEAR(b.forward.x, -1.0f, 1e-6f);
    auto dot = [](Vec3 a, Vec3 c) { return a.x * c.x + a.y * c.y + a.z * c.z; };
    // Three unrelated non-zero angles, so that each of them contributes to the result.
    b = basis(0.4f, -1.1f, 2.3f);
    EXPECT_NEAR(dot(b.right, b.forward), 0.0f, 1e-6f);
    EXPECT_NEAR(dot(b.up, b.forward), 0.0f, 1e-6f);
    EXPECT_NEAR(dot(b.right, b.up), 0.0f, 1e-6f);
    EXPECT_NEAR(dot(b.right, b.right), 1.0f, 1e-6f);
    EXPECT_NEAR(dot(b.up, b.up), 1.0f, 1e-6f);
}

TEST(FlightClockTest, RenderSide) {
    StepClock c;
    EXPECT_FLOAT_EQ(render_dt(c, 1'000'000), 1.0f / 60);  // first
    EXPECT_FLOAT_EQ(render_dt(c, 1'010'000), 0.01f);
    // A gap this long is treated as a pause and gets the default step, while the 100 ms after it
    // is merely capped at 0.05. Each call measures from the time passed to the one before.
    EXPECT_FLOAT_EQ(render_dt(c, 1'310'000), 1.0f / 60);  // a 300 ms gap
    EXPECT_FLOAT_EQ(render_dt(c, 1'410'000), 0.05f);
    EXPECT_FLOAT_EQ(render_dt(c, 1'410'100), 0.0005f);
    // Going back gives the smallest step here, whereas game_dt falls back to 1/60.
    EXPECT_FLOAT_EQ(render_dt(c, 1'400'000), 0.0005f);  // the clock went back
}

TEST(FlightClockTest, GameThreadInMicroseconds) {
    StepClock c;
    EXPECT_FLOAT_EQ(game_dt(c, 5'000'000), 1.0f / 60);
    EXPECT_FLOAT_EQ(game_dt(c, 5'000'000), 1.0f / 60);  // the clock did not advance
    EXPECT_FLOAT_EQ(game_dt(c, 4'990'000), 1.0f / 60);  // nor when it went back
    // The earlier time became the new base: 5,006,667 - 4,990,000 = 16,667 microseconds. Measured
    // from 5,000,000 it would be 6,667.
    EXPECT_FLOAT_EQ(game_dt(c, 5'006'667), 0.016667f);  // not 16 or 17 ms
    EXPECT_FLOAT_EQ(game_dt(c, 5'023'333), 0.016666f);
    EXPECT_FLOAT_EQ(game_dt(c, 5'023'833), 0.001f);
    // Unlike render_dt, a 300 ms gap is capped at 0.05 here, and the floor is 0.001 rather than
    // 0.0005.
    EXPECT_FLOAT_EQ(game_dt(c, 5'323'833), 0.05f);
}

}  // namespace
}  // namespace orvix::freecam

#include "sim/world.h"

namespace orvix::freecam {
namespace {

// Settings hold texts, so they need the simulated Host's allocator.
class FlightTuningTest : public ::testing::Test {
protected:
    // GoogleTest constructs the fixture, and w with it, before it calls SetUp, so the world exists
    // by the time the link is made active.
    void SetUp() override { host::set_active_link(&ORVIX_LINK); }
    sim::World w;
};

TEST_F(FlightTuningTest, TakesTheSettingsClampedAndDefaultsWhatIsNotFinite) {
    CameraSettings s;
    s.move_speed = 200.0f;  // above its range
    // NaN compares false with both ends of a range, so clamping alone could let it through; it
    // gets the default instead.
    s.smoothing = __builtin_nanf("");
    s.deadzone = 0.2f;
    s.invert_y = true;
    s.set_combo("LB + RB");
    FlightTuning t = flight_tuning(s);
    EXPECT_EQ(t.move_speed, 50.0f);
    EXPECT_EQ(t.smoothing, 0.35f);
    EXPECT_EQ(t.deadzone, 0.2f);
    EXPECT_TRUE(t.invert_y);
    // The two button names become one bit each, 0x0100 and 0x0200, joined in one mask.
    EXPECT_EQ(t.combo_mask, 0x0300);
    // The step tests above count on the same speed of 8 and field of view of 50 from a default
    // FlightTuning.
    FlightTuning defaults = flight_tuning(CameraSettings{});
    EXPECT_EQ(defaults.move_speed, 8.0f);
    EXPECT_EQ(defaults.default_fov, 50.0f);
    EXPECT_TRUE(defaults.mouse_look);
}

}  // namespace
}  // namespace orvix::freecam
