// Calling the game: addresses from its image base, the plausibility test for
// values read from it, and its script commands with their argument and result
// slots.
//
// The game image base is read from the link table at every use: the Host may
// fill the table late, and nothing here keeps a copy.
#pragma once

#include <initializer_list>

#include "rt/fatal.h"
#include "rt/host.h"
#include "rt/types.h"

namespace orvix::game {

struct Vec3 {
    float x = 0;
    float y = 0;
    float z = 0;
    friend bool operator==(const Vec3&, const Vec3&) = default;
};

static_assert(sizeof(Vec3) == 12);

inline bool finite(const Vec3& v) {
    return __builtin_isfinite(v.x) && __builtin_isfinite(v.y) && __builtin_isfinite(v.z);
}

// The same for a caller that found `link_valid()` earlier in the same call:
// a Host whose table was usable stays so for that long, so only the base is
// read again (afresh, as always).
inline u64 base_in_game() { return static_cast<const volatile u64&>(host::link().game_base); }

// The image base, or 0 while the Host's table is not usable. Inline, as the
// two below: every read of the game begins with one of them.
inline u64 image_base() { return host::available() ? base_in_game() : 0; }

// What every feature tests before it first reaches the game: the Host's table
// is adopted, well formed and filled, and names an image base.
inline bool link_valid() { return image_base() != 0; }

// The image base plus a fixed offset of the measured build.
inline u64 game_address(u32 offset) { return image_base() + offset; }
inline u64 address_in_game(u32 offset) { return base_in_game() + offset; }

// Whether a value read from the game lies where user-mode memory can be: at
// least 0x10000 and below 0x7FFFFFFF0000. That is all a code address (an
// entry point, a method-table entry) or a pointer to text can be held to:
// neither has to be aligned.
constexpr bool in_address_range(u64 value) { return value >= 0x10000 && value < 0x7FFF'FFFF'0000; }

// Whether a value read from the game may be followed as a pointer to an
// object: in range and a multiple of 8, as every object the game allocates is.
constexpr bool plausible(u64 value) { return in_address_range(value) && value % 8 == 0; }

// Reads a value of the game at an absolute address the caller has already
// found plausible (or that lies inside an object reached that way).
template <class T>
T read(u64 address) {
    T value;
    __builtin_memcpy(&value, reinterpret_cast<const void*>(address), sizeof(T));
    return value;
}

// Slot encodings: 32-bit values zero-extended, floats by their bits.
constexpr u64 slot_u32(u32 v) { return v; }
constexpr u64 slot_i32(i32 v) { return static_cast<u32>(v); }
constexpr u64 slot_bool(bool v) { return v ? 1 : 0; }
u64 slot_f32(float v);
inline u64 slot_pointer(const void* p) { return reinterpret_cast<u64>(p); }

// The argument list of one script command.
struct CommandArgs {
    static constexpr u32 kSlots = 32;
    u64 slots[kSlots] = {};
    u64 count = 0;

    // Appends slots in order; a 33rd slot is a programming error.
    void push(std::initializer_list<u64> values) {
        ORVIX_VERIFY_MSG(values.size() <= kSlots - count, "too many command arguments");
        for (u64 v : values) slots[count++] = v;
    }
    void push(u64 value) { push({value}); }
    // A vector takes two slots: x and y packed into the first, z in the second.
    void push_vector(const Vec3& v);
};
static_assert(sizeof(CommandArgs) == 0x108);

struct CommandResults {
    static constexpr u32 kSlots = 8;
    u64 slots[kSlots] = {};

    // The low 32 bits of slot 0.
    u32 as_u32() const { return static_cast<u32>(slots[0]); }
    i32 as_i32() const { return static_cast<i32>(as_u32()); }
    bool as_bool() const { return as_u32() != 0; }
    float as_f32() const;
    // Three floats packed into the first 12 bytes.
    Vec3 as_vector() const;
};
static_assert(sizeof(CommandResults) == 64);

// The one argument of a command handler.
struct CommandContext {
    u64* args;
    u64* results;
    u32 arg_count;
    u32 result_slots;
};
static_assert(sizeof(CommandContext) == 24);
static_assert(offsetof(CommandContext, results) == 0x08);
static_assert(offsetof(CommandContext, arg_count) == 0x10);
static_assert(offsetof(CommandContext, result_slots) == 0x14);

using CommandHandler = void ORVIX_WINAPI (*)(CommandContext* context);

// Result slot counts by what a command gives back.
inline constexpr u32 kNoResult = 0;
inline constexpr u32 kScalarResult = 1;
inline constexpr u32 kVectorResult = 2;

// Runs the script command handler at `offset` on a copy of `args`. Without a
// valid link nothing is called and the results stay zero.
CommandResults call_command(u32 offset, const CommandArgs& args, u32 result_slots);
// The same for a list built for this one call: the handler works on the
// list itself, which its caller has given up, so that what the handler does
// to it stays with this call all the same.
CommandResults call_command(u32 offset, CommandArgs&& args, u32 result_slots);
// The same again for a caller that found `link_valid()` earlier in the same
// call (see `base_in_game`).
CommandResults call_command_in_game(u32 offset, CommandArgs&& args, u32 result_slots);

// One command handler called many times in a row on a list and a result
// area its caller keeps for all the calls, instead of a fresh copy of each
// per call: the handler works on them as they stand, so the caller writes
// every argument slot the command reads before each call (the handler may
// have used them), and reads no result it did not ask for. For a caller
// that found `link_valid()` earlier in the same call (see `base_in_game`);
// the handler's address is taken once for the run.
class RepeatedCommand {
public:
    explicit RepeatedCommand(u32 offset) : handler_(reinterpret_cast<CommandHandler>(base_in_game() + offset)) {}
    void call(CommandArgs& args, CommandResults& results, u32 result_slots) const {
        CommandContext context{args.slots, results.slots, static_cast<u32>(args.count), result_slots};
        handler_(&context);
    }

private:
    CommandHandler handler_;
};

// The typed forms every caller uses.
inline void command(u32 offset, const CommandArgs& args) { (void)call_command(offset, args, kNoResult); }
inline u32 command_u32(u32 offset, const CommandArgs& args) {
    return call_command(offset, args, kScalarResult).as_u32();
}
inline i32 command_i32(u32 offset, const CommandArgs& args) {
    return call_command(offset, args, kScalarResult).as_i32();
}
inline bool command_bool(u32 offset, const CommandArgs& args) {
    return call_command(offset, args, kScalarResult).as_bool();
}
inline float command_f32(u32 offset, const CommandArgs& args) {
    return call_command(offset, args, kScalarResult).as_f32();
}
inline Vec3 command_vector(u32 offset, const CommandArgs& args) {
    return call_command(offset, args, kVectorResult).as_vector();
}
inline void command(u32 offset, CommandArgs&& args) {
    (void)call_command(offset, static_cast<CommandArgs&&>(args), kNoResult);
}
inline i32 command_i32(u32 offset, CommandArgs&& args) {
    return call_command(offset, static_cast<CommandArgs&&>(args), kScalarResult).as_i32();
}
inline bool command_bool(u32 offset, CommandArgs&& args) {
    return call_command(offset, static_cast<CommandArgs&&>(args), kScalarResult).as_bool();
}

}  // namespace orvix::game
