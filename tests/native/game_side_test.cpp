// The free camera's game side: HUD movies hidden and put back, the player's
// controls frozen and given back with their byte check, toasts, the
// switch-on check, the game timer and the bus region's hold-back.
#include "freecam/game_side.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "freecam/script_camera.h"
#include "rt/bus.h"
#include "sim/bus_peer.h"
#include "sim/commands.h"
#include "sim/hud.h"
#include "sim/script_camera.h"
#include "sim/world.h"
#include "tests/native/game_fixture.h"

namespace orvix {
namespace {

using freecam::HudState;
using freecam::FreezeState;

// The game's control hashes held off at every freezing tick, in order.
const std::vector<uint32_t> kTwelve = {0x4D8FB4C1, 0xFDA83190, 0xA987235F, 0xD2047988, 0xD9D0E1C0, 0x8FFC75D6,
                                       0x07CE1E61, 0xF84FA74F, 0xDB096B85, 0xDE794E3E, 0xCEFD9220, 0x5B9FD4E2};

// These tests call the freecam functions directly, without booting the runtime. The simulated
// pieces under `g` record what reached the game, and the state objects show what the functions
// remembered.
class GameSide : public test::GameFixture {
protected:
    // Copies the name views into strings, so one comparison checks both the names and the order in
    // which they were hidden.
    std::vector<std::string> hidden_names(const HudState& hud) {
        std::vector<std::string> out;
        for (const freecam::HiddenMovie& m : hud.hidden) out.emplace_back(m.name.view());
        return out;
    }
    // A bus region made by another mod at the first of the four addresses,
    // with its hold-back deadline (the u64 at 0x28).
    uintptr_t bus_with_deadline(u64 deadline_ms) {
        // The region is made only if no bus is found yet, so a second call within a test just
        // overwrites the deadline in the region already there.
        uintptr_t region = 0x4F5256000000;
        if (!bus::find_bus()) EXPECT_TRUE(sim::BusPeer::create_region(region));
        std::memcpy(reinterpret_cast<void*>(region + 0x28), &deadline_ms, 8);
        return region;
    }

};

// --- Hidden HUD ---

TEST_F(GameSide, HudNamesFollowTheThreeListsInOrder) {
    struct Case {
        const char* name;
        bool hud;
    };
    // A name is settled by the first list that matches. "hud_minimap" is hidden although
    // "map_legend" is not, and "pause_hud" stays although it contains "hud". A name that matches
    // nothing, such as the empty one, stays visible.
    const Case cases[] = {
        {"hud_minimap", true},      // always hidden before "map" is never hidden
        {"RADAR_blip", true},       {"pause_hud", false},   // never hidden before "hud"
        {"Frontend_HUD", false},    {"map_legend", false},  {"loading_reticle", false},
        {"HUD_Reticle", true},      {"weapon_wheel", true}, {"ammo", true},
        {"SpeedoMeter", true},      {"notifications", true}, {"street_names", true},
        {"warning_feed", false},    {"mp_dialog_help", false}, {"world_effects", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(freecam::is_hud_name(c.name), c.hud) << c.name;
}

TEST_F(GameSide, HideTakesTheHudMoviesOutAndRemembersEachOnce) {
    // Two of the four names are HUD names. "pause_hud" is held visible by the second list and
    // "cutscene_bars" matches none. The second argument is the word that hiding must remember with
    // the movie.
    u64 minimap = g.movies.add("hud_minimap", 0x11);
    u64 pause = g.movies.add("pause_hud", 0x22);
    u64 wheel = g.movies.add("Weapon_Wheel", 0x33);
    u64 scene = g.movies.add("cutscene_bars", 0x44);
    HudState hud;
    freecam::hide_hud(hud);
    // Movies leave in list order, and the two that are not HUD keep their places.
    EXPECT_EQ(g.movies.taken_out, (std::vector<uint64_t>{minimap, wheel}));
    EXPECT_EQ(g.movies.list(), (std::vector<uint64_t>{pause, scene}));
    ASSERT_EQ(hud.hidden.size(), 2u);
    EXPECT_EQ(hud.hidden[0].name.view(), "hud_minimap");
    EXPECT_EQ(hud.hidden[0].movie, minimap);
    EXPECT_EQ(hud.hidden[0].word, 0x11u);
    EXPECT_EQ(hud.hidden[1].name.view(), "Weapon_Wheel");
    EXPECT_EQ(hud.hidden[1].word, 0x33u);
    EXPECT_TRUE(hud.hidden_mark);
    // Depth 0 means each entry was paired with a release, and one entry means the whole list was
    // read in a single hold.
    EXPECT_EQ(g.movies.lock_depth, 0);
    EXPECT_EQ(g.movies.lock_entries, 1);
    EXPECT_EQ(g.movies.misuse, 0);
    // The list is read under its lock; the game's own function takes the
    // movies out after it has been given back.
    EXPECT_EQ(g.movies.taken_out_locked, 0);

    // Every tick hides again: nothing new, no duplicate.
    freecam::hide_hud(hud);
    // Both movies have left the list, so the second pass finds no HUD movie to take out.
    EXPECT_EQ(g.movies.taken_out.size(), 2u);
    EXPECT_EQ(hud.hidden.size(), 2u);

    // The game lists the wheel again by itself: out once more, still once.
    g.movies.add_raw(wheel);
    freecam::hide_hud(hud);
    // The wheel is taken out a second time, which makes three calls in all, but its existing
    // record is reused. A second record would make a later restore handle the same movie twice.
    EXPECT_EQ(g.movies.taken_out, (std::vector<uint64_t>{minimap, wheel, wheel}));
    EXPECT_FALSE(g.movies.listed(wheel));
    EXPECT_EQ(hidden_names(hud), (std::vector<std::string>{"hud_minimap", "Weapon_Wheel"}));
}

TEST_F(GameSide, RestorePutsBackExactlyTheHiddenMoviesStillAliveAndMissing) {
    // The third argument is the layer. Restoring has to hand it back to the game, which is checked
    // below with the minimap's 7.
    u64 minimap = g.movies.add("minimap", 1, 7);
    u64 reticle = g.movies.add("reticle", 2, 8);
    u64 cash = g.movies.add("cash_display", 3, 9);
    u64 menu = g.movies.add("pause_menu", 4, 10);
    HudState hud;
    freecam::hide_hud(hud);
    ASSERT_EQ(hud.hidden.size(), 3u);
    // From here the three hidden movies differ: the minimap is alive and unlisted, the reticle is
    // gone, and the cash display is alive but already listed.
    g.movies.destroy(reticle);
    g.movies.add_raw(cash);  // the game showed this one again itself

    freecam::restore_hud(hud);
    // Only the minimap qualifies. Putting back the reticle would pass the game a dead movie, and
    // putting back the cash display would list it twice.
    ASSERT_EQ(g.movies.put_back.size(), 1u);
    EXPECT_EQ(g.movies.put_back[0].movie, minimap);
    EXPECT_EQ(g.movies.put_back[0].layer, 7);
    // The menu never left, the cash display came back by itself, and the minimap is added last.
    EXPECT_EQ(g.movies.list(), (std::vector<uint64_t>{menu, cash, minimap}));
    EXPECT_TRUE(hud.hidden.empty());
    EXPECT_FALSE(hud.hidden_mark);
    EXPECT_EQ(g.movies.lock_depth, 0);
    EXPECT_EQ(g.movies.misuse, 0);
    // Looked up and put back under the same hold of the lock.
    EXPECT_EQ(g.movies.put_back_unlocked, 0);

    // Nothing hidden: nothing is touched, not even the lock.
    int entries = g.movies.lock_entries;
    // The first restore emptied the records and cleared the mark, so this one returns before it
    // takes the lock.
    freecam::restore_hud(hud);
    EXPECT_EQ(g.movies.put_back.size(), 1u);
    EXPECT_EQ(g.movies.lock_entries, entries);
}

TEST_F(GameSide, RestoreIntoAnEmptyOrUnreadableListPutsEveryLiveMovieBack) {
    u64 hud_movie = g.movies.add("hud");
    u64 gps = g.movies.add("gps");
    // One list pointer is null, the other is too low to be followed. Each round starts with a
    // fresh HudState and hides the same two movies again.
    for (u64 list : {u64{0}, u64{0x1234}}) {
        HudState hud;
        freecam::hide_hud(hud);
        ASSERT_EQ(hud.hidden.size(), 2u);
        // The real pointer is saved before it is replaced. Without it the next round would find no
        // list to hide from.
        uint64_t real = w.game().get<uint64_t>(sim::UiMovies::kList);
        g.movies.set_list_pointer(list);
        g.movies.put_back.clear();
        freecam::restore_hud(hud);
        // With no list to read, no movie can be found already listed, so both go back, in the
        // order they were hidden.
        ASSERT_EQ(g.movies.put_back.size(), 2u) << list;
        EXPECT_EQ(g.movies.put_back[0].movie, hud_movie);
        EXPECT_EQ(g.movies.put_back[1].movie, gps);
        g.movies.set_list_pointer(real);
        EXPECT_EQ(g.movies.list(), (std::vector<uint64_t>{hud_movie, gps}));
    }
    // Only the mark set (the list was empty when hidden): cleared, no call.
    HudState marked;
    // hide_hud leaves this state when it finds no movie to hide. Restoring must still clear the
    // mark, or the HUD would go on counting as hidden.
    marked.hidden_mark = true;
    g.movies.put_back.clear();
    freecam::restore_hud(marked);
    EXPECT_FALSE(marked.hidden_mark);
    EXPECT_TRUE(g.movies.put_back.empty());
}

TEST_F(GameSide, OnlyMovieObjectsWithReadableNamesAreHidden) {
    // The game's texts need not be aligned: this one starts at an odd address.
    u64 kept = g.movies.add("hud_main");
    u64 kept_name;
    std::memcpy(&kept_name, reinterpret_cast<const void*>(kept + 0xB8), 8);
    // Makes sure the simulated game really placed the text at an odd address. With an aligned name
    // the test would pass without trying the case.
    ASSERT_EQ(kept_name % 8, 1u);
    // Entries that are not followed: implausible values.
    g.movies.add_raw(0);
    g.movies.add_raw(0x1234);
    // An object address must be aligned, unlike a name's, so one byte past a real movie is
    // rejected even though the memory there can be read.
    g.movies.add_raw(kept + 1);
    // A plausible object with a HUD name that is no movie: its first 8
    // bytes are not the movie address.
    u64 not_movie = g.movies.add("hud_other");
    // The object keeps its readable HUD name and differs only in the type address, 8 bytes off, so
    // the type check alone has to reject it.
    u64 other_type = g.movies.movie_type() + 8;
    std::memcpy(reinterpret_cast<void*>(not_movie), &other_type, 8);
    // Movies whose name pointer lies outside the address range, or whose
    // name is empty.
    u64 null_name = g.movies.add("hud_a");
    g.movies.set_name_pointer(null_name, 0);
    u64 low_name = g.movies.add("hud_b");
    g.movies.set_name_pointer(low_name, 0xFFFF);
    u64 high_name = g.movies.add("hud_c");
    g.movies.set_name_pointer(high_name, 0x7FFFFFFF0000);
    g.movies.add("");

    HudState hud;
    freecam::hide_hud(hud);
    // Of all the entries, only the genuine movie is taken out, and just once, so the bad entries
    // neither stop the walk nor get recorded.
    EXPECT_EQ(g.movies.taken_out, (std::vector<uint64_t>{kept}));
    EXPECT_EQ(hidden_names(hud), (std::vector<std::string>{"hud_main"}));

    // An unreadable list hides nothing, and the HUD still counts as hidden.
    HudState other;
    g.movies.add("hud_late");
    g.movies.set_list_pointer(0x7FFFFFFF0000);
    freecam::hide_hud(other);
    EXPECT_TRUE(other.hidden.empty());
    // The mark is set although no movie was recorded. restore_hud accepts that state and clears
    // it.
    EXPECT_TRUE(other.hidden_mark);
    EXPECT_EQ(g.movies.lock_depth, 0);
}

TEST_F(GameSide, TheListIsReadToItsCountAndAtMost256Entries) {
    // The labels fill indexes 0 to 254. "hud_last_read" at index 255 is therefore the 256th and
    // last entry read, and "hud_beyond" at index 256 is never looked at.
    for (int i = 0; i < 255; ++i) g.movies.add("world_label");
    u64 at_255 = g.movies.add("hud_last_read");
    u64 at_256 = g.movies.add("hud_beyond");
    HudState hud;
    freecam::hide_hud(hud);
    EXPECT_EQ(g.movies.taken_out, (std::vector<uint64_t>{at_255}));
    EXPECT_TRUE(g.movies.listed(at_256));

    // A count below the list's length ends the walk there.
    HudState again;
    // Taking out one movie moved "hud_beyond" up to index 255, within the 256 limit. A count of
    // 255 ends the walk at index 254, so only the count keeps it from being hidden.
    g.movies.set_count(255);
    freecam::hide_hud(again);
    EXPECT_TRUE(again.hidden.empty());
}

TEST_F(GameSide, NamesAreCutAt4096BytesAndInvalidUtf8IsReplaced) {
    u64 broken = g.movies.add("hud_\xFF\xC3");
    // 4093 letters plus "hud" make exactly 4096 bytes, so the match is still complete. With 4094
    // letters the cut leaves "hu" at the end, and the name no longer matches.
    u64 long_seen = g.movies.add(std::string(4093, 'a') + "hud");
    u64 long_cut = g.movies.add(std::string(4094, 'a') + "hud");
    HudState hud;
    freecam::hide_hud(hud);
    EXPECT_EQ(g.movies.taken_out, (std::vector<uint64_t>{broken, long_seen}));
    ASSERT_EQ(hud.hidden.size(), 2u);
    // The stray 0xFF and the unfinished 0xC3 each become one replacement character of three bytes,
    // EF BF BD.
    EXPECT_EQ(hud.hidden[0].name.view(), "hud_\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(hud.hidden[1].name.size(), 4096u);
    EXPECT_TRUE(g.movies.listed(long_cut));
}

// --- Frozen player ---

TEST_F(GameSide, FreezingHoldsAllControlsAndTheTwelveForThisFrame) {
    // The word and the player cell get recognisable values, so the recorded calls show that both
    // were read from game memory and not made up.
    g.controls.set_word(0xBEEF);
    w.game().put<uint64_t>(sim::GameImage::kPlayerCell, 0x5550000);
    FreezeState freeze;
    freecam::freeze_tick(freeze);
    EXPECT_TRUE(freeze.frozen);
    // The game's own code ran: it loaded the player cell for the recorder.
    ASSERT_EQ(g.controls.controls_calls.size(), 1u);
    EXPECT_EQ(g.controls.controls_calls[0].player, 0x5550000u);
    EXPECT_EQ(g.controls.controls_calls[0].argument, 0u);
    ASSERT_EQ(g.controls.disable_all_calls.size(), 1u);
    EXPECT_EQ(g.controls.disable_all_calls[0].controls, g.controls.controls());
    // The hold of 1500 ms outlasts a 16 ms frame by far. Stopping the ticks would therefore not
    // free the player at once, which is why unfreeze makes a call of its own.
    EXPECT_EQ(g.controls.disable_all_calls[0].duration_ms, 1500);
    EXPECT_EQ(g.controls.disable_all_calls[0].word, 0xBEEFu);
    EXPECT_EQ(g.controls.disabled_controls, kTwelve);
    EXPECT_EQ(g.controls.misuse, 0);

    // Every tick again; the word is read afresh.
    g.controls.set_word(7);
    freecam::freeze_tick(freeze);
    ASSERT_EQ(g.controls.disable_all_calls.size(), 2u);
    EXPECT_EQ(g.controls.disable_all_calls[1].word, 7u);
    // Two ticks of twelve hashes each: the single controls are held off for one frame only and
    // must be named again on each tick.
    EXPECT_EQ(g.controls.disabled_controls.size(), 24u);
}

TEST_F(GameSide, UnfreezeGivesTheControlsBackOnceWithDurationZero) {
    g.controls.set_word(0x99);
    FreezeState freeze;
    freecam::freeze_tick(freeze);
    freecam::unfreeze(freeze);
    EXPECT_FALSE(freeze.frozen);
    // The first call is the freeze, the second gives the controls back. Duration 0 ends the hold
    // at once instead of letting the 1500 ms run out.
    ASSERT_EQ(g.controls.disable_all_calls.size(), 2u);
    EXPECT_EQ(g.controls.disable_all_calls[1].controls, g.controls.controls());
    EXPECT_EQ(g.controls.disable_all_calls[1].duration_ms, 0);
    EXPECT_EQ(g.controls.disable_all_calls[1].word, 0x99u);
    // Still the twelve from the one freezing tick: unfreeze names no single controls, since their
    // hold ends with the frame.
    EXPECT_EQ(g.controls.disabled_controls.size(), 12u);

    // Not frozen: nothing to give back.
    freecam::unfreeze(freeze);
    EXPECT_EQ(g.controls.disable_all_calls.size(), 2u);
    FreezeState never;
    freecam::unfreeze(never);
    EXPECT_EQ(g.controls.disable_all_calls.size(), 2u);
}

TEST_F(GameSide, UnfreezeLeavesTheControlsToAMenuHoldingThemBack) {
    u64 now = host::clock_ms();
    // The deadline lies 500 ms ahead, so another mod is holding the controls back at the moment of
    // the unfreeze.
    bus_with_deadline(now + 500);
    FreezeState freeze;
    freecam::freeze_tick(freeze);
    freecam::unfreeze(freeze);
    EXPECT_FALSE(freeze.frozen);
    // The one call comes from freeze_tick. unfreeze drops its own state but leaves out the
    // release, which would have ended the menu's hold as well.
    EXPECT_EQ(g.controls.disable_all_calls.size(), 1u);

    // Once the deadline has passed they are given back.
    freecam::freeze_tick(freeze);
    // Moves the clock onto the deadline itself, which no longer counts as held back.
    w.host().advance_ms(500);
    freecam::unfreeze(freeze);
    // Two freezing ticks and one release. The first unfreeze added no call.
    ASSERT_EQ(g.controls.disable_all_calls.size(), 3u);
    EXPECT_EQ(g.controls.disable_all_calls[2].duration_ms, 0);
}

TEST_F(GameSide, TheHoldBackDeadlineMustLieAfterNow) {
    EXPECT_FALSE(freecam::bus_holds_back(1000));  // no bus
    bus_with_deadline(5000);
    struct Case {
        u64 now;
        bool holds;
    };
    // The comparison is strict: at 4999 the deadline of 5000 still holds, at 5000 it does not.
    for (Case c : {Case{0, true}, Case{4999, true}, Case{5000, false}, Case{9000, false}})
        EXPECT_EQ(freecam::bus_holds_back(c.now), c.holds) << c.now;
}

TEST_F(GameSide, AChangedControlFunctionDisablesFreezingUntilTheNextLoad) {
    struct Case {
        uint32_t function;
        uint32_t byte;
    };
    // For each of the two functions one case changes the first byte and one a later byte, so a
    // check of the opening byte alone would fail here.
    for (Case c : {Case{sim::PlayerControls::kPlayerControls, 0}, Case{sim::PlayerControls::kPlayerControls, 12},
                   Case{sim::PlayerControls::kDisableAllFor, 0}, Case{sim::PlayerControls::kDisableAllFor, 13}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.function << " byte " << std::dec << c.byte);
        // The result of the check outlives a FreezeState. Without this call each case would start
        // with the good result left by the case before.
        freecam::forget_freeze_verification();
        g.controls.controls_calls.clear();
        g.controls.disable_all_calls.clear();
        g.controls.disabled_controls.clear();
        uint8_t original = w.game().get<uint8_t>(c.function + c.byte);
        // Flipping the lowest bit gives a byte that differs from the original whatever its value
        // is.
        w.game().put<uint8_t>(c.function + c.byte, static_cast<uint8_t>(original ^ 0x01));

        FreezeState freeze;
        freecam::freeze_tick(freeze);
        EXPECT_FALSE(freeze.frozen);
        // Mended, it stays off for the rest of this load.
        w.game().put<uint8_t>(c.function + c.byte, original);
        // The bytes are right again, yet the failed result is kept, so neither function is called
        // and the twelve hashes are not sent either.
        freecam::freeze_tick(freeze);
        EXPECT_FALSE(freeze.frozen);
        EXPECT_TRUE(g.controls.controls_calls.empty());
        EXPECT_TRUE(g.controls.disable_all_calls.empty());
        EXPECT_TRUE(g.controls.disabled_controls.empty());

        // The next load checks again.
        freecam::forget_freeze_verification();
        // Forgetting the result makes this tick compare the bytes anew. They match now, and the
        // freeze goes through in full.
        freecam::freeze_tick(freeze);
        EXPECT_TRUE(freeze.frozen);
        EXPECT_EQ(g.controls.disable_all_calls.size(), 1u);
        EXPECT_EQ(g.controls.disabled_controls.size(), 12u);
    }
}

TEST_F(GameSide, ACheckWithoutALinkIsNotKeptForLater) {
    // ORVIX_LINK is shared by the whole process, so the real base is saved and written back. A
    // base of 0 stands for having no link.
    u64 base = ORVIX_LINK.game_base;
    ORVIX_LINK.game_base = 0;
    FreezeState freeze;
    freecam::freeze_tick(freeze);
    EXPECT_FALSE(freeze.frozen);
    ORVIX_LINK.game_base = base;
    // It works without forget_freeze_verification(): a check that could not read the game counts
    // as not made. Kept as a failure, it would leave freezing off until the next load.
    freecam::freeze_tick(freeze);
    EXPECT_TRUE(freeze.frozen);
    EXPECT_EQ(g.controls.disable_all_calls.size(), 1u);
}

TEST_F(GameSide, AnImplausibleControlsObjectSkipsOnlyTheAllControlsCall) {
    // Null, too low, in range but not a multiple of 8, and too high: each is a reason not to
    // follow the pointer.
    for (u64 value : {u64{0}, u64{0xFFFF}, u64{0x10004}, u64{0x7FFFFFFF0000}}) {
        g.controls.set_controls_value(value);
        g.controls.disabled_controls.clear();
        FreezeState freeze;
        freecam::freeze_tick(freeze);
        // The player still counts as frozen, because the twelve single controls do not need the
        // controls object.
        EXPECT_TRUE(freeze.frozen) << value;
        EXPECT_EQ(g.controls.disabled_controls, kTwelve) << value;
        freecam::unfreeze(freeze);
        EXPECT_FALSE(freeze.frozen);
    }
    // Four values, each asked for once by freeze_tick and once by unfreeze, make eight. The object
    // is looked up afresh each time and not kept from the freeze.
    EXPECT_EQ(g.controls.controls_calls.size(), 8u);
    EXPECT_TRUE(g.controls.disable_all_calls.empty());
}

// --- Toasts ---

TEST_F(GameSide, ToastTextsAreCutWithoutNulsAndAtACharacterBoundary) {
    const std::string e_acute = "\xC3\xA9";
    const std::string euro = "\xE2\x82\xAC";
    const std::string face = "\xF0\x9F\x98\x80";
    struct Case {
        std::string text;
        std::string shown;
    };
    // The limit is 250 bytes, and a character that would cross it is dropped whole: 248 letters
    // plus a two-byte character fit exactly, 249 keep only the letters. NULs go before the cut, so
    // 100 letters, 10 NULs and 150 letters show all 250 letters.
    const Case cases[] = {
        {"Free Camera OFF.", "Free Camera OFF."},
        {std::string("a\0b\0", 4), "ab"},
        {std::string(300, 'x'), std::string(250, 'x')},
        {std::string(250, 'x'), std::string(250, 'x')},
        {std::string(100, 'x') + std::string(10, '\0') + std::string(150, 'y'),
         std::string(100, 'x') + std::string(150, 'y')},
        {std::string(248, 'x') + e_acute + "z", std::string(248, 'x') + e_acute},
        {std::string(249, 'x') + e_acute, std::string(249, 'x')},
        {std::string(248, 'x') + euro, std::string(248, 'x')},
        {std::string(247, 'x') + euro + "z", std::string(247, 'x') + euro},
        {std::string(247, 'x') + face, std::string(247, 'x')},
        {std::string(249, 'x') + face, std::string(249, 'x')},
        {std::string(246, 'x') + face + "z", std::string(246, 'x') + face},
        {std::string(249, 'x') + std::string("\0", 1) + e_acute, std::string(249, 'x')},
        {"", ""},
    };
    for (const Case& c : cases) {
        g.feed.shown.clear();
        freecam::toast(c.text);
        // One entry is expected per call, for the empty text too: it is shown as an empty toast,
        // not dropped.
        ASSERT_EQ(g.feed.shown.size(), 1u);
        EXPECT_EQ(g.feed.shown[0], c.shown) << c.text.size();
    }
    EXPECT_EQ(g.feed.misuse, 0);
}

TEST_F(GameSide, AToastWithoutAFeedIsDropped) {
    // Null, too low, and in range but unaligned: none of them is followed as a feed.
    for (u64 value : {u64{0}, u64{0x8}, u64{0x10002}}) {
        g.feed.set_feed_pointer(value);
        freecam::toast("Free Camera ON");
    }
    EXPECT_TRUE(g.feed.shown.empty());
}

// --- The switch-on check ---

TEST_F(GameSide, AGameObjectOutOfItsIdleStateWithoutItsFlagBlocks) {
    EXPECT_FALSE(freecam::is_blocked());
    struct Case {
        uint32_t state;
        uint8_t flag;
        bool blocked;
    };
    // State 3 is the idle one. Any other state blocks only while the flag is 0, and any nonzero
    // flag lifts the block, as 0xFF does for state 4.
    const Case cases[] = {{3, 0, false}, {3, 1, false}, {2, 0, true}, {2, 1, false}, {0, 0, true}, {4, 0xFF, false}};
    for (int i = 0; i < 3; ++i) {
        for (const Case& c : cases) {
            g.blocking.set_object(i, c.state, c.flag);
            EXPECT_EQ(freecam::is_blocked(), c.blocked) << i << " " << c.state << " " << int(c.flag);
        }
        // An object whose pointer cannot be followed is not there.
        g.blocking.set_object(i, 2, 0);
        // The object itself is in a blocking state, so only the rejected pointer can make the
        // answer false. The last value is the object's own address, 4 bytes off alignment.
        for (u64 value : {u64{0}, u64{0x1234}, g.blocking.object(i) + 4}) {
            g.blocking.set_object_pointer(i, value);
            EXPECT_FALSE(freecam::is_blocked()) << i << " " << value;
        }
        // The object gets its pointer and its idle state back. Otherwise it would go on blocking
        // and spoil the cases of the next one.
        g.blocking.set_object_pointer(i, g.blocking.object(i));
        g.blocking.set_object(i, 3, 0);
    }
    EXPECT_EQ(g.blocking.lock_depth, 0);
    EXPECT_EQ(g.blocking.misuse, 0);
}

TEST_F(GameSide, AnOccupiedTableEntryOfAFlaggedObjectInStates6To8Blocks) {
    struct Case {
        uint32_t kind;
        uint8_t flags;
        uint8_t control;  // 0 keeps the control byte the entry was given
        bool blocked;
    };
    // Either bit, 0x04 or 0x40, is enough in states 6 to 8, and the other bits change nothing. The
    // control byte decides whether the slot counts: 0x01 and 0x7F are occupied, while 0xC5, with
    // its top bit set, is not.
    const Case cases[] = {
        {6, 0x04, 0, true},    {7, 0x40, 0, true},    {8, 0x44, 0, true},   {7, 0x04 | 0x01, 0, true},
        {5, 0x04, 0, false},   {9, 0x40, 0, false},   {0, 0x44, 0, false},  {6, 0x01 | 0x02 | 0x08 | 0x80, 0, false},
        {6, 0x00, 0, false},   {6, 0x04, 0x7F, true}, {6, 0x04, 0x01, true},
        {6, 0x04, sim::BlockingState::kEmpty, false}, {6, 0x04, sim::BlockingState::kErased, false},
        {6, 0x04, 0xC5, false},
    };
    for (const Case& c : cases) {
        uint32_t slot = 5;
        g.blocking.put_entry(1, slot, c.kind, c.flags);
        if (c.control != 0) g.blocking.set_control(1, slot, c.control);
        int entries = g.blocking.lock_entries;
        EXPECT_EQ(freecam::is_blocked(), c.blocked) << c.kind << " " << int(c.flags) << " " << int(c.control);
        // One entry per call, whatever the answer, and the depth of 0 shows the lock is given back
        // when the walk ends early on a blocking entry too.
        EXPECT_EQ(g.blocking.lock_entries, entries + 1);
        EXPECT_EQ(g.blocking.lock_depth, 0);
        g.blocking.set_control(1, slot, sim::BlockingState::kEmpty);
    }
    EXPECT_EQ(g.blocking.misuse, 0);
}

TEST_F(GameSide, TheTableWalkStopsAtItsCountAnd64Groups) {
    struct Case {
        uint32_t count;
        uint32_t group;
        uint32_t slot;
        bool blocked;
    };
    // A group is read only if its index is below both the count and 64. With a count of 2, group 1
    // is read and group 2 is not. With 65, group 64 is still left out, and a huge count reaches
    // group 63 but not 70.
    const Case cases[] = {
        {1, 0, 0, true},    {1, 0, 15, true},  {2, 1, 15, true},   {2, 2, 0, false}, {0, 0, 0, false},
        {64, 63, 15, true}, {65, 64, 0, false}, {80, 64, 0, false}, {0xFFFFFFFF, 63, 0, true},
        {0xFFFFFFFF, 70, 0, false},
    };
    for (const Case& c : cases) {
        g.blocking.set_group_count(c.count);
        g.blocking.put_entry(c.group, c.slot, 7, 0x40);
        EXPECT_EQ(freecam::is_blocked(), c.blocked) << c.count << " " << c.group << " " << c.slot;
        // Empties the slot, so a blocking entry cannot carry over into a later case with a larger
        // count.
        g.blocking.set_control(c.group, c.slot, sim::BlockingState::kEmpty);
    }
    EXPECT_EQ(g.blocking.lock_depth, 0);
}

TEST_F(GameSide, TablePointersThatCannotBeFollowedAreSkipped) {
    g.blocking.set_group_count(2);
    // An entry whose object or sub-object pointer is implausible, next to a
    // good entry that does not block.
    g.blocking.put_entry(0, 0, 6, 0x04);
    // State 6 with flag 0x04 would block, so the broken object pointer is the only thing that
    // keeps this entry from counting.
    g.blocking.set_entry_object(0, 0, 0x1234);
    u64 object = g.blocking.put_entry(0, 1, 6, 0x04);
    g.blocking.set_sub_pointer(object, 0x10003);
    g.blocking.put_entry(0, 2, 6, 0x00);
    // Slots 0 and 1 are passed over for their pointers, and slot 2 is read but has no flag set.
    EXPECT_FALSE(freecam::is_blocked());

    // Groups that cannot be read: nothing blocks, and the lock is given back.
    for (u64 groups : {u64{0}, u64{0xFFF8}, u64{0x7FFFFFFF0000}}) {
        g.blocking.set_groups_pointer(groups);
        EXPECT_FALSE(freecam::is_blocked()) << groups;
    }
    EXPECT_EQ(g.blocking.lock_depth, 0);
    EXPECT_EQ(g.blocking.misuse, 0);
}

TEST_F(GameSide, ABlockingObjectDecidesBeforeTheTableIsWalked) {
    // State 0 without the flag blocks by itself. The answer is then settled, and the table's lock
    // is never taken.
    g.blocking.set_object(1, 0, 0);
    EXPECT_TRUE(freecam::is_blocked());
    EXPECT_EQ(g.blocking.lock_entries, 0);
}

// Uses a plain TEST because the order in which the simulated pieces are built is the point: the
// cameras must come before the UI movies.
TEST(GameSideLocks, TheUiLockSharesTheGameLockFunctionsWithTheCameraPool) {
    // The script cameras placed the lock functions first; the UI movies pass
    // the camera pool's lock on to them.
    sim::World w;
    host::set_active_link(&ORVIX_LINK);
    sim::CommandTable commands{w.game()};
    sim::ScriptCameras cams{w.game(), commands};
    sim::UiMovies ui{w.game()};
    ui.add("hud");
    // Runs the camera's side first, so hide_hud has to work with lock functions that the camera
    // pool has already used.
    ASSERT_TRUE(freecam::create_script_camera({}, {}, 50).ok());
    HudState hud;
    freecam::hide_hud(hud);
    EXPECT_EQ(hud.hidden.size(), 1u);
    EXPECT_EQ(cams.creates, 1);
    // Both sides went through the same functions. The camera pool ends with its lock released and
    // no misuse noted, and the UI lock below was entered once, so neither was taken for the other.
    EXPECT_EQ(cams.lock_depth, 0);
    EXPECT_EQ(cams.misuse, 0);
    EXPECT_EQ(ui.misuse, 0);
    EXPECT_EQ(ui.lock_entries, 1);
}

// --- Game timer and the link ---

TEST_F(GameSide, TheGameTimerIsTheCommandsIntegerResult) {
    // The negative value and the largest 32-bit one must come back unchanged, which shows the
    // result is read as a signed 32-bit integer.
    for (i32 value : {0, 123456, -5, 0x7FFFFFFF}) {
        g.timer.set(value);
        Result<i32> got = freecam::read_game_timer();
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(got.value(), value);
    }
    std::vector<sim::CommandTable::Seen> calls = g.commands.calls_of(sim::GameTimer::kCommand);
    ASSERT_EQ(calls.size(), 4u);
    // The command takes no arguments and writes its answer to a single result slot.
    EXPECT_TRUE(calls[0].args.empty());
    EXPECT_EQ(calls[0].result_slots, 1u);
}

TEST_F(GameSide, WithoutALinkNothingReachesTheGame) {
    // A HUD movie and a blocking object are set up first, so the empty results below come from the
    // lack of a link and not from having no work to do.
    g.movies.add("hud");
    g.blocking.set_object(0, 0, 0);
    ORVIX_LINK.game_base = 0;
    HudState hud;
    freecam::hide_hud(hud);
    FreezeState freeze;
    freecam::freeze_tick(freeze);
    freecam::toast("hello");
    EXPECT_FALSE(freecam::is_blocked());
    Result<i32> timer_value = freecam::read_game_timer();
    // The timer has a value to return, so it reports NotInGame. The other calls simply do nothing,
    // and is_blocked answers false.
    ASSERT_FALSE(timer_value.ok());
    EXPECT_EQ(timer_value.error().kind(), Error::Kind::NotInGame);
    EXPECT_TRUE(hud.hidden.empty());
    EXPECT_FALSE(freeze.frozen);
    EXPECT_TRUE(g.movies.taken_out.empty());
    EXPECT_EQ(g.movies.lock_entries, 0);
    EXPECT_TRUE(g.feed.shown.empty());
    EXPECT_TRUE(g.commands.calls().empty());
}

}  // namespace
}  // namespace orvix
