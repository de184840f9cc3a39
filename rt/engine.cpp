#include "rt/engine.h"

namespace orvix::game {
namespace {

// Game globals that each point to one entity pool, by kind.
struct PoolOffsets {
    u32 pool_global[kPoolKinds];
};
constexpr PoolOffsets kPools{{0xABB6918, 0xABBE8C8, 0xABBE2E8, 0xA9EC938, 0xA4B9C40}};

}  // namespace

PoolLookup pool_handle(u8 kind, u64 address) {
    if (kind >= kPoolKinds) return {};
    // The base read once: link validity is a base at all.
    const u64 base = image_base();
    if (base == 0) return {};
    u64 pool = read<u64>(base + kPools.pool_global[kind]);
    if (!plausible(pool)) return {};
    EntityPoolHeader header = read<EntityPoolHeader>(pool);
    if (!plausible(header.items) || header.item_size == 0) return {};
    u32 count = header.item_count < kPoolItemLimit ? header.item_count : kPoolItemLimit;

    if (address < header.items) return {};
    u64 distance = address - header.items;
    if (distance % header.item_size != 0) return {};
    u64 index = distance / header.item_size;
    if (index >= count) return {};

    // The flag words are followed like any other pointer of the game, so a
    // null array and any other implausible one are both absent.
    if (!plausible(header.flags)) return {};
    u32 flags = read<u32>(header.flags + index * 4);
    return {(flags & header.live_mask) == header.live_mask,
            static_cast<u32>(index) | (flags & kHandleFlagBits)};
}

}  // namespace orvix::game
