// The render hooks over the simulated game's real render code: what the game
// alone writes, what the camera writes instead, one step per frame, the
// sector arithmetic, a site that differs, and the choice of mode.
#include "freecam/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "freecam/detour.h"
#include "rt/format.h"
#include "rt/log.h"
#include "sim/commands.h"
#include "sim/render_path.h"
#include "sim/script_camera.h"
#include "sim/world.h"
#include "sim/process.h"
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
    // Whatever a case did, the game's copy routine always returned behind
    // the call that entered it.
    void TearDown() override {
        EXPECT_EQ(path.returns_without_call(), 0)
            << fmt::format("last at {:#}", path.last_return_without_call()).view();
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

float position_x(const u8* rec) { return record_float(rec, 0x30); }
float position_y(const u8* rec) { return record_float(rec, 0x34); }
float position_z(const u8* rec) { return record_float(rec, 0x38); }

// On a processor with shadow stacks every ret must go back behind the call
// that entered its function, or the game ends. The simulated copy routine
// checks its return address each time; the cases cover both sites with the
// camera off and on.
TEST_F(Render, TheGamesCopyAlwaysReturnsBehindACall) {
    struct Case {
        const char* name;
        bool camera;
        void (Path::*frame)();
    };
    const Case cases[] = {
        {"final set, off", false, &Path::final_set_only},
        {"to view, off", false, &Path::to_view_only},
        {"final set, on", true, &Path::final_set_only},
        {"to view, on", true, &Path::to_view_only},
    };
    freecam::install_render_hooks();
    ASSERT_EQ(freecam::placed_mode(), freecam::Mode::dual);
    at_us(1'000'000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.camera) switch_on(CameraView{1, 2, 3, 0, 0, 0, 50});
        int copies = path.copies();
        (path.*c.frame)();
        EXPECT_EQ(path.copies(), copies + 1);
        EXPECT_EQ(path.returns_without_call(), 0)
            << fmt::format("returned to {:#}", path.last_return_without_call()).view();
    }
    // The view site's function went on at its own continuation each time
    // and handed its caller the view it filled.
    EXPECT_FLOAT_EQ(record_float(path.view().data(), 0x30), 1);
}

TEST_F(Render, TheGamesCodePagesAreExecuteReadBeforeAndAfterTheHooks) {
    const u32 sites[] = {Path::kFinalSet, Path::kToViewSite, Path::kCopy};
    // What VirtualQueryEx reports: MEMORY_BASIC_INFORMATION's Protect at 0x24.
    auto protection = [&](u32 offset) {
        alignas(8) u8 info[48] = {};
        EXPECT_EQ(sim::kernel::virtual_query_ex(sim::kernel::get_current_process(), w.game().at(offset), info,
                                                sizeof(info)),
                  48u);
        u32 protect;
        std::memcpy(&protect, info + 0x24, 4);
        return protect;
    };
    // PAGE_EXECUTE_READ, as the loader leaves a game's code.
    for (u32 site : sites) EXPECT_EQ(protection(site), 0x20u) << site;
    freecam::install_render_hooks();
    ASSERT_EQ(freecam::placed_mode(), freecam::Mode::dual);
    for (u32 site : sites) EXPECT_EQ(protection(site), 0x20u) << site;
}

// A VirtualProtect that answers success and changes nothing.
ORVIX_WINAPI i32 protect_nothing(void*, u64, u32, u32* old) {
    *old = 0x20;
    return 1;
}

TEST_F(Render, AHookThatDoesNotGetTheCodeMadeWritableFaults) {
    win32::Block system = *win32::block();
    system.virtual_protect = &protect_nothing;
    u8 expected[freecam::kSiteBytes];
    std::memcpy(expected, w.game().at(Path::kToViewSite), sizeof(expected));
    u64 continuation = 0;
    freecam::HookRequest request{w.game().base(), Path::kToViewSite, expected, 0x10000, &continuation,
                                 freecam::FreshForm::absolute};
    EXPECT_DEATH((void)freecam::place_hook(request, system), "");
}

TEST_F(Render, CameraOnWritesThePoseIntoTheRecordAndTheView) {
    freecam::install_render_hooks();
    at_us(5'000'000);
    switch_on(CameraView{10, 20, 5, 0, 0, 0, 70});
    path.frame();
    const u8* rec = path.final_record();
    EXPECT_FLOAT_EQ(position_x(rec), 10);
    EXPECT_FLOAT_EQ(position_y(rec), 20);
    EXPECT_FLOAT_EQ(position_z(rec), 5);
    EXPECT_FLOAT_EQ(record_float(rec, 0x50), 70);
    // Yaw 0 looks along +Y: right +X, forward +Y, up +Z.
    EXPECT_NEAR(record_float(rec, 0x00), 1, 1e-6);
    EXPECT_NEAR(record_float(rec, 0x14), 1, 1e-6);
    EXPECT_NEAR(record_float(rec, 0x28), 1, 1e-6);
    // The words between the vectors and after the position stay the game's.
    for (usize at : {0x0C, 0x1C, 0x2C, 0x40, 0x44, 0x48, 0x4C})
        EXPECT_EQ(std::memcmp(rec + at, path.source().data() + at, 4), 0) << at;
    // The view object gets the camera's record, as the game copies it.
    Path::Record view = path.view();
    EXPECT_EQ(std::memcmp(view.data(), rec, Path::kRecordSize), 0);
    EXPECT_NE(freecam::last_hook_update_us(Hook::final_set), 0u);
    EXPECT_NE(freecam::last_hook_update_us(Hook::to_view), 0u);
    ASSERT_TRUE(freecam::read_render_pose().has_value());
    EXPECT_FLOAT_EQ(freecam::read_render_pose()->y, 20);
}

TEST_F(Render, TwoHooksInOneFrameIntegrateOnce) {
    freecam::install_render_hooks();
    sim::Process::get().set_key_state('W', static_cast<i16>(0x8000));
    at_us(5'000'000);
    switch_on(CameraView{0, 0, 0, 0, 0, 0, 50});
    path.frame();  // the first step starts from the switch-on view
    float y0 = position_y(path.final_record());

    at_us(5'016'000);
    path.final_set_only();
    float y1 = position_y(path.final_record());
    EXPECT_GT(y1, y0);
    at_us(5'016'300);
    path.to_view_only();
    EXPECT_FLOAT_EQ(position_y(path.final_record()), y1);
    EXPECT_FLOAT_EQ(freecam::read_render_pose()->y, y1);
    EXPECT_FLOAT_EQ(record_float(path.view().data(), 0x34), y1);

    // A hook stamped a little earlier on another thread is the same frame.
    at_us(5'015'900);
    path.final_set_only();
    EXPECT_FLOAT_EQ(position_y(path.final_record()), y1);

    // 16 ms on: W at 8 m/s moves 0.128 m along forward (+Y) without smoothing.
    at_us(5'032'000);
    path.frame();
    EXPECT_NEAR(position_y(path.final_record()) - y1, 8.0f * 0.016f, 1e-4);
}

TEST_F(Render, PositionIsWrittenRelativeToTheRecordsSector) {
    freecam::install_render_hooks();
    path.set_sector(2, -1);
    at_us(1'000'000);
    switch_on(CameraView{100, 200, 30, 0, 0, 0, 50});
    path.frame();
    EXPECT_FLOAT_EQ(position_x(path.final_record()), 100 - 64);
    EXPECT_FLOAT_EQ(position_y(path.final_record()), 200 + 32);
    EXPECT_FLOAT_EQ(position_z(path.final_record()), 30);
    i16 sector[2];
    std::memcpy(sector, path.final_record() + 0x3C, 4);
    EXPECT_EQ(sector[0], 2);
    EXPECT_EQ(sector[1], -1);
}

TEST_F(Render, NearValueRepairedOnlyWhenTheGameLeftNonsense) {
    struct Case {
        float game;
        float written;
    } cases[] = {{0.05f, 0.05f}, {0.12f, 0.12f}, {0.5f, 0.08f}, {__builtin_inff(), 0.08f}, {__builtin_nanf(""), 0.08f}};
    freecam::install_render_hooks();
    at_us(1'000'000);
    switch_on(CameraView{});
    for (const Case& c : cases) {
        sim::set_record_float(path.source().data(), 0x54, c.game);
        path.frame();
        EXPECT_FLOAT_EQ(record_float(path.final_record(), 0x54), c.written) << c.game;
    }
}

TEST_F(Render, SiteThatDiffersIsSkippedAndTheOtherWorksAlone) {
    path.alter_final_set_site();
    freecam::install_render_hooks();
    auto lines = test::log_lines(w);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "free-camera: S_CAM_FINAL_SET skipped (prologue mismatch at 0x5db2bd0 "
              "([48, 8B, D1, 48, 8D, 0D, 66, A3]))");
    EXPECT_EQ(lines.back(), "free-camera: dual 60-240 Hz render hooks ready (S_CAM_FINAL_SET=skipped, "
                            "S_CAM_TO_VIEW=fresh-ff25)");
    EXPECT_EQ(freecam::mode_name(freecam::placed_mode()), "Single Render Hook");

    at_us(1'000'000);
    switch_on(CameraView{1, 2, 3, 0, 0, 0, 50});
    path.frame();
    EXPECT_FLOAT_EQ(position_x(path.final_record()), 1);
    EXPECT_FLOAT_EQ(record_float(path.view().data(), 0x30), 1);
}

TEST_F(Render, BothSitesDifferingLeaveTheScriptFallback) {
    path.alter_final_set_site();
    path.alter_to_view_site();
    freecam::install_render_hooks();
    EXPECT_EQ(test::log_lines(w).back(), "free-camera: dual 60-240 Hz render hooks ready (S_CAM_FINAL_SET=skipped, "
                                         "S_CAM_TO_VIEW=skipped)");
    EXPECT_EQ(freecam::mode_name(freecam::placed_mode()), "Script Fallback");
    // The game's own code still runs as it is.
    path.frame();
    EXPECT_EQ(path.view(), path.source());
}

// Another module's mid-function hook already at the view site: it counts its
// runs, then does the site's work and goes on as the site would.
TEST_F(Render, ChainedViewHookRunsOnlyWhileTheCameraIsOff) {
    constexpr u32 kOther = 0xA90000, kCounter = 0xA90100, kSlots = 0xA90108;
    u8 code[] = {
        0xFF, 0x05, 0, 0, 0, 0,                          // inc dword [rip + counter]
        0x48, 0x89, 0xF9,                                // mov rcx, rdi
        0x48, 0xBA, 0, 0, 0, 0, 0, 0, 0, 0,              // mov rdx, final record
        0xFF, 0x15, 0, 0, 0, 0,                          // call [rip + copy slot]
        0xFF, 0x25, 0, 0, 0, 0,                          // jmp [rip + continuation slot]
    };
    auto rel = [&](usize at, u32 target) {
        i32 d = static_cast<i32>(target - (kOther + at + 4));
        std::memcpy(code + at, &d, 4);
    };
    rel(2, kCounter);
    u64 final_record = w.game().base() + Path::kFinalRecord;
    std::memcpy(code + 11, &final_record, 8);
    rel(21, kSlots);
    rel(27, kSlots + 8);
    w.game().put_bytes(kOther, code, sizeof(code));
    w.game().put<u64>(kSlots, w.game().base() + Path::kCopy);
    w.game().put<u64>(kSlots + 8, w.game().base() + 0xA81B17);
    u8 jump[14] = {0xFF, 0x25, 0, 0, 0, 0};
    u64 other = w.game().base() + kOther;
    std::memcpy(jump + 6, &other, 8);
    w.game().put_bytes(Path::kToViewSite, jump, sizeof(jump));

    freecam::install_render_hooks();
    EXPECT_EQ(test::log_lines(w).back(), "free-camera: dual 60-240 Hz render hooks ready (S_CAM_FINAL_SET=fresh-e9, "
                                         "S_CAM_TO_VIEW=chained-ff25)");
    path.frame();
    EXPECT_EQ(w.game().get<u32>(kCounter), 1u);
    EXPECT_EQ(path.view(), path.source());

    at_us(1'000'000);
    switch_on(CameraView{4, 5, 6, 0, 0, 0, 50});
    path.frame();
    EXPECT_EQ(w.game().get<u32>(kCounter), 1u);
    EXPECT_FLOAT_EQ(record_float(path.view().data(), 0x30), 4);

    freecam::set_camera_active(false);
    path.frame();
    EXPECT_EQ(w.game().get<u32>(kCounter), 2u);
    EXPECT_EQ(path.view(), path.source());
}

TEST_F(Render, ModeFollowsTheHooksLife) {
    sim::CommandTable commands{w.game()};
    sim::ScriptCameras cams{w.game(), commands};
    freecam::install_render_hooks();
    freecam::ScriptCameraState script;
    const u64 on_ms = 1000;
    at_us(on_ms * 1000);
    switch_on(CameraView{});
    // Within 400 ms of switching on, both placed hooks are given time.
    EXPECT_EQ(freecam::choose_mode(script, on_ms * 1000 + 399'000, on_ms + 399, on_ms), freecam::ModeChoice::hooks);
    EXPECT_EQ(freecam::choose_mode(script, on_ms * 1000 + 400'000, on_ms + 400, on_ms), freecam::ModeChoice::script);

    at_us(2'000'000);
    path.frame();
    EXPECT_EQ(freecam::choose_mode(script, 2'250'000, 2250, on_ms), freecam::ModeChoice::hooks);
    // A render thread that stamped its update just after the tick read the clock.
    EXPECT_EQ(freecam::choose_mode(script, 1'999'990, 2250, on_ms), freecam::ModeChoice::hooks);
    EXPECT_EQ(freecam::choose_mode(script, 2'250'001, 2250, on_ms), freecam::ModeChoice::script);

    // A script camera taken meanwhile is given up once the view hook lives.
    freecam::take_script_camera(script, CameraView{});
    ASSERT_TRUE(script.owned);
    at_us(3'000'000);
    path.frame();
    EXPECT_EQ(freecam::choose_mode(script, 3'001'000, 3001, on_ms), freecam::ModeChoice::hooks);
    EXPECT_FALSE(script.owned);
}

TEST_F(Render, ResetRequestPutsRollAndFieldOfViewBack) {
    freecam::install_render_hooks();
    at_us(1'000'000);
    switch_on(CameraView{0, 0, 0, 0, 0.5f, 0, 80});
    path.frame();
    EXPECT_FLOAT_EQ(record_float(path.final_record(), 0x50), 80);
    EXPECT_LT(record_float(path.final_record(), 0x28), 0.95f);  // rolled: up leans over
    freecam::request_render_reset();
    at_us(1'016'000);
    path.frame();
    EXPECT_FLOAT_EQ(record_float(path.final_record(), 0x50), 50);
    EXPECT_NEAR(record_float(path.final_record(), 0x28), 1, 1e-6);
}

TEST_F(Render, SuspendedInputHoldsTheCameraStill) {
    freecam::install_render_hooks();
    sim::Process::get().set_key_state('W', static_cast<i16>(0x8000));
    at_us(1'000'000);
    switch_on(CameraView{0, 0, 0, 0, 0, 0, 50});
    freecam::set_input_suspended(true);
    for (u64 t = 1'000'000; t < 1'200'000; t += 16'000) {
        at_us(t);
        path.frame();
    }
    EXPECT_FLOAT_EQ(position_y(path.final_record()), 0);
    freecam::set_input_suspended(false);
    at_us(1'216'000);
    path.frame();
    EXPECT_GT(position_y(path.final_record()), 0);
}

// The game thread's blocks are read again only when they changed: each one
// published between two frames counts from the next frame on, and a view of
// a generation already taken stays unused.
TEST_F(Render, EachBlockPublishedBetweenFramesCountsFromTheNextFrame) {
    freecam::install_render_hooks();
    sim::Process::get().set_key_state('W', static_cast<i16>(0x8000));
    u64 now = 1'000'000;
    at_us(now);
    switch_on(CameraView{0, 0, 0, 0, 0, 0, 50});
    path.frame();
    const u8* rec = path.final_record();
    auto next_frame = [&] {
        now += 16'000;
        at_us(now);
        path.frame();
    };
    float y = position_y(rec);
    next_frame();
    EXPECT_NEAR(position_y(rec) - y, 8.0f * 0.016f, 1e-4);

    // Tuning: faster, then as before.
    freecam::FlightTuning tuning;
    tuning.smoothing = 0;
    tuning.move_speed = 20;
    freecam::publish_tuning(tuning);
    y = position_y(rec);
    next_frame();
    EXPECT_NEAR(position_y(rec) - y, 20.0f * 0.016f, 1e-4);
    tuning.move_speed = 8;
    freecam::publish_tuning(tuning);
    y = position_y(rec);
    next_frame();
    EXPECT_NEAR(position_y(rec) - y, 8.0f * 0.016f, 1e-4);

    // The follow target: the camera, following, goes where it goes.
    sim::Process::get().set_key_state('W', 0);
    tuning.follow_player = true;
    freecam::publish_tuning(tuning);
    freecam::publish_follow_target({{100, 0, 0}, true});
    next_frame();
    float x = position_x(rec);
    freecam::publish_follow_target({{105, 0, 0}, true});
    next_frame();
    EXPECT_FLOAT_EQ(position_x(rec), x + 5);
    freecam::publish_follow_target({{95, 0, 0}, true});
    next_frame();
    EXPECT_FLOAT_EQ(position_x(rec), x - 5);
    tuning.follow_player = false;
    freecam::publish_tuning(tuning);
    next_frame();
    EXPECT_FLOAT_EQ(position_x(rec), x - 5);

    // The switch-on view: a new generation starts over from it, the same
    // generation again does not.
    freecam::publish_switch_on_view(CameraView{50, 60, 70, 0, 0, 0, 50}, 2);
    next_frame();
    EXPECT_FLOAT_EQ(position_x(rec), 50);
    EXPECT_FLOAT_EQ(position_y(rec), 60);
    EXPECT_FLOAT_EQ(position_z(rec), 70);
    freecam::publish_switch_on_view(CameraView{1, 2, 3, 0, 0, 0, 50}, 2);
    next_frame();
    EXPECT_FLOAT_EQ(position_x(rec), 50);
    freecam::publish_switch_on_view(CameraView{1, 2, 3, 0, 0, 0, 50}, 3);
    next_frame();
    EXPECT_FLOAT_EQ(position_x(rec), 1);
    EXPECT_FLOAT_EQ(position_y(rec), 2);
    EXPECT_FLOAT_EQ(position_z(rec), 3);
}

// The record's vectors are those of the pose shown at each frame, whichever
// of its angles changed since the frame before.
TEST_F(Render, TheRecordsVectorsFollowEachAngleThatChanged) {
    struct Angles {
        float pitch, roll, yaw;
    };
    const Angles angles[] = {{0, 0, 0},       {0, 0, 0},       {0.5f, 0, 0},  {0.5f, 0, 0},
                             {0.5f, -1.0f, 0}, {0.5f, -1.0f, 2.0f}, {-0.3f, -1.0f, 2.0f}, {-0.3f, 0.2f, 2.0f},
                             {-0.3f, 0.2f, -2.5f}, {0, 0, 0}};
    freecam::install_render_hooks();
    u64 now = 1'000'000;
    u32 generation = 1;
    for (const Angles& a : angles) {
        at_us(now);
        CameraView view{1, 2, 3, a.pitch, a.roll, a.yaw, 50};
        if (generation == 1) {
            switch_on(view, generation);
        } else {
            freecam::publish_switch_on_view(view, generation);
        }
        path.frame();
        freecam::Basis b = freecam::basis(a.pitch, a.roll, a.yaw);
        const float want[9] = {b.right.x, b.right.y, b.right.z, b.forward.x, b.forward.y,
                               b.forward.z, b.up.x, b.up.y, b.up.z};
        const u8* rec = path.final_record();
        for (usize i = 0; i < 9; ++i)
            EXPECT_EQ(record_float(rec, (i / 3) * 0x10 + (i % 3) * 4), want[i])
                << a.pitch << " " << a.roll << " " << a.yaw << " " << i;
        now += 16'000;
        generation += 1;
    }
}

}  // namespace
}  // namespace orvix
