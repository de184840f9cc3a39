#include "freecam/game_side.h"

#include <algorithm>
#include <optional>

#include "rt/ascii.h"
#include "rt/bus.h"
#include "rt/engine.h"
#include "rt/host.h"
#include "rt/utf.h"
#include "runtime/controls.h"
#include "runtime/notify.h"

namespace orvix::freecam {
namespace {

constexpr const GameSideGame& G = kGameSideGame;

// HUD movie names, as lower-case substrings.
constexpr std::string_view kAlwaysHidden[] = {"minimap", "radar"};
constexpr std::string_view kNeverHidden[] = {"pause",  "frontend", "loading", "wardrobe", "shop",
                                             "store",  "menu",     "dialog",  "warning",  "boot",
                                             "splash", "map",      "cursor"};
constexpr std::string_view kHidden[] = {"hud",    "reticle", "crosshair", "feed",   "help",   "subtitle", "wanted",
                                        "ammo",   "health",  "weapon",    "wheel",  "prompt", "compass",  "cash",
                                        "money",  "gps",     "area",      "street", "notif",  "speed"};

// The table's slots whose control byte has this bit set hold nothing.
constexpr u8 kSlotFree = 0x80;
// The sub-object flags and the object kinds that refuse the camera.
constexpr u8 kBlockingFlags = 0x04 | 0x40;
constexpr u32 kBlockingKindFirst = 6;
constexpr u32 kBlockingKindLast = 8;
// An object in this state, or with its flag byte set, lets the camera on.
constexpr u32 kObjectStateFree = 3;

u64 at(u32 offset) { return game::game_address(offset); }

// Holds one of the game's locks through its own enter and leave functions.
class GameLock {
public:
    GameLock(u32 lock, u32 enter, u32 leave) : lock_(at(lock)), leave_(leave) {
        game::call<void>(enter, lock_);
    }
    ~GameLock() { game::call<void>(leave_, lock_); }
    GameLock(const GameLock&) = delete;
    GameLock& operator=(const GameLock&) = delete;

private:
    u64 lock_;
    u32 leave_;
};

GameLock ui_movie_lock() { return GameLock(G.ui_movie_lock, G.enter_lock, G.leave_lock); }

bool contains_folded(std::string_view haystack, std::string_view needle) {
    if (needle.size() > haystack.size()) return false;
    for (usize i = 0; i + needle.size() <= haystack.size(); ++i) {
        usize j = 0;
        while (j < needle.size() && ascii::lower(haystack[i + j]) == needle[j]) ++j;
        if (j == needle.size()) return true;
    }
    return false;
}

template <usize N>
bool any_in(std::string_view name, const std::string_view (&list)[N]) {
    for (std::string_view needle : list)
        if (contains_folded(name, needle)) return true;
    return false;
}

bool is_movie(u64 movie) { return game::read<u64>(movie) == at(G.ui_movie_type); }

// The movie's name as the game stores it, at most 4096 bytes; empty when its
// pointer lies outside the address range. Text is laid out byte by byte, so
// a name may start at any address: only objects are held to alignment.
std::string_view raw_movie_name(u64 movie) {
    u64 name = game::read<u64>(movie + G.movie_name);
    if (!game::in_address_range(name)) return {};
    const char* bytes = reinterpret_cast<const char*>(name);
    usize n = 0;
    while (n < kMaxMovieName && bytes[n] != '\0') ++n;
    return {bytes, n};
}

// Whether `movie` is among the entries of the game's list; called under the
// UI movie lock.
bool in_movie_list(u64 movie) {
    u64 list = game::read<u64>(at(G.ui_movie_list));
    if (!game::plausible(list)) return false;
    u32 count = std::min(game::read<u32>(at(G.ui_movie_count)), kMaxMovies);
    for (u32 i = 0; i < count; ++i)
        if (game::read<u64>(list + 8 * u64{i}) == movie) return true;
    return false;
}

bool already_hidden(const HudState& hud, u64 movie) {
    for (const HiddenMovie& h : hud.hidden)
        if (h.movie == movie) return true;
    return false;
}

bool object_lets_camera_on(u64 object) {
    return game::read<u32>(object + G.object_state) == kObjectStateFree ||
           game::read<u8>(object + G.object_flag) != 0;
}

// One occupied entry of the switch-on table.
bool entry_blocks(u64 entry) {
    u64 object = game::read<u64>(entry + G.entry_object);
    if (!game::plausible(object)) return false;
    u64 sub = game::read<u64>(object + G.object_sub);
    if (!game::plausible(sub)) return false;
    if ((game::read<u8>(sub + G.sub_flags) & kBlockingFlags) == 0) return false;
    u32 kind = game::read<u32>(object + G.object_kind);
    return kind >= kBlockingKindFirst && kind <= kBlockingKindLast;
}

bool table_blocks() {
    GameLock lock(G.blocking_lock, G.blocking_enter_lock, G.blocking_leave_lock);
    u64 groups = game::read<u64>(at(G.blocking_table));
    if (!game::plausible(groups)) return false;
    u32 count = std::min(game::read<u32>(at(G.blocking_table) + G.blocking_table_count), kMaxGroups);
    for (u32 g = 0; g < count; ++g) {
        u64 group = groups + u64{kGroupSize} * g;
        for (u32 s = 0; s < kGroupSlots; ++s) {
            if ((game::read<u8>(group + s) & kSlotFree) != 0) continue;
            if (entry_blocks(group + kGroupSlots + u64{kEntrySize} * s)) return true;
        }
    }
    return false;
}

}  // namespace

bool is_hud_name(std::string_view name) {
    if (any_in(name, kAlwaysHidden)) return true;
    if (any_in(name, kNeverHidden)) return false;
    return any_in(name, kHidden);
}

void hide_hud(HudState& hud) {
    if (!game::link_valid()) return;
    // Only HUD movies are collected: their names are the only ones kept, and
    // lossy decoding leaves every ASCII byte where it was, so matching the
    // stored bytes matches the decoded name.
    Vec<HiddenMovie> found;
    {
        GameLock lock = ui_movie_lock();
        u64 list = game::read<u64>(at(G.ui_movie_list));
        u32 count = std::min(game::read<u32>(at(G.ui_movie_count)), kMaxMovies);
        if (game::plausible(list)) {
            for (u32 i = 0; i < count; ++i) {
                u64 movie = game::read<u64>(list + 8 * u64{i});
                if (!game::plausible(movie) || !is_movie(movie)) continue;
                std::string_view name = raw_movie_name(movie);
                if (name.empty() || !is_hud_name(name)) continue;
                found.push(HiddenMovie{utf::decode_lossy(name), movie, game::read<u32>(movie + G.movie_word)});
            }
        }
    }
    for (HiddenMovie& m : found) {
        game::call<void>(G.take_out_movie, m.movie);
        if (!already_hidden(hud, m.movie)) hud.hidden.push(static_cast<HiddenMovie&&>(m));
    }
    hud.hidden_mark = true;
}

void restore_hud(HudState& hud) {
    if (!hud.hidden_mark && hud.hidden.empty()) return;
    if (game::link_valid()) {
        for (const HiddenMovie& m : hud.hidden) {
            // A movie the game destroyed no longer starts with the address.
            if (!is_movie(m.movie)) continue;
            GameLock lock = ui_movie_lock();
            if (!in_movie_list(m.movie))
                game::call<void>(G.put_back_movie, m.movie, game::read<u8>(m.movie + G.movie_put_back_byte));
        }
    }
    hud.hidden.clear();
    hud.hidden_mark = false;
}

void freeze_tick(FreezeState& freeze) {
    if (!runtime::controls::verified()) return;
    runtime::controls::disable_all_for(kFreezeMs);
    for (u32 control : kFrozenControls) runtime::controls::disable_control(control);
    freeze.frozen = true;
}

void unfreeze(FreezeState& freeze) {
    if (!freeze.frozen) return;
    freeze.frozen = false;
    // A menu of another mod holding the controls back keeps them until its
    // own deadline; giving them back now would let the player walk under it.
    if (bus_holds_back(host::clock_ms())) return;
    runtime::controls::disable_all_for(kReleaseMs);
}

void forget_freeze_verification() { runtime::controls::forget_verification(); }

Result<i32> read_game_timer() {
    if (!game::link_valid()) return Error::Kind::NotInGame;
    return game::command_i32(G.cmd_game_timer, game::CommandArgs{});
}

bool bus_holds_back(u64 now_ms) {
    std::optional<uptr> region = bus::find_bus();
    if (!region) return false;
    u64 deadline = __atomic_load_n(reinterpret_cast<const u64*>(*region + bus::kHoldBackAt), __ATOMIC_ACQUIRE);
    return deadline > now_ms;
}

bool is_blocked() {
    if (!game::link_valid()) return false;
    for (u32 cell : G.blocking_objects) {
        u64 object = game::read<u64>(at(cell));
        if (game::plausible(object) && !object_lets_camera_on(object)) return true;
    }
    return table_blocks();
}

void toast(std::string_view text) { runtime::notify::show(text); }

#if ORVIX_NATIVE
void reset_game_side_for_tests() { runtime::controls::reset_for_tests(); }
#endif

}  // namespace orvix::freecam
