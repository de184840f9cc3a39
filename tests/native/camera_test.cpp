// The free camera as the player meets it, through the real mod in the
// simulated game: start-up lines, switching by the Action and by the
// controller combo, pauses, toasts, the frozen player, the hidden HUD, the
// fall-back to a script camera, and unload.
#include "freecam/camera.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "freecam/render.h"
#include "rt/buttons.h"
#include "runtime/entry.h"
#include "sim/pads.h"
#include "sim/process.h"
#include "sim/small_game.h"
#include "tests/native/game_fixture.h"

namespace orvix {
namespace {

using sim::record_float;

const std::string kOnLine = "free-camera: ON (pos=(1.0,2.0,3.0) fov=60.0 dual_hooks=true own_cam=false)";

class Camera : public test::CameraFixture {};

TEST_F(Camera, StartUpRegistersTheActionsAndPlacesTheHooks) {
    boot();
    auto l = lines();
    for (const char* want : {"action `toggle` on F9", "action `reset_view` (unbound)",
                             "action `toggle_follow` (unbound)", "action `toggle_hud` (unbound)",
                             "free-camera: dual 60-240 Hz render hooks ready (S_CAM_FINAL_SET=fresh-e9, "
                             "S_CAM_TO_VIEW=fresh-ff25)",
                             "free-camera v0.1.1: ready (key=F9 pad=LB+R3 speed=8.0 freeze=true mouse_look=true)"})
        EXPECT_EQ(test::count(l, want), 1) << want;
}

TEST_F(Camera, ToggleSwitchesOnAndOffWithLinesAndToasts) {
    boot();
    toggle();
    EXPECT_EQ(test::count(lines(), kOnLine), 1);
    ASSERT_EQ(g.feed.shown.size(), 1u);
    EXPECT_EQ(g.feed.shown[0], "Free Camera ON (F9 / LB+R3). L-Stick/WASD move, R-Stick/Mouse look, R2/L2 up/down.");
    EXPECT_TRUE(freecam::camera_active());
    frames(2);
    EXPECT_FLOAT_EQ(record_float(g.render.final_record(), 0x30), 1);
    EXPECT_FLOAT_EQ(record_float(g.render.final_record(), 0x50), 60);
    // Frozen and still frozen at every tick.
    ASSERT_FALSE(g.controls.disable_all_calls.empty());
    EXPECT_EQ(g.controls.disable_all_calls.back().duration_ms, 1500);

    toggle();
    EXPECT_EQ(lines().back(), "free-camera: OFF");
    ASSERT_EQ(g.feed.shown.size(), 2u);
    EXPECT_EQ(g.feed.shown[1], "Free Camera OFF. Press F9 to re-enter.");
    EXPECT_EQ(g.controls.disable_all_calls.back().duration_ms, 0);
    frames(1);
    EXPECT_EQ(g.render.final_copy(), g.render.source());
}

TEST_F(Camera, TheGamesOtherCameraWhenTheFirstShowsNonsense) {
    g.camera.first.position = {__builtin_nanf(""), 0, 0};
    g.camera.second.position = {7, 8, 9};
    g.camera.second.fov = 40;
    boot();
    toggle();
    EXPECT_EQ(test::count(lines(), "free-camera: ON (pos=(7.0,8.0,9.0) fov=40.0 dual_hooks=true own_cam=false)"), 1);
    frames(1);
    EXPECT_FLOAT_EQ(record_float(g.render.final_record(), 0x30), 7);
}

TEST_F(Camera, ARotationThatIsNotANumberStillShowsTheCamera) {
    g.camera.first.rotation = {__builtin_nanf(""), 0, 0};
    boot();
    toggle();
    frames(2);
    EXPECT_FLOAT_EQ(record_float(g.render.final_record(), 0x30), 1);
    EXPECT_FLOAT_EQ(record_float(g.render.final_record(), 0x34), 2);
    EXPECT_NEAR(record_float(g.render.final_record(), 0x14), 1, 1e-6);  // level, looking along +Y
}

TEST_F(Camera, ToastsOffShowNothingButTheLinesStay) {
    settings("[mod]\nhud_toasts = false\n");
    boot();
    toggle();
    toggle();
    EXPECT_TRUE(g.feed.shown.empty());
    EXPECT_EQ(test::count(lines(), kOnLine), 1);
    EXPECT_EQ(lines().back(), "free-camera: OFF");
}

TEST_F(Camera, ComboTogglesOncePerPressAndNotTwiceWithin220Ms) {
    sim::Process::get().add_module(u"xinput1_4.dll", sim::XInputPads::image("xinput1_4.dll"));
    sim::XInputPads pads;
    pads.connect(0, 0);
    boot();
    frames(1);
    pads.connect(0, buttons::kLB | buttons::kR3);
    frames(125);  // two seconds held
    EXPECT_EQ(test::count(lines(), kOnLine), 1);
    EXPECT_EQ(test::count(lines(), "free-camera: OFF"), 0);

    // Released and pressed again at once: the last toggle was 2 s ago.
    pads.connect(0, 0);
    frames(1);
    pads.connect(0, buttons::kLB | buttons::kR3);
    frames(1);
    EXPECT_EQ(test::count(lines(), "free-camera: OFF"), 1);
    // Within 220 ms of that toggle nothing happens, however it is pressed.
    pads.connect(0, 0);
    frames(1);
    pads.connect(0, buttons::kLB | buttons::kR3);
    frames(5);
    EXPECT_EQ(test::count(lines(), kOnLine), 1);
    // Released and pressed after the gap: on again.
    pads.connect(0, 0);
    frames(10);
    pads.connect(0, buttons::kLB | buttons::kR3);
    frames(1);
    EXPECT_EQ(test::count(lines(), kOnLine), 2);
}

TEST_F(Camera, AStandingGameTimerBlocksTheActionAndTheCombo) {
    sim::Process::get().add_module(u"xinput1_4.dll", sim::XInputPads::image("xinput1_4.dll"));
    sim::XInputPads pads;
    boot();
    frames(12, false);  // the timer stood still for 192 ms: the pause menu
    ASSERT_EQ(test::queue("toggle"), 0);
    frames(1, false);
    pads.connect(0, buttons::kLB | buttons::kR3);
    frames(3, false);
    EXPECT_EQ(test::count(lines(), kOnLine), 0);
    EXPECT_FALSE(freecam::camera_active());
    // The game runs again: the next press switches on.
    pads.connect(0, 0);
    frames(2);
    toggle();
    EXPECT_EQ(test::count(lines(), kOnLine), 1);
}

TEST_F(Camera, HudHiddenWhileOnAndGivenBackExactly) {
    settings("[mod]\nhide_hud = true\n");
    u64 minimap = g.movies.add("hud_minimap");
    u64 pause = g.movies.add("pause_hud");
    u64 wanted = g.movies.add("wanted_stars");
    u64 ammo = g.movies.add("ammo_counter");
    boot();
    toggle();
    EXPECT_FALSE(g.movies.listed(minimap));
    EXPECT_TRUE(g.movies.listed(pause));
    EXPECT_FALSE(g.movies.listed(wanted));
    EXPECT_FALSE(g.movies.listed(ammo));
    // The game destroys one hidden movie meanwhile: only the live ones come back.
    g.movies.destroy(ammo);
    toggle();
    EXPECT_TRUE(g.movies.listed(minimap));
    EXPECT_TRUE(g.movies.listed(wanted));
    EXPECT_TRUE(g.movies.listed(pause));
    EXPECT_FALSE(g.movies.listed(ammo));
    EXPECT_EQ(g.movies.list().size(), 3u);
}

TEST_F(Camera, BothHooksSilentFor250MsBringsAScriptCamera) {
    boot();
    toggle();
    EXPECT_EQ(g.script_cameras.live_count(), 0);
    // The game stops rendering through the hooked functions; past the grace
    // after switching on, the next tick takes a script camera.
    ticks(25);
    EXPECT_EQ(g.script_cameras.live_count(), 1);
    // Rendering through them again gives the script camera up.
    frames(2);
    EXPECT_EQ(g.script_cameras.live_count(), 0);
}

TEST_F(Camera, UnloadSwitchesOffQuietlyAndSaysSo) {
    settings("[mod]\nhide_hud = true\n");
    u64 radar = g.movies.add("radar");
    boot();
    toggle();
    EXPECT_FALSE(g.movies.listed(radar));
    size_t toasts = g.feed.shown.size();
    EXPECT_EQ(orvix_unload(), 0);
    EXPECT_TRUE(g.movies.listed(radar));
    EXPECT_EQ(g.feed.shown.size(), toasts);
    EXPECT_FALSE(freecam::camera_active());
    EXPECT_FALSE(freecam::hook_placed(freecam::Hook::final_set));
    auto l = lines();
    EXPECT_EQ(test::count(l, "free-camera: OFF"), 1);
    EXPECT_EQ(test::count(l, "free-camera v0.1.1: unloaded cleanly"), 1);
}

// The camera's operations on a state of the test's own, in a running
// runtime whose mod registers nothing.
class CameraState : public Camera {
protected:
    void SetUp() override {
        Camera::SetUp();
        boot();
        rt = runtime::running();
        ASSERT_NE(rt, nullptr);
        // Built only now: the state allocates through the Host.
        new (room) freecam::FreeCamState();
        s.toggle_key = Text("F9");
        freecam::install_render_hooks();
    }
    void TearDown() override { s.~FreeCamState(); }
    u64 now() { return w.host().time_us() / 1000; }
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            w.host().advance_ms(16);
            g.timer.advance(16);
            freecam::camera_tick(s, *rt, now());
        }
    }

    test::TestMod mod;
    runtime::Runtime* rt = nullptr;
    alignas(freecam::FreeCamState) unsigned char room[sizeof(freecam::FreeCamState)];
    freecam::FreeCamState& s = *reinterpret_cast<freecam::FreeCamState*>(room);
};

TEST_F(CameraState, FreezeSwitchedOffWhileOnReleasesAtOnce) {
    freecam::switch_on(s, *rt, now());
    tick();
    ASSERT_TRUE(s.freeze.frozen);
    EXPECT_EQ(g.controls.disable_all_calls.back().duration_ms, 1500);
    EXPECT_EQ(g.controls.disabled_controls.size() % 12, 0u);
    size_t calls = g.controls.disable_all_calls.size();
    s.settings.freeze_player = false;
    tick();
    EXPECT_FALSE(s.freeze.frozen);
    ASSERT_EQ(g.controls.disable_all_calls.size(), calls + 1);
    EXPECT_EQ(g.controls.disable_all_calls.back().duration_ms, 0);
    tick(3);
    EXPECT_EQ(g.controls.disable_all_calls.size(), calls + 1);
}

TEST_F(CameraState, BlockedWhileOnSwitchesOffWithoutAToast) {
    freecam::switch_on(s, *rt, now());
    size_t toasts = g.feed.shown.size();
    g.blocking.set_object(0, 2, 0);
    tick();
    EXPECT_FALSE(s.on);
    EXPECT_FALSE(freecam::camera_active());
    EXPECT_EQ(lines().back(), "free-camera: OFF");
    EXPECT_EQ(g.feed.shown.size(), toasts);
    // And it cannot be switched on again while blocked.
    freecam::toggle_camera(s, *rt, now());
    EXPECT_FALSE(s.on);
}

TEST_F(CameraState, ResetViewOnlyWhileOn) {
    freecam::reset_view(s);
    EXPECT_TRUE(g.feed.shown.empty());
    freecam::switch_on(s, *rt, now());
    s.flight.raw.roll = 0.5f;
    s.flight.raw.fov = 90;
    s.settings.default_fov = 200;  // clamped to 115
    freecam::reset_view(s);
    EXPECT_EQ(s.flight.raw.roll, 0);
    EXPECT_EQ(s.flight.raw.fov, 115);
    EXPECT_EQ(g.feed.shown.back(), "Free Camera: Roll & FOV reset.");
}

TEST_F(CameraState, FollowAndHudSwitchesSaveAndSay) {
    std::filesystem::create_directories(w.host().folder() / "mods");
    freecam::toggle_follow(s, *rt, now());
    EXPECT_TRUE(s.settings.follow_player);
    EXPECT_EQ(g.feed.shown.back(), "Free Camera: Follow Player Offset ON.");
    EXPECT_EQ(rt->store.look_up("follow_player"), "true");

    u64 hud = g.movies.add("hud_main");
    freecam::switch_on(s, *rt, now());
    freecam::toggle_hud(s, *rt, now());
    EXPECT_EQ(g.feed.shown.back(), "Free Camera: Hide HUD ON.");
    EXPECT_FALSE(g.movies.listed(hud));  // applied at once while on
    freecam::toggle_hud(s, *rt, now());
    EXPECT_EQ(g.feed.shown.back(), "Free Camera: Hide HUD OFF.");
    EXPECT_TRUE(g.movies.listed(hud));
    EXPECT_EQ(rt->store.look_up("hide_hud"), "false");
    EXPECT_TRUE(std::filesystem::exists(w.host().folder() / "mods" / "test-mod" / "settings.toml"));
    EXPECT_EQ(test::count(lines(), "free-camera: settings not saved: file error: can't create the mod's folder"), 0);
}

TEST_F(CameraState, TheSwitchActionsSayWhenTheirSaveFails) {
    // This game folder has no "mods" folder: the mod's own can't be made.
    freecam::toggle_follow(s, *rt, now());
    freecam::toggle_hud(s, *rt, now());
    EXPECT_EQ(test::count(lines(), "free-camera: settings not saved: file error: can't create the mod's folder"), 2);
    EXPECT_EQ(g.feed.shown, (std::vector<std::string>{"Free Camera: settings not saved (can't create the mod's folder).",
                                                      "Free Camera: Follow Player Offset ON.",
                                                      "Free Camera: Hide HUD ON."}));
}

}  // namespace
}  // namespace orvix
