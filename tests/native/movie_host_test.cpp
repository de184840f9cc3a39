// The movie host against the simulated movie system: the load checks in
// their order, the embedded-menu rule, showing, root calls and reads with
// their value records and the UI lock, Deliver's outcomes, value conversion,
// the UI size, names and scene ids, and the speech slots.
#include "runtime/movie/movie_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/movie/movies.h"
#include "sim/hud.h"
#include "sim/movies.h"
#include "sim/world.h"

namespace orvix {
namespace {

namespace movie = runtime::movie;
using movie::Arg;
using movie::Delivery;
using movie::Handle;
using movie::State;
using movie::Value;
using Sys = sim::MovieSystem;

// A movie in the form the game reads, whose script names both menu
// functions.
const std::string kMenuLike = std::string("GFX\x0a\x40\x00\x00\x00", 8) + "....orvix_set....orvix_hide....";
// One that names the speech functions and variables.
const std::string kSpeechLike =
    std::string("GFX\x0a\x50\x00\x00\x00", 8) + "..speech_frame..speech_hide..speech_stage..speech_error..";

// Views the string's own bytes without copying them, so the string must outlive the span. The
// tests rely on this: they compare data pointers to show that the game and the handle get the
// caller's bytes themselves.
std::span<const u8> bytes_of(const std::string& s) { return {reinterpret_cast<const u8*>(s.data()), s.size()}; }

// The scene id most tests load under. Menu ids are counted up from here in steps of 65536, and the
// speech ids start 256 above it.
constexpr u32 kBase = 0x4F525658;  // "ORVX"
// The bit patterns of 1920.0f and 1080.0f. The movie's parameter block is compared as raw 32-bit
// words, floats and integers mixed, so the sizes have to be written as words too.
constexpr u32 kFloat1920 = 0x44F00000;
constexpr u32 kFloat1080 = 0x44870000;
constexpr float kInf = __builtin_inff();
constexpr float kNaN = __builtin_nanf("");

// Reads a member of a game object from its plain address. The copy through memcpy avoids aliasing
// and alignment trouble. The size of T decides how many bytes are read, so the template argument
// must have the width of the member at that offset.
template <class T>
T field(u64 object, u32 offset) {
    T v;
    std::memcpy(&v, reinterpret_cast<const void*>(object + offset), sizeof v);
    return v;
}
template <class T>
void set_field(u64 object, u32 offset, T v) {
    std::memcpy(reinterpret_cast<void*>(object + offset), &v, sizeof v);
}

// One simulated game with its movie system.
struct Game {
    // The members are built before this body runs. World comes first because the two others are
    // constructed from its game, and the reverse order of destruction lets them go before it. The
    // link is passed by address, so a test can still change ORVIX_LINK.mod_slot afterwards.
    Game() { host::set_active_link(&ORVIX_LINK); }
    sim::World w;
    sim::UiMovies ui_movies{w.game()};
    Sys sys{w.game(), ui_movies};

    // How many host allocations are alive now. A test takes it before a load and compares it
    // afterwards: equal means nothing was left behind, one more means the store key stayed.
    u64 live() { return w.host().counters().live.load(); }
    uint64_t image(u32 offset) { return reinterpret_cast<uint64_t>(w.game().at(offset)); }
};

class MovieHost : public ::testing::Test {
protected:
    std::string_view load(Handle& h, std::string_view name = "test_movie", u32 id = kBase,
                          const std::string& bytes = kMenuLike) {
        return movie::load_movie(bytes_of(bytes), name, id, h);
    }
    // A loaded movie that has turned ready, each under a scene of its own.
    Handle ready_movie(const std::string& bytes = kMenuLike) {
        // A fresh scene id for each call, because a load under an id that already has a scene is
        // refused. Three frames are what the simulated loader needs; after two the movie is still
        // not ready. The check is an EXPECT because gtest's ASSERT macros only work in functions
        // returning void.
        Handle h;
        EXPECT_EQ(load(h, "test_movie", kBase + next_scene_++, bytes), "");
        g.sys.advance_frames(3);
        return h;
    }
    Result<Value> call(const Handle& h, std::string_view path, std::vector<Arg> args = {}) {
        // Calls take the two game pointers out of the handle rather than the handle itself, so a
        // test can drive a loaded and an adopted movie the same way.
        return movie::call(h.game_movie, h.game_ui, path, args);
    }
    // The answer of a root function the test scripts.
    Result<Value> answered(const Sys::Answer& a) {
        // Each answer is tried on a movie loaded anew, so a test may call this in a loop; the
        // script for the path is set again each time, before the call that reads it.
        Handle h = ready_movie();
        g.sys.answer("root.scripted", a);
        return call(h, "root.scripted");
    }

    Game g;
    u32 next_scene_ = 0;
};

// --- Loading ---

TEST(MovieHostLoad, TheChecksRunInOrderEachWithItsText) {
    // Case k breaks check k and every check after it: only check k's text
    // may come back, so each check runs before all later ones.
    struct Breaker {
        std::function<void(Game&, std::string&)> apply;
        const char* text;
    };
    // The list must stay in the order in which the loader checks. With k = 0 all nine conditions
    // are broken and the first text must come back; with k = 8 only the last is. Moving a check
    // earlier in the loader makes a later text appear in a case where an earlier one is expected.
    const std::vector<Breaker> breakers = {
        {[](Game& g, std::string&) { g.w.game().put<uint64_t>(0xAB42F70, g.image(0x65689A8)); },
         "the movie store isn't where this build keeps it"},
        {[](Game& g, std::string&) { g.sys.set_ui_up(false); }, "the game's UI isn't up yet"},
        {[](Game& g, std::string&) { g.sys.add_scene_without_movie(kBase); }, "the movie's scene already exists"},
        {[](Game& g, std::string&) { g.sys.set_store_full(true); }, "the game's movie store is full"},
        {[](Game& g, std::string&) { g.sys.set_movie_size(g.sys.scene_movie(Sys::kGameSceneId), 0, 0); },
         "the game has no movie view to take the UI size from yet"},
        {[](Game& g, std::string&) { g.sys.set_loader_up(false); }, "the game's movie loader isn't up yet"},
        {[](Game&, std::string& name) { name = std::string("test\0movie", 10); }, "bad movie name"},
        {[](Game& g, std::string&) { g.sys.fail_next_load = true; }, "the game couldn't load the movie"},
        {[](Game& g, std::string&) { g.sys.no_store_entry = true; }, "the movie store had no free slot"},
    };
    for (size_t k = 0; k < breakers.size(); ++k) {
        // A new game for each k, since the breakers are never undone. The live count is taken
        // after they have run, so whatever they allocate does not count against the loader.
        Game g;
        std::string name = "test_movie";
        for (size_t j = k; j < breakers.size(); ++j) breakers[j].apply(g, name);
        u64 live = g.live();
        Handle h;
        EXPECT_EQ(movie::load_movie(bytes_of(kMenuLike), name, kBase, h), breakers[k].text) << k;
        // A failed load must leave no trace: the handle stays None, no movie was made and no
        // allocation is left, even when the last check fails, after the file could be loaded.
        EXPECT_EQ(h.state, State::None) << k;
        EXPECT_TRUE(g.sys.movies_made.empty()) << k;
        EXPECT_EQ(g.live(), live) << k;
        EXPECT_EQ(g.sys.misuse, 0) << k;
    }
}

TEST_F(MovieHost, LoadHandsTheGameTheMovieAndKeepsTheHandle) {
    // A second scene, smaller than the game's own: 640 by 480 is 307200 against 2073600 for 1920
    // by 1080. The size words expected further down must therefore come from the larger one.
    g.sys.add_scene(0x77, 640, 480);
    Handle h;
    ASSERT_EQ(load(h), "");
    // gtest evaluates the streamed part only when the comparison fails, so the first note is read
    // only when there has been a misuse.
    EXPECT_EQ(g.sys.misuse, 0) << g.sys.misuse_notes[0];

    ASSERT_EQ(g.sys.files_made.size(), 1u);
    EXPECT_EQ(g.sys.files_made[0].name, "test_movie");
    // The same pointer, not equal contents: the game is handed the caller's buffer, which must
    // stay valid as long as the game may read it.
    EXPECT_EQ(g.sys.files_made[0].bytes, reinterpret_cast<const uint8_t*>(kMenuLike.data()));
    EXPECT_EQ(g.sys.files_made[0].length, kMenuLike.size());

    uint32_t hash = Sys::name_hash("test_movie");
    ASSERT_EQ(g.sys.movies_made.size(), 1u);
    const Sys::MovieMade& made = g.sys.movies_made[0];
    EXPECT_EQ(made.name, "test_movie");
    // Both size pairs carry the UI size as float bits, and the ninth word is the hash of the
    // movie's name, the same hash the store key begins with.
    const uint32_t parameters[13] = {0, 0, 0, 0, kFloat1920, kFloat1080, kFloat1920, kFloat1080, hash, 134, 0, 1, 1};
    EXPECT_EQ(std::memcmp(made.parameters, parameters, sizeof parameters), 0);
    // The movie's memory is asked for first, the scene's second. The out-of-memory tests choose
    // which one fails by this order.
    EXPECT_EQ(g.sys.allocations, (std::vector<uint32_t>{4352, 4944}));

    // The store key the movie points at: hash, slot 0 plus the index base
    // with its bits, 6.
    uint64_t key = field<uint64_t>(made.movie, 0xB0);
    EXPECT_EQ(field<uint32_t>(key, 0), hash);
    EXPECT_EQ(field<uint32_t>(key, 4), 0x50000140u);
    EXPECT_EQ(field<uint32_t>(key, 8), 6u);

    ASSERT_EQ(g.sys.scenes_made.size(), 1u);
    EXPECT_EQ(g.sys.scenes_made[0].owner, g.sys.ui_manager() + 0x1480);
    EXPECT_EQ(g.sys.scenes_made[0].id, kBase);
    EXPECT_EQ(g.sys.scenes_made[0].flag, 2u);
    uint64_t scene = g.sys.scene(kBase);
    EXPECT_EQ(scene, g.sys.scenes_made[0].scene);
    EXPECT_EQ(field<uint32_t>(scene, 0x1324), 10u);
    EXPECT_EQ(field<uint64_t>(scene, 0x1328), made.movie);

    EXPECT_EQ(h.state, State::Loaded);
    EXPECT_EQ(h.store_slot, 0u);
    EXPECT_FALSE(h.speech_slot.has_value());
    EXPECT_EQ(h.bytes.data(), reinterpret_cast<const u8*>(kMenuLike.data()));
    EXPECT_EQ(h.bytes.size(), kMenuLike.size());
    // The handle owns the very key that the game's movie points at, not a copy. Freeing it while
    // that movie lives would leave the game with a dangling pointer.
    EXPECT_EQ(reinterpret_cast<uint64_t>(h.store_key.get()), key);
    EXPECT_EQ(h.game_movie, made.movie);
    EXPECT_EQ(h.game_ui, g.sys.ui_manager());
    // No display object yet: loading makes the movie and its scene, and only show() makes the
    // object that puts it on screen.
    EXPECT_EQ(h.display, 0u);
    EXPECT_EQ(h.scene_id, kBase);
    EXPECT_FALSE(h.shown);

    // A second movie takes the next slot.
    Handle second;
    ASSERT_EQ(load(second, "another", kBase + 1), "");
    EXPECT_EQ(second.store_slot, 1u);
    EXPECT_EQ(field<uint32_t>(reinterpret_cast<uint64_t>(second.store_key.get()), 4), 0x50000141u);
}

TEST_F(MovieHost, OutOfMemoryForTheMovieGivesTheSlotBackAndFreesTheKey) {
    // The first allocation after this is the movie's own. At that point the store slot is taken
    // and the key made, but nothing in the game points at them yet, so both can be undone. Once
    // the movie exists that is no longer so, as the next test shows.
    g.sys.fail_allocation(1);
    u64 live = g.live();
    Handle h;
    EXPECT_EQ(load(h), "out of memory");
    EXPECT_EQ(g.sys.allocations, (std::vector<uint32_t>{4352}));
    EXPECT_EQ(g.sys.released_slots, (std::vector<int32_t>{0}));
    EXPECT_EQ(g.w.game().get<int32_t>(0xAB42F70 + 0x58), 0);
    EXPECT_EQ(g.live(), live);
    EXPECT_EQ(h.state, State::None);
    EXPECT_EQ(g.sys.misuse, 0);
}

TEST(MovieHostLoad, FailuresAfterTheMovieKeepTheKeyTheGamesMovieHolds) {
    // The allocation list tells how far the load got: 4352 alone means that the movie was made but
    // no memory was asked for the scene, and both sizes mean that it failed at the scene itself.
    struct Case {
        const char* what;
        std::function<void(Game&)> setup;
        const char* text;
        std::vector<uint32_t> allocations;
    };
    const Case cases[] = {
        {"out of memory for the scene", [](Game& g) { g.sys.fail_allocation(2); }, "out of memory", {4352, 4944}},
        {"the scene refused", [](Game& g) { g.sys.refuse_scenes = true; }, "the game refused the scene",
         {4352, 4944}},
        // Another load takes the id between the first look-up and the second.
        {"a scene appearing between the two look-ups",
         [](Game& g) {
             // The hook runs when one look-up has already been counted, which is the second. The
             // first must find the id free, or the load would end before a movie is made; the
             // expected single allocation of 4352 shows that it got past that point.
             g.sys.before_find = [&g](uint32_t id) {
                 if (id == kBase && g.sys.scene_lookups == 1) g.sys.add_scene_without_movie(kBase);
             };
         },
         "the movie's scene already exists", {4352}},
    };
    for (const Case& c : cases) {
        Game game;
        c.setup(game);
        u64 live = game.live();
        Handle h;
        EXPECT_EQ(movie::load_movie(bytes_of(kMenuLike), "test_movie", kBase, h), c.text) << c.what;
        EXPECT_EQ(game.sys.allocations, c.allocations) << c.what;
        ASSERT_EQ(game.sys.movies_made.size(), 1u) << c.what;
        // The game's movie still points at its key, and the key at the store
        // slot it was made for, which stays the game's.
        ASSERT_EQ(game.live(), live + 1) << c.what;
        // The key is reached through the game's movie, since the handle was left at None and
        // offers no way to it. The live count is asserted just before, so that this never follows
        // a key that has been freed.
        uint64_t key_at;
        std::memcpy(&key_at, reinterpret_cast<const void*>(game.sys.movies_made[0].movie + 0xB0), 8);
        uint32_t key[3];
        std::memcpy(key, reinterpret_cast<const void*>(key_at), sizeof key);
        EXPECT_EQ(key[0], sim::MovieSystem::name_hash("test_movie")) << c.what;
        EXPECT_EQ(key[1], 0x50000140u) << c.what;
        EXPECT_EQ(key[2], 6u) << c.what;
        EXPECT_EQ(h.state, State::None) << c.what;
        // The slot is not given back here, unlike when the movie's own memory fails: the movie's
        // key still names it, and another load taking it would make that key lead to the wrong
        // entry.
        EXPECT_TRUE(game.sys.released_slots.empty()) << c.what;
        EXPECT_EQ(game.sys.misuse, 0) << c.what;
        // The key outlives the game's objects in this test; nothing else
        // frees it.
        mem::release(reinterpret_cast<void*>(key_at));
    }
}

TEST(MovieHostLoad, EmbeddedMenuTakesTheFirstFreeOfSixtyFourIds) {
    struct Case {
        u32 number;
        int taken;  // candidates already taken, from the first
        const char* text;
        u32 id;
        const char* name;
    };
    // The scene id is the base plus the low 16 bits of the number, then plus 65536 for each
    // candidate already taken. 0x12345 leaves 0x2345, and 0x4F525658 + 0x2345 = 0x4F52799D. With
    // 63 taken, 0x4F52 + 0x3F gives the upper half 0x4F91. The candidate's position also goes into
    // the name as _r1 to _r63, so that a reload does not share a name with the copy before it.
    const Case cases[] = {
        {0, 0, "", 0x4F525658, "orvix_menu"},
        {0, 1, "", 0x4F535658, "orvix_menu_r1"},
        {0, 2, "", 0x4F545658, "orvix_menu_r2"},
        {0x12345, 0, "", 0x4F52799D, "orvix_menu"},  // the number taken modulo 65536
        {0, 63, "", 0x4F915658, "orvix_menu_r63"},   // the last candidate
        {0, 64, "the menu scene already exists", 0, nullptr},
    };
    for (const Case& c : cases) {
        Game game;
        u32 first = kBase + c.number % 65536;
        // Scenes without a movie are enough to take an id: what counts is whether the scene
        // exists, not what it holds.
        for (int k = 0; k < c.taken; ++k) game.sys.add_scene_without_movie(first + static_cast<u32>(k) * 65536);
        Handle h;
        EXPECT_EQ(movie::load_menu_movie("orvix_menu", c.number, h), c.text) << c.taken;
        if (c.name == nullptr) {
            // When all 64 ids are taken the load stops before it makes a file, so there is no name
            // or id left to check.
            EXPECT_TRUE(game.sys.files_made.empty());
            continue;
        }
        EXPECT_EQ(h.scene_id, c.id) << c.taken;
        ASSERT_EQ(game.sys.files_made.size(), 1u);
        EXPECT_EQ(game.sys.files_made[0].name, c.name);
        // The library's own menu movie: the game finds the menu's functions
        // in it.
        EXPECT_EQ(game.sys.files_made[0].bytes, runtime::menu_movie().data());
        EXPECT_EQ(game.sys.files_made[0].length, runtime::menu_movie().size());
        EXPECT_EQ(game.sys.misuse, 0);
    }
}

TEST_F(MovieHost, EmbeddedMenuNeedsTheUi) {
    g.sys.set_ui_up(false);
    Handle h;
    EXPECT_EQ(movie::load_menu_movie("orvix_menu", 0, h), "the game's UI isn't up yet");
    // No look-up at all: the UI check has to come before the search for a free id, because scenes
    // are looked up in the UI that is not there yet.
    EXPECT_EQ(g.sys.scene_lookups, 0);
    EXPECT_FALSE(movie::ui_up());
    g.sys.set_ui_up(true);
    EXPECT_TRUE(movie::ui_up());
}

TEST_F(MovieHost, TheRealMenuMovieDrawsARow) {
    Handle h;
    ASSERT_EQ(movie::load_menu_movie("orvix_menu", 0, h), "");
    g.sys.advance_frames(3);
    // These arguments are positional, so their order is part of what the movie's function expects.
    // A value that is absent is still passed, as null, so that those after it keep their places.
    std::vector<Arg> args = {Arg::text("Free Camera"), Arg::null(),           Arg::text("1/16"),
                             Arg::text("a\tMove Speed\t8"), Arg::integer(0),     Arg::text("How fast"),
                             Arg::text("Search:"),     Arg::text("No matches")};
    Result<Value> r = call(h, "root.orvix_set", args);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().kind, Value::Kind::Bool);
    EXPECT_TRUE(r.value().b);
    // deliver() reports only whether the call went through; the function's answer is dropped. Code
    // that needs the answer uses call().
    EXPECT_EQ(movie::deliver(h.game_movie, h.game_ui, "root.orvix_hide", {}), Delivery::Delivered);
}

// --- Showing ---

TEST_F(MovieHost, ShowWaitsForReadyThenFillsTheDisplayObjectOnce) {
    Handle h;
    ASSERT_EQ(load(h), "");
    // show() may be called again and again until it succeeds. While the movie is not ready it
    // returns a text and makes no display object, so the early attempts cost nothing.
    EXPECT_EQ(movie::show(h), "the movie isn't ready yet");
    g.sys.advance_frames(2);
    EXPECT_FALSE(movie::ready(h));
    EXPECT_EQ(movie::show(h), "the movie isn't ready yet");
    EXPECT_TRUE(g.sys.displays_made.empty());
    g.sys.advance_frame();
    EXPECT_TRUE(movie::ready(h));

    // Out of memory for the display object: not shown, tried again later.
    g.sys.fail_allocation(1);
    // The failed attempt changes nothing in the handle, which is what lets the next call start
    // over. It does appear in the allocation list at the end, where 208 stands twice: once for
    // this attempt and once for the one that worked.
    EXPECT_EQ(movie::show(h), "out of memory");
    EXPECT_FALSE(h.shown);
    EXPECT_EQ(h.display, 0u);

    EXPECT_EQ(movie::show(h), "");
    EXPECT_TRUE(h.shown);
    ASSERT_EQ(g.sys.displays_made.size(), 1u);
    uint64_t d = g.sys.displays_made[0];
    EXPECT_EQ(h.display, d);
    // The display object points at the movie, and it is the display object, not the movie, that
    // goes into the game's list of shown movies. The handle keeps both addresses, since hiding
    // needs the one and calls need the other.
    EXPECT_EQ(field<uint64_t>(d, 0x78), h.game_movie);
    EXPECT_EQ(field<uint64_t>(d, 0x80), 0u);
    EXPECT_EQ(field<uint32_t>(d, 0xC8), 2u);
    EXPECT_EQ(field<uint8_t>(d, 0xCD), 0);
    EXPECT_EQ(field<uint8_t>(d, 0xCE), 0);
    EXPECT_EQ(field<uint8_t>(d, 0xCF), 0);
    EXPECT_EQ(field<uint32_t>(d, 0x58), 0x40000000u);
    ASSERT_EQ(g.ui_movies.put_back.size(), 1u);
    EXPECT_EQ(g.ui_movies.put_back[0].movie, d);
    EXPECT_EQ(g.ui_movies.put_back[0].layer, 0);

    // Idempotent: no second display object, no second show.
    EXPECT_EQ(movie::show(h), "");
    EXPECT_EQ(g.sys.displays_made.size(), 1u);
    EXPECT_EQ(g.ui_movies.put_back.size(), 1u);
    EXPECT_EQ(g.sys.allocations, (std::vector<uint32_t>{4352, 4944, 208, 208}));
    EXPECT_EQ(g.sys.misuse, 0);
}

// --- Calls and reads ---

TEST_F(MovieHost, ArgumentsReachTheRootAsValueRecordsUnderTheUiLock) {
    Handle h = ready_movie();
    // One argument of each kind, with the edge cases beside them. The text with a NUL inside
    // arrives as "ab", the NUL dropped and the rest kept. Null and the empty text stay apart, as
    // kinds 1 and 6. 4000000000 is above 2147483647, the largest signed 32-bit value, so it needs
    // the unsigned kind.
    std::vector<Arg> args = {Arg::text(std::string_view("a\0b", 3)),
                             Arg::null(),
                             Arg::text(""),
                             Arg::number(2.5),
                             Arg::integer(-7),
                             Arg::unsigned_integer(4000000000u),
                             Arg::boolean(true),
                             Arg::boolean(false)};
    Result<Value> r = call(h, "root.orvix_set", args);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().kind, Value::Kind::Bool);
    EXPECT_TRUE(r.value().b);

    ASSERT_EQ(g.sys.invokes.size(), 1u);
    const Sys::Invoke& inv = g.sys.invokes[0];
    EXPECT_EQ(inv.movie, h.game_movie);
    EXPECT_EQ(inv.path, "root.orvix_set");
    // The depth is noted while the game runs the call: exactly 1, so the lock is held and not
    // entered twice. The checks after the call show that it was entered once and left again.
    EXPECT_EQ(inv.lock_depth, 1);
    ASSERT_EQ(inv.args.size(), 8u);
    const uint32_t kinds[8] = {6, 1, 6, 5, 3, 4, 2, 2};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(inv.args[i].kind, kinds[i]) << i;
    EXPECT_EQ(inv.args[0].text, "ab");
    EXPECT_EQ(inv.args[2].text, "");
    EXPECT_EQ(inv.args[3].number, 2.5);
    EXPECT_EQ(inv.args[4].integer, -7);
    EXPECT_EQ(inv.args[5].integer, 4000000000);
    EXPECT_TRUE(inv.args[6].boolean);
    EXPECT_FALSE(inv.args[7].boolean);

    EXPECT_EQ(g.sys.ui_lock_depth, 0);
    EXPECT_EQ(g.sys.ui_lock_entries, 1);
    EXPECT_EQ(g.sys.misuse, 0);
    EXPECT_EQ(g.ui_movies.misuse, 0);
}

TEST_F(MovieHost, ManyArgumentsStillArriveInOrder) {
    Handle h = ready_movie();
    // All texts are built before the first argument is made from one, so the vector no longer
    // grows and moves its strings while arguments refer to them.
    std::vector<std::string> texts;
    for (int i = 0; i < 20; ++i) texts.push_back(std::to_string(i));
    std::vector<Arg> args;
    for (i32 i = 0; i < 20; ++i) args.push_back(i % 2 == 0 ? Arg::integer(i) : Arg::text(texts[i]));
    // The movie has no such function, so the call fails, but the simulation still records what
    // reached it. Twenty arguments, well above the eight of the menu call, check that none is lost
    // or moved: 18 is even and comes as an integer, 19 as text.
    EXPECT_FALSE(call(h, "root.nothing_here", args).ok());
    ASSERT_EQ(g.sys.invokes.size(), 1u);
    ASSERT_EQ(g.sys.invokes[0].args.size(), 20u);
    EXPECT_EQ(g.sys.invokes[0].args[18].integer, 18);
    EXPECT_EQ(g.sys.invokes[0].args[19].text, "19");
    EXPECT_EQ(g.sys.misuse, 0);
}

TEST(MovieHostCall, CallErrorsAndWhatDeliverMakesOfThem) {
    // Each row gives the error from call() and what deliver() makes of the same situation.
    // NotReady stays NotReady, which may pass with time; the other kinds all become Refused.
    struct Case {
        const char* name;
        std::function<void(Game&, Handle&)> setup;
        std::string path;
        Error::Kind kind;
        const char* what;  // for the kinds that carry a text
        Delivery delivery;
    };
    const Case cases[] = {
        {"still loading", [](Game&, Handle&) {}, "root.orvix_set", Error::Kind::NotReady, "",
         Delivery::NotReady},
        {"ready but no script root yet",
         [](Game& g, Handle& h) {
             g.sys.advance_frames(3);
             // The movie's view is at 0xC0 and the view's script root at 0x18. With the root
             // cleared the movie has turned ready but cannot take calls yet, which has to count as
             // not ready rather than as a failure.
             set_field<uint64_t>(field<uint64_t>(h.game_movie, 0xC0), 0x18, 0);
         },
         "root.orvix_set", Error::Kind::NotReady, "", Delivery::NotReady},
        {"no view",
         [](Game& g, Handle& h) {
             g.sys.advance_frames(3);
             // With no view there is no root to look at either, so the view must be tested before
             // anything is read through it.
             set_field<uint64_t>(h.game_movie, 0xC0, 0);
         },
         "root.orvix_set", Error::Kind::NotReady, "", Delivery::NotReady},
        {"not an ActionScript 3 root",
         [](Game& g, Handle& h) {
             g.sys.advance_frames(3);
             g.sys.set_root_type(h.game_movie, g.image(0x663E2B0));
         },
         "root.orvix_set", Error::Kind::Unsupported, "the movie isn't an ActionScript 3 movie",
         Delivery::Refused},
        {"a path with a NUL", [](Game& g, Handle&) { g.sys.advance_frames(3); }, std::string("root.orvix\0set", 14),
         Error::Kind::InvalidArgument, "path with a NUL", Delivery::Refused},
        {"no such function", [](Game& g, Handle&) { g.sys.advance_frames(3); }, "root.orvix_missing",
         Error::Kind::Failed, "the movie has no such function or variable", Delivery::Refused},
    };
    for (const Case& c : cases) {
        Game game;
        Handle h;
        ASSERT_EQ(movie::load_movie(bytes_of(kMenuLike), "test_movie", kBase, h), "");
        // The setup runs after the load because it changes the movie that the load made. Rows that
        // advance no frames leave it still loading.
        c.setup(game, h);
        std::vector<Arg> args = {Arg::text("x")};
        Result<Value> r = movie::call(h.game_movie, h.game_ui, c.path, args);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().kind(), c.kind) << c.name;
        EXPECT_EQ(r.error().what(), c.what) << c.name;
        EXPECT_EQ(movie::deliver(h.game_movie, h.game_ui, c.path, args), c.delivery) << c.name;
        // Only a call that reached the root took the lock.
        bool reached = c.kind == Error::Kind::Failed;
        // Two, because the row is tried twice, once through call() and once through deliver(), and
        // each takes the lock once. The other errors are found before the lock is entered.
        EXPECT_EQ(game.sys.ui_lock_entries, reached ? 2 : 0) << c.name;
        EXPECT_EQ(game.sys.invokes.size(), reached ? 2u : 0u) << c.name;
        EXPECT_EQ(game.sys.misuse, 0) << c.name;
    }
}

TEST_F(MovieHost, ResultRecordsConvertByTheirKind) {
    // A record's payload is 64 raw bits, so a number has to be put in as the bit pattern of the
    // double, not converted to an integer, which would make it 0.
    double quarter = 0.25;
    uint64_t quarter_bits;
    std::memcpy(&quarter_bits, &quarter, 8);
    struct Case {
        uint32_t kind;
        uint64_t payload;
        const char* debug;
    };
    // The kind is the low six bits: 0x83 & 0x3F = 3, an integer. 63 is the highest that fits, and
    // kinds without a conversion keep their number as Other. The same payload 0xFFFFFFFF reads as
    // -1 under the signed kind and as 4294967295 under the unsigned one.
    const Case cases[] = {
        {0, 0, "Undefined"},
        {1, 0, "Null"},
        {2, 0x01, "Bool(true)"},
        {2, 0x100, "Bool(false)"},  // only the payload's first byte counts
        {3, 0xFFFFFFFF, "Int(-1)"},
        {4, 0xFFFFFFFF, "UInt(4294967295)"},
        {5, quarter_bits, "Num(0.25)"},
        {6, 0, "Str(\"\")"},  // a null text is the empty text
        {7, 0, "Other(7)"},
        {63, 0, "Other(63)"},
        {0x80 | 3, 5, "Int(5)"},  // bits above the low six do not select
    };
    for (const Case& c : cases) {
        Result<Value> r = answered({true, c.kind, c.payload, {}});
        ASSERT_TRUE(r.ok()) << c.debug;
        EXPECT_EQ(fmt::format("{:?}", r.value()).view(), c.debug);
    }
    // None of these kinds has the 0x40 bit, so nothing is handed back to the game. 0x83 shows that
    // the 0x80 bit alone does not ask for a release.
    EXPECT_TRUE(g.sys.released_values.empty());
    Result<Value> two = answered({true, 3, 2, {}});
    EXPECT_EQ(fmt::format("{:?}", two).view(), "Ok(Int(2))");
}

TEST_F(MovieHost, StringResultsAreCutTo4096BytesAndDecodedLossily) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // "é" (C3 A9) straddling the cut leaves its lead byte behind, which
    // decodes as U+FFFD.
    std::string straddling = std::string(4095, 'x') + "\xC3\xA9" + std::string(5000 - 4097, 'y');
    // The limit is on the bytes read, not on the result. In the second row 4095 x's and the byte
    // C3 fill the 4096; the lone C3 becomes U+FFFD, three bytes in UTF-8, so the result is 4098
    // bytes long. FF never occurs in valid UTF-8 and is replaced as well, while a text of exactly
    // 4096 bytes comes through whole.
    const Case cases[] = {
        {std::string(5000, 'y'), std::string(4096, 'y')},
        {straddling, std::string(4095, 'x') + "\xEF\xBF\xBD"},
        {"caf\xC3\xA9 \xFF!", "caf\xC3\xA9 \xEF\xBF\xBD!"},
        {std::string(4096, 'z'), std::string(4096, 'z')},
    };
    for (const Case& c : cases) {
        Result<Value> r = answered({true, 6, 0, c.text});
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value().kind, Value::Kind::Str);
        EXPECT_EQ(std::string(r.value().str.view()), c.expected);
    }
}

TEST_F(MovieHost, ManagedResultsAreReleasedAfterConversionEvenWhenTheCallFailed) {
    // 0x46 is 0x40 | 6: a text the game wants back. The value is released once, and the result can
    // still be read afterwards, so the text must be copied out before the release.
    Result<Value> r = answered({true, 0x46, 0, std::string("managed")});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(std::string(r.value().str.view()), "managed");
    ASSERT_EQ(g.sys.released_values.size(), 1u);
    EXPECT_EQ(g.sys.released_values[0].kind, 0x46u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(g.sys.released_values[0].payload)), "managed");

    // The game said the call did not happen, yet handed back a managed value.
    Result<Value> failed = answered({false, 0x4A, 0x1234, {}});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), Error::failed("the movie has no such function or variable"));
    ASSERT_EQ(g.sys.released_values.size(), 2u);
    EXPECT_EQ(g.sys.released_values[1].kind, 0x4Au);
    EXPECT_EQ(g.sys.released_values[1].payload, 0x1234u);
    EXPECT_EQ(g.sys.misuse, 0);
}

TEST_F(MovieHost, VariablesAreReadUnderTheUiLock) {
    Handle h;
    EXPECT_EQ(load(h, "speech", kBase, kSpeechLike), "");
    // Reading before any frame has passed fails the same way a call does, with NotReady, and never
    // gets to the game.
    Result<Value> early = movie::read_variable(h.game_movie, h.game_ui, "root.speech_stage");
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.error().kind(), Error::Kind::NotReady);
    g.sys.advance_frames(3);

    Result<Value> stage = movie::read_variable(h.game_movie, h.game_ui, "root.speech_stage");
    EXPECT_EQ(fmt::format("{:?}", stage).view(), "Ok(Int(2))");
    ASSERT_EQ(g.sys.reads.size(), 1u);
    EXPECT_EQ(g.sys.reads[0].path, "root.speech_stage");
    EXPECT_EQ(g.sys.reads[0].lock_depth, 1);
    EXPECT_EQ(g.sys.ui_lock_depth, 0);

    Result<Value> missing = movie::read_variable(h.game_movie, h.game_ui, "root.orvix_nothing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), Error::failed("the movie has no such function or variable"));
    Result<Value> nul = movie::read_variable(h.game_movie, h.game_ui, std::string_view("root.x\0", 7));
    ASSERT_FALSE(nul.ok());
    EXPECT_EQ(nul.error(), Error::invalid_argument("path with a NUL"));
    // Two reads in all: the stage and the missing variable. The early one and the path with a NUL
    // were turned away before the game was asked.
    EXPECT_EQ(g.sys.reads.size(), 2u);

    // The speech movie's frame answers how many lines it drew.
    std::string line = "b\t10\t20\t100\t100\t16777215\t300\t80\t20\tAnna\tHello";
    std::string frame = line + "\n" + line;
    std::vector<Arg> args = {Arg::text(frame)};
    EXPECT_EQ(fmt::format("{:?}", call(h, "root.speech_frame", args)).view(), "Ok(Int(2))");
    EXPECT_EQ(g.sys.misuse, 0);
}

// --- UI size ---

TEST(MovieHostUiSize, UiSizeTakesTheLargestValidSceneEarlierOnEqualArea) {
    struct Size {
        float w;
        float h;
    };
    struct Case {
        const char* what;
        std::vector<Size> scenes;
        std::optional<Size> expected;
    };
    // A side counts from 1 to 16384, both included, and each side is tested by itself. The area
    // alone would let -100 by -100 pass as 10000 and 0.5 by 1000 as 500. In the row of equal areas
    // all three make 20000, so only a strictly larger area may replace the size found so far.
    const Case cases[] = {
        {"no scenes", {}, std::nullopt},
        {"invalid sides ignored",
         {{0, 1080}, {1920, 0}, {16385, 100}, {100, 16385}, {kInf, 100}, {100, kInf}, {kNaN, 100}, {100, kNaN},
          {-100, -100}, {0.5f, 1000}, {100, 200}},
         Size{100, 200}},
        {"the bounds count", {{1, 1}, {16384, 1}}, Size{16384, 1}},
        {"equal areas: the earlier", {{200, 100}, {100, 200}, {50, 400}}, Size{200, 100}},
        {"the largest area", {{1280, 720}, {1920, 1080}, {1600, 900}}, Size{1920, 1080}},
        {"nothing valid", {{0, 0}, {kNaN, kNaN}}, std::nullopt},
    };
    for (const Case& c : cases) {
        Game game;
        game.sys.clear_scenes();
        // A scene with no movie comes first in every case, so the search has to step over it
        // rather than stop or read a size from it.
        game.sys.add_scene_without_movie(1);
        u32 id = 2;
        for (const Size& s : c.scenes) game.sys.add_scene(id++, s.w, s.h);
        std::optional<movie::UiSize> size = movie::ui_size();
        ASSERT_EQ(size.has_value(), c.expected.has_value()) << c.what;
        if (!size) continue;
        EXPECT_EQ(size->width, c.expected->w) << c.what;
        EXPECT_EQ(size->height, c.expected->h) << c.what;
    }
}

TEST_F(MovieHost, UiSizeLooksAtTheFirst256ScenesOnly) {
    g.sys.clear_scenes();
    // The larger scene is the 257th, one past the limit, so the answer stays 10 by 10.
    for (u32 i = 0; i < 256; ++i) g.sys.add_scene(100 + i, 10, 10);
    g.sys.add_scene(1000, 1920, 1080);
    std::optional<movie::UiSize> size = movie::ui_size();
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, 10);
    EXPECT_EQ(size->height, 10);

    g.sys.set_ui_up(false);
    EXPECT_FALSE(movie::ui_size().has_value());
}

// --- Names and scene ids ---

TEST(MovieNames, MenuNamesAndNumbersFollowTheModSlot) {
    struct Case {
        u32 mod_slot;
        u32 menu;
        const char* name;
        u32 number;
        u32 scene_id;
    };
    // The low half of the slot is the mod's index, the high half the number of mods. The index
    // goes into the name only when there is more than one mod, so 0x10000 gives no suffix but
    // 0xFFFF0000 gives _0. Each menu adds 0x2000 to the number: 0x20001 + 0x2000 = 0x22001. The
    // scene id uses only its low 16 bits: 0x4F525658 + 0x2001 = 0x4F527659.
    const Case cases[] = {
        {0, 0, "orvix_menu", 0, 0x4F525658},
        {0x10000, 0, "orvix_menu", 0x10000, 0x4F525658},
        {0x10000, 7, "orvix_menu_m7", 0x1E000, 0x4F533658},
        {0x20001, 0, "orvix_menu_1", 0x20001, 0x4F525659},
        {0x20001, 1, "orvix_menu_1_m1", 0x22001, 0x4F527659},
        {0x30002, 2, "orvix_menu_2_m2", 0x34002, 0x4F52965A},
        {0xFFFF0000, 3, "orvix_menu_0_m3", 0xFFFF6000, 0x4F52B658},
    };
    for (const Case& c : cases) {
        Game game;
        EXPECT_EQ(movie::menu_movie_name(c.mod_slot, c.menu).view(), c.name);
        u32 number = movie::menu_movie_number(c.mod_slot, c.menu);
        EXPECT_EQ(number, c.number) << c.name;
        Handle h;
        ASSERT_EQ(movie::load_menu_movie(movie::menu_movie_name(c.mod_slot, c.menu).view(), number, h), "");
        EXPECT_EQ(h.scene_id, c.scene_id) << c.name;
        EXPECT_EQ(game.sys.files_made.at(0).name, c.name);
    }
}

// The speech movie's content hash, computed here from the carried bytes.
std::string speech_hash_hex() {
    uint32_t h = 0x811C9DC5;
    for (u8 b : runtime::speech_movie()) {
        h ^= b;
        h *= 0x01000193;
    }
    // Eight hex digits and the closing NUL. The zero padding keeps the length fixed when the hash
    // starts with zeros.
    char out[9];
    std::snprintf(out, sizeof out, "%08x", h);
    return out;
}

TEST(MovieNames, SpeechNamesAndSceneIds) {
    Game game;
    EXPECT_EQ(std::string(movie::speech_movie_name(0, 0).view()), "orvix_movie_0_0_" + speech_hash_hex());
    EXPECT_EQ(std::string(movie::speech_movie_name(3, 255).view()), "orvix_movie_3_255_" + speech_hash_hex());
    // The id is the base plus 256 for each mod index counted from one, plus the slot: for mod 1,
    // slot 3 that is 0x4F525658 + 0x200 + 3 = 0x4F52585B. With 256 slots to a mod, slot 255 of mod
    // 2 ends at 0x4F525A57, just below where mod 3 would start.
    EXPECT_EQ(movie::speech_scene_id(0, 0), 0x4F525758u);
    EXPECT_EQ(movie::speech_scene_id(1, 3), 0x4F52585Bu);
    EXPECT_EQ(movie::speech_scene_id(2, 255), 0x4F525A57u);
}

// --- Speech slots ---

class SpeechSlots : public MovieHost {
protected:
    // gtest calls SetUp after the fixture is constructed, so the link is already active when the
    // slot is written. Mod index 1 gives the first speech scene id below: 0x4F525658 + 0x200.
    void SetUp() override { ORVIX_LINK.mod_slot = 0x20001; }  // mod 1 of 2
    static constexpr u32 kSlot0 = 0x4F525858;

    // A speech movie got, turned ready and shown.
    void shown_speech_movie(Handle& h) {
        ASSERT_EQ(movie::get_speech_movie(h), "");
        g.sys.advance_frames(3);
        ASSERT_EQ(movie::show(h), "");
    }
};

TEST_F(SpeechSlots, NewSlotsAreDrawnFromZero) {
    g.sys.set_ui_up(false);
    Handle none;
    // The refused attempt must not use up a slot: the next call still gets slot 0.
    EXPECT_EQ(movie::get_speech_movie(none), "the game's UI isn't up yet");
    g.sys.set_ui_up(true);

    Handle first;
    ASSERT_EQ(movie::get_speech_movie(first), "");
    EXPECT_EQ(first.state, State::Loaded);
    EXPECT_EQ(first.speech_slot, std::optional<u32>(0));
    EXPECT_EQ(first.scene_id, kSlot0);
    EXPECT_EQ(g.sys.files_made.at(0).name, "orvix_movie_1_0_" + speech_hash_hex());
    EXPECT_EQ(first.bytes.data(), runtime::speech_movie().data());

    Handle second;
    ASSERT_EQ(movie::get_speech_movie(second), "");
    EXPECT_EQ(second.speech_slot, std::optional<u32>(1));
    EXPECT_EQ(second.scene_id, kSlot0 + 1);
    EXPECT_EQ(g.sys.files_made.at(1).name, "orvix_movie_1_1_" + speech_hash_hex());
    EXPECT_EQ(g.sys.misuse, 0);
}

TEST_F(SpeechSlots, AnEarlierCopysMovieIsAdoptedUnderTheLock) {
    Handle earlier;
    ASSERT_EQ(movie::get_speech_movie(earlier), "");
    g.sys.advance_frames(3);
    // A fresh copy of the library: no slot claimed, the counter at 0.
    movie::reset_for_tests();

    std::vector<int> depths;
    // Notes how deep the UI lock is at each scene look-up. The single 1 expected below says that
    // the look-up happens under the lock and that the scan stops at the first movie it can adopt.
    g.sys.before_find = [&](uint32_t) { depths.push_back(g.sys.ui_lock_depth); };
    u64 live = g.live();
    Handle h;
    ASSERT_EQ(movie::get_speech_movie(h), "");
    EXPECT_EQ(h.state, State::Adopted);
    EXPECT_EQ(h.speech_slot, std::optional<u32>(0));
    EXPECT_EQ(h.game_movie, earlier.game_movie);
    EXPECT_EQ(h.game_ui, g.sys.ui_manager());
    EXPECT_EQ(h.scene_id, kSlot0);
    // An adopted movie comes without its store key: the key belongs to whoever loaded the movie.
    // Adoption therefore allocates nothing and makes no file, as the counts below check.
    EXPECT_FALSE(h.store_key);
    EXPECT_EQ(h.bytes.data(), runtime::speech_movie().data());
    EXPECT_EQ(g.sys.files_made.size(), 1u);
    EXPECT_EQ(g.live(), live);
    EXPECT_EQ(depths, (std::vector<int>{1}));
    EXPECT_EQ(g.sys.ui_lock_depth, 0);

    // The adopted movie is driven like a loaded one.
    EXPECT_EQ(movie::show(h), "");
    Result<Value> stage = movie::read_variable(h.game_movie, h.game_ui, "root.speech_stage");
    EXPECT_EQ(fmt::format("{:?}", stage).view(), "Ok(Int(2))");

    // Its slot is taken now: the next movie is loaded under slot 1, whose
    // scene the adoption scan looked at and found empty.
    Handle next;
    ASSERT_EQ(movie::get_speech_movie(next), "");
    EXPECT_EQ(next.state, State::Loaded);
    EXPECT_EQ(next.speech_slot, std::optional<u32>(1));
    EXPECT_EQ(g.sys.misuse, 0);
}

TEST_F(SpeechSlots, TakenScenesAreSkippedAndForeignMoviesNotAdopted) {
    // Slot 0's scene holds a movie of another name, slot 1's a game movie
    // without a store key.
    Handle foreign;
    // The bytes are those of a speech movie, but the name is another. Adoption must go by the
    // name, or it would take over a movie that belongs to someone else.
    ASSERT_EQ(load(foreign, "someone_else", kSlot0, kSpeechLike), "");
    g.sys.add_scene(kSlot0 + 1, 100, 100);

    Handle h;
    ASSERT_EQ(movie::get_speech_movie(h), "");
    EXPECT_EQ(h.state, State::Loaded);
    // Both scenes are in use, so slots 0 and 1 are passed over without an error and the load goes
    // on to the next free one.
    EXPECT_EQ(h.speech_slot, std::optional<u32>(2));
    EXPECT_EQ(h.scene_id, kSlot0 + 2);
    EXPECT_EQ(g.sys.files_made.back().name, "orvix_movie_1_2_" + speech_hash_hex());
}

TEST_F(SpeechSlots, TooManyMovies) {
    for (u32 slot = 0; slot < 256; ++slot) g.sys.add_scene_without_movie(kSlot0 + slot);
    Handle h;
    EXPECT_EQ(movie::get_speech_movie(h), "too many movies");
    // Asked a second time, the answer is the same: once all 256 slots have been tried the search
    // must not start over or run past the last one. No file is made for a slot whose scene exists.
    EXPECT_EQ(movie::get_speech_movie(h), "too many movies");
    EXPECT_EQ(h.state, State::None);
    EXPECT_TRUE(g.sys.files_made.empty());
}

TEST_F(SpeechSlots, ReleaseHidesDetachesUnderTheLockAndGivesTheSlotBack) {
    Handle h;
    shown_speech_movie(h);
    // Both addresses are saved before the release, so that the checks do not depend on what it
    // leaves in the handle.
    u64 display = h.display;
    u64 scene = g.sys.scene(kSlot0);

    movie::release_speech_movie(h);
    EXPECT_EQ(g.ui_movies.taken_out, (std::vector<uint64_t>{display}));
    ASSERT_FALSE(g.sys.scene_movies_set.empty());
    // Setting the scene's movie to zero detaches it, and this happens at lock depth 1. The scene
    // itself stays in the game without a movie.
    const Sys::SceneMovieSet& detach = g.sys.scene_movies_set.back();
    EXPECT_EQ(detach.scene, scene);
    EXPECT_EQ(detach.movie, 0u);
    EXPECT_EQ(detach.lock_depth, 1);
    EXPECT_EQ(g.sys.scene_movie(kSlot0), 0u);
    EXPECT_FALSE(h.shown);
    EXPECT_FALSE(h.speech_slot.has_value());
    EXPECT_EQ(g.sys.ui_lock_depth, 0);

    // Slot 0's bit is clear again: the next adoption scan looks at its
    // scene (and finds no movie there).
    std::vector<uint32_t> looked_at;
    g.sys.before_find = [&](uint32_t id) { looked_at.push_back(id); };
    Handle next;
    ASSERT_EQ(movie::get_speech_movie(next), "");
    ASSERT_FALSE(looked_at.empty());
    EXPECT_EQ(looked_at[0], kSlot0);
    // Slot 1, not 0: giving a slot back opens it to adoption again, but new movies go on counting
    // from where the last one stopped.
    EXPECT_EQ(next.speech_slot, std::optional<u32>(1));

    // Releasing a movie that was never shown hides nothing.
    movie::release_speech_movie(next);
    EXPECT_EQ(g.ui_movies.taken_out.size(), 1u);
    EXPECT_EQ(g.sys.misuse, 0);
}

// A movie an earlier copy left on screen is adopted with the display object
// the game shows it through: shown already, drawn once. A second display
// object that shows it as well (an older copy's adoption put one there)
// goes off screen. The rendered list is read under its own lock, not the
// UI lock.
TEST_F(SpeechSlots, AShownMovieIsAdoptedWithTheDisplayObjectShowingIt) {
    Handle earlier;
    shown_speech_movie(earlier);
    // A handle put together by hand on the same movie, not marked as shown. show() therefore makes
    // a second display object for it, and the list holds two that show one movie.
    Handle older_adopter;
    older_adopter.state = State::Adopted;
    older_adopter.game_movie = earlier.game_movie;
    older_adopter.game_ui = earlier.game_ui;
    ASSERT_EQ(movie::show(older_adopter), "");
    ASSERT_EQ(g.ui_movies.list().size(), 2u);
    movie::reset_for_tests();

    // Starts at -1 so that a look-up that never happened is not mistaken for depth 0. Zero is what
    // is wanted: the list's lock must not be held while scenes are looked up.
    int list_lock_depth = -1;
    g.sys.before_find = [&](uint32_t) { list_lock_depth = g.ui_movies.lock_depth; };
    const size_t displays = g.sys.displays_made.size();
    Handle h;
    ASSERT_TRUE(movie::adopt_speech_movie(h));
    EXPECT_EQ(list_lock_depth, 0);
    EXPECT_EQ(h.state, State::Adopted);
    EXPECT_TRUE(h.shown);
    EXPECT_EQ(h.display, earlier.display);
    EXPECT_EQ(g.ui_movies.taken_out, (std::vector<uint64_t>{older_adopter.display}));
    EXPECT_EQ(g.ui_movies.list(), (std::vector<uint64_t>{earlier.display}));
    // One entry for the whole adoption: finding the display object to keep and the one to take out
    // is done in a single pass under the list's lock.
    EXPECT_EQ(g.ui_movies.lock_entries, 1);
    EXPECT_EQ(g.ui_movies.lock_depth, 0);
    // Showing it again changes nothing.
    EXPECT_EQ(movie::show(h), "");
    EXPECT_EQ(g.sys.displays_made.size(), displays);
    EXPECT_EQ(g.ui_movies.list().size(), 1u);

    // Nothing left to adopt: the slot is this copy's now.
    Handle none;
    // Slot 0 is claimed by the handle above, so the scan passes over its movie. Otherwise two
    // handles would drive the same one.
    EXPECT_FALSE(movie::adopt_speech_movie(none));
    EXPECT_EQ(none.state, State::None);
    EXPECT_EQ(g.sys.misuse, 0);
    EXPECT_EQ(g.ui_movies.misuse, 0);
}

// A copy that no longer owns its movie (the next copy took its bus slot
// back, and may have adopted the movie) leaves the scene and the display
// object as they are. The question is asked under the UI lock, under which
// the next copy adopts.
TEST_F(SpeechSlots, ReleaseLeavesAMovieItNoLongerOwns) {
    Handle h;
    shown_speech_movie(h);
    const u64 game_movie = h.game_movie;
    const size_t scene_sets = g.sys.scene_movies_set.size();

    struct Asked {
        // The -1 and the count tell apart a question asked without the lock, one asked more than
        // once and one never asked.
        int lock_depth = -1;
        int times = 0;
    } asked;
    Sys& sys = g.sys;
    struct Context {
        Asked* asked;
        Sys* sys;
    } context{&asked, &sys};
    movie::release_speech_movie(
        h,
        [](const void* p) {
            // The lambda captures nothing, so all it needs comes through the context pointer. The
            // context is const, but the pointers in it are not to const, so the answers can be
            // written through them.
            const Context& c = *static_cast<const Context*>(p);
            c.asked->lock_depth = c.sys->ui_lock_depth;
            ++c.asked->times;
            return false;
        },
        &context);
    EXPECT_EQ(asked.times, 1);
    EXPECT_EQ(asked.lock_depth, 1);
    EXPECT_TRUE(g.ui_movies.taken_out.empty());
    EXPECT_EQ(g.sys.scene_movies_set.size(), scene_sets);
    EXPECT_EQ(g.sys.scene_movie(kSlot0), game_movie);
    // The handle is cleared all the same: this copy lets go of the movie, while the scene, its
    // movie and the display object stay as they were for the new owner.
    EXPECT_EQ(h.state, State::None);
    EXPECT_FALSE(h.shown);
    EXPECT_EQ(g.sys.ui_lock_depth, 0);
    EXPECT_EQ(g.sys.misuse, 0);
}

}  // namespace
}  // namespace orvix
