// The render side against a Host clock that jumps back: a stamp further
// ahead of now than one frame is old, for the render step and for the hooks'
// life alike.
#include <gtest/gtest.h>

#include "freecam/render.h"
#include "rt/log.h"
#include "sim/commands.h"
#include "sim/process.h"
#include "sim/render_path.h"
#include "sim/script_camera.h"
#include "sim/world.h"

namespace orvix {
namespace {

using freecam::CameraView;
using sim::record_float;

class RenderClock : public ::testing::Test {
protected:
    void SetUp() override {
        host::set_active_link(&ORVIX_LINK);
        log::open(nullptr);
        freecam::install_render_hooks();
        ASSERT_TRUE(freecam::hook_placed(freecam::Hook::final_set));
        ASSERT_TRUE(freecam::hook_placed(freecam::Hook::to_view));
    }
    // Switched on at `view` without smoothing, as the game thread does it.
    void switch_on(const CameraView& view) {
        freecam::FlightTuning tuning;
        tuning.smoothing = 0;
        freecam::publish_tuning(tuning);
        freecam::publish_follow_target({});
        freecam::publish_switch_on_view(view, 1);
        freecam::clear_render_pose();
        freecam::set_camera_active(true);
    }
    void frame_at(u64 us) {
        w.host().set_time_us(us);
        path.frame();
    }
    float y() const { return record_float(path.final_record(), 0x34); }

    sim::World w;
    sim::RenderPath path{w.game()};
};

TEST_F(RenderClock, ALastStepFromTheFutureDoesNotHoldTheStepsBack) {
    sim::Process::get().set_key_state('W', static_cast<i16>(0x8000));
    frame_at(5'000'000);
    switch_on(CameraView{0, 0, 0, 0, 0, 0, 50});
    frame_at(5'000'000);  // the first step: 1/60 s
    float y0 = y();
    EXPECT_NEAR(y0, 8.0f / 60, 1e-5);

    // Within a frame's stamp ahead: the same frame, no second step.
    frame_at(4'998'600);
    EXPECT_EQ(y(), y0);

    // The clock jumps back two seconds: the stamp is old, the step runs and
    // the stamp is replaced, so the next frame steps 16 ms as usual.
    frame_at(3'000'000);
    float y1 = y();
    EXPECT_GT(y1, y0);
    frame_at(3'016'000);
    EXPECT_NEAR(y() - y1, 8.0f * 0.016f, 1e-5);
    frame_at(3'032'000);
    EXPECT_NEAR(y() - y1, 8.0f * 0.032f, 1e-5);
}

TEST_F(RenderClock, AHookStampFromTheFutureIsNotAlive) {
    sim::CommandTable commands{w.game()};
    sim::ScriptCameras cams{w.game(), commands};
    freecam::ScriptCameraState script;
    const u64 on_ms = 1000;
    switch_on(CameraView{});
    frame_at(5'000'000);  // both hooks stamped at 5 s
    struct Case {
        u64 now_us;
        freecam::ModeChoice mode;
    } cases[] = {
        {5'000'000, freecam::ModeChoice::hooks},
        {5'250'000, freecam::ModeChoice::hooks},
        {5'250'001, freecam::ModeChoice::script},
        {4'998'501, freecam::ModeChoice::hooks},   // stamped on another thread a moment later
        {4'998'500, freecam::ModeChoice::script},  // more than 1499 µs ahead: old
        {3'000'000, freecam::ModeChoice::script},
    };
    for (const Case& c : cases)
        EXPECT_EQ(freecam::choose_mode(script, c.now_us, c.now_us / 1000, on_ms), c.mode) << c.now_us;
}

}  // namespace
}  // namespace orvix
