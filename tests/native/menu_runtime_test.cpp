// The mod menu inside the running runtime: a page registered by the mod gets
// its opener Action after the mod's own, bound from [keys]; the opener opens
// and closes the menu through the tick while the other Actions wait; the
// menu's export on the bus; the game's controls held back frame by frame;
// the notice in the game's feed; and the menu emptied at unload.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/core.h"
#include "runtime/ui/menu.h"
#include "runtime/game/notify.h"
#include "sim/bus_peer.h"
#include "sim/small_game.h"
#include "tests/native/game_fixture.h"
#include "tests/native/held_back_controls.h"

namespace orvix {
namespace {

using runtime::MenuEvent;
using runtime::Page;
using runtime::PageStack;
using runtime::Row;
using runtime::RowKind;

namespace layout = sim::bus_layout;

constexpr uptr kBus = 0x4F5256000000;

// Virtual keys, as Windows numbers them.
constexpr u8 kEscape = 0x1B;
constexpr u8 kDown = 0x28;
constexpr u8 kKeyM = 0x4D;
constexpr u8 kF8 = 0x77;
constexpr u8 kF9 = 0x78;

struct Seen {
    std::vector<std::string> events;
    int pages = 0;
    int closes = 0;
};

// A three-row page, as a mod's settings page would be.
class TestPage final : public runtime::MenuProvider {
public:
    TestPage(Seen& seen, std::string title, bool search)
        : seen_(seen), title_(std::move(title)), search_(search) {}
    Result<Page> page(runtime::Context&, u32) override {
        ++seen_.pages;
        Page p;
        p.title = std::string_view(title_);
        if (search_) p.search = Text();
        p.rows.push(Row{"Speed", "8.0 m/s", "How fast", RowKind::value});
        p.rows.push(Row{"Freeze", "", "Hold the player", RowKind::checkbox_on});
        p.rows.push(Row{"More", "", "", RowKind::link});
        return p;
    }
    Status on_event(runtime::Context&, PageStack&, const MenuEvent& event) override {
        seen_.events.emplace_back(fmt::format("{}", event).view());
        return ok();
    }
    void on_close(runtime::Context&) override { ++seen_.closes; }

private:
    Seen& seen_;
    std::string title_;
    bool search_;
};

using Record = sim::ExportRecord;
Record record(u32 r) { return sim::read_export(kBus, r); }
std::vector<Record> owned_records() {
    std::vector<Record> out;
    for (u32 r = 0; r < 512; ++r)
        if (record(r).owner != 0) out.push_back(record(r));
    return out;
}

class MenuRuntime : public test::GameFixture {
protected:
    void SetUp() override {
        // The page is registered first: its opener still comes after the
        // mod's own Actions.
        mod.on_register = [this](runtime::Registration& reg) {
            for (const std::string& title : menus)
                reg.add_menu(title, mem::boxed<TestPage>(seen, title, search));
            reg.add_action("toggle", keys::read_binding("F9").binding, test::action([this](runtime::Context&) {
                               ran.push_back("toggle");
                               return ok();
                           }));
            for (const char* name : {"reset_view", "toggle_follow", "toggle_hud"})
                reg.add_action(name, test::action([this, name](runtime::Context&) {
                                   ran.push_back(name);
                                   return ok();
                               }));
            if (extra) extra(reg);
        };
    }
    std::vector<std::string> menu_lines() {
        std::vector<std::string> out;
        for (const std::string& l : lines())
            if (l.rfind("menu", 0) == 0) out.push_back(l);
        return out;
    }

    test::TestMod mod;
    std::vector<std::string> menus = {"Free Camera"};
    bool search = false;
    std::function<void(runtime::Registration&)> extra;
    std::vector<std::string> ran;
    Seen seen;
};

// ---- Registering a page ----

TEST_F(MenuRuntime, TheOpenerComesLastUnboundAndTheJoinCountsTheMenuExport) {
    start();
    std::vector<std::string> want = {
        "Orvix 0.2.27-beta.1 running test-mod 1.2.3 (mod 1 of 1); game timestamp 0x6af783d4",
        "config: embedded 0 bytes, orvix.toml not found",
        "mod: test-mod 1.2.3",
        "action `toggle` on F9",
        "action `reset_view` (unbound)",
        "action `toggle_follow` (unbound)",
        "action `toggle_hud` (unbound)",
        "action `menu` (unbound)",
        "running actions on thread " + std::to_string(w.host().thread()) +
            " (the thread of the first cheat-input call)",
        "bus: at 0x4f5256000000, mod slot 0 (generation 1), 4 export(s); 0 other mod(s) running",
    };
    EXPECT_EQ(lines(), want);
    EXPECT_EQ(rt().menus.size(), 1u);
    EXPECT_EQ(rt().registry.at(4).name.view(), "menu");
    EXPECT_TRUE(rt().registry.at(4).defaults.unbound());
}

TEST_F(MenuRuntime, KeysBindTheOpenerLikeAnyAction) {
    settings("[keys]\nmenu = \"F8\"\n");
    start();
    EXPECT_EQ(test::count(lines(), "action `menu` on F8"), 1);
    EXPECT_EQ(test::count(lines(), "action `menu` (unbound)"), 0);
}

TEST_F(MenuRuntime, LaterMenusAreNumberedFromTwoAndATakenNameAddsNoPage) {
    menus = {"First", "Second", "Third"};
    start();
    auto l = lines();
    for (const char* want : {"action `menu` (unbound)", "action `menu_2` (unbound)", "action `menu_3` (unbound)"})
        EXPECT_EQ(test::count(l, want), 1) << want;
    ASSERT_EQ(rt().menus.size(), 3u);
    EXPECT_EQ(rt().menus.at(2).open_action(), 6u);
    EXPECT_EQ(rt().menus.at(2).title(), "Third");
}

TEST_F(MenuRuntime, AModActionNamedMenuKeepsItsNameAndThePageIsNotAdded) {
    extra = [this](runtime::Registration& reg) {
        reg.add_action("menu", test::action([this](runtime::Context&) {
                           ran.push_back("own menu");
                           return ok();
                       }));
    };
    start();
    auto l = lines();
    EXPECT_EQ(test::count(l, "config: action `menu` registered twice; keeping the first"), 1);
    EXPECT_EQ(test::count(l, "bus: at 0x4f5256000000, mod slot 0 (generation 1), 1 export(s); 0 other mod(s) running"),
              1);
    EXPECT_EQ(rt().menus.size(), 0u);
    ASSERT_EQ(test::queue("menu"), 0);
    frame();
    EXPECT_EQ(ran, std::vector<std::string>{"own menu"});
    EXPECT_EQ(seen.pages, 0);
}

// ---- Opening and closing through the tick ----

TEST_F(MenuRuntime, TheOpenersKeyOpensTheMenuAndClosesItAgain) {
    settings("[keys]\nmenu = \"F8\"\n");
    start();
    tap(kF8);
    ASSERT_TRUE(rt().menus.at(0).open());
    // F8 is still down as the menu opens.
    EXPECT_EQ(menu_lines(), (std::vector<std::string>{"menu opened; pad sources: xinput/bus none, gameinput no "
                                                      "GameInputCreate, game pad none, keyboard busy",
                                                      "menu: movie loaded"}));
    frames(4);
    ASSERT_EQ(g.movie_system.invokes_of("root.orvix_set").size(), 1u);
    tap(kF8);
    EXPECT_FALSE(rt().menus.at(0).open());
    EXPECT_EQ(seen.events, std::vector<std::string>{"Closed"});
    EXPECT_EQ(seen.closes, 1);
    EXPECT_EQ(test::count(lines(), "menu: closed"), 1);
    EXPECT_EQ(g.movie_system.invokes_of("root.orvix_hide").size(), 1u);
    EXPECT_TRUE(ran.empty());
}

TEST_F(MenuRuntime, WhileOpenAnotherActionsHotkeyDoesNothingAndWritesNothing) {
    start();
    ASSERT_EQ(test::queue("menu"), 0);
    frames(5);
    ASSERT_TRUE(rt().menus.at(0).open());
    size_t before = lines().size();
    key(kF9, true);
    frame();
    // Nor does the bus hear of it as a held hotkey key.
    EXPECT_EQ(sim::BusPeer::held_word(kBus, 0, 1), 0u);
    key(kF9, false);
    frame();
    ASSERT_EQ(test::queue("reset_view"), 0);
    frames(2);
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(lines().size(), before);
    EXPECT_TRUE(rt().menus.at(0).open());
    // Closed again, the same key runs its Action.
    ASSERT_EQ(test::queue("menu"), 0);
    frame();
    tap(kF9);
    EXPECT_EQ(ran, std::vector<std::string>{"toggle"});
}

// The opener and another Action asked for in the same tick: the menu opens
// first and the other waits its turn no longer.
TEST_F(MenuRuntime, AnActionAfterTheOpenerInOneTickIsSkipped) {
    start();
    ASSERT_EQ(test::queue("menu"), 0);
    ASSERT_EQ(test::queue("toggle"), 0);
    frame();
    EXPECT_TRUE(rt().menus.at(0).open());
    EXPECT_TRUE(ran.empty());
    // Before the opener it still runs, and the menu opens after it.
    ASSERT_EQ(test::queue("menu"), 0);
    frame();
    ASSERT_FALSE(rt().menus.at(0).open());
    ASSERT_EQ(test::queue("toggle"), 0);
    ASSERT_EQ(test::queue("menu"), 0);
    frame();
    EXPECT_EQ(ran, std::vector<std::string>{"toggle"});
    EXPECT_TRUE(rt().menus.at(0).open());
}

TEST_F(MenuRuntime, KeysDriveTheOpenMenuThroughTheTick) {
    start();
    ASSERT_EQ(test::queue("menu"), 0);
    frames(5);
    auto counter = [&] {
        std::vector<sim::MovieSystem::Invoke> sets = g.movie_system.invokes_of("root.orvix_set");
        return sets.empty() || sets.back().args.size() != 8 ? std::string() : sets.back().args[2].text;
    };
    EXPECT_EQ(counter(), "1/3");
    tap(kDown);
    EXPECT_EQ(counter(), "2/3");
    tap(kDown);
    EXPECT_EQ(counter(), "3/3");
    key(kEscape, true);
    frame();
    EXPECT_FALSE(rt().menus.at(0).open());
    EXPECT_EQ(seen.events, std::vector<std::string>{"Closed"});
    EXPECT_EQ(test::count(lines(), "menu: closed"), 1);
}

// The opener's own key, on a page with a search field, types into the
// search: the menu stays open.
TEST_F(MenuRuntime, TheOpenersKeyTypesIntoASearchInsteadOfClosingTheMenu) {
    search = true;
    settings("[keys]\nmenu = \"M\"\n");
    start();
    tap(kKeyM);
    frames(4);
    ASSERT_TRUE(rt().menus.at(0).open());
    tap(kKeyM);
    EXPECT_TRUE(rt().menus.at(0).open());
    EXPECT_EQ(seen.events, std::vector<std::string>{"Search(\"m\", 0)"});
    ASSERT_FALSE(g.movie_system.invokes_of("root.orvix_set").empty());
    EXPECT_EQ(g.movie_system.invokes_of("root.orvix_set").back().args[1].text, "m");
}

// ---- The notice of a menu that can't be shown ----

TEST_F(MenuRuntime, AMenuThatCantBeShownSaysSoInTheGamesFeed) {
    g.movie_system.set_ui_up(false);
    start();
    ASSERT_EQ(test::queue("menu"), 0);
    frames(2);
    EXPECT_EQ(test::count(lines(), "menu: can't be shown: the game's UI isn't up yet"), 1);
    EXPECT_TRUE(g.feed.shown.empty());
    ASSERT_EQ(test::queue("menu"), 0);
    frame();
    EXPECT_EQ(test::count(lines(), "menu: not opened, it can't be shown (see the earlier `menu:` line)"), 1);
    EXPECT_EQ(g.feed.shown, std::vector<std::string>{"Orvix: the menu can't be shown in this game build"});
    EXPECT_EQ(g.feed.misuse, 0);
}

// The runtime's own way into the feed, as the menu's notice takes it.
TEST(Notify, TheFeedGetsTheTextWithoutNulsCutBeforeASplitCharacter) {
    sim::World w;
    host::set_active_link(&ORVIX_LINK);
    sim::NotificationFeed feed{w.game()};
    const std::string euro = "\xE2\x82\xAC";
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {std::string("a\0b\0", 4), "ab"},
        {std::string(250, 'x'), std::string(250, 'x')},
        {std::string(251, 'x'), std::string(250, 'x')},
        {std::string(248, 'x') + euro, std::string(248, 'x')},
        {std::string(247, 'x') + euro + "z", std::string(247, 'x') + euro},
    };
    for (const Case& c : cases) {
        feed.shown.clear();
        runtime::notify::show(c.text);
        EXPECT_EQ(feed.shown, std::vector<std::string>{c.shown}) << c.text.size();
    }
    // No feed, or a feed pointer that is no object's: nothing is shown.
    feed.shown.clear();
    for (u64 value : {u64{0}, u64{0x8}, u64{0x10002}}) {
        feed.set_feed_pointer(value);
        runtime::notify::show("hello");
    }
    EXPECT_TRUE(feed.shown.empty());
    EXPECT_EQ(feed.misuse, 0);
}

// ---- The menu's export ----

class NoCommand final : public runtime::CommandHandler {
public:
    Result<Vec<bus::Value>> run(runtime::Context&, std::span<const bus::Value>) override { return Vec<bus::Value>{}; }
};

TEST_F(MenuRuntime, EachMenuIsExportedAfterTheCommandsUnderItsOpenersName) {
    menus = {"Free Camera", "Extras"};
    extra = [](runtime::Registration& reg) {
        reg.add_command("ping", 7, "answers", mem::boxed<NoCommand>());
    };
    start();
    // The later menus after everything a peer knows from a mod of one menu.
    std::vector<Record> want = {
        {1, 7, "ping", "answers"},
        {1, 3, "menu", "Free Camera"},
        {1, 4, "pad_host", "4"},
        {1, 4, "pad_chord", "View + DPadDown;600"},
        {1, 5, "speech_host", "1"},
        {1, 3, "menu_2", "Extras"},
    };
    EXPECT_EQ(owned_records(), want);
    EXPECT_EQ(test::count(lines(), "bus: at 0x4f5256000000, mod slot 0 (generation 1), 6 export(s); 0 other mod(s) "
                                   "running"),
              1);
}

// The table is shared: another mod's entries come and go around this mod's
// (a reload, a host moving menu entries). Ticks publish nothing again unless
// this mod's own exports changed.
TEST_F(MenuRuntime, TicksLeaveTheExportsWhereTheyAreUntilTheyChange) {
    sim::BusPeer peer(kBus, "other");
    ASSERT_TRUE(sim::BusPeer::create_region(kBus));
    start();
    ASSERT_TRUE(peer.join(now_ms()));
    ASSERT_EQ(record(0), (Record{1, 3, "menu", "Free Camera"}));
    ASSERT_EQ(record(1), (Record{1, 4, "pad_host", "4"}));
    ASSERT_EQ(record(2), (Record{1, 4, "pad_chord", "View + DPadDown;600"}));
    ASSERT_EQ(record(3), (Record{1, 5, "speech_host", "1"}));
    // Another mod's command in record 0, this mod's menu moved to record 4.
    sim::BusPeer::write_export(kBus, 0, 2, 7, "theirs", "Theirs");
    sim::BusPeer::write_export(kBus, 4, 1, 3, "menu", "Free Camera");
    frames(3);
    EXPECT_EQ(record(0), (Record{2, 7, "theirs", "Theirs"}));
    EXPECT_EQ(record(4), (Record{1, 3, "menu", "Free Camera"}));
    EXPECT_EQ(owned_records().size(), 5u);  // theirs and this mod's four

    // A change of this mod's own is published at the next tick, into the
    // first free records.
    rt().exports_changed = true;
    frame();
    EXPECT_EQ(record(1), (Record{1, 3, "menu", "Free Camera"}));
    EXPECT_EQ(record(2), (Record{1, 4, "pad_host", "4"}));
    EXPECT_EQ(record(3), (Record{1, 4, "pad_chord", "View + DPadDown;600"}));
    EXPECT_EQ(record(4), (Record{1, 5, "speech_host", "1"}));
    EXPECT_EQ(record(5).owner, 0u);
    EXPECT_FALSE(rt().exports_changed);
}

// ---- Holding the game's controls back ----

TEST_F(MenuRuntime, EveryFrameFromTheOpeningTo350MsAfterTheCloseHoldsTheControlsBack) {
    ASSERT_TRUE(sim::BusPeer::create_region(kBus));
    start();
    size_t first = g.controls.disabled_per_frame.size();
    ASSERT_EQ(test::queue("menu"), 0);
    frames(5);
    u64 deadline;
    std::memcpy(&deadline, reinterpret_cast<const void*>(kBus + layout::kHoldBackAt), 8);
    EXPECT_EQ(deadline, now_ms() + 350);
    ASSERT_EQ(test::queue("menu"), 0);
    frame();
    ASSERT_FALSE(rt().menus.at(0).open());
    // 30 frames of 16 ms: the last within 350 ms of the close is at 336.
    frames(30);
    std::vector<size_t> counts;
    for (size_t f = first; f < g.controls.disabled_per_frame.size(); ++f)
        counts.push_back(g.controls.disabled_per_frame[f].size());
    // Opened in the first frame (at once, in its dispatch), closed in the
    // sixth; then the 21 frames up to 336 ms after the close.
    std::vector<size_t> want(36, 0);
    for (size_t f = 0; f < 6 + 21; ++f) want[f] = 144;
    EXPECT_EQ(counts, want);
    EXPECT_EQ(g.controls.disabled_per_frame[first + 1], test::kHeldBackControls);
    for (const sim::PlayerControls::DisableAll& c : g.controls.disable_all_calls) EXPECT_EQ(c.duration_ms, 120);
    EXPECT_EQ(g.controls.misuse, 0);
}

TEST_F(MenuRuntime, AnotherThreadsTickLeavesTheHoldBackToTheHomeThread) {
    start();
    ASSERT_EQ(test::queue("menu"), 0);
    frames(2);
    ASSERT_TRUE(rt().menus.at(0).open());
    const u32 home = w.host().thread();
    const size_t asked = g.controls.controls_calls.size();
    const size_t all = g.controls.disable_all_calls.size();
    const size_t one = g.controls.disabled_controls.size();
    // The game's render or loading thread runs the handler too: its tick
    // reads input and makes no game call.
    w.host().set_thread(home + 1);
    w.host().advance_ms(4);
    w.frame();
    EXPECT_EQ(g.controls.controls_calls.size(), asked);
    EXPECT_EQ(g.controls.disable_all_calls.size(), all);
    EXPECT_EQ(g.controls.disabled_controls.size(), one);
    // The home thread's next tick holds the controls back, as every frame.
    w.host().set_thread(home);
    frame();
    EXPECT_EQ(g.controls.disable_all_calls.size(), all + 1);
    EXPECT_EQ(g.controls.disabled_controls.size(), one + 144);
    EXPECT_TRUE(rt().menus.at(0).open());
}

// ---- Unload ----

TEST_F(MenuRuntime, UnloadEmptiesTheShownMenuWithoutAClosedLine) {
    start();
    ASSERT_EQ(test::queue("menu"), 0);
    frames(5);
    ASSERT_EQ(g.movie_system.invokes_of("root.orvix_set").size(), 1u);
    EXPECT_EQ(orvix_unload(), 0);
    EXPECT_EQ(g.movie_system.invokes_of("root.orvix_hide").size(), 1u);
    EXPECT_TRUE(seen.events.empty());
    EXPECT_EQ(seen.closes, 0);
    auto l = lines();
    std::vector<std::string> tail(l.end() - 2, l.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"unloading: a hot-reload host stops this copy of the mod", "unloaded"}));
    EXPECT_EQ(test::count(l, "menu: closed"), 0);
    frames(2);
    EXPECT_EQ(g.movie_system.invokes_of("root.orvix_hide").size(), 1u);
}

}  // namespace
}  // namespace orvix
