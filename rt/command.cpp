#include "rt/command.h"

#include <bit>

namespace orvix::game {

u64 slot_f32(float v) { return std::bit_cast<u32>(v); }

// For (1, 2, 3) the slots are 0x400000003F800000, with y in the upper half, and 0x40400000.
void CommandArgs::push_vector(const Vec3& v) { push({slot_f32(v.x) | (slot_f32(v.y) << 32), slot_f32(v.z)}); }

float CommandResults::as_f32() const { return std::bit_cast<float>(as_u32()); }

Vec3 CommandResults::as_vector() const {
    Vec3 v;
    __builtin_memcpy(&v, slots, sizeof(Vec3));
    return v;
}

namespace {

CommandResults run_handler(u64 base, u32 offset, CommandArgs& args, u32 result_slots) {
    CommandResults results;
    if (base == 0) return results;
    CommandContext context{args.slots, results.slots, static_cast<u32>(args.count), result_slots};
    reinterpret_cast<CommandHandler>(base + offset)(&context);
    return results;
}

}  // namespace

CommandResults call_command(u32 offset, const CommandArgs& args, u32 result_slots) {
    u64 base = image_base();
    // Leaves before the 264-byte list is copied for nothing.
    if (base == 0) return {};
    // The handler gets its own copy: what it does to its arguments stays
    // with this call.
    CommandArgs copy = args;
    return run_handler(base, offset, copy, result_slots);
}

CommandResults call_command(u32 offset, CommandArgs&& args, u32 result_slots) {
    return run_handler(image_base(), offset, args, result_slots);
}

CommandResults call_command_in_game(u32 offset, CommandArgs&& args, u32 result_slots) {
    return run_handler(base_in_game(), offset, args, result_slots);
}

}  // namespace orvix::game
