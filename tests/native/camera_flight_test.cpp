// The free camera as a player flies it, through the real mod in the simulated
// game: the rates of one flight step, raw mouse look, the streaming focus
// moving along, following the player, the bus's hold-back and the game's
// pause, a hook someone else placed first, the script camera handing over to
// hooks that come back, and the script camera's own clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "freecam/game_side.h"
#include "freecam/mouse.h"
#include "freecam/render.h"
#include "rt/buttons.h"
#include "runtime/entry.h"
#include "sim/bus_peer.h"
#include "sim/pads.h"
#include "sim/pools.h"
#include "sim/process.h"
#include "sim/rawinput.h"
#include "sim/small_game.h"
#include "tests/native/game_fixture.h"
#include "tests/native/case_names.h"

namespace orvix {
namespace {

namespace raw = sim::rawinput;
using sim::record_float;

const std::string kOnLine = "free-camera: ON (pos=(1.0,2.0,3.0) fov=60.0 dual_hooks=true own_cam=false)";

// Windows' numbers, as the game's window meets them.
constexpr i32 kWndProcIndex = -4;
constexpr u32 kWmInput = 0x00FF;
constexpr i64 kGameAnswer = 77;

// The bus region at its first address, and its hold-back deadline.
constexpr uintptr_t kBusRegion = 0x4F5256000000;
constexpr usize kHoldBackAt = 0x28;

// The game's first controller slot: its class, in-use byte, buttons and
// right stick (the game's signs: down positive).
constexpr u32 kSlot0 = 0x9AB1CE0;
constexpr u32 kSlotClass = 0x65F1CC0;
constexpr u32 kSlotButtons = 0x4A8;
constexpr u32 kSlotRightX = 0x4A0;
constexpr u32 kSlotRightY = 0x4A4;
// The slot's raw button bits.
constexpr u32 kRawLB = 1u << 2;
constexpr u32 kRawRB = 1u << 3;
constexpr u32 kRawDPadRight = 1u << 13;
constexpr u32 kRawDPadLeft = 1u << 15;

std::vector<u32> g_game_messages;

ORVIX_WINAPI i64 game_window_proc(void*, u32 msg, u64, i64) {
    g_game_messages.push_back(msg);
    return kGameAnswer;
}

class CameraFlight : public test::CameraFixture {
protected:
    void hold_back_until(u64 deadline_ms) {
        std::memcpy(reinterpret_cast<void*>(kBusRegion + kHoldBackAt), &deadline_ms, 8);
    }
    game::Vec3 record_position() const {
        const u8* r = g.render.final_record();
        return {record_float(r, 0x30), record_float(r, 0x34), record_float(r, 0x38)};
    }
    int script_camera() const {
        for (int i = 0; i < sim::ScriptCameras::kSlots; ++i)
            if (g.script_cameras.camera(i).live) return i;
        return -1;
    }

    // Raw input in the process and the game's window procedure in place.
    void game_window() {
        g_game_messages.clear();
        raw::reset();
        raw::install();
        sim::user::set_window_long_ptr_w(window(), kWndProcIndex, reinterpret_cast<i64>(&game_window_proc));
    }
    static void* window() { return sim::Process::default_window(); }
    static i64 window_proc() { return sim::user::get_window_long_ptr_w(window(), kWndProcIndex); }
    // One WM_INPUT through the window's procedure, as the system delivers it.
    static i64 send_raw(std::vector<uint8_t> bytes) {
        static i64 handle = 0x7000;
        ++handle;
        raw::put(handle, std::move(bytes));
        return sim::user::call_window_proc_w(reinterpret_cast<void*>(window_proc()), window(), kWmInput, 0, handle);
    }

    // The game's first controller slot in use with these buttons and right stick.
    void game_pad(u32 raw_buttons, float rx = 0, float ry = 0) {
        w.game().put<u64>(kSlot0, w.game().base() + kSlotClass);
        w.game().put<u8>(kSlot0 + 0x28, 1);
        w.game().put<u32>(kSlot0 + kSlotButtons, raw_buttons);
        w.game().put<float>(kSlot0 + kSlotRightX, rx);
        w.game().put<float>(kSlot0 + kSlotRightY, ry);
    }
};

// ---- The rates of one step ----

struct RateCase {
    const char* name;
    const char* settings;  // [mod] lines; smoothing is 0 for all
    std::vector<u8> keys;  // virtual keys held
    u32 pad_buttons;       // the game slot's raw bits
    float rx, ry;          // the game slot's right stick
    i32 mouse_dx, mouse_dy;
    // What one step of 20 ms changes.
    float yaw, pitch, roll, fov, distance;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class FlightRates : public CameraFlight, public ::testing::WithParamInterface<RateCase> {};

TEST_P(FlightRates, OneStepOf20Ms) {
    const RateCase& c = GetParam();
    settings(std::string("[mod]\nsmoothing = 0\n") + c.settings);
    game_window();
    boot();
    toggle();  // the first step, of 1/60 s, with nothing held
    std::optional<freecam::CameraView> before = freecam::read_render_pose();
    ASSERT_TRUE(before.has_value());

    for (u8 vk : c.keys) key(vk, true);
    game_pad(c.pad_buttons, c.rx, c.ry);
    if (c.mouse_dx != 0 || c.mouse_dy != 0) EXPECT_EQ(send_raw(raw::mouse_packet(0, 0, 0, c.mouse_dx, c.mouse_dy)), 0);
    w.host().advance_ms(20);
    g.render.frame();
    std::optional<freecam::CameraView> after = freecam::read_render_pose();
    ASSERT_TRUE(after.has_value());

    EXPECT_NEAR(after->yaw - before->yaw, c.yaw, 1e-5) << c.name;
    EXPECT_NEAR(after->pitch - before->pitch, c.pitch, 1e-5) << c.name;
    EXPECT_NEAR(after->roll - before->roll, c.roll, 1e-5) << c.name;
    EXPECT_NEAR(after->fov - before->fov, c.fov, 1e-4) << c.name;
    float dx = after->x - before->x, dy = after->y - before->y, dz = after->z - before->z;
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), c.distance, 1e-5) << c.name;
}

constexpr u8 kW = 'W', kAlt = 0x12, kShift = 0x10, kComma = 0xBC, kPeriod = 0xBE;
constexpr u8 kNumpadPlus = 0x6B, kNumpadMinus = 0x6D, kEquals = 0xBB, kMinus = 0xBD;

INSTANTIATE_TEST_SUITE_P(
    Camera, FlightRates,
    ::testing::Values(
        // Stick look: 2.25 rad/s at look_sens 1, scaled by it; up is up unless inverted.
        RateCase{"stick right", "", {}, 0, 1.0f, 0, 0, 0, -0.045f, 0, 0, 0, 0},
        RateCase{"stick right, look_sens 2", "look_sens = 2\n", {}, 0, 1.0f, 0, 0, 0, -0.09f, 0, 0, 0, 0},
        RateCase{"stick up", "", {}, 0, 0, -1.0f, 0, 0, 0, 0.045f, 0, 0, 0},
        RateCase{"stick up, inverted", "invert_y = true\n", {}, 0, 0, -1.0f, 0, 0, 0, -0.045f, 0, 0, 0},
        // The mouse: 0.0024 rad a count at mouse_sens 1, whatever the step's length.
        RateCase{"mouse right", "", {}, 0, 0, 0, 50, 0, -0.12f, 0, 0, 0, 0},
        RateCase{"mouse right, mouse_sens 2", "mouse_sens = 2\n", {}, 0, 0, 0, 50, 0, -0.24f, 0, 0, 0, 0},
        RateCase{"mouse down", "", {}, 0, 0, 0, 0, 25, 0, -0.06f, 0, 0, 0},
        RateCase{"mouse down, inverted", "invert_y = true\n", {}, 0, 0, 0, 0, 25, 0, 0.06f, 0, 0, 0},
        // Roll at 1.35 rad/s from the keys and the D-pad.
        RateCase{"comma", "", {kComma}, 0, 0, 0, 0, 0, 0, 0, -0.027f, 0, 0},
        RateCase{"period", "", {kPeriod}, 0, 0, 0, 0, 0, 0, 0, 0.027f, 0, 0},
        RateCase{"d-pad left", "", {}, kRawDPadLeft, 0, 0, 0, 0, 0, 0, -0.027f, 0, 0},
        RateCase{"d-pad right", "", {}, kRawDPadRight, 0, 0, 0, 0, 0, 0, 0.027f, 0, 0},
        // Zoom at 42 degrees a second.
        RateCase{"numpad minus", "", {kNumpadMinus}, 0, 0, 0, 0, 0, 0, 0, 0, 0.84f, 0},
        RateCase{"minus", "", {kMinus}, 0, 0, 0, 0, 0, 0, 0, 0, 0.84f, 0},
        RateCase{"numpad plus", "", {kNumpadPlus}, 0, 0, 0, 0, 0, 0, 0, 0, -0.84f, 0},
        RateCase{"equals", "", {kEquals}, 0, 0, 0, 0, 0, 0, 0, 0, -0.84f, 0},
        // 8 m/s, a quarter of it slow, 3.5 times fast, both together neither.
        RateCase{"W", "", {kW}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.16f},
        RateCase{"W with Alt", "", {kW, kAlt}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.04f},
        RateCase{"W with Shift", "", {kW, kShift}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.56f},
        RateCase{"W with LB", "", {kW}, kRawLB, 0, 0, 0, 0, 0, 0, 0, 0, 0.04f},
        RateCase{"W with RB", "", {kW}, kRawRB, 0, 0, 0, 0, 0, 0, 0, 0, 0.56f},
        RateCase{"W with Alt and Shift", "", {kW, kAlt, kShift}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.16f},
        RateCase{"W with LB and RB", "", {kW}, kRawLB | kRawRB, 0, 0, 0, 0, 0, 0, 0, 0, 0.16f},
        RateCase{"W with LB, move_speed 20", "move_speed = 20\nslow_mult = 0.5\n", {kW}, kRawLB, 0, 0, 0, 0, 0, 0,
                 0, 0, 0.2f}),
    test::CaseName());

// ---- Raw mouse ----

TEST_F(CameraFlight, RawMouseTurnsTheRenderedCameraAndIsTheGamesAgainWhenOff) {
    settings("[mod]\nsmoothing = 0\nmouse_sens = 1.5\n");
    game_window();
    boot();
    EXPECT_TRUE(raw::registrations().empty());
    toggle();
    // Switching on with the game's window in front subclasses it and
    // registers the mouse for it.
    EXPECT_EQ(window_proc(), reinterpret_cast<i64>(&freecam::mouse::capture_window_proc));
    auto regs = raw::registrations();
    ASSERT_EQ(regs.size(), 1u);
    ASSERT_EQ(regs[0].devices.size(), 1u);
    EXPECT_EQ(regs[0].devices[0].usage_page, 1);
    EXPECT_EQ(regs[0].devices[0].usage, 2);
    EXPECT_EQ(regs[0].devices[0].flags, 0x100u);
    EXPECT_EQ(regs[0].devices[0].target, window());

    // 100 counts to the right: the camera turns right by 100 × 1.5 × 0.0024.
    EXPECT_EQ(send_raw(raw::mouse_packet(0, 0, 0, 100, 0)), 0);
    EXPECT_TRUE(g_game_messages.empty());
    frames(1);
    const u8* r = g.render.final_record();
    EXPECT_NEAR(record_float(r, 0x10), 0.352274f, 1e-5);  // forward: sin 0.36
    EXPECT_NEAR(record_float(r, 0x14), 0.935897f, 1e-5);  // cos 0.36
    EXPECT_NEAR(record_float(r, 0x00), 0.935897f, 1e-5);  // right: cos 0.36
    EXPECT_NEAR(record_float(r, 0x04), -0.352274f, 1e-5);

    // Switched off, WM_INPUT is the game's again.
    toggle();
    EXPECT_EQ(send_raw(raw::mouse_packet(0, 0, 0, 100, 0)), kGameAnswer);
    EXPECT_EQ(g_game_messages, std::vector<u32>{kWmInput});
}

// ---- The streaming focus ----

TEST_F(CameraFlight, TheStreamingFocusMovesAlongAndIsGivenBackAtOff) {
    settings("[mod]\nsmoothing = 0\nmove_speed = 50\n");
    const sim::StreamingFocus::Record own = sim::StreamingFocus::player_record(7);
    g.focus.set_record(own);
    boot();
    toggle();
    EXPECT_EQ(g.focus.calls(), 1);
    EXPECT_EQ(test::count(lines(), "streaming focus at (1.0, 2.0, 3.0) for 2500 ms"), 1);

    // Standing still, the focus is set again when it is 1200 ms old.
    frames(74);  // 1184 ms
    EXPECT_EQ(g.focus.calls(), 1);
    frames(1);
    EXPECT_EQ(g.focus.calls(), 2);
    EXPECT_EQ(test::count(lines(), "streaming focus at (1.0, 2.0, 3.0) for 2500 ms"), 2);

    // Flying at 50 m/s, 0.8 m a frame: again once the camera is 15 m away,
    // long before 1200 ms have passed.
    key(kW, true);
    frames(19);  // the tick has seen 14.4 m
    EXPECT_EQ(g.focus.calls(), 2);
    frames(1);  // and now 15.2 m
    EXPECT_EQ(g.focus.calls(), 3);
    EXPECT_EQ(test::count(lines(), "streaming focus at (1.0, 17.2, 3.0) for 2500 ms"), 1);
    key(kW, false);

    // Off: the game's own focus comes back.
    toggle();
    EXPECT_EQ(test::count(lines(), "streaming focus given back"), 1);
    EXPECT_EQ(g.focus.record(), own);
}

// ---- Following the player ----

TEST_F(CameraFlight, FollowingKeepsTheOffsetToThePlayerAndTheActionSavesAndSays) {
    std::filesystem::create_directories(w.host().folder() / "mods");
    settings("[mod]\nsmoothing = 0\nfollow_player = true\n");
    sim::EntityPool peds(w.game(), 0, 8);
    u64 player = peds.spawn();
    peds.place(player, 0, 0, 10, 20, 0);
    boot(player);
    toggle();
    EXPECT_EQ(record_position(), (game::Vec3{1, 2, 3}));

    // The player walks to (37, 25, 0.5): the camera keeps its offset (-9, -18, 3).
    peds.place(player, 1, 0, 5, 25, 0.5f);
    frames(1);
    EXPECT_EQ(record_position(), (game::Vec3{28, 7, 3.5f}));
    frames(1);
    EXPECT_EQ(record_position(), (game::Vec3{28, 7, 3.5f}));

    ASSERT_EQ(test::queue("toggle_follow"), 0);
    frames(1);
    EXPECT_EQ(g.feed.shown.back(), "Free Camera: Follow Player Offset OFF.");
    std::string saved = sim::read_file(w.host().folder() / "mods" / "orvix-free-camera" / "settings.toml");
    EXPECT_NE(saved.find("follow_player = \"false\"\n"), std::string::npos) << saved;
    // No longer following: the player walks off, the camera stays.
    peds.place(player, 0, 0, 0, 0, 0);
    frames(2);
    EXPECT_EQ(record_position(), (game::Vec3{28, 7, 3.5f}));

    ASSERT_EQ(test::queue("toggle_follow"), 0);
    frames(1);
    EXPECT_EQ(g.feed.shown.back(), "Free Camera: Follow Player Offset ON.");
    saved = sim::read_file(w.host().folder() / "mods" / "orvix-free-camera" / "settings.toml");
    EXPECT_NE(saved.find("follow_player = \"true\"\n"), std::string::npos) << saved;
    // Following again from where it is: the offset taken afresh.
    peds.place(player, 0, 0, 1, 2, 0);
    frames(1);
    EXPECT_EQ(record_position(), (game::Vec3{29, 9, 3.5f}));
}

// ---- The bus's hold-back and the game's pause ----

TEST_F(CameraFlight, TheBusHoldBackRefusesToggleAndComboAndNeverFreezes) {
    ASSERT_TRUE(sim::BusPeer::create_region(kBusRegion));
    sim::Process::get().add_module(u"xinput1_4.dll", sim::XInputPads::image("xinput1_4.dll"));
    sim::XInputPads pads;
    pads.connect(0, 0);
    boot();
    // The camera's own freezing (1500 ms) and its release (0 ms); the 120 ms
    // calls are the pad menu host holding the game's controls back for the
    // other mod's menu, which is not the camera's doing.
    auto calls_of = [&](int32_t duration_ms) {
        return std::count_if(g.controls.disable_all_calls.begin(), g.controls.disable_all_calls.end(),
                             [&](const auto& c) { return c.duration_ms == duration_ms; });
    };
    hold_back_until(now_ms() + 60'000);
    ASSERT_TRUE(freecam::bus_holds_back(now_ms()));

    ASSERT_EQ(test::queue("toggle"), 0);
    frames(2);
    pads.connect(0, buttons::kLB | buttons::kR3);
    frames(3);
    pads.connect(0, 0);
    frames(1);
    EXPECT_EQ(test::count(lines(), kOnLine), 0);
    EXPECT_FALSE(freecam::camera_active());
    EXPECT_EQ(calls_of(1500), 0);
    EXPECT_EQ(calls_of(0), 0);
    EXPECT_GT(calls_of(120), 0);

    // Let go, switched on and flying; then held back again.
    hold_back_until(0);
    frames(15);  // past the combo's gap
    toggle();
    ASSERT_EQ(test::count(lines(), kOnLine), 1);
    key(kW, true);
    frames(10);
    auto freezes = calls_of(1500);
    auto releases = calls_of(0);
    EXPECT_GT(freezes, 0);
    EXPECT_TRUE(freecam::mouse::capture_on());

    hold_back_until(now_ms() + 60'000);
    frames(20);
    // Nothing frozen, nothing released under the other mod's hold-back, the
    // mouse left alone, and the combo does not switch off.
    EXPECT_EQ(calls_of(1500), freezes);
    EXPECT_EQ(calls_of(0), releases);
    EXPECT_FALSE(freecam::mouse::capture_on());
    pads.connect(0, buttons::kLB | buttons::kR3);
    frames(3);
    EXPECT_TRUE(freecam::camera_active());
    EXPECT_EQ(test::count(lines(), "free-camera: OFF"), 0);
}

TEST_F(CameraFlight, AGamePauseLeavesTheRenderSideFlyingAndTheHoldBackGlidesItToAStop) {
    ASSERT_TRUE(sim::BusPeer::create_region(kBusRegion));
    boot();
    toggle();
    key(kW, true);
    frames(40);  // up to speed: 0.128 m a frame

    // The game's timer stands still: a pause menu. The game thread holds
    // still, the render side flies on at 8 m/s.
    frames(15, false);
    float y0 = record_position().y;
    frames(10, false);
    EXPECT_NEAR(record_position().y - y0, 8.0f * 0.16f, 1e-3);
    EXPECT_FALSE(freecam::mouse::capture_on());

    // Another mod holds input back: the camera glides to a stop, the
    // smoothing's lag of about half a metre.
    hold_back_until(now_ms() + 60'000);
    float y1 = record_position().y;
    float last = y1;
    for (int i = 0; i < 60; ++i) {
        frames(1, false);
        float y = record_position().y;
        EXPECT_GE(y, last) << i;
        last = y;
    }
    EXPECT_NEAR(last - y1, 0.4977f, 0.01f);
    frames(1, false);
    EXPECT_NEAR(record_position().y, last, 1e-4);
}

// ---- A hook someone else placed first ----

std::atomic<int> g_earlier_calls{0};
u8* g_final_record = nullptr;

// An earlier copy's final-set handler: it counts and does the game's work.
ORVIX_WINAPI u64 earlier_final_set(const void* source) {
    g_earlier_calls.fetch_add(1);
    return sim::RenderPath::game_copy(g_final_record, source);
}

TEST_F(CameraFlight, AJumpAlreadyAtTheFinalSetSiteIsChained) {
    // As after a hot reload: the site jumps to the earlier copy's handler
    // (through a stub in reach of a relative jump).
    constexpr u32 kSite = 0x5DB2BD0, kEarlier = 0x5DB2C00;
    w.game().place_stub(kEarlier, reinterpret_cast<const void*>(&earlier_final_set));
    u8 jump[5] = {0xE9};
    i32 d = static_cast<i32>(kEarlier - (kSite + 5));
    std::memcpy(jump + 1, &d, 4);
    w.game().put_bytes(kSite, jump, sizeof(jump));
    g_final_record = g.render.final_record();
    g_earlier_calls = 0;

    boot();
    EXPECT_EQ(test::count(lines(), "free-camera: dual 60-240 Hz render hooks ready (S_CAM_FINAL_SET=chained-e9, "
                                   "S_CAM_TO_VIEW=fresh-ff25)"),
              1);
    frames(3);
    EXPECT_EQ(g_earlier_calls, 3);
    EXPECT_EQ(g.render.final_copy(), g.render.source());

    toggle();
    frames(2);
    EXPECT_EQ(g_earlier_calls, 6);
    EXPECT_EQ(record_position(), (game::Vec3{1, 2, 3}));
    EXPECT_FLOAT_EQ(record_float(g.render.final_record(), 0x50), 60);
    EXPECT_EQ(std::memcmp(g.render.view().data(), g.render.final_record(), sim::RenderPath::kRecordSize), 0);
}

// ---- The script camera and the hooks ----

TEST_F(CameraFlight, HooksThatComeBackGoOnFromWhereTheScriptCameraIs) {
    boot();
    ASSERT_EQ(test::queue("toggle"), 0);
    ticks(1);
    ASSERT_TRUE(freecam::camera_active());
    // The game renders elsewhere from the start: once the 400 ms given to the
    // hooks are over, the script camera flies.
    key(kW, true);
    ticks(90);
    key(kW, false);
    ticks(1);
    int h = script_camera();
    ASSERT_GE(h, 0);
    game::Vec3 at = g.script_cameras.camera(h).position;
    EXPECT_GT(at.y, 6.0f);

    // The hooked functions run again: the first frame shows the camera
    // where the script camera stood, not where it was switched on.
    g.render.frame();
    game::Vec3 shown = record_position();
    EXPECT_NEAR(shown.x, at.x, 1e-4) << "script camera at y=" << at.y << ", first hooked frame at y=" << shown.y;
    EXPECT_NEAR(shown.y, at.y, 1e-4) << "script camera at y=" << at.y << ", first hooked frame at y=" << shown.y;
    EXPECT_NEAR(shown.z, at.z, 1e-4);
    // The script camera is given back, and the flight goes on from there.
    key(kW, true);
    frames(2);
    EXPECT_EQ(g.script_cameras.live_count(), 0);
    EXPECT_GT(record_position().y, at.y);
    EXPECT_LT(record_position().y, at.y + 0.2f);
}

TEST_F(CameraFlight, ScriptModeStepsOnTheClocksMicroseconds) {
    settings("[mod]\nsmoothing = 0\n");
    g.render.alter_final_set_site();
    g.render.alter_to_view_site();
    boot();
    ASSERT_EQ(test::queue("toggle"), 0);
    ticks(1);
    int h = script_camera();
    ASSERT_GE(h, 0);
    key(kW, true);
    // Frames 16.667 ms apart, as at 60 Hz: the tick's milliseconds step 16
    // and 17, the flight does not.
    float last = g.script_cameras.camera(h).position.y;
    for (int i = 0; i < 12; ++i) {
        w.host().set_time_us(w.host().time_us() + 16'667);
        g.timer.advance(17);
        w.frame();
        float y = g.script_cameras.camera(h).position.y;
        EXPECT_NEAR(y - last, 8.0f * 0.016667f, 2e-5) << i;
        last = y;
    }
}

// In script mode the combo and the step read the keyboard and the
// controllers at the same tick: they are read once, afresh at every tick.
TEST_F(CameraFlight, ScriptModeReadsKeysAndPadsOnceAndAfreshAtEveryTick) {
    settings("[mod]\nsmoothing = 0\n");
    sim::Process::get().add_module(u"xinput1_4.dll", sim::XInputPads::image("xinput1_4.dll"));
    sim::XInputPads pads;
    pads.connect(0, 0);
    g.render.alter_final_set_site();
    g.render.alter_to_view_site();
    boot();
    // The controllers asked by one tick, the fewest over ten: a tick that
    // scans for every controller asks more.
    auto asked_per_tick = [&] {
        u64 fewest = ~u64{0};
        for (int i = 0; i < 10; ++i) {
            u64 before = pads.calls();
            ticks(1);
            fewest = std::min(fewest, pads.calls() - before);
        }
        return fewest;
    };
    u64 off = asked_per_tick();
    ASSERT_EQ(test::queue("toggle"), 0);
    ticks(1);
    int h = script_camera();
    ASSERT_GE(h, 0);
    EXPECT_EQ(asked_per_tick(), off);

    // Keys and stick changed between two ticks move the camera the new way.
    auto moved = [&] {
        float y = g.script_cameras.camera(h).position.y;
        ticks(1);
        return g.script_cameras.camera(h).position.y - y;
    };
    key(kW, true);
    EXPECT_NEAR(moved(), 8.0f * 0.016f, 1e-4);
    key(kW, false);
    key('S', true);
    EXPECT_NEAR(moved(), -8.0f * 0.016f, 1e-4);
    key('S', false);
    pads.connect(0, 0, 0, 32767);
    EXPECT_NEAR(moved(), 8.0f * 0.016f, 1e-3);
    pads.connect(0, 0, 0, -32767);
    EXPECT_NEAR(moved(), -8.0f * 0.016f, 1e-3);
    // The combo in the same tick switches off.
    pads.connect(0, buttons::kLB | buttons::kR3);
    ticks(1);
    EXPECT_FALSE(freecam::camera_active());
    EXPECT_EQ(test::count(lines(), "free-camera: OFF"), 1);
}

// The window manager is asked for the foreground window once per tick (the
// keyboard, the controllers and the camera's tick share the answer) and
// once per rendered frame; the camera's tick asks no key in hook mode, and
// in script mode only those its tick's keyboard snapshot does not hold.
TEST_F(CameraFlight, OneFocusAnswerPerTickAndFrameAndTheCameraTickAsksOnlyKeysTheTickLacks) {
    sim::Process& p = sim::Process::get();
    struct Asked {
        u64 focus;
        usize keys;
    };
    auto asked = [&](auto&& run) {
        u64 focus = p.foreground_calls();
        test::key_state_asks().clear();
        run();
        return Asked{p.foreground_calls() - focus, test::key_state_asks().size()};
    };
    auto lose_focus = [&] {
        void* other = reinterpret_cast<void*>(uptr{0x20020});
        p.add_window(other, 77, static_cast<u32>(::getpid()) + 1);
        p.set_foreground_window(other);
    };
    auto tick = [&] { ticks(1); };
    auto render = [&] { g.render.frame(); };

    test::record_key_state_asks();
    boot();
    Asked off = asked(tick);
    EXPECT_EQ(off.focus, 1u);
    EXPECT_EQ(off.keys, 247u);
    // Hook mode: the combo's buttons and the tick's own keyboard snapshot.
    toggle();
    frames(3);
    Asked hooked = asked(tick);
    EXPECT_EQ(hooked.focus, 1u);
    EXPECT_EQ(hooked.keys, 247u);
    Asked rendered = asked(render);
    EXPECT_EQ(rendered.focus, 1u);
    EXPECT_EQ(rendered.keys, 23u);

    // Script mode: the flight keys from the tick's snapshot, none asked
    // again; without focus the tick copies the game's table and the camera
    // asks only the keys that fall back on the system.
    // The game stops rendering through the hooks: script mode.
    ticks(30);
    ASSERT_GE(script_camera(), 0);
    Asked script = asked(tick);
    EXPECT_EQ(script.focus, 1u);
    EXPECT_EQ(script.keys, 247u);
    lose_focus();
    Asked unfocused = asked(tick);
    EXPECT_EQ(unfocused.focus, 1u);
    EXPECT_EQ(unfocused.keys, 10u);
}

TEST_F(CameraFlight, AResetHeldThroughAPauseFiresOnce) {
    settings("[mod]\nsmoothing = 0\n");
    g.render.alter_final_set_site();
    g.render.alter_to_view_site();
    boot();
    toggle();
    int h = script_camera();
    ASSERT_GE(h, 0);
    EXPECT_EQ(g.script_cameras.camera(h).fov, 60);
    // R resets the field of view to 50 once; zooming out widens it from there.
    key('R', true);
    key(kNumpadMinus, true);
    frames(5);
    key(kNumpadMinus, false);
    frames(1);
    const float widened = 50 + 5 * 42 * 0.016f;
    EXPECT_NEAR(g.script_cameras.camera(h).fov, widened, 1e-3);
    // The game pauses and runs again, R held all along: no second reset.
    frames(15, false);
    frames(3);
    EXPECT_NEAR(g.script_cameras.camera(h).fov, widened, 1e-3);
    key('R', false);
}

// ---- The toggle key's name ----

TEST_F(CameraFlight, TheToggleKeyIsNamedAsItsFirstCombination) {
    settings("[keys]\ntoggle = \"ctrl+f9, F10\"\n");
    boot();
    EXPECT_EQ(test::count(lines(), "action `toggle` on Ctrl+F9, F10"), 1);
    EXPECT_EQ(test::count(lines(), "free-camera v0.1.1: ready (key=Ctrl+F9 pad=LB+R3 speed=8.0 freeze=true "
                                   "mouse_look=true)"),
              1);
    toggle();
    toggle();
    ASSERT_EQ(g.feed.shown.size(), 2u);
    EXPECT_EQ(g.feed.shown[0],
              "Free Camera ON (Ctrl+F9 / LB+R3). L-Stick/WASD move, R-Stick/Mouse look, R2/L2 up/down.");
    EXPECT_EQ(g.feed.shown[1], "Free Camera OFF. Press Ctrl+F9 to re-enter.");
}

}  // namespace
}  // namespace orvix
