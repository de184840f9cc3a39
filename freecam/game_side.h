// What the free camera does to the game around its flight: the player's
// controls held frozen, the HUD movies taken out of the rendered list and put
// back, toasts in the game's notification feed, the check that refuses
// switching on, the game timer and the bus region's hold-back of the game's
// controls.
//
// Everything runs on the game thread and nothing here writes to the log: a
// game function that fails its byte check or hands back an implausible
// pointer turns its operation into a no-op.
#pragma once

#include <string_view>

#include "rt/error.h"
#include "rt/text.h"
#include "rt/types.h"
#include "rt/vec.h"
#include "runtime/game/game_state.h"

namespace orvix::freecam {

// Where the measured build keeps what these operations reach: offsets from
// the image base, and the fields read inside the game's objects.
struct GameSideGame {
    // Hidden HUD.
    u32 ui_movie_lock;            // game lock object guarding the UI movie list
    u32 enter_lock;               // function (lock object)
    u32 leave_lock;               // function (lock object)
    u32 ui_movie_list;            // pointer to the list of movie object pointers
    u32 ui_movie_count;           // u32: entries in that list
    u32 ui_movie_type;            // address held by the first 8 bytes of every movie object
    u32 take_out_movie;           // function (movie)
    u32 put_back_movie;           // function (movie, byte)
    u32 movie_word;               // u32 inside a movie object, kept with a hidden movie
    u32 movie_name;               // pointer inside a movie object to its NUL-terminated name
    u32 movie_put_back_byte;      // byte inside a movie object, passed when it is put back
};

inline constexpr GameSideGame kGameSideGame{
    .ui_movie_lock = 0x74F7688,
    .enter_lock = 0x4B40,
    .leave_lock = 0x4D9DAB0,
    .ui_movie_list = 0x74F76B0,
    .ui_movie_count = 0x74F76AC,
    .ui_movie_type = 0x61B4FA0,
    .take_out_movie = 0x102D8E0,
    .put_back_movie = 0x102D7C0,
    .movie_word = 0x58,
    .movie_name = 0xB8,
    .movie_put_back_byte = 0xCD,
};

// How long one freezing call holds all controls, in ms; 0 gives them back.
inline constexpr i32 kFreezeMs = 1500;
inline constexpr i32 kReleaseMs = 0;

// The controls disabled for one frame at every freezing tick (the game's
// control hashes).
inline constexpr u32 kFrozenControls[12] = {0x4D8FB4C1, 0xFDA83190, 0xA987235F, 0xD2047988,
                                            0xD9D0E1C0, 0x8FFC75D6, 0x07CE1E61, 0xF84FA74F,
                                            0xDB096B85, 0xDE794E3E, 0xCEFD9220, 0x5B9FD4E2};

// The UI movie list is read this far, and a movie name this far.
inline constexpr u32 kMaxMovies = 256;
inline constexpr usize kMaxMovieName = 4096;

// A movie taken out of the rendered list.
struct HiddenMovie {
    Text name;
    u64 movie;
    u32 word;  // the movie's u32 kept beside it
};

struct HudState {
    Vec<HiddenMovie> hidden;
    bool hidden_mark = false;
};

// Whether a movie of this name is a HUD element the free camera hides: the
// names always hidden are tested first, then those never hidden, then the
// hidden ones, each as a substring without regard to ASCII case.
bool is_hud_name(std::string_view name);

// Takes every HUD movie of the game's list out of the rendered list and
// remembers it once; marks the HUD hidden.
void hide_hud(HudState& hud);
// Puts back every remembered movie that still lives and is not in the game's
// list; forgets them all and clears the mark.
void restore_hud(HudState& hud);

struct FreezeState {
    bool frozen = false;
};

// Holds all of the player's controls off for the next 1500 ms and disables
// the movement and combat controls for this frame; marks the player frozen.
// The game's control functions are the runtime's (runtime/game/controls.h), with
// its one byte check per load that the menus' hold-back shares: on a
// mismatch freezing does nothing until the next load.
void freeze_tick(FreezeState& freeze);
// Clears the mark of a frozen player and gives the controls back, unless the
// bus region's hold-back (read at the Host's clock now) still keeps them.
void unfreeze(FreezeState& freeze);
// At unload: the next load checks the control functions again.
void forget_freeze_verification();

// The game timer, the other mods' hold-back of the game's controls and the
// game states that refuse the camera are the runtime's game services (the
// speech lines need them too).
using runtime::bus_holds_back;
using runtime::is_blocked;
using runtime::read_game_timer;

// Shows `text` in the game's notification feed when it exists, without NUL
// bytes and cut to 250 bytes at a character boundary. The caller decides
// whether toasts are shown at all.
void toast(std::string_view text);

#if ORVIX_NATIVE
void reset_game_side_for_tests();
#endif

}  // namespace orvix::freecam
