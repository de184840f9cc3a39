// The free camera's page of the mod menu, through the real mod in the
// simulated game where the menu can show it: the sixteen rows, what a select
// and a toggle do to the settings, the camera and the saved file, and the
// mode names; the page's provider on a state of the test's own where only
// the state shows what happened.
#include "freecam/page.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "freecam/render.h"
#include "runtime/core.h"
#include "runtime/entry.h"
#include "sim/small_game.h"
#include "tests/native/game_fixture.h"
#include "tests/native/case_names.h"

namespace orvix {
namespace {

namespace fs = std::filesystem;
using runtime::MenuEvent;
using sim::record_float;

// Compared as a whole line, so one match proves the starting position, the field of view and both
// hooks together. Tests count it: one after a switch-on, none after a refused one.
const std::string kOnLine = "free-camera: ON (pos=(1.0,2.0,3.0) fov=60.0 dual_hooks=true own_cam=false)";

// Virtual keys, as Windows numbers them.
constexpr u8 kEnter = 0x0D;
// Closes the menu in the freeze test, held for one frame and then let go.
constexpr u8 kEscape = 0x1B;
// From the first row it wraps to the last, the short way to rows near the end.
constexpr u8 kUp = 0x26;
constexpr u8 kDown = 0x28;

// The row kinds as the menu model numbers them.
constexpr int kOff = 0;
// A switch row carries its state in the kind and leaves the value text empty, so a flip shows as 0
// against 1 here.
constexpr int kOn = 1;
constexpr int kValue = 2;

// An owned copy of a row's texts. It stays valid when a select or a toggle rebuilds the page,
// which views into the page's own rows need not.
struct RowText {
    std::string label;
    int kind;
    std::string value;
    std::string description;
    // Compares all four fields, so comparing two vectors of rows checks their number, order,
    // labels, kinds, values and descriptions in one go.
    friend bool operator==(const RowText&, const RowText&) = default;
};
// googletest finds this through the type's namespace and uses it to print readable rows when a
// comparison fails.
std::ostream& operator<<(std::ostream& os, const RowText& r) {
    return os << "{" << r.label << ", " << r.kind << ", " << r.value << ", " << r.description << "}";
}
// Works on a temporary page too, such as the result of `build_page`, because the texts are copied
// out before the page goes away.
std::vector<RowText> rows_of(const runtime::Page& p) {
    std::vector<RowText> out;
    for (const runtime::Row& r : p.rows)
        out.push_back({std::string(r.label.view()), static_cast<int>(r.kind), std::string(r.value.view()),
                       std::string(r.description.view())});
    return out;
}

// The page as it starts out with every setting at its default.
const std::vector<RowText> kDefaultRows = {
    {"Free Camera", kOff, "", "Mode: Dual 60-240 Hz Hooks. Toggle via F9 or LB+R3."},
    {"Controller Toggle Combo", kValue, "L1 + R3 / LB + R3 (Default)",
     "DualSense / Xbox button combo to toggle Free Camera (Select to cycle)."},
    {"Freeze Player Controls", kOn, "",
     "Blocks character movement/combat while flying (keeps animations & physics running)."},
    {"Follow Player Offset", kOff, "",
     "Locks the camera to a movable offset relative to the player for animation testing."},
    {"Hide HUD", kOff, "", "Hides gameplay HUD & minimap while Free Camera is active (restores automatically)."},
    {"Mouse Look & Wheel Zoom", kOn, "",
     "Enable raw mouse look and wheel FOV zoom while active (turn off for pad-only)."},
    {"Invert Look Y", kOff, "", "Inverts vertical pitch for both Right Stick and Mouse Look."},
    {"Move Speed", kValue, "8.0 m/s", "Base flight speed (Select to cycle 4 / 8 / 15 / 30 m/s)."},
    {"Slow Modifier (L1 / Alt)", kValue, "0.25x",
     "Precision slow speed while holding L1 / LB / Alt (Select to cycle)."},
    {"Turbo Modifier (R1 / Shift)", kValue, "3.5x", "Turbo speed while holding R1 / RB / Shift (Select to cycle)."},
    {"Stick Look Sensitivity", kValue, "1.00x", "DualSense / Xbox Right Stick look sensitivity (Select to cycle)."},
    {"Mouse Look Sensitivity", kValue, "1.00x", "Raw mouse look sensitivity (Select to cycle)."},
    {"Smoothing / Damping", kValue, "35%",
     "0% = instant crisp flight, higher = buttery cinematic glide (Select to cycle)."},
    {"Stick Deadzone", kValue, "15%", "Analog stick drift filter for DualSense and Xbox sticks (Select to cycle)."},
    {"Reset Roll & FOV", kValue, "0° / 50°",
     "Resets camera roll to level and FOV to default (in-flight: D-Pad Down / R)."},
    {"HUD Status Toasts", kOn, "", "Show brief notifications when toggling Free Camera or modes."},
};

// ---- Through the real mod ----

class CameraPage : public test::CameraFixture {
protected:
    // A save needs this folder to be there before the mod's own folder can be made in it. The test
    // of a failing save takes it away again.
    void SetUp() override {
        fs::create_directories(w.host().folder() / "mods");
    }
    // Needs `boot()` first. The action is only queued, so frames must run before the menu is open.
    // A failed ASSERT in here leaves this helper only, and the test itself goes on.
    void open_menu() {
        ASSERT_EQ(test::queue("menu"), 0);
        frames(5);
        ASSERT_TRUE(menu().open());
    }
    // Looked up afresh at each call, so no test holds on to a menu from before `boot()`.
    runtime::Menu& menu() { return rt().menus.at(0); }
    // The page on top of the stack, which needs at least one page open. Fetch it again after a key
    // press rather than keeping the reference, since a select rebuilds the page.
    const runtime::Page& page() { return menu().pages()[menu().pages().size() - 1]; }
    // Copies the whole page for one row; an index past the last row throws instead of reading
    // beyond the vector.
    RowText row(u32 i) { return rows_of(page()).at(i); }
    // The arguments of the menu movie's last update.
    std::vector<std::string> shown() {
        // The simulated movie system keeps the calls made to it. The last one is what the player
        // sees now, the earlier ones are older states of the menu.
        std::vector<sim::MovieSystem::Invoke> sets = g.movie_system.invokes_of("root.orvix_set");
        std::vector<std::string> out;
        if (!sets.empty())
            for (const auto& a : sets.back().args) out.push_back(a.text);
        // Empty when the movie was not updated yet, so callers check the size or use `at` before
        // reading an argument.
        return out;
    }
    // Where the camera's saves land. Several tests take the absence of this file as proof that an
    // action saved nothing.
    fs::path saved_path() { return w.host().folder() / "mods" / "orvix-free-camera" / "settings.toml"; }
    // Read in binary so that line ends are compared as written. A missing file gives an empty
    // text, and a search in it then fails the expectation instead of throwing.
    std::string saved() {
        std::ifstream in(saved_path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// Checks the page twice: in the menu's model, and in the arguments that reached the movie, where 0
// is the title, 2 the place in the list and 5 the selected row's description.
TEST_F(CameraPage, TheSixteenRowsAsTheyStartOut) {
    boot();
    open_menu();
    EXPECT_EQ(page().title.view(), "Free Camera");
    EXPECT_EQ(page().id, 0u);
    EXPECT_EQ(page().notify, 0);
    EXPECT_FALSE(page().search.has_value());
    EXPECT_EQ(rows_of(page()), kDefaultRows);
    std::vector<std::string> args = shown();
    // Must be fatal, because the lines below index the vector without a bounds check.
    ASSERT_EQ(args.size(), 8u);
    EXPECT_EQ(args[0], "Free Camera");
    EXPECT_EQ(args[2], "1/16");
    EXPECT_EQ(args[5], "Mode: Dual 60-240 Hz Hooks. Toggle via F9 or LB+R3.");
}

// The numbers are chosen to show each row's rounding: 12.34 becomes "12.3 m/s", 2.999 becomes
// "3.00x", a fast factor of 10 becomes "10.0x", and a field of view of 72.5 keeps its half where
// 50 shows none.
TEST_F(CameraPage, ValueTextsFollowTheSettings) {
    settings(
        "[keys]\ntoggle = \"ctrl+f9, F10\"\n"
        "[mod]\npad_combo = \"A+B\"\nmove_speed = 12.34\nslow_mult = 0.8\nfast_mult = 10\nlook_sens = 0.2\n"
        "mouse_sens = 2.999\nsmoothing = 0.9\ndeadzone = 0.05\ndefault_fov = 72.5\n"
        "freeze_player = false\nhide_hud = true\ninvert_y = true\nhud_toasts = false\n");
    boot();
    open_menu();
    struct Case {
        u32 row;
        int kind;
        std::string value;
    };
    // Rows 3 and 5 are left out because the settings above don't touch them; row 0 is checked by
    // its description below.
    const Case cases[] = {
        {1, kValue, "A+B"},     {2, kOff, ""},          {4, kOn, ""},          {6, kOn, ""},
        {7, kValue, "12.3 m/s"}, {8, kValue, "0.80x"},   {9, kValue, "10.0x"},  {10, kValue, "0.20x"},
        {11, kValue, "3.00x"},  {12, kValue, "90%"},    {13, kValue, "5%"},    {14, kValue, "0° / 72.5°"},
        {15, kOff, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(row(c.row).kind, c.kind) << c.row;
        EXPECT_EQ(row(c.row).value, c.value) << c.row;
    }
    // Two combinations are bound, but the description names the first one only, in its tidy
    // spelling: "ctrl+f9, F10" gives Ctrl+F9.
    EXPECT_EQ(row(0).description, "Mode: Dual 60-240 Hz Hooks. Toggle via Ctrl+F9 or A+B.");
}

// The same choice has two texts: the long label in the combo's own row and the short "None" in the
// first row's description.
TEST_F(CameraPage, AComboSwitchedOffIsTheKeyboardOnlyChoice) {
    settings("[mod]\npad_combo = \"off\"\n");
    boot();
    open_menu();
    EXPECT_EQ(row(1).value, "Disabled (Keyboard Only)");
    EXPECT_EQ(row(0).description, "Mode: Dual 60-240 Hz Hooks. Toggle via F9 or None.");
}

// A flag set to true alters the game's code at that site, so that the hook there is not placed.
struct ModeCase {
    const char* name;
    bool alter_final_set;
    bool alter_to_view;
    const char* description;
};

// Makes googletest print the case's name in a failure rather than the bytes of the struct.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class PageMode : public CameraPage, public ::testing::WithParamInterface<ModeCase> {};

// The sites have to be altered before `boot()`, since the hooks are placed while the mod starts
// and the page only reports the outcome.
TEST_P(PageMode, TheFirstRowNamesTheModeOfTheHooksPlaced) {
    const ModeCase& c = GetParam();
    if (c.alter_final_set) g.render.alter_final_set_site();
    if (c.alter_to_view) g.render.alter_to_view_site();
    boot();
    open_menu();
    EXPECT_EQ(row(0).description, c.description);
}

// All four combinations of the two flags. Whichever hook is the one left, the text is the same
// "Single Render Hook".
INSTANTIATE_TEST_SUITE_P(
    Camera, PageMode,
    ::testing::Values(ModeCase{"both", false, false, "Mode: Dual 60-240 Hz Hooks. Toggle via F9 or LB+R3."},
                      ModeCase{"final_set_only", false, true, "Mode: Single Render Hook. Toggle via F9 or LB+R3."},
                      ModeCase{"to_view_only", true, false, "Mode: Single Render Hook. Toggle via F9 or LB+R3."},
                      ModeCase{"none", true, true, "Mode: Script Fallback. Toggle via F9 or LB+R3."}),
    test::CaseName());

// One select steps the speed from 8 to 15, yet the file lists the untouched settings as well, as
// quoted texts with fixed decimals: two for the speed, one for the field of view.
TEST_F(CameraPage, ASelectOnMoveSpeedSavesTheFileAsTheStoreWritesIt) {
    boot();
    open_menu();
    tap(kDown, 7);
    EXPECT_EQ(page().selected, 7u);
    // Moving the selection alone must not write the file; only the select does.
    EXPECT_FALSE(fs::exists(saved_path()));
    press(kEnter);
    // The page is rebuilt with its selection where it was.
    EXPECT_EQ(row(7).value, "15.0 m/s");
    EXPECT_EQ(page().selected, 7u);
    EXPECT_EQ(saved(),
              "# Saved by the mod; read on the next start on top of the other settings. Edit freely.\n"
              "[mod]\n"
              "pad_combo = \"LB+R3\"\n"
              "move_speed = \"15.00\"\n"
              "slow_mult = \"0.25\"\n"
              "fast_mult = \"3.50\"\n"
              "look_sens = \"1.00\"\n"
              "mouse_sens = \"1.00\"\n"
              "smoothing = \"0.35\"\n"
              "deadzone = \"0.15\"\n"
              "default_fov = \"50.0\"\n"
              "invert_y = \"false\"\n"
              "mouse_look = \"true\"\n"
              "freeze_player = \"true\"\n"
              "follow_player = \"false\"\n"
              "hide_hud = \"false\"\n"
              "hud_toasts = \"true\"\n");
    // The movie is updated in later frames than the model. It counts rows from one, so row 7 shows
    // as 8 of 16.
    frames(3);
    EXPECT_EQ(shown().at(2), "8/16");
}

TEST_F(CameraPage, ASaveThatFailsSaysSoInTheLogAndOnceEveryTenSecondsInTheFeed) {
    // The mod's folder can't be made: "mods" is a plain file.
    fs::remove(w.host().folder() / "mods");
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // on disk before the mod starts.
    std::ofstream(w.host().folder() / "mods") << "not a folder";
    boot();
    open_menu();
    tap(kDown, 7);
    // The log line carries the error's kind as well, while the notice in the feed gives only its
    // detail in brackets.
    const std::string line = "free-camera: settings not saved: file error: can't create the mod's folder";
    const std::string notice = "Free Camera: settings not saved (can't create the mod's folder).";
    press(kEnter);
    // The new speed is in force although it could not be saved: a failed save does not undo the
    // setting.
    EXPECT_EQ(row(7).value, "15.0 m/s");
    EXPECT_EQ(test::count(lines(), line), 1);
    EXPECT_EQ(g.feed.shown, std::vector<std::string>{notice});
    // Every failed save is logged; the feed hears of it again only after
    // ten seconds.
    frames(1);
    press(kEnter);
    EXPECT_EQ(row(7).value, "30.0 m/s");
    EXPECT_EQ(test::count(lines(), line), 2);
    EXPECT_EQ(g.feed.shown.size(), 1u);
    // At 16 ms a frame this is 625 frames, a full ten seconds on top of the frames already run
    // since the first notice.
    frames(10'000 / kFrameMs);
    press(kEnter);
    EXPECT_EQ(test::count(lines(), line), 3);
    EXPECT_EQ(g.feed.shown, (std::vector<std::string>{notice, notice}));
    EXPECT_EQ(g.feed.misuse, 0);
}

// A combo that is none of the choices counts as choice 0 when stepping, so the select lands on
// LB+Up and not on LB+R3.
TEST_F(CameraPage, ACustomComboShowsItselfAndASelectMovesToChoiceOne) {
    settings("[mod]\npad_combo = \"A+B\"\n");
    boot();
    open_menu();
    EXPECT_EQ(row(1).value, "A+B");
    tap(kDown);
    press(kEnter);
    EXPECT_EQ(row(1).value, "L1 + D-Pad Up / LB + Up");
    EXPECT_EQ(row(0).description, "Mode: Dual 60-240 Hz Hooks. Toggle via F9 or LB+Up.");
    EXPECT_NE(saved().find("pad_combo = \"LB+Up\"\n"), std::string::npos);
}

// Two steps up from row 0 go to row 15 and then to row 14.
TEST_F(CameraPage, ResetRollAndFovToastsAndSavesNothing) {
    boot();
    open_menu();
    tap(kUp, 2);  // round to the last row but one
    ASSERT_EQ(page().selected, 14u);
    press(kEnter);
    EXPECT_EQ(g.feed.shown, std::vector<std::string>{"Free Camera: Roll 0° & FOV 50°."});
    EXPECT_FALSE(fs::exists(saved_path()));
    EXPECT_FALSE(freecam::camera_active());
}

// Without smoothing the reset shows in full in the next frame; with it the record would still be
// gliding from 60 towards 50.
TEST_F(CameraPage, ResetRollAndFovReachesTheRenderSide) {
    settings("[mod]\nsmoothing = 0\n");
    boot();
    ASSERT_EQ(test::queue("toggle"), 0);
    frames(2);
    // Offset 0x50 of the record holds the field of view. The camera took over the game's 60, so
    // the 50 below can only come from the reset.
    ASSERT_FLOAT_EQ(record_float(g.render.final_record(), 0x50), 60);
    open_menu();
    tap(kUp, 2);
    press(kEnter);
    frames(1);
    EXPECT_FLOAT_EQ(record_float(g.render.final_record(), 0x50), 50);
    EXPECT_EQ(g.feed.shown.back(), "Free Camera: Roll 0° & FOV 50°.");
}

// The switch in the menu must work under the very conditions that refuse the hotkey and the pad
// combo.
TEST_F(CameraPage, TheFirstRowSwitchesTheCameraWhileTheMenuHoldsInputBack) {
    boot();
    open_menu();
    // The game timer stands still (a pause) and the menu holds the game's
    // input back: neither stops the menu's own switch.
    frames(15, false);
    press(kEnter, false);
    EXPECT_EQ(test::count(lines(), kOnLine), 1);
    EXPECT_TRUE(freecam::camera_active());
    EXPECT_EQ(row(0).kind, kOn);
    EXPECT_EQ(g.feed.shown.back(),
              "Free Camera ON (F9 / LB+R3). L-Stick/WASD move, R-Stick/Mouse look, R2/L2 up/down.");
    frames(1, false);
    press(kEnter, false);
    // Compared with the last line of the log, so nothing may be logged after the switch-off.
    EXPECT_EQ(lines().back(), "free-camera: OFF");
    EXPECT_FALSE(freecam::camera_active());
    EXPECT_EQ(row(0).kind, kOff);
    EXPECT_EQ(g.feed.shown.back(), "Free Camera OFF. Press F9 to re-enter.");
    EXPECT_FALSE(fs::exists(saved_path()));
}

// The row must show the camera's real state, not the state the player asked for.
TEST_F(CameraPage, ARefusedSwitchOnFlipsTheRowBack) {
    boot();
    open_menu();
    // This object makes the game refuse the switch-on, and the press below then has no effect on
    // the camera.
    g.blocking.set_object(0, 2, 0);
    press(kEnter);
    EXPECT_EQ(test::count(lines(), kOnLine), 0);
    EXPECT_FALSE(freecam::camera_active());
    EXPECT_EQ(row(0).kind, kOff);
}

TEST_F(CameraPage, FreezeOffWhileOnLeavesThePlayerFree) {
    boot();
    ASSERT_EQ(test::queue("toggle"), 0);
    frames(2);
    // Shows that the freeze was really running, without which the check at the end would prove
    // nothing.
    ASSERT_EQ(g.controls.disable_all_calls.back().duration_ms, 1500);
    open_menu();
    tap(kDown, 2);
    press(kEnter);
    EXPECT_EQ(row(2).kind, kOff);
    EXPECT_NE(saved().find("freeze_player = \"false\"\n"), std::string::npos);
    // Closed, and past the menu's hold-back: the camera is still on and
    // nothing holds the player any more.
    key(kEscape, true);
    frames(1);
    key(kEscape, false);
    // 640 ms, well beyond the 120 ms for which the menu's last hold-back call lasts.
    frames(40);
    ASSERT_FALSE(menu().open());
    ASSERT_TRUE(freecam::camera_active());
    // The camera's freezes and the menu's hold-back calls both end up in this list, so an
    // unchanged size rules out both.
    size_t calls = g.controls.disable_all_calls.size();
    frames(10);
    EXPECT_EQ(g.controls.disable_all_calls.size(), calls);
}

// The menu's event has to hide the HUD itself. Left to the camera's next tick, the change would
// come a frame late, and the check right after the press would fail.
TEST_F(CameraPage, HideHudWhileOnHidesAndRestoresAtOnce) {
    u64 hud = g.movies.add("hud_main");
    boot();
    ASSERT_EQ(test::queue("toggle"), 0);
    frames(1);
    open_menu();
    tap(kDown, 4);
    ASSERT_TRUE(g.movies.listed(hud));
    // In the frame of the press: the camera's tick ran before the menu.
    press(kEnter);
    EXPECT_FALSE(g.movies.listed(hud));
    frames(1);
    press(kEnter);
    EXPECT_TRUE(g.movies.listed(hud));
    EXPECT_NE(saved().find("hide_hud = \"false\"\n"), std::string::npos);
}

// ---- The provider on a state of the test's own ----

class PageState : public CameraPage {
protected:
    // The order matters: the folder, then `boot()`, which brings up the Host, then the state that
    // allocates from it, and last the page built from that state.
    void SetUp() override {
        CameraPage::SetUp();
        boot();
        rtp = runtime::running();
        ASSERT_NE(rtp, nullptr);
        // Built only now: the state allocates through the Host.
        new (room) freecam::FreeCamState();
        // No start-up code fills in this state, so the key's name is set by hand for the first
        // row's description to match the default page.
        s.toggle_key = Text("F9");
        // Placed before the page is built, because the first row names the mode from the hooks in
        // place.
        freecam::install_render_hooks();
        pages.push(freecam::build_page(s));
    }
    // The reverse of SetUp: pages and state go first, while the Host they allocated from is still
    // there. The destructor is called by hand because the state lives in raw storage.
    void TearDown() override {
        pages.clear();
        s.~FreeCamState();
        CameraPage::TearDown();
    }
    u64 now() { return w.host().time_us() / 1000; }
    // Hands an event straight to the provider, with no menu and no frame in between, so whatever
    // changed was done within this one call.
    void event(const MenuEvent& e) { freecam::on_menu_event(s, *rtp, pages, e, now()); }
    RowText top_row(u32 i) { return rows_of(pages[pages.size() - 1]).at(i); }

    // Constructed with the fixture, and so already there when SetUp calls `boot()`.
    test::TestMod mod;
    runtime::Runtime* rtp = nullptr;
    runtime::PageStack pages;
    // Raw aligned storage, because a plain member would be constructed before SetUp has started
    // the Host.
    alignas(freecam::FreeCamState) unsigned char room[sizeof(freecam::FreeCamState)];
    // Bound from the start, but usable only between the placement new in SetUp and the destructor
    // call in TearDown.
    freecam::FreeCamState& s = *reinterpret_cast<freecam::FreeCamState*>(room);
};

TEST_F(PageState, TheStartingPageIsTheDefaultOne) {
    EXPECT_EQ(rows_of(pages[0]), kDefaultRows);
}

// The margin keeps a rounded value from stepping onto itself. From 29.998 the 30 lies 0.002 above
// and is taken; from 29.9995 it lies only 0.0005 above, counts as the current value, and the cycle
// wraps to 4.
TEST_F(PageState, MoveSpeedStepsToTheFirstValueAboveItByMoreThanAThousandth) {
    struct Case {
        float from;
        float to;
    };
    const Case cases[] = {{8, 15}, {30, 4}, {9, 15}, {29.998f, 30}, {29.9995f, 4}, {1, 4}, {50, 4}};
    for (const Case& c : cases) {
        s.settings.move_speed = c.from;
        event(MenuEvent::select(0, 7));
        EXPECT_EQ(s.settings.move_speed, c.to) << c.from;
        // The store gets the speed as text with two decimals, such as "15.00".
        EXPECT_EQ(rtp->store.look_up("move_speed"), fmt::format("{:.2}", c.to).view()) << c.from;
    }
}

TEST_F(PageState, EachTuningRowStepsThroughItsOwnCycle) {
    struct Case {
        u32 row;
        // A pointer to member lets one table and one loop drive fields of different names.
        float freecam::CameraSettings::*field;
        float from;
        float to;
    };
    using C = freecam::CameraSettings;
    // Two cases for each row: a step from the default, and the wrap from the last value to the
    // first, as 0.6 to 0.15 for the slow factor.
    const Case cases[] = {
        {8, &C::slow_mult, 0.25f, 0.4f},   {8, &C::slow_mult, 0.6f, 0.15f},  {9, &C::fast_mult, 3.5f, 5},
        {9, &C::fast_mult, 8, 2},          {10, &C::look_sens, 1, 1.4f},     {10, &C::look_sens, 2, 0.6f},
        {11, &C::mouse_sens, 1, 1.5f},     {11, &C::mouse_sens, 2, 0.5f},    {12, &C::smoothing, 0.35f, 0.55f},
        {12, &C::smoothing, 0.75f, 0},     {13, &C::deadzone, 0.15f, 0.2f},  {13, &C::deadzone, 0.25f, 0.08f},
    };
    for (const Case& c : cases) {
        s.settings.*c.field = c.from;
        event(MenuEvent::select(0, c.row));
        // An exact comparison of floats: the step must store the cycle's own value, not one
        // reached by adding.
        EXPECT_EQ(s.settings.*c.field, c.to) << c.row << " from " << c.from;
    }
}

// Choices are matched by the buttons they stand for, not by spelling. The end of the cycle runs
// RB+Down, L3+R3, None and then LB+R3 again.
TEST_F(PageState, TheComboStepsToTheChoiceAfterTheOneItReadsAs) {
    struct Case {
        const char* from;
        const char* to;
        const char* label;
    };
    const Case cases[] = {
        {"LB+R3", "LB+Up", "L1 + D-Pad Up / LB + Up"},
        {"lb + r3", "LB+Up", "L1 + D-Pad Up / LB + Up"},  // choice 0 written another way
        {"L3+R3", "None", "Disabled (Keyboard Only)"},
        {"None", "LB+R3", "L1 + R3 / LB + R3 (Default)"},  // after the last, the first
        {"A+B", "LB+Up", "L1 + D-Pad Up / LB + Up"},
        {"RB+Down", "L3+R3", "L3 + R3"},
    };
    for (const Case& c : cases) {
        s.settings.set_combo(c.from);
        event(MenuEvent::select(0, 1));
        EXPECT_EQ(s.settings.pad_combo.view(), c.to) << c.from;
        EXPECT_EQ(top_row(1).value, c.label) << c.from;
        EXPECT_EQ(rtp->store.look_up("pad_combo"), std::string_view(c.to)) << c.from;
    }
}

// 0.555 is 55.5 percent and rounds up to 56, while 0.094 is 9.4 and rounds down to 9. NaN must
// come out as a plain zero.
TEST_F(PageState, PercentagesRoundHalfUpAndNonsenseShowsZero) {
    struct Case {
        float value;
        const char* shown;
    };
    const Case cases[] = {{0.555f, "56%"}, {0.094f, "9%"}, {0.0f, "0%"}, {NAN, "0%"}, {0.9f, "90%"}};
    for (const Case& c : cases) {
        s.settings.smoothing = c.value;
        s.settings.deadzone = c.value;
        // Built directly from the settings, so the values reach the formatter without an event
        // that might change them first.
        std::vector<RowText> rows = rows_of(freecam::build_page(s));
        EXPECT_EQ(rows[12].value, c.shown) << c.value;
        EXPECT_EQ(rows[13].value, c.shown) << c.value;
    }
}

// The field of view is held between 15 and 115, so 200 gives 115 and 12.5 gives 15; NaN falls back
// to 50. The toast names the value used, not the one configured.
TEST_F(PageState, ResetRollAndFovWorksWithTheCameraOffAndClampsTheFov) {
    struct Case {
        float default_fov;
        float fov;
        const char* toast;
    };
    const Case cases[] = {{50, 50, "Free Camera: Roll 0° & FOV 50°."},
                          {200, 115, "Free Camera: Roll 0° & FOV 115°."},
                          {12.5f, 15, "Free Camera: Roll 0° & FOV 15°."},
                          {NAN, 50, "Free Camera: Roll 0° & FOV 50°."},
                          {72.5f, 72.5f, "Free Camera: Roll 0° & FOV 72.5°."}};
    for (const Case& c : cases) {
        s.settings.default_fov = c.default_fov;
        // Values away from the target, set anew for each case, so that the reset has something to
        // change.
        s.flight.raw.roll = 0.5f;
        s.flight.raw.fov = 90;
        event(MenuEvent::select(0, 14));
        EXPECT_EQ(s.flight.raw.roll, 0);
        EXPECT_EQ(s.flight.raw.fov, c.fov);
        EXPECT_EQ(g.feed.shown.back(), c.toast);
    }
    EXPECT_FALSE(s.on);
    // A save would have put the speed into the store along with the other settings, so its absence
    // shows that no save took place.
    EXPECT_FALSE(rtp->store.look_up("move_speed").has_value());
}

TEST_F(PageState, FreezeOffWhileOnGivesTheControlsBackInTheSameCall) {
    freecam::switch_on(s, *rtp, now());
    ASSERT_TRUE(s.freeze.frozen);
    // Counted after the switch-on, whose own freeze is thus left out; the one call added below is
    // the release with a duration of 0 ms.
    size_t calls = g.controls.disable_all_calls.size();
    event(MenuEvent::toggle(0, 2, false));
    EXPECT_FALSE(s.settings.freeze_player);
    EXPECT_FALSE(s.freeze.frozen);
    ASSERT_EQ(g.controls.disable_all_calls.size(), calls + 1);
    EXPECT_EQ(g.controls.disable_all_calls.back().duration_ms, 0);
    EXPECT_EQ(rtp->store.look_up("freeze_player"), "false");
    EXPECT_EQ(top_row(2).kind, kOff);
}

// The event carries the wanted state instead of asking for a flip: `freeze_player` starts out on,
// gets "on" first and must stay on.
TEST_F(PageState, SwitchRowsSetTheirSwitchAndSave) {
    struct Case {
        u32 row;
        bool freecam::CameraSettings::*field;
        const char* key;
    };
    using C = freecam::CameraSettings;
    const Case cases[] = {{2, &C::freeze_player, "freeze_player"}, {3, &C::follow_player, "follow_player"},
                          {4, &C::hide_hud, "hide_hud"},           {5, &C::mouse_look, "mouse_look"},
                          {6, &C::invert_y, "invert_y"},           {15, &C::hud_toasts, "hud_toasts"}};
    for (bool on : {true, false}) {
        for (const Case& c : cases) {
            event(MenuEvent::toggle(0, c.row, on));
            EXPECT_EQ(s.settings.*c.field, on) << c.key;
            EXPECT_EQ(rtp->store.look_up(c.key), on ? "true" : "false") << c.key;
            EXPECT_EQ(top_row(c.row).kind, on ? kOn : kOff) << c.key;
        }
    }
}

// With the camera off the switch only records the wish, and `switch_on` carries it out. With the
// camera on, the same switch acts within the call.
TEST_F(PageState, HideHudChangedWhileOffWaitsForTheCamera) {
    u64 hud = g.movies.add("hud_main");
    event(MenuEvent::toggle(0, 4, true));
    EXPECT_TRUE(g.movies.listed(hud));
    freecam::switch_on(s, *rtp, now());
    EXPECT_FALSE(g.movies.listed(hud));
    event(MenuEvent::toggle(0, 4, false));
    EXPECT_TRUE(g.movies.listed(hud));
}

// A rebuild must keep the selection and the scroll, or the menu would jump under the player.
// Closing saves nothing, even when a setting was changed elsewhere.
TEST_F(PageState, ClosedOnlyRebuildsAndNoPageIsKeptWhenNoneIsOpen) {
    pages[0].selected = 9;
    pages[0].scroll = 6;
    s.settings.move_speed = 30;  // changed elsewhere while the page was open
    event(MenuEvent::closed());
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(top_row(7).value, "30.0 m/s");
    EXPECT_EQ(pages[0].selected, 9u);
    EXPECT_EQ(pages[0].scroll, 6u);
    EXPECT_FALSE(rtp->store.look_up("move_speed").has_value());

    // With an empty stack the select still steps the speed, from 30 round to 4, but no page may be
    // pushed for it.
    pages.clear();
    event(MenuEvent::closed());
    event(MenuEvent::select(0, 7));
    EXPECT_TRUE(pages.empty());
    EXPECT_EQ(s.settings.move_speed, 4);
}

// Being on or off is a state of the flight and not a setting, so neither the store nor the test
// mod's file may show a trace of it.
TEST_F(PageState, TheFirstRowSavesNothing) {
    event(MenuEvent::toggle(0, 0, true));
    EXPECT_TRUE(s.on);
    EXPECT_EQ(top_row(0).kind, kOn);
    event(MenuEvent::toggle(0, 0, false));
    EXPECT_FALSE(s.on);
    EXPECT_FALSE(rtp->store.look_up("freeze_player").has_value());
    EXPECT_FALSE(fs::exists(w.host().folder() / "mods" / "test-mod" / "settings.toml"));
}

}  // namespace
}  // namespace orvix
