// The Runtime record and the two operations the exported entry points call:
// start-up and the Frame tick.
#pragma once

#include <atomic>
#include <optional>

#include "rt/bus.h"
#include "rt/pad.h"
#include "runtime/events.h"
#include "runtime/ui/menu.h"
#include "runtime/ui/pad_menu.h"
#include "runtime/profile.h"
#include "runtime/registry.h"
#include "runtime/runtime.h"
#include "runtime/schedule.h"
#include "runtime/settings.h"
#include "runtime/speech/board.h"
#include "runtime/speech/render.h"
#include "runtime/game/streaming.h"
#include "runtime/storage.h"

namespace orvix::runtime {

struct CrossThreadPress {
    u32 index;
    u64 seen_ms;
};

struct ThreadRecord {
    u32 home = 0;
    u32 changes = 0;
    u64 last_home_tick_ms = 0;
    Vec<CrossThreadPress> presses;
    Vec<u32> foreign_seen;
};

struct Runtime {
    // Raised while the tick or a handler works on the Runtime's mutable parts;
    // calls from other mods that find it raised are refused as busy.
    std::atomic<u32> in_use{0};
    ModIdentity identity;
    StartupSettings settings;
    // The Host's text, `orvix.toml` and the saved settings, later entries
    // winning, and what the mod saves: its own settings are looked up here.
    Storage store;
    Registry registry;
    ThreadRecord threads;
    Schedule schedule;
    // This tick's Actions to run; kept between ticks for its room.
    RunList run_list;
    // Scratch for the thread check's merge of handed-over presses.
    RunList merged;
    // This frame's keyboard and controllers.
    keys::Snapshot keyboard;
    pad::Snapshot pad;
    Vec<mem::Box<UnloadHook>> unload_hooks;
    Profile profile;
    // The streaming focus this runtime borrows from the game.
    StreamingFocus focus;
    // This copy's slot on the bus, when it joined one.
    bus::Membership bus;
    // The events step's last read, kept for its room.
    bus::EventBatch events;
    // What other mods may call through the bus entry function.
    Commands commands;
    // The mod's menus, one per page it registered, in registration order.
    Menus menus;
    PadMenu pad_menu;
    // Every mod's speech lines, and their drawing while this copy is the
    // one elected to draw them.
    speech::Board speech;
    speech::DrawState speech_drawing;
    // Set by whatever changes this mod's exports after the join; the tick's
    // upkeep then publishes them again, and otherwise leaves the table alone.
    bool exports_changed = false;
    bool unloading = false;
};

// What the mod's registration entry is given.
class Registration {
public:
    Registration(Runtime& rt, Vec<Text>& warnings) : rt_(rt), warnings_(warnings) {}
    void add_action(std::string_view name, keys::Binding defaults, mem::Box<ActionHandler> handler) {
        rt_.registry.add(name, std::move(defaults), std::move(handler), warnings_);
    }
    void add_action(std::string_view name, mem::Box<ActionHandler> handler) {
        add_action(name, keys::Binding{}, std::move(handler));
    }
    void add_start_hook(mem::Box<StartHook> hook) { rt_.schedule.add_start_hook(std::move(hook)); }
    void add_unload_hook(mem::Box<UnloadHook> hook) { rt_.unload_hooks.push(std::move(hook)); }
    // A command for other mods, published on the bus with `kind` and
    // `description`; a repeated name becomes a warning.
    void add_command(std::string_view name, u8 kind, std::string_view description,
                     mem::Box<CommandHandler> handler) {
        if (!rt_.commands.add(name, kind, description, std::move(handler)))
            warnings_.push(fmt::format("command `{}` not registered: empty or already taken", name));
    }
    // A menu of the mod, `title` its root page's title as other mods'
    // pickers show it. Its opener Action is registered once the mod's own
    // Actions are, with no default combination ("menu" for the first menu,
    // "menu_2" for the second, and so on); `[keys]` binds it like any other.
    // Running it opens the menu, or closes it when it is open.
    void add_menu(std::string_view title, mem::Box<MenuProvider> provider) {
        menus_.push(PendingMenu{Text(title), std::move(provider)});
    }
    // An Action registered after the menus' openers, with no default
    // combination: what a mod offers beyond the Actions its peers and Hosts
    // already know leaves those, openers included, where they were.
    void add_action_after_menus(std::string_view name, mem::Box<ActionHandler> handler) {
        late_actions_.push(PendingAction{Text(name), std::move(handler)});
    }
    void warn(Text message) { warnings_.push(std::move(message)); }
    // A setting of the mod by section and name ("mod", "move_speed"): the
    // last value of that full key.
    std::optional<std::string_view> setting(std::string_view section, std::string_view name) const {
        Text full = fmt::format("{}.{}", section, name);
        return config::last_value(rt_.store.entries().span(), full);
    }
    // The mod's settings store: look-ups, changes and saves.
    Storage& store() { return rt_.store; }

    // Start-up calls this once the mod's registration entry has returned:
    // the menus' openers follow the mod's own Actions, and a menu whose
    // opener could not be registered is not added; the Actions added after
    // the menus follow the openers.
    void finish();

private:
    struct PendingMenu {
        Text title;
        mem::Box<MenuProvider> provider;
    };

    struct PendingAction {
        Text name;
        mem::Box<ActionHandler> handler;
    };

    Runtime& rt_;
    Vec<Text>& warnings_;
    Vec<PendingMenu> menus_;
    Vec<PendingAction> late_actions_;
};

// The `[orvix]` pad menu settings as the pad menu takes them.
inline PadMenuSettings pad_menu_settings(const StartupSettings& s) {
    return PadMenuSettings{s.pad_menu, s.pad_menu_chord, s.pad_menu_hold_ms};
}

// Builds the Runtime, or nothing when start-up declines (Host unavailable).
// `home_thread` is the first cheat-input call's thread, or none from early
// init.
Runtime* start(std::optional<u32> home_thread);

// One Frame tick, with the busy flag held.
void tick(Runtime& rt, u64 now_ms);

// The tear-down of an unload, with the busy flag held.
void tear_down(Runtime& rt, u64 now_ms);

#if ORVIX_NATIVE
// Lets a test stand in another mod definition for the one compiled in.
void set_mod_for_tests(const ModDefinition* mod);
#endif

}  // namespace orvix::runtime
