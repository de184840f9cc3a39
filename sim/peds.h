// What the simulated game knows about peds beyond their pool items: the two
// records from which the vehicle a ped sits in is found, skeletons with
// bones found by hash, and peds standing upright in the world with a head.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "sim/game.h"
#include "sim/pools.h"

namespace orvix::sim {

class PedRecords {
public:
    static constexpr uint32_t kTaskRecordOf = 0x4DA6540;   // (ped id) -> task record
    static constexpr uint32_t kVehicleOfSeat = 0xBC0170;   // (seat) -> vehicle
    static constexpr uint32_t kStateRecordOf = 0x4DD7540;  // (ped id) -> state record

    explicit PedRecords(GameImage& game);
    ~PedRecords();
    PedRecords(const PedRecords&) = delete;
    PedRecords& operator=(const PedRecords&) = delete;

    // The first route: a task record whose seat task, while running, names
    // the seat the ped holds in `vehicle`.
    void seat_by_task(uint32_t ped_id, uint64_t vehicle, bool running = true);
    // The second route: a state record whose in-vehicle bit says the word at
    // 0x898 holds the vehicle, its low four bits tagged.
    void seat_by_state(uint32_t ped_id, uint64_t vehicle_word, bool in_vehicle = true);

    static ORVIX_WINAPI uint64_t game_task_record_of(uint32_t ped_id);
    static ORVIX_WINAPI uint64_t game_vehicle_of_seat(uint64_t seat);
    static ORVIX_WINAPI uint64_t game_state_record_of(uint32_t ped_id);

private:
    struct Block {
        std::unique_ptr<uint64_t[]> words;
        uint64_t address() const { return reinterpret_cast<uint64_t>(words.get()); }
    };
    static Block block(size_t bytes);

    std::map<uint32_t, Block> tasks_;
    std::vector<Block> inner_;
    std::map<uint64_t, uint64_t> seats_;
    std::map<uint32_t, Block> states_;
};

class Skeletons {
public:
    static constexpr uint32_t kSkeletonOf = 0x4E258A0;  // (ped, pool handle) -> skeleton
    static constexpr uint32_t kFindBone = 0x746E0;      // (skeleton, hash, out index) -> found
    // The layout of a skeleton as the game keeps it.
    static constexpr uint32_t kBoneData = 0x000;
    static constexpr uint32_t kBoneCount = 0x1D4;
    static constexpr uint32_t kTransformCount = 0x1D8;
    static constexpr uint32_t kEntrySize = 0x50;
    static constexpr uint32_t kEntryTranslation = 0x10;

    explicit Skeletons(GameImage& game);
    ~Skeletons();
    Skeletons(const Skeletons&) = delete;
    Skeletons& operator=(const Skeletons&) = delete;

    struct Bone {
        uint32_t hash;
        int16_t transform;
        float t, u, v;
    };
    // Gives the ped a skeleton of these bones (transforms: one per bone unless
    // given); its address.
    uint64_t give(uint64_t ped, const std::vector<Bone>& bones, int32_t transforms = -1);
    // The skeleton's fields, for tests that break them.
    template <class T>
    void put(uint64_t skeleton, uint32_t field, const T& value) {
        std::memcpy(reinterpret_cast<void*>(skeleton + field), &value, sizeof(T));
    }
    // The bone data block: entries pointer at 0, index map pointer at 8.
    uint64_t bone_data(uint64_t skeleton) const;
    // Runs inside the game's bone search (where the game may delete a ped).
    std::function<void()> during_find;

    // The game's hash of the head bone.
    static constexpr uint32_t kHeadBone = 0x34C53E77;
    // A ped of `pool` standing upright at the world point (x, y, z), its
    // head bone `head` above it; the ped's address. The game keeps the
    // point as a 32 m sector and the offset within it.
    uint64_t stand(EntityPool& pool, float x, float y, float z, float head = 1.7f);

    static ORVIX_WINAPI uint64_t game_skeleton_of(uint64_t ped, uint32_t handle);
    static ORVIX_WINAPI uint8_t game_find_bone(uint64_t skeleton, uint32_t hash, int32_t* index);

private:
    struct Owned {
        std::unique_ptr<uint64_t[]> skeleton, data, entries, map;
        std::vector<uint32_t> hashes;
    };
    std::map<uint64_t, uint64_t> by_ped_;
    std::map<uint64_t, Owned> by_skeleton_;
};

}  // namespace orvix::sim
