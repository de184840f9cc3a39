// The Frame tick: which thread runs Actions, start hooks, timers, Actions
// and their outcomes, registration, unload.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/native/support.h"

namespace orvix {
namespace {

using test::count;
using test::log_lines;
using test::queue;

// Drives the runtime through simulated frames, with the thread and the millisecond clock set
// before each one, and reads the outcome from recorded runs, log lines and the return codes of the
// exported functions. In the fixture tests a test fills `extra`, calls `start()` so that
// registration happens, then queues presses or sets the player cell and sends frames. Time moves
// only as the test says, so limits such as 500 or 2000 ms are checked to the millisecond. The
// unload tests at the end use no fixture: they hold the runtime's busy flag themselves and let the
// sleep callback decide how the wait goes.
constexpr u32 kA = 1001;
constexpr u32 kB = 2002;

class Tick : public ::testing::Test {
protected:
    void SetUp() override {
        // The callback is only stored at this point and runs during start-up, so a test has to
        // assign `extra` before it calls `start()`; a later assignment would register nothing.
        mod.on_register = [this](runtime::Registration& reg) {
            reg.add_action("press", test::action([this](runtime::Context& ctx) -> Status {
                               // Recording both thread and time lets one comparison show where an
                               // action ran, when, and how often.
                               runs.push_back({w.host().thread(), ctx.now_ms});
                               return ok();
                           }));
            // Runs after `press` is registered, so a test that adds another `press` supplies the
            // duplicate, not the one that is kept.
            if (extra) extra(reg);
        };
    }

    // The first frame runs start-up on A; the ticks follow.
    void start() { frame(kA, 999); }

    // One frame on a thread at a time in milliseconds.
    void frame(u32 thread, u64 ms) {
        // Thread and clock must be set before `w.frame()`, because the tick inside it works with
        // both. The clock takes microseconds: 1016 ms becomes 1016000.
        w.host().set_thread(thread);
        w.host().set_time_us(ms * 1000);
        w.frame();
    }

    std::vector<std::string> lines() { return log_lines(w); }

    struct Run {
        u32 thread;
        u64 ms;
        bool operator==(const Run&) const = default;
    };
    sim::World w;
    test::TestMod mod;
    std::vector<Run> runs;
    std::function<void(runtime::Registration&)> extra;
};

// `count` compares whole lines, so this text and the one in `now_run` must match the runtime's log
// wording exactly.
std::string also_ran(u32 t) {
    return "the cheat-input handler also ran on thread " + std::to_string(t) +
           "; presses seen there are queued for the home thread";
}
std::string now_run(u32 t) {
    return "actions now run on thread " + std::to_string(t) + " (the previous one stopped calling)";
}

// B ticks 4 and 9 ms after A's last tick at 1016, far too soon to replace it, so both presses are
// handed over. They merge into one run at A's next tick, 1032, and the tick at 1048 finds nothing
// left.
TEST_F(Tick, PressesOnAnotherThreadRunOnTheHomeThread) {
    start();
    frame(kA, 1000);
    frame(kA, 1016);
    ASSERT_EQ(queue("press"), 0);
    frame(kB, 1020);  // B drains the queue but may not run Actions
    EXPECT_TRUE(runs.empty());
    ASSERT_EQ(queue("press"), 0);
    frame(kB, 1025);  // the same press twice is handed over once
    frame(kA, 1032);
    EXPECT_EQ(runs, (std::vector<Run>{{kA, 1032}}));
    frame(kA, 1048);
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_EQ(count(lines(), also_ran(kB)), 1);
    EXPECT_EQ(count(lines(), now_run(kB)), 0);
}

// The limit is exclusive: a gap of exactly 500 ms keeps A as home thread, 501 ms gives the role to
// B. B's tick at 1500 must not count as a sign of life from A, or the one at 1501 would not take
// over.
TEST_F(Tick, HomeThreadIsReplacedOnlyAfterMoreThan500ms) {
    start();
    frame(kA, 1000);
    frame(kB, 1500);  // 500 ms: A still counts as alive
    EXPECT_EQ(count(lines(), also_ran(kB)), 1);
    EXPECT_EQ(count(lines(), now_run(kB)), 0);
    frame(kB, 1501);  // 501 ms since A's last tick
    EXPECT_EQ(count(lines(), now_run(kB)), 1);
    ASSERT_EQ(queue("press"), 0);
    frame(kB, 1510);
    EXPECT_EQ(runs, (std::vector<Run>{{kB, 1510}}));
    // A is now the foreign one.
    frame(kA, 1520);
    // B ticked at 1510, only 10 ms earlier, so A doesn't get its role back and is reported as
    // foreign in its turn.
    EXPECT_EQ(count(lines(), also_ran(kA)), 1);
}

// The age of a press counts from the tick in which B took it: 3101 - 1100 = 2001 ms, one over the
// limit. A's own silence of 2101 ms doesn't cost it the home role, because no other thread ticks
// after A has been silent for more than 500 ms.
TEST_F(Tick, HandedOverPressesExpireAfter2000ms) {
    start();
    frame(kA, 1000);
    ASSERT_EQ(queue("press"), 0);
    frame(kB, 1100);  // A is alive: the press is handed over
    frame(kA, 3101);  // A's next tick comes 2001 ms after B saw the press
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(count(lines(), "dropped 1 hotkey press(es) queued on another thread for over 2000 ms"), 1);
}

// The other side of the same limit: 3100 - 1100 is exactly 2000 ms, and the press still runs.
TEST_F(Tick, PressesAt2000msStillRun) {
    start();
    frame(kA, 1000);
    ASSERT_EQ(queue("press"), 0);
    frame(kB, 1100);
    frame(kA, 3100);
    EXPECT_EQ(runs, (std::vector<Run>{{kA, 3100}}));
    // Searches for the bare word, so a drop message with any count in it would fail the test.
    for (const std::string& l : lines()) EXPECT_EQ(l.find("dropped"), std::string::npos) << l;
}

TEST_F(Tick, OnlyTheFirstFiveHomeChangesAreReported) {
    orvix_early_init();  // no home thread yet: the first tick adopts
    u64 t = 10;
    // Steps of 600 ms exceed the 500 ms limit, so each frame changes the home thread. The first
    // adoption counts as change 1, which makes seven changes from 10 to 3610 ms; the last two, to
    // B and to A, go unreported.
    u32 threads[] = {kA, kB, kA, kB, kA, kB, kA};
    for (u32 th : threads) {
        frame(th, t);
        t += 600;
    }
    int reported = 0;
    for (const std::string& l : lines())
        if (l.rfind("actions now run on thread ", 0) == 0) ++reported;
    EXPECT_EQ(reported, 5);
    std::vector<std::string> l = lines();
    EXPECT_EQ(count(l, now_run(kA)), 3);  // changes 1, 3, 5
    EXPECT_EQ(count(l, now_run(kB)), 2);  // changes 2, 4
}

TEST_F(Tick, ForeignThreadsAreReportedOnceAndAtMostEight) {
    start();
    frame(kA, 1000);
    // Twelve foreign threads tick twice each. The second tick of a thread must add no line, and
    // threads after the eighth must add none at all. A ticks in every round, so that it stays the
    // home thread and no takeover mixes in.
    for (u32 i = 0; i < 12; ++i) {
        frame(5000 + i, 1001 + i);
        frame(5000 + i, 1001 + i);
        frame(kA, 1001 + i);
    }
    int reported = 0;
    for (const std::string& l : lines())
        if (l.rfind("the cheat-input handler also ran on thread ", 0) == 0) ++reported;
    EXPECT_EQ(reported, 8);
}

TEST_F(Tick, StartHooksWaitForThePlayerAndRunOnce) {
    int ran = 0;
    extra = [&](runtime::Registration& reg) {
        reg.add_start_hook(test::start_hook([&](runtime::Context&) -> Status {
            ++ran;
            return ok();
        }));
        // A failing hook counts as run: its message is expected once although another frame
        // follows, so it isn't tried again.
        reg.add_start_hook(test::start_hook([&](runtime::Context&) -> Status { return Error::failed("no camera"); }));
    };
    start();
    frame(kA, 1000);
    frame(kA, 1016);
    EXPECT_EQ(ran, 0);
    // A non-zero value in the player cell is what releases the start hooks. The two frames before
    // it ran none, the frame at 1032 runs both, and the one at 1048 repeats neither.
    w.game().put<u64>(sim::GameImage::kPlayerCell, 0x7F0012345670ull);
    frame(kA, 1032);
    frame(kA, 1048);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(count(lines(), "start hook failed: failed: no camera"), 1);
}

TEST_F(Tick, StartHooksNeverRunOnAForeignThread) {
    int ran = 0;
    extra = [&](runtime::Registration& reg) {
        reg.add_start_hook(test::start_hook([&](runtime::Context&) -> Status {
            ++ran;
            return ok();
        }));
    };
    start();
    frame(kA, 1000);
    w.game().put<u64>(sim::GameImage::kPlayerCell, 1);
    // The player is already there, so only the thread can hold the hook back. It stays pending and
    // runs on A one millisecond later.
    frame(kB, 1001);
    EXPECT_EQ(ran, 0);
    frame(kA, 1002);
    EXPECT_EQ(ran, 1);
}

// Timers are added through a start hook, as the mod adds its own.
TEST_F(Tick, TimersRunByDueTimeThenIdentifierAndRepeat) {
    std::vector<std::pair<int, u64>> fired;
    // Kept from inside the hook so that the test can count the remaining timers after the last
    // frame.
    runtime::Schedule* schedule = nullptr;
    extra = [&](runtime::Registration& reg) {
        reg.add_start_hook(test::start_hook([&](runtime::Context& ctx) -> Status {
            schedule = &ctx.runtime.schedule;
            auto add = [&](int tag, u64 period, bool repeat, u64 every) {
                // `tag`, `repeat` and `every` are captured by value because the timer runs long
                // after this call of `add` has returned; `fired` lives in the test body and can be
                // a reference.
                ctx.runtime.schedule.add_timer(test::timer([&fired, tag, repeat, every](runtime::Context&, u64 now) {
                                                   fired.push_back({tag, now});
                                                   // The next due time is absolute and counts from the
                                                   // actual run, not from the missed due time: timer 2
                                                   // runs late at 1040 and is next due at 1056, not at
                                                   // 1026.
                                                   return runtime::TimerAnswer{repeat, now + every};
                                               }),
                                               ctx.now_ms, period);
            };
            add(1, 30, false, 0);   // id 1, due 1030
            add(2, 10, true, 16);   // id 2, due 1010, every 16 ms
            add(3, 30, false, 0);   // id 3, due 1030
            add(4, 5, false, 0);    // id 4, due 1005
            return ok();
        }));
    };
    // Set before start-up, so that the hook runs in the frame at 1000 and the due times count from
    // there.
    w.game().put<u64>(sim::GameImage::kPlayerCell, 1);
    start();
    frame(kA, 1000);
    EXPECT_TRUE(fired.empty());
    // Timer 2 is 30 ms late, yet runs once in this frame: missed periods are not made up for.
    frame(kA, 1040);  // all due: 4 (1005), 2 (1010), 1 and 3 (1030, by id)
    EXPECT_EQ(fired, (std::vector<std::pair<int, u64>>{{4, 1040}, {2, 1040}, {1, 1040}, {3, 1040}}));
    fired.clear();
    frame(kA, 1055);  // 2 is due at 1056
    EXPECT_TRUE(fired.empty());
    frame(kA, 1056);
    EXPECT_EQ(fired, (std::vector<std::pair<int, u64>>{{2, 1056}}));
    ASSERT_NE(schedule, nullptr);
    // Timers that answered with `repeat` false are gone; only the repeating timer 2 remains.
    EXPECT_EQ(schedule->timer_count(), 1u);
}

TEST_F(Tick, CancelledTimersDoNotRun) {
    std::vector<int> fired;
    // Both identifiers are known only once `add_timer` has returned, so the timers capture them by
    // reference and read them when they run.
    u64 victim = 0;
    u64 self = 0;
    extra = [&](runtime::Registration& reg) {
        reg.add_start_hook(test::start_hook([&](runtime::Context& ctx) -> Status {
            runtime::Schedule& s = ctx.runtime.schedule;
            // The first cancels the second, which is due in the same tick.
            s.add_timer(test::timer([&](runtime::Context& c, u64 now) {
                            fired.push_back(1);
                            // Both timers are already due in this tick, so the schedule has to
                            // honour a cancellation made while it is working through the due ones.
                            c.runtime.schedule.cancel_timer(victim);
                            return runtime::TimerAnswer{true, now + 10};
                        }),
                        ctx.now_ms, 5);
            victim = s.add_timer(test::timer([&](runtime::Context&, u64 now) {
                                     fired.push_back(2);
                                     return runtime::TimerAnswer{true, now + 10};
                                 }),
                                 ctx.now_ms, 6);
            // A timer that cancels itself while it runs is released after it.
            self = s.add_timer(test::timer([&fired, &self](runtime::Context& c, u64 now) {
                                   fired.push_back(3);
                                   c.runtime.schedule.cancel_timer(self);
                                   // Asks to repeat at once, but the cancellation made during the
                                   // run wins; otherwise a second 3 would appear at 1030.
                                   return runtime::TimerAnswer{true, now + 1};
                               }),
                               ctx.now_ms, 7);
            return ok();
        }));
    };
    w.game().put<u64>(sim::GameImage::kPlayerCell, 1);
    start();
    frame(kA, 1000);
    frame(kA, 1010);
    frame(kA, 1030);
    // At 1010 timer 1 (due 1005) cancels timer 2 (due 1006), then timer 3 (due 1007) runs and
    // cancels itself. Timer 1 is next due at 1020 and runs in the frame at 1030.
    EXPECT_EQ(fired, (std::vector<int>{1, 3, 1}));
}

TEST_F(Tick, ModelStreamingActionsWaitThenFinish) {
    u64 ready_at = 0;
    extra = [&](runtime::Registration& reg) {
        reg.add_action("spawn", test::action([&](runtime::Context& ctx) -> Status {
                           // `ModelStreaming` is no final failure: the runtime calls the action
                           // again in later ticks until it succeeds or the wait has lasted too
                           // long.
                           if (ctx.now_ms < ready_at) return Error(Error::Kind::ModelStreaming);
                           return ok();
                       }));
        reg.add_action("never", test::action([&](runtime::Context&) -> Status {
                           return Error(Error::Kind::ModelStreaming);
                       }));
    };
    start();
    frame(kA, 1000);
    ready_at = 2200;
    ASSERT_EQ(queue("spawn"), 0);
    // The first attempt at 1000 starts the wait and the one at 2200 succeeds, hence the 1200 ms in
    // the log. The request at 1500 joins the running wait, so neither line appears twice.
    for (u64 t = 1000; t <= 2300; t += 100) {
        if (t == 1500) ASSERT_EQ(queue("spawn"), 0);  // asked again while waiting: no second attempt
        frame(kA, t);
    }
    auto l = lines();
    EXPECT_EQ(count(l, "action `spawn`: waiting for a model to stream in"), 1);
    EXPECT_EQ(count(l, "action `spawn` done after waiting 1200 ms"), 1);

    ASSERT_EQ(queue("never"), 0);
    // Covers 5100 ms, by the end of which the runtime must have given up. The test doesn't pin
    // down the exact tick, only that the failure is logged once.
    for (u64 t = 3000; t <= 8100; t += 100) frame(kA, t);
    l = lines();
    EXPECT_EQ(count(l, "action `never`: waiting for a model to stream in"), 1);
    EXPECT_EQ(count(l, "action `never` failed: the model did not stream in in time"), 1);
}

TEST_F(Tick, FailingActionsAreLoggedAndStayRegistered) {
    int calls = 0;
    extra = [&](runtime::Registration& reg) {
        reg.add_action("broken", test::action([&](runtime::Context&) -> Status {
                           ++calls;
                           return Error::io("disk full");
                       }));
    };
    start();
    frame(kA, 1000);
    ASSERT_EQ(queue("broken"), 0);
    ASSERT_EQ(queue("broken"), 0);  // twice in one tick runs once
    frame(kA, 1010);
    // Queueing still returns 0 after the failure, which shows that the action kept its
    // registration. Three requests in two ticks make two calls and two log lines.
    ASSERT_EQ(queue("broken"), 0);
    frame(kA, 1020);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(count(lines(), "action `broken` failed: file error: disk full"), 2);
}

TEST_F(Tick, RegistrationProblemsBecomeConfigLines) {
    // A rejected name is no error for the caller; it shows only as a log line. The four cases are
    // an upper-case letter, an empty name, a name the fixture has already registered, and a valid
    // name with digits and an underscore.
    extra = [&](runtime::Registration& reg) {
        reg.add_action("Toggle", test::action([](runtime::Context&) -> Status { return ok(); }));
        reg.add_action("", test::action([](runtime::Context&) -> Status { return ok(); }));
        reg.add_action("press", test::action([](runtime::Context&) -> Status { return ok(); }));
        reg.add_action("reset_view2", test::action([](runtime::Context&) -> Status { return ok(); }));
    };
    start();
    frame(kA, 1000);
    // The whole log in its exact order, so any line added to or moved within start-up has to be
    // changed here too. Registration problems come before the list of accepted actions.
    std::vector<std::string> want = {
        "Orvix 0.2.27-beta.1 running test-mod 1.2.3 (mod 1 of 1); game timestamp 0x6af783d4",
        "config: embedded 0 bytes, orvix.toml not found",
        "mod: test-mod 1.2.3",
        "config: action name `Toggle` is not lower-case letters, digits and `_`; not registered",
        "config: action name `` is not lower-case letters, digits and `_`; not registered",
        "config: action `press` registered twice; keeping the first",
        "action `press` (unbound)",
        "action `reset_view2` (unbound)",
        "running actions on thread 1001 (the thread of the first cheat-input call)",
        "bus: at 0x4f5256000000, mod slot 0 (generation 1), 1 export(s); 0 other mod(s) running",
        "speech: this mod draws every mod's speech lines",
    };
    EXPECT_EQ(lines(), want);
}

TEST_F(Tick, UnloadTearsDownOnceAndInOrder) {
    std::vector<std::string> order;
    extra = [&](runtime::Registration& reg) {
        reg.add_unload_hook(test::unload_hook([&](runtime::Context&) -> Status {
            order.push_back("first");
            // The failure is logged but must not stop the tear-down: the second hook still runs
            // and unload still returns 0.
            return Error::failed("stuck");
        }));
        reg.add_unload_hook(test::unload_hook([&](runtime::Context&) -> Status {
            order.push_back("second");
            return ok();
        }));
    };
    start();
    frame(kA, 1000);
    EXPECT_EQ(orvix_unload(), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    auto l = lines();
    // Needs at least three lines in the log, which start-up has already written by then.
    std::vector<std::string> tail(l.end() - 3, l.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"unloading: a hot-reload host stops this copy of the mod",
                                              "unload hook failed: failed: stuck", "unloaded"}));
    // A repeated unload answers 1, as nothing is running any more, and a press is refused with -2.
    // A later frame is still harmless and logs nothing.
    EXPECT_EQ(orvix_unload(), 1);
    EXPECT_EQ(queue("press"), -2);
    size_t before = lines().size();
    frame(kA, 1100);
    EXPECT_EQ(lines().size(), before);
}

// No frame has run, so there is no runtime to stop: unload answers 1 and leaves no trace in the
// debug output.
TEST(Unload, BeforeStartUpWritesNothing) {
    sim::World w;
    EXPECT_EQ(orvix_unload(), 1);
    EXPECT_TRUE(w.host().debug_output().empty());
    sim::World unfilled(false);
    EXPECT_EQ(orvix_unload(), 1);
}

TEST(Unload, WaitsForABusyFlagHeldElsewhere) {
    sim::World w;
    test::TestMod mod;
    w.frame();
    // The test takes the flag itself and so plays the part of a tick in progress on another
    // thread.
    ASSERT_TRUE(runtime::take_busy_for_tests());
    // The other thread's tick ends after about 10 ms, once unload has begun
    // to wait: the wait then ends with that thread, however slowly a loaded
    // machine runs either of them.
    static std::atomic<bool> waiting{false};
    static std::atomic<bool> released{false};
    // Holds the first sleep until the flag is free. Without this the retries could run out before
    // a slowly scheduled thread gets to release it. Neither lambda captures anything, which is why
    // the two flags are static.
    w.host().on_sleep = [](uint32_t) {
        waiting = true;
        while (!released) std::this_thread::yield();
    };
    std::thread other([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        while (!waiting) std::this_thread::yield();
        // The flag is given back before `released` is set, so unload finds it free as soon as its
        // sleep returns.
        runtime::give_busy_for_tests();
        released = true;
    });
    // An `EXPECT`, not an `ASSERT`: returning early would destroy a thread that is still joinable,
    // which ends the whole process.
    EXPECT_EQ(orvix_unload(), 0);
    other.join();
    EXPECT_GE(w.host().sleep_calls(), 1u);
}

// A sleep of 1 ms lasts a whole timer tick on most machines, about 15.6 ms:
// the attempts stop once 250 ms have passed by the clock, so that a Host
// calling on the ticking thread's behalf is answered within a quarter of a
// second, not after four.
TEST(Unload, TheWaitForTheBusyFlagIsBoundByTheClock) {
    sim::World w;
    test::TestMod mod;
    w.frame();
    ASSERT_TRUE(runtime::take_busy_for_tests());
    // Each sleep moves the simulated clock by 16 ms, so 16 sleeps reach 256 ms, the first step
    // past 250. Counting 250 attempts instead would take 4000 ms.
    w.host().on_sleep = [](uint32_t) { sim::Host::get().advance_ms(16); };
    const u64 from = w.host().time_us() / 1000;
    EXPECT_EQ(orvix_unload(), -1);
    const u64 waited = w.host().time_us() / 1000 - from;
    EXPECT_GE(waited, 250u);
    EXPECT_LT(waited, 400u);
    // Giving up with -1 leaves the runtime running and untouched, so the same unload succeeds once
    // the flag is back.
    EXPECT_EQ(runtime::state_tag(), runtime::StateTag::running);
    runtime::give_busy_for_tests();
    w.host().on_sleep = nullptr;
    EXPECT_EQ(orvix_unload(), 0);
}

TEST(Unload, GivesUpAfter250Retries) {
    sim::World w;
    test::TestMod mod;
    w.frame();
    ASSERT_TRUE(runtime::take_busy_for_tests());
    // This callback moves no time, so the number of retries has to end the wait instead of the
    // clock.
    w.host().on_sleep = [](uint32_t) {};
    EXPECT_EQ(orvix_unload(), -1);
    EXPECT_EQ(w.host().sleep_calls(), 250u);
    EXPECT_EQ(runtime::state_tag(), runtime::StateTag::running);
    runtime::give_busy_for_tests();
    EXPECT_EQ(orvix_unload(), 0);
}

}  // namespace
}  // namespace orvix
