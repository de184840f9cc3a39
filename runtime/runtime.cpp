#include "runtime/core.h"

#include "rt/command.h"
#include "rt/host.h"
#include "rt/log.h"
#include "rt/sys.h"
#include "rt/win32.h"
#include "runtime/events.h"
#include "runtime/ui/i18n.h"
#include "runtime/game/notify.h"

namespace orvix::runtime {
namespace {

// Game cells the runtime itself reads, as offsets from the game's image base.
struct GameOffsets {
    // Pointer-sized: the player's character, zero until the game has one.
    u32 player_cell;
};
constexpr GameOffsets kGame{0xAB56E38};

constexpr u64 kHomeAliveMs = 500;
constexpr u64 kPressKeepMs = 2000;
constexpr usize kForeignThreadsRecorded = 8;
constexpr u32 kChangesReported = 5;

constexpr std::string_view kRuntimeVersion = "0.2.27-beta.1";

#if ORVIX_NATIVE
constinit const ModDefinition* g_mod_override = nullptr;
#endif

const ModDefinition& mod() {
#if ORVIX_NATIVE
    if (g_mod_override != nullptr) return *g_mod_override;
#endif
    return this_mod();
}

bool game_has_player() {
    if (!game::link_valid()) return false;
    return game::read<u64>(game::game_address(kGame.player_cell)) != 0;
}

// Holds the in-use counter for the time of a tick.
class InUse {
public:
    explicit InUse(Runtime& rt) : rt_(rt) { rt_.in_use.fetch_add(1, std::memory_order_acquire); }
    ~InUse() { rt_.in_use.fetch_sub(1, std::memory_order_release); }

private:
    Runtime& rt_;
};

// Decides which thread runs Actions. Returns false when this tick runs on
// another thread and ends after handing its presses over.
bool thread_check(Runtime& rt, u64 now_ms) {
    ThreadRecord& th = rt.threads;
    u32 me = host::thread_id();
    u32 changes_before = th.changes;
    if (me != th.home) {
        u64 since = now_ms > th.last_home_tick_ms ? now_ms - th.last_home_tick_ms : 0;
        // A Runtime started early has no home thread yet: the first caller
        // takes it, whatever the clock says.
        bool home_alive = th.home != 0 && since <= kHomeAliveMs;
        if (home_alive) {
            for (u32 index : rt.run_list.items()) {
                bool known = false;
                for (const CrossThreadPress& p : th.presses)
                    if (p.index == index) known = true;
                if (!known) th.presses.push(CrossThreadPress{index, now_ms});
            }
            rt.run_list.clear();
            if (!th.foreign_seen.contains(me) && th.foreign_seen.size() < kForeignThreadsRecorded) {
                th.foreign_seen.push(me);
                log::line("the cheat-input handler also ran on thread {}; presses seen there are queued for the home "
                          "thread",
                          me);
            }
            return false;
        }
        th.home = me;
        th.changes += 1;
    }

    th.last_home_tick_ms = now_ms;
    u64 dropped = 0;
    if (!th.presses.empty()) {
        // Handed-over presses first, in the order they were seen, then this
        // tick's own.
        rt.merged.clear();
        for (const CrossThreadPress& p : th.presses) {
            u64 age = now_ms > p.seen_ms ? now_ms - p.seen_ms : 0;
            if (age <= kPressKeepMs) {
                rt.merged.add(p.index);
            } else {
                ++dropped;
            }
        }
        th.presses.clear();
        for (u32 index : rt.run_list.items()) rt.merged.add(index);
        rt.run_list.clear();
        for (u32 index : rt.merged.items()) rt.run_list.add(index);
    }
    if (th.changes != changes_before && th.changes <= kChangesReported)
        log::line("actions now run on thread {} (the previous one stopped calling)", me);
    if (dropped != 0)
        log::line("dropped {} hotkey press(es) queued on another thread for over {} ms", dropped, kPressKeepMs);
    return true;
}

// The speech lines of every mod: the board's step, then the drawing while
// this copy is the one elected to draw; otherwise the movie is emptied. A copy
// that found every bus slot taken still takes part in the election through
// the region it found, so that it does not draw beside the elected one; so
// does a copy whose slot the next copy of this mod took back, which leaves
// the speech movie to that copy. A copy that took its slot back takes over
// the movie an earlier copy may have left on screen.
void speech_step(Runtime& rt, u64 now_ms) {
    // Most frames have no line at all and the movie's frame is already
    // empty: neither the board nor the drawing has anything to do then.
    // A copy that took its slot back still looks once for the movie an
    // earlier copy left on screen.
    bool take_over_due = rt.bus.took_over && !rt.speech_drawing.looked_for_left;
    if (!take_over_due && rt.speech.quiet(now_ms) && rt.speech_drawing.last_frame.empty() && !rt.profile.recording())
        return;
    bool timed = rt.profile.recording();
    u64 started_us = timed ? host::clock_us() : 0;
    bool superseded = bus::superseded(rt.bus);
    if (superseded)
        speech::leave_movie(rt.speech_drawing);
    else if (rt.bus.took_over)
        speech::take_over_left_movie(rt.speech_drawing, now_ms);
    std::optional<uptr> region = rt.bus.joined ? std::optional<uptr>(rt.bus.region) : bus::find_bus();
    std::optional<u32> own_slot =
        rt.bus.joined && !superseded ? std::optional<u32>(rt.bus.slot) : std::optional<u32>();
    if (rt.speech.speech_step(now_ms, region, own_slot, rt.settings.speech) == speech::AfterStep::draw)
        speech::speech_draw(rt.speech, rt.speech_drawing, rt.settings.speech, now_ms);
    else
        speech::send_frame(rt.speech_drawing, "", rt.speech);
    if (timed) {
        u64 ended_us = host::clock_us();
        rt.profile.record("speech", ended_us > started_us ? ended_us - started_us : 0);
    }
}

// A menu's opener: the dispatch opens or closes its menu instead of running
// it, so there is nothing left for it to do.
class MenuOpener final : public ActionHandler {
public:
    Status run(Context&) override { return ok(); }
};

}  // namespace

void Registration::finish() {
    for (PendingMenu& pending : menus_) {
        usize menus = rt_.menus.size();
        Text name = menus == 0 ? Text("menu") : fmt::format("menu_{}", menus + 1);
        usize index = rt_.registry.size();
        rt_.registry.add(name, keys::Binding{}, mem::boxed<MenuOpener>(), warnings_);
        if (rt_.registry.size() == index) continue;
        rt_.menus.add(std::move(pending.provider), static_cast<u32>(index), pending.title);
    }
    menus_.clear();
    for (PendingAction& late : late_actions_)
        rt_.registry.add(late.name.view(), keys::Binding{}, std::move(late.handler), warnings_);
    late_actions_.clear();
}

#if ORVIX_NATIVE
void set_mod_for_tests(const ModDefinition* m) { g_mod_override = m; }
#endif

Runtime* start(std::optional<u32> home_thread) {
    const ModDefinition& definition = mod();
    const ModIdentity& id = definition.identity;
    if (!host::available()) return nullptr;
    const HostLink& link = host::link();
    host::ModSlot slot = host::mod_slot(link.mod_slot);

    // The Host's text, then orvix.toml; nothing in them can stop start-up.
    std::optional<Vec<u8>> file = sys::read_whole_file(sys::path_in_game_folder(kSettingsFile), kSettingsFileLimit);
    RuntimeConfig config = read_runtime_config(host_config_text(), file);
    file.reset();

    log::open_for_mod(config.settings.log_file, link.mod_slot, id.name);
    log::line("Orvix {} running {} {} (mod {} of {}); game timestamp {:#010x}", kRuntimeVersion, id.name,
              id.version, static_cast<u16>(slot.index + 1), slot.count, link.game_timestamp);
    log::line("config: embedded {} bytes, {} {}", config.embedded_bytes, kSettingsFile,
              config.file_read ? "read" : "not found");
    i18n::choose_language(config.entries.span());

    if (!config.settings.enabled) {
        // What was gathered is dropped, its messages unwritten.
        log::line("orvix.enabled = false: not running any actions");
        return nullptr;
    }
    // From here on the game is given ways into this copy (its movies, which
    // the game reads in place, the window procedure, the render hooks), some
    // of which outlive an unload: the copy is made to stay mapped first. A
    // copy its Host mapped by hand can't be pinned; that Host keeps it.
    if (const win32::Block* system = win32::block()) win32::pin_own_module(*system);

    Runtime* rt = mem::make<Runtime>();
    rt->identity = id;
    rt->settings = std::move(config.settings);
    Vec<Text> warnings = std::move(config.messages);
    // The mod's saved settings join the entries here, after the others, so
    // that they win over `orvix.toml`, `[keys]` included.
    rt->store.begin(id.name, std::move(config.entries));
    rt->store.read_saved(warnings);

    Registration reg(*rt, warnings);
    if (definition.register_mod != nullptr) definition.register_mod(reg);
    reg.finish();

    Text about = fmt::format("mod: {} {}", id.name, id.version);
    if (!id.author.empty()) fmt::append(about, " by {}", id.author);
    if (!id.homepage.empty()) fmt::append(about, " ({})", id.homepage);
    if (!id.description.empty()) fmt::append(about, ": {}", id.description);
    log::line(about);

    {
        Vec<Text> names;
        Vec<keys::Binding> defaults;
        for (usize i = 0; i < rt->registry.size(); ++i) {
            names.push(rt->registry.at(static_cast<u32>(i)).name);
            defaults.push(rt->registry.at(static_cast<u32>(i)).defaults);
        }
        bind_keys(rt->store.entries().span(), names.span(), defaults.span(), slot.count == 1,
                  rt->registry.hotkeys(), warnings);
        rt->registry.index_bound();
    }
    for (const Text& w : warnings) log::line("config: {}", w);
    for (usize i = 0; i < rt->registry.size(); ++i) {
        const Action& action = rt->registry.at(static_cast<u32>(i));
        const keys::Binding& bound = rt->registry.hotkeys()[i].binding;
        if (bound.unbound()) {
            log::line("action `{}` (unbound)", action.name);
        } else {
            log::line("action `{}` on {}", action.name, bound);
        }
    }

    if (home_thread) {
        rt->threads.home = *home_thread;
        log::line("running actions on thread {} (the thread of the first cheat-input call)", *home_thread);
    } else {
        rt->threads.home = 0;
        log::line("registered early, before the game's UI loads; actions run on the first cheat-input call's thread");
    }

    // The menus, their pages and the other per-mod parts are prepared here,
    // then the mod joins the bus. A menu that can't be shown tells the player
    // so in the game's notification feed.
    rt->menus.set_notifier(&notify::show);
    rt->registry.set_model_wait_ms(rt->settings.model_wait_ms);
    rt->profile.configure(rt->settings.profile_actions, rt->settings.profile_ms);
    // Other mods call the entry function once the slot holds it; until the
    // start-up ends it answers them as busy.
    Vec<bus::Export> exports = own_exports(*rt);
    bus::JoinOutcome joined = bus::join(rt->bus, id.name, id.version, reinterpret_cast<uptr>(&bus_entry),
                                        host::clock_ms(), exports.span());
    if (std::optional<Text> shortfall = bus::shortfall_line(joined)) log::line(*shortfall);
    log::line(bus::outcome_line(joined, rt->bus));
    return rt;
}

void tick(Runtime& rt, u64 now_ms) {
    InUse in_use(rt);
    rt.run_list.clear();

    // Any thread. The bus heartbeat comes first.
    bus::heartbeat(rt.bus, now_ms);
    keys::take_snapshot(rt.keyboard);
    // The hotkeys that went down this frame start the run list.
    rt.registry.poll_hotkeys(rt.keyboard, now_ms, rt.run_list);
    // The controllers, then what was queued by name. The bus controller
    // field is the region's: a copy without a slot still reads it.
    rt.pad = pad::take_snapshot(rt.keyboard, now_ms, bus::controller_field());
    action_queue::drain(rt.registry, rt.run_list);
    // Any thread: menu input. While a menu is open its keys drive the menu,
    // not the other Actions.
    std::span<const keys::HotkeyState> hotkeys = rt.registry.hotkeys().span();
    // A menu that is closed, idle and past its hold-back has nothing to read.
    bool menus_quiet = rt.menus.quiet(now_ms);
    if (!menus_quiet) {
        if (!rt.run_list.empty()) rt.menus.filter_run_list(rt.run_list, hotkeys, rt.keyboard);
        rt.menus.read_inputs(now_ms, rt.keyboard, rt.pad);
    }
    // Held keys on the bus, of the Actions that are left.
    bus::held_keys_upkeep(rt.bus, hotkeys, rt.run_list.items().span(), rt.keyboard, now_ms);
    if (!thread_check(rt, now_ms)) return;

    // Home thread only from here. First the menus' hold-back of the game's
    // controls: it calls the game, whose command handlers expect the script
    // thread; another thread's tick leaves it to the home thread's next one,
    // within a frame.
    bool menus_held = !menus_quiet && rt.menus.hold_back(now_ms, rt.keyboard, rt.pad, hotkeys);
    rt.pad_menu.hold_back(rt.keyboard, rt.pad, now_ms, menus_held);
    // Then the streaming focus expiry and the game's language, then start
    // hooks.
    focus_tick(rt.focus, now_ms);
    if (!rt.settings.game_language.empty()) i18n::game_language_tick(rt.settings.game_language, now_ms);
    if (rt.schedule.has_start_hooks() && game_has_player()) rt.schedule.run_start_hooks(rt, now_ms);
    {
        bool timed = rt.profile.recording();
        u64 started_us = timed ? host::clock_us() : 0;
        rt.schedule.run_timers(rt, now_ms);
        // Then the other mods' bus events, timed with the timers.
        deliver_events(rt, now_ms);
        if (timed) {
            u64 ended_us = host::clock_us();
            rt.profile.record("timers", ended_us > started_us ? ended_us - started_us : 0);
        }
    }
    rt.registry.dispatch(rt, rt.run_list.items(), now_ms);
    rt.run_list.clear();
    // Then the pad menu, the mod menu pages and this mod's bus exports.
    {
        Context ctx{rt, now_ms};
        rt.pad_menu.step(PadMenuFrame{ctx, pad_menu_settings(rt.settings), rt.identity.name, rt.bus, rt.menus,
                                      rt.keyboard, rt.pad},
                         now_ms);
        // The Actions just run may have opened a menu.
        if (!rt.menus.quiet(now_ms)) rt.menus.frame(ctx);
    }
    upkeep_exports(rt);
    speech_step(rt, now_ms);
    rt.profile.report(now_ms);
}

void tear_down(Runtime& rt, u64 now_ms) {
    log::line("unloading: a hot-reload host stops this copy of the mod");
    rt.unloading = true;
    Vec<mem::Box<UnloadHook>> hooks = rt.unload_hooks.take();
    for (mem::Box<UnloadHook>& hook : hooks) {
        Context ctx{rt, now_ms};
        Status result = hook->run(ctx);
        if (!result.ok()) log::line("unload hook failed: {}", result.error());
        hook.reset();
    }
    // The menus close without a word to their providers, and a movie that
    // shows a page is emptied; the movie itself stays loaded in the game.
    rt.menus.close_for_unload(now_ms);
    // This mod's speech lines stop (a fallback subtitle of the game's too)
    // and the speech movie leaves its scene and the screen, unless the next
    // copy of this mod has taken the bus slot back and with it the movie;
    // then this mod's exports and held keys leave the bus.
    rt.speech.drain();
    movie::release_speech_movie(
        rt.speech_drawing.movie,
        [](const void* membership) { return !bus::superseded(*static_cast<const bus::Membership*>(membership)); },
        &rt.bus);
    bus::leave(rt.bus);
    log::line("unloaded");
}

}  // namespace orvix::runtime
