// The flight model's inputs: the keys sampled from the system or the game's
// keyboard with their asynchronous fall-backs, and the controller sources
// merged with their polling rules.
#include "freecam/input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "rt/buttons.h"
#include "rt/pad.h"
#include "sim/pads.h"
#include "sim/process.h"
#include "sim/world.h"
#include "tests/native/support.h"

namespace orvix::freecam {
namespace {

// The game's keyboard and controller slot records in the measured build.
constexpr u32 kGameTables = 0x9AB17E8;
// Tells which of the two 256-byte key tables at kGameTables is current.
constexpr u32 kGameIndex = 0x9AB1AE8;
// Offsets from the game's base. Slot n starts at kSlots + n × kSlotStride, so slot 1 lies 1200
// bytes in, and its first eight bytes must hold base + kSlotClass.
constexpr u32 kSlots = 0x9AB1CE0;
constexpr u32 kSlotStride = 1200;
constexpr u32 kSlotClass = 0x65F1CC0;

// Large enough that the earlier times used below, down to kNow - 251, do not wrap below zero.
constexpr u64 kNow = 1'000'000;

// The thirteen meanings in their order.
struct Flags {
    // Whole arrays are compared, so a key that sets an extra meaning fails just like one that sets
    // none.
    bool v[13] = {};
    friend bool operator==(const Flags&, const Flags&) = default;
};
// The order here must match the enum below, whose values index the array.
Flags flags(const KeyState& k) {
    return Flags{{k.forward, k.back, k.left, k.right, k.up, k.down, k.slow, k.fast, k.roll_left, k.roll_right,
                  k.zoom_in, k.zoom_out, k.reset}};
}
// A negative meaning gives no flag at all, for keys that should do nothing.
Flags only(int meaning) {
    Flags f;
    if (meaning >= 0) f.v[meaning] = true;
    return f;
}
enum : int { kForward, kBack, kLeft, kRight, kUp, kDown, kSlow, kFast, kRollL, kRollR, kZoomIn, kZoomOut, kReset };

class Input : public ::testing::Test {
protected:
    // The pad code keeps state outside the fixture, so it is reset before each test; the link must
    // be active before anything asks the Host.
    void SetUp() override {
        host::set_active_link(&ORVIX_LINK);
        pad::reset_for_tests();
    }

    static sim::Process& process() { return sim::Process::get(); }

    // Puts a window of another process in the foreground. The process id only has to differ from
    // this one, hence the plus 1.
    static void lose_focus() {
        void* other = reinterpret_cast<void*>(uptr{0x20020});
        process().add_window(other, 77, static_cast<u32>(::getpid()) + 1);
        process().set_foreground_window(other);
    }

    // The frame's focus answer, as the render side and the tick ask it.
    static bool focused() { return keys::game_has_focus(); }

    // The tick's keyboard snapshot, taken as the tick takes it.
    static keys::Snapshot tick_keyboard() {
        keys::Snapshot s;
        keys::take_snapshot(s);
        return s;
    }

    // The system reports a key that is down in the top bit of the 16-bit state, which makes the
    // value negative.
    static void press_async(u8 code) { process().set_key_state(code, static_cast<i16>(0x8000)); }
    static void release_async(u8 code) { process().set_key_state(code, 0); }

    // The game's current table (index 1) with these keys down; table 0 holds
    // every key down, so reading the wrong one shows.
    void game_keyboard(std::initializer_list<u8> down) {
        // A key's byte has its high bit set while it is down. For code 0x57 that is byte 256 + 87
        // = 343, in the second table.
        u8 tables[512];
        std::memset(tables, 0x80, 256);
        std::memset(tables + 256, 0, 256);
        for (u8 code : down) tables[256 + code] = 0x80;
        w.game().put_bytes(kGameTables, tables, sizeof(tables));
        w.game().put<u32>(kGameIndex, 1);
    }

    // Slot `index` in use with these analog values (the game's signs: sticks
    // down positive) and raw buttons.
    void game_slot(u32 index, u32 raw, float lt, float rt, float lx, float ly, float rx, float ry) {
        u32 at = kSlots + index * kSlotStride;
        // The class pointer and the byte at 0x28 must both be right for a slot to count; tests
        // below break one at a time.
        w.game().put<u64>(at, w.game().base() + kSlotClass);
        w.game().put<u8>(at + 0x28, 1);
        w.game().put<float>(at + 0x48, lt);
        w.game().put<float>(at + 0x4C, rt);
        w.game().put<float>(at + 0x498, lx);
        w.game().put<float>(at + 0x49C, ly);
        w.game().put<float>(at + 0x4A0, rx);
        w.game().put<float>(at + 0x4A4, ry);
        w.game().put<u32>(at + 0x4A8, raw);
    }

    // Adds the module only. A test also needs an XInputPads object, which supplies the controllers
    // and counts the calls.
    void load_xinput() { process().add_module(u"xinput1_4.dll", sim::XInputPads::image("xinput1_4.dll")); }

    sim::World w;
};

// ---- Keys ----

TEST_F(Input, WithFocusEachKeyGivesItsMeaning) {
    struct Case {
        u8 code;
        int meaning;
    };
    const Case cases[] = {
        {0x57, kForward}, {0x53, kBack},    {0x41, kLeft},    {0x44, kRight},   {0x45, kUp},
        {0x20, kUp},      {0x51, kDown},    {0x11, kDown},    {0xA2, kDown},    {0xA3, kDown},
        {0x12, kSlow},    {0xA4, kSlow},    {0xA5, kSlow},    {0x10, kFast},    {0xA0, kFast},
        {0xA1, kFast},    {0xBC, kRollL},   {0xBE, kRollR},   {0x6B, kZoomIn},  {0xBB, kZoomIn},
        {0x6D, kZoomOut}, {0xBD, kZoomOut}, {0x52, kReset},   {0x58, -1},       {0x0D, -1},
    };
    for (const Case& c : cases) {
        press_async(c.code);
        EXPECT_EQ(flags(sample_keys(focused())), only(c.meaning)) << int{c.code};
        release_async(c.code);
    }
}

TEST_F(Input, WithoutFocusTheGameTableCountsAndSomeKeysAreAskedAsWell) {
    lose_focus();
    struct Case {
        u8 table_key;  // 0: none
        u8 async_key;  // 0: none
        int meaning;
    };
    const Case cases[] = {
        // The letters and R from the table alone.
        {0x57, 0, kForward},
        {0, 0x57, -1},
        {0x52, 0, kReset},
        {0, 0x52, -1},
        {0x45, 0, kUp},
        {0, 0x45, -1},
        // The generic modifier and Space also asynchronously.
        {0, 0x20, kUp},
        {0, 0x11, kDown},
        {0, 0x12, kSlow},
        {0, 0x10, kFast},
        {0xA1, 0, kFast},
        {0xA4, 0, kSlow},
        // Only the generic code is asked.
        {0, 0xA0, -1},
        // Comma and period asynchronously only.
        {0xBC, 0, -1},
        {0, 0xBC, kRollL},
        {0xBE, 0, -1},
        {0, 0xBE, kRollR},
        // Zoom: the numpad key in the table, or either key asynchronously.
        {0x6B, 0, kZoomIn},
        {0xBB, 0, -1},
        {0, 0xBB, kZoomIn},
        {0, 0x6B, kZoomIn},
        {0x6D, 0, kZoomOut},
        {0, 0xBD, kZoomOut},
        {0, 0x6D, kZoomOut},
    };
    for (const Case& c : cases) {
        if (c.table_key != 0) {
            game_keyboard({c.table_key});
        } else {
            game_keyboard({});
        }
        if (c.async_key != 0) press_async(c.async_key);
        EXPECT_EQ(flags(sample_keys(focused())), only(c.meaning)) << int{c.table_key} << " " << int{c.async_key};
        if (c.async_key != 0) release_async(c.async_key);
    }
}


// With focus every flight key is the system's answer: each is asked once, in
// one sample, whatever else is down.
TEST_F(Input, WithFocusEachKeyIsAskedOnce) {
    test::record_key_state_asks();
    const std::vector<i32> table = {0x57, 0x53, 0x41, 0x44, 0x52, 0x45, 0x20, 0x51, 0x11, 0xA2,
                                    0xA3, 0x12, 0xA4, 0xA5, 0x10, 0xA0, 0xA1, 0x6B, 0x6D};
    std::vector<i32> want = table;
    for (i32 code : {0xBC, 0xBE, 0xBB, 0xBD}) want.push_back(code);
    EXPECT_EQ(flags(sample_keys(focused())), only(-1));
    EXPECT_EQ(test::key_state_asks(), want);

    // The numpad zoom keys down: the main-row ones need not be asked.
    press_async(0x6B);
    press_async(0x6D);
    test::key_state_asks().clear();
    KeyState k = sample_keys(focused());
    EXPECT_TRUE(k.zoom_in);
    EXPECT_TRUE(k.zoom_out);
    want = table;
    for (i32 code : {0xBC, 0xBE}) want.push_back(code);
    EXPECT_EQ(test::key_state_asks(), want);
}

// Without focus the system is asked only for the keys that fall back on it.
TEST_F(Input, WithoutFocusOnlyTheFallBackKeysAreAsked) {
    test::record_key_state_asks();
    lose_focus();
    game_keyboard({});
    EXPECT_EQ(flags(sample_keys(focused())), only(-1));
    EXPECT_EQ(test::key_state_asks(), (std::vector<i32>{0x20, 0x11, 0x12, 0x10, 0xBC, 0xBE, 0xBB, 0x6B, 0xBD, 0x6D}));

    // What the table shows down is not asked again.
    game_keyboard({0x45, 0xA2, 0xA5, 0xA0, 0x6B, 0x6D});
    test::key_state_asks().clear();
    sample_keys(focused());
    EXPECT_EQ(test::key_state_asks(), (std::vector<i32>{0xBC, 0xBE}));
}

// The tick's own keyboard snapshot gives every key the meaning a sample of
// its own would: with focus without asking any key again, without focus
// asking only the keys that fall back on the system.
TEST_F(Input, TheTicksSnapshotGivesTheSameKeysAskingOnlyTheFallBackKeys) {
    const u8 codes[] = {0x57, 0x53, 0x41, 0x44, 0x45, 0x20, 0x51, 0x11, 0xA2, 0xA3, 0x12, 0xA4, 0xA5,
                        0x10, 0xA0, 0xA1, 0xBC, 0xBE, 0x6B, 0xBB, 0x6D, 0xBD, 0x52, 0x58, 0x0D};
    test::record_key_state_asks();
    for (u8 code : codes) {
        press_async(code);
        keys::Snapshot frame = tick_keyboard();
        ASSERT_TRUE(frame.focus);
        Flags own = flags(sample_keys(true));
        test::key_state_asks().clear();
        EXPECT_EQ(flags(sample_keys(frame)), own) << int{code};
        EXPECT_TRUE(test::key_state_asks().empty()) << int{code};
        release_async(code);
    }

    lose_focus();
    for (u8 code : codes) {
        game_keyboard({code});
        press_async(code);
        keys::Snapshot frame = tick_keyboard();
        ASSERT_FALSE(frame.focus);
        test::key_state_asks().clear();
        Flags own = flags(sample_keys(false));
        std::vector<i32> asked = test::key_state_asks();
        test::key_state_asks().clear();
        EXPECT_EQ(flags(sample_keys(frame)), own) << int{code};
        EXPECT_EQ(test::key_state_asks(), asked) << int{code};
        release_async(code);
    }
    // Nothing down: the fall-back keys alone, each once.
    game_keyboard({});
    keys::Snapshot frame = tick_keyboard();
    test::key_state_asks().clear();
    EXPECT_EQ(flags(sample_keys(frame)), only(-1));
    EXPECT_EQ(test::key_state_asks(), (std::vector<i32>{0x20, 0x11, 0x12, 0x10, 0xBC, 0xBE, 0xBB, 0x6B, 0xBD, 0x6D}));
}

TEST_F(Input, KeyboardActiveByMovementRollAndZoomKeysOnly) {
    for (int meaning = 0; meaning < 13; ++meaning) {
        KeyState k;
        bool* fields[13] = {&k.forward, &k.back, &k.left, &k.right, &k.up, &k.down, &k.slow,
                            &k.fast, &k.roll_left, &k.roll_right, &k.zoom_in, &k.zoom_out, &k.reset};
        *fields[meaning] = true;
        // Modifiers and reset do not make the keyboard active. This matters because an active
        // keyboard silences the sticks and triggers of the game's slots in merge_pads.
        bool expected = meaning != kSlow && meaning != kFast && meaning != kReset;
        EXPECT_EQ(keyboard_active(k), expected) << meaning;
    }
    EXPECT_FALSE(keyboard_active(KeyState{}));
}

// ---- Controllers ----

TEST_F(Input, NoSourceGivesNoPad) {
    PadPoll poll;
    PadState p = merge_pads(poll, kNow, false, true, nullptr, focused());
    EXPECT_FALSE(p.any);
    EXPECT_EQ(p.buttons, 0);
    EXPECT_EQ(p.lx, 0.0f);
}

TEST_F(Input, GameSlotsMergeWithXInputByMagnitudeAndLargestTrigger) {
    load_xinput();
    sim::XInputPads xinput;
    // Bit 6 is A, bit 13 D-pad right in the game's layout.
    game_slot(1, (1u << 6) | (1u << 13), 0.9f, 0.1f, -0.4f, 0.5f, 0.2f, -0.75f);
    xinput.connect(2, buttons::kB, 16384, 32767, 51, 204);
    PadPoll poll;
    PadState p = merge_pads(poll, kNow, false, true, nullptr, focused());
    EXPECT_TRUE(p.any);
    EXPECT_EQ(p.buttons, buttons::kA | buttons::kDPadRight | buttons::kB);
    EXPECT_NEAR(p.lx, 16384.0f / 32767.0f, 1e-6f);
    EXPECT_FLOAT_EQ(p.ly, 1.0f);
    EXPECT_FLOAT_EQ(p.rx, 0.2f);
    EXPECT_FLOAT_EQ(p.ry, 0.75f);  // the game's down-positive value negated
    EXPECT_FLOAT_EQ(p.lt, 0.9f);
    EXPECT_FLOAT_EQ(p.rt, 0.8f);
}

TEST_F(Input, GameSlotValuesAreCheckedAndClamped) {
    struct Case {
        const char* what;
        bool in_use;
        float value;
        float stick;
        float trigger;
    };
    const Case cases[] = {
        {"in range", true, 0.5f, -0.5f, 0.5f},
        {"too large", true, 7.0f, -1.0f, 1.0f},
        {"too small", true, -7.0f, 1.0f, 0.0f},
        {"not a number", true, NAN, 0.0f, 0.0f},
        {"infinite", true, INFINITY, 0.0f, 0.0f},
        {"wrong class", false, 0.5f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        game_slot(0, 0, c.value, 0, 0, c.value, 0, 0);
        if (!c.in_use) w.game().put<u64>(kSlots, w.game().base() + kSlotClass + 8);
        PadPoll poll;
        PadState p = merge_pads(poll, kNow, false, true, nullptr, focused());
        EXPECT_EQ(p.any, c.in_use) << c.what;
        EXPECT_EQ(p.ly, c.stick) << c.what;
        EXPECT_EQ(p.lt, c.trigger) << c.what;
    }
    // Out of use.
    game_slot(0, 1u << 6, 0.5f, 0, 0, 0, 0, 0);
    w.game().put<u8>(kSlots + 0x28, 0);
    PadPoll poll;
    EXPECT_FALSE(merge_pads(poll, kNow, false, true, nullptr, focused()).any);
}

TEST_F(Input, AnActiveKeyboardKeepsOnlyTheGameSlotButtons) {
    load_xinput();
    sim::XInputPads xinput;
    game_slot(3, 1u << 4, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
    xinput.connect(0, 0, 0, 0, 0, 255);
    PadPoll poll;
    PadState p = merge_pads(poll, kNow, true, true, nullptr, focused());
    EXPECT_TRUE(p.any);
    EXPECT_EQ(p.buttons, buttons::kY);
    EXPECT_EQ(p.lx, 0.0f);
    EXPECT_EQ(p.ry, 0.0f);
    EXPECT_EQ(p.lt, 0.0f);
    EXPECT_FLOAT_EQ(p.rt, 1.0f);  // XInput still counts
}

// The controllers read once and merged afterwards, with the keyboard active
// or not, give what a merge with that answer gives; a tie in magnitude goes
// to the game's slot, merged first, while its analog values count.
TEST_F(Input, ASampleMergedLaterIsTheMergeOfTheSameSources) {
    load_xinput();
    sim::XInputPads xinput;
    game_slot(0, 1u << 6, 0.25f, 0.0f, -7.0f, 0.0f, 0.0f, 0.0f);
    xinput.connect(1, buttons::kB, 32767, 0, 0, 102);
    PadPoll a, b, c;
    PadSample sample = sample_pads(a, kNow, true, nullptr, focused());
    EXPECT_EQ(sample.buttons(), buttons::kA | buttons::kB);
    for (bool active : {false, true}) {
        PadState later = sample.merged(active);
        PadState merged = merge_pads(active ? b : c, kNow, active, true, nullptr, focused());
        EXPECT_EQ(later.buttons, merged.buttons);
        EXPECT_EQ(later.lx, merged.lx) << active;
        EXPECT_EQ(later.lt, merged.lt) << active;
        EXPECT_EQ(later.rt, merged.rt) << active;
        EXPECT_EQ(later.any, merged.any);
    }
    EXPECT_EQ(sample.merged(false).lx, -1.0f);
    EXPECT_EQ(sample.merged(false).lt, 0.25f);
    EXPECT_EQ(sample.merged(true).lx, 1.0f);
    EXPECT_EQ(sample.merged(true).lt, 0.0f);
    EXPECT_FLOAT_EQ(sample.merged(true).rt, 0.4f);
}

TEST_F(Input, XInputRescansAfterItsCallersInterval) {
    struct Case {
        bool game_thread;
        u64 interval;
    };
    const Case cases[] = {{true, 2000}, {false, 30000}};
    load_xinput();
    for (const Case& c : cases) {
        sim::XInputPads xinput;
        PadPoll poll;
        // Nothing answers the first scan: nothing is asked until the next.
        EXPECT_FALSE(merge_pads(poll, kNow, false, c.game_thread, nullptr, focused()).any);
        EXPECT_EQ(xinput.calls(), 4u);
        xinput.connect(1, buttons::kA);
        EXPECT_FALSE(merge_pads(poll, kNow + c.interval - 1, false, c.game_thread, nullptr, focused()).any);
        EXPECT_EQ(xinput.calls(), 4u);
        EXPECT_TRUE(merge_pads(poll, kNow + c.interval, false, c.game_thread, nullptr, focused()).any);
        EXPECT_EQ(xinput.calls(), 8u);
        // In between only the controller that answered.
        xinput.connect(3, buttons::kB);
        PadState p = merge_pads(poll, kNow + c.interval + 1, false, c.game_thread, nullptr, focused());
        EXPECT_EQ(p.buttons, buttons::kA);
        EXPECT_EQ(xinput.calls(), 9u);
        // It stopped answering: none is asked until the next scan.
        xinput.disconnect(1);
        EXPECT_FALSE(merge_pads(poll, kNow + c.interval + 2, false, c.game_thread, nullptr, focused()).any);
        EXPECT_FALSE(merge_pads(poll, kNow + c.interval + 3, false, c.game_thread, nullptr, focused()).any);
        EXPECT_EQ(xinput.calls(), 10u);
        EXPECT_EQ(merge_pads(poll, kNow + 2 * c.interval, false, c.game_thread, nullptr, focused()).buttons, buttons::kB);
        EXPECT_EQ(xinput.calls(), 14u);
    }
}

TEST_F(Input, XInputAndTheBusOnlyWithFocus) {
    load_xinput();
    sim::XInputPads xinput;
    xinput.connect(0, buttons::kA);
    const u64 field = ((kNow - 10) << 16) | buttons::kX;
    PadPoll poll;
    EXPECT_EQ(merge_pads(poll, kNow, false, true, &field, focused()).buttons, buttons::kA | buttons::kX);
    lose_focus();
    PadPoll other;
    EXPECT_FALSE(merge_pads(other, kNow, false, true, &field, focused()).any);
    EXPECT_EQ(xinput.calls(), 4u);
}

TEST_F(Input, TheBusWordCountsWhileFresh) {
    struct Case {
        u64 field;
        bool seen;
    };
    const Case cases[] = {
        {(kNow << 16) | buttons::kY, true},
        {((kNow - 250) << 16) | buttons::kY, true},
        {((kNow - 251) << 16) | buttons::kY, false},
        {((kNow + 1) << 16) | buttons::kY, false},
        {0, false},
    };
    for (const Case& c : cases) {
        PadPoll poll;
        PadState p = merge_pads(poll, kNow, false, true, &c.field, focused());
        EXPECT_EQ(p.any, c.seen) << c.field;
        EXPECT_EQ(p.buttons, c.seen ? buttons::kY : 0) << c.field;
        EXPECT_EQ(p.lx, 0.0f);
    }
}

TEST_F(Input, GameInputIsAskedAgainOnlyAfterItsRetryTime) {
    sim::GameInputSim gi;
    gi.add_module();
    gi.reading_result = -1;
    PadPoll poll;
    EXPECT_FALSE(merge_pads(poll, kNow, false, true, nullptr, focused()).any);
    EXPECT_EQ(gi.reading_calls, 1u);
    gi.reading_result = 0;
    // GameInput names A 0x0004; XInput, 0x1000.
    gi.state = pad::GameInputGamepad{0x0004, 0.25f, 2.0f, -0.5f, 0.5f, NAN, -3.0f};
    EXPECT_FALSE(merge_pads(poll, kNow + 30000 - 1, false, true, nullptr, focused()).any);
    EXPECT_EQ(gi.reading_calls, 1u);
    PadState p = merge_pads(poll, kNow + 30000, false, true, nullptr, focused());
    EXPECT_TRUE(p.any);
    EXPECT_EQ(p.buttons, 0x1000);
    EXPECT_FLOAT_EQ(p.lt, 0.25f);
    EXPECT_FLOAT_EQ(p.rt, 1.0f);
    EXPECT_FLOAT_EQ(p.lx, -0.5f);
    EXPECT_FLOAT_EQ(p.ly, 0.5f);
    EXPECT_EQ(p.rx, 0.0f);
    EXPECT_FLOAT_EQ(p.ry, -1.0f);
    // Answering, it is asked every time.
    merge_pads(poll, kNow + 30000 + 1, false, true, nullptr, focused());
    EXPECT_EQ(gi.reading_calls, 3u);
}

}  // namespace
}  // namespace orvix::freecam
