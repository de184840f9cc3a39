// Actions: named operations registered once at start-up and run only on the
// home thread inside a tick, however they were asked for.
#pragma once

#include <optional>
#include <string_view>

#include "rt/keys.h"
#include "runtime/runtime.h"

namespace orvix::runtime {

struct Action {
    Text name;
    keys::Binding defaults;
    mem::Box<ActionHandler> handler;
};

struct Waiting {
    u32 index;
    u64 first_attempt_ms;
};

class Registry {
public:
    // Problems become warnings; the Action is then not registered.
    void add(std::string_view name, keys::Binding defaults, mem::Box<ActionHandler> handler, Vec<Text>& warnings);

    usize size() const { return actions_.size(); }
    const Action& at(u32 index) const { return actions_[index]; }
    std::optional<u32> find(std::string_view name) const;

    // Runs the waiting Actions again, then the run list: a menu's opener
    // opens or closes its menu, and while a menu is open the other Actions
    // of the list are skipped.
    void dispatch(Runtime& rt, const Vec<u32>& run_list, u64 now_ms);

    const Vec<Waiting>& waiting() const { return waiting_; }

    // The effective hotkeys, one per Action in the same order; bound once at
    // start-up from the defaults and `[keys]`.
    Vec<keys::HotkeyState>& hotkeys() { return hotkeys_; }
    const Vec<keys::HotkeyState>& hotkeys() const { return hotkeys_; }
    // Notes which Actions have keys, once the hotkeys are bound: the tick
    // polls those alone, however many Actions have none.
    void index_bound();
    // The tick's hotkey scan: the Actions whose hotkey went down this frame,
    // in index order, onto the run list.
    void poll_hotkeys(const keys::Snapshot& keys, u64 now_ms, RunList& run_list);

    // How long an Action may wait for a model to stream in.
    void set_model_wait_ms(u64 ms) { model_wait_ms_ = ms; }

private:
    void run(Runtime& rt, u32 index, u64 first_attempt_ms, u64 now_ms);

    Vec<Action> actions_;
    Vec<keys::HotkeyState> hotkeys_;
    // The indices of the Actions that have keys, in order.
    Vec<u32> bound_;
    Vec<Waiting> waiting_;
    u64 model_wait_ms_ = 5000;
};

// The library-wide queue of Action names (`action_queue::push` is in
// runtime.h).
namespace action_queue {
// Drains the queue into the run list (by name); names no Action has are
// reported in the log.
void drain(const Registry& registry, RunList& run_list);
#if ORVIX_NATIVE
void reset_for_tests();
usize pending_for_tests();
#endif
}  // namespace action_queue

}  // namespace orvix::runtime
