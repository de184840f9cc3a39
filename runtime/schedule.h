// Start hooks (run once when the game has a player) and timers (run from the
// tick when due, repeating while their handler asks to).
#pragma once

#include "runtime/runtime.h"

namespace orvix::runtime {

class Schedule {
public:
    void add_start_hook(mem::Box<StartHook> hook) { start_hooks_.push(std::move(hook)); }
    // Returns the new timer's identifier (the first is 1).
    u64 add_timer(mem::Box<TimerHandler> handler, u64 now_ms, u64 period_ms);
    // A cancelled timer never runs again; one firing in this tick is
    // released when it returns.
    void cancel_timer(u64 id);

    // Runs every start hook once, in order, and releases it; hooks added by
    // those hooks wait for the next call.
    void run_start_hooks(Runtime& rt, u64 now_ms);
    void run_timers(Runtime& rt, u64 now_ms);

    bool has_start_hooks() const { return !start_hooks_.empty(); }
    usize timer_count() const { return timers_.size(); }

private:
    struct Timer {
        mem::Box<TimerHandler> handler;
        u64 id;
        u64 due_ms;
    };
    Vec<mem::Box<StartHook>> start_hooks_;
    Vec<Timer> timers_;
    Vec<Timer> due_;
    Vec<u64> cancelled_;
    Vec<u64> fired_;
    u64 last_id_ = 0;
};

}  // namespace orvix::runtime
