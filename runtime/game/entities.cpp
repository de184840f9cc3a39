#include "runtime/game/entities.h"

namespace orvix::runtime {
namespace {

using game::plausible;
using game::read;

// Where the game keeps what these services read, and the game functions and
// commands they call, as offsets from the image base or within an object.
struct EntityLayout {
    u32 right;  // three floats each
    u32 forward;
    u32 up;
    u32 offset_x;  // float, within the sector
    u32 offset_y;
    u32 offset_z;  // float, the height itself
    u32 sector_x;  // i16, 32 m sectors
    u32 sector_y;
    u32 ped_id;  // u32
};
constexpr EntityLayout kEntity{0x40, 0x50, 0x60, 0x70, 0x74, 0x78, 0x7C, 0x7E, 0x9C};
constexpr float kSectorSize = 32.0f;

struct GameFunctions {
    u32 script_handle_of;   // (entity, out two words, 2)
    u32 entity_of_handle;   // (script handle) -> address
    u32 task_record_of;     // (ped id) -> task record
    u32 vehicle_of_seat;    // (seat) -> vehicle
    u32 state_record_of;    // (ped id) -> state record
    u32 skeleton_of;        // (ped, pool handle) -> skeleton
    u32 find_bone;          // (skeleton, hash, out index) -> found
    u32 start_shape_test;   // script command, 8 slots -> test handle
    u32 shape_test_result;  // script command, 6 slots -> status
};
constexpr GameFunctions kFn{0x2A6520,  0x350170, 0x4DA6540, 0xBC0170, 0x4DD7540,
                            0x4E258A0, 0x746E0,  0x4462E00, 0x445F390};

// The two records from which the vehicle of a ped is found.
struct SeatLayout {
    u32 task_seat_task;    // pointer in the task record
    u32 seat_task_state;   // byte in the seat task
    u8 seat_task_running;  // bit of that byte
    u32 seat_task_seat;    // pointer in the seat task
    u32 state_flags;       // byte in the state record
    u8 state_in_vehicle;   // bit of that byte
    u32 state_vehicle;     // u64 in the state record, low four bits tagged
};
constexpr SeatLayout kSeat{0x1080, 0xB4, 0x02, 0xF8, 0x10, 0x20, 0x898};

// A skeleton and its bone data, as far as the head's default translation
// needs them.
struct SkeletonLayout {
    u32 bone_data;        // pointer
    u32 bone_count;       // u32
    u32 transform_count;  // i32
    u32 data_entries;     // pointer in the bone data: one entry per bone
    u32 data_index_map;   // pointer in the bone data: one i16 transform index per bone
    u32 entry_size;
    u32 entry_translation;  // three floats
    u32 max_bones;
    u32 head_hash;
};
constexpr SkeletonLayout kSkeleton{0x000, 0x1D4, 0x1D8, 0x00, 0x08, 0x50, 0x10, 4096, 0x34C53E77};

constexpr u32 kProbeFlags = 19;
constexpr u32 kShapeTestDone = 2;

// The world position of a live entity: its sector and the offset inside it.
Vec3 position_of(u64 e) {
    return Vec3{
        kSectorSize * static_cast<float>(read<i16>(e + kEntity.sector_x)) + read<float>(e + kEntity.offset_x),
        kSectorSize * static_cast<float>(read<i16>(e + kEntity.sector_y)) + read<float>(e + kEntity.offset_y),
        read<float>(e + kEntity.offset_z)};
}

Vec3 read_vec3(u64 address) {
    return {read<float>(address), read<float>(address + 4), read<float>(address + 8)};
}

std::optional<EntityRef> vehicle_candidate_ref(u64 vehicle) {
    if (vehicle == 0) return std::nullopt;
    return entity_at(PoolKind::vehicle, vehicle);
}

// The seat task route: a running seat task names a seat the game turns into
// its vehicle.
u64 vehicle_by_task(u32 ped_id) {
    u64 task = game::call<u64>(kFn.task_record_of, ped_id);
    if (!plausible(task)) return 0;
    u64 seat_task = read<u64>(task + kSeat.task_seat_task);
    if (!plausible(seat_task)) return 0;
    if ((read<u8>(seat_task + kSeat.seat_task_state) & kSeat.seat_task_running) == 0) return 0;
    // The seat is handed to the game, which follows it.
    u64 seat = read<u64>(seat_task + kSeat.seat_task_seat);
    if (!plausible(seat)) return 0;
    return game::call<u64>(kFn.vehicle_of_seat, seat);
}

// The state record route: a tagged vehicle word, valid while the in-vehicle
// bit is set.
u64 vehicle_by_state(u32 ped_id) {
    u64 state = game::call<u64>(kFn.state_record_of, ped_id);
    if (!plausible(state)) return 0;
    if ((read<u8>(state + kSeat.state_flags) & kSeat.state_in_vehicle) == 0) return 0;
    u64 word = read<u64>(state + kSeat.state_vehicle);
    return word > 15 ? word & ~u64{15} : 0;
}

}  // namespace

std::optional<EntityRef> entity_at(PoolKind kind, u64 address) {
    game::PoolLookup found = game::pool_handle(kind, address);
    if (!found.live) return std::nullopt;
    return EntityRef{address, found.handle, static_cast<u8>(kind)};
}

bool entity_live(const EntityRef& entity) {
    game::PoolLookup now = game::pool_handle(entity.kind, entity.address);
    return now.live && now.handle == entity.handle;
}

Result<Vec3> entity_position(const EntityRef& entity) {
    if (!entity_live(entity)) return Error::Kind::EntityGone;
    return position_of(entity.address);
}

Result<ScriptHandle> script_handle(const EntityRef& entity) {
    if (!entity_live(entity)) return Error::Kind::EntityGone;
    if (entity.kind == static_cast<u8>(PoolKind::building))
        return Error::refused("buildings have no script handle");
    ScriptHandle out;
    game::call<void>(kFn.script_handle_of, entity.address, &out.words[0], u32{2});
    if (out.empty()) return Error::refused("the entity has no script handle");
    return out;
}

Result<std::optional<EntityRef>> ped_vehicle(const EntityRef& ped) {
    if (!entity_live(ped)) return Error::Kind::EntityGone;
    u32 id = read<u32>(ped.address + kEntity.ped_id);
    u64 vehicle = vehicle_by_task(id);
    if (vehicle == 0) vehicle = vehicle_by_state(id);
    return vehicle_candidate_ref(vehicle);
}

Result<EntityRef> ped_or_vehicle(const EntityRef& ped) {
    std::optional<EntityRef> vehicle = ORVIX_TRY(ped_vehicle(ped));
    return vehicle ? *vehicle : ped;
}

Result<EntityRef> entity_from_script_handle(const ScriptHandle& handle) {
    if (handle.empty()) return Error::invalid_argument("the handle is empty");
    if (!game::link_valid()) return Error::Kind::NotFound;
    // The game takes the 16-byte handle by the address of a copy, as the x64
    // convention passes values of that size.
    ScriptHandle copy = handle;
    u64 address = game::call<u64>(kFn.entity_of_handle, &copy);
    if (!plausible(address)) return Error::Kind::NotFound;
    for (PoolKind kind : {PoolKind::ped, PoolKind::vehicle, PoolKind::other2, PoolKind::building}) {
        if (std::optional<EntityRef> found = entity_at(kind, address)) return *found;
    }
    return Error::Kind::NotFound;
}

Result<std::optional<ProbeHit>> probe(const Vec3& from, const Vec3& to,
                                      const std::optional<EntityRef>& ignore) {
    if (!game::finite(from) || !game::finite(to)) return Error::invalid_argument("the ends must be finite");
    double dx = static_cast<double>(to.x) - from.x;
    double dy = static_cast<double>(to.y) - from.y;
    double dz = static_cast<double>(to.z) - from.z;
    if (dx * dx + dy * dy + dz * dz > kProbeMaxLength * kProbeMaxLength)
        return Error::invalid_argument("probes are at most 5 km long");
    ScriptHandle skip;
    if (ignore) skip = ORVIX_TRY(script_handle(*ignore));

    game::CommandArgs start;
    start.push_vector(from);
    start.push_vector(to);
    start.push({game::slot_u32(kProbeFlags), skip.words[0], skip.words[1], 0});
    u32 test = game::command_u32(kFn.start_shape_test, start);
    if (test == 0) return Error::refused("the game has no free shape test");

    alignas(16) u32 hit = 0;
    alignas(16) float point[4] = {};
    alignas(16) float normal[4] = {};
    alignas(16) ScriptHandle entity;
    game::CommandArgs result;
    result.push({game::slot_u32(test), game::slot_pointer(&hit), game::slot_pointer(point),
                 game::slot_pointer(normal), game::slot_pointer(&entity.words[0]), 0});
    if (game::command_u32(kFn.shape_test_result, result) != kShapeTestDone)
        return Error::refused("the probe gave no result");
    if (hit == 0) return std::optional<ProbeHit>{};

    ProbeHit out{{point[0], point[1], point[2]}, {normal[0], normal[1], normal[2]}, std::nullopt};
    if (entity.words[0] != 0 || entity.words[1] != 0) {
        Result<EntityRef> found = entity_from_script_handle(entity);
        if (found.ok()) out.entity = found.value();
    }
    return std::optional<ProbeHit>{out};
}

Result<Vec3> ped_head(const EntityRef& ped) {
    constexpr std::string_view kNoSkeleton = "the ped has no skeleton";
    constexpr std::string_view kNoHead = "the ped has no head bone";
    constexpr std::string_view kSkeletonUnreadable = "the ped's skeleton isn't readable";
    constexpr std::string_view kHeadUnreadable = "the ped's head bone isn't readable";

    if (!entity_live(ped) || !plausible(ped.address) || ped.address % 4 != 0)
        return Error::refused(kNoSkeleton);
    u64 skeleton = game::call<u64>(kFn.skeleton_of, ped.address, ped.handle);
    if (skeleton == 0) return Error::refused(kNoSkeleton);

    if (!plausible(skeleton) || skeleton % 4 != 0) return Error::refused(kNoHead);
    i32 head = -1;
    u8 found = game::call<u8>(kFn.find_bone, skeleton, kSkeleton.head_hash, &head);
    if (found == 0 || head < 0) return Error::refused(kNoHead);

    u32 bones = read<u32>(skeleton + kSkeleton.bone_count);
    i32 transforms = read<i32>(skeleton + kSkeleton.transform_count);
    u64 data = read<u64>(skeleton + kSkeleton.bone_data);
    if (bones < 1 || bones > kSkeleton.max_bones || transforms < 1 ||
        transforms > static_cast<i32>(kSkeleton.max_bones) || !plausible(data) || data % 4 != 0)
        return Error::refused(kSkeletonUnreadable);
    u64 entries = read<u64>(data + kSkeleton.data_entries);
    u64 index_map = read<u64>(data + kSkeleton.data_index_map);
    if (!plausible(entries) || !plausible(index_map)) return Error::refused(kSkeletonUnreadable);

    if (static_cast<u32>(head) >= bones) return Error::refused(kHeadUnreadable);
    i16 transform = read<i16>(index_map + static_cast<u64>(head) * 2);
    if (transform < 0 || transform >= transforms) return Error::refused(kHeadUnreadable);
    Vec3 t = read_vec3(entries + static_cast<u64>(head) * kSkeleton.entry_size + kSkeleton.entry_translation);
    if (!game::finite(t)) return Error::refused(kHeadUnreadable);

    // The game calls above may have deleted the ped; once it is known to
    // live, nothing here calls the game again.
    if (!entity_live(ped)) return Error::Kind::EntityGone;
    Vec3 right = read_vec3(ped.address + kEntity.right);
    Vec3 forward = read_vec3(ped.address + kEntity.forward);
    Vec3 up = read_vec3(ped.address + kEntity.up);
    Vec3 at = position_of(ped.address);
    return Vec3{at.x + t.x * right.x + t.y * forward.x + t.z * up.x,
                at.y + t.x * right.y + t.y * forward.y + t.z * up.y,
                at.z + t.x * right.z + t.y * forward.z + t.z * up.z};
}

}  // namespace orvix::runtime
