/*
 * Keeps entity pools in the game's memory layout and issues script handles for their entities. A
 * pool publishes its header through a game global; spawn and remove then work on the flag words
 * and items that header points to. Handles come from a counter and are remembered by address, and
 * the two stubs reach that map through a file-level pointer.
 */
#include "sim/pools.h"

#include <algorithm>
#include <cstdlib>

namespace orvix::sim {
namespace {

ScriptHandles* g_handles = nullptr;

}  // namespace

EntityPool::EntityPool(GameImage& game, uint8_t kind, uint32_t capacity, uint32_t item_size)
    : kind_(kind),
      header_(new uint64_t[8]()),
      storage_(uint64_t{capacity} * item_size / 8 + 1),
      flag_words_(capacity) {
    // The header holds raw addresses into the two vectors, so they must keep the size they get
    // here.
    game::EntityPoolHeader* h = header();
    h->items = items();
    h->item_size = item_size;
    h->item_count = capacity;
    h->flags = reinterpret_cast<uint64_t>(flag_words_.data());
    h->live_mask = kLiveBit;
    game.put<uint64_t>(kPoolGlobals[kind], reinterpret_cast<uint64_t>(header_.get()));
}

uint64_t EntityPool::spawn() {
    for (uint32_t i = 0; i < flag_words_.size(); ++i) {
        uint32_t& f = flag_words_[i];
        if (f & kLiveBit) continue;
        // The reuse count, ten bits wide, moves on with every new occupant.
        uint32_t reuse = ((f >> kReuseShift) + 1) & 0x3FF;
        // A fresh slot goes from 0 to 0x20080; removed and spawned again it reads 0x40080. After
        // 1023 the count wraps to 0.
        f = (reuse << kReuseShift) | kLiveBit;
        std::memset(reinterpret_cast<void*>(item(i)), 0, header()->item_size);
        return item(i);
    }
    std::abort();
}

void EntityPool::remove(uint64_t address) {
    uint32_t index = static_cast<uint32_t>((address - items()) / header()->item_size);
    // The reuse count and the item's bytes survive until the next spawn of this slot.
    flag_words_[index] &= ~kLiveBit;
}

void EntityPool::place(uint64_t address, int16_t sector_x, int16_t sector_y, float x, float y, float z) {
    put<float>(address, 0x70, x);
    put<float>(address, 0x74, y);
    put<float>(address, 0x78, z);
    put<int16_t>(address, 0x7C, sector_x);
    put<int16_t>(address, 0x7E, sector_y);
}

ScriptHandles::ScriptHandles(GameImage& game) {
    g_handles = this;
    game.place_stub(kHandleOf, reinterpret_cast<const void*>(&game_handle_of));
    game.place_stub(kEntityOf, reinterpret_cast<const void*>(&game_entity_of));
}

ScriptHandles::~ScriptHandles() {
    if (g_handles == this) g_handles = nullptr;
}

uint64_t ScriptHandles::handle_of(uint64_t address) const {
    auto it = by_address_.find(address);
    return it == by_address_.end() ? 0 : it->second;
}

uint64_t ScriptHandles::give(uint64_t address) {
    uint64_t known = handle_of(address);
    if (known != 0) return known;
    // Handles start at 0x101, which leaves 0 free to mean that none was given.
    uint64_t h = next_++;
    by_address_[address] = h;
    return h;
}

void ScriptHandles::game_handle_of(uint64_t entity, uint64_t* out, uint32_t words) {
    ScriptHandles& self = *g_handles;
    ++self.handle_calls_;
    if (words != 2) std::abort();
    // A refused entity leaves the output words as the caller had them, though the call is counted.
    if (std::find(self.refused_.begin(), self.refused_.end(), entity) != self.refused_.end()) return;
    out[0] = self.give(entity);
    // The second word carries the handle's type in the game; one for
    // pooled entities.
    out[1] = 1;
}

uint64_t ScriptHandles::game_entity_of(const uint64_t* handle) {
    for (const auto& [address, h] : g_handles->by_address_)
        if (h == handle[0]) return address;
    return 0;
}

}  // namespace orvix::sim
