// The Runtime of one loaded copy: what start-up builds and every Frame tick
// works on, and the handler interfaces through which the mod plugs in.
#pragma once

#include <string_view>

#include "rt/error.h"
#include "rt/mem.h"
#include "rt/text.h"
#include "rt/vec.h"

namespace orvix::runtime {

struct Runtime;

// What every Action, hook and timer is handed: the Runtime (held through its
// in-use counter for the time of the call) and the tick's time.
struct Context {
    Runtime& runtime;
    u64 now_ms;
};

class ActionHandler {
public:
    virtual ~ActionHandler() = default;
    virtual Status run(Context& ctx) = 0;
};

class StartHook {
public:
    virtual ~StartHook() = default;
    virtual Status run(Context& ctx) = 0;
};

class UnloadHook {
public:
    virtual ~UnloadHook() = default;
    virtual Status run(Context& ctx) = 0;
};

struct TimerAnswer {
    bool repeat;
    u64 next_due_ms;
};

class TimerHandler {
public:
    virtual ~TimerHandler() = default;
    virtual TimerAnswer run(Context& ctx, u64 now_ms) = 0;
};

// Indices of Actions to run, in order, without repeats.
class RunList {
public:
    void add(u32 index) {
        if (!items_.contains(index)) items_.push(index);
    }
    const Vec<u32>& items() const { return items_; }
    void clear() { items_.clear(); }
    bool empty() const { return items_.empty(); }

private:
    Vec<u32> items_;
};

struct ModIdentity {
    std::string_view name;
    std::string_view version;
    std::string_view author;
    std::string_view description;
    std::string_view homepage;
};

class Registration;

// A mod built on the runtime: who it is and what it registers at start-up.
struct ModDefinition {
    ModIdentity identity;
    void (*register_mod)(Registration& reg);
};

// The mod compiled into this library.
const ModDefinition& this_mod();

// The library-wide queue of Action names: any thread may append at any time,
// also while a tick holds the busy flag. The home thread's next tick runs
// the Action of that name.
namespace action_queue {
void push(std::string_view name);
}  // namespace action_queue

}  // namespace orvix::runtime
