#include "freecam/game_side.h"

#include <algorithm>
#include <optional>

#include "rt/ascii.h"
#include "rt/bus.h"
#include "rt/engine.h"
#include "rt/host.h"
#include "rt/utf.h"
#include "runtime/game/controls.h"
#include "runtime/game/game_state.h"
#include "runtime/game/notify.h"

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
    runtime::controls::disable_controls(kFrozenControls);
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

void toast(std::string_view text) { runtime::notify::show(text); }

#if ORVIX_NATIVE
void reset_game_side_for_tests() { runtime::controls::reset_for_tests(); }
#endif

}  // namespace orvix::freecam
