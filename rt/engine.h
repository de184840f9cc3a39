// Direct calls of game functions, the game's entity pools, and the entry stub
// that runs a game routine from an instruction inside it.
#pragma once

#include "rt/command.h"

namespace orvix::game {

// Calls the game function at `offset` with the Windows x64 convention. The
// caller has checked `link_valid()` in the same call, so only the image base
// is read again (see `address_in_game`).
template <class R, class... A>
R call(u32 offset, A... args) {
    // The attribute sits inside the declarator: GCC drops it from
    // "R ORVIX_WINAPI (*)(A...)" when R and A are template parameters.
    using Fn = R(ORVIX_WINAPI*)(A...);
    return reinterpret_cast<Fn>(address_in_game(offset))(args...);
}

// The pool kinds: 0 peds, 1 vehicles, 3 buildings; 2 and 4 are the game's two
// other entity pools.
enum class PoolKind : u8 { ped = 0, vehicle = 1, other2 = 2, building = 3, other4 = 4 };
inline constexpr u8 kPoolKinds = 5;

// The game's pool header, as far as it is read (never written).
struct EntityPoolHeader {
    u64 items;
    u32 item_size;
    u32 item_count;
    u8 unread[0x18];
    u64 flags;
    u32 live_mask;
};
static_assert(offsetof(EntityPoolHeader, item_size) == 0x08);
static_assert(offsetof(EntityPoolHeader, item_count) == 0x0C);
static_assert(offsetof(EntityPoolHeader, flags) == 0x28);
static_assert(offsetof(EntityPoolHeader, live_mask) == 0x30);

// Counts above this are taken as this.
inline constexpr u32 kPoolItemLimit = 0x20000;
// The bits of an item's flag word that change when its slot is reused.
inline constexpr u32 kHandleFlagBits = 0x7FE0000;

struct PoolLookup {
    bool live = false;
    u32 handle = 0;
};

// The pool handle of the entity at `address` in the pool of `kind`; not live
// when the pool does not hold a live entity there.
PoolLookup pool_handle(u8 kind, u64 address);
inline PoolLookup pool_handle(PoolKind kind, u64 address) {
    return pool_handle(static_cast<u8>(kind), address);
}

}  // namespace orvix::game

extern "C" {
// Enters the game at `target`, an instruction inside a function whose
// prologue pushed rbx then rdi and reserved 40 bytes: the stub builds that same
// frame, so the function's epilogue returns to the stub's caller with the
// function's result. `a` and `b` arrive in rcx and rdx unchanged.
orvix::u64 ORVIX_WINAPI orvix_enter_midway(orvix::u64 a, orvix::u64 b, orvix::u64 target);
}
