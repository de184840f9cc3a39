// The game's entity pools as the simulated game keeps them: a header that a
// game global points to, fixed-size items, and one flag word per item whose
// high bits count the slot's reuses. Also the game's script handles for
// pooled entities, with its two look-up functions.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "rt/engine.h"
#include "sim/game.h"

namespace orvix::sim {

class EntityPool {
public:
    // The game globals that point to the pools of kinds 0 to 4.
    static constexpr uint32_t kPoolGlobals[5] = {0xABB6918, 0xABBE8C8, 0xABBE2E8, 0xA9EC938, 0xA4B9C40};
    // The flag bit a live item has set, and where the reuse count sits.
    static constexpr uint32_t kLiveBit = 0x80;
    static constexpr int kReuseShift = 17;

    // A pool of `capacity` items, pointed to by the global of `kind`.
    EntityPool(GameImage& game, uint8_t kind, uint32_t capacity, uint32_t item_size = 0x1C0);
    EntityPool(const EntityPool&) = delete;
    EntityPool& operator=(const EntityPool&) = delete;

    uint8_t kind() const { return kind_; }
    // Puts a new entity into the first free slot: its address.
    uint64_t spawn();
    // Deletes the entity; its slot may be reused by the next spawn.
    void remove(uint64_t address);
    uint64_t item(uint32_t index) const { return items() + uint64_t{index} * header()->item_size; }
    uint32_t flags(uint32_t index) const { return flag_words_[index]; }

    // The header as the game holds it, for tests that break it on purpose.
    game::EntityPoolHeader* header() { return reinterpret_cast<game::EntityPoolHeader*>(header_.get()); }
    const game::EntityPoolHeader* header() const {
        return reinterpret_cast<const game::EntityPoolHeader*>(header_.get());
    }

    // The entity's fields, written as the game stores them.
    template <class T>
    void put(uint64_t address, uint32_t field, const T& value) {
        std::memcpy(reinterpret_cast<void*>(address + field), &value, sizeof(T));
    }
    // Sector numbers and offsets within a 32 m sector.
    void place(uint64_t address, int16_t sector_x, int16_t sector_y, float x, float y, float z);

private:
    uint64_t items() const { return reinterpret_cast<uint64_t>(storage_.data()); }

    uint8_t kind_;
    std::unique_ptr<uint64_t[]> header_;
    std::vector<uint64_t> storage_;
    std::vector<uint32_t> flag_words_;
};

// Script handles: the game gives a pooled entity a handle the first time a
// script asks for one, and turns a handle back into the entity's address.
class ScriptHandles {
public:
    static constexpr uint32_t kHandleOf = 0x2A6520;
    static constexpr uint32_t kEntityOf = 0x350170;

    explicit ScriptHandles(GameImage& game);
    ~ScriptHandles();
    ScriptHandles(const ScriptHandles&) = delete;
    ScriptHandles& operator=(const ScriptHandles&) = delete;

    // Entities that get no handle (as the game refuses some).
    void refuse(uint64_t address) { refused_.push_back(address); }
    // The handle the game gave, or 0 before it gave one.
    uint64_t handle_of(uint64_t address) const;
    // Registers a handle for an address ahead of any call, or one that names
    // an address the game no longer tracks.
    uint64_t give(uint64_t address);
    uint32_t handle_calls() const { return handle_calls_; }

    static ORVIX_WINAPI void game_handle_of(uint64_t entity, uint64_t* out, uint32_t words);
    static ORVIX_WINAPI uint64_t game_entity_of(const uint64_t* handle);

private:
    std::map<uint64_t, uint64_t> by_address_;
    std::vector<uint64_t> refused_;
    uint64_t next_ = 0x101;
    uint32_t handle_calls_ = 0;
};

}  // namespace orvix::sim
