// Keeping a character in frame: the camera aims at a target's head every
// rendered frame, either flying freely while only its aim is taken over, or
// orbiting the target at a distance that forward and back change.
//
// The target is read on the game thread at each 16 ms tick (the pool look-up
// and the head bone are game calls); frames are drawn at up to 240 Hz. The
// game thread therefore publishes its last two readings, each with the time
// it was taken, and the render side places the target at its own frame's time
// on the line through them: between them, or on beyond the newer for at most
// the time between the two. A target moving at an even pace is then aimed at
// where it is at each frame, not where it was at the last tick.
//
// Everything the render side uses here is a pure function of its arguments
// and the small states below: no allocation, no game call, no maths library.
// Positions are worked in double precision: two world positions a few hundred
// metres from the origin differ, in single precision, by steps as large as a
// walking character's motion in a frame at 240 Hz is small.
#pragma once

#include <optional>
#include <span>
#include <type_traits>

#include "freecam/flight.h"
#include "rt/types.h"
#include "runtime/speech/layout.h"

namespace orvix::freecam {

// A point in world coordinates (Z up, metres).
struct Point {
    double x = 0;
    double y = 0;
    double z = 0;
};

inline Point point_of(const Vec3& v) { return {v.x, v.y, v.z}; }
inline Point point_of(const CameraView& v) { return {v.x, v.y, v.z}; }

// A character's head: its head bone, or, when the bone can't be read, its
// position raised by this much (as the speech lines take it).
inline constexpr float kHeadAbovePosition = 0.7f;
inline Vec3 raised_head(const Vec3& position) { return {position.x, position.y, position.z + kHeadAbovePosition}; }

// ---- The target, from the game thread to the render side ----

enum class LookMode : u32 {
    orbit = 0,         // look input moves the camera around the target
    keep_looking = 1,  // the camera flies as ever; only its aim is taken over
};

// One reading of the target's head. In double precision, though the game's
// positions arrive in single: a world position a kilometre or two out is
// rounded by a tenth of a millimetre, which at 240 Hz is a few percent of a
// walking character's motion in a frame, and a reading made more exactly
// (from the position's sector and its offset within it) loses nothing here.
struct TargetReading {
    double x = 0;
    double y = 0;
    double z = 0;
    u64 time_us = 0;  // the Host clock when it was read
};

// What the game thread publishes at each tick while a target is locked, and
// once more, cleared, when the lock ends. Plain 4- and 8-byte words, so that
// it can be copied word by word into a block behind a sequence counter.
struct PublishedTarget {
    u32 lock = 0;      // a number of its own for each lock, never 0; 0: none
    u32 mode = 0;      // a `LookMode`
    u32 readings = 0;  // of this lock: 0, 1 (`newer` only) or 2
    u32 reserved = 0;
    TargetReading older;
    TargetReading newer;
};
static_assert(std::is_trivially_copyable_v<PublishedTarget>);
static_assert(sizeof(PublishedTarget) == 80);

// The mode a published target asks for; a word that names none is an orbit.
inline LookMode look_mode(const PublishedTarget& target) {
    return target.mode == static_cast<u32>(LookMode::keep_looking) ? LookMode::keep_looking : LookMode::orbit;
}

// Game thread. A new lock (`lock` never 0) forgets the readings of any other.
void lock_target(PublishedTarget& target, u32 lock, LookMode mode);
// The head read at `now_us`: the newer reading becomes the older one. A
// second reading at the same time replaces the newer; one from before it (a
// clock that went back) starts over from this one. False, and nothing kept,
// for a head that is not finite.
bool add_reading(PublishedTarget& target, const Point& head, u64 now_us);

// Render side: where the target is at a frame's time (below).
//
// Two readings further apart than this tell nothing of the target's motion
// (the game stood still in between): the newer one is where it stays.
inline constexpr u64 kLongestReadingGapUs = 250000;
// Faster than this between two readings, the target was moved, not walking or
// driving: it is where the newer reading is, without a line to follow.
inline constexpr double kFastestTargetMetresPerSecond = 150.0;

// Beyond the newer reading the target goes on along its line until the next
// reading is a tick overdue: two gaps between readings, then it stays. One
// gap would not do: the tick's 16 ms timer runs on game frames, so a gap is a
// frame longer than the one before whenever a frame fell just short of it,
// and a frame drawn just before the tick's reading is out already lies a
// whole gap beyond the newer; the aim would stand still for those frames.
inline constexpr double kMostGapsAhead = 2.0;

// Where the target is at `now_us`: on the line through the last two
// readings, between them or on beyond the newer (before the older, at the
// older); at the newer reading when there is only one or the two tell no
// motion. None without a lock or a reading.
std::optional<Point> target_at(const PublishedTarget& target, u64 now_us);

// ---- Aim ----

struct Aim {
    float yaw = 0;
    float pitch = 0;
};

// The yaw and pitch whose forward vector points from `from` at `to`, pitch
// kept within +-`pitch_limit`. Straight above or below `from` (within a
// millionth of the distance), the yaw stays `last.yaw` and the pitch is the
// limit; at `from` itself the aim stays `last`.
Aim aim_at(const Point& from, const Point& to, Aim last, float pitch_limit = kPitchLimit);

// On locking, the camera turns from its own aim to the target's over this
// long, easing in and out, instead of snapping round.
inline constexpr float kLockTurnSeconds = 0.5f;

// ---- Fly freely, keep looking ----

// What the aim keeps from one frame to the next. A fresh one (`{}`) begins
// with the lock's turn from the first pose it is given.
struct LookState {
    Aim last;
    bool started = false;
    float turn_yaw = 0;    // the pose's own aim less the target's at the start,
    float turn_pitch = 0;  // fading out over the turn
    float turned = 0;      // seconds of the turn gone
};

// `pose` (the flight's, or a path's) with its yaw and pitch aimed at
// `target`; position, roll and field of view as they are. Pitch within the
// flight's limit.
CameraView keep_looking(LookState& state, const CameraView& pose, const Point& target, float dt);

// The flight made to look where the aimed pose looks, so that forward flies
// towards what is shown and the camera flies on from there when the lock
// ends. Look input is the aim's while it looks: leave it out of the step.
void steer(FlightState& flight, const CameraView& aimed);
void drop_look(FlightInput& input);

// ---- Orbit ----

// The camera never goes over the top of the target, nor under it.
inline constexpr float kOrbitPitchLimit = 1.3962634f;  // 80 degrees
inline constexpr float kOrbitNearest = 0.5f;           // metres
inline constexpr float kOrbitFarthest = 200.0f;

// An orbit's pose: the yaw and pitch the camera looks at the centre along
// (it stands behind it on that line), its distance, and roll and field of
// view as in flight.
struct OrbitPose {
    float yaw = 0;
    float pitch = 0;
    float distance = kOrbitNearest;
    float roll = 0;
    float fov = kFovFallback;
};

struct OrbitState {
    OrbitPose raw;    // where input has put it
    OrbitPose shown;  // smoothed towards `raw` as flight smooths its pose
    SmoothingRate smoothing;
    // Where the camera was on entering, against the orbit it entered: pitch
    // and distance beyond the orbit's limits, and its own aim against the
    // centre's, all fading out over the lock's turn.
    float entry_pitch = 0;
    float entry_distance = 0;
    float entry_distance_seconds = kLockTurnSeconds;  // longer from afar
    float turn_yaw = 0;
    float turn_pitch = 0;
    float turned = 0;  // seconds of the entry gone
    CameraView view;   // the last view given
};

// Enters the orbit around `centre` (finite) from the camera's `view`. The
// orbit's angles and distance are those of where the camera stands, kept
// within the orbit's limits; the camera starts where it is and as it looks,
// and turns to the centre over the lock's turn, meanwhile going to the
// orbit's pitch and distance when it stood beyond them (from afar at
// 100 m/s on average).
void enter_orbit(OrbitState& state, const CameraView& view, const Point& centre);

// One step of `dt` seconds (clamped as flight clamps it) around `centre`.
// Look input turns the orbit as it turns the flying camera (yaw around the
// centre, pitch within +-80 degrees), keeping the distance; left and right
// circle the centre at flying speed (no faster than looking turns); forward
// and back move towards and away from it at flying speed, within 0.5 to
// 200 m; up and down raise and lower the camera at flying speed, still
// looking at the centre. Reset, roll and zoom as in flight; everything
// smoothed as flight smooths. A centre that is not finite leaves the last
// view as it was. The view leaves nothing behind on release: the flight
// starts from it (`init_flight`).
CameraView orbit_step(OrbitState& state, const FlightInput& input, const FlightTuning& tuning, const Point& centre,
                      float dt);

// ---- Choosing a target ----

// A character is picked only this near the camera, and only this many of the
// candidates nearest the centre are given to the sight test.
inline constexpr float kPickRange = 60.0f;
inline constexpr usize kMostSightTests = 8;

// The camera as the speech lines project heads onto the screen.
struct PickView {
    speech::CameraFrame camera;
    speech::ScreenSize screen;
};
PickView pick_view(const CameraView& camera, speech::ScreenSize screen);

// A candidate's place in the order of nearness to the picture's centre
// (squared pixels from it; the lower index first among equals).
struct CentreRank {
    float score = 0;
    usize index = 0;
};

// The candidate nearest the centre after `after` (from the nearest, when
// none): its head on the picture, in front of the camera and within
// `kPickRange` of it. None when no candidate is left.
std::optional<CentreRank> next_nearest_centre(std::span<const Vec3> heads, const PickView& view,
                                              std::optional<CentreRank> after);

// The index of the character to lock onto among `heads`: the one nearest the
// centre of the view, within 60 m, that `in_sight(index)` (a line of sight
// to its head, a game call) finds visible; the nearest `kMostSightTests` to
// the centre are tried, nearest first. Game thread.
template <typename InSight>
std::optional<usize> pick_target(std::span<const Vec3> heads, const CameraView& camera, speech::ScreenSize screen,
                                 InSight&& in_sight) {
    PickView view = pick_view(camera, screen);
    std::optional<CentreRank> at;
    for (usize tried = 0; tried < kMostSightTests; ++tried) {
        at = next_nearest_centre(heads, view, at);
        if (!at) return std::nullopt;
        if (in_sight(at->index)) return at->index;
    }
    return std::nullopt;
}

// ---- Without a maths library ----

// The angle of (x, y) from the x axis, in (-pi, pi]; 0 at the origin.
double atan2_of(double y, double x);
double sqrt_of(double v);

}  // namespace orvix::freecam
