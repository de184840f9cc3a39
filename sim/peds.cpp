/*
 * Builds ped data in host memory at the offsets the game uses and answers the game's look-up
 * functions from it. Each constructor stores its instance in a file-level pointer and places
 * static functions as stubs, since those take no object argument. Calls such as seat_by_task and
 * give fill the maps, and the stubs search them and return raw addresses, or 0 for an unknown key.
 * The instance has to be alive whenever a stub runs.
 */
#include "sim/peds.h"

#include <cmath>
#include <cstdlib>

namespace orvix::sim {
namespace {

PedRecords* g_records = nullptr;
Skeletons* g_skeletons = nullptr;

template <class T>
void put_at(uint64_t address, uint32_t field, const T& value) {
    std::memcpy(reinterpret_cast<void*>(address + field), &value, sizeof(T));
}
template <class T>
T get_at(uint64_t address, uint32_t field) {
    T value;
    std::memcpy(&value, reinterpret_cast<const void*>(address + field), sizeof(T));
    return value;
}

}  // namespace

PedRecords::PedRecords(GameImage& game) {
    g_records = this;
    game.place_stub(kTaskRecordOf, reinterpret_cast<const void*>(&game_task_record_of));
    game.place_stub(kVehicleOfSeat, reinterpret_cast<const void*>(&game_vehicle_of_seat));
    game.place_stub(kStateRecordOf, reinterpret_cast<const void*>(&game_state_record_of));
}

PedRecords::~PedRecords() {
    // A later instance may have taken the pointer over; it then keeps answering.
    if (g_records == this) g_records = nullptr;
}

PedRecords::Block PedRecords::block(size_t bytes) {
    // The words are zeroed and the size is rounded down to whole words, so bytes should be a
    // multiple of 8: 0x1100 gives 544 words.
    return Block{std::unique_ptr<uint64_t[]>(new uint64_t[bytes / 8]())};
}

void PedRecords::seat_by_task(uint32_t ped_id, uint64_t vehicle, bool running) {
    Block task = block(0x1100);
    Block seat_task = block(0x100);
    Block seat = block(0x40);
    // The chain a reader follows is task record, seat task at 0x1080, seat at 0xF8, then
    // game_vehicle_of_seat, which uses the seat's address as a mere key.
    put_at<uint64_t>(task.address(), 0x1080, seat_task.address());
    // The two values differ in bit 0x02 alone, so a reader has to test that bit and not just a
    // nonzero byte.
    put_at<uint8_t>(seat_task.address(), 0xB4, running ? 0x03 : 0x01);
    put_at<uint64_t>(seat_task.address(), 0xF8, seat.address());
    seats_[seat.address()] = vehicle;
    tasks_[ped_id] = std::move(task);
    // Moving a block moves its pointer, not the heap array, so the addresses written above stay
    // valid. Blocks kept here live until destruction, even when the ped gets a new task record.
    inner_.push_back(std::move(seat_task));
    inner_.push_back(std::move(seat));
}

void PedRecords::seat_by_state(uint32_t ped_id, uint64_t vehicle_word, bool in_vehicle) {
    Block state = block(0x900);
    // In-vehicle is bit 0x20; bit 0x01 is set either way.
    put_at<uint8_t>(state.address(), 0x10, in_vehicle ? 0x21 : 0x01);
    put_at<uint64_t>(state.address(), 0x898, vehicle_word);
    states_[ped_id] = std::move(state);
}

uint64_t PedRecords::game_task_record_of(uint32_t ped_id) {
    auto it = g_records->tasks_.find(ped_id);
    return it == g_records->tasks_.end() ? 0 : it->second.address();
}

uint64_t PedRecords::game_vehicle_of_seat(uint64_t seat) {
    auto it = g_records->seats_.find(seat);
    return it == g_records->seats_.end() ? 0 : it->second;
}

uint64_t PedRecords::game_state_record_of(uint32_t ped_id) {
    auto it = g_records->states_.find(ped_id);
    return it == g_records->states_.end() ? 0 : it->second.address();
}

Skeletons::Skeletons(GameImage& game) {
    g_skeletons = this;
    game.place_stub(kSkeletonOf, reinterpret_cast<const void*>(&game_skeleton_of));
    game.place_stub(kFindBone, reinterpret_cast<const void*>(&game_find_bone));
}

Skeletons::~Skeletons() {
    if (g_skeletons == this) g_skeletons = nullptr;
}

uint64_t Skeletons::give(uint64_t ped, const std::vector<Bone>& bones, int32_t transforms) {
    Owned o;
    size_t n = bones.size();
    o.skeleton.reset(new uint64_t[0x1E0 / 8]());
    o.data.reset(new uint64_t[2]());
    // The extra word rounds up and keeps the array from being empty: two bones need 160 bytes,
    // giving 21 words.
    o.entries.reset(new uint64_t[(n * kEntrySize) / 8 + 1]());
    o.map.reset(new uint64_t[n / 4 + 1]());
    auto entries = reinterpret_cast<uint64_t>(o.entries.get());
    auto map = reinterpret_cast<int16_t*>(o.map.get());
    for (size_t i = 0; i < n; ++i) {
        uint64_t entry = entries + i * kEntrySize;
        // A default rotation of none, then the translation from the parent.
        put_at<float>(entry, 0x0C, 1.0f);
        put_at<float>(entry, kEntryTranslation + 0, bones[i].t);
        put_at<float>(entry, kEntryTranslation + 4, bones[i].u);
        put_at<float>(entry, kEntryTranslation + 8, bones[i].v);
        map[i] = bones[i].transform;
        o.hashes.push_back(bones[i].hash);
    }
    uint64_t data = reinterpret_cast<uint64_t>(o.data.get());
    put_at<uint64_t>(data, 0, entries);
    put_at<uint64_t>(data, 8, reinterpret_cast<uint64_t>(map));
    uint64_t skeleton = reinterpret_cast<uint64_t>(o.skeleton.get());
    put_at<uint64_t>(skeleton, kBoneData, data);
    put_at<uint32_t>(skeleton, kBoneCount, static_cast<uint32_t>(n));
    put_at<int32_t>(skeleton, kTransformCount, transforms < 0 ? static_cast<int32_t>(n) : transforms);
    // A second skeleton for the same ped replaces this link, but the old one stays in
    // by_skeleton_, so its address can still be read and searched.
    by_ped_[ped] = skeleton;
    by_skeleton_[skeleton] = std::move(o);
    return skeleton;
}

uint64_t Skeletons::stand(EntityPool& pool, float x, float y, float z, float head) {
    uint64_t ped = pool.spawn();
    // The ped's own axes as the game keeps them: right, forward, up.
    put_at<float>(ped, 0x40, 1.0f);
    put_at<float>(ped, 0x54, 1.0f);
    put_at<float>(ped, 0x68, 1.0f);
    // Rounding towards minus infinity keeps the offset from 0 up to 32 for negative points too: x
    // = -10 gives sector -1 and offset 22.
    auto sector = [](float v) { return static_cast<int16_t>(std::floor(v / 32.0f)); };
    int16_t sx = sector(x), sy = sector(y);
    pool.place(ped, sx, sy, x - 32.0f * sx, y - 32.0f * sy, z);
    // A root bone first, as every skeleton has, then the head.
    give(ped, {{0x0000A1B2, 0, 0, 0, 0}, {kHeadBone, 1, 0, 0, head}});
    return ped;
}

uint64_t Skeletons::bone_data(uint64_t skeleton) const { return get_at<uint64_t>(skeleton, kBoneData); }

uint64_t Skeletons::game_skeleton_of(uint64_t ped, uint32_t) {
    auto it = g_skeletons->by_ped_.find(ped);
    return it == g_skeletons->by_ped_.end() ? 0 : it->second;
}

uint8_t Skeletons::game_find_bone(uint64_t skeleton, uint32_t hash, int32_t* index) {
    // The hook runs before the look-up, so the search sees whatever the hook changed.
    if (g_skeletons->during_find) g_skeletons->during_find();
    auto it = g_skeletons->by_skeleton_.find(skeleton);
    // An unknown skeleton leaves the index untouched, while a missing hash sets it to -1.
    if (it == g_skeletons->by_skeleton_.end()) return 0;
    const std::vector<uint32_t>& hashes = it->second.hashes;
    for (size_t i = 0; i < hashes.size(); ++i) {
        if (hashes[i] == hash) {
            *index = static_cast<int32_t>(i);
            return 1;
        }
    }
    *index = -1;
    return 0;
}

}  // namespace orvix::sim
