// Controller sources: XInput controllers merged, the bus controller field and
// its freshness, GameInput found through the game's imports or its module and
// read through its method tables, the game's controller slots, the effective
// pad and the source summary.
#include "rt/pad.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "sim/pads.h"
#include "sim/process.h"
#include "sim/world.h"
#include "tests/native/game_fixture.h"

namespace orvix {
namespace {

using pad::Snapshot;

// A base time in ms large enough for the tests to subtract ages such as 250 or 251 without
// wrapping below zero, and small enough to fit the 48 bits a bus field has for its stamp.
constexpr u64 kNow = 1'000'000;

// Controller buttons in the XInput layout.
namespace xb {
constexpr u16 kDPadUp = 0x0001;
constexpr u16 kDPadDown = 0x0002;
constexpr u16 kDPadLeft = 0x0004;
constexpr u16 kDPadRight = 0x0008;
constexpr u16 kMenu = 0x0010;
constexpr u16 kView = 0x0020;
constexpr u16 kL3 = 0x0040;
constexpr u16 kR3 = 0x0080;
constexpr u16 kLB = 0x0100;
constexpr u16 kRB = 0x0200;
constexpr u16 kA = 0x1000;
constexpr u16 kB = 0x2000;
constexpr u16 kX = 0x4000;
constexpr u16 kY = 0x8000;
}  // namespace xb

// GameInput's gamepad button flags.
namespace gi_flag {
// The same buttons have other bits here than in XInput: A is 0x0004 against 0x1000, and 0x0001 is
// Menu here but D-pad up there. The flags must be mapped one by one, since no shift or mask turns
// one layout into the other.
constexpr u32 kMenu = 0x0001;
constexpr u32 kView = 0x0002;
constexpr u32 kA = 0x0004;
constexpr u32 kB = 0x0008;
constexpr u32 kX = 0x0010;
constexpr u32 kY = 0x0020;
constexpr u32 kDPadUp = 0x0040;
constexpr u32 kDPadDown = 0x0080;
constexpr u32 kDPadLeft = 0x0100;
constexpr u32 kDPadRight = 0x0200;
constexpr u32 kLeftShoulder = 0x0400;
constexpr u32 kRightShoulder = 0x0800;
constexpr u32 kLeftThumb = 0x1000;
constexpr u32 kRightThumb = 0x2000;
}  // namespace gi_flag

// A source's state in the snapshot.
constexpr u8 kReading = 1;
// Differs from 0, the value in a default snapshot, for which the summary says that GameInput is
// "untried" and not that it failed.
constexpr u8 kNone = 2;

// The game's first controller slot: its reference point, and the class
// pointer and active byte before it.
constexpr u32 kSlot0 = 0x9AB2188;
// An offset from the game's base. A slot holds the absolute address, base plus this, so tests that
// write a class pointer add the base themselves.
constexpr u32 kPadClass = 0x65F1CC0;
constexpr u32 kClassBefore = 0x4A8;
constexpr u32 kActiveBefore = 0x480;

// The time sits in the upper 48 bits and the buttons in the lower 16, so one 64-bit value carries
// both. The shift drops stamp bits above 48, which is why freshness has to be worked out modulo
// 2^48.
constexpr u64 bus_field(u64 stamp_ms, u16 buttons) { return (stamp_ms << 16) | buttons; }

// Each test arranges simulated sources in the world, then calls take(), which runs the real
// snapshot code against them. That code remembers between snapshots what it found, what failed and
// when it last asked an empty slot. Tests therefore rely on the order of their takes, and table
// tests that need a new search call fresh() between rows.
class Pad : public ::testing::Test {
protected:
    void SetUp() override { host::set_active_link(&ORVIX_LINK); }

    static sim::Process& process() { return sim::Process::get(); }

    // The window in front belongs to a process id one above our own, so the focus check finds
    // another process there. Call it before take(), which asks for the focus itself.
    static void lose_focus() {
        void* other = reinterpret_cast<void*>(uptr{0x20020});
        process().add_window(other, 77, static_cast<u32>(::getpid()) + 1);
        process().set_foreground_window(other);
    }

    void load_xinput() { process().add_module(u"xinput1_4.dll", sim::XInputPads::image("xinput1_4.dll")); }

    // A snapshot of the tick's keyboard (the keys given, with the focus
    // answer the tick found), then the pad snapshot that follows it.
    static Snapshot take(const u64* field = nullptr, keys::Snapshot keyboard = {}, u64 now = kNow) {
        // Overwrites whatever focus value the caller's keyboard carried, so a test changes focus
        // through the simulated windows and not through the argument.
        keyboard.focus = keys::game_has_focus();
        return pad::take_snapshot(keyboard, now, field);
    }

    // Sources untried again, no modules beyond the system's, no import directory.
    void fresh() {
        // Must come before a row installs its import or module: the steps below drop added modules
        // and zero the first 0x4000 bytes of the game image, which would wipe that setup again.
        // Without the reset, a row would inherit the find or the failure of the row before it.
        pad::reset_for_tests();
        process().install_default();
        static const u8 zeros[0x4000] = {};
        w.game().put_bytes(0, zeros, sizeof(zeros));
    }

    // Copies the characters while the returned text is still alive; its view must not outlive this
    // expression.
    static std::string summary(const Snapshot& s) { return std::string(pad::source_summary(s).view()); }

    sim::World w;
    sim::XInputPads xinput;
};

// ---- XInput ----

TEST_F(Pad, XInputControllersMergeByMagnitudeAndHighestTrigger) {
    // The two controllers differ in each field. The left stick's x takes -20000 over 12000 by
    // magnitude, with its sign kept. Its y is a tie of 5000 and -5000, which the lower slot wins.
    // The triggers are chosen separately, 200 from slot 2 and 90 from slot 0, and the buttons are
    // joined.
    load_xinput();
    xinput.connect(0, xb::kA, 12000, 5000, 40, 90);
    xinput.connect(2, xb::kLB, -20000, -5000, 200, 10);
    Snapshot s = take();
    EXPECT_TRUE(s.xinput_connected);
    EXPECT_EQ(s.xinput, (pad::Values{xb::kA | xb::kLB, -20000, 5000, 200, 90}));
}

TEST_F(Pad, XInputWithoutAnsweringControllerIsNotConnected) {
    load_xinput();
    Snapshot s = take();
    EXPECT_FALSE(s.xinput_connected);
    // One call for each of the four user slots: a slot that does not answer does not end the
    // search for the others.
    EXPECT_EQ(xinput.calls(), 4u);
}

TEST_F(Pad, WithoutFocusNeitherXInputNorTheBusFieldIsRead) {
    load_xinput();
    xinput.connect(0, xb::kA, 12000);
    u64 field = bus_field(kNow, xb::kB);
    // Both sources would otherwise give buttons, A from the controller and B from a field stamped
    // this instant. The zero calls below show that focus is checked before XInput is asked, not
    // that its answer is thrown away.
    lose_focus();
    Snapshot s = take(&field);
    EXPECT_FALSE(s.xinput_connected);
    EXPECT_EQ(s.xinput, pad::Values{});
    EXPECT_EQ(xinput.calls(), 0u);
}

TEST_F(Pad, XInputFoundAmongLoadedModulesIsNotLoadedAgain) {
    // This is the last of the three names tried when loading, as the next test shows, yet it is
    // found without any load call: modules already loaded are looked through before a load is
    // attempted.
    process().add_module(u"xinput1_3.dll", sim::XInputPads::image("xinput1_3.dll"));
    xinput.connect(1, xb::kY);
    EXPECT_EQ(take().xinput.buttons, xb::kY);
    EXPECT_EQ(process().load_library_calls(), 0u);
}

TEST_F(Pad, XInputLoadedByNameWhenNoneIsLoaded) {
    // Loadable means available on request but not yet loaded, so the search among loaded modules
    // fails and the loading by name has to run.
    process().make_loadable(u"xinput1_3.dll", sim::XInputPads::image("xinput1_3.dll"));
    xinput.connect(0, xb::kX);
    EXPECT_EQ(take().xinput.buttons, xb::kX);
    // The two names before it were tried first; the third was then loaded.
    EXPECT_EQ(process().load_library_calls(), 3u);
    // The module stays loaded and the result is kept, so the second snapshot adds no load calls.
    EXPECT_NE(process().module(u"xinput1_3.dll"), nullptr);
    take();
    EXPECT_EQ(process().load_library_calls(), 3u);
}

TEST_F(Pad, XInputThatFailedToLoadIsNotTriedAgain) {
    xinput.connect(0, xb::kA);
    EXPECT_FALSE(take().xinput_connected);
    EXPECT_EQ(process().load_library_calls(), 3u);
    // Now a search would succeed, but the failure of the first snapshot is remembered. The load
    // count stays at 3 and the controller is not asked, which spares later ticks from repeating
    // failed loads.
    load_xinput();
    EXPECT_FALSE(take().xinput_connected);
    EXPECT_EQ(process().load_library_calls(), 3u);
    EXPECT_EQ(xinput.calls(), 0u);
}

// An empty user slot is asked again 2000 ms after it answered "not
// connected"; an answering one at every snapshot; one that stops answering
// is empty from then on; a clock that went back asks at once.
TEST_F(Pad, EmptyUserSlotsAreAskedAgainOnly2000MsLater) {
    load_xinput();
    xinput.connect(0, xb::kA);
    struct Row {
        const char* what;
        u64 at;         // after kNow
        int plug;       // slot connected (B) before the snapshot, or -1
        int unplug;     // slot disconnected before it, or -1
        // Running totals since the test began, not calls per row. A slot was asked in a row when
        // its number is one higher than in the row above.
        u64 asked[4];   // calls per slot so far
        u16 buttons;
    };
    const Row rows[] = {
        {"first snapshot: every slot", 0, -1, -1, {1, 1, 1, 1}, xb::kA},
        {"1999 ms on: the controller alone", 1999, -1, -1, {2, 1, 1, 1}, xb::kA},
        {"2000 ms on: the empty ones again", 2000, -1, -1, {3, 2, 2, 2}, xb::kA},
        {"plugged into slot 2 just after", 2001, 2, -1, {4, 2, 2, 2}, xb::kA},
        {"1999 ms after its last ask", 3999, -1, -1, {5, 2, 2, 2}, xb::kA},
        {"2000 ms after: seen", 4000, -1, -1, {6, 3, 3, 3}, xb::kA | xb::kB},
        {"answering, it is asked every time", 4001, -1, -1, {7, 3, 4, 3}, xb::kA | xb::kB},
        {"slot 0 stops answering", 4002, -1, 0, {8, 3, 5, 3}, xb::kB},
        {"and is empty from then on", 4003, -1, -1, {8, 3, 6, 3}, xb::kB},
        {"the clock went back", 10, -1, -1, {9, 4, 7, 4}, xb::kB},
    };
    // The rows are one timeline over shared state and can't be reordered or run alone. For
    // example, slot 2 was last asked at 2000, so the controller plugged in at 2001 is missed at
    // 3999 and seen at 4000, exactly 2000 ms after that ask.
    for (const Row& row : rows) {
        if (row.plug >= 0) xinput.connect(static_cast<u32>(row.plug), xb::kB);
        if (row.unplug >= 0) xinput.disconnect(static_cast<u32>(row.unplug));
        Snapshot s = take(nullptr, {}, kNow + row.at);
        for (u32 slot = 0; slot < 4; ++slot) EXPECT_EQ(xinput.calls(slot), row.asked[slot]) << row.what << " " << slot;
        EXPECT_EQ(s.xinput.buttons, row.buttons) << row.what;
        // Holds in all rows because at least one slot answers in each: slot 0 up to 4001, and slot
        // 2 from 4000 on.
        EXPECT_TRUE(s.xinput_connected) << row.what;
    }
}

// ---- The bus controller field ----

TEST_F(Pad, BusFieldFreshness) {
    struct Row {
        const char* what;
        u64 field;
        u64 now;
        bool fresh;
    } rows[] = {
        {"stamped 250 ms before", bus_field(kNow - 250, xb::kA), kNow, true},
        {"stamped 251 ms before", bus_field(kNow - 251, xb::kA), kNow, false},
        {"stamped now", bus_field(kNow, xb::kA), kNow, true},
        {"stamped in the future", bus_field(kNow + 1, xb::kA), kNow, false},
        {"time alone, no buttons", bus_field(kNow, 0), kNow, true},
        {"zero", 0, 0, false},
        {"zero, reader at 100 ms", 0, 100, false},
        {"reader's time above 48 bits", bus_field(kNow - 10, xb::kA), (u64{1} << 48) + kNow, true},
    };
    for (const Row& row : rows) EXPECT_EQ(pad::bus_fresh(row.field, row.now), row.fresh) << row.what;
}

// No XInput module is present, so being connected can come only from the bus. Freshness alone is
// not enough: the last field is fresh by its time but has no buttons, and a writer that is merely
// alive must not count as a controller.
TEST_F(Pad, FreshBusButtonsStandInForTheControllers) {
    struct Row {
        const char* what;
        u64 field;
        bool connected;
        u16 buttons;
    } rows[] = {
        {"fresh", bus_field(kNow - 250, xb::kB | xb::kView), true, xb::kB | xb::kView},
        {"stale", bus_field(kNow - 251, xb::kB), false, 0},
        {"time alone", bus_field(kNow, 0), false, 0},
    };
    for (const Row& row : rows) {
        Snapshot s = take(&row.field);
        EXPECT_EQ(s.xinput_connected, row.connected) << row.what;
        EXPECT_EQ(s.xinput.buttons, row.buttons) << row.what;
    }
}

TEST_F(Pad, BusButtonsAreLeftOutWhileAGameSlotIsInUse) {
    u64 field = bus_field(kNow, xb::kB);
    // Bit 6 is the A button, so the game itself already has a controller in use. The bus field is
    // fresh and has B down, but it is dropped entirely and not merged, and only the game pad
    // reports a reading.
    sim::set_game_slot(w.game(), 0, 1u << 6);
    Snapshot s = take(&field);
    EXPECT_FALSE(s.xinput_connected);
    EXPECT_EQ(s.xinput.buttons, 0);
    EXPECT_EQ(s.game_pad_state, kReading);
}

TEST_F(Pad, BusButtonsJoinAnsweringControllers) {
    load_xinput();
    xinput.connect(0, xb::kA);
    u64 field = bus_field(kNow, xb::kRB);
    // A controller that answers through XInput does not push the bus aside, unlike a game slot in
    // use; the two sets of buttons are joined.
    EXPECT_EQ(take(&field).xinput.buttons, xb::kA | xb::kRB);
}

// ---- The game's controller slots ----

TEST_F(Pad, GameButtonBitsMapToTheirButtons) {
    struct Row {
        u32 bit;
        u16 button;
    } rows[] = {
        {0, 0},
        {1, 0},
        {2, xb::kLB},
        {3, xb::kRB},
        {4, xb::kY},
        {5, xb::kB},
        {6, xb::kA},
        {7, xb::kX},
        {8, xb::kView},
        {9, xb::kL3},
        {10, xb::kR3},
        {11, xb::kMenu},
        {12, xb::kDPadUp},
        {13, xb::kDPadRight},
        {14, xb::kDPadDown},
        {15, xb::kDPadLeft},
        {16, 0},
        {31, 0},
    };
    for (const Row& row : rows) EXPECT_EQ(pad::game_buttons(1u << row.bit), row.button) << "bit " << row.bit;
}

TEST_F(Pad, GameSlotsInUseMergeWithTheirYInverted) {
    sim::set_game_slot(w.game(), 1, 1u << 6, 0.25f, 0.5f);
    sim::set_game_slot(w.game(), 3, 1u << 11, -0.75f, -0.25f);
    Snapshot s = take();
    EXPECT_EQ(s.game_pad_state, kReading);
    EXPECT_EQ(s.game_pad, (pad::Values{xb::kA | xb::kMenu, -24575, -16383, 0, 0}));
}

TEST_F(Pad, GameSlotIsInUseOnlyWithItsClassAndActiveByte) {
    struct Row {
        const char* what;
        u64 class_pointer;
        u8 active;
        pad::Values values;
        u8 state;
    } rows[] = {
        {"in use", w.game().base() + kPadClass, 1, {xb::kA, 0, 0, 0, 0}, kReading},
        {"inactive", w.game().base() + kPadClass, 0, {}, kNone},
        {"active byte 2", w.game().base() + kPadClass, 2, {}, kNone},
        {"another class", w.game().base() + kPadClass + 8, 1, {}, kNone},
    };
    for (const Row& row : rows) {
        // Sets up a valid slot again, so that the two writes after it spoil just the class pointer
        // or the active byte. They must follow this call. The active byte has to be exactly 1,
        // since 2 is refused, and a class pointer 8 bytes off is enough to refuse the slot.
        sim::set_game_slot(w.game(), 0, 1u << 6);
        w.game().put<u64>(kSlot0 - kClassBefore, row.class_pointer);
        w.game().put<u8>(kSlot0 - kActiveBefore, row.active);
        Snapshot s = take();
        EXPECT_EQ(s.game_pad_state, row.state) << row.what;
        EXPECT_EQ(s.game_pad, row.values) << row.what;
    }
}

// NaN and infinity become 0 rather than full deflection, and the slot still counts as a reading
// even with no button down and no usable stick.
TEST_F(Pad, GameSlotSticksThatAreNotFiniteCountAsZero) {
    sim::set_game_slot(w.game(), 0, 0, NAN, INFINITY);
    Snapshot s = take();
    EXPECT_EQ(s.game_pad_state, kReading);
    EXPECT_EQ(s.game_pad.lx, 0);
    EXPECT_EQ(s.game_pad.ly, 0);
}

TEST_F(Pad, GameSlotsAreNotReadWithoutTheHost) {
    sim::set_game_slot(w.game(), 0, 1u << 6);
    // The slot itself stays valid and would give A; only the link is marked as not filled. The
    // slots must not be read in that state.
    ORVIX_LINK.filled = 0;
    EXPECT_EQ(take().game_pad_state, kNone);
}

// ---- GameInput ----

TEST_F(Pad, GameInputButtonFlagsMapToTheirButtons) {
    struct Row {
        u32 flag;
        u16 button;
    } rows[] = {
        {gi_flag::kMenu, xb::kMenu},          {gi_flag::kView, xb::kView},
        {gi_flag::kA, xb::kA},                {gi_flag::kB, xb::kB},
        {gi_flag::kX, xb::kX},                {gi_flag::kY, xb::kY},
        {gi_flag::kDPadUp, xb::kDPadUp},      {gi_flag::kDPadDown, xb::kDPadDown},
        {gi_flag::kDPadLeft, xb::kDPadLeft},  {gi_flag::kDPadRight, xb::kDPadRight},
        {gi_flag::kLeftShoulder, xb::kLB},    {gi_flag::kRightShoulder, xb::kRB},
        {gi_flag::kLeftThumb, xb::kL3},       {gi_flag::kRightThumb, xb::kR3},
        {0x4000, 0},                             {0x80000000, 0},
    };
    for (const Row& row : rows) EXPECT_EQ(pad::gameinput_buttons(row.flag), row.button) << row.flag;
}

// Sticks are clamped to -1..1 and scaled by 32767, triggers clamped to 0..1 and scaled by 255, and
// the fraction is cut off: 0.999 gives 32734.2 and 254.7, so 32734 and 254. The lowest stick value
// is -32767, not -32768. Infinity gives 0 and is not clamped to the end of the range, unlike 1.5.
TEST_F(Pad, StickAndTriggerFloatsAreClampedAndTruncated) {
    struct Row {
        float v;
        i16 stick;
        u8 trigger;
    } rows[] = {
        {0.0f, 0, 0},          {0.5f, 16383, 127},     {1.0f, 32767, 255},       {1.5f, 32767, 255},
        {-1.0f, -32767, 0},    {-3.0f, -32767, 0},     {-0.5f, -16383, 0},       {0.999f, 32734, 254},
        {NAN, 0, 0},           {INFINITY, 0, 0},       {-INFINITY, 0, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(pad::stick_value(row.v), row.stick) << row.v;
        EXPECT_EQ(pad::trigger_value(row.v), row.trigger) << row.v;
    }
}

// The import has to match the whole name, ignoring case, and ordinal 1; otherwise the module's
// export is used. The expected counts tell the two routes apart, since both end in the same
// reading. Status 4 means a reading was taken, and 1 that neither route gave a create function.
TEST_F(Pad, GameInputIsFoundByOrdinalInTheGamesImportsElseByItsExport) {
    struct Row {
        const char* what;
        const char* import_name;  // null: no import directory
        u16 ordinal;
        bool module_loaded;
        u64 imported;
        u64 exported;
        u8 status;
    } rows[] = {
        {"import by ordinal 1 wins", "gameinput.dll", 1, true, 1, 0, 4},
        {"name ignoring case", "GameInput.DLL", 1, false, 1, 0, 4},
        {"a shorter name", "gameinput.dl", 1, true, 0, 1, 4},
        {"a longer name", "gameinput.dlls", 1, true, 0, 1, 4},
        {"another ordinal", "gameinput.dll", 3, true, 0, 1, 4},
        {"no import directory", nullptr, 1, true, 0, 1, 4},
        {"nothing at all", nullptr, 1, false, 0, 0, 1},
    };
    for (const Row& row : rows) {
        fresh();
        sim::GameInputSim gi;
        gi.state.buttons = gi_flag::kA;
        if (row.import_name != nullptr) gi.install_import(w.game(), row.import_name, row.ordinal);
        if (row.module_loaded) gi.add_module();
        Snapshot s = take();
        EXPECT_EQ(gi.imported_creates, row.imported) << row.what;
        EXPECT_EQ(gi.exported_creates, row.exported) << row.what;
        EXPECT_EQ(pad::gameinput_status(), row.status) << row.what;
        EXPECT_EQ(s.gameinput_state, row.status == 4 ? kReading : kNone) << row.what;
    }
}

TEST_F(Pad, AGameImageWhoseHeadersLieOutsideItIsNotWalked) {
    struct Row {
        const char* what;
        u32 at;
        u32 value;
    } rows[] = {
        // e_lfanew nearly 4 GiB into an image of 172 MiB.
        {"the PE header far past the image", 0x3C, 0xF000'0000},
        // SizeOfImage, at the optional header's 0x38: less than the headers.
        {"an image smaller than its headers", 0x80 + 24 + 0x38, 0x100},
    };
    for (const Row& row : rows) {
        fresh();
        sim::GameInputSim gi;
        gi.install_import(w.game());
        gi.add_module();
        // Written after the import was installed, so the import is valid apart from this one
        // header field. The walk must give up on the bad header without reading outside the image,
        // and the search then goes on to the module's export. The second row's address is the PE
        // header at 0x80, then 24 bytes of signature and file header, then SizeOfImage.
        w.game().put<u32>(row.at, row.value);
        take();
        EXPECT_EQ(gi.imported_creates, 0u) << row.what;
        EXPECT_EQ(gi.exported_creates, 1u) << row.what;
        EXPECT_EQ(pad::gameinput_status(), 4) << row.what;
    }
}

// The fields after the buttons are the left and right triggers, then the two sticks. The left
// stick's y is not inverted as it is for the game's slots: 0.25 stays positive and gives 8191. The
// right stick's 0.9 has no place in the result.
TEST_F(Pad, GameInputReadingIsTakenThroughTheMethodTablesAndReleased) {
    sim::GameInputSim gi;
    gi.add_module();
    gi.state = pad::GameInputGamepad{gi_flag::kB | gi_flag::kDPadUp, 0.5f, 1.0f, -0.5f, 0.25f, 0.9f, 0.9f};
    // The entries are code, which may start at any byte.
    ASSERT_NE(gi.reading_entry(22) % 8, 0u);
    Snapshot s = take();
    EXPECT_EQ(s.gameinput_state, kReading);
    EXPECT_EQ(s.gameinput, (pad::Values{xb::kB | xb::kDPadUp, -16383, 8191, 127, 255}));
    EXPECT_EQ(gi.last_kind, 0x40000u);
    EXPECT_EQ(gi.last_device, nullptr);
    EXPECT_EQ(gi.state_calls, 1u);
    EXPECT_EQ(gi.releases, 1u);
    EXPECT_EQ(gi.stray_calls, std::vector<std::string>{});
    // The second snapshot uses the object already created but takes a new reading and releases it
    // too. A reading that was not released would be left behind at each tick.
    take();
    EXPECT_EQ(gi.exported_creates, 1u);
    EXPECT_EQ(gi.reading_calls, 2u);
    EXPECT_EQ(gi.releases, 2u);
}

// A method is called only if its address is at least 0x10000 and below 0x7FFFFFFF0000, and a table
// is read only if it is aligned. What was already obtained is still cleaned up: without
// GetGamepadState the reading is released once. With a bad Release the state is still used and the
// release is skipped, and with an unaligned table neither method can be reached.
TEST_F(Pad, GameInputMethodsAreFollowedOnlyWithinTheAddressRangeAndThroughAlignedTables) {
    struct Row {
        const char* what;
        void (*spoil)(sim::GameInputSim&);
        u8 status;
        u64 reading_calls;
        u64 state_calls;
        u64 releases;
    } rows[] = {
        {"GetCurrentReading below 0x10000", [](sim::GameInputSim& gi) { gi.set_input_entry(4, 0xFFFF); }, 3, 0, 0,
         0},
        {"GetCurrentReading at 0x7FFFFFFF0000",
         [](sim::GameInputSim& gi) { gi.set_input_entry(4, 0x7FFF'FFFF'0000); }, 3, 0, 0, 0},
        {"GetGamepadState null", [](sim::GameInputSim& gi) { gi.set_reading_entry(22, 0); }, 3, 1, 0, 1},
        {"GetGamepadState at the top", [](sim::GameInputSim& gi) { gi.set_reading_entry(22, ~u64{0} - 6); }, 3, 1,
         0, 1},
        {"Release below 0x10000", [](sim::GameInputSim& gi) { gi.set_reading_entry(2, 0x8001); }, 4, 1, 1, 0},
        {"the reading's table unaligned", [](sim::GameInputSim& gi) { gi.shift_reading_table(4); }, 3, 1, 0, 0},
    };
    for (const Row& row : rows) {
        fresh();
        sim::GameInputSim gi;
        gi.add_module();
        gi.state.buttons = gi_flag::kA;
        // Spoils the tables before the snapshot follows them. The empty list of stray calls at the
        // end shows that no other table entry was called on the way.
        row.spoil(gi);
        Snapshot s = take();
        EXPECT_EQ(pad::gameinput_status(), row.status) << row.what;
        EXPECT_EQ(s.gameinput_state, row.status == 4 ? kReading : kNone) << row.what;
        EXPECT_EQ(gi.reading_calls, row.reading_calls) << row.what;
        EXPECT_EQ(gi.state_calls, row.state_calls) << row.what;
        EXPECT_EQ(gi.releases, row.releases) << row.what;
        EXPECT_EQ(gi.stray_calls, std::vector<std::string>{}) << row.what;
    }
}

// Status 2 covers creation and 3 everything after it. A success code with a null pointer counts as
// a failure in both steps. Only the last row has a reading in hand when it fails, so it is the
// only one with a release.
TEST_F(Pad, GameInputFailuresSetTheirStatus) {
    struct Row {
        const char* what;
        void (*script)(sim::GameInputSim&);
        u8 status;
        u64 releases;
    } rows[] = {
        {"create fails", [](sim::GameInputSim& gi) { gi.create_result = -5; }, 2, 0},
        {"create gives null", [](sim::GameInputSim& gi) { gi.create_gives_null = true; }, 2, 0},
        {"reading fails", [](sim::GameInputSim& gi) { gi.reading_result = -1; }, 3, 0},
        {"reading is null", [](sim::GameInputSim& gi) { gi.reading_gives_null = true; }, 3, 0},
        {"no gamepad state", [](sim::GameInputSim& gi) { gi.state_returns = false; }, 3, 1},
    };
    for (const Row& row : rows) {
        fresh();
        sim::GameInputSim gi;
        gi.add_module();
        row.script(gi);
        Snapshot s = take();
        EXPECT_EQ(s.gameinput_state, kNone) << row.what;
        EXPECT_EQ(pad::gameinput_status(), row.status) << row.what;
        EXPECT_EQ(gi.releases, row.releases) << row.what;
    }
}

TEST_F(Pad, GameInputThatFailedToCreateIsNotCreatedAgain) {
    sim::GameInputSim gi;
    gi.add_module();
    gi.create_result = -5;
    take();
    // Creation would work from here on, but the first failure is kept: no second call is made and
    // the status stays 2.
    gi.create_result = 0;
    EXPECT_EQ(take().gameinput_state, kNone);
    EXPECT_EQ(gi.exported_creates, 1u);
    EXPECT_EQ(pad::gameinput_status(), 2);
}

TEST_F(Pad, GameInputBeingCreatedAnswersNoReadingAtOnce) {
    sim::GameInputSim gi;
    gi.add_module();
    // Being static, it can be used by the lambda below without a capture. It starts as true so
    // that the false expected later proves the callback ran. The assignment after it is needed
    // because a static is initialised once, while the test body may run again in the same process.
    static bool inner_got = true;
    inner_got = true;
    // Runs in the middle of the create call and asks for the state again. The inner call must
    // return false at once, since waiting or creating a second object there would never end well;
    // the outer snapshot still completes with a reading.
    gi.during_create = [] {
        pad::GameInputGamepad state{};
        inner_got = pad::gameinput_state(state);
    };
    EXPECT_EQ(take().gameinput_state, kReading);
    EXPECT_FALSE(inner_got);
    EXPECT_EQ(gi.exported_creates, 1u);
}

// ---- The effective pad ----

TEST_F(Pad, KeyboardBusyHidesGameInputAndTheGamePad) {
    load_xinput();
    xinput.connect(0, xb::kLB, 1000, 0, 10, 0);
    sim::GameInputSim gi;
    gi.add_module();
    gi.state = pad::GameInputGamepad{gi_flag::kY, 0.0f, 0.5f, -0.5f, 0.0f, 0, 0};
    sim::set_game_slot(w.game(), 0, 1u << 5, 0.0f, -1.0f);

    keys::Snapshot keyboard;
    keyboard.vk[0x41] = 0x80;
    // Busy does not stop the other sources from being read, as their states show; effective()
    // leaves them out. A keyboard in use may be what the game reports as pad input, so only the
    // XInput values remain.
    Snapshot busy = take(nullptr, keyboard);
    EXPECT_TRUE(busy.keyboard_busy);
    EXPECT_EQ(busy.gameinput_state, kReading);
    EXPECT_EQ(busy.game_pad_state, kReading);
    pad::Effective e = pad::effective(busy);
    EXPECT_TRUE(e.connected);
    EXPECT_EQ(e.values, (pad::Values{xb::kLB, 1000, 0, 10, 0}));

    Snapshot idle = take();
    EXPECT_FALSE(idle.keyboard_busy);
    e = pad::effective(idle);
    // With no key down all three sources merge. The stick's x is -16383 from GameInput against
    // 1000 from XInput, and its y is 32767 from the game slot's inverted -1.0. The triggers are 10
    // from XInput and 127 from GameInput.
    EXPECT_EQ(e.values, (pad::Values{xb::kLB | xb::kY | xb::kB, -16383, 32767, 10, 127}));
}

TEST_F(Pad, EffectivePadKeepsTheEarlierValueOnATie) {
    // XInput comes before GameInput, so on equal magnitudes its sign stands. Its connected flag is
    // left false here: the pad counts as connected through GameInput alone, and the XInput values
    // are merged all the same.
    Snapshot s;
    s.xinput = {0, 100, -200, 0, 0};
    s.gameinput = {0, -100, 200, 0, 0};
    s.gameinput_state = kReading;
    pad::Effective e = pad::effective(s);
    EXPECT_TRUE(e.connected);
    EXPECT_EQ(e.values.lx, 100);
    EXPECT_EQ(e.values.ly, -200);
}

// Codes 0 and 255 are no real keys and must not make the keyboard busy, even with all bits of
// their byte set.
TEST_F(Pad, KeyboardBusyCountsKeysOneTo254) {
    // Only bit 7 of a key's byte means down; keys either side of every
    // eighth byte too.
    struct Row {
        u8 vk;
        u8 byte;
        bool busy;
    } rows[] = {{0, 0x80, false}, {1, 0x80, true},  {7, 0x80, true},    {8, 0x80, true},
                {0x41, 0x80, true}, {0x41, 0x7F, false}, {247, 0x80, true}, {248, 0x80, true},
                {254, 0x80, true}, {255, 0x80, false}, {255, 0xFF, false}};
    for (const Row& row : rows) {
        keys::Snapshot keyboard;
        keyboard.vk[row.vk] = row.byte;
        EXPECT_EQ(take(nullptr, keyboard).keyboard_busy, row.busy) << int(row.vk);
    }
}

// ---- The source summary ----

TEST_F(Pad, SummaryWritesEachSourceOrWhyItIsMissing) {
    Snapshot all;
    all.xinput = {0x1020};
    all.xinput_connected = true;
    all.gameinput = {0x0001};
    all.gameinput_state = kReading;
    all.game_pad = {0xF3FF};
    all.game_pad_state = kReading;
    all.keyboard_busy = true;
    EXPECT_EQ(summary(all), "pad sources: xinput/bus 0x1020, gameinput 0x0001, game pad 0xf3ff, keyboard busy");
    EXPECT_EQ(summary(Snapshot{}), "pad sources: xinput/bus none, gameinput untried, game pad none, keyboard idle");
    Snapshot connected_idle;
    connected_idle.xinput_connected = true;
    EXPECT_EQ(summary(connected_idle),
              "pad sources: xinput/bus 0x0000, gameinput untried, game pad none, keyboard idle");
}

// The rows lead to statuses 1, 2 and 3, in which the snapshot's GameInput state is the same; the
// words after "gameinput" are what tells the failures apart.
TEST_F(Pad, SummaryNamesTheGameInputStatus) {
    struct Row {
        void (*script)(sim::GameInputSim&);
        const char* text;
    } rows[] = {
        {[](sim::GameInputSim&) {}, "no GameInputCreate"},
        {[](sim::GameInputSim& gi) { gi.add_module(), gi.create_result = -1; }, "create failed"},
        {[](sim::GameInputSim& gi) { gi.add_module(), gi.reading_result = -1; }, "no reading"},
    };
    for (const Row& row : rows) {
        fresh();
        sim::GameInputSim gi;
        row.script(gi);
        EXPECT_EQ(summary(take()), std::string("pad sources: xinput/bus none, gameinput ") + row.text +
                                       ", game pad none, keyboard idle");
    }
}

}  // namespace
}  // namespace orvix

namespace orvix {
namespace {

// The same in the frame tick, 16 ms a frame: a controller plugged into user
// slot 2 is seen within 2 s, and each empty slot is asked once per 2000 ms.
class PadTicks : public test::GameFixture {};

// The counts follow from 16 ms frames, as 125 frames are exactly 2000 ms. The first frame asks all
// four slots, and the next 625 frames, 10000 ms, ask each empty slot five more times, the last
// time in the final frame. Another frame length would change these numbers.
TEST_F(PadTicks, AControllerPluggedIntoSlot2IsSeenWithin2sAndEmptySlotsAreAskedOncePer2000Ms) {
    sim::XInputPads xinput;
    sim::Process::get().add_module(u"xinput1_4.dll", sim::XInputPads::image("xinput1_4.dll"));
    start();
    frames(1);
    EXPECT_EQ(xinput.calls(), 4u);
    // 10 s of frames with no controller: each slot asked five times more.
    frames(625);
    for (u32 slot = 0; slot < 4; ++slot) EXPECT_EQ(xinput.calls(slot), 6u) << slot;
    EXPECT_FALSE(rt().pad.xinput_connected);

    // Plugged in just after slot 2 was asked.
    xinput.connect(2, 0x1000);
    // Slot 2 was asked in the frame just run, so this is the longest possible wait. The loop's
    // limit of 4000 ms only keeps a failing test from running forever; the real bound of 2000 ms
    // is checked after it.
    u64 plugged = now_ms();
    while (!rt().pad.xinput_connected && now_ms() - plugged <= 4000) frames(1);
    EXPECT_TRUE(rt().pad.xinput_connected);
    EXPECT_LE(now_ms() - plugged, 2000u);
    EXPECT_EQ(rt().pad.xinput.buttons, 0x1000);
    // From then on slot 2 is asked at every frame, the others still once per 2000 ms.
    u64 before[4];
    for (u32 slot = 0; slot < 4; ++slot) before[slot] = xinput.calls(slot);
    // The other slots were asked in the same frame in which slot 2 was seen, so exactly one more
    // ask falls due within these 2000 ms.
    frames(125);
    EXPECT_EQ(xinput.calls(2) - before[2], 125u);
    for (u32 slot : {0u, 1u, 3u}) EXPECT_EQ(xinput.calls(slot) - before[slot], 1u) << slot;
}

}  // namespace
}  // namespace orvix
