// Gamepad button names and chords read from and written to text.
#include "rt/buttons.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/host.h"

namespace orvix {
namespace {

using buttons::ChordError;

// Checks the gamepad button table, then the two directions built on it: names and chords read from
// text into bit masks, and masks written back as text. The table test spells out bits, names and
// order by hand, while later tests loop over the table itself and so lean on that one. Chord
// reading is checked through a shared case runner, for masks and for which error wins. The last
// test ties both directions together by writing and rereading each possible chord.
class Buttons : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Host::get().install();
        host::set_active_link(&ORVIX_LINK);
    }
};

// Copies the text into a std::string, so it can be compared, streamed and passed on to the reader.
std::string chord_text(u16 mask) { return std::string(buttons::chord_text(mask).view()); }

// Row order matters as well as content, because chords are written in table order and each button
// goes by its first name.
TEST_F(Buttons, TheTableHasTheXInputBitsInWritingOrder) {
    struct Row {
        u16 bit;
        std::vector<std::string_view> names;
    } rows[] = {
        {0x0020, {"View", "Back", "Select", "Share", "Create"}},
        {0x0010, {"Menu", "Start", "Options"}},
        {0x0001, {"DPadUp", "Up", "DUp"}},
        {0x0002, {"DPadDown", "Down", "DDown"}},
        {0x0004, {"DPadLeft", "Left", "DLeft"}},
        {0x0008, {"DPadRight", "Right", "DRight"}},
        {0x0100, {"LB", "L1"}},
        {0x0200, {"RB", "R1"}},
        {0x0040, {"L3", "LS", "LeftThumb", "LeftStick"}},
        {0x0080, {"R3", "RS", "RightThumb", "RightStick"}},
        {0x1000, {"A", "Cross"}},
        {0x2000, {"B", "Circle"}},
        {0x4000, {"X", "Square"}},
        {0x8000, {"Y", "Triangle"}},
    };
    // Has to stop the test on a mismatch, since the loop below indexes rows by the table's own
    // count.
    ASSERT_EQ(std::size(rows), buttons::kButtonCount);
    u16 all = 0;
    for (usize i = 0; i < buttons::kButtonCount; ++i) {
        const buttons::Button& b = buttons::kButtons[i];
        EXPECT_EQ(b.bit, rows[i].bit) << i;
        std::vector<std::string_view> names;
        // Unused name places in a button's list are empty strings, so they are dropped before
        // comparing with the row.
        for (std::string_view n : b.names)
            if (!n.empty()) names.push_back(n);
        EXPECT_EQ(names, rows[i].names) << i;
        all = static_cast<u16>(all | b.bit);
    }
    // The bits together make 0xF3FF; 0x0400 and 0x0800 belong to no button.
    EXPECT_EQ(all, buttons::kAllButtons);
}

// Spaces, hyphens and underscores are skipped anywhere in a name. Tabs and newlines are only
// trimmed from the ends, which is why a tab before the name passes and one in the middle doesn't.
TEST_F(Buttons, NamesMatchIgnoringCaseSpacesHyphensAndUnderscores) {
    struct Case {
        const char* name;
        std::optional<u16> bit;
    } cases[] = {
        {"DPadUp", buttons::kDPadUp},
        {"dpadup", buttons::kDPadUp},
        {"DPADUP", buttons::kDPadUp},
        {"d pad up", buttons::kDPadUp},
        {"D-Pad-Up", buttons::kDPadUp},
        {"d_pad_up", buttons::kDPadUp},
        {"-d--pad__up-", buttons::kDPadUp},
        {"  dpad up  ", buttons::kDPadUp},
        {"\tdpadup\n", buttons::kDPadUp},
        {"left stick", buttons::kL3},
        {"Right_Thumb", buttons::kR3},
        {"options", buttons::kMenu},
        {"CREATE", buttons::kView},
        {"share", buttons::kView},
        {"l1", buttons::kLB},
        {"triangle", buttons::kY},
        {"x", buttons::kX},
        {"d\tpad up", std::nullopt},  // only spaces are ignored inside
        {"dpadupp", std::nullopt},
        {"dpadu", std::nullopt},
        {"", std::nullopt},
        {" - _ ", std::nullopt},
        {"Guide", std::nullopt},
        {"LT", std::nullopt},
        {"A.", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(buttons::find_button(c.name), c.bit) << '"' << c.name << '"';
}

// The comparison must use up both sides: "AB" against "A" fails in either order, so a prefix is
// not a match. Two empty remainders are refused too, otherwise a token of only separators would
// match an empty place in the table.
TEST_F(Buttons, SameNameComparesWhatIsLeftAfterTheIgnoredCharacters) {
    struct Case {
        const char* written;
        const char* name;
        bool same;
    } cases[] = {
        {"d-pad up", "DPadUp", true},
        {"DPADUP", "dpadup", true},
        {"AB", "A", false},
        {"A", "AB", false},
        {"", "A", false},
        // Nothing left on either side names nothing.
        {"", "", false},
        {"- _", "", false},
        {"a", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(buttons::same_name(c.written, c.name), c.same) << '"' << c.written << "\" \"" << c.name << '"';
}

// Also catches a name given to two buttons: a lookup yields a single bit, so one of the two would
// fail.
TEST_F(Buttons, EveryNameOfTheTableFindsItsButton) {
    for (const buttons::Button& b : buttons::kButtons)
        for (std::string_view n : b.names)
            if (!n.empty()) EXPECT_EQ(buttons::find_button(n), std::optional<u16>(b.bit)) << n;
}

// Triggers are recognised apart from buttons, so that a chord naming one can get its own error
// instead of unknown_button. The names follow the same skipping rules, as "r_2" shows.
TEST_F(Buttons, TriggersByEveryName) {
    for (const char* name : {"LT", "RT", "L2", "R2", "LeftTrigger", "RightTrigger", "lt", "left trigger",
                             "Right-Trigger", "r_2", " L 2 "})
        EXPECT_TRUE(buttons::names_trigger(name)) << name;
    for (const char* name : {"L3", "Left", "Trigger", "LB", "", "LTT"})
        EXPECT_FALSE(buttons::names_trigger(name)) << name;
}

// Only a mask of exactly one known bit has a name. 0x0003 holds two buttons, 0x0400 and 0x0800 are
// in no row, and all of these give an empty text.
TEST_F(Buttons, ButtonNameIsTheFirstNameOfOneBit) {
    for (const buttons::Button& b : buttons::kButtons) EXPECT_EQ(buttons::button_name(b.bit), b.names[0]);
    for (u16 bit : {u16{0}, u16{0x0400}, u16{0x0800}, u16{0x0003}, u16{0xFFFF}})
        EXPECT_EQ(buttons::button_name(bit), "") << bit;
}

// An empty error means the chord must be accepted. Refused cases carry mask 0, so a failed read
// may not leave behind the bits gathered before the fault.
struct ReadCase {
    const char* text;
    u16 mask;
    std::optional<ChordError> error;
};

// Runs every case to the end and names the text on failure. The ok() check keeps it in step with
// the error field.
void check_reads(std::initializer_list<ReadCase> cases) {
    for (const ReadCase& c : cases) {
        buttons::ChordRead r = buttons::read_chord(c.text);
        EXPECT_EQ(r.error, c.error) << '"' << c.text << '"';
        EXPECT_EQ(r.ok(), !c.error.has_value()) << '"' << c.text << '"';
        EXPECT_EQ(r.mask, c.mask) << '"' << c.text << '"';
    }
}

// The mask is the OR of the named bits, so order doesn't matter: View is 0x0020 and DPadDown
// 0x0002, giving 0x0022. Whitespace around each token is dropped, tabs and newlines included.
TEST_F(Buttons, ReadsChordsOfTwoOrMoreButtons) {
    check_reads({
        {"A+B", 0x3000, {}},
        {"a + b", 0x3000, {}},
        {"B+A", 0x3000, {}},
        {"View + DPadDown", 0x0022, {}},
        {"back+down", 0x0022, {}},
        {"d pad up + d-pad down", 0x0003, {}},
        {"D_PAD_LEFT+dpad-right", 0x000C, {}},
        {"Up+Down+Left+Right", 0x000F, {}},
        {"select + options", 0x0030, {}},
        {"LB+RB+L3+R3", 0x03C0, {}},
        {"l1+r1", 0x0300, {}},
        {"left thumb + right stick", 0x00C0, {}},
        {"Cross+Circle+Square+Triangle", 0xF000, {}},
        {"\tA\t+\nB ", 0x3000, {}},
        {"View+Menu+DPadUp+DPadDown+DPadLeft+DPadRight+LB+RB+L3+R3+A+B+X+Y", 0xF3FF, {}},
    });
}

// Repeats are judged by bit, not spelling, so "a+Cross" names one button twice. The count is
// checked after the tokens: "LT" alone is a trigger error, not too_few. Only a plus separates,
// which leaves "A, B" as one unknown token, and an empty token is unknown as well.
TEST_F(Buttons, RefusesChordsThatAreNotTwoDistinctButtons) {
    check_reads({
        {"A", 0, ChordError::too_few},
        {" start ", 0, ChordError::too_few},
        {"A+A", 0, ChordError::repeated},
        {"a+Cross", 0, ChordError::repeated},
        {"Share+Create", 0, ChordError::repeated},
        {"A+B+a", 0, ChordError::repeated},
        {"A+LT", 0, ChordError::trigger},
        {"RT+A", 0, ChordError::trigger},
        {"A+B+left trigger", 0, ChordError::trigger},
        {"LT", 0, ChordError::trigger},
        {"A+Bogus", 0, ChordError::unknown_button},
        {"Guide+A", 0, ChordError::unknown_button},
        {"", 0, ChordError::unknown_button},
        {"   ", 0, ChordError::unknown_button},
        {"A+", 0, ChordError::unknown_button},
        {"+A", 0, ChordError::unknown_button},
        {"A++B", 0, ChordError::unknown_button},
        {"-+A", 0, ChordError::unknown_button},
        {"A, B", 0, ChordError::unknown_button},
    });
}

// Tokens are judged left to right and the first fault ends the read. In "A+LT+A" the trigger comes
// before the repeat, while in "A+A+LT" the repeat comes first.
TEST_F(Buttons, TheFirstFailingTokenDecides) {
    check_reads({
        {"Bogus+LT", 0, ChordError::unknown_button},
        {"LT+Bogus", 0, ChordError::trigger},
        {"A+A+LT", 0, ChordError::repeated},
        {"A+LT+A", 0, ChordError::trigger},
        {"A+A+Bogus", 0, ChordError::repeated},
        {"A+Bogus+A", 0, ChordError::unknown_button},
        {"A+LT+", 0, ChordError::trigger},
        {"A++LT", 0, ChordError::unknown_button},
    });
}

TEST_F(Buttons, ErrorTexts) {
    EXPECT_EQ(buttons::chord_error_text(ChordError::unknown_button),
              "unknown button (use A B X Y LB RB L3 R3 View Menu DPadUp/Down/Left/Right)");
    EXPECT_EQ(buttons::chord_error_text(ChordError::trigger), "triggers (LT / RT) can't be in a chord");
    EXPECT_EQ(buttons::chord_error_text(ChordError::repeated), "a button is named twice");
    EXPECT_EQ(buttons::chord_error_text(ChordError::too_few), "a chord needs at least two buttons");
}

// Bit value doesn't set the order: 0x0050 is written Menu (0x0010) then L3 (0x0040), but 0x0022
// puts View (0x0020) ahead of DPadDown (0x0002). A single button is still written, although the
// reader would refuse it as a chord.
TEST_F(Buttons, WritesFirstNamesInTableOrder) {
    struct Case {
        u16 mask;
        const char* want;
    } cases[] = {
        {0x0022, "View + DPadDown"},
        {0x3000, "A + B"},
        {0x8001, "DPadUp + Y"},
        {0x0050, "Menu + L3"},
        {0x0300, "LB + RB"},
        {0xF3FF, "View + Menu + DPadUp + DPadDown + DPadLeft + DPadRight + LB + RB + L3 + R3 + A + B + X + Y"},
        {0x1000, "A"},
        {0x0000, ""},
        // Bits the table doesn't have are left out.
        {0x0C00, ""},
        {0x0C21, "View + DPadUp"},
    };
    for (const Case& c : cases) EXPECT_EQ(chord_text(c.mask), c.want) << c.mask;
}

TEST_F(Buttons, EveryChordReadsBackAsWritten) {
    // The counter is wider than the mask on purpose: a u16 would wrap from 0xFFFF to 0 and the
    // loop would never end.
    for (u32 mask = 0; mask <= 0xFFFF; ++mask) {
        // Leaves out masks with bits outside the table, which writing would drop, and masks of
        // fewer than two buttons, which reading refuses. Of the 16384 combinations of 14 buttons,
        // 16369 remain.
        if ((mask & ~u32{buttons::kAllButtons}) != 0 || __builtin_popcount(mask) < 2) continue;
        std::string written = chord_text(static_cast<u16>(mask));
        buttons::ChordRead r = buttons::read_chord(written);
        ASSERT_TRUE(r.ok()) << written;
        ASSERT_EQ(r.mask, mask) << written;
    }
}

}  // namespace
}  // namespace orvix
