// The script camera fallback: creation with its refusals, the render switch,
// destroying, the per-tick pose and taking and giving back a camera.
#include "freecam/script_camera.h"

#include <gtest/gtest.h>

#include <cmath>

#include "rt/log.h"
#include "sim/commands.h"
#include "sim/script_camera.h"
#include "sim/world.h"

namespace orvix {
namespace {

using freecam::CameraView;
using game::Vec3;
using Cams = sim::ScriptCameras;

// Sets the simulated director and camera pool against the real freecam calls: each test drives a
// freecam function, then reads the result from the simulator's own records (camera slots, call
// counters, director state). The tests that end by checking that misuse is 0 also require that the
// simulator counted no wrong use along the way.
class ScriptCamera : public ::testing::Test {
protected:
    void SetUp() override {
        host::set_active_link(&ORVIX_LINK);
        log::open(nullptr);
    }
    // Declaration order matters: commands is built from the world's game, and cams from both, so
    // the world must come first and is destroyed last.
    sim::World w;
    sim::CommandTable commands{w.game()};
    sim::ScriptCameras cams{w.game(), commands};
};

// NaN compares false with every bound, so a range check written as "below 1 or above 130" would
// let it through. The cases using it require an explicit refusal.
constexpr float kNaN = __builtin_nanf("");

TEST_F(ScriptCamera, CreatesAPosedActiveCameraUnderThePoolLock) {
    Result<i32> h = freecam::create_script_camera({1, 2, 3}, {0.1f, 0.2f, 0.3f}, 60);
    ASSERT_TRUE(h.ok());
    const Cams::Camera& c = cams.camera(h.value());
    EXPECT_TRUE(c.live);
    EXPECT_EQ(c.position, (Vec3{1, 2, 3}));
    EXPECT_EQ(c.rotation, (Vec3{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(c.rotation_order, 2u);
    EXPECT_EQ(c.fov, 60.0f);
    EXPECT_TRUE(c.active);
    EXPECT_EQ(cams.creates, 1);
    // A depth back at 0 means each lock taken during creation was released again before the call
    // returned.
    EXPECT_EQ(cams.lock_depth, 0);
    EXPECT_EQ(cams.misuse, 0);
}

TEST_F(ScriptCamera, FovRange) {
    Result<i32> h = freecam::create_script_camera({}, {}, 50);
    ASSERT_TRUE(h.ok());
    struct Case {
        float fov;
        bool accepted;
    };
    // Both ends belong to the range: 1 and 130 are accepted, while 0.5 and 131 are refused.
    for (Case c : {Case{0.5f, false}, Case{131, false}, Case{kNaN, false}, Case{1, true}, Case{130, true}}) {
        Status s = freecam::set_fov(h.value(), c.fov);
        EXPECT_EQ(s.ok(), c.accepted) << c.fov;
        if (!c.accepted) {
            EXPECT_EQ(s.error(), Error::invalid_argument("the field of view is 1 to 130 degrees"));
        } else {
            EXPECT_EQ(cams.camera(h.value()).fov, c.fov);
        }
    }
    // From here the handle is stale. The value sent next, 50, is one the range check accepts, so
    // the error can only come from the missing camera.
    cams.kill(h.value());
    EXPECT_EQ(freecam::set_fov(h.value(), 50).error().kind(), Error::Kind::EntityGone);
    EXPECT_EQ(freecam::set_active(h.value()).error().kind(), Error::Kind::EntityGone);
}

TEST_F(ScriptCamera, BadViewIsRefusedBeforeAnyGameCall) {
    struct Case {
        Vec3 position;
        Vec3 rotation;
        float fov;
    };
    // Each case spoils exactly one input and keeps the others valid, so every refusal is pinned to
    // its own check.
    for (Case c : {Case{{kNaN, 0, 0}, {}, 50}, Case{{}, {0, 0, INFINITY}, 50}, Case{{}, {}, 0.5f},
                   Case{{}, {}, 131}, Case{{}, {}, kNaN}}) {
        Result<i32> h = freecam::create_script_camera(c.position, c.rotation, c.fov);
        ASSERT_FALSE(h.ok());
        EXPECT_EQ(h.error(), Error::invalid_argument("non-finite view, or field of view outside 1 to 130"));
    }
    // An empty call list proves the view is checked first: a bad one costs neither a command nor a
    // pool slot.
    EXPECT_TRUE(commands.calls().empty());
    EXPECT_EQ(cams.creates, 0);
}

TEST_F(ScriptCamera, NoDirectorOrFullPoolIsNoFreeCamera) {
    // Null, a low address and a misaligned one all give the same answer as a full pool, so a
    // caller can't tell these cases apart by the error.
    for (u64 director : {u64{0}, u64{0x1234}, u64{0x10001}}) {
        cams.set_director_value(director);
        Result<i32> h = freecam::create_script_camera({}, {}, 50);
        ASSERT_FALSE(h.ok());
        EXPECT_EQ(h.error(), Error::refused("no free camera"));
    }
    EXPECT_EQ(cams.creates, 0);
    // Puts the simulator's real director back, so the refusal after the loop below can only come
    // from the pool being full.
    cams.set_director_value(cams.director());
    for (int i = 0; i < Cams::kSlots; ++i) ASSERT_TRUE(freecam::create_script_camera({}, {}, 50).ok());
    Result<i32> h = freecam::create_script_camera({}, {}, 50);
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error(), Error::refused("no free camera"));
    // The failing creation must let go of the pool lock too, not just the successful ones.
    EXPECT_EQ(cams.lock_depth, 0);
}

TEST_F(ScriptCamera, RenderSwitchFollowsTheDirectorState) {
    i32 h = freecam::create_script_camera({}, {}, 50).value();
    struct Case {
        u32 state;
        int script_calls;  // from render_script_cameras
        int game_calls;    // from render_game_camera
    };
    // States 0 and 1 count as already showing script cameras, 2 and 3 as showing the game's.
    // Asking for the side already shown succeeds without a game call: in state 2 the script switch
    // makes one call and the game switch none.
    for (Case c : {Case{0, 0, 1}, Case{1, 0, 1}, Case{2, 1, 0}, Case{3, 1, 0}}) {
        cams.render_script_calls = cams.render_game_calls = 0;
        cams.set_state(c.state);
        EXPECT_TRUE(freecam::render_script_cameras(h).ok());
        EXPECT_EQ(cams.render_script_calls, c.script_calls) << c.state;
        // The state is set again because the script switch above may have moved the director,
        // which would change what the second call finds.
        cams.set_state(c.state);
        EXPECT_TRUE(freecam::render_game_camera().ok());
        EXPECT_EQ(cams.render_game_calls, c.game_calls) << c.state;
    }
    EXPECT_EQ(cams.misuse, 0);
    cams.set_director_value(0);
    EXPECT_EQ(freecam::render_script_cameras(h).error().kind(), Error::Kind::NotInGame);
    EXPECT_EQ(freecam::render_game_camera().error().kind(), Error::Kind::NotInGame);
    // The director is still null here, yet the error changes from NotInGame to EntityGone: a gone
    // camera is reported ahead of a missing director.
    cams.kill(h);
    EXPECT_EQ(freecam::render_script_cameras(h).error().kind(), Error::Kind::EntityGone);
}

TEST_F(ScriptCamera, AnImplausibleDirectorIsNotInGameAndNeverPassedOn) {
    i32 h = freecam::create_script_camera({}, {}, 50).value();
    // Below the lowest address, not a multiple of 8, past user space.
    for (u64 director : {u64{0x1234}, u64{0x10001}, u64{0x7FFFFFFF0000}}) {
        cams.set_director_value(director);
        for (Status s : {freecam::render_script_cameras(h), freecam::render_game_camera()}) {
            ASSERT_FALSE(s.ok()) << director;
            EXPECT_EQ(s.error().kind(), Error::Kind::NotInGame) << director;
        }
    }
    // Counters at zero show that the bad pointer was stopped before either game function was
    // called with it.
    EXPECT_EQ(cams.render_script_calls, 0);
    EXPECT_EQ(cams.render_game_calls, 0);
    EXPECT_EQ(cams.misuse, 0);
}

TEST_F(ScriptCamera, DestroyingTheRenderedCameraGivesTheGameItsCameraBack) {
    i32 h = freecam::create_script_camera({}, {}, 50).value();
    ASSERT_TRUE(freecam::render_script_cameras(h).ok());
    ASSERT_EQ(cams.state(), Cams::kStateScript);
    // No separate switch back is needed: destroying a camera that is being rendered first returns
    // the view to the game, with exactly one call, and then frees the slot.
    EXPECT_TRUE(freecam::destroy_script_camera(h).ok());
    EXPECT_EQ(cams.state(), Cams::kStateGame);
    EXPECT_EQ(cams.render_game_calls, 1);
    EXPECT_EQ(cams.last_freed, h);
    EXPECT_EQ(cams.live_count(), 0);
    EXPECT_EQ(cams.misuse, 0);
}

TEST_F(ScriptCamera, DestroyingAGoneCameraSkipsTheCommandAndStillFrees) {
    i32 h = freecam::create_script_camera({}, {}, 50).value();
    cams.kill(h);
    EXPECT_TRUE(freecam::destroy_script_camera(h).ok());
    // A gone camera is not asked whether it is rendered, but its handle still goes to the free
    // function.
    EXPECT_TRUE(commands.calls_of(Cams::kIsRendered).empty());
    EXPECT_EQ(cams.frees, 1);
    EXPECT_EQ(cams.last_freed, h);
    // Without a plausible director nothing is freed.
    cams.set_director_value(0x1234);
    EXPECT_TRUE(freecam::destroy_script_camera(h).ok());
    EXPECT_EQ(cams.frees, 1);
}

TEST_F(ScriptCamera, PushPoseSendsTheTwelveSlotCommand) {
    i32 h = freecam::create_script_camera({}, {}, 50).value();
    // A fov of 200 is pushed to show clamping: a pose is limited to 15 to 115, so 200 becomes 115
    // and the later 3 becomes 15, where set_fov would refuse both.
    CameraView v{.x = 4, .y = 5, .z = 6, .pitch = 0.5f, .roll = -0.25f, .yaw = 2, .fov = 200};
    ASSERT_TRUE(freecam::push_pose(h, v).ok());
    auto seen = commands.calls_of(Cams::kSetPose);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].args.size(), 12u);
    EXPECT_EQ(seen[0].result_slots, 0u);
    // A reference into the simulator's slot, so the second push below shows through it without
    // another lookup.
    const Cams::Camera& c = cams.camera(h);
    EXPECT_EQ(c.position, (Vec3{4, 5, 6}));
    EXPECT_EQ(c.rotation, (Vec3{0.5f, -0.25f, 2}));
    EXPECT_EQ(c.fov, 115.0f);
    EXPECT_EQ(c.rotation_order, 2u);
    v.fov = 3;
    ASSERT_TRUE(freecam::push_pose(h, v).ok());
    EXPECT_EQ(c.fov, 15.0f);
    for (float bad : {kNaN, INFINITY}) {
        // An infinite fov clamps to 115; only NaN stays outside the range.
        for (int field = 0; field < (bad == INFINITY ? 6 : 7); ++field) {
            // A fresh copy for each field keeps one bad value at a time.
            CameraView b = v;
            (&b.x)[field] = bad;
            EXPECT_EQ(freecam::push_pose(h, b).error().kind(), Error::Kind::InvalidArgument) << field;
        }
    }
    // Still the two good pushes: none of the 13 refused poses (7 with NaN, 6 with infinity)
    // reached the game.
    EXPECT_EQ(commands.calls_of(Cams::kSetPose).size(), 2u);
}

TEST_F(ScriptCamera, TakePushAndGiveBack) {
    freecam::ScriptCameraState s;
    // The fov of 10 would pass creation's own range of 1 to 130, but taking applies the pose
    // clamp, so the camera starts at 15.
    CameraView v{.x = 1, .y = 2, .z = 3, .pitch = 0, .roll = 0, .yaw = 1, .fov = 10};
    freecam::take_script_camera(s, v);
    ASSERT_TRUE(s.owned);
    EXPECT_EQ(cams.camera(s.handle).fov, 15.0f);
    EXPECT_EQ(cams.state(), Cams::kStateScript);
    // Taking again while one is owned makes none.
    freecam::take_script_camera(s, v);
    EXPECT_EQ(cams.creates, 1);
    v.x = 9;
    freecam::push_owned_pose(s, v);
    EXPECT_TRUE(s.owned);
    EXPECT_EQ(cams.camera(s.handle).position.x, 9.0f);
    freecam::give_back_script_camera(s);
    EXPECT_FALSE(s.owned);
    EXPECT_EQ(cams.state(), Cams::kStateGame);
    EXPECT_EQ(cams.live_count(), 0);
    EXPECT_EQ(cams.misuse, 0);
}

TEST_F(ScriptCamera, TakesOnlyFromTheGamesOwnCamera) {
    freecam::ScriptCameraState s;
    // State 2 is refused as well, although render_script_cameras would switch from it: taking is
    // stricter than the plain switch.
    for (u32 state : {0u, 1u, 2u}) {
        cams.set_state(state);
        freecam::take_script_camera(s, {});
        EXPECT_FALSE(s.owned) << state;
    }
    EXPECT_EQ(cams.creates, 0);
    cams.set_director_value(0);
    freecam::take_script_camera(s, {});
    EXPECT_FALSE(s.owned);
}

TEST_F(ScriptCamera, PushToAGoneCameraDropsOwnershipWithoutDestroying) {
    freecam::ScriptCameraState s;
    freecam::take_script_camera(s, {});
    ASSERT_TRUE(s.owned);
    cams.kill(s.handle);
    // The push finds the camera gone and only clears ownership. The director is left in the script
    // state, which is why the next take is refused until the state is set back.
    freecam::push_owned_pose(s, {});
    EXPECT_FALSE(s.owned);
    EXPECT_EQ(cams.frees, 0);
    // Once the game renders its own camera again, the next tick takes a new one.
    freecam::take_script_camera(s, {});
    EXPECT_FALSE(s.owned);
    cams.set_state(Cams::kStateGame);
    freecam::take_script_camera(s, {});
    EXPECT_TRUE(s.owned);
}

// The script camera is tried again at every tick while the game refuses it,
// and pushed to at every tick: a refusal must not cost an allocation each
// time (the game thread's tick allocates nothing unless it writes a line).
TEST_F(ScriptCamera, RefusalsAtEveryTickAllocateNothing) {
    // Reallocations are counted too, so growing an existing buffer would also show.
    auto allocs = [&] { return w.host().counters().allocs.load() + w.host().counters().reallocs.load(); };
    freecam::ScriptCameraState s;

    // No director at all, then a pool with every slot taken.
    cams.set_director_value(0);
    u64 before = allocs();
    for (int tick = 0; tick < 3; ++tick) freecam::take_script_camera(s, {});
    EXPECT_FALSE(s.owned);
    EXPECT_EQ(allocs(), before) << "no director";

    cams.set_director_value(cams.director());
    // These cameras are created but never rendered, so the director stays in the game state and
    // the takes below are refused by the pool alone.
    for (int i = 0; i < Cams::kSlots; ++i) ASSERT_TRUE(freecam::create_script_camera({}, {}, 50).ok());
    // The baseline is read again so that whatever filling the pool allocated is not counted
    // against the refusals.
    before = allocs();
    for (int tick = 0; tick < 3; ++tick) freecam::take_script_camera(s, {});
    EXPECT_FALSE(s.owned);
    EXPECT_EQ(allocs(), before) << "full pool";

    // An owned camera pushed a view it refuses.
    cams.kill(0);
    // Succeeds because the kill just above emptied one slot of the full pool.
    freecam::take_script_camera(s, {});
    ASSERT_TRUE(s.owned);
    before = allocs();
    freecam::push_owned_pose(s, CameraView{.x = kNaN, .fov = 50});
    // A refused view ends ownership just as a gone camera does, even though this camera was still
    // alive.
    EXPECT_FALSE(s.owned);
    EXPECT_EQ(allocs(), before) << "refused view";
    EXPECT_EQ(cams.misuse, 0);
}

}  // namespace
}  // namespace orvix
