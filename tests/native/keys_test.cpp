// Keyboard keys: names, bindings read and written, the keyboard snapshot in
// and out of focus, and hotkeys that fire once per press.
#include "rt/keys.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rt/format.h"
#include "sim/process.h"
#include "sim/world.h"
#include "tests/native/support.h"

namespace orvix {
namespace {

using keys::Binding;
using keys::BindingError;
using keys::Combo;
using keys::HotkeyState;
using keys::Snapshot;

// Key indices the tests use, as the table numbers them.
constexpr u8 kBackspace = 0, kEnter = 2, kShift = 3, kCtrl = 4, kAlt = 5, kEscape = 8, kPageUp = 10,
             kPageDown = 11, kInsert = 18, kDelete = 19, kDigit0 = 20, kLetterA = 30, kNumpad0 = 56,
             kNumpadMultiply = 66, kNumpadAdd = 67, kNumpadSubtract = 68, kNumpadDecimal = 69,
             kNumpadDivide = 70, kF1 = 71, kF5 = 75, kF12 = 82, kPeriod = 85;

// The game's keyboard in the measured build.
constexpr u32 kGameTables = 0x9AB17E8;
// The index lies 0x300 bytes after the start of the tables, 256 bytes beyond their 512, so writing
// both tables never touches it.
constexpr u32 kGameIndex = 0x9AB1AE8;

// The flags come in the order Ctrl, Shift, Alt, so combo(kF5, false, true) is Shift+F5. Nothing
// adds a modifier key's own flag: the Shift key as the reader gives it has to be spelled
// combo(kShift, false, true).
constexpr Combo combo(u8 key, bool ctrl = false, bool shift = false, bool alt = false) {
    return Combo{static_cast<u8>(ctrl), static_cast<u8>(shift), static_cast<u8>(alt), key};
}

// Pushes the combinations in the order given and drops no repeats, unlike the reader. An expected
// binding therefore has to be listed in the form the reader should give.
Binding binding_of(std::initializer_list<Combo> combos) {
    Binding b;
    for (Combo c : combos) b.combos.push(c);
    return b;
}

// The view is copied into a std::string within the same expression, while the object it looks into
// is still alive. Keeping the bare view would tie the result to that object's lifetime.
std::string text(const Binding& b) { return std::string(keys::binding_text(b).view()); }
std::string text(Combo c) { return std::string(keys::combo_text(c).view()); }

// Takes Windows virtual-key codes, not table indices: F5 is 0x74 here but 75 as kF5. Codes that
// aren't listed keep the default value of a Snapshot, which the tests take as up.
Snapshot pressed(std::initializer_list<u8> codes) {
    Snapshot s;
    for (u8 code : codes) s.vk[code] = 0x80;
    return s;
}

// Each test gets a new fixture object and so a new world, but the link is a global. Tests that
// change its fields put them back themselves before they end.
class Keys : public ::testing::Test {
protected:
    // Runs after `w` has been built. It attaches the link again for every test, so one that
    // detached it can't leave the next without a host.
    void SetUp() override { host::set_active_link(&ORVIX_LINK); }

    static sim::Process& process() { return sim::Process::get(); }

    // Gives the foreground to a window of another process.
    static void lose_focus() {
        void* other = reinterpret_cast<void*>(uptr{0x20020});
        // The process id is the test's own plus one, so the owner of this window differs from the
        // running process, and that difference is what takes the focus away.
        process().add_window(other, 77, static_cast<u32>(::getpid()) + 1);
        process().set_foreground_window(other);
    }

    // The game's two keyboard tables: `first` keys down in table 0, `second`
    // in table 1, and the index.
    void game_keyboard(std::initializer_list<u8> first, std::initializer_list<u8> second, u32 index) {
        // Both tables start from zero and are written whole, so a second call in one test wipes
        // the keys of the first. Code 0x70 of `second` lands at byte 256 + 0x70 = 368.
        u8 tables[512] = {};
        for (u8 code : first) tables[code] = 0x80;
        for (u8 code : second) tables[256 + code] = 0x80;
        w.game().put_bytes(kGameTables, tables, sizeof(tables));
        w.game().put<u32>(kGameIndex, index);
    }

    sim::World w;
};

// ---- The key table ----

TEST_F(Keys, TableRowsHaveTheirNamesCodesAndAliases) {
    // Rows use the index constants from the top wherever there is one, so this test also ties
    // those constants to the real table. If a key is inserted in the middle, the later indices
    // shift and the rows fail here.
    struct Row {
        u8 index;
        std::string_view name;
        std::string_view alias;
        u8 vk;
    } rows[] = {
        {kBackspace, "Backspace", "", 0x08},
        {1, "Tab", "", 0x09},
        {kEnter, "Enter", "Return", 0x0D},
        {kShift, "Shift", "", 0x10},
        {kCtrl, "Ctrl", "Control", 0x11},
        {kAlt, "Alt", "", 0x12},
        {6, "Pause", "", 0x13},
        {7, "CapsLock", "", 0x14},
        {kEscape, "Escape", "Esc", 0x1B},
        {9, "Space", "", 0x20},
        {kPageUp, "PageUp", "PgUp", 0x21},
        {kPageDown, "PageDown", "PgDn", 0x22},
        {12, "End", "", 0x23},
        {13, "Home", "", 0x24},
        {14, "Left", "", 0x25},
        {15, "Up", "", 0x26},
        {16, "Right", "", 0x27},
        {17, "Down", "", 0x28},
        {kInsert, "Insert", "Ins", 0x2D},
        {kDelete, "Delete", "Del", 0x2E},
        {kDigit0, "0", "", 0x30},
        {29, "9", "", 0x39},
        {kLetterA, "A", "", 0x41},
        {55, "Z", "", 0x5A},
        {kNumpad0, "Numpad0", "Num0", 0x60},
        {65, "Numpad9", "Num9", 0x69},
        {kNumpadMultiply, "NumpadMultiply", "NumpadStar", 0x6A},
        {kNumpadAdd, "NumpadAdd", "NumpadPlus", 0x6B},
        {kNumpadSubtract, "NumpadSubtract", "NumpadMinus", 0x6D},
        {kNumpadDecimal, "NumpadDecimal", "NumpadDot", 0x6E},
        {kNumpadDivide, "NumpadDivide", "NumpadSlash", 0x6F},
        {kF1, "F1", "", 0x70},
        {kF12, "F12", "", 0x7B},
        {83, "Comma", "", 0xBC},
        {84, "Minus", "", 0xBD},
        {kPeriod, "Period", "", 0xBE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(keys::kKeys[r.index].name, r.name);
        EXPECT_EQ(keys::kKeys[r.index].alias, r.alias);
        EXPECT_EQ(keys::kKeys[r.index].vk, r.vk);
    }
}

// Complements the row test, which has just the ends of most runs: here every member is computed
// from the first one, so a swapped or missing key inside a run shows up.
TEST_F(Keys, RunsOfDigitsLettersNumpadAndFunctionKeysAreConsecutive) {
    struct Run {
        u8 first_index;
        u8 count;
        u8 first_vk;
        std::string_view prefix;  // the name is the prefix and the running number
        char first_char;          // or, without a prefix, the running character
    } runs[] = {
        {kDigit0, 10, 0x30, "", '0'},
        {kLetterA, 26, 0x41, "", 'A'},
        {kNumpad0, 10, 0x60, "Numpad", 0},
        {kF1, 12, 0x70, "F", 0},
    };
    for (const Run& run : runs) {
        for (u8 i = 0; i < run.count; ++i) {
            const keys::Key& key = keys::kKeys[run.first_index + i];
            // Without a prefix the name is one character counted up from the first, such as 'A' +
            // 2 for "C". With a prefix the number is appended, from 1 for function keys and from 0
            // for the numpad: i = 3 gives "F4" with code 0x73, but "Numpad3" with code 0x63.
            std::string want = run.prefix.empty() ? std::string(1, static_cast<char>(run.first_char + i))
                                                  : std::string(run.prefix) +
                                                        std::to_string(run.prefix == "F" ? i + 1 : i);
            EXPECT_EQ(key.name, want);
            EXPECT_EQ(key.vk, run.first_vk + i) << want;
            if (run.prefix == "Numpad") EXPECT_EQ(key.alias, "Num" + std::to_string(i));
        }
    }
}

TEST_F(Keys, EveryNameAndAliasFindsItsKeyInAnyCaseButModifiersAreNoKeys) {
    for (u8 i = 0; i < keys::kKeyCount; ++i) {
        const keys::Key& key = keys::kKeys[i];
        std::vector<std::string> names = {std::string(key.name)};
        if (!key.alias.empty()) names.emplace_back(key.alias);
        for (const std::string& name : names) {
            std::string lower = name, upper = name;
            // std::tolower and std::toupper are undefined for negative values other than EOF, and
            // plain char may be signed, hence the cast to unsigned char first.
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            for (const std::string& spelled : {name, lower, upper}) {
                std::optional<u8> found = keys::find_key(spelled);
                // find_key gives nothing for the three modifiers although they have rows in the
                // table. The binding reader has to recognise them on its own, since they set flags
                // and become the key only when they stand alone.
                if (i == kShift || i == kCtrl || i == kAlt) {
                    EXPECT_FALSE(found.has_value()) << spelled;
                } else {
                    EXPECT_EQ(found, std::optional<u8>(i)) << spelled;
                }
            }
        }
    }
    // The lookup matches whole names and trims nothing: "Num" is just a prefix, and " F5" fails
    // for its leading space. Spaces around a name are taken off by read_binding before it gets
    // this far.
    for (std::string_view name : {"", "F13", "F0", "Num", "Page Up", " F5", "Numpad10", "Ctrl", "Esc2"})
        EXPECT_FALSE(keys::find_key(name).has_value()) << name;
}

// Names and aliases go into one list, so an alias that equals another key's name is caught too. A
// clash would make the lookup depend on the table's order, and two rows with the same code would
// go down together.
TEST_F(Keys, NoTwoKeysShareANameOrACode) {
    std::vector<std::string> names;
    for (const keys::Key& key : keys::kKeys) {
        for (std::string_view n : {key.name, key.alias}) {
            if (n.empty()) continue;
            // Lookup ignores case, so names that differ only in case would clash as well. They are
            // lowered before sorting, and sorting puts equal names side by side for adjacent_find.
            std::string lower(n);
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            names.push_back(lower);
        }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    bool seen[256] = {};
    for (const keys::Key& key : keys::kKeys) {
        EXPECT_FALSE(seen[key.vk]) << key.name;
        seen[key.vk] = true;
    }
}

// ---- Reading bindings ----

struct ReadCase {
    const char* text;
    std::vector<Combo> want;  // when `error` is unset
    std::optional<BindingError> error;
};

// For a rejected text `want` is empty, so the size check also demands that no combination read
// before the error is left in the binding.
void check_reads(const std::vector<ReadCase>& cases) {
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        keys::BindingRead r = keys::read_binding(c.text);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.ok(), !c.error.has_value());
        // Stops before the loop below could index past the shorter list. The return leaves only
        // this helper: later cases of the same table are not run, but the calling test goes on.
        ASSERT_EQ(r.binding.combos.size(), c.want.size());
        for (usize i = 0; i < c.want.size(); ++i) EXPECT_EQ(r.binding.combos[i], c.want[i]) << i;
    }
}

// Modifiers are flags, so their place and number don't matter: "F5+Ctrl" equals "Ctrl+F5", and
// "ctrl+control+F1" sets one flag twice. Tabs and line ends count as spacing just as blanks do.
TEST_F(Keys, ReadsModifiersAndOneKeyInAnyCaseAndSpacing) {
    check_reads({
        {"Ctrl+F5", {combo(kF5, true)}, {}},
        {"control+f5", {combo(kF5, true)}, {}},
        {"CONTROL+F5", {combo(kF5, true)}, {}},
        {"  ctrl  +  f5  ", {combo(kF5, true)}, {}},
        {"\tCtrl\t+\r\nF5\n", {combo(kF5, true)}, {}},
        {"F5", {combo(kF5)}, {}},
        {"shift+F5", {combo(kF5, false, true)}, {}},
        {"alt+F5", {combo(kF5, false, false, true)}, {}},
        {"alt + shift + ctrl + delete", {combo(kDelete, true, true, true)}, {}},
        {"F5+Ctrl", {combo(kF5, true)}, {}},
        {"Shift+Shift+F1", {combo(kF1, false, true)}, {}},
        {"ctrl+control+F1", {combo(kF1, true)}, {}},
        {"Return", {combo(kEnter)}, {}},
        {"esc", {combo(kEscape)}, {}},
        {"PgUp", {combo(kPageUp)}, {}},
        {"pgdn", {combo(kPageDown)}, {}},
        {"Ins", {combo(kInsert)}, {}},
        {"Ctrl+Alt+Del", {combo(kDelete, true, false, true)}, {}},
        {"num0", {combo(kNumpad0)}, {}},
        {"NumpadStar", {combo(kNumpadMultiply)}, {}},
        {"numpadplus", {combo(kNumpadAdd)}, {}},
        {"NumpadMinus", {combo(kNumpadSubtract)}, {}},
        {"NumpadDot", {combo(kNumpadDecimal)}, {}},
        {"NumpadSlash", {combo(kNumpadDivide)}, {}},
        {"a", {combo(kLetterA)}, {}},
        {"ctrl+0", {combo(kDigit0, true)}, {}},
        {"period", {combo(kPeriod)}, {}},
    });
}

// The modifier becomes the key and keeps its flag. Holding Shift also counts as the Shift
// modifier, and a combination needs exactly its own modifiers, so without the flag it could never
// be down.
TEST_F(Keys, AModifierAloneIsItsOwnKey) {
    check_reads({
        {"Shift", {combo(kShift, false, true)}, {}},
        {"ctrl", {combo(kCtrl, true)}, {}},
        {"Control", {combo(kCtrl, true)}, {}},
        {"ALT", {combo(kAlt, false, false, true)}, {}},
        {"Shift+shift", {combo(kShift, false, true)}, {}},
        {"Ctrl+Control", {combo(kCtrl, true)}, {}},
    });
}

// Repeats are found on the combinations and not on their spelling, so "control + f5" counts as a
// second Ctrl+F5. The first occurrence keeps its place: "F5, Shift, F5, shift" leaves F5, then
// Shift.
TEST_F(Keys, SeveralCombinationsKeepTheirOrderWithoutRepeats) {
    check_reads({
        {"Ctrl+F5, F5", {combo(kF5, true), combo(kF5)}, {}},
        {"F5,Ctrl+F5", {combo(kF5), combo(kF5, true)}, {}},
        {"Ctrl+F5, control + f5", {combo(kF5, true)}, {}},
        {"F5, Shift, F5, shift", {combo(kF5), combo(kShift, false, true)}, {}},
        {"Alt+Shift+A, shift+alt+a, A", {combo(kLetterA, false, true, true), combo(kLetterA)}, {}},
    });
}

// These read successfully and give no combinations, which is different from an empty text: "none"
// is a valid way to unbind, while "" is an error.
TEST_F(Keys, NoneAndUnboundLeaveTheActionWithoutAHotkey) {
    check_reads({
        {"none", {}, {}},
        {"NONE", {}, {}},
        {"Unbound", {}, {}},
        {"  unbound\t", {}, {}},
        // Only as the whole value: they are not key names.
        {"none, F5", {}, BindingError::unknown_key},
        {"F5, unbound", {}, BindingError::unknown_key},
        {"Ctrl+none", {}, BindingError::unknown_key},
    });
}

// An empty piece between commas is an error even beside a good one: "F5," splits into "F5" and "",
// and the F5 is dropped as well.
TEST_F(Keys, RejectsEmptyValuesAndEmptyCombinations) {
    check_reads({
        {"", {}, BindingError::empty},
        {"   ", {}, BindingError::empty},
        {"\t\r\n", {}, BindingError::empty},
        {",,", {}, BindingError::empty},
        {",", {}, BindingError::empty},
        {"F5,", {}, BindingError::empty},
        {",F5", {}, BindingError::empty},
        {"F5, ,F6", {}, BindingError::empty},
    });
}

// An empty token next to a plus is an unknown key, not an empty binding: "Ctrl+" splits into
// "Ctrl" and "". Only plus signs join names, so "Ctrl-F5" and "F5 F6" are each looked up as one
// name.
TEST_F(Keys, RejectsUnknownNamesAndEmptyTokens) {
    check_reads({
        {"F13", {}, BindingError::unknown_key},
        {"Ctrl+", {}, BindingError::unknown_key},
        {"Ctrl+ ", {}, BindingError::unknown_key},
        {"+F5", {}, BindingError::unknown_key},
        {"Ctrl++F5", {}, BindingError::unknown_key},
        {"+", {}, BindingError::unknown_key},
        {"Page Up", {}, BindingError::unknown_key},
        {"LCtrl+F5", {}, BindingError::unknown_key},
        {"F5 F6", {}, BindingError::unknown_key},
        {"Ctrl-F5", {}, BindingError::unknown_key},
    });
}

// The keys are counted, not compared, so "A+A" is two keys even though they are the same. Two
// different modifiers have no key between them, while one modifier repeated, as in "Shift+shift",
// is accepted as that key.
TEST_F(Keys, RejectsTwoKeysAndModifiersWithoutAKey) {
    check_reads({
        {"F5+F6", {}, BindingError::not_one_key},
        {"A+A", {}, BindingError::not_one_key},
        {"Ctrl+Shift", {}, BindingError::not_one_key},
        {"Shift+Ctrl", {}, BindingError::not_one_key},
        {"alt+ctrl", {}, BindingError::not_one_key},
        {"Ctrl+Shift+Alt", {}, BindingError::not_one_key},
        {"Ctrl+Del+Ins", {}, BindingError::not_one_key},
    });
}

// Reading goes from left to right and stops at the first problem, token by token within a
// combination. In "F5+F6+Bogus" the second key is refused before Bogus is looked up; with Bogus in
// front it is the unknown name that is reported.
TEST_F(Keys, TheFirstProblemDecidesAndRejectsTheWholeBinding) {
    check_reads({
        {"F5+F6+Bogus", {}, BindingError::not_one_key},
        {"Bogus+F5+F6", {}, BindingError::unknown_key},
        {"F5, Ctrl+Shift, Bogus", {}, BindingError::not_one_key},
        {"F5, Bogus, Ctrl+Shift", {}, BindingError::unknown_key},
        {"F5, Ctrl+, ,", {}, BindingError::unknown_key},
        {"F5,, Bogus", {}, BindingError::empty},
        {"Ctrl+F5, F5+F6", {}, BindingError::not_one_key},
    });
}

TEST_F(Keys, ErrorTexts) {
    EXPECT_EQ(keys::binding_error_text(BindingError::empty), "empty key binding");
    EXPECT_EQ(keys::binding_error_text(BindingError::unknown_key), "unknown key name");
    EXPECT_EQ(keys::binding_error_text(BindingError::not_one_key),
              "a binding is modifiers plus exactly one key, e.g. Ctrl+F5");
}

// ---- Writing ----

TEST_F(Keys, WritesFlagsInOrderAndLeavesOutTheKeysOwnFlag) {
    // A flag is left out when it belongs to the key itself: the Shift key with Shift and Alt is
    // written "Alt+Shift". As a result combo(kShift) and combo(kShift, false, true) have the same
    // text. An index past the table is written as "?" instead of reading beyond it.
    struct Case {
        Combo combo;
        const char* want;
    } cases[] = {
        {combo(kF5), "F5"},
        {combo(kF5, true), "Ctrl+F5"},
        {combo(kF5, true, true, true), "Ctrl+Shift+Alt+F5"},
        {combo(kF5, false, true, true), "Shift+Alt+F5"},
        {combo(kDelete, true, false, true), "Ctrl+Alt+Delete"},
        {combo(kShift, false, true), "Shift"},
        {combo(kCtrl, true), "Ctrl"},
        {combo(kAlt, false, false, true), "Alt"},
        {combo(kShift, false, true, true), "Alt+Shift"},
        {combo(kAlt, true, false, true), "Ctrl+Alt"},
        {combo(kShift), "Shift"},
        {combo(kNumpad0), "Numpad0"},
        {combo(kDigit0, true), "Ctrl+0"},
        {combo(keys::kKeyCount), "?"},
        {combo(255, true), "Ctrl+?"},
    };
    for (const Case& c : cases) EXPECT_EQ(text(c.combo), c.want);
}

TEST_F(Keys, WritesABindingJoinedByCommas) {
    // An unbound action is written as an empty text, not as "none". That text can't be read back,
    // because the reader rejects an empty value.
    EXPECT_EQ(text(Binding{}), "");
    EXPECT_EQ(text(binding_of({combo(kF5, true)})), "Ctrl+F5");
    EXPECT_EQ(text(binding_of({combo(kF5, true), combo(kShift, false, true), combo(kEnter)})),
              "Ctrl+F5, Shift, Enter");
    // Log lines name hotkeys through the formatter, padding included.
    Binding b = binding_of({combo(kF5, true), combo(kF1)});
    EXPECT_EQ(fmt::format("[{}]", b).view(), "[Ctrl+F5, F1]");
    // The width applies to the finished text: "Ctrl+F5" has 7 characters, so a width of 9 puts two
    // spaces in front.
    EXPECT_EQ(fmt::format("[{:>9}]", combo(kF5, true)).view(), "[  Ctrl+F5]");
}

// Aliases turn into the main names and the flags into the order Ctrl, Shift, Alt, whatever order
// was typed, so every spelling of one combination ends in the same text.
TEST_F(Keys, ReadingThenWritingGivesTheCanonicalForm) {
    struct Case {
        const char* read;
        const char* written;
    } cases[] = {
        {"control+f5", "Ctrl+F5"},
        {"f5 + alt + shift + ctrl", "Ctrl+Shift+Alt+F5"},
        {"return, esc ,pgup,del", "Enter, Escape, PageUp, Delete"},
        {"shift+shift", "Shift"},
        {"num7, numpadslash", "Numpad7, NumpadDivide"},
        {"none", ""},
    };
    for (const Case& c : cases) {
        keys::BindingRead r = keys::read_binding(c.read);
        ASSERT_TRUE(r.ok()) << c.read;
        EXPECT_EQ(text(r.binding), c.written);
    }
}

TEST_F(Keys, EveryCombinationReadsBackAsWritten) {
    for (u8 key = 0; key < keys::kKeyCount; ++key) {
        bool modifier = key == kShift || key == kCtrl || key == kAlt;
        for (u8 flags = 0; flags < 8; ++flags) {
            // The three low bits of the counter are the flags: bit 0 is Ctrl, bit 1 Shift, bit 2
            // Alt. For example flags = 5 is Ctrl+Alt. Counting to 7 covers each set of modifiers
            // for a key.
            Combo c = combo(key, flags & 1, flags & 2, flags & 4);
            // A modifier key comes only with its own flag.
            if (modifier && !(c == combo(kShift, false, true) || c == combo(kCtrl, true) ||
                              c == combo(kAlt, false, false, true)))
                continue;
            std::string written = text(c);
            keys::BindingRead r = keys::read_binding(written);
            ASSERT_TRUE(r.ok()) << written;
            EXPECT_EQ(r.binding, binding_of({c})) << written;
        }
    }
}

// Equality looks at the order, the length and the flags. "F5, F1" and "F1, F5" are down for the
// same keys but still are not equal.
TEST_F(Keys, BindingsCompareCombinationByCombinationInOrder) {
    EXPECT_EQ(Binding{}, Binding{});
    EXPECT_EQ(binding_of({combo(kF5), combo(kF1)}), binding_of({combo(kF5), combo(kF1)}));
    EXPECT_FALSE(binding_of({combo(kF5), combo(kF1)}) == binding_of({combo(kF1), combo(kF5)}));
    EXPECT_FALSE(binding_of({combo(kF5)}) == binding_of({combo(kF5), combo(kF1)}));
    EXPECT_FALSE(binding_of({combo(kF5)}) == binding_of({combo(kF5, false, false, true)}));
}

// ---- Combinations held down ----

TEST_F(Keys, ACombinationIsDownWithExactlyItsModifiers) {
    // The held modifiers must equal the flags in both directions: a missing one and an extra one
    // both fail. Each modifier counts as held by its general code or by its left or right one, so
    // 0x11, 0xA2 and 0xA3 are all Ctrl. Other keys held at the same time are ignored. F4 has no
    // constant here and is written kF5 - 1.
    struct Case {
        const char* what;
        Snapshot keys;
        Combo combo;
        bool down;
    } cases[] = {
        {"F5 alone", pressed({0x74}), combo(kF5), true},
        {"F5 alone is no Ctrl+F5", pressed({0x74}), combo(kF5, true), false},
        {"nothing down", pressed({}), combo(kF5), false},
        {"Ctrl held: F5 doesn't match", pressed({0x74, 0x11}), combo(kF5), false},
        {"Ctrl+F5", pressed({0x74, 0x11}), combo(kF5, true), true},
        {"right Ctrl + F5", pressed({0x74, 0xA3}), combo(kF5, true), true},
        {"left Ctrl + F5", pressed({0x74, 0xA2}), combo(kF5, true), true},
        {"right Ctrl: F5 doesn't", pressed({0x74, 0xA3}), combo(kF5), false},
        {"Shift too: no Ctrl+F5", pressed({0x74, 0x11, 0x10}), combo(kF5, true), false},
        {"right Shift too: no Ctrl+F5", pressed({0x74, 0xA2, 0xA1}), combo(kF5, true), false},
        {"Ctrl+Shift+F5", pressed({0x74, 0xA2, 0xA1}), combo(kF5, true, true), true},
        {"left Alt + F4", pressed({0x73, 0xA4}), combo(kF5 - 1, false, false, true), true},
        {"right Alt + F4", pressed({0x73, 0xA5}), combo(kF5 - 1, false, false, true), true},
        {"Alt missing", pressed({0x73}), combo(kF5 - 1, false, false, true), false},
        {"all three", pressed({0x2E, 0x11, 0x10, 0x12}), combo(kDelete, true, true, true), true},
        {"Shift key by 0x10", pressed({0x10}), combo(kShift, false, true), true},
        {"Shift key by left Shift", pressed({0xA0}), combo(kShift, false, true), true},
        {"Shift key by right Shift", pressed({0xA1}), combo(kShift, false, true), true},
        {"Ctrl key by right Ctrl", pressed({0xA3}), combo(kCtrl, true), true},
        {"Alt key by left Alt", pressed({0xA4}), combo(kAlt, false, false, true), true},
        {"Ctrl key with Shift held", pressed({0xA2, 0x10}), combo(kCtrl, true), false},
        {"Shift key up", pressed({0x11}), combo(kShift, false, true), false},
        {"Ctrl+Shift, Shift key first", pressed({0xA0, 0xA2}), combo(kShift, true, true), true},
        {"other keys don't matter", pressed({0x74, 0x41, 0x20}), combo(kF5), true},
        {"a key past the table", pressed({0x74}), combo(keys::kKeyCount), false},
    };
    for (const Case& c : cases) EXPECT_EQ(keys::combo_down(c.combo, c.keys), c.down) << c.what;
}

// The test is on bit 0x80, not on the byte being nonzero: 0x7F has every other bit set and is
// still up, while 0x81 is down.
TEST_F(Keys, OnlyBitSevenSaysDown) {
    for (u8 value : {0x01, 0x7F, 0x40}) {
        Snapshot s;
        s.vk[0x74] = value;
        EXPECT_FALSE(keys::combo_down(combo(kF5), s)) << int(value);
        s.vk[0x74] = 0x74;
        s.vk[0x11] = value;
        EXPECT_FALSE(keys::combo_down(combo(kF5, true), s)) << "modifier " << int(value);
    }
    for (u8 value : {0x80, 0x81, 0xFF}) {
        Snapshot s;
        s.vk[0x74] = value;
        EXPECT_TRUE(keys::combo_down(combo(kF5), s)) << int(value);
    }
}

TEST_F(Keys, EachKeyAnswersToItsOwnCodeOnly) {
    for (u8 key = 0; key < keys::kKeyCount; ++key) {
        // Modifier keys are left out because holding one also sets its modifier, and the
        // combinations here carry no flags, so they could not match even for their own code.
        if (key == kShift || key == kCtrl || key == kAlt) continue;
        Snapshot s = pressed({keys::kKeys[key].vk});
        for (u8 other = 0; other < keys::kKeyCount; ++other) {
            if (other == kShift || other == kCtrl || other == kAlt) continue;
            EXPECT_EQ(keys::combo_down(combo(other), s), other == key) << int(key) << " " << int(other);
        }
    }
}

// Each combination is matched with its own modifiers: F1 with Ctrl held fits neither Ctrl+F5 nor
// plain F1.
TEST_F(Keys, ABindingIsDownWhenAnyCombinationIs) {
    Binding b = binding_of({combo(kF5, true), combo(kF1)});
    EXPECT_TRUE(keys::binding_down(b, pressed({0x74, 0x11})));
    EXPECT_TRUE(keys::binding_down(b, pressed({0x70})));
    EXPECT_FALSE(keys::binding_down(b, pressed({0x74})));
    EXPECT_FALSE(keys::binding_down(b, pressed({0x70, 0x11})));
    Snapshot all;
    // Every byte has bit 7 set here, so each key counts as held. A binding without combinations
    // still isn't down, which keeps an unbound action from firing.
    std::memset(all.vk, 0xFF, sizeof(all.vk));
    EXPECT_FALSE(keys::binding_down(Binding{}, all));
}

// ---- Focus and the snapshot ----


TEST_F(Keys, TheGameHasFocusWhenItsProcessOwnsTheForegroundWindow) {
    // Holds before the test sets up any window: a new world starts with the game in focus, and the
    // other tests rely on that until they call lose_focus.
    EXPECT_TRUE(keys::game_has_focus());

    // A second window of the same process counts too, since focus goes by the owner's process id
    // and not by one known window handle.
    void* mine = reinterpret_cast<void*>(uptr{0x30030});
    process().add_window(mine, 5, static_cast<u32>(::getpid()));
    process().set_foreground_window(mine);
    EXPECT_TRUE(keys::game_has_focus());

    lose_focus();
    EXPECT_FALSE(keys::game_has_focus());

    process().set_foreground_window(nullptr);
    EXPECT_FALSE(keys::game_has_focus());

    // A window the system doesn't know.
    process().set_foreground_window(reinterpret_cast<void*>(uptr{0x40040}));
    EXPECT_FALSE(keys::game_has_focus());
}

TEST_F(Keys, WithoutTheWin32BlockTheGameHasNoFocus) {
    // An ASSERT, because if the module could not be removed the check below would say nothing
    // about running without it.
    ASSERT_TRUE(process().remove_module(u"USER32.dll"));
    EXPECT_FALSE(keys::game_has_focus());
}

// Down is the top bit of the 16-bit answer. The snapshot stores a plain 0x80 or 0 for it, so
// 0x8001 and 0xFFFF both become 0x80, and 0x7FFF becomes 0.
TEST_F(Keys, WithFocusTheSnapshotAsksTheSystemForCodes8To254Once) {
    test::record_key_state_asks();
    process().set_key_state(0x74, static_cast<i16>(0x8000));
    process().set_key_state(0xA3, static_cast<i16>(0x8001));
    process().set_key_state(0x41, static_cast<i16>(0xFFFF));
    process().set_key_state(0x42, 0x0001);  // toggled, not down
    process().set_key_state(0x43, 0x7FFF);
    // Codes the snapshot never asks for.
    process().set_key_state(0x07, static_cast<i16>(0x8000));
    process().set_key_state(0xFF, static_cast<i16>(0x8000));
    // The game's own tables say otherwise and are not read while focused.
    game_keyboard({0x70}, {0x70}, 0);

    Snapshot s;
    // The filler is neither 0 nor 0x80, so a byte that take_snapshot leaves alone is noticed. This
    // matters for codes 0 to 7 and 255, which are not asked for and must still be cleared.
    std::memset(s.vk, 0x55, sizeof(s.vk));
    keys::take_snapshot(s);

    std::vector<i32> want;
    for (i32 v = 8; v <= 254; ++v) want.push_back(v);
    // Comparing whole lists checks the order and that no code is asked for twice. Codes 8 to 254
    // make 254 - 8 + 1 = 247 questions.
    EXPECT_EQ(test::key_state_asks(), want);
    EXPECT_EQ(test::key_state_asks().size(), 247u);
    for (int v = 0; v < 256; ++v) {
        u8 expected = (v == 0x74 || v == 0xA3 || v == 0x41) ? 0x80 : 0x00;
        EXPECT_EQ(s.vk[v], expected) << v;
    }
}

TEST_F(Keys, WithoutFocusTheSnapshotIsTheGamesCurrentTable) {
    test::record_key_state_asks();
    lose_focus();
    // The system reports F5 as down, but the expected tables below don't contain 0x74, so a
    // snapshot that mixed in the system's answer would fail.
    process().set_key_state(0x74, static_cast<i16>(0x8000));

    struct Case {
        u32 index;
        bool second;
    } cases[] = {{0, false}, {1, true}, {2, false}, {0x12345679, true}, {0xFFFFFFFE, false}};
    // Only the lowest bit of the index picks the table: 0x12345679 is odd and means table 1,
    // 0xFFFFFFFE is even and means table 0. The index is a running number that needn't be 0 or 1.
    for (const Case& c : cases) {
        game_keyboard({0x70, 0x11}, {0x71, 0xA0}, c.index);
        Snapshot s;
        std::memset(s.vk, 0x55, sizeof(s.vk));
        keys::take_snapshot(s);
        Snapshot want = c.second ? pressed({0x71, 0xA0}) : pressed({0x70, 0x11});
        EXPECT_EQ(std::memcmp(s.vk, want.vk, 256), 0) << c.index;
    }
    EXPECT_TRUE(test::key_state_asks().empty());
}

TEST_F(Keys, TheGamesTableIsCopiedByteForByte) {
    lose_focus();
    u8 tables[512];
    // The pattern goes 3, 10, 17 and so on. Because 7 is odd, the 256 bytes of a table all differ,
    // so a copy shifted by one byte would show. The values also prove that this path keeps raw
    // bytes, where the focused path reduces them to 0x80 or 0.
    for (int i = 0; i < 512; ++i) tables[i] = static_cast<u8>(i * 7 + 3);
    w.game().put_bytes(kGameTables, tables, sizeof(tables));
    w.game().put<u32>(kGameIndex, 1);
    Snapshot s;
    keys::take_snapshot(s);
    EXPECT_EQ(std::memcmp(s.vk, tables + 256, 256), 0);
}

// Without USER32 the game counts as not focused, so the snapshot takes the same path as for a game
// in the background and reads the game's own table.
TEST_F(Keys, WithoutTheWin32BlockTheGamesKeyboardStillCounts) {
    ASSERT_TRUE(process().remove_module(u"USER32.dll"));
    game_keyboard({0x74}, {}, 0);
    Snapshot s;
    keys::take_snapshot(s);
    EXPECT_TRUE(s.down(0x74));
}

TEST_F(Keys, WithoutFocusAndWithoutTheHostOrTheGameAllKeysAreUp) {
    lose_focus();
    game_keyboard({0x74}, {0x74}, 0);
    // Each part starts from a snapshot with all keys down, so zeros afterwards mean that
    // take_snapshot cleared it and didn't just return early. Stale keys left in place would look
    // like keys still held.
    Snapshot all_set;
    std::memset(all_set.vk, 0xFF, sizeof(all_set.vk));

    Snapshot s = all_set;
    u64 base = ORVIX_LINK.game_base;
    // F5 is down in both game tables throughout, so a snapshot of zeros means that they were not
    // used. The link is changed in one respect at a time and then restored, so each part tests a
    // single condition.
    ORVIX_LINK.game_base = 0;
    keys::take_snapshot(s);
    EXPECT_EQ(std::memcmp(s.vk, Snapshot{}.vk, 256), 0);
    ORVIX_LINK.game_base = base;

    s = all_set;
    ORVIX_LINK.filled = 0;
    keys::take_snapshot(s);
    EXPECT_EQ(std::memcmp(s.vk, Snapshot{}.vk, 256), 0);
    ORVIX_LINK.filled = 1;

    s = all_set;
    host::set_active_link(nullptr);
    keys::take_snapshot(s);
    EXPECT_EQ(std::memcmp(s.vk, Snapshot{}.vk, 256), 0);
    host::set_active_link(&ORVIX_LINK);

    // Another game build keeps something else at those offsets.
    s = all_set;
    ORVIX_LINK.game_timestamp = 0x6AF783D5;
    keys::take_snapshot(s);
    EXPECT_EQ(std::memcmp(s.vk, Snapshot{}.vk, 256), 0);
    ORVIX_LINK.game_timestamp = 0x6AF783D4;

    // With everything restored F5 is down again, which shows that the zeros above came from the
    // changes and not from a broken setup.
    s = all_set;
    keys::take_snapshot(s);
    EXPECT_TRUE(s.down(0x74));
}

TEST_F(Keys, TakingASnapshotAllocatesNothing) {
    Snapshot s;
    // The Win32 block is found once, on first use.
    keys::take_snapshot(s);
    // The count starts after the first snapshot and then covers both paths, the system's keys with
    // focus and the game's table without it.
    u64 before = w.host().counters().allocs;
    keys::take_snapshot(s);
    lose_focus();
    keys::take_snapshot(s);
    EXPECT_EQ(w.host().counters().allocs, before);
}

// The index as the game moves it under the copy: each read gives the next
// value, the last one repeats. Every copy stamps its number into both tables.
struct MovingIndex {
    std::vector<u32> values;
    // Counts every read, including those after the list has run out, so the test can compare it
    // with the number of copies.
    usize reads = 0;
    u32 copies = 0;

    // With values {0, 1} the reads give 0, 1, 1, 1. The list must not be empty, because size() - 1
    // would wrap round to a huge position.
    u32 read() {
        u32 v = values[reads < values.size() ? reads : values.size() - 1];
        ++reads;
        return v;
    }
    // The buffer must hold both tables, 512 bytes. Copy 2 puts 2 into table 0 and 0x82 into table
    // 1, so the first byte of the snapshot tells both which copy was kept and which table was
    // taken.
    void copy(u8* both) {
        ++copies;
        std::memset(both, 0, 512);
        both[0] = static_cast<u8>(copies);
        both[256] = static_cast<u8>(0x80 | copies);
    }
};

// A copy counts as consistent when the index is the same before and after it. {0, 1} reads 0,
// copies, reads 1, copies again and reads 1: two copies, table 1. The whole index is compared, not
// just its lowest bit, so going from 2 to 4 forces another copy. After the fourth copy the result
// is taken even if the index moved again.
TEST_F(Keys, TheCopyIsRepeatedWhileTheIndexMovesAtMostFourTimes) {
    struct Case {
        const char* what;
        std::vector<u32> indices;
        u32 copies;
        bool second;  // table 1 taken
    } cases[] = {
        {"stable at 0", {0}, 1, false},
        {"stable at 7", {7}, 1, true},
        {"moved once, stable at the last read", {0, 1}, 2, true},
        {"moved twice, back to table 0", {0, 1, 0}, 3, false},
        {"moved by two: same bit, still copied again", {2, 4}, 2, false},
        {"moves on every read", {0, 1, 2, 3, 4, 5, 6, 7}, 4, false},
        {"moves on every read, last odd", {1, 2, 3, 4, 5, 6}, 4, true},
        {"settles on the fourth copy", {0, 1, 2, 3, 3}, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MovingIndex moving{c.indices};
        Snapshot s;
        // The lambdas capture `moving` by reference, so its counters can be checked afterwards.
        // The returned number of copies is compared with the copies actually made.
        u32 copies = keys::copy_current_table([&] { return moving.read(); },
                                              [&](u8* both) { moving.copy(both); }, s);
        EXPECT_EQ(copies, c.copies);
        EXPECT_EQ(moving.copies, c.copies);
        // The index is read once before the first copy and once after each.
        EXPECT_EQ(moving.reads, c.copies + 1);
        // The table of the last copy, chosen by the last index read.
        EXPECT_EQ(s.vk[0], c.second ? (0x80 | c.copies) : c.copies);
    }
}

// ---- Hotkeys ----

struct Frame {
    // The time is handed in instead of read from a clock, so a frame list can hit the 50 ms limit
    // exactly or go backwards.
    u64 now_ms;
    bool down;
    bool fires;
};

// One state lives through all frames of a call, because whether a frame fires depends on the
// earlier ones. Each call starts with a new state, so the lists don't affect each other.
void run_frames(const char* what, const std::vector<Frame>& frames) {
    SCOPED_TRACE(what);
    HotkeyState state;
    state.binding = binding_of({combo(kF5, true)});
    const Snapshot held = pressed({0x74, 0xA2});
    const Snapshot idle = pressed({});
    for (usize i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        EXPECT_EQ(keys::hotkey_step(state, f.down ? held : idle, f.now_ms), f.fires)
            << "frame " << i << " at " << f.now_ms << " ms";
    }
}

// Firing needs a change from up to down, and a new state counts as up, so a key already held on
// the first frame fires once. That first press needs no wait even at time 0, since no release has
// come before it.
TEST_F(Keys, AHotkeyFiresOncePerPress) {
    run_frames("held before the first frame", {{1000, true, true}, {1016, true, false}, {1033, true, false}});
    run_frames("pressed later", {{0, false, false}, {16, true, true}, {33, true, false}, {50, false, false}});
    run_frames("pressed again much later",
               {{0, true, true}, {16, false, false}, {500, true, true}, {516, false, false}});
    run_frames("never pressed", {{0, false, false}, {16, false, false}});
}

// The wait runs from the frame that saw the release to the frame that sees the press: released at
// 100, a press at 149 is swallowed and one at 150 fires. A swallowed press still counts as down,
// so holding it past the limit doesn't make it fire later.
TEST_F(Keys, APressSoonAfterTheReleaseIsSwallowedWhole) {
    run_frames("30 ms after the release", {{0, true, true}, {100, false, false}, {130, true, false}});
    run_frames("60 ms after the release", {{0, true, true}, {100, false, false}, {160, true, true}});
    run_frames("49 ms", {{0, true, true}, {100, false, false}, {149, true, false}});
    run_frames("exactly 50 ms", {{0, true, true}, {100, false, false}, {150, true, true}});
    run_frames("the swallowed press stays down until released",
               {{0, true, true},
                {100, false, false},
                {130, true, false},
                {200, true, false},
                {400, true, false},
                {500, false, false},
                {600, true, true}});
    // The release at 140 restarts the wait, so 170 is only 30 ms later and is swallowed too. After
    // the release at 180, the press at 240 is 60 ms later and fires.
    run_frames("releasing the swallowed press starts the wait again",
               {{0, true, true}, {100, false, false}, {120, true, false}, {140, false, false},
                {170, true, false}, {180, false, false}, {240, true, true}});
    // The times are unsigned, so 900 - 1100 would wrap to a huge wait and fire. The difference is
    // taken as zero instead, and the press is swallowed.
    run_frames("the clock going back counts as no time",
               {{1000, true, true}, {1100, false, false}, {900, true, false}});
}

TEST_F(Keys, PollFiresActionsInRegistrationOrder) {
    HotkeyState states[4];
    states[0].binding = binding_of({combo(kF1)});
    states[1].binding = binding_of({combo(kF5, true), combo(kF5 + 1)});
    // states[2] is unbound.
    states[3].binding = binding_of({combo(kF5)});

    Vec<u32> fired;
    // The reported number is the position of the state in the array. State 1 stays quiet although
    // F5 is held, because its combinations are Ctrl+F5 and F6.
    keys::poll_hotkeys(states, pressed({0x70, 0x74}), 0, fired);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0], 0u);
    EXPECT_EQ(fired[1], 3u);

    // Appends to what the caller has.
    keys::poll_hotkeys(states, pressed({0x70, 0x74}), 16, fired);
    EXPECT_EQ(fired.size(), 2u);

    // Ctrl joins the held F5: F5 alone lets go, Ctrl+F5 goes down.
    keys::poll_hotkeys(states, pressed({0x70, 0x74, 0x11}), 33, fired);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired[2], 1u);

    // Moving from one combination of a binding to another keeps it down.
    keys::poll_hotkeys(states, pressed({0x75}), 50, fired);
    EXPECT_EQ(fired.size(), 3u);
}

// A minimal list with nothing but add, which shows that poll_hotkeys_into asks no more of its
// target than that.
struct AddList {
    std::vector<u32> items;
    void add(u32 index) { items.push_back(index); }
};

TEST_F(Keys, PollFeedsAnyListWithAdd) {
    HotkeyState states[3];
    states[0].binding = binding_of({combo(kF1)});
    // State 1 is left unbound on purpose: the result must be 0 and 2, so unbound states are
    // skipped but still keep their number.
    states[2].binding = binding_of({combo(kF1)});
    AddList list;
    keys::poll_hotkeys_into(states, pressed({0x70}), 0, list);
    EXPECT_EQ(list.items, (std::vector<u32>{0, 2}));
}

TEST_F(Keys, PollingAllocatesNothingOnceTheListHasRoom) {
    HotkeyState states[8];
    // Eight states get F1 to F8, each with F12 as a second combination, so polling has to go
    // through more than one combination per state.
    for (u8 i = 0; i < 8; ++i) states[i].binding = binding_of({combo(static_cast<u8>(kF1 + i)), combo(kF12)});
    Vec<u32> fired;
    fired.reserve(8);
    Snapshot all_f = pressed({0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77});
    Snapshot none;
    u64 before = w.host().counters().allocs;
    usize total = 0;
    for (u64 t = 0; t < 10000; t += 100) {
        fired.clear();
        // Even steps hold the keys and odd steps release them. Each press comes 100 ms after the
        // release, beyond the 50 ms wait, so none is swallowed: 100 steps give 50 presses for each
        // of the 8 states, 400 in all.
        keys::poll_hotkeys(states, (t / 100) % 2 == 0 ? all_f : none, t, fired);
        total += fired.size();
    }
    EXPECT_EQ(w.host().counters().allocs, before);
    EXPECT_EQ(total, 8u * 50);
}

}  // namespace
}  // namespace orvix
