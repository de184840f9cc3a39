// The free camera's settings: defaults, readings and clamping, the combo
// grammar and its choices, the toggle key's name, and what a save writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "freecam/flight.h"
#include "freecam/settings.h"
#include "runtime/entry.h"
#include "sim/world.h"

namespace orvix {
namespace {

namespace fs = std::filesystem;
using freecam::CameraSettings;

// Both overloads give a std::string, so a result can be compared and printed whether it comes as a
// view or as a Text.
std::string as_string(std::string_view v) { return std::string(v); }
std::string as_string(const Text& t) { return std::string(t.view()); }

class CameraSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { host::set_active_link(&ORVIX_LINK); }
    // A store holding `text` as if the Host had given it.
    runtime::Storage store_of(std::string_view text) {
        runtime::Storage store;
        // The name given here decides where a save goes: `cam` makes it `mods/cam/settings.toml`.
        store.begin("cam", config::read(text).entries);
        return store;
    }
    CameraSettings read(std::string_view text) {
        // Each read starts from fresh settings, so a key that the text leaves out or gets wrong
        // shows its default.
        CameraSettings s;
        s.read(store_of(text));
        return s;
    }

    sim::World w;
};

TEST_F(CameraSettingsTest, NothingSetKeepsEveryDefault) {
    CameraSettings s = read("[mod]\nunrelated = 1\n");
    EXPECT_EQ(s.pad_combo.view(), "LB+R3");
    // The mask has one bit for each button: LB is 0x0100 and R3 is 0x0080.
    EXPECT_EQ(s.combo_mask, 0x0180);
    EXPECT_EQ(s.move_speed, 8.0f);
    EXPECT_EQ(s.slow_mult, 0.25f);
    EXPECT_EQ(s.fast_mult, 3.5f);
    EXPECT_EQ(s.look_sens, 1.0f);
    EXPECT_EQ(s.mouse_sens, 1.0f);
    EXPECT_EQ(s.smoothing, 0.35f);
    EXPECT_EQ(s.deadzone, 0.15f);
    EXPECT_EQ(s.default_fov, 50.0f);
    EXPECT_FALSE(s.invert_y);
    EXPECT_TRUE(s.mouse_look);
    EXPECT_TRUE(s.freeze_player);
    EXPECT_FALSE(s.follow_player);
    EXPECT_FALSE(s.hide_hud);
    EXPECT_TRUE(s.hud_toasts);
}

TEST_F(CameraSettingsTest, NumbersAreClampedToTheirRangeAndUnreadableOnesKeepTheDefault) {
    // A number out of range goes to the nearer end, 200 to 50 and -3 to 1. Text that isn't a
    // finite number leaves the default instead: 1e39 overflows a float and gives 8, not the
    // maximum of 50. `field` is a pointer to member, so one table serves different settings.
    struct Case {
        const char* line;
        float CameraSettings::*field;
        float want;
    } cases[] = {
        {"move_speed = 200", &CameraSettings::move_speed, 50.0f},
        {"move_speed = abc", &CameraSettings::move_speed, 8.0f},
        {"move_speed = inf", &CameraSettings::move_speed, 8.0f},
        {"move_speed = nan", &CameraSettings::move_speed, 8.0f},
        {"move_speed = 1e39", &CameraSettings::move_speed, 8.0f},  // not finite as an f32
        {"move_speed = \" 12.5 \"", &CameraSettings::move_speed, 12.5f},
        {"move_speed = 0.5", &CameraSettings::move_speed, 1.0f},
        {"move_speed = -3", &CameraSettings::move_speed, 1.0f},
        {"slow_mult = 0.9", &CameraSettings::slow_mult, 0.8f},
        {"slow_mult = 0", &CameraSettings::slow_mult, 0.05f},
        {"fast_mult = 1", &CameraSettings::fast_mult, 1.5f},
        {"fast_mult = 11", &CameraSettings::fast_mult, 10.0f},
        {"look_sens = 0.1", &CameraSettings::look_sens, 0.2f},
        {"mouse_sens = 4", &CameraSettings::mouse_sens, 3.0f},
        {"smoothing = 0.95", &CameraSettings::smoothing, 0.9f},
        {"smoothing = 0", &CameraSettings::smoothing, 0.0f},
        {"deadzone = 0.4", &CameraSettings::deadzone, 0.35f},
        {"deadzone = 0.01", &CameraSettings::deadzone, 0.05f},
        {"default_fov = 200", &CameraSettings::default_fov, 115.0f},
        {"default_fov = 10", &CameraSettings::default_fov, 15.0f},
        {"default_fov = 70", &CameraSettings::default_fov, 70.0f},
    };
    // The call is evaluated first and `.*` then picks the field out of the temporary settings,
    // which live until the comparison is done.
    for (const Case& c : cases) EXPECT_EQ(read(std::string("[mod]\n") + c.line).*c.field, c.want) << c.line;
}

TEST_F(CameraSettingsTest, SwitchesReadBooleanWordsAndKeepTheDefaultOtherwise) {
    // Case and outer spaces don't matter. The unreadable words are tried against both defaults,
    // `maybe` where it is false and `2` where it is true, so a fixed fallback couldn't pass.
    struct Case {
        const char* line;
        bool CameraSettings::*field;
        bool want;
    } cases[] = {
        {"invert_y = YES", &CameraSettings::invert_y, true},
        {"invert_y = \" 1 \"", &CameraSettings::invert_y, true},
        {"invert_y = maybe", &CameraSettings::invert_y, false},
        {"mouse_look = Off", &CameraSettings::mouse_look, false},
        {"mouse_look = 2", &CameraSettings::mouse_look, true},
        {"freeze_player = no", &CameraSettings::freeze_player, false},
        {"follow_player = on", &CameraSettings::follow_player, true},
        {"hide_hud = TRUE", &CameraSettings::hide_hud, true},
        {"hud_toasts = 0", &CameraSettings::hud_toasts, false},
    };
    for (const Case& c : cases) EXPECT_EQ(read(std::string("[mod]\n") + c.line).*c.field, c.want) << c.line;
}

TEST_F(CameraSettingsTest, ACombo) {
    // Mask 0 means no combo, and the text stored is then `None` whatever was written. Otherwise
    // the text is kept as typed but for the spaces at its ends. A combo needs two different
    // buttons: L1 and LB are two names for the same one, so `L1+lb` is refused just like `LB+LB`.
    struct Case {
        const char* text;
        u16 mask;
        const char* stored;
    } cases[] = {
        {"lb + r3", 0x0180, "lb + r3"},
        {"  A+B  ", 0x3000, "A+B"},
        {"Share+Options", 0x0030, "Share+Options"},
        {"dpadup+TRIANGLE+leftstick", 0x8041, "dpadup+TRIANGLE+leftstick"},
        {"LB", 0, "None"},
        {"LB+LB", 0, "None"},
        {"L1+lb", 0, "None"},
        // An empty piece names no button: it neither fails nor counts.
        {"LB+", 0, "None"},
        {"LB++R3", 0x0180, "LB++R3"},
        {"LB+R3+", 0x0180, "LB+R3+"},
        {"+LB+RB", 0x0300, "+LB+RB"},
        {" + lb + ", 0, "None"},
        {"+", 0, "None"},
        {"LB+Foo", 0, "None"},
        {"LB+RT", 0, "None"},         // triggers are not buttons
        {"d-pad up+LB", 0, "None"},   // a name is a whole word
        {"none", 0, "None"},
        {" Off ", 0, "None"},
        {"DISABLED", 0, "None"},
        {"", 0, "None"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(freecam::parse_combo(c.text), c.mask) << c.text;
        CameraSettings s;
        // Setting a combo while running and reading one from the settings must come to the same
        // text and mask, so each case goes both ways.
        s.set_combo(c.text);
        EXPECT_EQ(s.pad_combo.view(), c.stored) << c.text;
        EXPECT_EQ(s.combo_mask, c.mask) << c.text;
        // Read at start-up the same way.
        CameraSettings r = read(std::string("[mod]\npad_combo = \"") + c.text + "\"\n");
        EXPECT_EQ(r.pad_combo.view(), c.stored) << c.text;
        EXPECT_EQ(r.combo_mask, c.mask) << c.text;
    }
    // The choice is found by its mask, so case and spaces in the text make no difference.
    EXPECT_EQ(freecam::choice_index(freecam::parse_combo("lb + r3")), 0u);
}

TEST_F(CameraSettingsTest, AComboThatIsNoneSaysWhy) {
    using freecam::ComboFault;
    // Mask 0 alone can't tell a combo that is switched off from a mistaken one; the fault does.
    // `piece` is the first piece at fault, as it was typed but without the spaces around it, and
    // is empty when the combo has too few buttons.
    struct Case {
        const char* text;
        ComboFault fault;
        const char* piece;
    } cases[] = {
        {"LB+R3", ComboFault::none, ""},
        {" off ", ComboFault::none, ""},
        {"LB + Foo + Bar", ComboFault::unknown_button, "Foo"},
        {"LB+RT", ComboFault::unknown_button, "RT"},
        {"L1 + lb", ComboFault::repeated, "lb"},
        {"LB", ComboFault::too_few, ""},
        {" + lb + ", ComboFault::too_few, ""},
    };
    for (const Case& c : cases) {
        freecam::ComboRead r = freecam::read_combo(c.text);
        EXPECT_EQ(r.fault, c.fault) << c.text;
        EXPECT_EQ(r.piece, c.piece) << c.text;
        // Both functions have to agree on the mask, for faulty text as well.
        EXPECT_EQ(r.mask, freecam::parse_combo(c.text)) << c.text;
    }
}

TEST_F(CameraSettingsTest, TheSixComboChoicesInTheirOrder) {
    struct Choice {
        const char* label;
        const char* text;
        u16 mask;
    } want[] = {
        {"L1 + R3 / LB + R3 (Default)", "LB+R3", 0x0180},
        {"L1 + D-Pad Up / LB + Up", "LB+Up", 0x0101},
        {"L1 + R1 + R3 / LB + RB + R3", "LB+RB+R3", 0x0380},
        {"R1 + D-Pad Down / RB + Down", "RB+Down", 0x0202},
        {"L3 + R3", "L3+R3", 0x00C0},
        {"Disabled (Keyboard Only)", "None", 0x0000},
    };
    // An ASSERT, because the loop below uses one index for both tables.
    ASSERT_EQ(freecam::kComboChoiceCount, std::size(want));
    for (usize i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(freecam::kComboChoices[i].label, want[i].label) << i;
        EXPECT_EQ(freecam::kComboChoices[i].text, want[i].text) << i;
        // The button bits add up: LB 0x0100, RB 0x0200 and R3 0x0080 make 0x0380.
        EXPECT_EQ(freecam::parse_combo(want[i].text), want[i].mask) << i;
    }
}

TEST_F(CameraSettingsTest, ChoiceIndexIsTheFirstChoiceWithTheMask) {
    struct Case {
        u16 mask;
        usize index;
    } cases[] = {
        {0x0180, 0}, {0x0101, 1}, {0x0380, 2}, {0x0202, 3}, {0x00C0, 4}, {0x0000, 5},
        {0x3000, 0},  // a combo of no choice
    };
    // A mask that belongs to no choice gives 0, the place of the default, so a result of 0 doesn't
    // prove that the default combo is set.
    for (const Case& c : cases) EXPECT_EQ(freecam::choice_index(c.mask), c.index) << c.mask;
    // The order of the buttons is lost in the mask, so this is the same 0x0101 as `LB+Up`.
    EXPECT_EQ(freecam::choice_index(freecam::parse_combo("up + lb")), 1u);
}

TEST_F(CameraSettingsTest, EachFloatSettingHasItsRangeAndCycle) {
    struct Want {
        const char* key;
        float fallback, min, max;
        std::vector<float> cycle;
        i32 digits;
    } want[] = {
        {"move_speed", 8.0f, 1.0f, 50.0f, {4.0f, 8.0f, 15.0f, 30.0f}, 2},
        {"slow_mult", 0.25f, 0.05f, 0.8f, {0.15f, 0.25f, 0.4f, 0.6f}, 2},
        {"fast_mult", 3.5f, 1.5f, 10.0f, {2.0f, 3.5f, 5.0f, 8.0f}, 2},
        {"look_sens", 1.0f, 0.2f, 3.0f, {0.6f, 0.8f, 1.0f, 1.4f, 2.0f}, 2},
        {"mouse_sens", 1.0f, 0.2f, 3.0f, {0.5f, 0.8f, 1.0f, 1.5f, 2.0f}, 2},
        {"smoothing", 0.35f, 0.0f, 0.9f, {0.0f, 0.2f, 0.35f, 0.55f, 0.75f}, 2},
        {"deadzone", 0.15f, 0.05f, 0.35f, {0.08f, 0.12f, 0.15f, 0.2f, 0.25f}, 2},
        {"default_fov", 50.0f, 15.0f, 115.0f, {}, 1},
    };
    std::vector<const freecam::CameraRow*> numbers;
    // Rows of other kinds are left out. The rest are matched with `want` by index and not by key,
    // so a number setting added or moved in the table has to be added or moved there too.
    for (const freecam::CameraRow& row : freecam::kCameraSettings)
        if (row.kind == config::Kind::number) numbers.push_back(&row);
    ASSERT_EQ(numbers.size(), std::size(want));
    for (usize i = 0; i < std::size(want); ++i) {
        const freecam::CameraRow& t = *numbers[i];
        const Want& w = want[i];
        EXPECT_EQ(t.key, w.key) << i;
        EXPECT_EQ(t.fallback.number, w.fallback) << w.key;
        EXPECT_EQ(t.min.number, w.min) << w.key;
        EXPECT_EQ(t.max.number, w.max) << w.key;
        EXPECT_EQ(std::vector<float>(t.cycle.begin(), t.cycle.end()), w.cycle) << w.key;
        // `digits` is the number of decimals a save writes, which is why the field of view is
        // saved as 65.0 and the speed as 12.35.
        EXPECT_EQ(t.saved, w.digits == 1 ? config::Saved::one_decimal : config::Saved::two_decimals) << w.key;
        // A select steps through the whole cycle and comes round again.
        if (w.cycle.empty()) {
            EXPECT_EQ(freecam::next_in_cycle(70.0f, t.cycle), 70.0f) << w.key;
            continue;
        }
        // The remainder leads from the last value back to the first: smoothing goes from 0.75 to
        // 0.
        for (usize k = 0; k < w.cycle.size(); ++k)
            EXPECT_EQ(freecam::next_in_cycle(w.cycle[k], t.cycle), w.cycle[(k + 1) % w.cycle.size()]) << w.key;
    }
}

// Before its first snapshot the render side flies with the settings'
// defaults.
TEST_F(CameraSettingsTest, TheFlightStartsAtTheSettingsDefaults) {
    // A default changed in the settings or in FlightTuning alone makes this fail; the two have to
    // be changed together.
    EXPECT_TRUE(freecam::flight_tuning(CameraSettings{}) == freecam::FlightTuning{});
}

TEST_F(CameraSettingsTest, ASelectStepsToTheNextValueOfTheCycle) {
    const float speeds[] = {4.0f, 8.0f, 15.0f, 30.0f};
    // The next value is the first one above the present one by more than a small margin: 9 goes to
    // 15, and 29.998 still goes to 30. At 29.9995 the value counts as 30 already and wraps to 4;
    // without the margin that step would hardly move it.
    struct Case {
        float now;
        float next;
    } cases[] = {{8.0f, 15.0f}, {30.0f, 4.0f}, {9.0f, 15.0f}, {29.998f, 30.0f}, {29.9995f, 4.0f}, {1.0f, 4.0f}};
    for (const Case& c : cases) EXPECT_EQ(freecam::next_in_cycle(c.now, speeds), c.next) << c.now;
    EXPECT_EQ(freecam::next_in_cycle(70.0f, {}), 70.0f);  // no cycle: stays
}

TEST_F(CameraSettingsTest, TheToggleKeyIsTheKeysEntryWhenItNamesAKey) {
    // Only the `[keys]` section counts, the key's case doesn't matter and the later of two entries
    // wins. An unknown name, `none` or a list with an empty piece falls back to F9 as a whole.
    // Modifiers come out in a fixed order, so `alt + shift` turns into `Shift+Alt`.
    struct Case {
        const char* text;
        const char* name;
    } cases[] = {
        {"", "F9"},
        {"[keys]\ntoggle = F10\n", "F10"},
        {"[keys]\ntoggle = Ctrl+F5\n", "Ctrl+F5"},
        {"[keys]\ntoggle = Nope\n", "F9"},
        {"[keys]\ntoggle = none\n", "F9"},
        {"[keys]\ntoggle = F10\n[keys]\nTOGGLE = F11\n", "F11"},
        {"[mod]\ntoggle = F10\n", "F9"},
        // One key to press, spelt as the hotkeys are: the first combination.
        {"[keys]\ntoggle = \"ctrl+f9, F10\"\n", "Ctrl+F9"},
        {"[keys]\ntoggle = \"  alt + shift + home \"\n", "Shift+Alt+Home"},
        {"[keys]\ntoggle = \"F10, F10\"\n", "F10"},
        {"[keys]\ntoggle = control\n", "Ctrl"},
        {"[keys]\ntoggle = \"F10,\"\n", "F9"},
    };
    for (const Case& c : cases) {
        // The store is kept in a variable because the span points to its entries and mustn't
        // outlive it.
        runtime::Storage store = store_of(c.text);
        EXPECT_EQ(as_string(freecam::toggle_key_name(store.entries().span())), c.name) << c.text;
    }
}

TEST_F(CameraSettingsTest, ASaveSetsTheFifteenKeysInOrderAndWritesTheFile) {
    // A save creates the `cam` folder but not `mods` above it, so that has to be there first.
    fs::create_directories(w.host().folder() / "mods");
    runtime::Storage store = store_of("");
    CameraSettings s;
    s.set_combo(" a + b ");
    // No float is exactly 12.345. The nearest lies just above it, about 12.3450003, so two
    // decimals give 12.35.
    s.move_speed = 12.345f;
    s.slow_mult = 0.05f;
    s.default_fov = 65.0f;
    s.invert_y = true;
    s.hud_toasts = false;
    ASSERT_TRUE(s.save(store).ok());
    // The whole text is compared, so the order of the keys, the quotes around each value and the
    // number of decimals are all fixed by it.
    std::string want =
        "# Saved by the mod; read on the next start on top of the other settings. Edit freely.\n"
        "[mod]\n"
        "pad_combo = \"a + b\"\n"
        "move_speed = \"12.35\"\n"
        "slow_mult = \"0.05\"\n"
        "fast_mult = \"3.50\"\n"
        "look_sens = \"1.00\"\n"
        "mouse_sens = \"1.00\"\n"
        "smoothing = \"0.35\"\n"
        "deadzone = \"0.15\"\n"
        "default_fov = \"65.0\"\n"
        "invert_y = \"true\"\n"
        "mouse_look = \"true\"\n"
        "freeze_player = \"true\"\n"
        "follow_player = \"false\"\n"
        "hide_hud = \"false\"\n"
        "hud_toasts = \"false\"\n";
    EXPECT_EQ(sim::read_file(w.host().folder() / "mods" / "cam" / "settings.toml"), want);

    // What was saved reads back as the settings that were saved, the rounding aside.
    CameraSettings back = read(want);
    EXPECT_EQ(back.pad_combo.view(), "a + b");
    EXPECT_EQ(back.combo_mask, 0x3000);
    // The rounded value comes back and not the 12.345 that was set: reading can't restore what the
    // two decimals dropped.
    EXPECT_EQ(back.move_speed, 12.35f);
    EXPECT_EQ(back.default_fov, 65.0f);
    EXPECT_TRUE(back.invert_y);
    EXPECT_FALSE(back.hud_toasts);

    // Saved again, the file is the same; a store that can't write says so.
    ASSERT_TRUE(s.save(store).ok());
    EXPECT_EQ(sim::read_file(w.host().folder() / "mods" / "cam" / "settings.toml"), want);
    // With `mods` gone the mod's folder can't be created, which makes the next save fail.
    fs::remove_all(w.host().folder() / "mods");
    // The same settings and store have just been saved twice, so the missing folder alone is
    // behind the error, and the caller gets it as a Status.
    Status failed = s.save(store);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), Error::io("can't create the mod's folder"));
}

}  // namespace
}  // namespace orvix
