// The pad menu: one controller chord that opens the menus of every framework
// mod in the process. Each mod publishes its pad-host level and its chord on
// the bus after its menu entries (unless its pad menu is off); the living mod
// with the highest level hosts the chord. Every mod holds the game's controls
// back while the chord is down, and only the host reacts once it has been
// held long enough: it closes the open menu, opens its own when it is the
// only one on the bus, or shows a picker of every live mod's menus, and asks
// another mod over the bus to open the one the player picks.
//
// The host also stands in for older copies of the runtime, which know no
// GameInput and no game controller slots: it forwards those buttons through
// the bus's controller field and keeps the game's controls held back while
// a key or button that drove their menu is still down.
//
// Everything runs on the frame tick's thread, and only on the home thread:
// the hold-back right after the thread check, the rest later in the tick.
#pragma once

#include <optional>
#include <string_view>

#include "rt/bus.h"
#include "rt/keys.h"
#include "rt/pad.h"
#include "rt/text.h"
#include "rt/types.h"
#include "rt/vec.h"
#include "runtime/runtime.h"

namespace orvix::runtime {

class Menus;

// The level this runtime publishes as `pad_host`. A newer runtime publishes
// a higher one to take the chord over.
inline constexpr u32 kPadHostLevel = 4;
// L3 + R3: the chord when the host's own can't be read, unlikely to be
// pressed by accident.
inline constexpr u16 kFallbackChord = 0x00C0;
// The longest hold a host may ask for.
inline constexpr u64 kMaxHoldMs = 5000;
// How often the bus is read again to see who hosts.
inline constexpr u64 kHostCheckMs = 1000;
// How long the game's controls stay held back after the chord's buttons.
inline constexpr u64 kChordHoldBackMs = 350;
// A release shorter than this is a wobble of the thumb: the hold goes on.
inline constexpr u64 kReleaseMs = 120;

// The picker's page: "PICK" read as a big-endian number.
inline constexpr u32 kPickerPageId = 0x5049434B;
// The picker is opened by the chord alone; no Action has this index.
inline constexpr u32 kPickerAction = 0xFFFFFFFF;
// The reply area offered to another mod asked to open its menu.
inline constexpr usize kOpenReplyBytes = 16;

// The `pad_menu` settings of `[orvix]`.
struct PadMenuSettings {
    bool on = true;
    u16 chord = 0x0022;
    u64 hold_ms = 600;
};

// What the pad menu works with in one tick: the parts of the Runtime that it
// reads and the mod's menus that it opens and closes.
struct PadMenuFrame {
    Context& ctx;
    PadMenuSettings settings;
    // This mod's name as it stands in its bus slot.
    std::string_view mod_name;
    bus::Membership& bus;
    Menus& menus;
    const keys::Snapshot& keyboard;
    const pad::Snapshot& pad;
};

// Appends `pad_host` and `pad_chord` to a list of exports that already ends
// with this mod's first menu's entry; nothing when the mod has no menu or its
// pad menu is off.
void add_pad_exports(const Menus& menus, const PadMenuSettings& settings, Vec<bus::Export>& exports);

// The picker's order: whether title `a` comes before `b`, letters compared
// after their case is folded (the letters the menu font draws: Latin,
// Greek, Cyrillic), character by character.
bool title_before(std::string_view a, std::string_view b);

// The pad menu state of one runtime.
class PadMenu {
public:
    // The tick's pad menu step, on the home thread before the mod menus'
    // step: the hosting check (on the first frame, then at most once a
    // second), the controller forwarded for older mods, and the chord.
    // Nothing unless the `pad_menu` setting is on and the mod has a menu.
    void step(const PadMenuFrame& frame, u64 now_ms);

    // The host's hold-back of the game's controls, right after the menus'
    // own (`menus_held` tells whether theirs held the controls back this
    // frame; only when it did not does the host's run). Called every tick
    // of the home thread. True when it held the controls back.
    bool hold_back(const keys::Snapshot& keyboard, const pad::Snapshot& pad, u64 now_ms, bool menus_held);

    bool hosts() const { return hosts_; }
    bool host_exists() const { return host_exists_; }
    bool older_mods() const { return older_mods_; }
    std::string_view host_name() const { return host_name_; }
    u16 chord() const { return chord_; }
    u64 hold_ms() const { return hold_ms_; }
    // The picker's menu number, once it was needed.
    std::optional<u32> picker() const { return picker_; }

private:
    void check_hosting(const PadMenuFrame& frame, u64 now_ms);
    void forward_controller(const pad::Snapshot& pad, u64 now_ms);
    void chord_step(const PadMenuFrame& frame, u64 now_ms);
    void fire(const PadMenuFrame& frame, u64 now_ms);
    void hold_back_frame();

    // The hosting check.
    bool checked_ = false;
    u64 checked_ms_ = 0;
    Text host_name_;
    // The bus's export table as the last check read it; its room is kept.
    Vec<bus::ExportInfo> table_;
    bool hosts_ = false;
    bool host_exists_ = false;
    bool older_mods_ = false;
    u16 chord_ = 0;
    u64 hold_ms_ = 0;
    // What the last "hosted by" line said, to write it again only on change.
    bool reported_ = false;
    u16 reported_chord_ = 0;
    u64 reported_hold_ms_ = 0;
    bool reported_hosts_ = false;

    // The chord's hold.
    bool held_ = false;
    u64 held_since_ms_ = 0;
    u64 last_seen_ms_ = 0;
    bool fired_ = false;
    // The chord's own hold-back of the game's controls; 0 when none.
    u64 deadline_ms_ = 0;

    // The host's hold-back on behalf of menus of other mods.
    bool host_holding_ = false;
    // Whether this tick's controls were held back already, by the menus or
    // the host: the chord does not ask the game twice in one frame.
    bool frame_held_ = false;

    // The controller field was written last frame.
    bool forwarding_ = false;

    std::optional<u32> picker_;
};

}  // namespace orvix::runtime
