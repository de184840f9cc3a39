// The exported entry points: the busy flag, the state word, early init, the
// Game table slot, the clock and the input hook's register hand-over.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "rt/host.h"
#include "tests/native/support.h"

namespace orvix {
namespace {

using test::log_lines;
using test::queue;

// Drives the exported entry points against a simulated Host and game and checks what each answers
// and logs. A test builds a sim::World, often a TestMod, and sets link table fields or callbacks
// before the first frame, because start-up happens there or in orvix_early_init. Later frames are
// ticks that drain the queued Actions. The link table, the Game table slot and the runtime state
// are globals, so tests work on a fresh World, and a start-up that was declined stays declined
// until one is made.
struct Counting {
    int runs = 0;
};

TEST(EntryQueue, ResultsInEveryState) {
    // Not UTF-8: -4 before anything else, even with the link table unfilled.
    {
        sim::World unfilled(false);
        // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it; 0xFF can't occur in
        // UTF-8 at all. The text check comes first, so these give -4 where a well-formed name
        // gives -3.
        EXPECT_EQ(queue("\xC3\x28"), -4);
        EXPECT_EQ(queue("\xFF"), -4);
        EXPECT_EQ(queue("toggle"), -3);  // the Host is unavailable
        unfilled.frame();                // start-up declines for good
        EXPECT_EQ(runtime::state_tag(), runtime::StateTag::inactive);
        EXPECT_EQ(queue("toggle"), -3);  // still no Host to call
    }
    // A new World has to bring the state back to before start-up, since the inactive state left by
    // the block above would otherwise last and the next frame could not reach running.
    sim::World w;
    test::TestMod mod;
    Counting c;
    mod.on_register = [&](runtime::Registration& reg) {
        reg.add_action("toggle", test::action([&](runtime::Context&) -> Status {
                           ++c.runs;
                           return ok();
                       }));
    };
    EXPECT_EQ(queue("toggle"), -3);  // before any start-up
    w.frame();
    EXPECT_EQ(runtime::state_tag(), runtime::StateTag::running);
    EXPECT_EQ(queue("nope"), -1);
    // 0 means queued, not run: the count becomes 1 only with the next frame. The two names
    // answered with -1 are not queued at all.
    EXPECT_EQ(queue("toggle"), 0);
    EXPECT_EQ(queue("Toggle"), -1);  // byte for byte
    w.frame();
    EXPECT_EQ(c.runs, 1);

    // While another call holds the busy flag the name is queued unchecked;
    // the tick that drains it reports a name no Action has.
    ASSERT_TRUE(runtime::take_busy_for_tests());
    EXPECT_EQ(queue("nope"), 0);
    EXPECT_EQ(queue("toggle"), 0);
    w.frame();  // skipped: the flag is taken
    EXPECT_EQ(c.runs, 1);
    runtime::give_busy_for_tests();
    // Both names wait through the skipped frame and are drained here: `nope` is logged and
    // `toggle` still runs after it, taking the count from 1 to 2.
    w.frame();
    EXPECT_EQ(c.runs, 2);
    // Exactly one line, because the earlier `nope` was refused with -1 while the flag was free and
    // so never reached a tick.
    EXPECT_EQ(test::count(log_lines(w), "no action `nope` to run"), 1);

    EXPECT_EQ(orvix_unload(), 0);
    EXPECT_EQ(queue("toggle"), -2);
}

TEST(EntryQueue, DeclinedStartGivesMinusTwo) {
    sim::World w;
    ORVIX_LINK.filled = 1;
    // A foreign table: the magic is wrong, so start-up declines.
    ORVIX_LINK.magic[7] = '2';
    w.frame();
    // Put back before the queue call, so the -2 comes from the remembered decline and not from a
    // magic that is still wrong.
    ORVIX_LINK.magic[7] = '1';
    EXPECT_EQ(runtime::state_tag(), runtime::StateTag::inactive);
    EXPECT_EQ(queue("toggle"), -2);
    EXPECT_TRUE(w.host().debug_output().empty());
}

TEST(EntryQueue, NullNameWithLengthIsRefused) {
    sim::World w;
    EXPECT_EQ(orvix_queue_action(nullptr, 5), -4);
    // With length 0 there are no bytes to read, so null passes as an empty name and gets the
    // answer for a Host that has not started yet, -3.
    EXPECT_EQ(orvix_queue_action(nullptr, 0), -3);
}

TEST(EntryEarlyInit, SecondCallChangesNothing) {
    sim::World w;
    test::TestMod mod;
    orvix_early_init();
    runtime::Runtime* first = runtime::running();
    ASSERT_NE(first, nullptr);
    auto lines = log_lines(w);
    // Called again before the first frame and once more after it; the Runtime pointer must stay
    // the same and each start-up line must appear once.
    orvix_early_init();
    w.frame();
    orvix_early_init();
    EXPECT_EQ(runtime::running(), first);
    auto after = log_lines(w);
    EXPECT_EQ(test::count(after, "registered early, before the game's UI loads; actions run on the first "
                                 "cheat-input call's thread"),
              1);
    EXPECT_EQ(test::count(after, "Orvix 0.2.27-beta.1 running test-mod 1.2.3 (mod 1 of 1); game timestamp 0x6af783d4"),
              1);
    // The first tick adopts the calling thread.
    EXPECT_EQ(test::count(after, "actions now run on thread " + std::to_string(w.host().thread()) +
                                     " (the previous one stopped calling)"),
              1);
}

TEST(EntryEarlyInit, AfterTheFirstFrameChangesNothing) {
    sim::World w;
    test::TestMod mod;
    w.frame();
    runtime::Runtime* first = runtime::running();
    // Here the frame has already started the Runtime, so the log names the first cheat-input
    // call's thread and must not hold the early registration line.
    orvix_early_init();
    EXPECT_EQ(runtime::running(), first);
    auto lines = log_lines(w);
    EXPECT_EQ(test::count(lines, "running actions on thread " + std::to_string(w.host().thread()) +
                                     " (the thread of the first cheat-input call)"),
              1);
    EXPECT_EQ(test::count(lines, "registered early, before the game's UI loads; actions run on the first "
                                 "cheat-input call's thread"),
              0);
}

TEST(EntryGameTable, OnlyWellFormedTablesAreAccepted) {
    sim::World w;
    GameTable good = *w.game().game_table();
    // Also well formed, and differing from `good` in one import cell, so it must be able to
    // replace it. Tables are told apart by address below, as host::game_table() returns the
    // pointer taken from the slot.
    GameTable later = good;
    later.import_cells[0] = 0x1234;
    GameTable version2 = good;
    version2.version = 2;
    GameTable bad_magic = good;
    bad_magic.magic[0] = 'X';

    ORVIX_GAME_TABLE = &version2;
    orvix_early_init();
    // Nothing was accepted before, so a refused table leaves null. Once `good` is in, a refused or
    // null slot leaves the last accepted table in place.
    EXPECT_EQ(host::game_table(), nullptr);
    ORVIX_GAME_TABLE = &good;
    w.frame();
    EXPECT_EQ(host::game_table(), &good);
    ORVIX_GAME_TABLE = &bad_magic;
    w.frame();
    EXPECT_EQ(host::game_table(), &good);
    ORVIX_GAME_TABLE = nullptr;
    w.frame();
    EXPECT_EQ(host::game_table(), &good);
    ORVIX_GAME_TABLE = &later;
    w.frame();
    EXPECT_EQ(host::game_table(), &later);
}

TEST(EntryClock, MicrosecondsFromTheCounter) {
    sim::World w;
    // No frame runs in this test, so the link is made active by hand before the clock is read.
    host::set_active_link(&ORVIX_LINK);
    struct Case {
        i64 counter;
        i64 frequency;
        // The counter times 10^6 over the frequency, rounded down, with the counter's bits read as
        // unsigned; a frequency of zero or less gives 0. For 39'999'999 at 10'000'000 that is 3
        // whole seconds plus 999'999.9 microseconds, cut to 3'999'999.
        u64 want;
    } cases[] = {
        {10'000'000, 10'000'000, 1'000'000},
        {123, 1'000'000, 123},
        // The product needs more than 64 bits.
        {i64{0x7FFFFFFFFFFFFFFF}, 10'000'000,
         static_cast<u64>(static_cast<unsigned __int128>(0x7FFFFFFFFFFFFFFFull) * 1'000'000u / 10'000'000u)},
        {i64{0x7FFFFFFFFFFFFFFF}, 3, static_cast<u64>(static_cast<unsigned __int128>(0x7FFFFFFFFFFFFFFFull) *
                                                      1'000'000u / 3u)},
        // A remainder just short of the next microsecond.
        {39'999'999, 10'000'000, 3'999'999},
        {i64{-1}, 10'000'000,
         static_cast<u64>(static_cast<unsigned __int128>(~0ull) * 1'000'000u / 10'000'000u)},
        // A frequency whose remainder × 10^6 would not fit 64 bits.
        {i64{0x7FFFFFFFFFFFFFFF}, 20'000'000'000'000,
         static_cast<u64>(static_cast<unsigned __int128>(0x7FFFFFFFFFFFFFFFull) * 1'000'000u / 20'000'000'000'000u)},
        {5'000, 0, 0},
        {5'000, -1, 0},
        // Ten counts a microsecond, the frequency of nearly every machine:
        // whole microseconds cut, from a counter of 0 to one with its top bit set.
        {0, 10'000'000, 0},
        {9, 10'000'000, 0},
        {10, 10'000'000, 1},
        {19, 10'000'000, 1},
        {i64{0x7FFFFFFFFFFFFFFF}, 10'000'000, 922'337'203'685'477'580u},
        {i64{-1}, 10'000'000, 1'844'674'407'370'955'161u},
        {i64{-10}, 10'000'000, 1'844'674'407'370'955'160u},
        // Its neighbours take the general way.
        {10'000'001, 10'000'001, 1'000'000},
        {99'999'990, 9'999'999, 10'000'000},
        {99'999'989, 9'999'999, 9'999'999},
    };
    for (const Case& c : cases) {
        w.host().set_counter_raw(c.counter, c.frequency);
        EXPECT_EQ(host::clock_us(), c.want) << c.counter << " / " << c.frequency;
    }
}

TEST(EntryClock, ZeroFrequencyKeepsEveryFrameAtZero) {
    sim::World w;
    test::TestMod mod;
    std::vector<u64> seen;
    mod.on_register = [&](runtime::Registration& reg) {
        reg.add_action("probe", test::action([&](runtime::Context& ctx) -> Status {
                           seen.push_back(ctx.now_ms);
                           return ok();
                       }));
    };
    // The counter is not zero, so the zeros seen below come from the frequency. It is set before
    // the first frame so that start-up reads it too.
    w.host().set_counter_raw(123456789, 0);
    w.frame();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(queue("probe"), 0);
        w.frame();
    }
    // Three entries also prove that the Action ran once in each tick; the start-up frame adds
    // none, as nothing was queued yet.
    EXPECT_EQ(seen, (std::vector<u64>{0, 0, 0}));
}

TEST(EntryModSlot, ReadsIndexAndCount) {
    struct Case {
        u32 raw;
        u16 index;
        u16 count;
        const char* banner;
    } cases[] = {
        {0, 0, 1, "(mod 1 of 1)"},
        {(3u << 16) | 1u, 1, 3, "(mod 2 of 3)"},
        {(3u << 16) | 2u, 2, 3, "(mod 3 of 3)"},
        {0x0000FFFFu, 0xFFFF, 1, "(mod 0 of 1)"},  // the position is kept to 16 bits
    };
    for (const Case& c : cases) {
        // The low 16 bits are the index and the high 16 the count, so 0x00030001 is index 1 of 3.
        // A count of 0 reads as 1. The banner shows index + 1, which for 0xFFFF wraps to 0.
        host::ModSlot s = host::mod_slot(c.raw);
        EXPECT_EQ(s.index, c.index);
        EXPECT_EQ(s.count, c.count);
        sim::World w;
        test::TestMod mod;
        ORVIX_LINK.mod_slot = c.raw;
        w.frame();
        // A mod that shares the game with others logs to a file of its own name; a single one
        // writes orvix.log.
        std::string file = c.count > 1 ? "mods/test-mod.log" : "orvix.log";
        std::vector<std::string> lines = log_lines(w, file);
        ASSERT_FALSE(lines.empty()) << c.raw;
        EXPECT_NE(lines[0].find(c.banner), std::string::npos) << lines[0];
    }
}

// The game's handler as the hook reaches it: every argument register must
// arrive as the game passed it.
struct Seen {
    u64 a, c;
    double b, d;
    double e, f;
    u64 g, h;
    int calls = 0;
};
// Global because the handlers are reached through a bare address and get only the game's
// arguments. Tests clear it before use.
Seen g_seen;

// Integers in positions one and three, doubles in two and four. record_other has them the other
// way round, so between them each position is tried with both kinds of register.
ORVIX_WINAPI u64 record_mixed(u64 a, double b, u64 c, double d) {
    g_seen.a = a;
    g_seen.b = b;
    g_seen.c = c;
    g_seen.d = d;
    ++g_seen.calls;
    // Differs on each call, 0xC0FFEE0001 first, so a stale or overwritten return value would show.
    return 0xC0FFEE0000 + static_cast<u64>(g_seen.calls);
}

ORVIX_WINAPI double record_other(double e, u64 g, double f, u64 h) {
    g_seen.e = e;
    g_seen.g = g;
    g_seen.f = f;
    g_seen.h = h;
    ++g_seen.calls;
    return e + f;
}

TEST(EntryInputHook, HandsEveryArgumentRegisterOverIntact) {
    sim::World w;
    test::TestMod mod;
    g_seen = {};
    ORVIX_LINK.game_handler = reinterpret_cast<u64>(&record_mixed);
    using Mixed = ORVIX_WINAPI u64 (*)(u64, double, u64, double);
    // Called through the handler's own signature, so the compiler puts the arguments where the
    // game would and reads the result from the matching register.
    auto hook = reinterpret_cast<Mixed>(&orvix_input_hook);
    for (int frame = 0; frame < 3; ++frame) {  // start-up, then ticks
        u64 result = hook(0x1111222233334444ull + frame, 1.5 + frame, 0x5555666677778888ull, -2.25);
        EXPECT_EQ(result, 0xC0FFEE0000u + static_cast<u64>(frame + 1));
        EXPECT_EQ(g_seen.a, 0x1111222233334444ull + frame);
        EXPECT_EQ(g_seen.b, 1.5 + frame);
        EXPECT_EQ(g_seen.c, 0x5555666677778888ull);
        EXPECT_EQ(g_seen.d, -2.25);
    }
    // Swapped with the Runtime already running: the hook has to use the table's current handler,
    // and this one returns a double.
    ORVIX_LINK.game_handler = reinterpret_cast<u64>(&record_other);
    using Other = ORVIX_WINAPI double (*)(double, u64, double, u64);
    auto hook2 = reinterpret_cast<Other>(&orvix_input_hook);
    EXPECT_EQ(hook2(0.125, 7, 1e300, 9), 0.125 + 1e300);
    EXPECT_EQ(g_seen.e, 0.125);
    EXPECT_EQ(g_seen.g, 7u);
    EXPECT_EQ(g_seen.f, 1e300);
    EXPECT_EQ(g_seen.h, 9u);
    EXPECT_EQ(runtime::state_tag(), runtime::StateTag::running);
}

TEST(EntryInputHook, UnfilledTableStaysSilentForGood) {
    sim::World w(false);
    test::TestMod mod;
    g_seen = {};
    ORVIX_LINK.game_handler = reinterpret_cast<u64>(&record_mixed);
    using Mixed = ORVIX_WINAPI u64 (*)(u64, double, u64, double);
    auto hook = reinterpret_cast<Mixed>(&orvix_input_hook);
    for (int i = 0; i < 5; ++i) hook(1, 2, 3, 4);
    EXPECT_EQ(runtime::state_tag(), runtime::StateTag::inactive);
    // Filling the table later does not wake the mod up.
    w.host().fill();
    w.game().link(ORVIX_LINK);
    // Stored again after the table is filled and linked, so the next five calls still land in
    // record_mixed whatever those steps wrote.
    ORVIX_LINK.game_handler = reinterpret_cast<u64>(&record_mixed);
    for (int i = 0; i < 5; ++i) hook(1, 2, 3, 4);
    // Five calls before the table was filled and five after: the game's handler is reached each
    // time although the mod stays inactive.
    EXPECT_EQ(g_seen.calls, 10);
    EXPECT_EQ(runtime::state_tag(), runtime::StateTag::inactive);
    EXPECT_TRUE(w.host().debug_output().empty());
    EXPECT_FALSE(sim::file_exists(w.host().folder() / "orvix.log"));
    // The table is filled by now, so the declined start answers -2, not the -3 of a Host that
    // can't be reached.
    EXPECT_EQ(queue("toggle"), -2);
}

}  // namespace
}  // namespace orvix
