// `orvix_queue_action` from eight threads at once, before start-up, while
// the game thread ticks, and across an unload: every name queued is run or
// reported by a tick, an Action runs at most once in a tick however many
// times it was asked for, and each call answers as the exports promise.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/native/support.h"

namespace orvix {
namespace {

constexpr int kThreads = 8;
// Not UTF-8: a lead byte followed by no continuation byte.
const std::string kNotUtf8 = "act\xC3(";

std::string action_name(int t) { return "act_" + std::to_string(t); }

// What the Actions saw, written on the game thread only.
struct Runs {
    int tick = 0;
    std::vector<std::pair<int, int>> seen;  // (tick, thread) of every run
    std::atomic<int> count[kThreads] = {};
};
Runs g_runs;

// The threads, each calling with its own names until told to stop.
class Callers {
public:
    template <class Body>
    void start(Body body) {
        stop_ = false;
        for (int t = 0; t < kThreads; ++t)
            threads_.emplace_back([this, t, body] {
                for (int i = 0; !stop_.load(); ++i)
                    if (!body(t, i)) break;
            });
    }
    void stop() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }
    ~Callers() {
        if (!threads_.empty()) stop();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

class QueueThreads : public ::testing::Test {
protected:
    void SetUp() override {
        host::set_active_link(&ORVIX_LINK);
        g_runs.tick = 0;
        g_runs.seen.clear();
        for (auto& c : g_runs.count) c = 0;
        mod.on_register = [](runtime::Registration& reg) {
            for (int t = 0; t < kThreads; ++t)
                reg.add_action(action_name(t), test::action([t](runtime::Context&) -> Status {
                                   g_runs.seen.emplace_back(g_runs.tick, t);
                                   g_runs.count[t].fetch_add(1);
                                   return ok();
                               }));
        };
    }
    void tick() {
        ++g_runs.tick;
        w.host().advance_ms(16);
        w.frame();
    }

    // Records a call's answer for the checks after the threads stopped.
    void note(const std::string& name, i32 result) {
        std::lock_guard<std::mutex> g(mutex_);
        answers_.emplace_back(name, result);
    }

    sim::World w;
    test::TestMod mod;
    std::mutex mutex_;
    std::vector<std::pair<std::string, i32>> answers_;
    std::atomic<int> failures_{0};
};

// Before start-up a name is refused as not started, unless another thread's
// call held the busy flag for its own check: then it is queued, and the
// first ticks run or report it like any other.
TEST_F(QueueThreads, BeforeStartUpNamesAreRefusedOrQueuedForTheFirstTicks) {
    Callers callers;
    std::atomic<int> calls{0};
    callers.start([&](int t, int i) {
        for (const std::string& name : {action_name(t), "nope_" + std::to_string(t) + "_" + std::to_string(i)}) {
            i32 r = test::queue(name);
            EXPECT_TRUE(r == -3 || r == 0) << name << " gave " << r;
            note(name, r);
        }
        EXPECT_EQ(test::queue(kNotUtf8), -4);
        return calls.fetch_add(1) < 300 * kThreads;
    });
    while (calls.load() < 300 * kThreads) std::this_thread::yield();
    callers.stop();
    tick();  // start-up
    ASSERT_NE(runtime::running(), nullptr);
    tick();

    std::vector<std::string> lines = test::log_lines(w);
    bool queued[kThreads] = {};
    for (const auto& [name, result] : answers_) {
        if (name.starts_with("act_")) {
            queued[name[4] - '0'] |= result == 0;
            continue;
        }
        EXPECT_EQ(test::count(lines, "no action `" + name + "` to run"), result == 0 ? 1 : 0) << name;
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(g_runs.count[t].load(), queued[t] ? 1 : 0) << action_name(t);
}

TEST_F(QueueThreads, WhileTicksRunNoNameIsLostAndNoActionRunsTwiceInATick) {
    tick();  // start-up, on this thread: the home thread
    ASSERT_NE(runtime::running(), nullptr);

    constexpr int kRounds = 40;
    std::atomic<int> finished{0};
    Callers callers;
    callers.start([&](int t, int i) {
        if (i == kRounds) {
            finished.fetch_add(1);
            return false;
        }
        // Our own Action: accepted, and run by a later tick.
        int before = g_runs.count[t].load();
        i32 r = test::queue(action_name(t));
        EXPECT_EQ(r, 0) << action_name(t);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (g_runs.count[t].load() == before && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        if (g_runs.count[t].load() == before) {
            ADD_FAILURE() << action_name(t) << " queued in round " << i << " never ran";
            failures_.fetch_add(1);
            return false;
        }
        // A name no Action has: refused when the name could be checked,
        // queued (and reported by the tick) while a tick held the flag.
        std::string unknown = "nope_" + std::to_string(t) + "_" + std::to_string(i);
        r = test::queue(unknown);
        EXPECT_TRUE(r == 0 || r == -1) << unknown << " gave " << r;
        note(unknown, r);
        EXPECT_EQ(test::queue(kNotUtf8), -4);
        return true;
    });
    while (finished.load() + failures_.load() < kThreads) {
        tick();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    callers.stop();
    tick();  // drains what the last calls queued

    std::set<std::pair<int, int>> once;
    for (const auto& run : g_runs.seen)
        EXPECT_TRUE(once.insert(run).second) << action_name(run.second) << " ran twice in tick " << run.first;
    for (int t = 0; t < kThreads; ++t) EXPECT_GE(g_runs.count[t].load(), kRounds) << action_name(t);

    std::vector<std::string> lines = test::log_lines(w);
    int queued_unknown = 0;
    for (const auto& [name, result] : answers_) {
        int reported = test::count(lines, "no action `" + name + "` to run");
        EXPECT_EQ(reported, result == 0 ? 1 : 0) << name << " answered " << result;
        queued_unknown += result == 0;
    }
    EXPECT_EQ(static_cast<int>(answers_.size()), kRounds * kThreads);
    std::printf("%d of %zu unknown names met a tick holding the flag\n", queued_unknown, answers_.size());
}

// After an unload a name is refused as inactive, or queued while another
// thread's check held the flag; either way it never runs.
TEST_F(QueueThreads, AcrossAnUnloadNothingQueuedRunsAfterIt) {
    tick();
    ASSERT_NE(runtime::running(), nullptr);
    std::atomic<bool> unloaded{false};
    std::atomic<int> after{0};
    Callers callers;
    callers.start([&](int t, int i) {
        bool was_unloaded = unloaded.load();
        std::string name = i % 2 == 0 ? action_name(t) : "nope_" + std::to_string(t) + "_" + std::to_string(i);
        i32 r = test::queue(name);
        if (was_unloaded) {
            EXPECT_TRUE(r == -2 || r == 0) << name << " gave " << r;
            after.fetch_add(1);
        } else {
            EXPECT_TRUE(r == 0 || r == -1 || r == -2) << name << " gave " << r;
        }
        EXPECT_EQ(test::queue(kNotUtf8), -4);
        return true;
    });
    for (int i = 0; i < 30; ++i) tick();
    EXPECT_EQ(orvix_unload(), 0);
    unloaded = true;
    int runs_at_unload = static_cast<int>(g_runs.seen.size());
    while (after.load() < 200 * kThreads) {
        tick();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    callers.stop();
    tick();
    EXPECT_EQ(static_cast<int>(g_runs.seen.size()), runs_at_unload);
    EXPECT_EQ(runtime::state_tag(), runtime::StateTag::inactive);
    EXPECT_EQ(orvix_unload(), 1);
}

}  // namespace
}  // namespace orvix
