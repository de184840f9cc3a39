#include "runtime/events.h"

#include "rt/bus_values.h"
#include "rt/host.h"
#include "rt/log.h"
#include "rt/utf.h"
#include "runtime/core.h"
#include "runtime/ui/pad_menu.h"
#include "runtime/state.h"

namespace orvix::runtime {

Vec<bus::Export> own_exports(const Runtime& rt) {
    Vec<bus::Export> out;
    for (usize i = 0; i < rt.commands.size(); ++i) {
        const Command& c = rt.commands.at(i);
        out.push(bus::Export{c.kind, c.name, c.description});
    }
    // One entry per menu the mod registered, named after its opener: the
    // Action another mod's picker queues by name to open it. The first
    // menu's entry comes before the pad entries; the later menus' come after
    // every other entry, so that a peer finds what it knows of this mod in
    // the order it knows it, and a full table drops the later menus first.
    auto add_menu_entry = [&](usize i) {
        const Menu& m = rt.menus.at(static_cast<u32>(i));
        if (m.open_action() >= rt.registry.size()) return;
        out.push(bus::Export{kMenuExportKind, rt.registry.at(m.open_action()).name, m.title()});
    };
    if (rt.menus.size() != 0) add_menu_entry(0);
    add_pad_exports(rt.menus, pad_menu_settings(rt.settings), out);
    // Always offered: the mods elect the one that draws every mod's speech
    // lines from these.
    out.push(bus::Export{speech::kSpeechHostKind, speech::kSpeechHostExport, speech::kSpeechHostValue});
    for (usize i = 1; i < rt.menus.size(); ++i) add_menu_entry(i);
    return out;
}

void upkeep_exports(Runtime& rt) {
    if (!rt.exports_changed) return;
    rt.exports_changed = false;
    Vec<bus::Export> exports = own_exports(rt);
    bus::publish_exports(rt.bus, exports.span());
}

void deliver_events(Runtime& rt, u64 now_ms) {
    if (!bus::events_waiting(rt.bus)) return;
    bus::EventBatch& batch = rt.events;
    bus::read_events(rt.bus, batch);
    if (batch.lost != 0)
        log::line("events: {} event(s) from other mods were overwritten before this mod read them", batch.lost);
    for (const bus::Event& event : batch.events) {
        // A payload that does not decode is dropped without a word: the
        // sender is another mod, and the log is not its to fill.
        std::optional<Vec<bus::Value>> values = bus::decode(event.payload.span());
        if (!values) continue;
        // Speech lines go to the board; every other name is read and dropped.
        if (event.name.view() == speech::kSpeechEvent)
            rt.speech.handle_event(event.sender.view(), values->span(), rt.settings.speech, now_ms);
    }
}

}  // namespace orvix::runtime

namespace orvix::runtime {

namespace {

// Holds the in-use counter while a command's handler runs.
class Holding {
public:
    explicit Holding(Runtime& rt) : rt_(rt) { rt_.in_use.fetch_add(1, std::memory_order_acquire); }
    ~Holding() { rt_.in_use.fetch_sub(1, std::memory_order_release); }

private:
    Runtime& rt_;
};

struct Answer {
    EntryResult result;
    Vec<u8> output;
};

// Steps that need the busy flag, which the caller holds. A null `name` with
// a length names nothing readable.
Answer run_command(const char* name_bytes, u64 name_len, const u8* args, u64 args_len) {
    Runtime* rt = running();
    if (rt == nullptr) return {EntryResult::not_running, {}};
    if (name_bytes == nullptr && name_len != 0) return {EntryResult::no_such_name, {}};
    std::string_view name(name_bytes == nullptr ? "" : name_bytes, static_cast<usize>(name_len));
    if (!utf::valid_utf8(name)) return {EntryResult::no_such_name, {}};
    if (args == nullptr && args_len != 0) return {EntryResult::bad_arguments, {}};
    std::optional<Vec<bus::Value>> values =
        bus::decode(std::span<const u8>(args == nullptr ? nullptr : args, static_cast<usize>(args_len)));
    if (!values) return {EntryResult::bad_arguments, {}};
    if (rt->in_use.load(std::memory_order_acquire) != 0) return {EntryResult::busy, {}};
    Command* command = rt->commands.find(name);
    if (command == nullptr) return {EntryResult::no_such_name, {}};
    if (!command->handler) return {EntryResult::busy, {}};

    mem::Box<CommandHandler> handler = std::move(command->handler);
    Answer answer{EntryResult::done, {}};
    {
        Holding holding(*rt);
        Context ctx{*rt, host::clock_ms()};
        bool timed = rt->profile.recording();
        u64 started_us = timed ? host::clock_us() : 0;
        Result<Vec<bus::Value>> result = handler->run(ctx, values->span());
        if (timed) {
            u64 ended_us = host::clock_us();
            rt->profile.record(fmt::format("command:{}", name), ended_us > started_us ? ended_us - started_us : 0);
        }
        if (result.ok()) {
            bus::encode(answer.output, result.value().span());
        } else {
            answer.result = EntryResult::failed;
            Text text = result.error().display();
            answer.output.append(std::span<const u8>(reinterpret_cast<const u8*>(text.data()), text.size()));
        }
    }
    // Found again rather than trusted to have stayed where it was.
    if (Command* again = rt->commands.find(name)) again->handler = std::move(handler);
    return answer;
}

}  // namespace

bool Commands::add(std::string_view name, u8 kind, std::string_view description,
                   mem::Box<CommandHandler> handler) {
    if (name.empty() || !handler || find(name) != nullptr) return false;
    commands_.push(Command{name, kind, description, std::move(handler)});
    return true;
}

Command* Commands::find(std::string_view name) {
    for (Command& c : commands_)
        if (c.name.view() == name) return &c;
    return nullptr;
}

ORVIX_WINAPI i32 bus_entry(u32 op, const char* name, u64 name_len, const u8* args, u64 args_len, u8* out,
                           u64 out_capacity, u64* out_len) {
    if (out_len != nullptr) *out_len = 0;
    if (op == bus::kOpQueueAction) {
        if (name == nullptr && name_len != 0) return static_cast<i32>(EntryResult::no_such_name);
        std::string_view text(name == nullptr ? "" : name, static_cast<usize>(name_len));
        if (!utf::valid_utf8(text)) return static_cast<i32>(EntryResult::no_such_name);
        // A name no Action has is reported by the tick that drains the queue.
        action_queue::push(text);
        return static_cast<i32>(EntryResult::done);
    }
    if (!try_take_busy()) return static_cast<i32>(EntryResult::busy);
    // The busy flag and the Runtime's state answer before anything about
    // the name does.
    Answer answer = run_command(name, name_len, args, args_len);
    give_back_busy();

    // No buffer is the same as a buffer of no bytes.
    u64 capacity = out == nullptr ? 0 : out_capacity;
    usize size = answer.output.size();
    if (size <= capacity) {
        if (size != 0) __builtin_memcpy(out, answer.output.data(), size);
        if (out_len != nullptr) *out_len = size;
        return static_cast<i32>(answer.result);
    }
    if (answer.result != EntryResult::failed) return static_cast<i32>(EntryResult::output_too_small);
    // The error text is cut back to a character boundary that fits, so the
    // caller never holds half a character.
    usize keep = static_cast<usize>(capacity);
    while (keep > 0 && (answer.output[keep] & 0xC0) == 0x80) --keep;
    if (keep != 0) __builtin_memcpy(out, answer.output.data(), keep);
    if (out_len != nullptr) *out_len = keep;
    return static_cast<i32>(EntryResult::failed);
}

}  // namespace orvix::runtime
