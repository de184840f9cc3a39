// The mod's second menu, Camera Path, through the real mod in the simulated
// game: its rows as they start out and as the path changes, what a select or
// a toggle on each does, the slot pages, the page following a playback that
// ends while it is open, and the controller chord's picker opening it.
#include "freecam/path_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "freecam/render.h"
#include "runtime/core.h"
#include "sim/pads.h"
#include "sim/process.h"
#include "tests/native/game_fixture.h"

namespace orvix {
namespace {

namespace fs = std::filesystem;

// Virtual keys, as Windows numbers them.
constexpr u8 kEnter = 0x0D;
constexpr u8 kEscape = 0x1B;
constexpr u8 kDown = 0x28;

// The row kinds as the menu model numbers them.
constexpr int kOff = 0;
constexpr int kOn = 1;
constexpr int kValue = 2;
constexpr int kLink = 3;

struct RowText {
    std::string label;
    int kind;
    std::string value;
    friend bool operator==(const RowText&, const RowText&) = default;
};
std::ostream& operator<<(std::ostream& os, const RowText& r) {
    return os << "{" << r.label << ", " << r.kind << ", " << r.value << "}";
}

const std::vector<RowText> kEmptyPath = {
    {"Add Node", kValue, ""},
    {"Remove Last Node", kValue, ""},
    {"Clear Path", kValue, ""},
    {"Play Path", kValue, "Stopped"},
    {"Stop Path", kValue, ""},
    {"Pause / Resume Path", kValue, ""},
    {"Nodes", kValue, "0 / 64"},
    {"Path Length", kValue, "0.0 m"},
    {"Duration", kValue, "0.0 s"},
    {"Timing", kValue, "Per Segment"},
    {"Segment Duration", kValue, "3 s"},
    {"Path Speed", kValue, "3 m/s"},
    {"Ease In & Out", kOn, ""},
    {"Loop", kOff, ""},
    {"Save Path", kLink, ""},
    {"Load Path", kLink, ""},
    {"Save View", kLink, ""},
    {"Go to View", kLink, ""},
};

class PathPage : public test::CameraFixture {
protected:
    void SetUp() override { fs::create_directories(w.host().folder() / "mods"); }

    void open_menu() {
        ASSERT_EQ(test::queue("menu_2"), 0);
        frames(5);
        ASSERT_TRUE(menu().open());
    }
    runtime::Menu& menu() { return rt().menus.at(1); }
    const runtime::Page& page() { return menu().pages()[menu().pages().size() - 1]; }
    std::vector<RowText> rows() {
        std::vector<RowText> out;
        for (const runtime::Row& r : page().rows)
            out.push_back({std::string(r.label.view()), static_cast<int>(r.kind), std::string(r.value.view())});
        return out;
    }
    RowText row(u32 i) { return rows().at(i); }
    // Down to row `i` from the first and Enter.
    void choose(u32 i) {
        tap(kDown, static_cast<int>(i));
        tap(kEnter);
    }
    // Back at the first row of the page on top.
    void home() {
        while (page().selected != 0) tap(0x26);  // Up
    }
    void place(float x, float y, float z) {
        if (freecam::camera_active()) toggle();
        g.camera.first.position = {x, y, z};
        toggle();
        frames(1);
    }
    // A node where the camera is switched on at (x, y, z), by its Action.
    void node_at(float x, float y, float z) {
        place(x, y, z);
        ASSERT_EQ(test::queue("path_add_node"), 0);
        frames(1);
    }
};

TEST_F(PathPage, TheRowsAsTheyStartOut) {
    boot();
    open_menu();
    EXPECT_EQ(page().title.view(), "Camera Path");
    EXPECT_EQ(page().id, 0u);
    EXPECT_EQ(page().notify, 0);
    EXPECT_FALSE(page().search.has_value());
    EXPECT_EQ(rows(), kEmptyPath);
    for (const runtime::Row& r : page().rows) EXPECT_FALSE(r.description.empty()) << r.label.view();
    std::vector<sim::MovieSystem::Invoke> sets = g.movie_system.invokes_of("root.orvix_set");
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(sets.back().args[0].text, "Camera Path");
    EXPECT_EQ(sets.back().args[2].text, "1/18");
    EXPECT_EQ(test::count(lines(), "menu: page \"Camera Path\" [en]: Add Node | Remove Last Node | Clear Path | "
                                   "Play Path"),
              1);
}

TEST_F(PathPage, TheRowsDoWhatTheActionsDo) {
    boot();
    place(1, 2, 3);
    open_menu();
    tap(kEnter);  // Add Node
    EXPECT_EQ(row(6).value, "1 / 64");
    EXPECT_EQ(lines().back(), "free-camera: path node 1 added (pos=(1.0,2.0,3.0) fov=60.0)");
    // The camera can't be flown while the menu is open: the second node from
    // the game's camera, switched off and on again with the menu's first
    // page.
    tap(kEscape);
    frames(30);
    place(1, 12, 3);
    open_menu();
    tap(kEnter);
    EXPECT_EQ(row(6).value, "2 / 64");
    EXPECT_EQ(row(7).value, "10.0 m");
    EXPECT_EQ(row(8).value, "5.0 s");

    struct Case {
        u32 row;
        u32 shown;  // the row whose value or switch shows the change
        RowText after;
        const char* line;
    };
    const Case cases[] = {
        {9, 9, {"Timing", kValue, "Constant Speed"},
         "free-camera: path timing: 3 m/s constant speed, ease=true, loop=false"},
        {11, 11, {"Path Speed", kValue, "5 m/s"}, "free-camera: path timing: 5 m/s constant speed, ease=true, loop=false"},
        {9, 9, {"Timing", kValue, "Per Segment"}, "free-camera: path timing: 3 s per segment, ease=true, loop=false"},
        {10, 10, {"Segment Duration", kValue, "5 s"},
         "free-camera: path timing: 5 s per segment, ease=true, loop=false"},
        {12, 12, {"Ease In & Out", kOff, ""}, "free-camera: path timing: 5 s per segment, ease=false, loop=false"},
        {13, 13, {"Loop", kOn, ""}, "free-camera: path timing: 5 s per segment, ease=false, loop=true"},
        {13, 8, {"Duration", kValue, "5.0 s"}, "free-camera: path timing: 5 s per segment, ease=false, loop=false"},
    };
    for (const Case& c : cases) {
        home();
        choose(c.row);
        EXPECT_EQ(row(c.shown), c.after) << c.line;
        EXPECT_EQ(lines().back(), c.line);
    }
    home();
    choose(1);  // Remove Last Node
    EXPECT_EQ(row(6).value, "1 / 64");
    home();
    choose(2);  // Clear Path
    EXPECT_EQ(row(6).value, "0 / 64");
    EXPECT_EQ(lines().back(), "free-camera: path cleared (1 nodes)");
}

TEST_F(PathPage, ThePageFollowsAPlaybackThatEndsWhileItIsOpen) {
    boot();
    node_at(1, 2, 3);
    node_at(4, 2, 3);
    ASSERT_EQ(test::queue("path_segment_time"), 0);  // 3 s to 5 s
    frames(1);
    for (int i = 0; i < 3; ++i) {  // 8, 13, 1 s
        ASSERT_EQ(test::queue("path_segment_time"), 0);
        frames(1);
    }
    ASSERT_EQ(test::queue("path_ease"), 0);
    frames(1);
    open_menu();
    choose(3);  // Play Path
    EXPECT_EQ(row(3).value, "Playing");
    choose(2);  // Pause / Resume Path, two rows further down
    EXPECT_EQ(row(3).value, "Paused");
    tap(kEnter);
    EXPECT_EQ(row(3).value, "Playing");
    frames(70);
    EXPECT_EQ(test::count(lines(), "free-camera: path ended (1.0 s)"), 1);
    EXPECT_EQ(row(3).value, "Stopped");
    std::vector<sim::MovieSystem::Invoke> sets = g.movie_system.invokes_of("root.orvix_set");
    ASSERT_FALSE(sets.empty());
    EXPECT_NE(sets.back().args[3].text.find("Play Path\tStopped"), std::string::npos) << sets.back().args[3].text;
}

TEST_F(PathPage, TheSlotPagesSaveAndLoadAndComeBackToTheFirstPage) {
    boot();
    node_at(1, 2, 3);
    node_at(11, 2, 3);
    open_menu();

    choose(14);  // Save Path ›
    EXPECT_EQ(page().title.view(), "Save Path");
    EXPECT_EQ(rows(), (std::vector<RowText>{{"Slot 1", kValue, "empty"},
                                            {"Slot 2", kValue, "empty"},
                                            {"Slot 3", kValue, "empty"},
                                            {"Slot 4", kValue, "empty"},
                                            {"Slot 5", kValue, "empty"}}));
    EXPECT_EQ(page().rows[1].description.view(), "Saves the path and its timing as paths\\2.toml.");
    choose(1);  // Slot 2
    EXPECT_EQ(test::count(lines(), "free-camera: path saved to `paths\\2.toml` (2 nodes)"), 1);
    EXPECT_EQ(page().title.view(), "Camera Path");
    EXPECT_EQ(menu().pages().size(), 1u);

    home();
    choose(2);  // Clear Path
    home();
    {
        fs::path bad = w.host().folder() / "mods" / "orvix-free-camera" / "paths" / "4.toml";
        std::ofstream(bad, std::ios::binary) << "[path]\nnodes = 1\n";
    }
    choose(15);  // Load Path ›
    EXPECT_EQ(page().title.view(), "Load Path");
    EXPECT_EQ(row(1), (RowText{"Slot 2", kValue, "2 nodes"}));
    EXPECT_EQ(row(3), (RowText{"Slot 4", kValue, "can't be read"}));
    choose(1);
    EXPECT_EQ(page().title.view(), "Camera Path");
    EXPECT_EQ(row(6).value, "2 / 64");

    home();
    choose(16);  // Save View ›
    EXPECT_EQ(page().title.view(), "Save View");
    EXPECT_EQ(rows().size(), 10u);
    EXPECT_EQ(row(9), (RowText{"View 10", kValue, "empty"}));
    choose(9);
    EXPECT_EQ(test::count(lines(), "free-camera: view 10 saved (pos=(11.0,2.0,3.0) fov=60.0)"), 1);
    home();
    choose(17);  // Go to View ›
    EXPECT_EQ(page().title.view(), "Go to View");
    EXPECT_EQ(row(9), (RowText{"View 10", kValue, "11, 2, 3"}));
    // Back leaves the slots alone.
    tap(kEscape);
    EXPECT_EQ(page().title.view(), "Camera Path");
}

// With the Camera Path menu the mod has two on the bus: the chord opens the
// picker, which lists both by title, and the one picked opens.
TEST_F(PathPage, TheChordsPickerOpensTheMenuPicked) {
    sim::Process::get().add_module(u"xinput1_4.dll", sim::XInputPads::image("xinput1_4.dll"));
    sim::XInputPads pads;
    pads.connect(0, 0);
    boot();
    frames(70);  // the hosting check
    pads.connect(0, 0x0020 | 0x0002);  // View + D-pad down
    frames(45);  // 600 ms and more
    pads.connect(0, 0);
    frames(30);
    EXPECT_EQ(test::count(lines(), "pad menu: picker with 2 mod menus"), 1);
    std::optional<u32> open = rt().menus.open_menu();
    ASSERT_TRUE(open.has_value());
    const runtime::Page& picker = rt().menus.at(*open).pages()[0];
    ASSERT_EQ(picker.rows.size(), 2u);
    EXPECT_EQ(picker.rows[0].label.view(), "Camera Path");
    EXPECT_EQ(picker.rows[1].label.view(), "Free Camera");
    tap(kEnter);
    frames(3);
    ASSERT_TRUE(menu().open());
    EXPECT_EQ(page().title.view(), "Camera Path");
    EXPECT_FALSE(rt().menus.at(0).open());
}

}  // namespace
}  // namespace orvix
