// The free camera's fallback when no render hook works: a camera of the
// game's script camera system, created and rendered through the game's camera
// director, fed the free camera's pose at each tick and given back after.
//
// Everything runs on the game thread. Errors are returned, never logged here.
#pragma once

#include "freecam/flight.h"
#include "rt/command.h"
#include "rt/error.h"
#include "rt/types.h"

namespace orvix::freecam {

// Where the game keeps its script camera machinery in the measured build:
// offsets from the image base, and the one offset inside the director.
struct ScriptCameraGame {
    u32 director_of;          // function, no arguments: the camera director
    u32 director_state;       // u32 inside the director
    u32 camera_pool_lock;     // the game lock object guarding the camera pool
    u32 enter_lock;           // function (lock object)
    u32 leave_lock;           // function (lock object)
    u32 create_camera_entry;  // instruction inside a function: (director, type hash) -> handle
    u32 free_camera;          // function (director, handle)
    u32 render_script;        // function (director, 0, 1)
    u32 render_game;          // function (director, 0, 1)
    u32 cmd_exists;           // command (handle) -> bool
    u32 cmd_set_position;     // command (handle, position)
    u32 cmd_set_rotation;     // command (handle, rotation, 2, 0), one result slot
    u32 cmd_set_fov;          // command (handle, fov)
    u32 cmd_set_active;       // command (handle, 1)
    u32 cmd_is_rendered;      // command (handle) -> bool
    u32 cmd_set_pose;         // command, twelve slots: handle, position, rotation, fov, 0, 0, 0, 2, 0, 0
    u32 camera_type_hash;     // the type of camera created
};

inline constexpr ScriptCameraGame kScriptCameraGame{
    .director_of = 0x4EE7630,
    .director_state = 0x258,
    .camera_pool_lock = 0xAAD44E0,
    .enter_lock = 0x4B40,
    .leave_lock = 0x4D9DAB0,
    .create_camera_entry = 0x5A734CF,
    .free_camera = 0x57F3240,
    .render_script = 0x5B7EDC0,
    .render_game = 0x18EDFA0,
    .cmd_exists = 0x3CD0250,
    .cmd_set_position = 0x3CD6540,
    .cmd_set_rotation = 0x3CD67E0,
    .cmd_set_fov = 0x3CD6640,
    .cmd_set_active = 0x3CD64A0,
    .cmd_is_rendered = 0x3CD3BA0,
    .cmd_set_pose = 0x3CD6730,
    .camera_type_hash = 0x019286A9,
};

// The field of view a script camera accepts, in degrees.
inline constexpr float kScriptFovMin = 1.0f;
inline constexpr float kScriptFovMax = 130.0f;

// Rotations are (pitch, roll, yaw) in the flight model's units.
Result<i32> create_script_camera(const Vec3& position, const Vec3& rotation, float fov);
Status set_fov(i32 handle, float fov);
Status set_active(i32 handle);
bool exists(i32 handle);
Status render_script_cameras(i32 handle);
Status render_game_camera();
Status destroy_script_camera(i32 handle);
// The per-tick update: the view's pose and field of view (clamped to 15 to
// 115) in one command. Fails, running nothing, on a view that is not finite
// or a camera that no longer exists.
Status push_pose(i32 handle, const CameraView& view);

// The script camera the free camera owns.
struct ScriptCameraState {
    bool owned = false;
    i32 handle = -1;
};

// Takes a camera when none is owned, the director is missing or in state 3:
// created at `view`, then rendered; a camera that cannot be rendered is
// destroyed again. Failures leave nothing owned; the next tick tries again.
void take_script_camera(ScriptCameraState& state, const CameraView& view);
// Pushes `view` to the owned camera; a failure leaves the camera no longer
// counted as owned (it is not destroyed).
void push_owned_pose(ScriptCameraState& state, const CameraView& view);
// Gives the owned camera back: the game's own camera rendered again and the
// camera destroyed. Nothing happens while none is owned.
void give_back_script_camera(ScriptCameraState& state);

}  // namespace orvix::freecam
