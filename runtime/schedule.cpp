/*
 * Keeps start hooks and timers and runs them against the time the caller passes in. A due timer
 * moves from timers_ to due_, has its identifier in fired_ until its handler has returned, then
 * goes back to timers_ or is released. Cancelling only notes the identifier in cancelled_;
 * run_timers acts on the note when the timer comes due.
 */
#include "runtime/schedule.h"

#include <algorithm>

#include "rt/log.h"
#include "runtime/core.h"

namespace orvix::runtime {

u64 Schedule::add_timer(mem::Box<TimerHandler> handler, u64 now_ms, u64 period_ms) {
    u64 id = ++last_id_;
    // The period sets the first due time only; later ones come from the handler's answer as
    // absolute times.
    timers_.push(Timer{std::move(handler), id, now_ms + period_ms});
    return id;
}

void Schedule::cancel_timer(u64 id) {
    bool known = fired_.contains(id);
    for (const Timer& t : timers_)
        if (t.id == id) known = true;
    if (known && !cancelled_.contains(id)) cancelled_.push(id);
}

void Schedule::run_start_hooks(Runtime& rt, u64 now_ms) {
    if (start_hooks_.empty()) return;
    // Taking the list first leaves start_hooks_ free for hooks that add hooks while this loop
    // runs.
    Vec<mem::Box<StartHook>> hooks = start_hooks_.take();
    for (mem::Box<StartHook>& hook : hooks) {
        Context ctx{rt, now_ms};
        Status result = hook->run(ctx);
        if (!result.ok()) log::line("start hook failed: {}", result.error());
        hook.reset();
    }
}

void Schedule::run_timers(Runtime& rt, u64 now_ms) {
    // A member scratch list keeps its room between ticks: a tick with a due
    // timer allocates nothing.
    if (timers_.empty()) return;
    Vec<Timer>& due = due_;
    due.clear();
    for (usize i = 0; i < timers_.size();) {
        if (timers_[i].due_ms <= now_ms) {
            due.push(timers_.remove(i));
        } else {
            ++i;
        }
    }
    if (due.empty()) return;
    std::sort(due.begin(), due.end(), [](const Timer& a, const Timer& b) {
        return a.due_ms != b.due_ms ? a.due_ms < b.due_ms : a.id < b.id;
    });
    // All are marked before the first handler runs, so one handler can still cancel a later timer
    // that has already left timers_.
    for (const Timer& t : due) fired_.push(t.id);

    for (Timer& t : due) {
        TimerAnswer answer{false, 0};
        bool cancelled = cancelled_.contains(t.id);
        if (!cancelled) {
            Context ctx{rt, now_ms};
            answer = t.handler->run(ctx, now_ms);
        }
        fired_.remove_if([&](u64 id) { return id == t.id; });
        // A handler may cancel itself (or a later timer) while it runs.
        if (cancelled_.contains(t.id)) {
            cancelled_.remove_if([&](u64 id) { return id == t.id; });
            t.handler.reset();
        } else if (answer.repeat) {
            timers_.push(Timer{std::move(t.handler), t.id, answer.next_due_ms});
        } else {
            t.handler.reset();
        }
    }
    due.clear();
}

}  // namespace orvix::runtime
