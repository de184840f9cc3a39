// What the game is doing right now, as the runtime's features ask it: the
// game timer and whether it stands still (the game is paused), whether the
// game is in a state that refuses the free camera (a cutscene and the like),
// whether a mod's menu holds the game's controls back through the bus, where
// the game's camera is, and the player's ped.
//
// Everything runs on the game thread and nothing here writes to the log: a
// pointer that is not plausible makes its question answer "no".
#pragma once

#include <optional>

#include "rt/command.h"
#include "rt/error.h"
#include "rt/types.h"
#include "runtime/game/entities.h"

namespace orvix::runtime {

// Where the measured build keeps what these questions read: offsets from
// the image base, and the fields read inside the game's objects.
struct GameStateGame {
    // The game timer: a command without arguments and one integer result.
    u32 cmd_game_timer;

    // The game's camera: commands without arguments (the rotation takes the
    // rotation order) with a vector or a float result.
    u32 cmd_camera_position;
    u32 cmd_camera_rotation;
    u32 cmd_camera_fov;

    // Pointer to the player's ped.
    u32 player;

    // Three game objects whose state refuses the camera.
    u32 blocking_objects[3];      // pointers to the objects
    u32 object_state;             // u32 inside each; 3 lets the camera on
    u32 object_flag;              // byte inside each; non-zero lets the camera on

    // The game's table of entries walked under its own lock.
    u32 blocking_table;           // the table: pointer to its first group, then u32 group count
    u32 blocking_table_count;     // offset of the group count inside the table
    u32 blocking_lock;            // game lock object guarding the table
    u32 blocking_enter_lock;      // function (lock object)
    u32 blocking_leave_lock;      // function (lock object)
    u32 entry_object;             // pointer inside a table entry to the object it refers to
    u32 object_sub;               // pointer inside that object to its sub-object
    u32 sub_flags;                // byte inside the sub-object
    u32 object_kind;              // u32 inside the object
};

inline constexpr GameStateGame kGameStateGame{
    .cmd_game_timer = 0x3E85810,
    .cmd_camera_position = 0x3CD2F10,
    .cmd_camera_rotation = 0x3CD3090,
    .cmd_camera_fov = 0x3CD2FD0,
    .player = 0xAB56E38,
    .blocking_objects = {0x98C14B0, 0x98C14B8, 0x98C14C0},
    .object_state = 0x258,
    .object_flag = 0x25E,
    .blocking_table = 0xA9ECAC8,
    .blocking_table_count = 0x8,
    .blocking_lock = 0x8003018,
    .blocking_enter_lock = 0x347FD0,
    .blocking_leave_lock = 0x2C59F0,
    .entry_object = 0x8,
    .object_sub = 0x8,
    .sub_flags = 0x158,
    .object_kind = 0x43C,
};

// The order in which the camera commands give and take a rotation.
inline constexpr i32 kRotationOrder = 2;

// The switch-on table: groups of 16 control bytes then 16 entries.
inline constexpr u32 kBlockingGroupSlots = 16;
inline constexpr u32 kBlockingEntrySize = 16;
inline constexpr u32 kBlockingGroupSize = kBlockingGroupSlots + kBlockingGroupSlots * kBlockingEntrySize;
inline constexpr u32 kBlockingMaxGroups = 64;
static_assert(kBlockingGroupSize == 272);

// The game timer command's value; NotInGame without a valid link.
Result<i32> read_game_timer();

// The game counts as paused once its timer has stood at one value for a
// while. Each feature keeps its own detector and its own "while".
struct PauseDetector {
    bool seen = false;
    i32 last = 0;
    u64 since_ms = 0;  // when `last` was first seen

    // Whether the timer has stood at `timer` for `after_ms` or more; a new
    // value is remembered with `now_ms`. An unreadable timer never pauses.
    bool paused(const Result<i32>& timer, u64 now_ms, u64 after_ms);
};

// Whether the game is in a state that refuses the free camera: one of its
// three objects busy, or an entry of its table of the blocking kinds.
bool is_blocked();

// Whether the bus region's hold-back deadline (milliseconds of the tick's
// clock) lies after `now_ms`, no further ahead than any mod sets one; false
// without a bus.
bool bus_holds_back(u64 now_ms);

// The game's current camera as its camera commands give it: position,
// rotation (pitch, roll, yaw in radians) and vertical field of view in
// degrees. Zeros without a valid link.
struct GameCamera {
    Vec3 position;
    Vec3 rotation;
    float fov = 0;
};
GameCamera current_camera();

// The player's ped, when the game has one the ped pool knows.
std::optional<EntityRef> player_ped();

}  // namespace orvix::runtime
