#include "rt/command.h"

#include <bit>

namespace orvix::game {

u64 image_base() {
    if (!host::available()) return 0;
    return static_cast<const volatile u64&>(host::link().game_base);
}

bool link_valid() { return image_base() != 0; }

u64 game_address(u32 offset) { return image_base() + offset; }

u64 slot_f32(float v) { return std::bit_cast<u32>(v); }

void CommandArgs::push_vector(const Vec3& v) { push({slot_f32(v.x) | (slot_f32(v.y) << 32), slot_f32(v.z)}); }

float CommandResults::as_f32() const { return std::bit_cast<float>(as_u32()); }

Vec3 CommandResults::as_vector() const {
    Vec3 v;
    __builtin_memcpy(&v, slots, sizeof(Vec3));
    return v;
}

CommandResults call_command(u32 offset, const CommandArgs& args, u32 result_slots) {
    CommandResults results;
    u64 base = image_base();
    if (base == 0) return results;
    // The handler gets its own copy: what it does to its arguments stays
    // with this call.
    CommandArgs copy = args;
    CommandContext context{copy.slots, results.slots, static_cast<u32>(copy.count), result_slots};
    reinterpret_cast<CommandHandler>(base + offset)(&context);
    return results;
}

}  // namespace orvix::game
