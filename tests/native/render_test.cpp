// The render hooks over the simulated game's real render code: what the game
// alone writes, what the camera writes instead, one step per frame, the
// sector arithmetic, a site that differs, and the choice of mode.
#include "freecam/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "rt/log.h"
#include "sim/commands.h"
#include "sim/render_path.h"
#include "sim/script_camera.h"
#include "sim/world.h"
#include "support.h"

namespace orvix {
namespace {

using freecam::CameraView;
using freecam::Hook;
using sim::record_float;
using Path = sim::RenderPath;

class Render : public ::testing::Test {
protected:
    void SetUp() override {
        host::set_active_link(&ORVIX_LINK);
        log::open_for_mod(true, 0, "orvix-free-camera");
    }
    // The camera switched on at `view`, as the game thread does it.
    void switch_on(const CameraView& view, u32 generation = 1) {
        freecam::FlightTuning tuning;
        tuning.smoothing = 0;
        freecam::publish_tuning(tuning);
        freecam::publish_follow_target({});
        freecam::publish_switch_on_view(view, generation);
        freecam::clear_render_pose();
        freecam::set_camera_active(true);
    }
    void at_us(u64 us) { w.host().set_time_us(us); }

    sim::World w;
    Path path{w.game()};
};

TEST_F(Render, BothSitesHookedFreshAndLogged) {
    freecam::install_render_hooks();
    EXPECT_TRUE(freecam::hook_placed(Hook::final_set));
    EXPECT_TRUE(freecam::hook_placed(Hook::to_view));
    EXPECT_EQ(freecam::placed_mode(), freecam::Mode::dual);
    EXPECT_EQ(freecam::mode_name(freecam::placed_mode()), "Dual 60-240 Hz Hooks");
    auto lines = test::log_lines(w);
    EXPECT_EQ(test::count(lines, "free-camera: dual 60-240 Hz render hooks ready (S_CAM_FINAL_SET=fresh-e9, "
                                 "S_CAM_TO_VIEW=fresh-ff25)"),
              1);
    // Placed once: a second call changes nothing and logs nothing.
    freecam::install_render_hooks();
    EXPECT_EQ(test::log_lines(w).size(), lines.size());
}

TEST_F(Render, CameraOffLeavesTheGamesOwnResult) {
    path.frame();
    Path::Record alone_final = path.final_copy();
    Path::Record alone_view = path.view();
    ASSERT_EQ(alone_final, path.source());

    // A fresh record and view, then the same frame through the hooks.
    std::memset(path.final_record(), 0, Path::kRecordSize);
    freecam::install_render_hooks();
    ASSERT_EQ(freecam::placed_mode(), freecam::Mode::dual);
    path.frame();
    EXPECT_EQ(path.final_copy(), alone_final);
    EXPECT_EQ(path.view(), alone_view);
    EXPECT_EQ(path.copies(), 4);
}

}  // namespace
}  // namespace orvix
