#include "freecam/script_camera.h"

#include <optional>
#include <utility>

#include "rt/engine.h"

namespace orvix::freecam {
namespace {

constexpr const ScriptCameraGame& G = kScriptCameraGame;

constexpr std::string_view kBadView = "non-finite view, or field of view outside 1 to 130";
constexpr std::string_view kBadFov = "the field of view is 1 to 130 degrees";
constexpr std::string_view kNoCamera = "no free camera";

// The director's state values the free camera tells apart.
constexpr u32 kRendersScriptBelow = 2;
constexpr u32 kRendersGameAbove = 1;
constexpr u32 kStateFreeToTake = 3;

bool fov_valid(float fov) { return fov >= kScriptFovMin && fov <= kScriptFovMax; }

// Clamped into 15 to 115; NaN stays NaN so that the range test refuses it.
float clamp_fov(float fov) {
    if (fov < kFovMin) return kFovMin;
    if (fov > kFovMax) return kFovMax;
    return fov;
}

// The director as the game gives it, or 0 without a valid link.
u64 director() {
    if (!game::link_valid()) return 0;
    return game::call<u64>(G.director_of);
}

u32 director_state(u64 d) { return game::read<u32>(d + G.director_state); }

u64 pool_lock() { return game::game_address(G.camera_pool_lock); }

game::CommandArgs handle_args(i32 handle) {
    game::CommandArgs args;
    args.push(game::slot_i32(handle));
    return args;
}

// What stopped a step, kept as the kind and its fixed text: the steps that
// run at every tick of the script camera only ask whether they worked, and a
// camera the game refuses for many ticks in a row must not build an error
// text at each of them. An `Error` is made only for the caller that gets one.
struct Fault {
    Error::Kind kind;
    std::string_view what;  // for the kinds that carry a text

    Error error() const { return Error::carries_text(kind) ? Error(kind, what) : Error(kind); }
};
constexpr Fault kBadViewFault{Error::Kind::InvalidArgument, kBadView};
constexpr Fault kBadFovFault{Error::Kind::InvalidArgument, kBadFov};
constexpr Fault kNoCameraFault{Error::Kind::Refused, kNoCamera};
constexpr Fault kGoneFault{Error::Kind::EntityGone, {}};

Status status_of(const std::optional<Fault>& fault) {
    if (fault) return fault->error();
    return ok();
}

std::optional<Fault> fov_set(i32 handle, float fov) {
    if (!fov_valid(fov)) return kBadFovFault;
    if (!exists(handle)) return kGoneFault;
    game::CommandArgs args = handle_args(handle);
    args.push(game::slot_f32(fov));
    game::command(G.cmd_set_fov, std::move(args));
    return std::nullopt;
}

std::optional<Fault> made_active(i32 handle) {
    if (!exists(handle)) return kGoneFault;
    game::CommandArgs args = handle_args(handle);
    args.push(game::slot_i32(1));
    game::command(G.cmd_set_active, std::move(args));
    return std::nullopt;
}

// A camera made, or what stopped it.
struct Made {
    i32 handle = -1;
    std::optional<Fault> fault;
};

Made make_camera(const Vec3& position, const Vec3& rotation, float fov) {
    if (!game::finite(position) || !game::finite(rotation) || !fov_valid(fov)) return {-1, kBadViewFault};
    u64 d = director();
    if (!game::plausible(d)) return {-1, kNoCameraFault};

    game::call<void>(G.enter_lock, pool_lock());
    u64 raw = orvix_enter_midway(d, G.camera_type_hash, game::game_address(G.create_camera_entry));
    game::call<void>(G.leave_lock, pool_lock());
    i32 handle = static_cast<i32>(static_cast<u32>(raw));
    if (handle < 0) return {-1, kNoCameraFault};

    if (!exists(handle)) return {-1, kGoneFault};
    game::CommandArgs position_args = handle_args(handle);
    position_args.push_vector(position);
    game::command(G.cmd_set_position, std::move(position_args));

    if (!exists(handle)) return {-1, kGoneFault};
    game::CommandArgs rotation_args = handle_args(handle);
    rotation_args.push_vector(rotation);
    rotation_args.push({game::slot_i32(2), game::slot_i32(0)});
    (void)game::call_command(G.cmd_set_rotation, std::move(rotation_args), game::kScalarResult);

    if (std::optional<Fault> f = fov_set(handle, fov)) return {-1, f};
    if (std::optional<Fault> f = made_active(handle)) return {-1, f};
    return {handle, std::nullopt};
}

std::optional<Fault> rendered(i32 handle) {
    if (!exists(handle)) return kGoneFault;
    if (std::optional<Fault> f = made_active(handle)) return f;
    u64 d = director();
    // Whatever the game returned goes to the game's functions only when it
    // could be an object at all.
    if (!game::plausible(d)) return Fault{Error::Kind::NotInGame, {}};
    if (director_state(d) < kRendersScriptBelow) return std::nullopt;
    game::call<void>(G.render_script, d, u32{0}, u32{1});
    return std::nullopt;
}

std::optional<Fault> pose_pushed(i32 handle, const CameraView& view) {
    Vec3 position{view.x, view.y, view.z};
    Vec3 rotation{view.pitch, view.roll, view.yaw};
    float fov = clamp_fov(view.fov);
    if (!game::finite(position) || !game::finite(rotation) || !fov_valid(fov)) return kBadViewFault;
    if (!exists(handle)) return kGoneFault;
    game::CommandArgs args = handle_args(handle);
    args.push_vector(position);
    args.push_vector(rotation);
    args.push({game::slot_f32(fov), 0, 0, 0, game::slot_i32(2), 0, 0});
    game::command(G.cmd_set_pose, std::move(args));
    return std::nullopt;
}

}  // namespace

bool exists(i32 handle) { return game::command_bool(G.cmd_exists, handle_args(handle)); }

Status set_fov(i32 handle, float fov) { return status_of(fov_set(handle, fov)); }

Status set_active(i32 handle) { return status_of(made_active(handle)); }

Result<i32> create_script_camera(const Vec3& position, const Vec3& rotation, float fov) {
    Made made = make_camera(position, rotation, fov);
    if (made.fault) return made.fault->error();
    return made.handle;
}

Status render_script_cameras(i32 handle) { return status_of(rendered(handle)); }

Status render_game_camera() {
    u64 d = director();
    if (!game::plausible(d)) return Error::Kind::NotInGame;
    if (director_state(d) > kRendersGameAbove) return ok();
    game::call<void>(G.render_game, d, u32{0}, u32{1});
    return ok();
}

Status destroy_script_camera(i32 handle) {
    if (exists(handle) && game::command_bool(G.cmd_is_rendered, handle_args(handle))) {
        ORVIX_TRY(render_game_camera());
    }
    u64 d = director();
    if (game::plausible(d)) {
        game::call<void>(G.enter_lock, pool_lock());
        game::call<void>(G.free_camera, d, handle);
        game::call<void>(G.leave_lock, pool_lock());
    }
    return ok();
}

Status push_pose(i32 handle, const CameraView& view) { return status_of(pose_pushed(handle, view)); }

void take_script_camera(ScriptCameraState& state, const CameraView& view) {
    if (state.owned) return;
    u64 d = director();
    // A director that is there but not plausible is not read.
    if (d != 0 && (!game::plausible(d) || director_state(d) != kStateFreeToTake)) return;
    Made made = make_camera({view.x, view.y, view.z}, {view.pitch, view.roll, view.yaw}, clamp_fov(view.fov));
    if (made.fault) return;
    i32 handle = made.handle;
    if (rendered(handle)) {
        (void)destroy_script_camera(handle);
        return;
    }
    state.owned = true;
    state.handle = handle;
}

void push_owned_pose(ScriptCameraState& state, const CameraView& view) {
    if (!state.owned) return;
    if (pose_pushed(state.handle, view)) state.owned = false;
}

void give_back_script_camera(ScriptCameraState& state) {
    if (!state.owned) return;
    state.owned = false;
    (void)render_game_camera();
    (void)destroy_script_camera(state.handle);
}

}  // namespace orvix::freecam
