/*
 * Carries out the player's operations on the camera path and the saved views, whether they come
 * from an Action or from a menu row. PathState holds the path twice: `path` is what gets edited
 * and saved, `built` is what gets played, and rebuild() derives the second from the first and
 * publishes it. An edit therefore stops the playback, changes `path`, then rebuilds, in that
 * order. Each change of the playback is published as well, so that the render side follows the
 * game thread. Views live in memory once read, and their file is rewritten whole at each save.
 */
#include "freecam/paths.h"

#include "freecam/camera.h"
#include "freecam/render.h"
#include "rt/format.h"
#include "rt/log.h"
#include "rt/sys.h"
#include "runtime/core.h"

namespace orvix::freecam {
namespace {

// A view of the text's own memory, not a copy: the text must outlive the write that uses it. The
// same holds for file_text below and the bytes it is given.
std::span<const u8> bytes_of(const Text& t) {
    return std::span<const u8>(reinterpret_cast<const u8*>(t.data()), t.size());
}

std::string_view file_text(const Vec<u8>& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The path as it is played, built again and handed to the render side.
void rebuild(PathState& p) {
    // Building comes first because publish_path takes the built form. The serial it returns is
    // what play_path later hands to the playback, which ties a playback to the path that was
    // published.
    build_path(p.path, p.built);
    p.serial = publish_path(p.built);
}

// Leaves log, toast and flight to the caller, since an end reached and a stop asked for report
// different things. The playback is published after it stops, so the render side learns of the
// stop.
void stop_quietly(PathState& p) {
    if (!p.play.active()) return;
    p.play.stop();
    publish_playback(p.play);
}

// The game thread's flight goes on from `view`, as the render side's does.
void fly_on_from(FreeCamState& s, const CameraView& view, const Target& target) {
    init_flight(s.flight, view, target, s.settings.follow_player);
}

// The playback stopped before any change of the path: what it showed is
// what the change starts from.
void stop_for_change(FreeCamState& s) {
    if (s.paths.play.active()) stop_playback(s, host::clock_us());
}

// Names only the pace in force: with 3 s segments and 5 m/s set, the per segment mode logs "3 s
// per segment" and leaves the speed out.
Text timing_text(const PathTiming& t) {
    Text pace = t.mode == PathTimingMode::per_segment ? fmt::format("{} s per segment", t.segment_seconds)
                                                      : fmt::format("{} m/s constant speed", t.speed);
    return fmt::format("{}, ease={}, loop={}", pace.view(), t.ease, t.loop);
}

// What a change of the timing shows as its toast: the choice it changed.
Text timing_toast(const PathTiming& t, TimingChoice choice) {
    // The timing is read after the change, so the toast names the new value.
    switch (choice) {
        case TimingChoice::mode:
            return Text(t.mode == PathTimingMode::per_segment ? "Free Camera: Path Timing Per Segment."
                                                              : "Free Camera: Path Timing Constant Speed.");
        case TimingChoice::segment_seconds: return fmt::format("Free Camera: Path Segments {} s.", t.segment_seconds);
        case TimingChoice::speed: return fmt::format("Free Camera: Path Speed {} m/s.", t.speed);
        case TimingChoice::ease:
            return Text(t.ease ? "Free Camera: Path Ease In & Out ON." : "Free Camera: Path Ease In & Out OFF.");
        case TimingChoice::loop: return Text(t.loop ? "Free Camera: Path Loop ON." : "Free Camera: Path Loop OFF.");
    }
    return Text();
}

// Slots count from 1. Refusing 0 matters because the views are indexed with slot - 1, which would
// wrap around for an unsigned 0.
bool valid_slot(u32 slot, u32 slots) { return slot >= 1 && slot <= slots; }

// The path counts from the game's folder: for path slot 2 it ends in `paths\2.toml` below the
// mod's own folder.
Text mod_file(const runtime::Runtime& rt, std::string_view relative) {
    return fmt::format("mods\\{}\\{}", rt.store.mod_name(), relative);
}

// A file of the mod's folder: not found, or found with its bytes (none when
// it can't be read within `limit`).
struct FileRead {
    // Found without bytes is a case of its own. A missing views file simply means no views yet,
    // while one that is there but can't be read must not be overwritten unseen.
    bool found = false;
    std::optional<Vec<u8>> bytes;
};
FileRead read_file(const runtime::Runtime& rt, std::string_view relative, usize limit) {
    WText path = sys::path_in_game_folder(mod_file(rt, relative).view());
    sys::Attributes a = sys::exists(path);
    // A directory of that name counts as not found, as there is no file to read.
    if (!a.found || (a.bits & sys::kDirectoryBit) != 0) return {};
    return {true, sys::read_whole_file(path, limit)};
}

void load_views(FreeCamState& s, runtime::Runtime& rt) {
    PathState& p = s.paths;
    // Set before the read, so a missing or broken file is looked at once and its problem logged
    // once, not each time a page asks for the views.
    p.views_read = true;
    FileRead file = read_file(rt, kViewsFile, kViewsFileLimit);
    if (!file.found) return;
    if (!file.bytes) {
        log::line("free-camera: views not loaded: `{}` can't be read, or is larger than {} bytes", kViewsFile,
                  kViewsFileLimit);
        // Makes the next save put the old file aside first; see keep_unreadable_views.
        p.views_unreadable = true;
        return;
    }
    ViewsLoad load = read_views(file_text(*file.bytes));
    if (!load.loaded) {
        log::line("free-camera: {}", load.problem.view());
        p.views_unreadable = true;
        return;
    }
    // Reached only when the whole file was accepted, so views from a half-read file never get into
    // the state.
    p.views = load.views;
}

// A views.toml that could not be loaded still holds views the player may
// want: it is kept beside as views.toml.bad before a save replaces it.
bool keep_unreadable_views(FreeCamState& s, runtime::Runtime& rt) {
    // True means that the caller may overwrite the views file. With nothing unreadable, there is
    // nothing to keep.
    if (!s.paths.views_unreadable) return true;
    std::optional<Vec<u8>> old = sys::read_mod_file(rt.store.mod_name(), kViewsFile);
    // The mark is cleared only after the copy has been written. If the copy fails while the file
    // is still there, the save is refused and the next one tries again.
    if (old && sys::write_mod_file(rt.store.mod_name(), kViewsBadFile, old->span())) {
        log::line("free-camera: `{}` kept as `{}`", kViewsFile, kViewsBadFile);
        s.paths.views_unreadable = false;
        return true;
    }
    // Gone in the meantime: nothing is left to lose.
    if (!read_file(rt, kViewsFile, kViewsFileLimit).found) {
        s.paths.views_unreadable = false;
        return true;
    }
    return false;
}

}  // namespace

// ---- For the tick ----

std::optional<CameraView> path_pose(const PathState& p, u64 now_us) {
    // No value means that the path has no pose to give now: either no playback is active, or the
    // pose worked out for this moment is not usable.
    if (!p.play.active()) return std::nullopt;
    CameraView v = pose_at(p.built, p.play.seconds(now_us));
    if (!usable(v)) return std::nullopt;
    return v;
}

void end_finished_path(FreeCamState& s, u64 now_us, const Target& target) {
    PathState& p = s.paths;
    // Only a running playback can end by itself; a paused one is left where it is, however long
    // the pause lasts.
    if (p.play.state != PlayState::playing) return;
    double t = p.play.seconds(now_us);
    if (!finished(p.built, t)) return;
    log::line("free-camera: path ended ({:.1} s)", play_seconds(p.built));
    stop_quietly(p);
    // The flight starts from the pose at the time `t` read above, before the playback was stopped,
    // so the camera stays where the path left it. The target comes from the caller, unlike in
    // stop_playback, which uses the one the flight holds.
    fly_on_from(s, pose_at(p.built, t), target);
    show_toast(s, "Free Camera: Path ended.");
}

void stop_playback(FreeCamState& s, u64 now_us) {
    PathState& p = s.paths;
    if (!p.play.active()) return;
    // Time and pose are taken while the playback is still active, as both describe the point at
    // which it is cut off.
    double t = p.play.seconds(now_us);
    log::line("free-camera: path stopped at {:.1} s", t);
    CameraView at = pose_at(p.built, t);
    stop_quietly(p);
    // With the camera off there is no flight to continue, and a pose that isn't usable would spoil
    // the flight, so in both cases only the playback stops.
    if (s.on && usable(at)) fly_on_from(s, at, Target{s.flight.target, s.flight.target_valid != 0});
}

// ---- The player's operations ----

void add_path_node(FreeCamState& s) {
    // Each of the player's operations holds a StateBorrow until it returns; stop_playback and
    // saved_views, which they call, take none themselves.
    StateBorrow b(s);
    PathState& p = s.paths;
    if (!s.on) {
        log::line("free-camera: no path node added: the camera is off");
        show_toast(s, "Free Camera: switch the camera on to add a path node.");
        return;
    }
    // Checked before the playback is touched, so a refused node leaves a running path running. The
    // 64th node is still accepted, as the count is 63 at that point.
    if (p.path.count >= kMaxPathNodes) {
        log::line("free-camera: no path node added: the path is full ({} nodes)", kMaxPathNodes);
        show_toast(s, "Free Camera: the path is full (64 nodes).");
        return;
    }
    // The stop must come before the view is read: it moves the flight to the pose the path was
    // showing, and that pose becomes the new node.
    stop_for_change(s);
    CameraView view = current_view(s);
    if (!add_node(p.path, view)) {
        log::line("free-camera: no path node added: the camera's pose can't be a node");
        return;
    }
    rebuild(p);
    log::line("free-camera: path node {} added (pos=({:.1},{:.1},{:.1}) fov={:.1})", p.path.count, view.x, view.y,
              view.z, view.fov);
    show_toast(s, fmt::format("Free Camera: Path node {} added.", p.path.count).view());
}

void remove_path_node(FreeCamState& s) {
    StateBorrow b(s);
    PathState& p = s.paths;
    if (p.path.count == 0) {
        log::line("free-camera: the path has no node to remove");
        return;
    }
    stop_for_change(s);
    // Taken before the removal, because the last node's number equals the count: with 4 nodes the
    // messages name node 4, while the count afterwards is 3.
    u32 removed = p.path.count;
    (void)remove_last_node(p.path);
    rebuild(p);
    log::line("free-camera: path node {} removed", removed);
    show_toast(s, fmt::format("Free Camera: Path node {} removed.", removed).view());
}

void clear_path(FreeCamState& s) {
    StateBorrow b(s);
    PathState& p = s.paths;
    stop_for_change(s);
    u32 had = p.path.count;
    clear_nodes(p.path);
    rebuild(p);
    log::line("free-camera: path cleared ({} nodes)", had);
    show_toast(s, "Free Camera: Path cleared.");
}

void play_path(FreeCamState& s, runtime::Runtime& rt, u64 now_ms) {
    StateBorrow b(s);
    PathState& p = s.paths;
    // Asks the built path, not the node count, because segments are what gets played: a single
    // node has no segment to play.
    if (p.built.segment_count == 0) {
        log::line("free-camera: a path needs at least 2 nodes to play ({} now)", p.path.count);
        show_toast(s, "Free Camera: a path needs at least 2 nodes.");
        return;
    }
    if (!s.on) {
        Situation now = look_around(s, now_ms);
        // Ends without a toast of its own, and before anything has changed.
        if (now.suspended || now.blocked) return;
        CameraView first = pose_at(p.built, 0);
        // The camera is switched on at the path's first pose, so it does not appear somewhere else
        // before the path begins.
        switch_on_now(s, rt, now_ms, &first);
    }
    // The clock is read after the switch-on, so the time that takes is not cut from the path.
    // There is no check for a running playback: playing again starts over from the first node.
    p.play.start(p.serial, host::clock_us());
    publish_playback(p.play);
    log::line("free-camera: path playing ({} nodes, {:.1} m, {:.1} s{})", p.path.count, p.built.length,
              play_seconds(p.built), p.built.loop != 0 ? ", looped" : "");
    show_toast(s, "Free Camera: Path playing.");
}

void stop_path(FreeCamState& s) {
    StateBorrow b(s);
    // With nothing playing there is neither a log line nor a toast.
    if (!s.paths.play.active()) return;
    stop_playback(s, host::clock_us());
    show_toast(s, "Free Camera: Path stopped.");
}

void pause_path(FreeCamState& s) {
    StateBorrow b(s);
    Playback& play = s.paths.play;
    // One reading serves both the change and the log line, so the time logged is the moment of the
    // pause or resume itself.
    u64 now_us = host::clock_us();
    if (play.state == PlayState::playing) {
        play.pause(now_us);
        log::line("free-camera: path paused at {:.1} s", play.seconds(now_us));
        show_toast(s, "Free Camera: Path paused.");
    } else if (play.state == PlayState::paused) {
        play.resume(now_us);
        log::line("free-camera: path resumed at {:.1} s", play.seconds(now_us));
        show_toast(s, "Free Camera: Path resumed.");
    } else {
        // Nothing to pause or resume, so nothing is published either.
        return;
    }
    publish_playback(play);
}

void change_timing(FreeCamState& s, TimingChoice choice) {
    StateBorrow b(s);
    PathState& p = s.paths;
    stop_for_change(s);
    // A reference into the path itself: the rebuild below uses the changed values, and so do the
    // log line and the toast.
    PathTiming& t = p.path.timing;
    switch (choice) {
        case TimingChoice::mode:
            t.mode = t.mode == PathTimingMode::per_segment ? PathTimingMode::constant_speed
                                                           : PathTimingMode::per_segment;
            break;
        // Moves on to the next entry of the cycle, so 3 s becomes 5 s. The value changes whichever
        // mode is in force; under constant speed it is merely kept for later.
        case TimingChoice::segment_seconds: t.segment_seconds = next_in_cycle(t.segment_seconds, kSegmentSecondsCycle); break;
        case TimingChoice::speed: t.speed = next_in_cycle(t.speed, kPathSpeedCycle); break;
        case TimingChoice::ease: t.ease = !t.ease; break;
        case TimingChoice::loop: t.loop = !t.loop; break;
    }
    rebuild(p);
    log::line("free-camera: path timing: {}", timing_text(t).view());
    show_toast(s, timing_toast(t, choice).view());
}

// Saves the path as edited, with its timing, and not the built form, which load_path derives anew.
// Nothing in the path changes, so a playback runs on during the save.
void save_path(FreeCamState& s, runtime::Runtime& rt, u32 slot) {
    StateBorrow b(s);
    PathState& p = s.paths;
    if (!valid_slot(slot, kPathSlots)) return;
    Text file = path_file(slot);
    if (p.path.count == 0) {
        log::line("free-camera: no path saved to `{}`: the path has no nodes", file.view());
        show_toast(s, "Free Camera: the path has no nodes to save.");
        return;
    }
    Text text = write_path(p.path);
    Status saved = sys::write_mod_file(rt.store.mod_name(), file.view(), bytes_of(text));
    if (!saved) {
        log::line("free-camera: path not saved to `{}`: {}", file.view(), saved.error().what());
        show_toast(s, fmt::format("Free Camera: Path not saved to slot {}.", slot).view());
        return;
    }
    log::line("free-camera: path saved to `{}` ({} nodes)", file.view(), p.path.count);
    show_toast(s, fmt::format("Free Camera: Path saved to slot {}.", slot).view());
}

// The file is read and checked in full before the current path is touched. A slot that is empty or
// fails to load leaves the path, its timing and a running playback as they were.
void load_path(FreeCamState& s, runtime::Runtime& rt, u32 slot) {
    StateBorrow b(s);
    PathState& p = s.paths;
    if (!valid_slot(slot, kPathSlots)) return;
    Text file = path_file(slot);
    std::optional<PathLoad> saved = read_path_slot(rt, slot);
    if (!saved) {
        log::line("free-camera: no path in slot {} (`{}` not found)", slot, file.view());
        show_toast(s, fmt::format("Free Camera: Path slot {} is empty.", slot).view());
        return;
    }
    PathLoad& load = *saved;
    if (!load.loaded) {
        log::line("free-camera: {}", load.problem.view());
        show_toast(s, fmt::format("Free Camera: Path {} not loaded (see the log).", slot).view());
        return;
    }
    stop_for_change(s);
    // Replaces the timing together with the nodes, as both are part of the path.
    p.path = load.path;
    rebuild(p);
    log::line("free-camera: path loaded from `{}` ({} nodes, {:.1} m, {:.1} s)", file.view(), p.path.count,
              p.built.length, play_seconds(p.built));
    show_toast(s, fmt::format("Free Camera: Path loaded from slot {} ({} nodes).", slot, p.path.count).view());
}

// Has three outcomes: no value when there is no file, a PathLoad with a problem when the file
// can't be used, and one with the path. The slot page and load_path share it, so the page says
// "can't be read" for just the files that load_path would refuse.
std::optional<PathLoad> read_path_slot(const runtime::Runtime& rt, u32 slot) {
    Text file = path_file(slot);
    FileRead read = read_file(rt, file.view(), kPathFileLimit);
    if (!read.found) return std::nullopt;
    if (!read.bytes) {
        PathLoad unreadable;
        // The text leaves out the "free-camera: " prefix, which load_path adds when it logs the
        // problem.
        unreadable.problem = fmt::format("path {} not loaded: `{}` can't be read, or is larger than {} bytes", slot,
                                         file.view(), kPathFileLimit);
        return unreadable;
    }
    return read_path(file_text(*read.bytes), slot);
}

// Reads the file on the first call only; later calls return what is in memory. The reference
// points into the state, so a view saved later shows through it.
const SavedViews& saved_views(FreeCamState& s, runtime::Runtime& rt) {
    if (!s.paths.views_read) load_views(s, rt);
    return s.paths.views;
}

void save_view(FreeCamState& s, runtime::Runtime& rt, u32 slot) {
    StateBorrow b(s);
    PathState& p = s.paths;
    // The views are loaded before one is changed, because the file is written with all ten slots:
    // saving view 3 into views not yet read would drop the other nine from the file.
    if (!valid_slot(slot, kViewSlots)) return;
    (void)saved_views(s, rt);
    // A pose that can't be kept ends the save here, before the slot or the file has changed. The
    // playback is not stopped, so a view can be saved from a running path.
    std::optional<CameraView> view = path_node(current_view(s));
    if (!view) {
        log::line("free-camera: view {} not saved: the camera's pose can't be saved", slot);
        return;
    }
    // Must come before the write, which replaces the file, and before the slot changes, so that a
    // refusal leaves the views in memory as they were.
    if (!keep_unreadable_views(s, rt)) {
        log::line("free-camera: view {} not saved: `{}` could not be kept as `{}`", slot, kViewsFile, kViewsBadFile);
        show_toast(s, fmt::format("Free Camera: View {} not saved (see the log).", slot).view());
        return;
    }
    p.views.slots[slot - 1] = *view;
    Text text = write_views(p.views);
    Status saved = sys::write_mod_file(rt.store.mod_name(), kViewsFile, bytes_of(text));
    if (!saved) {
        // Kept for this session all the same.
        log::line("free-camera: view {} not saved to `{}`: {}", slot, kViewsFile, saved.error().what());
        show_toast(s, fmt::format("Free Camera: View {} not saved (see the log).", slot).view());
        return;
    }
    log::line("free-camera: view {} saved (pos=({:.1},{:.1},{:.1}) fov={:.1})", slot, view->x, view->y, view->z,
              view->fov);
    show_toast(s, fmt::format("Free Camera: View {} saved.", slot).view());
}

void go_to_view(FreeCamState& s, runtime::Runtime& rt, u32 slot, u64 now_ms) {
    StateBorrow b(s);
    if (!valid_slot(slot, kViewSlots)) return;
    const std::optional<CameraView>& view = saved_views(s, rt).slots[slot - 1];
    if (!view) {
        log::line("free-camera: view {} is empty", slot);
        show_toast(s, fmt::format("Free Camera: View {} is empty.", slot).view());
        return;
    }
    // With the camera off, the view is where it switches on. With it on, a playback is stopped
    // first, since an active path would go on giving its own poses over the view.
    if (!s.on) {
        Situation now = look_around(s, now_ms);
        if (now.suspended || now.blocked) return;
        switch_on_now(s, rt, now_ms, &*view);
    } else {
        stop_for_change(s);
        move_camera_to(s, rt, *view, now_ms);
    }
    log::line("free-camera: at view {} (pos=({:.1},{:.1},{:.1}) fov={:.1})", slot, view->x, view->y, view->z,
              view->fov);
    show_toast(s, fmt::format("Free Camera: View {}.", slot).view());
}

// ---- Registration ----

namespace {

// The five timing Actions share one value here and are told apart by the TimingChoice that goes
// with it.
enum class PathAct : u8 {
    add_node,
    remove_last,
    clear,
    play,
    stop,
    pause,
    timing,
    save_path,
    load_path,
    save_view,
    go_to_view,
};

class PathAction : public runtime::ActionHandler {
public:
    PathAction(StateRef s, PathAct act, u32 slot = 0, TimingChoice choice = TimingChoice::mode)
        : s_(s), act_(act), slot_(slot), choice_(choice) {}
    // Reports ok even when the operation was refused: the operations tell of refusals in the log
    // or a toast and return nothing.
    Status run(runtime::Context& ctx) override {
        FreeCamState& s = *s_;
        switch (act_) {
            case PathAct::add_node: add_path_node(s); break;
            case PathAct::remove_last: remove_path_node(s); break;
            case PathAct::clear: clear_path(s); break;
            case PathAct::play: play_path(s, ctx.runtime, ctx.now_ms); break;
            case PathAct::stop: stop_path(s); break;
            case PathAct::pause: pause_path(s); break;
            case PathAct::timing: change_timing(s, choice_); break;
            case PathAct::save_path: save_path(s, ctx.runtime, slot_); break;
            case PathAct::load_path: load_path(s, ctx.runtime, slot_); break;
            case PathAct::save_view: save_view(s, ctx.runtime, slot_); break;
            case PathAct::go_to_view: go_to_view(s, ctx.runtime, slot_, ctx.now_ms); break;
        }
        return ok();
    }

private:
    StateRef s_;
    PathAct act_;
    u32 slot_;
    TimingChoice choice_;
};

// Acts without a slot leave it at 0, which valid_slot refuses, so a slot Action registered without
// its number would do nothing.
void add(runtime::Registration& reg, std::string_view name, StateRef s, PathAct act, u32 slot = 0,
         TimingChoice choice = TimingChoice::mode) {
    reg.add_action_after_menus(name, mem::Box<runtime::ActionHandler>(mem::boxed<PathAction>(s, act, slot, choice)));
}

}  // namespace

void register_path_actions(runtime::Registration& reg, StateRef s) {
    add(reg, "path_add_node", s, PathAct::add_node);
    add(reg, "path_remove_last", s, PathAct::remove_last);
    add(reg, "path_clear", s, PathAct::clear);
    add(reg, "path_play", s, PathAct::play);
    add(reg, "path_stop", s, PathAct::stop);
    add(reg, "path_pause", s, PathAct::pause);
    add(reg, "path_timing", s, PathAct::timing, 0, TimingChoice::mode);
    add(reg, "path_segment_time", s, PathAct::timing, 0, TimingChoice::segment_seconds);
    add(reg, "path_speed", s, PathAct::timing, 0, TimingChoice::speed);
    add(reg, "path_ease", s, PathAct::timing, 0, TimingChoice::ease);
    add(reg, "path_loop", s, PathAct::timing, 0, TimingChoice::loop);
    // Each slot gets an Action of its own, numbered from 1 like the files: path_save_1 to
    // path_save_5, and view_go_1 to view_go_10. With the eleven above that makes 41 Actions.
    for (u32 n = 1; n <= kPathSlots; ++n) add(reg, fmt::format("path_save_{}", n).view(), s, PathAct::save_path, n);
    for (u32 n = 1; n <= kPathSlots; ++n) add(reg, fmt::format("path_load_{}", n).view(), s, PathAct::load_path, n);
    for (u32 n = 1; n <= kViewSlots; ++n) add(reg, fmt::format("view_save_{}", n).view(), s, PathAct::save_view, n);
    for (u32 n = 1; n <= kViewSlots; ++n) add(reg, fmt::format("view_go_{}", n).view(), s, PathAct::go_to_view, n);
}

}  // namespace orvix::freecam
