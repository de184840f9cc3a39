// The free camera at render rate: two hooks in the game's render path
// overwrite the final camera record with the flight pose, once per rendered
// frame, whatever the game's update rate. The game thread and the render side
// share only the blocks below, each behind a sequence counter; nothing on the
// render side waits or allocates.
#pragma once

#include <optional>
#include <string_view>

#include "freecam/camera_path.h"
#include "freecam/flight.h"
#include "freecam/playback.h"
#include "freecam/script_camera.h"
#include "rt/types.h"

namespace orvix::freecam {

// Where the render path lives in the measured build: offsets from the image
// base.
struct RenderGame {
    u32 final_record;            // the record of the camera that will be rendered
    u32 copy_camera;             // function (destination record, source record)
    u32 final_set_site;          // a whole function: copy(final record, argument)
    u32 to_view_site;            // inside a function: copy(RDI, final record)
    u32 to_view_continuation;    // the instruction after that site
};

inline constexpr RenderGame kRenderGame{
    .final_record = 0xA02CF40,
    .copy_camera = 0x53AF8B0,
    .final_set_site = 0x5DB2BD0,
    .to_view_site = 0xA81B08,
    .to_view_continuation = 0xA81B17,
};

// The sites' bytes in the measured build: mov rdx, rcx / lea rcx, [final
// record] / jmp copy; and lea rdx, [final record] / mov rcx, rdi / call copy.
inline constexpr u8 kFinalSetBytes[15] = {0x48, 0x89, 0xCA, 0x48, 0x8D, 0x0D, 0x66, 0xA3,
                                          0x27, 0x04, 0xE9, 0xD1, 0xCC, 0x5F, 0xFF};
inline constexpr u8 kToViewBytes[15] = {0x48, 0x8D, 0x15, 0x31, 0xB4, 0x5A, 0x09, 0x48,
                                        0x89, 0xF9, 0xE8, 0x99, 0xDD, 0x92, 0x04};

// The final camera record as the camera writes it.
namespace record {
inline constexpr usize kRight = 0x00;
inline constexpr usize kForward = 0x10;
inline constexpr usize kUp = 0x20;
inline constexpr usize kPosition = 0x30;
inline constexpr usize kSector = 0x3C;  // i16 x, i16 y: read, never written
inline constexpr usize kFov = 0x50;
inline constexpr usize kNearClip = 0x54;  // kept when finite and at most 0.12
inline constexpr float kNearClipMax = 0.12f;
inline constexpr float kNearClipRepair = 0.08f;
// A sector is this many metres on a side.
inline constexpr float kSectorSize = 32.0f;
}  // namespace record

enum class Hook : u8 { final_set, to_view };

// Places both hooks unless both are already placed (needs link validity),
// and logs how each went.
void install_render_hooks();
bool hook_placed(Hook hook);
// When the hook last ran an update (µs on the Host clock), 0 for never.
u64 last_hook_update_us(Hook hook);

// The three modes, as the menu names them.
enum class Mode : u8 { dual, single, script };
Mode placed_mode();
std::string_view mode_name(Mode mode);

// ---- What the game thread publishes ----

// On switch-on and on every settings change.
void publish_tuning(const FlightTuning& tuning);
// At every run of the tick; an invalid target marks the player's position
// unavailable.
void publish_follow_target(const Target& target);
// On switch-on, and again with each script-mode pose so that hooks that
// come back start from it; a new `generation` (never 0) each time makes the
// render side start over from `view`.
void publish_switch_on_view(const CameraView& view, u32 generation);

// Whenever the camera path or its timing changes: the form the render side
// plays (read there only when it changed). Returns the serial the render
// side knows this path by, for the playback that plays it.
u32 publish_path(const PublishedPath& path);
// At every start, pause, resume and stop of a playback. While one runs the
// render side shows the path at the playback's time instead of flying, and
// where it stops (or the path ends) free flight goes on.
void publish_playback(const Playback& play);

// Where the render side finds the bus's controller buttons (null off the bus).
void publish_bus_field(const u64* field);

void set_camera_active(bool active);
bool camera_active();
void set_input_suspended(bool suspended);
// Asks the render side to put roll and field of view back at its next step.
void request_render_reset();
// Forgets the published pose, a pending reset and the last render step.
void clear_render_pose();
// Unload: the hooks stay in place but count as not placed.
void forget_hooks();

// The render side's last published pose, when one can be read.
std::optional<CameraView> read_render_pose();

// ---- The render side ----

// One update of `final_record`: at most one flight step per frame, then the
// published pose written into the record.
void render_update(u8* final_record, u64 now_us, u64 now_ms);

// The `S_CAM_FINAL_SET` handler: the game's own work, then an update.
extern "C" ORVIX_WINAPI u64 orvix_on_final_set(const void* source);
// The `S_CAM_TO_VIEW` handler, entered by a jump from the site (assembly).
extern "C" void orvix_on_to_view();

// ---- The mode ----

enum class ModeChoice : u8 { hooks, script };
// At each run of the tick while the camera is on. Gives the script camera
// up once the render side is proven alive.
ModeChoice choose_mode(ScriptCameraState& script, u64 now_us, u64 now_ms, u64 switched_on_ms);

#if ORVIX_NATIVE
void reset_render_for_tests();
#endif

}  // namespace orvix::freecam
