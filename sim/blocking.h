// What the simulated game holds that refuses the free camera: three game
// objects with a state word and a flag byte, and a table of entries (groups
// of 16 control bytes and 16 entries of 16 bytes) walked under its own lock,
// whose entries refer to objects with a kind word and a sub-object with a
// flag byte.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/game.h"

namespace orvix::sim {

class BlockingState {
public:
    static constexpr uint32_t kObjects[3] = {0x98C14B0, 0x98C14B8, 0x98C14C0};
    static constexpr uint32_t kStateAt = 0x258;
    static constexpr uint32_t kFlagAt = 0x25E;
    // The state of an object that lets the camera on whatever its flag.
    static constexpr uint32_t kStateIdle = 3;

    static constexpr uint32_t kTable = 0xA9ECAC8;
    static constexpr uint32_t kTableCountAt = 0x8;
    static constexpr uint32_t kLock = 0x8003018;
    static constexpr uint32_t kEnterLock = 0x347FD0;
    static constexpr uint32_t kLeaveLock = 0x2C59F0;
    static constexpr uint32_t kGroupSlots = 16;
    static constexpr uint32_t kEntrySize = 16;
    static constexpr uint32_t kGroupSize = kGroupSlots + kGroupSlots * kEntrySize;
    // Room for more groups than the free camera reads.
    static constexpr uint32_t kGroupRoom = 80;
    static constexpr uint32_t kEntryObjectAt = 0x8;
    static constexpr uint32_t kObjectSubAt = 0x8;
    static constexpr uint32_t kSubFlagsAt = 0x158;
    static constexpr uint32_t kObjectKindAt = 0x43C;
    // Control bytes of a slot never used and of one whose entry was erased.
    static constexpr uint8_t kEmpty = 0x80;
    static constexpr uint8_t kErased = 0xFE;

    explicit BlockingState(GameImage& game);
    ~BlockingState();
    BlockingState(const BlockingState&) = delete;
    BlockingState& operator=(const BlockingState&) = delete;

    // The three objects, at state 3 and flag 0 to begin with.
    uint64_t object(int i) const { return reinterpret_cast<uint64_t>(objects_[i].get()); }
    void set_object(int i, uint32_t state, uint8_t flag);
    void set_object_pointer(int i, uint64_t value) { game_.put(kObjects[i], value); }

    // The table: its groups, all empty, and the number of groups in use.
    void set_group_count(uint32_t count) { game_.put(kTable + kTableCountAt, count); }
    void set_groups_pointer(uint64_t value) { game_.put(kTable, value); }
    // Fills slot `slot` of group `group` with an entry referring to a new
    // object of `kind` whose sub-object has `flags`; returns the object.
    uint64_t put_entry(uint32_t group, uint32_t slot, uint32_t kind, uint8_t flags);
    void set_control(uint32_t group, uint32_t slot, uint8_t control);
    void set_entry_object(uint32_t group, uint32_t slot, uint64_t value);
    void set_sub_pointer(uint64_t object, uint64_t value);

    int lock_depth = 0;
    int lock_entries = 0;
    // Lock functions given another object than the table's lock.
    int misuse = 0;

private:
    static ORVIX_WINAPI void game_enter_lock(uint64_t lock);
    static ORVIX_WINAPI void game_leave_lock(uint64_t lock);
    uint8_t* group(uint32_t g) const { return reinterpret_cast<uint8_t*>(groups_.get()) + kGroupSize * g; }
    uint8_t* entry(uint32_t g, uint32_t slot) const { return group(g) + kGroupSlots + kEntrySize * slot; }

    GameImage& game_;
    std::unique_ptr<uint64_t[]> objects_[3];
    std::unique_ptr<uint64_t[]> groups_;
    std::vector<std::unique_ptr<uint64_t[]>> entry_objects_;
};

}  // namespace orvix::sim
