// Camera paths and saved views as the player meets them: nodes added from
// the camera's pose while flying, the playback (play, stop, pause and
// resume, with its timing choices), five path slots and ten view slots in
// the mod's folder, their Actions (no key bound by default) and log lines.
// Everything here runs on the game thread over the free camera's state; the
// render side plays what render.h hands it.
//
// While a path plays it owns the pose: the toggle still switches the camera
// off, every other flight input is dropped until the path ends or is
// stopped, and free flight then goes on from where the path left the camera.
// A change of the path or of its timing stops a playback first.
#pragma once

#include <optional>
#include <string_view>

#include "freecam/camera_path.h"
#include "freecam/path_files.h"
#include "freecam/playback.h"
#include "rt/types.h"

namespace orvix::runtime {
struct Runtime;
class Registration;
}  // namespace orvix::runtime

namespace orvix::freecam {

struct FreeCamState;
struct Target;
class StateRef;

struct PathState {
    CameraPath path;
    // `path` as it is played, built again at every change, and the serial
    // the render side knows it by (0 before the first).
    PublishedPath built{};
    u32 serial = 0;
    Playback play;
    SavedViews views;
    // views.toml is read when a view is first asked for; one that could not
    // be loaded is kept as views.toml.bad before the first save replaces it.
    bool views_read = false;
    bool views_unreadable = false;
};

inline constexpr std::string_view kViewsBadFile = "views.toml.bad";

// ---- What the player does (Actions and the Camera Path page) ----
// Each borrows the state for its own length.

// The camera's pose as the next node; only while the camera is on.
void add_path_node(FreeCamState& s);
void remove_path_node(FreeCamState& s);
void clear_path(FreeCamState& s);
// From the first node; switches the camera on first when it is off (as the
// toggle would: not while the game is paused or refuses it).
void play_path(FreeCamState& s, runtime::Runtime& rt, u64 now_ms);
void stop_path(FreeCamState& s);
// Pauses a playing path, resumes a paused one.
void pause_path(FreeCamState& s);

// The timing choices, saved with the path.
enum class TimingChoice : u8 { mode, segment_seconds, speed, ease, loop };
// Per segment and constant speed swap, the durations and speeds step to
// their next value, ease and loop switch.
void change_timing(FreeCamState& s, TimingChoice choice);

// Slots count from 1: paths 1 to 5, views 1 to 10.
void save_path(FreeCamState& s, runtime::Runtime& rt, u32 slot);
void load_path(FreeCamState& s, runtime::Runtime& rt, u32 slot);
// The current view (the game's camera while the free camera is off).
void save_view(FreeCamState& s, runtime::Runtime& rt, u32 slot);
// Switches the camera on there when it is off.
void go_to_view(FreeCamState& s, runtime::Runtime& rt, u32 slot, u64 now_ms);

// What path slot `slot` holds: nothing when its file isn't there, else the
// file as `read_path` reads it (not loaded, with the problem, when it can't
// be read).
std::optional<PathLoad> read_path_slot(const runtime::Runtime& rt, u32 slot);

// The saved views, read from views.toml the first time they are asked for.
const SavedViews& saved_views(FreeCamState& s, runtime::Runtime& rt);

// ---- For the camera's tick, on a state already borrowed ----

// The path's pose at `now_us` while a playback runs (paused or not).
std::optional<CameraView> path_pose(const PathState& paths, u64 now_us);
// Ends an open path's playback once it has come to its end; the game
// thread's flight goes on from the last node.
void end_finished_path(FreeCamState& s, u64 now_us, const Target& target);
// Stops a playback, if one runs, with its log line.
void stop_playback(FreeCamState& s, u64 now_us);

// The path's Actions, registered after the menus' openers, on the camera's
// state.
void register_path_actions(runtime::Registration& reg, StateRef s);

}  // namespace orvix::freecam
