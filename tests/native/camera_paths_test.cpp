// Camera paths and saved views through the real mod in the simulated game:
// the Actions and their lines, the playback on the render side at any render
// rate and on the script camera at the tick, stop, pause and resume, the
// hand-over to free flight, the saved views and the path and view files.
// What the path should show at a time comes from the path's own maths
// (camera_path.h, tested on its own): here it is the playback that is
// checked against it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "freecam/camera_path.h"
#include "freecam/render.h"
#include "runtime/core.h"
#include "sim/bus_peer.h"
#include "sim/script_camera.h"
#include "sim/small_game.h"
#include "tests/native/case_names.h"
#include "tests/native/game_fixture.h"

namespace orvix {
namespace {

namespace fs = std::filesystem;
using freecam::CameraPath;
using freecam::CameraView;
using freecam::PublishedPath;
using sim::record_float;

// Virtual keys, as Windows numbers them.
constexpr u8 kW = 0x57;

// Four poses of the game's camera the free camera is switched on at: x, y, z,
// pitch, roll, yaw, fov.
const CameraView kNodes[4] = {
    {1, 2, 3, 0, 0, 0, 60},
    {11, 2, 3, 0.1f, 0, 0.5f, 50},
    {11, 12, 5, -0.2f, 0.1f, 1.5f, 40},
    {1, 12, 3, 0, 0, 2.5f, 60},
};

// The forward vector of a pose: yaw 0 looks along +Y, positive yaw turns
// left, positive pitch looks up.
struct Dir {
    double x, y, z;
};
// Roll has no part in it, since turning about the forward axis leaves that axis where it is. The
// result has length 1, so a dot product with it gives metres along the view. Yaw 0.5 with pitch 0
// gives about (-0.48, 0.88, 0).
Dir forward_of(const CameraView& v) {
    return {-std::sin(v.yaw) * std::cos(v.pitch), std::cos(v.yaw) * std::cos(v.pitch), std::sin(v.pitch)};
}

// The tests drive the mod through queued actions and keys, then read the outcome from the log
// lines, the toasts in the feed, the files written and the camera the simulated game ends up with.
// The figures to hold against these come from `expected` and `forward_of`.
class CameraPaths : public test::CameraFixture {
protected:
    // The mod makes its own folder under `mods` but not `mods` itself, so a save would fail if
    // this folder weren't there first.
    void SetUp() override { fs::create_directories(w.host().folder() / "mods"); }

    // An action is only queued here; the frame after it lets the mod carry it out, so the caller
    // can look at the lines and the record at once. That frame also moves the clock on by 16 ms.
    // ASSERT_EQ leaves this helper alone, not the calling test, which runs on with the failure
    // recorded.
    void act(const char* name) {
        ASSERT_EQ(test::queue(name), 0) << name;
        frames(1);
    }
    // The free camera switched on where the game's camera stands at `v`.
    void place(const CameraView& v) {
        // Switched off first, or the toggle below would switch a flying camera off instead of
        // starting it at the new pose.
        if (freecam::camera_active()) toggle();
        g.camera.first.position = {v.x, v.y, v.z};
        // The rotation holds pitch, roll and yaw in its x, y and z, the same order as CameraView.
        g.camera.first.rotation = {v.pitch, v.roll, v.yaw};
        g.camera.first.fov = v.fov;
        toggle();
        frames(1);
    }
    // The four nodes added, the camera switched off and on at each.
    void lay_down_four() {
        // Afterwards the camera is still on, at the fourth node: a test that wants it off has to
        // toggle it once.
        for (const CameraView& v : kNodes) {
            place(v);
            act("path_add_node");
        }
    }
    // The path the four nodes make with the timing given, as the path's maths
    // plays it.
    static PublishedPath expected(const freecam::PathTiming& timing = {}) {
        // With the default timing three segments of 3 s come to 9 s, and easing stretches them to
        // the 11 s the mod's own line gives.
        CameraPath p;
        // EXPECT_TRUE and not ASSERT_TRUE: an ASSERT returns without a value, which doesn't
        // compile in a function that has to return one.
        for (const CameraView& v : kNodes) EXPECT_TRUE(freecam::add_node(p, v));
        p.timing = timing;
        PublishedPath out{};
        freecam::build_path(p, out);
        return out;
    }
    u64 now_us() { return w.host().time_us(); }
    // One frame rendered through the hooks at `us`, nothing else of the game.
    void render_at(u64 us) {
        // The clock is set, not advanced, so `us` is an absolute time and callers add their offset
        // to the moment the path began. No tick runs, so a line that the tick writes, such as the
        // path's end, waits for the next `frames`.
        w.host().set_time_us(us);
        g.render.frame();
    }
    // The position is three floats side by side from 0x30, and the field of view is at 0x50. The
    // angles aren't filled in here, because the record holds the direction as a vector, which
    // `record_forward` reads.
    CameraView record() const {
        const u8* r = g.render.final_record();
        CameraView v;
        v.x = record_float(r, 0x30);
        v.y = record_float(r, 0x34);
        v.z = record_float(r, 0x38);
        v.fov = record_float(r, 0x50);
        return v;
    }
    Dir record_forward() const {
        const u8* r = g.render.final_record();
        return {record_float(r, 0x10), record_float(r, 0x14), record_float(r, 0x18)};
    }
    // The record shows the pose: its position within 1e-4 m, its forward
    // vector within 1e-5 and its field of view.
    void expect_shows(const CameraView& want, const std::string& where) {
        // Directions are compared as vectors, since angles a full turn apart show the same
        // picture. `where` names the frame, so that a failure inside a loop can be placed.
        CameraView got = record();
        EXPECT_NEAR(got.x, want.x, 1e-4) << where;
        EXPECT_NEAR(got.y, want.y, 1e-4) << where;
        EXPECT_NEAR(got.z, want.z, 1e-4) << where;
        EXPECT_NEAR(got.fov, want.fov, 1e-4) << where;
        Dir f = record_forward();
        Dir e = forward_of(want);
        EXPECT_NEAR(f.x, e.x, 1e-5) << where;
        EXPECT_NEAR(f.y, e.y, 1e-5) << where;
        EXPECT_NEAR(f.z, e.z, 1e-5) << where;
    }
    fs::path mod_folder() { return w.host().folder() / "mods" / "orvix-free-camera"; }
    std::string file(const fs::path& p) {
        // Read as binary, so the text is compared with its line endings untouched. A file that
        // can't be opened gives an empty string.
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        // The temporary stream closes at the end of the statement, so the text is written out in
        // full before the method returns and a boot may follow at once.
        std::ofstream(p, std::ios::binary) << text;
    }
    // The line written; else the camera's lines, to see what was.
    ::testing::AssertionResult logged(const std::string& line) {
        // The line may stand anywhere in what was written so far, so one from an earlier step
        // counts too. Where it has to be the newest, the tests compare `lines().back()`.
        std::vector<std::string> all = lines();
        if (test::count(all, line) != 0) return ::testing::AssertionSuccess();
        ::testing::AssertionResult r = ::testing::AssertionFailure();
        for (const std::string& l : all)
            if (l.rfind("free-camera: ", 0) == 0) r << "\n  " << l;
        return r;
    }
};

// ---- Start-up ----

TEST_F(CameraPaths, TheNewActionsAndTheSecondMenuComeAfterWhatWasThereBefore) {
    boot();
    std::vector<std::string> actions;
    for (const std::string& l : lines())
        if (l.rfind("action `", 0) == 0) actions.push_back(l);
    std::vector<std::string> want = {"action `toggle` on F9",          "action `reset_view` (unbound)",
                                     "action `toggle_follow` (unbound)", "action `toggle_hud` (unbound)",
                                     "action `menu` (unbound)",         "action `menu_2` (unbound)"};
    for (const char* name : {"path_add_node", "path_remove_last", "path_clear", "path_play", "path_stop",
                             "path_pause", "path_timing", "path_segment_time", "path_speed", "path_ease",
                             "path_loop"})
        want.push_back(std::string("action `") + name + "` (unbound)");
    // The kind is the outer loop: the five saves come first and then the five loads, not in pairs
    // by slot.
    for (const char* kind : {"path_save_", "path_load_"})
        for (int n = 1; n <= 5; ++n) want.push_back("action `" + std::string(kind) + std::to_string(n) + "` (unbound)");
    for (const char* kind : {"view_save_", "view_go_"})
        for (int n = 1; n <= 10; ++n)
            want.push_back("action `" + std::string(kind) + std::to_string(n) + "` (unbound)");
    // The whole list is compared, so an action that is missing, added or out of place fails: 6
    // from before, 11 for the path, 10 for its file slots and 20 for the views, 47 in all.
    EXPECT_EQ(actions, want);

    // On the bus: what a peer knows of a mod with one menu, in that order,
    // then the second menu.
    std::vector<sim::ExportRecord> records;
    for (u32 r = 0; r < 512; ++r) {
        // Records with owner 0 are taken as unused and left out, so gaps between the used ones
        // don't matter but their order does.
        sim::ExportRecord e = sim::read_export(0x4F5256000000, r);
        if (e.owner != 0) records.push_back(e);
    }
    std::vector<sim::ExportRecord> exports = {
        {1, 3, "menu", "Free Camera"},
        {1, 4, "pad_host", "4"},
        {1, 4, "pad_chord", "View + DPadDown;600"},
        {1, 5, "speech_host", "1"},
        {1, 3, "menu_2", "Camera Path"},
    };
    EXPECT_EQ(records, exports);
}

TEST_F(CameraPaths, AKeyBoundInTheSettingsRunsItsAction) {
    // The settings have to be written before the boot, whose lines already name the keys bound.
    settings("[keys]\npath_add_node = \"F6\"\nview_save_4 = \"Ctrl+F4\"\n");
    boot();
    EXPECT_TRUE(logged("action `path_add_node` on F6"));
    EXPECT_TRUE(logged("action `view_save_4` on Ctrl+F4"));
    // A node can only be added while the camera is on, so it is switched on before the key is
    // pressed.
    place(kNodes[1]);
    press(0x75);  // F6
    frames(1);
    EXPECT_TRUE(logged("free-camera: path node 1 added (pos=(11.0,2.0,3.0) fov=50.0)"));
}

// ---- Nodes ----

TEST_F(CameraPaths, NodesAreTheCameraPosesAddedWhileFlying) {
    boot();
    lay_down_four();
    EXPECT_TRUE(logged("free-camera: path node 1 added (pos=(1.0,2.0,3.0) fov=60.0)"));
    EXPECT_TRUE(logged("free-camera: path node 4 added (pos=(1.0,12.0,3.0) fov=60.0)"));
    EXPECT_EQ(g.feed.shown.back(), "Free Camera: Path node 4 added.");

    // The node added last goes first. That leaves three for the clear to count and none for the
    // second removal.
    act("path_remove_last");
    EXPECT_TRUE(logged("free-camera: path node 4 removed"));
    act("path_clear");
    EXPECT_TRUE(logged("free-camera: path cleared (3 nodes)"));
    act("path_remove_last");
    EXPECT_TRUE(logged("free-camera: the path has no node to remove"));
}

TEST_F(CameraPaths, NoNodeWhileTheCameraIsOffNorBeyondSixtyFour) {
    boot();
    act("path_add_node");
    EXPECT_TRUE(logged("free-camera: no path node added: the camera is off"));
    EXPECT_EQ(g.feed.shown.back(), "Free Camera: switch the camera on to add a path node.");
    toggle();
    // The camera stands still between these, so the same pose goes in again and again: equal nodes
    // are accepted. The first 64 fit and the 65th meets the limit.
    for (int i = 0; i < 65; ++i) act("path_add_node");
    EXPECT_TRUE(logged("free-camera: path node 64 added (pos=(1.0,2.0,3.0) fov=60.0)"));
    EXPECT_TRUE(logged("free-camera: no path node added: the path is full (64 nodes)"));
}

// ---- Playing on the render side ----

struct RateCase {
    const char* name;
    double hz;     // 0: jittered between 40 and 240 Hz
};
// GoogleTest finds this by the type of its argument and prints the case's name instead of its raw
// bytes.
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }
const RateCase kRates[] = {{"at_30_hz", 30}, {"at_60_hz", 60}, {"at_144_hz", 144}, {"at_240_hz", 240},
                           {"jittered_40_to_240_hz", 0}};

// CameraPaths is already a GoogleTest fixture, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second ::testing::Test base.
class PathRates : public CameraPaths, public ::testing::WithParamInterface<RateCase> {};

// Every frame the game renders shows the path at that frame's time, however
// often it renders; the game's ticks in between change nothing.
TEST_P(PathRates, EveryRenderedFrameShowsThePathAtItsTime) {
    boot();
    lay_down_four();
    act("path_play");
    // The path began at the frame `act` has just rendered and the clock hasn't moved since, so
    // this is path time 0.
    const u64 t0 = now_us();
    const PublishedPath path = expected();
    // Straight lines between the nodes would measure 10 + 10.2 + 10.2 = 30.4 m; the curve through
    // them is longer, 31.4 m.
    EXPECT_TRUE(logged("free-camera: path playing (4 nodes, 31.4 m, 11.0 s)"));
    expect_shows(freecam::pose_at(path, 0), "the first frame");

    // A fixed seed, so the jittered case renders at the same times in each run and a failure can
    // be repeated.
    u32 seed = 12345;
    u64 t = 0;
    int shown = 0;
    // Taken once the path is playing, so that only what the rendered frames do is counted.
    const u64 allocations = w.host().counters().allocs + w.host().counters().reallocs;
    // Half a second beyond the path's 11.0 s, so the frames after its end are compared as well.
    while (t < 11'500'000) {
        double hz = GetParam().hz;
        if (hz == 0) {
            seed = seed * 1103515245u + 12345u;
            // Sixteen bits of the generator are spread over the range: 0 gives 40 Hz and 65535
            // gives 240 Hz. The lowest eight are shifted out because they repeat soonest in a
            // generator of this kind.
            hz = 40 + 200.0 * ((seed >> 8) & 0xFFFF) / 65535.0;
        }
        // The step is cut to whole microseconds. The same `t` goes to the clock and to `pose_at`,
        // so the lost fraction doesn't show up as an error.
        t += static_cast<u64>(1e6 / hz);
        render_at(t0 + t);
        ++shown;
        expect_shows(freecam::pose_at(path, static_cast<double>(t) * 1e-6), "at " + std::to_string(t) + " us");
        // One wrong frame is enough; hundreds more could follow it and bury the first.
        if (::testing::Test::HasFailure()) break;
    }
    // Makes sure the loop really ran: the slowest case, 30 Hz, steps by 33333 us and takes 346
    // frames to pass 11.5 s.
    EXPECT_GT(shown, 300);
    // The render side plays without the allocator.
    EXPECT_EQ(w.host().counters().allocs + w.host().counters().reallocs, allocations);
    // Past its end the path holds at its last node, and the next tick says
    // it ended.
    expect_shows(kNodes[3], "after the end");
    frames(1);
    EXPECT_TRUE(logged("free-camera: path ended (11.0 s)"));
}

INSTANTIATE_TEST_SUITE_P(Rates, PathRates, ::testing::ValuesIn(kRates), test::CaseName());

TEST_F(CameraPaths, EachNodeIsShownAtItsTime) {
    boot();
    lay_down_four();
    // Easing is on at the start and this switches it off. With it the path takes 11 s rather than
    // 9, and the nodes wouldn't fall on multiples of 3 s.
    act("path_ease");
    EXPECT_TRUE(logged("free-camera: path timing: 3 s per segment, ease=false, loop=false"));
    act("path_play");
    const u64 t0 = now_us();
    // Without easing the nodes come every three seconds.
    for (int i = 0; i < 4; ++i) {
        // The clock jumps three seconds between frames: the pose depends on the time alone, not on
        // how many frames came before. The last jump lands on the path's end at 9 s.
        render_at(t0 + 3'000'000ull * i);
        expect_shows(kNodes[i], "node " + std::to_string(i + 1));
    }
}

TEST_F(CameraPaths, FlightInputWaitsWhileThePathPlaysAndFlightGoesOnFromItsEnd) {
    boot();
    lay_down_four();
    act("path_play");
    const u64 t0 = now_us();
    const PublishedPath path = expected();
    // W held through the whole path: the path has the pose.
    key(kW, true);
    // 700 frames of 16 ms are 11.2 s, a little more than the path's 11.0 s, so the loop leaves by
    // its break. If the end line never comes, the ASSERT below fails.
    for (int i = 0; i < 700; ++i) {
        frames(1);
        // Looked for before the pose is compared: once the path has ended the held W has the
        // camera, and the path's pose no longer applies.
        if (test::count(lines(), "free-camera: path ended (11.0 s)") == 1) break;
        expect_shows(freecam::pose_at(path, static_cast<double>(now_us() - t0) * 1e-6), "frame " + std::to_string(i));
        if (::testing::Test::HasFailure()) return;
    }
    ASSERT_TRUE(logged("free-camera: path ended (11.0 s)"));
    // From the last node on, W flies: along the last node's forward vector,
    // from where the path left the camera.
    CameraView end = kNodes[3];
    frames(10);
    CameraView p = record();
    Dir f = forward_of(end);
    // The dot product with the forward vector is the part of the way flown that lies along it.
    double along = (p.x - end.x) * f.x + (p.y - end.y) * f.y + (p.z - end.z) * f.z;
    EXPECT_GT(along, 0.2);
    // Ten frames are 0.16 s, or 1.28 m at the full 8 m/s. Smoothing makes the start slower, and
    // the limit of 1.36 m leaves a little room.
    EXPECT_LT(along, 8.0 * 0.17);
    // What is left once the forward part is taken off. W alone gives no sideways motion, so this
    // is zero but for rounding.
    double across_x = p.x - end.x - f.x * along, across_y = p.y - end.y - f.y * along;
    EXPECT_NEAR(across_x, 0, 1e-3);
    EXPECT_NEAR(across_y, 0, 1e-3);
}

TEST_F(CameraPaths, PlayingWhileOffSwitchesTheCameraOnAtTheFirstNode) {
    boot();
    lay_down_four();
    toggle();
    // Far from the path, so that the pose in the line and in the record can only be the first
    // node's and not the game's.
    g.camera.first.position = {50, 60, 70};
    act("path_play");
    std::vector<std::string> l = lines();
    // Guards the index below: with fewer than two lines the unsigned `size() - 2` would wrap
    // round.
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[l.size() - 2], "free-camera: ON (pos=(1.0,2.0,3.0) fov=60.0 dual_hooks=true own_cam=false)");
    expect_shows(kNodes[0], "the first frame");
}

TEST_F(CameraPaths, APathOfOneNodeDoesNotPlay) {
    boot();
    toggle();
    act("path_play");
    EXPECT_TRUE(logged("free-camera: a path needs at least 2 nodes to play (0 now)"));
    // One node is still one short of a segment, so the second try is refused as well and only the
    // count in the line changes.
    act("path_add_node");
    act("path_play");
    EXPECT_TRUE(logged("free-camera: a path needs at least 2 nodes to play (1 now)"));
    EXPECT_EQ(g.feed.shown.back(), "Free Camera: a path needs at least 2 nodes.");
}

// ---- Stop, pause and resume ----

TEST_F(CameraPaths, StoppingLeavesFreeFlightWhereThePathStopped) {
    boot();
    lay_down_four();
    act("path_play");
    // 200 frames of 16 ms are the 3.2 s that the stop reports.
    frames(200);
    // The last frame the path showed is where the camera stays: no jump,
    // not even by a frame, until it is flown.
    CameraView at = record();
    CameraView last{at.x, at.y, at.z, 0, 0, 0, at.fov};
    Dir f = record_forward();
    // This undoes `forward_of`: z is the sine of the pitch, and -x and y are the sine and cosine
    // of the yaw, both scaled by the same cos(pitch), so atan2 finds the yaw in its right
    // quadrant. Roll can't be found from the vector and stays 0.
    last.pitch = static_cast<float>(std::asin(f.z));
    last.yaw = static_cast<float>(std::atan2(-f.x, f.y));
    act("path_stop");
    EXPECT_TRUE(logged("free-camera: path stopped at 3.2 s"));
    EXPECT_EQ(g.feed.shown.back(), "Free Camera: Path stopped.");
    // The clock is 16 ms past the recorded frame by now, yet the pose must be the recorded one and
    // not the path's next step.
    expect_shows(last, "at the stop");
    frames(30);
    expect_shows(last, "30 frames after the stop");
    key(kW, true);
    frames(1);
    CameraView p = record();
    double along = (p.x - at.x) * f.x + (p.y - at.y) * f.y + (p.z - at.z) * f.z;
    // One 16 ms step at 8 m/s, smoothed: on from the stop.
    EXPECT_GT(along, 0.01);
    // A full step is 8 x 0.016 = 0.128 m; the limit is a hair above it.
    EXPECT_LT(along, 8.0 * 0.0161);
}

TEST_F(CameraPaths, APauseHoldsThePathAndIsLeftOutOfItsTime) {
    boot();
    lay_down_four();
    act("path_play");
    const u64 t0 = now_us();
    const PublishedPath path = expected();
    // These 99 and the frame that handles the pause make 100 frames of 16 ms, the 1.6 s in the
    // line.
    frames(99);
    act("path_pause");
    const u64 paused_at = now_us() - t0;
    EXPECT_TRUE(logged("free-camera: path paused at 1.6 s"));
    CameraView held = freecam::pose_at(path, static_cast<double>(paused_at) * 1e-6);
    expect_shows(held, "at the pause");
    frames(125);
    expect_shows(held, "two seconds into the pause");
    act("path_pause");
    EXPECT_TRUE(logged("free-camera: path resumed at 1.6 s"));
    // Path time runs on from this frame, so after 50 more it is 1.6 + 0.8 = 2.4 s. Had the two
    // seconds of the pause been counted, the path would be at 4.4 s or later.
    const u64 resumed = now_us();
    frames(50);
    expect_shows(freecam::pose_at(path, static_cast<double>(paused_at + (now_us() - resumed)) * 1e-6),
                 "50 frames after the resume");
}

TEST_F(CameraPaths, TheToggleStillSwitchesOffAPlayingPath) {
    boot();
    lay_down_four();
    act("path_play");
    frames(50);
    toggle();
    EXPECT_TRUE(logged("free-camera: path stopped at 0.8 s"));
    // The OFF line comes last, after the one for the stopped path.
    EXPECT_EQ(lines().back(), "free-camera: OFF");
    frames(1);
    // Once off, the render path ends with the game's own record again and not with one the camera
    // has made.
    EXPECT_EQ(g.render.final_copy(), g.render.source());
    // Nothing is left playing to stop.
    act("path_stop");
    // A stop with nothing playing writes no line, so OFF is still the newest.
    EXPECT_EQ(lines().back(), "free-camera: OFF");
}

TEST_F(CameraPaths, ChangingThePathStopsItsPlaybackFirst) {
    boot();
    lay_down_four();
    act("path_play");
    frames(50);
    // Closing the loop would change the curve under the moving camera. The playback ends instead,
    // and it takes a new `path_play` to start it again.
    act("path_loop");
    EXPECT_TRUE(logged("free-camera: path stopped at 0.8 s"));
    EXPECT_TRUE(logged("free-camera: path timing: 3 s per segment, ease=true, loop=true"));
    act("path_play");
    // The loop adds a fourth segment from the last node back to the first: 4 x 3 s = 12.0 s.
    // Easing adds no time here although it is on, unlike the open path, whose three segments take
    // 11.0 s.
    EXPECT_TRUE(logged("free-camera: path playing (4 nodes, 42.5 m, 12.0 s, looped)"));
}

// ---- The script camera ----

TEST_F(CameraPaths, WithoutHooksTheScriptCameraPlaysThePathAtEachTick) {
    // Both sites have to be altered before the boot, or the hooks would be placed and the script
    // camera wouldn't be the one to play the path.
    g.render.alter_final_set_site();
    g.render.alter_to_view_site();
    boot();
    lay_down_four();
    act("path_play");
    const u64 t0 = now_us();
    const PublishedPath path = expected();
    int handle = -1;
    // The test isn't told the handle, so it looks for the slot in use. If none is live, -1 stays
    // and the ASSERT stops the test before it serves as an index.
    for (int i = 0; i < sim::ScriptCameras::kSlots; ++i)
        if (g.script_cameras.camera(i).live) handle = i;
    ASSERT_GE(handle, 0);
    // 300 frames are 4.8 s, well short of the path's end at 11.0 s, so each of them has a pose to
    // compare.
    for (int i = 0; i < 300; ++i) {
        frames(1);
        CameraView want = freecam::pose_at(path, static_cast<double>(now_us() - t0) * 1e-6);
        const sim::ScriptCameras::Camera& c = g.script_cameras.camera(handle);
        ASSERT_NEAR(c.position.x, want.x, 1e-4) << i;
        ASSERT_NEAR(c.position.y, want.y, 1e-4) << i;
        ASSERT_NEAR(c.position.z, want.z, 1e-4) << i;
        // The script camera takes the path's angles as they are, pitch in x and yaw in z, with no
        // change of unit.
        ASSERT_NEAR(c.rotation.x, want.pitch, 1e-6) << i;
        ASSERT_NEAR(c.rotation.z, want.yaw, 1e-6) << i;
        ASSERT_NEAR(c.fov, want.fov, 1e-4) << i;
    }
}

// ---- Saved views ----

TEST_F(CameraPaths, AViewSavedIsWhereGoingToItTakesTheCamera) {
    boot();
    place(kNodes[1]);
    act("view_save_3");
    EXPECT_TRUE(logged("free-camera: view 3 saved (pos=(11.0,2.0,3.0) fov=50.0)"));
    std::string saved = file(mod_folder() / "views.toml");
    // Numbers are written as short as they go, 11 and 0.1, with no fixed count of decimals. The
    // file puts yaw first, while CameraView has pitch, roll, yaw.
    EXPECT_NE(saved.find("[view.3]\nx = 11\ny = 2\nz = 3\nyaw = 0.5\npitch = 0.1\nroll = 0\nfov = 50\n"),
              std::string::npos)
        << saved;

    // Moved away first, so that standing at view 3 afterwards can only come from going there.
    place(kNodes[3]);
    act("view_go_3");
    EXPECT_TRUE(logged("free-camera: at view 3 (pos=(11.0,2.0,3.0) fov=50.0)"));
    expect_shows(kNodes[1], "at view 3");

    // Off, going to it switches the camera on there, with the world loaded
    // around it.
    toggle();
    act("view_go_3");
    EXPECT_TRUE(logged("free-camera: ON (pos=(11.0,2.0,3.0) fov=50.0 dual_hooks=true own_cam=false)"));
    expect_shows(kNodes[1], "switched on at view 3");
    // The focus has to move along with the camera: the game's own camera was left at (1, 12, 3),
    // and the world would otherwise be loaded around the wrong place.
    EXPECT_FLOAT_EQ(g.focus.last_position().x, 11);
    EXPECT_FLOAT_EQ(g.focus.last_position().y, 2);

    act("view_go_7");
    EXPECT_TRUE(logged("free-camera: view 7 is empty"));
}

TEST_F(CameraPaths, WhileOffTheViewSavedIsTheGamesCamera) {
    boot();
    // The camera isn't switched on in this test, and the field of view of 60 in the line is what
    // the simulated game starts with.
    g.camera.first.position = {-5, 6, 7};
    act("view_save_10");
    EXPECT_TRUE(logged("free-camera: view 10 saved (pos=(-5.0,6.0,7.0) fov=60.0)"));
}

TEST_F(CameraPaths, ViewsSavedInAnEarlierSessionAreThere) {
    write(mod_folder() / "views.toml",
          "[view.2]\nx = 40\ny = 50\nz = 60\nyaw = 1\npitch = 0\nroll = 0\nfov = 45\n");
    boot();
    act("view_go_2");
    EXPECT_TRUE(logged("free-camera: ON (pos=(40.0,50.0,60.0) fov=45.0 dual_hooks=true own_cam=false)"));
    // In CameraView the yaw comes after pitch and roll, so the file's `yaw = 1` is the sixth value
    // here.
    expect_shows(CameraView{40, 50, 60, 0, 0, 1, 45}, "at view 2");
}

TEST_F(CameraPaths, ABadViewsFileIsKeptBesideBeforeTheFirstSaveReplacesIt) {
    // View 1 is complete, but the unreadable number in view 2 makes the mod refuse the file as a
    // whole.
    const std::string bad = "[view.1]\nx = 1\ny = 2\nz = 3\nyaw = 0\npitch = 0\nroll = 0\nfov = 50\n[view.2]\nx = oops\n";
    write(mod_folder() / "views.toml", bad);
    boot();
    act("view_go_1");
    std::vector<std::string> problems;
    for (const std::string& l : lines())
        if (l.rfind("free-camera: views not loaded", 0) == 0) problems.push_back(l);
    EXPECT_EQ(problems, (std::vector<std::string>{
                            "free-camera: views not loaded: bad value for `view.2.x`: oops (a number from -100000 to "
                            "100000)"}));
    EXPECT_TRUE(logged("free-camera: view 1 is empty"));

    place(kNodes[2]);
    act("view_save_5");
    EXPECT_TRUE(logged("free-camera: `views.toml` kept as `views.toml.bad`"));
    // Kept byte for byte, so the values in it can still be rescued by hand after the save.
    EXPECT_EQ(file(mod_folder() / "views.toml.bad"), bad);
    std::string now = file(mod_folder() / "views.toml");
    EXPECT_NE(now.find("[view.5]"), std::string::npos);
    // Nothing of the refused file is carried over into the new one, not even its complete view.
    EXPECT_EQ(now.find("[view.1]"), std::string::npos);
    // Only once: the next save has nothing left to keep.
    act("view_save_6");
    EXPECT_EQ(test::count(lines(), "free-camera: `views.toml` kept as `views.toml.bad`"), 1);
    // Had the second save kept the file again, the new one with view 5 would have replaced the bad
    // one here.
    EXPECT_EQ(file(mod_folder() / "views.toml.bad"), bad);
}

// ---- Path files ----

TEST_F(CameraPaths, APathSavedWithItsTimingLoadsAndPlaysTheSame) {
    boot();
    lay_down_four();
    act("path_segment_time");  // 3 s to 5 s
    act("path_loop");
    EXPECT_TRUE(logged("free-camera: path timing: 5 s per segment, ease=true, loop=true"));
    act("path_save_2");
    EXPECT_TRUE(logged("free-camera: path saved to `paths\\2.toml` (4 nodes)"));
    std::string saved = file(mod_folder() / "paths" / "2.toml");
    // The speed is written too, although the timing goes by segments, so the value not in use
    // isn't lost.
    EXPECT_NE(saved.find("[path]\ntiming = \"per_segment\"\nsegment_seconds = 5\nspeed = 3\nease = true\n"
                         "loop = true\nnodes = 4\n"),
              std::string::npos)
        << saved;
    EXPECT_NE(saved.find("[node.3]\nx = 11\ny = 12\nz = 5\nyaw = 1.5\npitch = -0.2\nroll = 0.1\nfov = 40\n"),
              std::string::npos)
        << saved;
    EXPECT_FALSE(fs::exists(mod_folder() / "paths" / "2.toml.tmp"));

    // The nodes go and the timing changes to constant speed, so whatever is right after the load
    // must have come from the file.
    act("path_clear");
    act("path_timing");
    act("path_load_2");
    // The closed loop has four segments, 4 x 5 s = 20.0 s.
    EXPECT_TRUE(logged("free-camera: path loaded from `paths\\2.toml` (4 nodes, 42.5 m, 20.0 s)"));
    freecam::PathTiming timing;
    timing.segment_seconds = 5;
    timing.loop = true;
    const PublishedPath path = expected(timing);
    act("path_play");
    const u64 t0 = now_us();
    // The last time lies past the 20 s of one round, so the passage from the end back to the start
    // is covered too.
    for (u64 t : {0ull, 1'234'567ull, 9'876'543ull, 25'000'000ull}) {
        render_at(t0 + t);
        expect_shows(freecam::pose_at(path, static_cast<double>(t) * 1e-6), std::to_string(t));
    }
}

TEST_F(CameraPaths, TheTimingChoicesStepThroughTheirCycles) {
    boot();
    struct Step {
        const char* action;
        const char* line;
        const char* toast;
    };
    // Each step goes on from the state the one before it left, so their order counts. The 8 s per
    // segment outlast the steps at constant speed and are back in the last line.
    const Step steps[] = {
        {"path_segment_time", "free-camera: path timing: 5 s per segment, ease=true, loop=false",
         "Free Camera: Path Segments 5 s."},
        {"path_segment_time", "free-camera: path timing: 8 s per segment, ease=true, loop=false",
         "Free Camera: Path Segments 8 s."},
        {"path_timing", "free-camera: path timing: 3 m/s constant speed, ease=true, loop=false",
         "Free Camera: Path Timing Constant Speed."},
        {"path_speed", "free-camera: path timing: 5 m/s constant speed, ease=true, loop=false",
         "Free Camera: Path Speed 5 m/s."},
        {"path_ease", "free-camera: path timing: 5 m/s constant speed, ease=false, loop=false",
         "Free Camera: Path Ease In & Out OFF."},
        {"path_loop", "free-camera: path timing: 5 m/s constant speed, ease=false, loop=true",
         "Free Camera: Path Loop ON."},
        {"path_timing", "free-camera: path timing: 8 s per segment, ease=false, loop=true",
         "Free Camera: Path Timing Per Segment."},
    };
    for (const Step& s : steps) {
        act(s.action);
        EXPECT_EQ(lines().back(), s.line);
        EXPECT_EQ(g.feed.shown.back(), s.toast);
    }
    for (int i = 0; i < 2; ++i) act("path_segment_time");  // 13, then 1
    EXPECT_EQ(lines().back(), "free-camera: path timing: 1 s per segment, ease=false, loop=true");
    // The speed steps on even while the timing goes by segments. The line doesn't show it, so the
    // switch of timing below brings out the 0.5.
    for (int i = 0; i < 4; ++i) act("path_speed");  // 8, 13, 21, then 0.5
    EXPECT_EQ(lines().back(), "free-camera: path timing: 1 s per segment, ease=false, loop=true");
    act("path_timing");
    EXPECT_EQ(lines().back(), "free-camera: path timing: 0.5 m/s constant speed, ease=false, loop=true");
}

TEST_F(CameraPaths, TheSettingsFileKeepsItsFifteenKeys) {
    boot();
    lay_down_four();
    act("path_speed");
    act("path_save_1");
    act("toggle_hud");
    std::string saved = file(mod_folder() / "settings.toml");
    int keys = 0;
    std::istringstream in(saved);
    std::string line;
    // Blank lines, comments and section headers are passed over; what remains are the `key =
    // value` lines.
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#' && line[0] != '[') ++keys;
    EXPECT_EQ(keys, 15) << saved;
    EXPECT_EQ(saved.find("path"), std::string::npos) << saved;
}

TEST_F(CameraPaths, APathThatCantBeLoadedSaysWhyAndKeepsTheOneThereIs) {
    boot();
    lay_down_four();
    // Node 1 has nothing but x and node 2 isn't there at all: the first value missing is the one
    // named.
    write(mod_folder() / "paths" / "3.toml", "[path]\nnodes = 2\n[node.1]\nx = 1\n");
    // The content is one long comment, so only the size can be the reason: 70000 bytes against the
    // 65536 allowed.
    write(mod_folder() / "paths" / "4.toml", std::string(70000, '#'));
    struct Case {
        const char* action;
        const char* line;
    };
    const Case cases[] = {
        {"path_load_3", "free-camera: path 3 not loaded: `node.1.y` missing"},
        {"path_load_4", "free-camera: path 4 not loaded: `paths\\4.toml` can't be read, or is larger than 65536 bytes"},
        {"path_load_5", "free-camera: no path in slot 5 (`paths\\5.toml` not found)"},
    };
    for (const Case& c : cases) {
        act(c.action);
        EXPECT_EQ(lines().back(), c.line);
    }
    // The four nodes are still the path.
    act("path_play");
    // The same length and time as before: the refused loads have left both the nodes and the
    // timing alone.
    EXPECT_EQ(lines().back(), "free-camera: path playing (4 nodes, 31.4 m, 11.0 s)");
    act("path_clear");
    act("path_save_1");
    // An empty path is refused before anything is written, so the slot gets no file.
    EXPECT_EQ(lines().back(), "free-camera: no path saved to `paths\\1.toml`: the path has no nodes");
    EXPECT_FALSE(fs::exists(mod_folder() / "paths" / "1.toml"));
}

}  // namespace
}  // namespace orvix
