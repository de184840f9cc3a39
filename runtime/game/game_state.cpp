#include "runtime/game/game_state.h"

#include <algorithm>

#include "rt/bus.h"
#include "rt/engine.h"

namespace orvix::runtime {
namespace {

constexpr const GameStateGame& G = kGameStateGame;

// The table's slots whose control byte has this bit set hold nothing.
constexpr u8 kSlotFree = 0x80;
constexpr u64 kAllFree = 0x0101010101010101ull * kSlotFree;
static_assert(kBlockingGroupSlots == 16, "two words of control bytes per group");
// The sub-object flags and the object kinds that refuse the camera.
constexpr u8 kBlockingFlags = 0x04 | 0x40;
constexpr u32 kBlockingKindFirst = 6;
constexpr u32 kBlockingKindLast = 8;
// An object in this state, or with its flag byte set, lets the camera on.
constexpr u32 kObjectStateFree = 3;

u64 at(u32 offset) { return game::game_address(offset); }
// For a question that found the link valid at its start.
u64 in_game(u32 offset) { return game::address_in_game(offset); }

// Holds one of the game's locks through its own enter and leave functions.
// Taken only after the link was found valid.
class GameLock {
public:
    GameLock(u32 lock, u32 enter, u32 leave) : lock_(in_game(lock)), leave_(leave) { game::call<void>(enter, lock_); }
    ~GameLock() { game::call<void>(leave_, lock_); }
    GameLock(const GameLock&) = delete;
    GameLock& operator=(const GameLock&) = delete;

private:
    u64 lock_;
    u32 leave_;
};

bool object_lets_camera_on(u64 object) {
    return game::read<u32>(object + G.object_state) == kObjectStateFree ||
           game::read<u8>(object + G.object_flag) != 0;
}

// One occupied entry of the table.
bool entry_blocks(u64 entry) {
    u64 object = game::read<u64>(entry + G.entry_object);
    if (!game::plausible(object)) return false;
    u64 sub = game::read<u64>(object + G.object_sub);
    if (!game::plausible(sub)) return false;
    if ((game::read<u8>(sub + G.sub_flags) & kBlockingFlags) == 0) return false;
    u32 kind = game::read<u32>(object + G.object_kind);
    return kind >= kBlockingKindFirst && kind <= kBlockingKindLast;
}

bool table_blocks() {
    GameLock lock(G.blocking_lock, G.blocking_enter_lock, G.blocking_leave_lock);
    u64 groups = game::read<u64>(in_game(G.blocking_table));
    if (!game::plausible(groups)) return false;
    u32 count = std::min(game::read<u32>(in_game(G.blocking_table) + G.blocking_table_count), kBlockingMaxGroups);
    for (u32 g = 0; g < count; ++g) {
        u64 group = groups + u64{kBlockingGroupSize} * g;
        // Most groups hold nothing: their sixteen control bytes all have the
        // free bit, which two words answer at once.
        if ((game::read<u64>(group) & game::read<u64>(group + 8) & kAllFree) == kAllFree) continue;
        for (u32 s = 0; s < kBlockingGroupSlots; ++s) {
            if ((game::read<u8>(group + s) & kSlotFree) != 0) continue;
            if (entry_blocks(group + kBlockingGroupSlots + u64{kBlockingEntrySize} * s)) return true;
        }
    }
    return false;
}

}  // namespace

Result<i32> read_game_timer() {
    if (!game::link_valid()) return Error::Kind::NotInGame;
    return game::call_command_in_game(G.cmd_game_timer, game::CommandArgs{}, game::kScalarResult).as_i32();
}

bool PauseDetector::paused(const Result<i32>& timer, u64 now_ms, u64 after_ms) {
    if (!timer) return false;
    i32 value = timer.value();
    if (seen && value == last) return now_ms >= since_ms && now_ms - since_ms >= after_ms;
    seen = true;
    last = value;
    since_ms = now_ms;
    return false;
}

bool is_blocked() {
    if (!game::link_valid()) return false;
    for (u32 cell : G.blocking_objects) {
        u64 object = game::read<u64>(in_game(cell));
        if (game::plausible(object) && !object_lets_camera_on(object)) return true;
    }
    return table_blocks();
}

bool bus_holds_back(u64 now_ms) { return bus::holds_back(now_ms); }

GameCamera current_camera() {
    if (!game::link_valid()) return {};
    game::CommandArgs none;
    game::CommandArgs order;
    order.push(game::slot_i32(kRotationOrder));
    GameCamera c;
    c.position = game::command_vector(G.cmd_camera_position, none);
    c.rotation = game::command_vector(G.cmd_camera_rotation, order);
    c.fov = game::command_f32(G.cmd_camera_fov, none);
    return c;
}

std::optional<EntityRef> player_ped() {
    if (!game::link_valid()) return std::nullopt;
    u64 player = game::read<u64>(at(G.player));
    if (!game::plausible(player)) return std::nullopt;
    return entity_at(game::PoolKind::ped, player);
}

}  // namespace orvix::runtime
