/*
 * Builds, inside a simulated game image, the objects and the entry table described in the header,
 * as zeroed heap blocks filled at raw byte offsets. The constructor puts the blocks' addresses
 * into the image and places both lock stubs; the setters then change image fields or those blocks
 * in place. The stubs are static and reach the instance through g_blocking, so one must be alive
 * whenever they run.
 */
#include "sim/blocking.h"

#include <cstring>

namespace orvix::sim {
namespace {

BlockingState* g_blocking = nullptr;

constexpr uint32_t kObjectSize = 0x300;
constexpr uint32_t kEntryObjectSize = 0x440;
constexpr uint32_t kSubObjectSize = 0x160;

// Whole 8-byte words keep pointer fields aligned, and the trailing () zeroes them. `bytes` must be
// a multiple of 8, or the remainder is lost.
uint64_t* make(uint32_t bytes) { return new uint64_t[bytes / 8](); }

}  // namespace

BlockingState::BlockingState(GameImage& game) : game_(game), groups_(make(kGroupSize * kGroupRoom)) {
    g_blocking = this;
    for (int i = 0; i < 3; ++i) {
        objects_[i].reset(make(kObjectSize));
        set_object_pointer(i, object(i));
        set_object(i, kStateIdle, 0);
    }
    for (uint32_t g = 0; g < kGroupRoom; ++g) std::memset(group(g), kEmpty, kGroupSlots);
    set_groups_pointer(reinterpret_cast<uint64_t>(groups_.get()));
    set_group_count(4);
    game.place_stub(kEnterLock, reinterpret_cast<const void*>(&game_enter_lock));
    game.place_stub(kLeaveLock, reinterpret_cast<const void*>(&game_leave_lock));
}

BlockingState::~BlockingState() {
    // A newer instance may have taken the pointer over; then it stays.
    if (g_blocking == this) g_blocking = nullptr;
}

void BlockingState::set_object(int i, uint32_t state, uint8_t flag) {
    uint8_t* o = reinterpret_cast<uint8_t*>(objects_[i].get());
    std::memcpy(o + kStateAt, &state, 4);
    o[kFlagAt] = flag;
}

uint64_t BlockingState::put_entry(uint32_t g, uint32_t slot, uint32_t kind, uint8_t flags) {
    // The vector may grow, but that moves only the owning pointers, so object addresses already
    // handed out stay valid.
    entry_objects_.push_back(std::unique_ptr<uint64_t[]>(make(kEntryObjectSize)));
    uint8_t* object = reinterpret_cast<uint8_t*>(entry_objects_.back().get());
    entry_objects_.push_back(std::unique_ptr<uint64_t[]>(make(kSubObjectSize)));
    uint8_t* sub = reinterpret_cast<uint8_t*>(entry_objects_.back().get());
    sub[kSubFlagsAt] = flags;
    uint64_t sub_address = reinterpret_cast<uint64_t>(sub);
    std::memcpy(object + kObjectSubAt, &sub_address, 8);
    std::memcpy(object + kObjectKindAt, &kind, 4);
    uint64_t address = reinterpret_cast<uint64_t>(object);
    // The key beside the object: any value the game hashes.
    uint64_t key = 0x5EED0000 + g * kGroupSlots + slot;
    // Group 1, slot 2 gets key 0x5EED0012 and control byte 0x12. The mask keeps bit 7 clear, so
    // the byte never equals kEmpty or kErased.
    std::memcpy(entry(g, slot), &key, 8);
    set_entry_object(g, slot, address);
    // Occupied slots keep seven bits of the key's hash.
    set_control(g, slot, static_cast<uint8_t>(key & 0x7F));
    return address;
}

void BlockingState::set_control(uint32_t g, uint32_t slot, uint8_t control) { group(g)[slot] = control; }

void BlockingState::set_entry_object(uint32_t g, uint32_t slot, uint64_t value) {
    std::memcpy(entry(g, slot) + kEntryObjectAt, &value, 8);
}

void BlockingState::set_sub_pointer(uint64_t object, uint64_t value) {
    std::memcpy(reinterpret_cast<uint8_t*>(object) + kObjectSubAt, &value, 8);
}

void BlockingState::game_enter_lock(uint64_t lock) {
    BlockingState& self = *g_blocking;
    if (lock != reinterpret_cast<uint64_t>(self.game_.at(kLock))) ++self.misuse;
    ++self.lock_depth;
    ++self.lock_entries;
}

void BlockingState::game_leave_lock(uint64_t lock) {
    BlockingState& self = *g_blocking;
    if (lock != reinterpret_cast<uint64_t>(self.game_.at(kLock))) ++self.misuse;
    // Back to 0 when enters and leaves balance.
    --self.lock_depth;
}

}  // namespace orvix::sim
