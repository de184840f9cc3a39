// Raw mouse input: the window procedure subclass, raw packets and wheel
// messages into the totals, and giving the window back.
#include "freecam/mouse.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "rt/host.h"
#include "sim/process.h"
#include "sim/rawinput.h"
#include "sim/world.h"

namespace orvix {
namespace {

namespace mouse = freecam::mouse;
namespace raw = sim::rawinput;

// Windows' numbers: the window procedure's index and the two messages.
constexpr i32 kGwlpWndProc = -4;
constexpr u32 kWmInput = 0x00FF;
constexpr u32 kWmMouseWheel = 0x020A;
// Flag bits handed to raw::mouse_packet. kAbsolute goes in the first argument and the other two in
// the second, so kAbsolute and kLeftDown can share the value 1 without clashing.
constexpr u16 kAbsolute = 0x0001;
constexpr u16 kWheelFlag = 0x0400;
constexpr u16 kLeftDown = 0x0001;
constexpr u32 kWmKeyDown = 0x0100;
// Differs from the 0 that capture returns for a message it consumes, so the result of send() alone
// tells who handled the message.
constexpr i64 kGameAnswer = 77;

// Globals, because a window procedure is a plain function pointer with no room for a fixture
// pointer. SetUp clears both.
std::vector<u32> g_game_messages;
std::vector<u32> g_other_messages;

// The game's own procedure, and one another module installs later.
ORVIX_WINAPI i64 game_proc(void*, u32 msg, u64, i64) {
    g_game_messages.push_back(msg);
    return kGameAnswer;
}
// Calls capture_window_proc directly instead of saving a previous procedure, so once installed it
// always sits on top of ours.
ORVIX_WINAPI i64 other_proc(void* window, u32 msg, u64 wparam, i64 lparam) {
    g_other_messages.push_back(msg);
    return mouse::capture_window_proc(window, msg, wparam, lparam);
}

// The window stores its procedure as an integer, so installing and comparing procedures both go
// through this cast.
i64 as_long(ORVIX_WINAPI i64 (*proc)(void*, u32, u64, i64)) { return reinterpret_cast<i64>(proc); }

// The signed delta travels in bits 16 to 31. Going through u16 first stops a negative delta from
// sign-extending into the upper half: -60 becomes 0xFFC4 and then 0xFFC40000. The low word stays
// free for other bits.
u64 wheel_wparam(i16 delta) { return static_cast<u64>(static_cast<u16>(delta)) << 16; }

class Mouse : public ::testing::Test {
protected:
    // The game's procedure goes in before any test switches capture on, so it is the one a
    // subclass finds and saves. The clock starts at one second; the test that needs time zero sets
    // it itself.
    void SetUp() override {
        host::set_active_link(&ORVIX_LINK);
        mouse::reset_for_tests();
        raw::reset();
        raw::install();
        g_game_messages.clear();
        g_other_messages.clear();
        sim::user::set_window_long_ptr_w(window(), kGwlpWndProc, as_long(&game_proc));
        w.host().set_time_us(1'000'000);
    }
    // Runs before the fixture's members are destroyed, so the mouse state is reset while the
    // simulated world still exists.
    void TearDown() override { mouse::reset_for_tests(); }

    static void* window() { return sim::Process::default_window(); }
    static i64 current_proc() { return sim::user::get_window_long_ptr_w(window(), kGwlpWndProc); }
    // Looks up the installed procedure on every call, so a message enters at the top of whatever
    // chain the test has built by then.
    static i64 send(u32 msg, u64 wparam, i64 lparam) {
        return sim::user::call_window_proc_w(reinterpret_cast<void*>(current_proc()), window(), msg, wparam,
                                             lparam);
    }
    // One WM_INPUT carrying `bytes`.
    static i64 send_raw(std::vector<uint8_t> bytes) {
        // Static, so every packet gets a handle of its own. The first one is 0x5001, which keeps
        // them clear of the 0x99 used elsewhere as an unknown handle.
        static i64 handle = 0x5000;
        ++handle;
        raw::put(handle, std::move(bytes));
        return send(kWmInput, 0, handle);
    }
    static i64 send_wheel_packet(i16 delta) { return send_raw(raw::mouse_packet(0, kWheelFlag, delta, 0, 0)); }

    sim::World w;
};

TEST(MouseNotches, RoundHalfAwayFromZero) {
    struct Case {
        i32 delta;
        i32 notches;
    };
    // One notch is 120 and half a notch rounds outward: 60 gives 1, 59 gives 0, 180 (1.5 notches)
    // gives 2 and -180 gives -2. The last two cases are the limits of a 16-bit delta, where 32767
    // / 120 is about 273.06 and so gives 273.
    const Case cases[] = {{120, 1},   {60, 1},    {59, 0},     {-60, -1},   {-59, 0},    {0, 0},
                          {179, 1},   {180, 2},   {-180, -2},  {-120, -1},  {240, 2},    {1, 0},
                          {-1, 0},    {-32768, -273}, {32767, 273}};
    for (const Case& c : cases) EXPECT_EQ(mouse::wheel_notches(c.delta), c.notches) << c.delta;
}

TEST_F(Mouse, CaptureOnRegistersTheMouseAndSubclassesTheGameWindow) {
    mouse::set_capture(true);
    EXPECT_EQ(current_proc(), as_long(&mouse::capture_window_proc));
    EXPECT_EQ(mouse::subclassed_window(), window());
    auto regs = raw::registrations();
    ASSERT_EQ(regs.size(), 1u);
    // The size of one RAWINPUTDEVICE on 64-bit Windows: two 16-bit fields, 32-bit flags and an
    // 8-byte window handle.
    EXPECT_EQ(regs[0].size, 16u);
    ASSERT_EQ(regs[0].devices.size(), 1u);
    EXPECT_EQ(regs[0].devices[0].usage_page, 1);
    EXPECT_EQ(regs[0].devices[0].usage, 2);
    EXPECT_EQ(regs[0].devices[0].flags, 0x100u);
    EXPECT_EQ(regs[0].devices[0].target, window());
    // Other messages still reach the game.
    EXPECT_EQ(send(kWmKeyDown, 0, 0), kGameAnswer);
    EXPECT_EQ(g_game_messages, std::vector<u32>{kWmKeyDown});
}

TEST_F(Mouse, WheelPacketsCountWholeNotches) {
    struct Case {
        i16 delta;
        i32 notches;
    };
    // The order matters too: if the 59 were carried over, the -60 after it would sum to -1 and
    // count as 0 instead of -1. Each packet is rounded on its own.
    const Case cases[] = {{120, 1}, {60, 1}, {59, 0}, {-60, -1}, {-59, 0}, {240, 2}, {-360, -3}};
    mouse::set_capture(true);
    for (const Case& c : cases) {
        EXPECT_EQ(send_wheel_packet(c.delta), 0) << c.delta;
        EXPECT_EQ(mouse::take_totals().wheel, c.notches) << c.delta;
    }
    EXPECT_TRUE(g_game_messages.empty());
}

TEST_F(Mouse, WheelMessagesCountWholeNotches) {
    struct Case {
        i16 delta;
        i32 notches;
    };
    const Case cases[] = {{120, 1}, {60, 1}, {59, 0}, {-60, -1}, {-120, -1}, {-240, -2}};
    mouse::set_capture(true);
    for (const Case& c : cases) {
        // The extra low-word bit and the nonzero lparam must not change the count; only the high
        // word carries the delta.
        EXPECT_EQ(send(kWmMouseWheel, wheel_wparam(c.delta) | 0x8, 0x00400030), 0) << c.delta;
        EXPECT_EQ(mouse::take_totals().wheel, c.notches) << c.delta;
    }
    EXPECT_TRUE(g_game_messages.empty());
}

TEST_F(Mouse, RelativePacketsAddMovementAndTakingZeroesIt) {
    mouse::set_capture(true);
    // The three packets sum to x = 5 - 2 + 4 = 7 and y = -3 + 10 + 0 = 7. Movement counts whether
    // or not the packet also carries a button or wheel flag.
    EXPECT_EQ(send_raw(raw::mouse_packet(0, 0, 0, 5, -3)), 0);
    EXPECT_EQ(send_raw(raw::mouse_packet(0, kLeftDown, 0, -2, 10)), 0);
    EXPECT_EQ(send_raw(raw::mouse_packet(0, kWheelFlag, 120, 4, 0)), 0);
    mouse::Totals t = mouse::take_totals();
    EXPECT_EQ(t.x, 7.0f);
    EXPECT_EQ(t.y, 7.0f);
    EXPECT_EQ(t.wheel, 1);
    t = mouse::take_totals();
    EXPECT_EQ(t.x, 0.0f);
    EXPECT_EQ(t.y, 0.0f);
    EXPECT_EQ(t.wheel, 0);
    EXPECT_TRUE(g_game_messages.empty());
}

TEST_F(Mouse, AbsolutePacketMovesNothingButItsWheelCounts) {
    mouse::set_capture(true);
    // With kAbsolute the last two numbers are a position, not a distance; adding them would throw
    // the totals off by thousands.
    EXPECT_EQ(send_raw(raw::mouse_packet(kAbsolute, kWheelFlag, -120, 30000, 20000)), 0);
    mouse::Totals t = mouse::take_totals();
    EXPECT_EQ(t.x, 0.0f);
    EXPECT_EQ(t.y, 0.0f);
    EXPECT_EQ(t.wheel, -1);
}

TEST_F(Mouse, WheelMessageRightAfterARawNotchIsSwallowed) {
    struct Case {
        u64 after_ms;
        i32 counted;
    };
    // Windows can report one turn of the wheel both as a raw packet and as a message. A message up
    // to and including 25 ms after the raw notch is taken as the same turn; at 26 ms it counts as
    // a new one.
    const Case cases[] = {{0, 0}, {10, 0}, {25, 0}, {26, 1}, {30, 1}};
    mouse::set_capture(true);
    for (const Case& c : cases) {
        send_wheel_packet(120);
        // Takes the raw notch out first, so the second take shows only what the message added.
        ASSERT_EQ(mouse::take_totals().wheel, 1);
        w.host().advance_ms(c.after_ms);
        EXPECT_EQ(send(kWmMouseWheel, wheel_wparam(120), 0), 0) << c.after_ms;
        EXPECT_EQ(mouse::take_totals().wheel, c.counted) << c.after_ms;
        w.host().advance_ms(100);
    }
    EXPECT_TRUE(g_game_messages.empty());
}

TEST_F(Mouse, WheelMessageWithoutRawNotchCountsEvenAtTimeZero) {
    // A stored "last notch" time of 0 would look like a notch 0 ms ago and swallow this message,
    // so having seen no notch must be told apart from one at time zero.
    w.host().set_time_us(0);
    mouse::set_capture(true);
    EXPECT_EQ(send(kWmMouseWheel, wheel_wparam(120), 0), 0);
    EXPECT_EQ(mouse::take_totals().wheel, 1);
}

TEST_F(Mouse, PacketsThatAreNotMouseOrCannotBeReadGoToTheGame) {
    mouse::set_capture(true);
    EXPECT_EQ(send_raw(raw::keyboard_packet()), kGameAnswer);
    // Unknown handle: the read fails.
    EXPECT_EQ(send(kWmInput, 0, 0x99), kGameAnswer);
    raw::set_read_fails(true);
    EXPECT_EQ(send_raw(raw::mouse_packet(0, kWheelFlag, 120, 1, 1)), kGameAnswer);
    EXPECT_EQ(g_game_messages.size(), 3u);
    mouse::Totals t = mouse::take_totals();
    EXPECT_EQ(t.x, 0.0f);
    EXPECT_EQ(t.wheel, 0);
}

TEST_F(Mouse, PacketShorterThanAMousePacketGoesToTheGame) {
    mouse::set_capture(true);
    auto bytes = raw::mouse_packet(0, kWheelFlag, 120, 3, 3);
    // On 64-bit Windows the header and the mouse part take 24 bytes each. At 40 bytes the wheel
    // delta is still inside the buffer, yet the cut packet must be refused whole.
    bytes.resize(40);
    EXPECT_EQ(send_raw(bytes), kGameAnswer);
    EXPECT_EQ(mouse::take_totals().wheel, 0);
}

TEST_F(Mouse, WhileCaptureIsOffEveryMessageGoesToTheGame) {
    mouse::set_capture(true);
    mouse::set_capture(false);
    EXPECT_EQ(send_raw(raw::mouse_packet(0, kWheelFlag, 120, 5, 5)), kGameAnswer);
    EXPECT_EQ(send(kWmMouseWheel, wheel_wparam(120), 0), kGameAnswer);
    EXPECT_EQ(g_game_messages, (std::vector<u32>{kWmInput, kWmMouseWheel}));
    mouse::Totals t = mouse::take_totals();
    EXPECT_EQ(t.x, 0.0f);
    EXPECT_EQ(t.wheel, 0);
}

TEST_F(Mouse, SwitchingOffAndOnZeroesAndDoesNotSubclassTwice) {
    mouse::set_capture(true);
    send_raw(raw::mouse_packet(0, kWheelFlag, 120, 5, 6));
    mouse::set_capture(false);
    mouse::set_capture(true);
    mouse::Totals t = mouse::take_totals();
    EXPECT_EQ(t.x, 0.0f);
    EXPECT_EQ(t.y, 0.0f);
    EXPECT_EQ(t.wheel, 0);
    // Still one registration, and the game's procedure is what ours passes
    // on to: a second subclass would have made ours its own previous one.
    EXPECT_EQ(raw::registrations().size(), 1u);
    EXPECT_EQ(current_proc(), as_long(&mouse::capture_window_proc));
    EXPECT_EQ(send(kWmKeyDown, 0, 0), kGameAnswer);
    EXPECT_EQ(g_game_messages, std::vector<u32>{kWmKeyDown});
    mouse::release_window();
    EXPECT_EQ(current_proc(), as_long(&game_proc));
}

TEST_F(Mouse, SwitchingOnTwiceZeroesNothing) {
    mouse::set_capture(true);
    send_raw(raw::mouse_packet(0, 0, 0, 5, 0));
    // Capture is already on, so this is no switch and the 5 collected so far must survive.
    mouse::set_capture(true);
    EXPECT_EQ(mouse::take_totals().x, 5.0f);
}

TEST_F(Mouse, SwitchingOffZeroesTheTotals) {
    mouse::set_capture(true);
    send_raw(raw::mouse_packet(0, 0, 0, 5, 0));
    mouse::set_capture(false);
    EXPECT_EQ(mouse::take_totals().x, 0.0f);
}

TEST_F(Mouse, FailedRegistrationIsTriedAgain) {
    raw::set_register_result(0);
    mouse::set_capture(true);
    EXPECT_FALSE(mouse::mouse_registered());
    mouse::set_capture(false);
    raw::set_register_result(1);
    mouse::set_capture(true);
    EXPECT_TRUE(mouse::mouse_registered());
    mouse::set_capture(false);
    mouse::set_capture(true);
    // The failed attempt and the successful one are both recorded. The third switch on adds none,
    // because the mouse is registered by then.
    EXPECT_EQ(raw::registrations().size(), 2u);
    EXPECT_EQ(current_proc(), as_long(&mouse::capture_window_proc));
    EXPECT_EQ(send(kWmKeyDown, 0, 0), kGameAnswer);
}

TEST_F(Mouse, ReleaseGivesTheGameItsProcedureBack) {
    mouse::set_capture(true);
    mouse::set_capture(false);
    mouse::release_window();
    EXPECT_EQ(current_proc(), as_long(&game_proc));
    EXPECT_EQ(mouse::subclassed_window(), nullptr);
    // Nothing left to release.
    mouse::release_window();
    EXPECT_EQ(current_proc(), as_long(&game_proc));
}

TEST_F(Mouse, ReleaseNeverRemovesAProcedureInstalledOnTop) {
    mouse::set_capture(true);
    sim::user::set_window_long_ptr_w(window(), kGwlpWndProc, as_long(&other_proc));
    mouse::set_capture(false);
    // Writing the game's procedure back here would cut other_proc out of the chain. Release
    // therefore leaves the window alone, and ours must go on forwarding to the game.
    mouse::release_window();
    EXPECT_EQ(current_proc(), as_long(&other_proc));
    // The chain still works: the other procedure, ours, then the game's.
    EXPECT_EQ(send(kWmKeyDown, 0, 0), kGameAnswer);
    EXPECT_EQ(g_other_messages, std::vector<u32>{kWmKeyDown});
    EXPECT_EQ(g_game_messages, std::vector<u32>{kWmKeyDown});
    // Ours is back under the other one: now release may remove it.
    sim::user::set_window_long_ptr_w(window(), kGwlpWndProc, as_long(&mouse::capture_window_proc));
    mouse::release_window();
    EXPECT_EQ(current_proc(), as_long(&game_proc));
}

TEST_F(Mouse, ForeignForegroundWindowIsNotTouched) {
    void* foreign = reinterpret_cast<void*>(uintptr_t{0x20020});
    // Any process id but our own makes the window foreign.
    sim::Process::get().add_window(foreign, 1234, static_cast<uint32_t>(::getpid()) + 1);
    sim::user::set_window_long_ptr_w(foreign, kGwlpWndProc, as_long(&game_proc));
    sim::Process::get().set_foreground_window(foreign);
    EXPECT_FALSE(mouse::foreground_is_ours().ours);
    mouse::set_capture(true);
    EXPECT_EQ(mouse::subclassed_window(), nullptr);
    EXPECT_TRUE(raw::registrations().empty());
    EXPECT_EQ(sim::user::get_window_long_ptr_w(foreign, kGwlpWndProc), as_long(&game_proc));
    // Back to our window in the foreground: the next switch on subclasses it.
    sim::Process::get().set_foreground_window(window());
    mouse::set_capture(false);
    mouse::set_capture(true);
    EXPECT_EQ(mouse::subclassed_window(), window());
    mouse::Foreground fg = mouse::foreground_is_ours();
    EXPECT_TRUE(fg.ours);
    EXPECT_EQ(fg.window, window());
}

TEST_F(Mouse, NoForegroundWindowSubclassesNothing) {
    sim::Process::get().set_foreground_window(nullptr);
    mouse::set_capture(true);
    EXPECT_EQ(mouse::subclassed_window(), nullptr);
    EXPECT_EQ(current_proc(), as_long(&game_proc));
}

TEST_F(Mouse, WindowWithoutProcedureOrWithOursAlreadyIsLeftAlone) {
    // With 0 there is no procedure to pass messages on to. With ours already installed, saving it
    // as the previous one would make it call itself without end.
    const i64 procs[] = {0, as_long(&mouse::capture_window_proc)};
    for (i64 proc : procs) {
        mouse::reset_for_tests();
        sim::user::set_window_long_ptr_w(window(), kGwlpWndProc, proc);
        mouse::set_capture(true);
        EXPECT_EQ(mouse::subclassed_window(), nullptr) << proc;
        EXPECT_EQ(current_proc(), proc);
    }
}

TEST_F(Mouse, WithoutTheRawInputFunctionsNothingIsSubclassed) {
    struct Case {
        bool with_register;
        bool with_get;
    };
    // Each way of missing at least one of the two functions. One alone is not enough, so neither
    // the window nor the registration may be touched.
    const Case cases[] = {{false, true}, {true, false}, {false, false}};
    for (const Case& c : cases) {
        mouse::reset_for_tests();
        raw::install(c.with_register, c.with_get);
        mouse::set_capture(true);
        EXPECT_EQ(mouse::subclassed_window(), nullptr);
        EXPECT_EQ(current_proc(), as_long(&game_proc));
        EXPECT_TRUE(raw::registrations().empty());
    }
    // Found later: the next switch on looks them up again.
    mouse::set_capture(false);
    raw::install();
    mouse::set_capture(true);
    EXPECT_EQ(mouse::subclassed_window(), window());
}

}  // namespace
}  // namespace orvix
