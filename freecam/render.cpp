#include "freecam/render.h"

#include <atomic>
#include <bit>

#include "freecam/detour.h"
#include "freecam/input.h"
#include "freecam/mouse.h"
#include "rt/bus.h"
#include "rt/command.h"
#include "rt/host.h"
#include "rt/log.h"

namespace orvix::freecam {
namespace {

constexpr const RenderGame& G = kRenderGame;

// A fixed number of 32-bit words behind a sequence counter: odd while the
// single writer is at work. Every word is its own atomic, so a reader racing
// the writer reads torn values at worst, and the counter tells it to drop them.
//
// The counter's increments are full read-modify-writes; the words need no
// more than release and acquire, which cost nothing beyond a plain move on
// this machine. A reader that takes a word of a write under way has thereby
// seen that write's first increment (the release store of the word follows
// it), so its second look at the counter cannot find the value of before;
// and no word load can move past that second look, each being an acquire.
template <usize N>
struct SeqBlock {
    std::atomic<u32> seq{0};
    std::atomic<u32> words[N]{};

    void write(const u32 (&values)[N]) {
        seq.fetch_add(1, std::memory_order_seq_cst);
#pragma GCC unroll 16
        for (usize i = 0; i < N; ++i) words[i].store(values[i], std::memory_order_release);
        seq.fetch_add(1, std::memory_order_seq_cst);
    }
    // False (leaving `out` partly written) while a write is under way, when it
    // changed under the reader, or, with `need_written`, when none was made.
    bool read(u32 (&out)[N], bool need_written) const {
        u32 before = seq.load(std::memory_order_acquire);
        return read_at(before, reinterpret_cast<u8*>(out), need_written);
    }
    // The same, but false at once when the counter still shows `seen`: no
    // write has begun since the read that found it, so the words are what
    // that read gave. `seen` follows every read that succeeds; it starts at
    // an odd value, at which no read can succeed.
    bool read_changed(u32 (&out)[N], bool need_written, u32& seen) const {
        return read_changed_bytes(reinterpret_cast<u8*>(out), need_written, seen);
    }
    // Into N words' worth of bytes of a record of plain values.
    bool read_changed_bytes(u8* out, bool need_written, u32& seen) const {
        u32 before = seq.load(std::memory_order_acquire);
        if (before == seen) return false;
        if (!read_at(before, out, need_written)) return false;
        seen = before;
        return true;
    }

private:
    bool read_at(u32 before, u8* out, bool need_written) const {
        if ((before & 1) != 0 || (need_written && before == 0)) return false;
#pragma GCC unroll 16
        for (usize i = 0; i < N; ++i) {
            u32 w = words[i].load(std::memory_order_acquire);
            __builtin_memcpy(out + 4 * i, &w, 4);
        }
        return seq.load(std::memory_order_acquire) == before;
    }
};

// What a reader's `seen` starts at: odd, so never a counter a read succeeds at.
constexpr u32 kNotSeen = 1;

// Both hooks of one frame step once: the second finds the first's stamp this
// close.
constexpr u64 kSameFrameUs = 1499;
// A hook that updated this recently still renders the camera.
constexpr u64 kAliveUs = 250000;

// Whether the stamp `then` lies at most `window` µs before `now`. A stamp
// from another thread may be a little ahead of this one's clock and counts
// as now; one further ahead than a frame cannot be a frame of this clock (a
// Host clock that jumped back) and counts as old, or a single bad stamp would
// hold the render step and the hook's life for good.
bool within(u64 then, u64 now, u64 window) {
    if (now >= then) return now - then <= window;
    return then - now <= kSameFrameUs;
}

u32 bits(float f) { return std::bit_cast<u32>(f); }
float real(u32 w) { return std::bit_cast<float>(w); }
bool finite(float f) { return __builtin_isfinite(f); }

constexpr u32 kInvertY = 1u << 0;
constexpr u32 kMouseLook = 1u << 1;
constexpr u32 kFollowPlayer = 1u << 2;

constexpr usize kTuningWords = 9;
constexpr usize kTargetWords = 4;
constexpr usize kViewWords = 7;
constexpr usize kRecordWords = 13;
constexpr usize kPlaybackWords = 7;
constexpr usize kPathWords = sizeof(PublishedPath) / 4;
static_assert(sizeof(PublishedPath) % 4 == 0);

void view_words(const CameraView& v, u32* w) {
    w[0] = bits(v.x);
    w[1] = bits(v.y);
    w[2] = bits(v.z);
    w[3] = bits(v.pitch);
    w[4] = bits(v.roll);
    w[5] = bits(v.yaw);
    w[6] = bits(v.fov);
}

CameraView words_view(const u32* w) {
    return {real(w[0]), real(w[1]), real(w[2]), real(w[3]), real(w[4]), real(w[5]), real(w[6])};
}

void playback_words(const Playback& p, u32 (&w)[kPlaybackWords]) {
    u64 origin = static_cast<u64>(p.origin_us);
    w[0] = static_cast<u32>(p.state);
    w[1] = p.generation;
    w[2] = p.path_serial;
    w[3] = static_cast<u32>(origin);
    w[4] = static_cast<u32>(origin >> 32);
    w[5] = static_cast<u32>(p.held_us);
    w[6] = static_cast<u32>(p.held_us >> 32);
}

Playback words_playback(const u32 (&w)[kPlaybackWords]) {
    Playback p;
    p.state = w[0] <= static_cast<u32>(PlayState::paused) ? static_cast<PlayState>(w[0]) : PlayState::stopped;
    p.generation = w[1];
    p.path_serial = w[2];
    p.origin_us = static_cast<i64>(u64{w[3]} | (u64{w[4]} << 32));
    p.held_us = u64{w[5]} | (u64{w[6]} << 32);
    return p;
}

// What crosses between the game thread and the render side.
struct Shared {
    SeqBlock<kTuningWords> tuning;
    SeqBlock<kTargetWords> target;
    SeqBlock<kViewWords + 1> switch_on;
    SeqBlock<kViewWords> pose;
    SeqBlock<kRecordWords> camera_record;
    // The camera path as it is played, and its playback's clock.
    SeqBlock<kPathWords> path;
    SeqBlock<kPlaybackWords> playback;

    std::atomic<bool> active{false};
    std::atomic<bool> input_suspended{false};
    std::atomic<bool> reset_requested{false};
    std::atomic<bool> pose_published{false};
    std::atomic<u64> last_step_us{0};
    std::atomic<u64> last_update_us[2]{};
    std::atomic<bool> placed[2]{};
    std::atomic<u8> step_lock{0};
    // The bus region's controller field, or null off the bus.
    std::atomic<const u64*> bus_field{nullptr};
};

constinit Shared g_shared;

// What the render side keeps for itself; touched only under the step lock.
struct RenderSide {
    FlightTuning tuning;
    Target target;
    FlightState state;
    ResetLatch latch;
    PadPoll poll;
    u32 generation = 0;
    // The counters of the game thread's blocks at the last read of each that
    // succeeded: an unchanged block is not read again.
    u32 tuning_seen = kNotSeen;
    u32 target_seen = kNotSeen;
    u32 switch_on_seen = kNotSeen;
    // The sines and cosines behind the last camera record's vectors.
    runtime::BasisMemo record_basis;

    // The camera path: the last one read whole, and the serial it was
    // published under (0 while none is whole: a read of a newer one failed
    // half-way, or none came).
    PublishedPath path{};
    u32 path_serial = 0;
    u32 path_seen = kNotSeen;
    Playback play;
    u32 play_seen = kNotSeen;
    // The playback this side showed last (0 for none), the last one it gave
    // back to free flight itself at the path's end, and its last pose.
    u32 shown_generation = 0;
    u32 ended_generation = 0;
    CameraView path_view;
};

constinit RenderSide g_render;

}  // namespace

// The slots the assembly handler reads: where it copies from, what it calls,
// where it goes on, and a chained predecessor (0 for none). Filled before the
// site is changed, never cleared.
extern "C" {
struct ToViewSlots {
    u64 final_record;
    u64 copy;
    u64 continuation;
    u64 predecessor;
};
constinit ToViewSlots orvix_to_view_slots{};
// Read by the assembly handler with a plain load.
constinit std::atomic<u8> orvix_render_active{0};
}
static_assert(sizeof(std::atomic<u8>) == 1);

namespace {

// The `S_CAM_FINAL_SET` handler's own slots.
struct FinalSetSlots {
    u64 final_record;
    u64 copy;
    u64 predecessor;
};
constinit FinalSetSlots g_final_set{};

using CopyCamera = u64(ORVIX_WINAPI*)(void* destination, const void* source);
using FinalSet = u64(ORVIX_WINAPI*)(const void* source);

void write_word(u8* at, u32 w) { __builtin_memcpy(at, &w, 4); }

// The published camera record into the game's, relative to the record's
// sector; the near-plane value repaired when the game left nonsense there.
// The vectors, z and the field of view go in as the bits they were published
// as.
void apply_pose(u8* rec) {
    u32 w[kRecordWords];
    if (!g_shared.camera_record.read(w, false)) return;
    i16 sector[2];
    __builtin_memcpy(sector, rec + record::kSector, 4);
    float x = real(w[9]) - record::kSectorSize * static_cast<float>(sector[0]);
    float y = real(w[10]) - record::kSectorSize * static_cast<float>(sector[1]);
    __builtin_memcpy(rec + record::kRight, w + 0, 12);
    __builtin_memcpy(rec + record::kForward, w + 3, 12);
    __builtin_memcpy(rec + record::kUp, w + 6, 12);
    write_word(rec + record::kPosition, bits(x));
    write_word(rec + record::kPosition + 4, bits(y));
    write_word(rec + record::kPosition + 8, w[11]);
    write_word(rec + record::kFov, w[12]);
    float near;
    __builtin_memcpy(&near, rec + record::kNearClip, 4);
    if (!(finite(near) && near <= record::kNearClipMax))
        write_word(rec + record::kNearClip, bits(record::kNearClipRepair));
}

void read_tuning(FlightTuning& t, u32& seen) {
    u32 w[kTuningWords];
    if (!g_shared.tuning.read_changed(w, true, seen)) return;
    t.move_speed = real(w[0]);
    t.slow_mult = real(w[1]);
    t.fast_mult = real(w[2]);
    t.look_sens = real(w[3]);
    t.mouse_sens = real(w[4]);
    t.smoothing = real(w[5]);
    t.deadzone = real(w[6]);
    t.default_fov = real(w[7]);
    t.invert_y = (w[8] & kInvertY) != 0;
    t.mouse_look = (w[8] & kMouseLook) != 0;
    t.follow_player = (w[8] & kFollowPlayer) != 0;
    t.combo_mask = static_cast<u16>(w[8] >> 16);
}

void read_target(Target& t, u32& seen) {
    u32 w[kTargetWords];
    if (!g_shared.target.read_changed(w, false, seen)) return;
    Vec3 p{real(w[0]), real(w[1]), real(w[2])};
    if (!game::finite(p)) return;
    t.position = p;
    t.valid = w[3] != 0;
}

FlightInput render_input(const FlightTuning& tuning, ResetLatch& latch, PadPoll& poll, u64 now_ms) {
    if (g_shared.input_suspended.load()) {
        (void)mouse::take_totals();
        latch.held = false;
        return {};
    }
    // One focus answer for the keys and the controllers of this frame.
    bool focus = keys::game_has_focus();
    KeyState keys = sample_keys(focus);
    PadState pad = merge_pads(poll, now_ms, keyboard_active(keys), false, g_shared.bus_field.load(), focus);
    mouse::Totals m = mouse::take_totals();
    return map_input(keys, pad, MouseTotals{m.x, m.y, m.wheel}, tuning, latch);
}

// The pose into the block the game thread reads and the camera record the
// hooks write.
void publish_render_pose(RenderSide& r, const CameraView& view) {
    u32 pose[kViewWords];
    view_words(view, pose);
    g_shared.pose.write(pose);
    const Basis& b = basis(view.pitch, view.roll, view.yaw, r.record_basis);
    u32 rec[kRecordWords] = {bits(b.right.x),   bits(b.right.y),   bits(b.right.z), bits(b.forward.x),
                             bits(b.forward.y), bits(b.forward.z), bits(b.up.x),    bits(b.up.y),
                             bits(b.up.z),      bits(view.x),      bits(view.y),    bits(view.z),
                             bits(view.fov)};
    g_shared.camera_record.write(rec);
    g_shared.pose_published.store(true);
}

// The published path into the render side's own copy, when a newer one
// came. A read that fails half-way leaves the copy torn: no path is whole
// until a read succeeds.
void read_path(RenderSide& r) {
    if (g_shared.path.seq.load(std::memory_order_acquire) == r.path_seen) return;
    r.path_serial = 0;
    if (g_shared.path.read_changed_bytes(reinterpret_cast<u8*>(&r.path), true, r.path_seen))
        r.path_serial = r.path_seen;
}

// While a path plays it owns the pose: the frame shows the path at the
// playback's time, and the flight's input is dropped. At the path's end, or
// when the game thread stops it, free flight goes on from the last pose the
// path showed. True when the path had the frame.
bool play_path(RenderSide& r, u64 now_us) {
    u32 w[kPlaybackWords];
    if (g_shared.playback.read_changed(w, true, r.play_seen)) r.play = words_playback(w);
    if (!r.play.active() || r.play.generation == r.ended_generation) {
        if (r.shown_generation != 0 && r.shown_generation != r.ended_generation)
            init_flight(r.state, r.path_view, r.target, r.tuning.follow_player);
        r.shown_generation = 0;
        return false;
    }
    read_path(r);
    (void)mouse::take_totals();
    g_shared.last_step_us.store(now_us == 0 ? 1 : now_us);
    // Until the path being played has been read whole, the last pose stays.
    if (r.path_serial == 0 || r.path_serial != r.play.path_serial) return true;
    double t = r.play.seconds(now_us);
    CameraView view = pose_at(r.path, t);
    if (!usable(view)) return true;
    r.shown_generation = r.play.generation;
    r.path_view = view;
    if (r.play.state == PlayState::playing && finished(r.path, t)) {
        r.ended_generation = r.play.generation;
        init_flight(r.state, view, r.target, r.tuning.follow_player);
    }
    publish_render_pose(r, view);
    return true;
}

void step_render_side(u64 now_us, u64 now_ms) {
    RenderSide& r = g_render;
    read_tuning(r.tuning, r.tuning_seen);
    read_target(r.target, r.target_seen);
    u32 sw[kViewWords + 1];
    bool started_over = false;
    // A view read before was either taken (its generation is the last one)
    // or not usable: the same again would change nothing.
    if (g_shared.switch_on.read_changed(sw, true, r.switch_on_seen)) {
        CameraView view = words_view(sw);
        u32 generation = sw[kViewWords];
        if (usable(view) && generation != r.generation) {
            init_flight(r.state, view, r.target, r.tuning.follow_player);
            r.generation = generation;
            r.latch.held = false;
            started_over = true;
        }
    }
    if (play_path(r, now_us)) return;
    if (!r.state.initialised) return;

    // The first step from a view is a fixed one, however long ago the last
    // step of the view before was.
    u64 last = g_shared.last_step_us.load();
    StepClock clock{last, last != 0 && !started_over};
    float dt = render_dt(clock, now_us);
    g_shared.last_step_us.store(now_us == 0 ? 1 : now_us);
    if (g_shared.reset_requested.exchange(false)) {
        r.state.raw.roll = 0;
        r.state.raw.fov = fov_or_default(r.tuning.default_fov);
    }

    FlightInput input = render_input(r.tuning, r.latch, r.poll, now_ms);
    CameraView view = step(r.state, input, r.tuning, r.target, dt);
    if (!usable(view)) return;
    publish_render_pose(r, view);
}

std::string_view place(Hook hook, const HookRequest& request, std::string_view name) {
    auto i = static_cast<usize>(hook);
    if (g_shared.placed[i].load()) return "already";
    Result<std::string_view> r = place_hook(request);
    if (!r) {
        log::line("free-camera: {} skipped ({})", name, r.error().what());
        return "skipped";
    }
    g_shared.placed[i].store(true);
    return r.value();
}

}  // namespace

void install_render_hooks() {
    if (hook_placed(Hook::final_set) && hook_placed(Hook::to_view)) return;
    if (!game::link_valid()) return;
    u64 base = game::image_base();
    g_final_set.final_record = base + G.final_record;
    g_final_set.copy = base + G.copy_camera;
    orvix_to_view_slots.final_record = base + G.final_record;
    orvix_to_view_slots.copy = base + G.copy_camera;
    orvix_to_view_slots.continuation = base + G.to_view_continuation;

    HookRequest final_set{base, G.final_set_site, kFinalSetBytes, reinterpret_cast<u64>(&orvix_on_final_set),
                          &g_final_set.predecessor, FreshForm::relay};
    std::string_view a = place(Hook::final_set, final_set, "S_CAM_FINAL_SET");
    HookRequest to_view{base, G.to_view_site, kToViewBytes, reinterpret_cast<u64>(&orvix_on_to_view),
                        &orvix_to_view_slots.predecessor, FreshForm::absolute};
    std::string_view b = place(Hook::to_view, to_view, "S_CAM_TO_VIEW");
    log::line("free-camera: dual 60-240 Hz render hooks ready (S_CAM_FINAL_SET={}, S_CAM_TO_VIEW={})", a, b);
}

bool hook_placed(Hook hook) { return g_shared.placed[static_cast<usize>(hook)].load(); }
u64 last_hook_update_us(Hook hook) { return g_shared.last_update_us[static_cast<usize>(hook)].load(); }

Mode placed_mode() {
    bool a = hook_placed(Hook::final_set);
    bool b = hook_placed(Hook::to_view);
    if (a && b) return Mode::dual;
    return (a || b) ? Mode::single : Mode::script;
}

std::string_view mode_name(Mode mode) {
    switch (mode) {
        case Mode::dual: return "Dual 60-240 Hz Hooks";
        case Mode::single: return "Single Render Hook";
        case Mode::script: return "Script Fallback";
    }
    return "Script Fallback";
}

void publish_tuning(const FlightTuning& t) {
    u32 switches = (t.invert_y ? kInvertY : 0) | (t.mouse_look ? kMouseLook : 0) |
                   (t.follow_player ? kFollowPlayer : 0) | (static_cast<u32>(t.combo_mask) << 16);
    u32 w[kTuningWords] = {bits(t.move_speed), bits(t.slow_mult), bits(t.fast_mult),
                           bits(t.look_sens),  bits(t.mouse_sens), bits(t.smoothing),
                           bits(t.deadzone),   bits(t.default_fov), switches};
    g_shared.tuning.write(w);
}

void publish_follow_target(const Target& t) {
    u32 w[kTargetWords] = {bits(t.position.x), bits(t.position.y), bits(t.position.z), t.valid ? 1u : 0u};
    g_shared.target.write(w);
}

void publish_switch_on_view(const CameraView& view, u32 generation) {
    u32 w[kViewWords + 1];
    view_words(view, w);
    w[kViewWords] = generation;
    g_shared.switch_on.write(w);
}

u32 publish_path(const PublishedPath& path) {
    // The game thread's words of the path, kept here rather than on its
    // stack: a path is 20 KiB.
    static constinit u32 words[kPathWords] = {};
    __builtin_memcpy(words, &path, sizeof(path));
    g_shared.path.write(words);
    // The game thread is the only writer: the counter it left is the one a
    // reader of this path finds.
    return g_shared.path.seq.load();
}

void publish_playback(const Playback& play) {
    u32 w[kPlaybackWords];
    playback_words(play, w);
    g_shared.playback.write(w);
}

void set_camera_active(bool active) {
    g_shared.active.store(active);
    orvix_render_active.store(active ? 1 : 0);
}
bool camera_active() { return g_shared.active.load(); }
void set_input_suspended(bool suspended) { g_shared.input_suspended.store(suspended); }
void request_render_reset() { g_shared.reset_requested.store(true); }

void clear_render_pose() {
    g_shared.pose_published.store(false);
    g_shared.reset_requested.store(false);
    g_shared.last_step_us.store(0);
}

void forget_hooks() {
    g_shared.placed[0].store(false);
    g_shared.placed[1].store(false);
}

void publish_bus_field(const u64* field) { g_shared.bus_field.store(field); }

std::optional<CameraView> read_render_pose() {
    if (!g_shared.pose_published.load()) return std::nullopt;
    u32 w[kViewWords];
    if (!g_shared.pose.read(w, true)) return std::nullopt;
    CameraView v = words_view(w);
    if (!usable(v)) return std::nullopt;
    return v;
}

void render_update(u8* final_record, u64 now_us, u64 now_ms) {
    if (!g_shared.active.load()) return;
    u64 last = g_shared.last_step_us.load();
    bool same_frame = g_shared.pose_published.load() && last != 0 && within(last, now_us, kSameFrameUs);
    if (!same_frame) {
        u8 expected = 0;
        if (g_shared.step_lock.compare_exchange_strong(expected, 1)) {
            step_render_side(now_us, now_ms);
            g_shared.step_lock.store(0);
        }
    }
    if (g_shared.pose_published.load()) apply_pose(final_record);
}

extern "C" ORVIX_WINAPI u64 orvix_on_final_set(const void* source) {
    u64 result = 0;
    u64 predecessor = __atomic_load_n(&g_final_set.predecessor, __ATOMIC_ACQUIRE);
    if (predecessor != 0) {
        result = reinterpret_cast<FinalSet>(predecessor)(source);
    } else if (g_final_set.final_record != 0) {
        result = reinterpret_cast<CopyCamera>(g_final_set.copy)(reinterpret_cast<void*>(g_final_set.final_record),
                                                                source);
    } else {
        return 0;
    }
    if (g_shared.active.load()) {
        u64 now = host::clock_us();
        g_shared.last_update_us[static_cast<usize>(Hook::final_set)].store(now);
        render_update(reinterpret_cast<u8*>(g_final_set.final_record), now, now / 1000);
    }
    return result;
}

// Called by the assembly handler while the camera is active, before it does
// the site's own copy.
extern "C" ORVIX_WINAPI void orvix_to_view_update() {
    u64 now = host::clock_us();
    g_shared.last_update_us[static_cast<usize>(Hook::to_view)].store(now);
    render_update(reinterpret_cast<u8*>(orvix_to_view_slots.final_record), now, now / 1000);
}

ModeChoice choose_mode(ScriptCameraState& script, u64 now_us, u64 now_ms, u64 switched_on_ms) {
    auto alive = [&](Hook h) {
        if (!hook_placed(h)) return false;
        u64 last = last_hook_update_us(h);
        return last != 0 && within(last, now_us, kAliveUs);
    };
    bool both = hook_placed(Hook::final_set) && hook_placed(Hook::to_view);
    if (both && alive(Hook::to_view) && script.owned) give_back_script_camera(script);
    if (alive(Hook::final_set) || alive(Hook::to_view)) return ModeChoice::hooks;
    if (both && now_ms >= switched_on_ms && now_ms - switched_on_ms < 400) return ModeChoice::hooks;
    return ModeChoice::script;
}

#if ORVIX_NATIVE
void reset_render_for_tests() {
    g_shared.tuning.seq.store(0);
    g_shared.target.seq.store(0);
    g_shared.switch_on.seq.store(0);
    g_shared.pose.seq.store(0);
    g_shared.camera_record.seq.store(0);
    g_shared.path.seq.store(0);
    g_shared.playback.seq.store(0);
    g_shared.active.store(false);
    g_shared.input_suspended.store(false);
    g_shared.reset_requested.store(false);
    g_shared.pose_published.store(false);
    g_shared.last_step_us.store(0);
    for (auto& t : g_shared.last_update_us) t.store(0);
    forget_hooks();
    g_shared.step_lock.store(0);
    g_shared.bus_field.store(nullptr);
    g_render = RenderSide{};
    g_final_set = FinalSetSlots{};
    orvix_to_view_slots = ToViewSlots{};
    orvix_render_active.store(0);
}
#endif

}  // namespace orvix::freecam
