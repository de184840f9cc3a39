#include "freecam/camera.h"

#include "freecam/mouse.h"
#include "freecam/render.h"
#include "rt/fatal.h"
#include "rt/format.h"
#include "rt/keys.h"
#include "rt/log.h"
#include "runtime/game/entities.h"
#include "runtime/game/streaming.h"

namespace orvix::freecam {
namespace {

constexpr const CameraGame& G = kCameraGame;
constexpr i32 kRotationOrder = 2;
// Failed saves show their notice at most this often.
constexpr u64 kSaveNoticeMs = 10'000;

// The game's current camera: its own, or its other one when the first shows
// nonsense.
CameraView starting_view(const CameraSettings& settings) {
    game::CommandArgs none;
    game::CommandArgs order;
    order.push(game::slot_i32(kRotationOrder));
    Vec3 position = game::command_vector(G.cmd_camera_position, none);
    Vec3 rotation = game::command_vector(G.cmd_camera_rotation, order);
    float fov = game::command_f32(G.cmd_camera_fov, none);
    // Written as a negated range test so that a NaN fov fails too: both comparisons are false, and
    // the second camera is asked.
    if (!game::finite(position) || !(fov >= 1.0f && fov <= 130.0f)) {
        position = game::command_vector(G.cmd_camera_position_2, none);
        rotation = game::command_vector(G.cmd_camera_rotation_2, order);
        fov = game::command_f32(G.cmd_camera_fov_2, none);
    }
    // A fov can pass the wide 1 to 130 test above and still lie outside the flight model's own
    // limits; the setting replaces it then. The second camera's answer gets its first check here.
    if (!(fov >= kFovMin && fov <= kFovMax)) fov = settings.default_fov;
    // With neither camera giving a finite position the flight starts at the world origin.
    if (!game::finite(position)) position = {};
    // The camera commands speak the flight model's units.
    return CameraView{position.x, position.y, position.z, rotation.x, rotation.y, rotation.z, fov};
}

// The player's position, when the game has a player that can be read.
Target read_follow_target() {
    // Each failure gives a default Target, so callers need no error path. The pointer is read
    // afresh on each call and has to resolve to a ped in the pool before its position is asked
    // for.
    if (!game::link_valid()) return {};
    u64 player = game::read<u64>(game::address_in_game(G.player));
    if (!game::plausible(player)) return {};
    std::optional<runtime::EntityRef> ped = runtime::entity_at(game::PoolKind::ped, player);
    if (!ped) return {};
    Result<Vec3> at = runtime::entity_position(*ped);
    if (!at || !game::finite(at.value())) return {};
    return Target{at.value(), true};
}

// The two types order their angles differently, pitch, roll, yaw in CameraView and yaw, pitch,
// roll in Pose, and both are filled by position, so a swap would still compile. A view with angles
// (10, 0, 90) becomes yaw 90, pitch 10, roll 0.
CameraView view_of(const Pose& p) { return {p.position.x, p.position.y, p.position.z, p.pitch, p.roll, p.yaw, p.fov}; }
Pose pose_of(const CameraView& v) { return {{v.x, v.y, v.z}, v.yaw, v.pitch, v.roll, v.fov}; }

void set_focus_at(FreeCamState& s, runtime::Runtime& rt, const Vec3& at, u64 now_ms) {
    // camera_tick compares against this record to decide whether the focus needs renewing.
    s.focus = {true, at, now_ms};
    (void)runtime::set_focus(rt.focus, now_ms, at, kFocusMs);
}

// The controllers as sampled once in a tick: the combo and the script-mode
// step ask at the same time and get the same answer. The keys come from the
// tick's own keyboard snapshot, with its focus answer, and only where the
// step needs them: the combo is buttons alone.
struct TickSample {
    const keys::Snapshot& keyboard;
    bool taken = false;
    PadSample pads;
};

const PadSample& pads_once(TickSample& sample, FreeCamState& s, u64 now_ms, const u64* bus_field) {
    if (!sample.taken) {
        sample.pads = sample_pads(s.poll, now_ms, true, bus_field, sample.keyboard.focus);
        sample.taken = true;
    }
    return sample.pads;
}

FlightInput game_thread_input(FreeCamState& s, const FlightTuning& tuning, bool suspended, u64 now_ms,
                              const u64* bus_field, TickSample& sample) {
    if (suspended) {
        // The reset latch stays as it was: a reset still held when the
        // hold-back ends must not fire a second time.
        (void)mouse::take_totals();
        return {};
    }
    KeyState keys = sample_keys(sample.keyboard);
    PadState pad = pads_once(sample, s, now_ms, bus_field).merged(keyboard_active(keys));
    mouse::Totals m = mouse::take_totals();
    return map_input(keys, pad, MouseTotals{m.x, m.y, m.wheel}, tuning, s.latch);
}

}  // namespace

Situation look_around(FreeCamState& s, u64 now_ms) {
    Result<i32> timer = read_game_timer();
    bool held_back = bus_holds_back(now_ms);
    bool blocked = is_blocked();
    // Asked on every call, even when the bus already holds back: the detector has to see the timer
    // to know how long it has stood still.
    bool stopped = s.pause.paused(timer, now_ms, kPausedAfterMs);
    return {held_back || stopped, held_back, blocked};
}

void switch_on_now(FreeCamState& s, runtime::Runtime& rt, u64 now_ms, const CameraView* at) {
    CameraView view = at != nullptr ? *at : starting_view(s.settings);
    Target target = read_follow_target();
    FlightTuning tuning = flight_tuning(s.settings);

    if (++s.generation == 0) s.generation = 1;
    s.switched_on_ms = now_ms;
    init_flight(s.flight, view, target, tuning.follow_player);
    // From here on the view as the flight state repaired it: a rotation the
    // game reported as nonsense must not keep the render side from starting.
    view = view_of(s.flight.smoothed);
    s.latch.held = false;
    s.game_clock = StepClock{host::clock_us(), true};
    s.focus = {true, {view.x, view.y, view.z}, now_ms};

    bool dual = hook_placed(Hook::final_set) && hook_placed(Hook::to_view);
    if (!dual && !s.script.owned) take_script_camera(s.script, view);

    publish_tuning(tuning);
    publish_follow_target(target);
    publish_switch_on_view(view, s.generation);
    publish_bus_field(bus::controller_field());
    clear_render_pose();
    set_camera_active(true);
    s.on = true;

    bool held_back = bus_holds_back(now_ms);
    set_input_suspended(held_back);
    mouse::set_capture(!held_back && s.settings.mouse_look);
    if (!held_back && s.settings.freeze_player) freeze_tick(s.freeze);
    if (s.settings.hide_hud) hide_hud(s.hud);

    (void)runtime::set_focus(rt.focus, now_ms, Vec3{view.x, view.y, view.z}, kFocusMs);

    log::line("free-camera: ON (pos=({:.1},{:.1},{:.1}) fov={:.1} dual_hooks={} own_cam={})", view.x, view.y, view.z,
              view.fov, dual, s.script.owned);
    Text combo = s.settings.combo_mask != 0 ? fmt::format(" / {}", s.settings.pad_combo.view()) : Text();
    show_toast(s, fmt::format("Free Camera ON ({}{}). L-Stick/WASD move, R-Stick/Mouse look, R2/L2 up/down.",
                              s.toggle_key.view(), combo.view())
                      .view());
}

namespace {

void switch_off_now(FreeCamState& s, runtime::Runtime& rt, u64 now_ms, bool announce) {
    // Off, the camera shows no path: a playback ends here.
    stop_playback(s, host::clock_us());
    set_camera_active(false);
    clear_render_pose();
    s.on = false;
    if (mouse::capture_on()) {
        mouse::set_capture(false);
        (void)mouse::take_totals();
    }
    unfreeze(s.freeze);
    s.flight.initialised = false;
    s.flight.following = false;
    s.flight.target_valid = 0;
    s.flight.target = {};
    s.focus = {};
    restore_hud(s.hud);
    (void)runtime::set_focus(rt.focus, now_ms, std::nullopt, 0);
    give_back_script_camera(s.script);
    log::line("free-camera: OFF");
    if (announce) show_toast(s, fmt::format("Free Camera OFF. Press {} to re-enter.", s.toggle_key.view()).view());
}

}  // namespace

CameraView current_view(const FreeCamState& s) {
    if (!s.on) return starting_view(s.settings);
    if (std::optional<CameraView> rendered = read_render_pose()) return *rendered;
    return view_of(s.flight.smoothed);
}

void move_camera_to(FreeCamState& s, runtime::Runtime& rt, const CameraView& view, u64 now_ms) {
    init_flight(s.flight, view, read_follow_target(), s.settings.follow_player);
    CameraView at = view_of(s.flight.smoothed);
    if (++s.generation == 0) s.generation = 1;
    publish_switch_on_view(at, s.generation);
    set_focus_at(s, rt, Vec3{at.x, at.y, at.z}, now_ms);
}

namespace {

// Switching off works even while blocked; switching on is then dropped without a toast.
void toggle_now(FreeCamState& s, runtime::Runtime& rt, const Situation& now, u64 now_ms) {
    if (s.on)
        switch_off_now(s, rt, now_ms, true);
    else if (!now.blocked)
        switch_on_now(s, rt, now_ms);
}

// Left squared to spare the root, so limits must be squared as well: (0,0,0) to (3,4,0) gives 25,
// not 5.
float distance_squared(const Vec3& a, const Vec3& b) {
    float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

}  // namespace


void save_settings(FreeCamState& s, runtime::Runtime& rt, u64 now_ms) {
    Status saved = s.settings.save(rt.store);
    if (saved.ok()) return;
    // The change holds until the game ends, and the next save writes every
    // setting again; but the player should know it would not survive a
    // restart now.
    log::line("free-camera: settings not saved: {}", saved.error());
    if (s.save_notice_ms && now_ms - *s.save_notice_ms < kSaveNoticeMs) return;
    s.save_notice_ms = now_ms;
    toast(fmt::format("Free Camera: settings not saved ({}).", saved.error().what()).view());
}

void show_toast(const FreeCamState& s, std::string_view text) {
    if (s.settings.hud_toasts) toast(text);
}

void toggle_camera(FreeCamState& s, runtime::Runtime& rt, u64 now_ms) {
    StateBorrow b(s);
    Situation now = look_around(s, now_ms);
    // While the game is paused or the bus holds back, a toggle is dropped in both directions and
    // not kept for later.
    if (now.suspended) return;
    toggle_now(s, rt, now, now_ms);
}

// Unlike toggle_camera this asks for neither suspension nor blocking. If the situation is still
// blocked at the next camera_tick, that tick switches off again without a toast.
void switch_on(FreeCamState& s, runtime::Runtime& rt, u64 now_ms) {
    StateBorrow b(s);
    switch_on_now(s, rt, now_ms);
}

void switch_off(FreeCamState& s, runtime::Runtime& rt, u64 now_ms, bool announce) {
    StateBorrow b(s);
    switch_off_now(s, rt, now_ms, announce);
}

void reset_view(FreeCamState& s) {
    StateBorrow b(s);
    if (!s.on) return;
    // Resetting the game-side state alone would not last while the hooks work, as camera_tick
    // overwrites it with the rendered pose; hence the request to the render side as well.
    s.flight.raw.roll = 0;
    s.flight.raw.fov = fov_or_default(s.settings.default_fov);
    request_render_reset();
    show_toast(s, "Free Camera: Roll & FOV reset.");
}

void toggle_follow(FreeCamState& s, runtime::Runtime& rt, u64 now_ms) {
    StateBorrow b(s);
    s.settings.follow_player = !s.settings.follow_player;
    publish_tuning(flight_tuning(s.settings));
    save_settings(s, rt, now_ms);
    show_toast(s, s.settings.follow_player ? "Free Camera: Follow Player Offset ON."
                                           : "Free Camera: Follow Player Offset OFF.");
}

void toggle_hud(FreeCamState& s, runtime::Runtime& rt, u64 now_ms) {
    StateBorrow b(s);
    s.settings.hide_hud = !s.settings.hide_hud;
    save_settings(s, rt, now_ms);
    if (s.on) {
        if (s.settings.hide_hud)
            hide_hud(s.hud);
        else
            restore_hud(s.hud);
    }
    show_toast(s, s.settings.hide_hud ? "Free Camera: Hide HUD ON." : "Free Camera: Hide HUD OFF.");
}

void camera_tick(FreeCamState& s, runtime::Runtime& rt, u64 now_ms) {
    StateBorrow b(s);
    Situation now = look_around(s, now_ms);
    // Only the bus's hold-back reaches the render side: the pause detector
    // reads the game timer, a game-thread command.
    set_input_suspended(now.held_back);
    const u64* bus_field = bus::controller_field();

    TickSample sample{rt.keyboard, false, {}};

    // The controller combo: once per press, never twice within the gap.
    u16 mask = s.settings.combo_mask;
    if (mask != 0) {
        bool held = (pads_once(sample, s, now_ms, bus_field).buttons() & mask) == mask;
        bool gap = s.last_combo_ms == 0 || (now_ms >= s.last_combo_ms && now_ms - s.last_combo_ms > kComboGapMs);
        if (held && !s.combo_latch && gap) {
            s.last_combo_ms = now_ms == 0 ? 1 : now_ms;
            s.combo_latch = true;
            if (!now.suspended) toggle_now(s, rt, now, now_ms);
        } else {
            s.combo_latch = held;
        }
    }

    if (!s.on) return;
    if (now.blocked) {
        switch_off_now(s, rt, now_ms, false);
        return;
    }

    mouse::set_capture(!now.suspended && s.settings.mouse_look);
    if (!now.suspended && s.settings.freeze_player)
        freeze_tick(s.freeze);
    else if (!s.settings.freeze_player && s.freeze.frozen)
        unfreeze(s.freeze);
    if (s.settings.hide_hud)
        hide_hud(s.hud);
    else
        restore_hud(s.hud);

    Target target = read_follow_target();
    publish_follow_target(target);

    u64 now_us = host::clock_us();
    float dt = game_dt(s.game_clock, now_us);

    // An open path that has come to its end gives the camera back to free
    // flight there.
    end_finished_path(s, now_us, target);

    CameraView pose;
    if (choose_mode(s.script, now_us, now_ms, s.switched_on_ms) == ModeChoice::script) {
        if (!s.script.owned) take_script_camera(s.script, view_of(s.flight.smoothed));
        if (std::optional<CameraView> on_path = path_pose(s.paths, now_us)) {
            // The path owns the pose: the flight's input of the tick is dropped.
            (void)mouse::take_totals();
            pose = *on_path;
            s.flight.raw = s.flight.smoothed = pose_of(pose);
            s.flight.following = false;
        } else {
            FlightTuning tuning = flight_tuning(s.settings);
            FlightInput input = game_thread_input(s, tuning, now.suspended, now_ms, bus_field, sample);
            pose = step(s.flight, input, tuning, target, dt);
        }
        if (s.script.owned) push_owned_pose(s.script, pose);
        // The render side learns that a hook lives again only when it runs:
        // each pose here is the view it starts from then, so the first
        // hooked frame goes on from where the script camera stands.
        if (usable(pose)) {
            if (++s.generation == 0) s.generation = 1;
            publish_switch_on_view(pose, s.generation);
        }
    } else {
        std::optional<CameraView> rendered = read_render_pose();
        if (rendered) {
            // Kept in step with the render side, so that a fall-back to the
            // script camera goes on from where the camera is.
            s.flight.raw = s.flight.smoothed = pose_of(*rendered);
            // A follow offset is taken afresh from there at the next
            // game-thread step.
            s.flight.following = false;
            pose = *rendered;
        } else {
            pose = view_of(s.flight.smoothed);
        }
    }

    Vec3 at{pose.x, pose.y, pose.z};
    if (s.focus.set && now_ms >= s.focus.time_ms && now_ms - s.focus.time_ms < kFocusKeptMs &&
        distance_squared(at, s.focus.position) < kFocusKeptDistance * kFocusKeptDistance)
        return;
    set_focus_at(s, rt, at, now_ms);
}

void camera_start(FreeCamState& s) {
    StateBorrow b(s);
    install_render_hooks();
    log::line("free-camera v{}: ready (key={} pad={} speed={:.1} freeze={} mouse_look={})", kVersion,
              s.toggle_key.view(), s.settings.pad_combo.view(), s.settings.move_speed, s.settings.freeze_player,
              s.settings.mouse_look);
}

// Switches off without a toast, then repeats the mouse and render-side steps outside the branch,
// because they must also hold when the camera was already off.
void on_unload(FreeCamState& s, runtime::Runtime& rt, u64 now_ms) {
    StateBorrow b(s);
    if (s.on)
        switch_off_now(s, rt, now_ms, false);
    else
        restore_hud(s.hud);
    mouse::set_capture(false);
    mouse::release_window();
    set_camera_active(false);
    clear_render_pose();
    forget_hooks();
    forget_freeze_verification();
    log::line("free-camera v{}: unloaded cleanly", kVersion);
}

// ---- Registration ----

namespace {

enum class Act : u8 { toggle, reset_view, toggle_follow, toggle_hud };

class CameraAction : public runtime::ActionHandler {
public:
    CameraAction(StateRef s, Act act) : s_(s), act_(act) {}
    Status run(runtime::Context& ctx) override {
        switch (act_) {
            case Act::toggle: toggle_camera(*s_, ctx.runtime, ctx.now_ms); break;
            case Act::reset_view: reset_view(*s_); break;
            case Act::toggle_follow: toggle_follow(*s_, ctx.runtime, ctx.now_ms); break;
            case Act::toggle_hud: toggle_hud(*s_, ctx.runtime, ctx.now_ms); break;
        }
        return ok();
    }

private:
    StateRef s_;
    Act act_;
};

class CameraTick : public runtime::TimerHandler {
public:
    explicit CameraTick(StateRef s) : s_(s) {}
    runtime::TimerAnswer run(runtime::Context& ctx, u64 now_ms) override {
        camera_tick(*s_, ctx.runtime, now_ms);
        // Counted from this run, not from when it was due: a tick that comes late at 1050 asks for
        // 1066, so missed ticks do not pile up.
        return {true, now_ms + kTickPeriodMs};
    }

private:
    StateRef s_;
};

class CameraStart : public runtime::StartHook {
public:
    explicit CameraStart(StateRef s) : s_(s) {}
    Status run(runtime::Context& ctx) override {
        camera_start(*s_);
        // Added after camera_start, so that no tick runs before the hooks were tried. The timer
        // holds its own reference to the state.
        ctx.runtime.schedule.add_timer(mem::Box<runtime::TimerHandler>(mem::boxed<CameraTick>(s_)), ctx.now_ms,
                                       kTickPeriodMs);
        return ok();
    }

private:
    StateRef s_;
};

class CameraUnload : public runtime::UnloadHook {
public:
    explicit CameraUnload(StateRef s) : s_(s) {}
    Status run(runtime::Context& ctx) override {
        on_unload(*s_, ctx.runtime, ctx.now_ms);
        return ok();
    }

private:
    StateRef s_;
};

}  // namespace

StateBorrow::StateBorrow(FreeCamState& s) : s_(s) {
    // Checked before the flag is set. The destructor clears it on every way out, which
    // camera_tick's early returns rely on.
    ORVIX_VERIFY_MSG(!s_.borrowed, "the free camera's state is already borrowed");
    s_.borrowed = true;
}

StateRef::~StateRef() {
    // The count is a plain integer, which is enough as long as references are copied and dropped
    // on the game thread.
    if (--cell_->refs == 0) mem::destroy(cell_);
}

StateRef register_camera(runtime::Registration& reg) {
    // The cell starts with no references and this one makes it 1; each handler below adds its own
    // by copying.
    StateRef s(mem::make<SharedCell>());
    (*s).settings.read(reg.store());
    (*s).toggle_key = toggle_key_name(reg.store().entries().span());

    // Only the toggle is given a key here. The name shown in toasts comes from `toggle_key`, read
    // from the store above, and not from this binding.
    keys::BindingRead f9 = keys::read_binding("F9");
    reg.add_action("toggle", std::move(f9.binding),
                   mem::Box<runtime::ActionHandler>(mem::boxed<CameraAction>(s, Act::toggle)));
    reg.add_action("reset_view", mem::Box<runtime::ActionHandler>(mem::boxed<CameraAction>(s, Act::reset_view)));
    reg.add_action("toggle_follow",
                   mem::Box<runtime::ActionHandler>(mem::boxed<CameraAction>(s, Act::toggle_follow)));
    reg.add_action("toggle_hud", mem::Box<runtime::ActionHandler>(mem::boxed<CameraAction>(s, Act::toggle_hud)));
    reg.add_start_hook(mem::Box<runtime::StartHook>(mem::boxed<CameraStart>(s)));
    reg.add_unload_hook(mem::Box<runtime::UnloadHook>(mem::boxed<CameraUnload>(s)));
    return s;
}

}  // namespace orvix::freecam
