// Camera paths: the nodes a player lays down while flying, and the smooth
// move through them that is played back as a pure function of clock time.
//
// The game thread keeps a `CameraPath` (what the player edits and the files
// hold) and, whenever it changes, builds a `PublishedPath` from it once: the
// nodes with every table the playback needs. The render side only evaluates
// `pose_at` on its own copy of that form, at whatever rate the game renders;
// evaluating allocates nothing, calls nothing and keeps no state, so the pose
// at a given time is the same whether it is asked 30 or 240 times a second.
//
// How it moves:
// - Position follows a centripetal Catmull-Rom spline (knots spaced by the
//   square root of the chord), which has no cusp and no loop within a segment,
//   through every node exactly. An open path's end points are reflected, so
//   it leaves its first node and reaches its last along the chord.
// - The camera's progress along the spline is measured in metres (through an
//   arc-length table built with the path), and its speed at each node is
//   shared by both segments that meet there, so the velocity has no step at
//   a node.
// - Yaw, pitch, roll and field of view are each a cubic in time through the
//   node values, with one rate at each node shared by both segments (no jolt
//   in the turning) and limited so that no segment overshoots its two nodes:
//   pitch and field of view stay within their limits because the nodes do.
//   Yaw and roll go the shorter way round from node to node.
// - Easing ramps the pace up from rest over the first 2 s and down to rest
//   over the last 2 s (over the whole path when it is shorter than that); a
//   looped path eases in only, since it plays until it is stopped.
//
// Timing, one of:
// - per segment: every segment takes the same time, the camera's speed along
//   a segment easing from that at one node to that at the next;
// - constant speed: the camera moves at one speed along the whole path. A
//   segment that turns or zooms a lot for its length is given more time (at
//   least a second for each 90 degrees it turns and for each 30 degrees it
//   zooms), the camera slowing down evenly towards it and speeding up again
//   after it; a node placed where the one before it is (within a tenth of a
//   millimetre: a turn on the spot) makes the camera come to rest there
//   while it turns.
#pragma once

#include <optional>
#include <type_traits>

#include "freecam/flight.h"
#include "rt/types.h"

namespace orvix::freecam {

inline constexpr usize kMaxPathNodes = 64;

// A node's position may lie this far from the origin on each axis: far
// beyond any map, and near enough that lengths and times stay exact.
inline constexpr float kPathCoordinateLimit = 100000.0f;

enum class PathTimingMode : u8 { per_segment, constant_speed };

// What a player chooses for the playback; saved with the path.
struct PathTiming {
    PathTimingMode mode = PathTimingMode::per_segment;
    float segment_seconds = 3.0f;  // per segment
    float speed = 3.0f;            // metres a second, at constant speed
    bool ease = true;
    bool loop = false;

    friend bool operator==(const PathTiming&, const PathTiming&) = default;
};

// The values the menu steps through, and the range a saved file may hold.
inline constexpr float kSegmentSecondsCycle[] = {1.0f, 2.0f, 3.0f, 5.0f, 8.0f, 13.0f};
inline constexpr float kPathSpeedCycle[] = {0.5f, 1.0f, 2.0f, 3.0f, 5.0f, 8.0f, 13.0f, 21.0f};
inline constexpr float kSegmentSecondsMin = 1.0f;
inline constexpr float kSegmentSecondsMax = 13.0f;
inline constexpr float kPathSpeedMin = 0.5f;
inline constexpr float kPathSpeedMax = 21.0f;

// The path as it is edited and saved: `count` nodes in the order they were
// added; the nodes beyond `count` are unused.
struct CameraPath {
    CameraView nodes[kMaxPathNodes];
    u32 count = 0;
    PathTiming timing;
};

// A view as a path keeps it: yaw and roll wrapped into (-pi, pi], pitch
// within +-88 degrees, field of view within 15 to 115. Nothing when a value
// is not finite or the position lies beyond `kPathCoordinateLimit`.
std::optional<CameraView> path_node(const CameraView& view);

// Appends the view (as `path_node` keeps it); false when the path is full or
// the view can't be a node.
bool add_node(CameraPath& path, const CameraView& view);
// False when there was no node to remove.
bool remove_last_node(CameraPath& path);
// Every node gone; the timing stays.
void clear_nodes(CameraPath& path);

// ---- The form that is played ----

// Arc-length samples a segment carries: enough, placed where the spline's
// speed changes, for the playback's speed to stay within a few tenths of a
// percent of the one asked for.
inline constexpr usize kArcSamples = 16;

// A node as the playback meets it.
struct PathKnot {
    double time;      // when the path passes the node, in seconds before easing
    float position[3];
    float angle[4];   // yaw, pitch, roll, fov: the node's own values
    float rate[4];    // their change per second there
};

// The stretch from one knot to the next.
struct PathSegment {
    float duration;   // seconds before easing; above 0
    float length;     // metres along the spline
    float delta[4];   // yaw, pitch, roll, fov from this knot to the next (yaw and roll the shorter way)
    float tangent[2][3];  // the spline's derivatives at both ends, per unit of the segment's parameter
    float pace[2];    // the progress curve's slopes at both ends, relative to an even pace; 0 to 3
    // Samples of the segment's parameter (0 to 1, closer together where the
    // spline's speed changes fast), the metres along the segment there, and
    // the parameter's change per metre there (limited so that the parameter
    // never goes back between two samples).
    float arc_u[kArcSamples + 1];
    float arc[kArcSamples + 1];
    float arc_slope[kArcSamples + 1];
};

// Everything `pose_at` needs, built once when the path changes. Plain values
// only (4- and 8-byte fields, no pointers), so it can be copied word by word
// into a block behind a sequence counter and read back on the render side.
struct PublishedPath {
    u32 node_count;     // 0: no path
    u32 segment_count;  // node_count - 1, or node_count when looping; 0 below two nodes
    u32 loop;           // 1 when looping
    u32 ease;           // 1 when easing
    double seconds;     // one pass through every segment, before easing
    double ramp;        // seconds the easing takes at each end (0 without)
    float length;       // metres along the whole spline
    u32 reserved;
    PathKnot knots[kMaxPathNodes + 1];  // segment_count + 1 of them (the first again at the end of a loop)
    PathSegment segments[kMaxPathNodes];
};
static_assert(std::is_trivially_copyable_v<PublishedPath>);
static_assert(sizeof(PublishedPath) % 8 == 0);

// Builds `out` from the path's nodes and timing (nodes that `path_node`
// rejects leave an empty path). Runs on the game thread when the path
// changes: it integrates the arc lengths, so it is not for every frame.
void build_path(const CameraPath& path, PublishedPath& out);

// The pose `t` seconds after the start of the playback (time spent paused
// left out by the caller). Before the start it is the first node's pose;
// after the end of an open path, the last node's.
CameraView pose_at(const PublishedPath& path, double t);

// The time at which the playback passes node `index` (its first pass on a
// looped path); 0 for a node the path doesn't have.
double node_time(const PublishedPath& path, u32 index);

// How long the playback takes: an open path until it stops at its last node,
// a looped one for one lap once it is under way; 0 below two nodes.
double play_seconds(const PublishedPath& path);

// True once an open path has come to rest at its end; a looped path never ends.
bool finished(const PublishedPath& path, double t);

}  // namespace orvix::freecam
