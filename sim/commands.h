// The game's script commands as the simulated game runs them: a table of
// handlers keyed by the command's offset, each reached through a stub in the
// game image and handed the command context exactly as the game's own
// handlers are.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "rt/command.h"
#include "sim/game.h"

namespace orvix::sim {

// What a handler sees of one call: the context, read as the game reads it.
class CommandCall {
public:
    explicit CommandCall(game::CommandContext* ctx) : ctx_(ctx) {}

    game::CommandContext& context() { return *ctx_; }
    uint32_t arg_count() const { return ctx_->arg_count; }
    uint32_t result_slots() const { return ctx_->result_slots; }
    uint64_t slot(uint32_t i) const { return ctx_->args[i]; }
    uint32_t u32(uint32_t i) const { return static_cast<uint32_t>(slot(i)); }
    float f32(uint32_t i) const;
    // A vector in slots i and i + 1.
    game::Vec3 vector(uint32_t i) const;
    template <class T>
    T* pointer(uint32_t i) const {
        return reinterpret_cast<T*>(slot(i));
    }

    void result_u32(uint32_t v) { ctx_->results[0] = v; }
    void result_f32(float v);
    void result_vector(const game::Vec3& v);

private:
    game::CommandContext* ctx_;
};

class CommandTable {
public:
    using Handler = std::function<void(CommandCall&)>;
    static constexpr int kMaxCommands = 32;

    explicit CommandTable(GameImage& game);
    ~CommandTable();
    CommandTable(const CommandTable&) = delete;
    CommandTable& operator=(const CommandTable&) = delete;

    // Places (or replaces) the handler of the command at `offset`.
    void on(uint32_t offset, Handler handler);

    // Every call so far, in order.
    struct Seen {
        uint32_t offset;
        std::vector<uint64_t> args;
        uint32_t result_slots;
    };
    const std::vector<Seen>& calls() const { return calls_; }
    std::vector<Seen> calls_of(uint32_t offset) const;
    // Forgets the calls seen, for a long run of many inputs.
    void forget_calls() { calls_.clear(); }

    // Runs the handler of entry `index`; reached from the stubs.
    void dispatch(int index, game::CommandContext* ctx);

private:
    GameImage& game_;
    struct Entry {
        uint32_t offset;
        Handler handler;
    };
    std::vector<Entry> entries_;
    std::vector<Seen> calls_;
};

}  // namespace orvix::sim
