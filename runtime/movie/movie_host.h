// The runtime's own UI movies inside the game's movie system: a movie loaded
// from the library's bytes as a UI scene of the game, shown through a
// display object, and driven by calling functions of its script root and
// reading its variables; the size of the game's UI; how the runtime's movies
// are named and numbered; and the speech movie, adopted from an earlier copy
// when one left it in the game.
//
// Everything runs on the frame tick's thread. Load and show report a fixed
// text (an empty view means success) that the caller puts into its own log
// line; calls and reads return an `Error`. Nothing here writes to the log.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "rt/error.h"
#include "rt/mem.h"
#include "rt/text.h"
#include "rt/types.h"

namespace orvix::runtime::movie {

using f32 = float;
using f64 = double;

// Where the measured build keeps its movie system: offsets from the image
// base, and the fields read or written inside the game's objects.
struct MovieHostGame {
    u32 ui_manager;            // pointer variable: the UI manager, null until the UI is up
    u32 store;                 // the movie store object
    u32 store_type;            // address its first word holds (its method table)
    u32 store_index_base;      // u32 inside the store
    u32 store_free_slot;       // i32 inside the store; -2 when full
    u32 store_release_method;  // method table slot: (store, slot)
    u32 loader;                // pointer variable: the movie loader
    u32 loader_word;           // u64 inside the loader, its first value
    u32 loader_u32;            // u32 inside the loader, its second value
    u32 find_scene;            // function (UI manager, scene id) -> scene position
    u32 scene_not_found;       // the position find_scene answers for no scene: UI manager + this
    u32 memory_file_name;      // function (buffer, 256, bytes, length, false, name)
    u32 load_movie_file;       // function (loader word, loader u32, file name) -> movie definition
    u32 name_hash;             // function (1, name) -> u32
    u32 register_in_store;     // function (store, out slot, name hash, 0)
    u32 store_entry;           // function (store, slot) -> entry
    u32 entry_definition;      // u64 inside a store entry: the movie definition
    u32 game_allocate;         // function (size) -> memory
    u32 construct_movie;       // function (memory, (store key, 0), parameter block)
    u32 movie_width;           // f32 inside a movie
    u32 movie_height;          // f32 inside a movie
    u32 movie_store_key;       // pointer inside a movie to its store key
    u32 movie_view;            // pointer inside a movie to its view
    u32 movie_state;           // u32 inside a movie; 1 once ready
    u32 view_root;             // pointer inside a view to its script root
    u32 construct_scene;       // function (memory, scene owner, pointer to scene id, 2)
    u32 ui_scene_owner;        // u64 inside the UI manager: the scene owner value
    u32 scene_kind;            // u32 inside a scene, set to 10
    u32 scene_movie;           // pointer inside a scene to its movie
    u32 set_scene_movie;       // function (scene, movie or null)
    u32 add_scene;             // function (UI manager, scene) -> bool
    u32 ui_scene_list;         // pointer inside the UI manager to its array of scene pointers
    u32 ui_scene_count;        // u32 inside the UI manager: entries of that array
    u32 ui_lock;               // the lock object inside the UI manager
    u32 enter_lock;            // function (lock object)
    u32 leave_lock;            // function (lock object)
    u32 construct_display;     // function (memory)
    u32 show_display;          // function (display object, 0)
    u32 hide_display;          // function (display object)
    u32 display_movie;         // u64 inside a display object: the movie
    u32 display_zero;          // u64 inside a display object, zeroed
    u32 display_mode;          // u32 inside a display object, set to 2
    u32 display_zero_bytes;    // first of three bytes inside a display object, zeroed
    u32 display_scale;         // u32 inside a display object, set to the f32 2.0
    u32 as3_root_type;         // address the first word of an ActionScript 3 root holds (its method table)
    u32 root_invoke_method;    // method table slot: (root, path, result, arguments, count) -> bool
    u32 root_get_variable;     // method table slot: (root, result, path) -> bool
    u32 release_value;         // function (value record, payload)
    u32 rendered_lock;         // the lock object that guards the game's list of rendered UI movies
    u32 rendered_list;         // pointer variable: that list, an array of UI movie objects
    u32 rendered_count;        // u32 variable: its entries
    u32 ui_movie_type;         // address a UI movie object's first word holds; a display object is one
};

inline constexpr MovieHostGame kMovieHostGame{
    .ui_manager = 0x999ABA0,
    .store = 0xAB42F70,
    .store_type = 0x65689A0,
    .store_index_base = 0x08,
    .store_free_slot = 0x58,
    .store_release_method = 29,
    .loader = 0xAB43028,
    .loader_word = 0x08,
    .loader_u32 = 0x18,
    .find_scene = 0x5A35620,
    .scene_not_found = 0xA8,
    .memory_file_name = 0x14E7EB0,
    .load_movie_file = 0x5A99D30,
    .name_hash = 0x4FC1290,
    .register_in_store = 0x198D1D0,
    .store_entry = 0x3B530,
    .entry_definition = 0x08,
    .game_allocate = 0x4F97130,
    .construct_movie = 0x59D520,
    .movie_width = 0xA0,
    .movie_height = 0xA4,
    .movie_store_key = 0xB0,
    .movie_view = 0xC0,
    .movie_state = 0xD0,
    .view_root = 0x18,
    .construct_scene = 0x1CBFCD0,
    .ui_scene_owner = 0x13F8,
    .scene_kind = 0x1324,
    .scene_movie = 0x1328,
    .set_scene_movie = 0x59CAB0,
    .add_scene = 0x1B17990,
    .ui_scene_list = 0x20,
    .ui_scene_count = 0x1C,
    .ui_lock = 0x1420,
    .enter_lock = 0x4B40,
    .leave_lock = 0x4D9DAB0,
    .construct_display = 0x19C36E0,
    .show_display = 0x102D7C0,
    .hide_display = 0x102D8E0,
    .display_movie = 0x78,
    .display_zero = 0x80,
    .display_mode = 0xC8,
    .display_zero_bytes = 0xCD,
    .display_scale = 0x58,
    .as3_root_type = 0x663E450,
    .root_invoke_method = 57,
    .root_get_variable = 50,
    .release_value = 0xEAEC00,
    .rendered_lock = 0x74F7688,
    .rendered_list = 0x74F76B0,
    .rendered_count = 0x74F76AC,
    .ui_movie_type = 0x61B4FA0,
};

// The scene ids of the runtime's movies start here: "ORVX".
inline constexpr u32 kSceneIdBase = 0x4F525658;
// Speech movies: slots per loaded copy.
inline constexpr u32 kSpeechSlots = 256;

// The record a movie's store entry is keyed by. The game keeps a pointer to
// it in the movie, so it lives as long as the handle.
struct StoreKey {
    u32 name_hash;
    u32 store_index;
    u32 tag;
};
static_assert(sizeof(StoreKey) == 12);

enum class State : u8 { None, Loaded, Adopted };

// One movie the runtime drives.
struct Handle {
    State state = State::None;
    u32 store_slot = 0;
    std::optional<u32> speech_slot;
    std::span<const u8> bytes;
    mem::Box<StoreKey> store_key;  // Loaded only
    u64 game_movie = 0;
    u64 game_ui = 0;
    u64 display = 0;
    u32 scene_id = 0;
    bool shown = false;
};

// What a root function returns or a root variable holds.
struct Value {
    enum class Kind : u8 { Undefined, Null, Bool, Int, UInt, Num, Str, Other };
    Kind kind = Kind::Undefined;
    bool b = false;
    i32 i = 0;
    u32 u = 0;
    f64 num = 0;
    Text str;
    u8 other = 0;  // the game's kind number, 7 to 63

    friend bool operator==(const Value& a, const Value& b) = default;
};

// `{:?}` and `{}` print the variant: `Int(2)`, `Str("ab")`, `Undefined`.
void format_value(fmt::Sink& out, const fmt::Spec& spec, const Value& v);

// What a root call passes; the text is borrowed for the call.
struct Arg {
    enum class Kind : u8 { Null, Str, Int, UInt, Num, Bool };
    Kind kind = Kind::Null;
    std::string_view str;
    i32 i = 0;
    u32 u = 0;
    f64 num = 0;
    bool b = false;

    static Arg null() { return {}; }
    static Arg text(std::string_view s) {
        Arg a;
        a.kind = Kind::Str;
        a.str = s;
        return a;
    }
    static Arg integer(i32 v) {
        Arg a;
        a.kind = Kind::Int;
        a.i = v;
        return a;
    }
    static Arg unsigned_integer(u32 v) {
        Arg a;
        a.kind = Kind::UInt;
        a.u = v;
        return a;
    }
    static Arg number(f64 v) {
        Arg a;
        a.kind = Kind::Num;
        a.num = v;
        return a;
    }
    static Arg boolean(bool v) {
        Arg a;
        a.kind = Kind::Bool;
        a.b = v;
        return a;
    }
};

// Loads `bytes` as a UI scene of the game under `name` and `scene_id`. The
// bytes stay where they are: the game reads them in place.
std::string_view load_movie(std::span<const u8> bytes, std::string_view name, u32 scene_id, Handle& out);
// Loads the embedded menu movie under the first free scene id of its
// number, renamed "{}_r{}" when that is not the first candidate.
std::string_view load_menu_movie(std::string_view name, u32 number, Handle& out);
// Whether a load failed because the game is not up yet (the title screen, a
// loading screen): its UI, its movie loader or a movie view to size a new one
// by. Unlike the other failures, such a load may work later.
bool not_up_yet(std::string_view failure);
// Whether the game movie has turned ready (shows and calls need it).
bool ready(const Handle& handle);
// Puts the movie on screen; a shown handle returns at once.
std::string_view show(Handle& handle);

// Calls a root function ("root.orvix_set") with the arguments under the UI
// manager's lock.
Result<Value> call(u64 game_movie, u64 game_ui, std::string_view path, std::span<const Arg> args);

// A call for callers that only need to know whether the update arrived.
enum class Delivery : u8 { Delivered, NotReady, Refused };
Delivery deliver(u64 game_movie, u64 game_ui, std::string_view path, std::span<const Arg> args);

// Reads a root variable ("root.speech_stage").
Result<Value> read_variable(u64 game_movie, u64 game_ui, std::string_view path);

// The largest valid movie size among the game's UI scenes.
struct UiSize {
    f32 width;
    f32 height;
};
std::optional<UiSize> ui_size();

// Whether the game's UI manager is there.
bool ui_up();

// The menu movie's name from the whole `mod_slot` value: "orvix_menu",
// "orvix_menu_{}" when more than one mod is loaded, "{}_m{}" for a menu
// after the first.
Text menu_movie_name(u32 mod_slot, u32 menu_number);
// The number the embedded-menu rule takes for a menu.
u32 menu_movie_number(u32 mod_slot, u32 menu_number);

// The speech movie's name and scene id for a mod index and a slot.
Text speech_movie_name(u32 mod_index, u32 slot);
u32 speech_scene_id(u32 mod_index, u32 slot);

// Adopts the speech movie an earlier copy of this mod left in the game, or
// loads one under a new slot.
std::string_view get_speech_movie(Handle& out);
// The adoption alone: the speech movie an earlier copy of this mod left in
// one of its slots' scenes, and the display object the game still shows it
// through, which the handle goes on with (shown) instead of putting a second
// one beside it. False when there is none, or no UI to look in.
bool adopt_speech_movie(Handle& out);
// Whether the copy that releases a speech movie still owns it; asked with
// the UI lock held.
using StillOurs = bool (*)(const void* context);
// Takes the speech movie out of its scene and off screen and gives its slot
// back; the game's objects stay the game's. A newer copy of the mod adopts
// under the UI lock, so `still_ours` is asked under it too, just before the
// scene is emptied: when it answers false, the movie, its scene and the
// display object showing it are left as they are, to the copy that took
// them over. Either way the handle drives the movie no more.
void release_speech_movie(Handle& handle, StillOurs still_ours = nullptr, const void* context = nullptr);

#if ORVIX_NATIVE
void reset_for_tests();
#endif

}  // namespace orvix::runtime::movie
