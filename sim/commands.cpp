/*
 * Registers handlers by command offset and routes each stub's jump to the right one. A stub
 * carries no row number, so every table row has its own entry function, which supplies that number
 * and finds the table through a global. The table constructed last receives the calls.
 */
#include "sim/commands.h"

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "sim/game_calls.h"

namespace orvix::sim {
namespace {

CommandTable* g_table = nullptr;

// One Windows-convention entry per table row: the stub in the game image
// jumps here, and the row number says which handler runs.
template <int N>
ORVIX_WINAPI void entry(game::CommandContext* ctx) {
    g_table->dispatch(N, ctx);
}

template <int... N>
constexpr std::array<const void*, sizeof...(N)> entries_for(std::integer_sequence<int, N...>) {
    return {reinterpret_cast<const void*>(&entry<N>)...};
}

const std::array<const void*, CommandTable::kMaxCommands> kEntries =
    entries_for(std::make_integer_sequence<int, CommandTable::kMaxCommands>{});

}  // namespace

float CommandCall::f32(uint32_t i) const { return std::bit_cast<float>(u32(i)); }

game::Vec3 CommandCall::vector(uint32_t i) const {
    // Two slots carry three floats: x is the low half of slot i, y its high half, z the low half
    // of slot i + 1.
    return {std::bit_cast<float>(static_cast<uint32_t>(slot(i))),
            std::bit_cast<float>(static_cast<uint32_t>(slot(i) >> 32)),
            std::bit_cast<float>(static_cast<uint32_t>(slot(i + 1)))};
}

void CommandCall::result_f32(float v) { ctx_->results[0] = std::bit_cast<uint32_t>(v); }

void CommandCall::result_vector(const game::Vec3& v) { std::memcpy(ctx_->results, &v, sizeof v); }

CommandTable::CommandTable(GameImage& game) : game_(game) { g_table = this; }

CommandTable::~CommandTable() {
    // A newer table may have taken over the global; destroying the older one must not detach it.
    if (g_table == this) g_table = nullptr;
}

void CommandTable::on(uint32_t offset, Handler handler) {
    for (Entry& e : entries_) {
        if (e.offset == offset) {
            // The row and its stub stay as they are; only the handler changes.
            e.handler = std::move(handler);
            return;
        }
    }
    if (entries_.size() == kMaxCommands) std::abort();
    // The size before the push is the new row's index, so the first command gets entry 0 and
    // dispatch(0) finds it.
    game_.place_stub(offset, kEntries[entries_.size()]);
    entries_.push_back({offset, std::move(handler)});
}

std::vector<CommandTable::Seen> CommandTable::calls_of(uint32_t offset) const {
    std::vector<Seen> out;
    for (const Seen& s : calls_)
        if (s.offset == offset) out.push_back(s);
    return out;
}

void CommandTable::dispatch(int index, game::CommandContext* ctx) {
    note_game_call("script command");
    Entry& e = entries_[static_cast<size_t>(index)];
    // Arguments are copied before the handler runs, since a handler may overwrite them.
    calls_.push_back(
        {e.offset, std::vector<uint64_t>(ctx->args, ctx->args + ctx->arg_count), ctx->result_slots});
    CommandCall call(ctx);
    if (e.handler) e.handler(call);
}

}  // namespace orvix::sim
