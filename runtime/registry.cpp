/*
 * Keeps the named Actions and turns hotkey presses and queued names into handler runs. The Action
 * and hotkey lists grow together, so one index serves both, and the run list, the waiting list and
 * the menus refer to Actions by it. A tick polls the hotkeys and drains the name queue into a run
 * list, which dispatch then works through; an Action whose model is still streaming in goes onto
 * the waiting list and is tried again at the next dispatch.
 */
#include "runtime/registry.h"

#include "rt/global.h"
#include "rt/host.h"
#include "rt/log.h"
#include "runtime/core.h"

namespace orvix::runtime {
namespace {

bool valid_action_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

void Registry::add(std::string_view name, keys::Binding defaults, mem::Box<ActionHandler> handler,
                   Vec<Text>& warnings) {
    if (!valid_action_name(name)) {
        warnings.push(fmt::format("action name `{}` is not lower-case letters, digits and `_`; not registered", name));
        return;
    }
    if (find(name)) {
        warnings.push(fmt::format("action `{}` registered twice; keeping the first", name));
        return;
    }
    // The size is the index this Action is about to get. This test and the hotkey's copy both need
    // the defaults before they are moved into the Action.
    if (!defaults.unbound()) bound_.push(static_cast<u32>(hotkeys_.size()));
    hotkeys_.push(keys::HotkeyState{defaults});
    actions_.push(Action{Text(name), std::move(defaults), std::move(handler)});
}

void Registry::index_bound() {
    // Bindings may have changed since add noted the defaults, so the list is rebuilt from the
    // effective ones; polling sees no others.
    bound_.clear();
    for (usize i = 0; i < hotkeys_.size(); ++i)
        if (!hotkeys_[i].binding.unbound()) bound_.push(static_cast<u32>(i));
}

void Registry::poll_hotkeys(const keys::Snapshot& keys, u64 now_ms, RunList& run_list) {
    for (u32 i : bound_)
        if (keys::hotkey_step(hotkeys_[i], keys, now_ms)) run_list.add(i);
}

std::optional<u32> Registry::find(std::string_view name) const {
    for (usize i = 0; i < actions_.size(); ++i)
        if (actions_[i].name.view() == name) return static_cast<u32>(i);
    return std::nullopt;
}

void Registry::dispatch(Runtime& rt, const Vec<u32>& run_list, u64 now_ms) {
    if (waiting_.empty() && run_list.empty()) return;
    // Taking the list first lets run push onto waiting_ during the loop. These retries come before
    // the menu check, so an open menu doesn't hold them up.
    if (!waiting_.empty()) {
        // Entries still waiting put themselves back.
        Vec<Waiting> again = waiting_.take();
        for (const Waiting& w : again) run(rt, w.index, w.first_attempt_ms, now_ms);
    }
    for (u32 index : run_list) {
        // A menu's opener opens or closes its menu; while any menu is open
        // every other press is dropped without a word.
        if (std::optional<u32> menu = rt.menus.opened_by(index)) {
            Context ctx{rt, now_ms};
            rt.menus.toggle(ctx, *menu, rt.keyboard, rt.pad);
            continue;
        }
        if (rt.menus.open_menu()) continue;
        bool waiting = false;
        // A press of an Action that is already waiting is dropped; otherwise it could be queued
        // twice, with two deadlines.
        for (const Waiting& w : waiting_)
            if (w.index == index) waiting = true;
        if (waiting) continue;
        run(rt, index, now_ms, now_ms);
    }
}

void Registry::run(Runtime& rt, u32 index, u64 first_attempt_ms, u64 now_ms) {
    Action& action = actions_[index];
    Context ctx{rt, now_ms};
    bool timed = rt.profile.recording();
    u64 started_us = timed ? host::clock_us() : 0;
    Status result = action.handler->run(ctx);
    if (timed) {
        u64 ended_us = host::clock_us();
        // A clock reading that goes backwards counts as 0 instead of wrapping to a huge unsigned
        // duration.
        rt.profile.record(fmt::format("action:{}", action.name), ended_us > started_us ? ended_us - started_us : 0);
    }
    if (result.ok()) {
        if (now_ms != first_attempt_ms)
            log::line("action `{}` done after waiting {} ms", action.name, now_ms - first_attempt_ms);
        return;
    }
    const Error& e = result.error();
    if (e.kind() == Error::Kind::ModelStreaming) {
        u64 waited = now_ms > first_attempt_ms ? now_ms - first_attempt_ms : 0;
        // The wait counts from the first attempt, which retries carry along: with a limit of 5000
        // and a first attempt at 1000, a retry at 5999 waits on and one at 6000 fails.
        if (waited < model_wait_ms_) {
            if (now_ms == first_attempt_ms) log::line("action `{}`: waiting for a model to stream in", action.name);
            waiting_.push(Waiting{index, first_attempt_ms});
            return;
        }
        log::line("action `{}` failed: {}", action.name, Error(Error::Kind::ModelNotLoaded));
        return;
    }
    log::line("action `{}` failed: {}", action.name, e);
}

namespace action_queue {
namespace {

struct Queue {
    u64 lock_word;
    // Only touched with the lock held.
    Global<Vec<Text>> names;
    std::atomic<bool> pending;
};
constinit Queue g_queue{0, {}, false};

}  // namespace

void push(std::string_view name) {
    {
        host::LockGuard guard(&g_queue.lock_word);
        g_queue.names.get().push(Text(name));
    }
    // Raised only once the name is in: the other way round, a drain could clear the flag, find no
    // name and leave it stranded until another push.
    g_queue.pending.store(true, std::memory_order_release);
}

void drain(const Registry& registry, RunList& run_list) {
    // An idle tick ends here without taking the lock. A push landing between this and the lock is
    // taken now, and the next drain may then find an empty list.
    if (!g_queue.pending.exchange(false, std::memory_order_acq_rel)) return;
    host::LockGuard guard(&g_queue.lock_word);
    Vec<Text> names = g_queue.names.get().take();
    for (const Text& name : names) {
        if (std::optional<u32> index = registry.find(name)) {
            run_list.add(*index);
        } else {
            log::line("no action `{}` to run", name);
        }
    }
}

#if ORVIX_NATIVE
void reset_for_tests() {
    g_queue.lock_word = 0;
    g_queue.names.reset();
    g_queue.pending.store(false);
}
usize pending_for_tests() {
    host::LockGuard guard(&g_queue.lock_word);
    return g_queue.names.get().size();
}
#endif

}  // namespace action_queue
}  // namespace orvix::runtime
