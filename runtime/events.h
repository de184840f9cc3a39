// What this mod shares with the other mods of the process through the bus:
// its exports, and the events the others write.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "rt/bus.h"
#include "rt/bus_values.h"
#include "rt/error.h"
#include "rt/vec.h"
#include "runtime/runtime.h"

namespace orvix::runtime {

struct Runtime;

// A command other mods call through the bus entry function.
class CommandHandler {
public:
    virtual ~CommandHandler() = default;
    virtual Result<Vec<bus::Value>> run(Context& ctx, std::span<const bus::Value> args) = 0;
};

struct Command {
    Text name;
    u8 kind;
    Text description;
    // Empty while the handler runs: it is taken out for the time of a call.
    mem::Box<CommandHandler> handler;
};

// The commands a mod registers for the other mods, published as exports in
// registration order.
class Commands {
public:
    // A name already registered, or an empty one, is refused.
    bool add(std::string_view name, u8 kind, std::string_view description, mem::Box<CommandHandler> handler);
    usize size() const { return commands_.size(); }
    const Command& at(usize i) const { return commands_[i]; }
    Command* find(std::string_view name);

private:
    Vec<Command> commands_;
};

// What the bus entry function answers.
enum class EntryResult : i32 {
    done = 0,
    no_such_name = -1,
    busy = -2,
    failed = -3,
    not_running = -4,
    output_too_small = -5,
    bad_arguments = -6,
};
// The function whose address goes into this copy's mod slot; other mods call
// it on their own threads. Op 3 (`bus::kOpQueueAction`) queues an Action by name and touches nothing
// but the action queue; any other op runs a command without ever waiting for
// a tick. `out_len` receives the output's length (0 unless something was
// copied).
ORVIX_WINAPI i32 bus_entry(u32 op, const char* name, u64 name_len, const u8* args, u64 args_len, u8* out,
                           u64 out_capacity, u64* out_len);

// This mod's exports in the order it publishes them: its commands, then,
// when it has menus, the first menu's entry and the pad menu's entries,
// `speech_host`, and the later menus' entries last. No `speech_host` while
// this copy draws no speech lines.
Vec<bus::Export> own_exports(const Runtime& rt);

// The tick's exports step. The table holds what the join published until
// something of this mod changes it (the pad menu's host moving its menu
// first): only then are the exports published again. A republication frees
// this mod's records and fills the first free ones, so a needless one could
// undo another mod's order and would cost every tick the region's lock.
void upkeep_exports(Runtime& rt);

// The tick's events step: reads what the other mods wrote since the last
// tick, reports the events lost to the ring's overwriting, and delivers the
// ones that decode. Speech lines go to the speech board; this mod registers
// no handlers for any other name.
void deliver_events(Runtime& rt, u64 now_ms);

}  // namespace orvix::runtime
