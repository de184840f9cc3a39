// The pad menu between framework mods on one bus: the pad entries after the
// menu entries, who hosts the chord and with which chord and hold time, the
// host's entry moved first with its one line, the chord's hold with its
// release rule and its hold-back of the game's controls, what the firing
// does (close, nothing, open, picker), the picker's page and its request to
// another mod, the host's hold-back for older mods' menus, and the
// controller forwarded to them.
//
// Driven like the tick drives it, with the real menus and bus; the other
// mods are simulated peers writing the region themselves, and the chord is
// held in the game's own controller slots.
#include "runtime/ui/pad_menu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "rt/bus.h"
#include "rt/log.h"
#include "runtime/core.h"
#include "runtime/events.h"
#include "runtime/ui/menu.h"
#include "runtime/registry.h"
#include "sim/bus_peer.h"
#include "sim/pads.h"
#include "tests/native/game_fixture.h"
#include "tests/native/case_names.h"

namespace orvix {
namespace sim {
void PrintTo(const ExportRecord& r, std::ostream* os) {
    *os << "{" << r.owner << ", " << int{r.kind} << ", \"" << r.name << "\", \"" << r.value << "\"}";
}
}  // namespace sim

namespace {

using runtime::MenuEvent;
using runtime::Page;
using runtime::PageStack;
using runtime::Row;
using runtime::RowKind;
using sim::BusPeer;

namespace layout = sim::bus_layout;
namespace raw = sim::game_pad_raw;

constexpr uptr kBus = 0x4F5256000000;
constexpr const char* kOwnName = "orvix-free-camera";

// The default chord, View + DPadDown, in the game's own slot bits.
constexpr u32 kChordRaw = raw::kView | raw::kDPadDown;
constexpr u32 kL3R3Raw = raw::kL3 | raw::kR3;

// Virtual keys, as Windows numbers them.
constexpr u8 kEnter = 0x0D;
constexpr u8 kEscape = 0x1B;
constexpr u8 kDown = 0x28;
constexpr u8 kKeyW = 0x57;

struct Seen {
    std::vector<std::string> events;
    int pages = 0;
};

// A mod's own page: three rows.
class OwnPage final : public runtime::MenuProvider {
public:
    OwnPage(Seen& seen, std::string title) : seen_(seen), title_(std::move(title)) {}
    Result<Page> page(runtime::Context&, u32) override {
        ++seen_.pages;
        Page p;
        p.title = std::string_view(title_);
        for (const char* label : {"Speed", "Freeze", "More"}) p.rows.push(Row{label, {}, {}, RowKind::value});
        return p;
    }
    Status on_event(runtime::Context&, PageStack&, const MenuEvent& event) override {
        seen_.events.emplace_back(fmt::format("{}", event).view());
        return ok();
    }

private:
    Seen& seen_;
    std::string title_;
};

using Record = sim::ExportRecord;
Record record(u32 r) { return sim::read_export(kBus, r); }
std::vector<Record> records(u32 n) {
    std::vector<Record> out;
    for (u32 r = 0; r < n; ++r) out.push_back(record(r));
    return out;
}

class PadMenu : public test::GameFixture {
protected:
    void SetUp() override {
        log::open_for_mod(true, 0, "test-mod");
        w.host().set_time_us(now * 1000);
        rt = mem::make<runtime::Runtime>();
        rt->identity.name = kOwnName;
        rt->identity.version = "0.1.1";
    }
    void TearDown() override {
        mem::destroy(rt);
        runtime::reset_menus_for_tests();
        GameFixture::TearDown();
    }

    // A menu of this mod, with its opener, as start-up registers one.
    void add_menu(const std::string& title) {
        usize n = rt->menus.size();
        Text name = n == 0 ? Text("menu") : fmt::format("menu_{}", n + 1);
        Vec<Text> warnings;
        u32 index = static_cast<u32>(rt->registry.size());
        rt->registry.add(name, keys::Binding{}, test::action([](runtime::Context&) { return ok(); }), warnings);
        rt->menus.add(mem::boxed<OwnPage>(seen, title), index, title);
    }
    // Joins the bus as start-up does: the menu entries, then the pad entries.
    void join() {
        Vec<bus::Export> exports;
        for (usize i = 0; i < rt->menus.size(); ++i) {
            const runtime::Menu& m = rt->menus.at(static_cast<u32>(i));
            exports.push(bus::Export{3, rt->registry.at(m.open_action()).name, m.title()});
        }
        runtime::add_pad_exports(rt->menus, runtime::pad_menu_settings(rt->settings), exports);
        bus::JoinOutcome joined = bus::join(rt->bus, kOwnName, "0.1.1", 0, now, exports.span());
        ASSERT_EQ(joined.kind, bus::JoinOutcome::Kind::joined);
    }
    // A second mod on the bus, alive as long as the frames beat its heart.
    BusPeer& peer(const std::string& name) {
        // The region is made by whoever comes first.
        if (!region_made && !rt->bus.joined) {
            EXPECT_TRUE(BusPeer::create_region(kBus));
            region_made = true;
        }
        peers.push_back(std::make_unique<BusPeer>(kBus, name));
        EXPECT_TRUE(peers.back()->join(now));
        return *peers.back();
    }

    // One tick's menus and pad menu, in the tick's order.
    void frame() {
        for (auto& p : peers)
            if (beating) p->heartbeat(now);
        for (bus::Membership* copy : copies) bus::heartbeat(*copy, now);
        bus::heartbeat(rt->bus, now);
        g.movie_system.advance_frame();
        rt->keyboard.focus = keys::game_has_focus();
        rt->pad = pad::take_snapshot(rt->keyboard, now, bus::controller_field());
        rt->run_list.clear();
        runtime::action_queue::drain(rt->registry, rt->run_list);
        std::span<const keys::HotkeyState> hotkeys = rt->registry.hotkeys().span();
        rt->menus.filter_run_list(rt->run_list, hotkeys, rt->keyboard);
        rt->menus.read_inputs(now, rt->keyboard, rt->pad);
        bool held = rt->menus.hold_back(now, rt->keyboard, rt->pad, hotkeys);
        pm.hold_back(rt->keyboard, rt->pad, now, held);
        rt->registry.dispatch(*rt, rt->run_list.items(), now);
        runtime::Context ctx{*rt, now};
        pm.step(runtime::PadMenuFrame{ctx, runtime::pad_menu_settings(rt->settings), rt->identity.name, rt->bus,
                                      rt->menus, rt->keyboard, rt->pad},
                now);
        rt->menus.frame(ctx);
        size_t calls = g.controls.disable_all_calls.size();
        held_back.push_back(calls != disable_calls_seen);
        disable_calls_seen = calls;
        g.controls.end_frame();
    }
    void advance(u64 ms) {
        now += ms;
        w.host().set_time_us(now * 1000);
    }
    // Frames every 10 ms for `ms`, the first one 10 ms from now.
    void frames(u64 ms) {
        for (u64 t = 0; t < ms; t += 10) {
            advance(10);
            frame();
        }
    }
    void chord(u32 raw_buttons) { sim::set_game_slot(w.game(), 0, raw_buttons); }
    void key(u8 vk, bool down) { rt->keyboard.vk[vk] = down ? 0x80 : 0; }
    void tap(u8 vk) {
        key(vk, true);
        frames(10);
        key(vk, false);
        frames(10);
    }
    // Holds `raw_buttons` until the chord fires (at most 6 s); the time from
    // the first frame held to the firing.
    std::optional<u64> hold_until_fired(u32 raw_buttons, u64 since) {
        chord(raw_buttons);
        size_t before = fired_lines();
        for (int i = 0; i < 600; ++i) {
            frame();
            if (fired_lines() != before) return now - since;
            advance(10);
        }
        return std::nullopt;
    }
    size_t fired_lines() {
        size_t n = 0;
        for (const std::string& l : pad_lines())
            if (l.size() > 3 && l.compare(l.size() - 3, 3, " ms") == 0 && l.find("host") == std::string::npos) ++n;
        return n;
    }

    std::vector<std::string> pad_lines() {
        std::vector<std::string> out;
        for (const std::string& l : lines())
            if (l.rfind("pad menu:", 0) == 0) out.push_back(l);
        return out;
    }
    u64 bus_deadline() { return BusPeer::hold_back(kBus); }
    const Page& top(u32 menu) {
        const PageStack& pages = rt->menus.at(menu).pages();
        return pages[pages.size() - 1];
    }
    std::vector<std::string> labels(const Page& p) {
        std::vector<std::string> out;
        for (const Row& r : p.rows) out.emplace_back(r.label.view());
        return out;
    }

    runtime::Runtime* rt = nullptr;
    runtime::PadMenu pm;
    Seen seen;
    std::vector<std::unique_ptr<BusPeer>> peers;
    // Other copies of the runtime on the bus, beating with this one.
    std::vector<bus::Membership*> copies;
    bool region_made = false;
    bool beating = true;
    // One entry per frame: whether it held the game's controls back.
    std::vector<bool> held_back;
    size_t disable_calls_seen = 0;
    u64 now = 100'000;
};

// ---- What the mod publishes ----

TEST_F(PadMenu, ThePadEntriesFollowTheMenuEntries) {
    rt->settings.pad_menu_chord = 0x0300;
    rt->settings.pad_menu_hold_ms = 250;
    add_menu("Free Camera");
    add_menu("Extras");
    join();
    std::vector<Record> want = {
        {1, 3, "menu", "Free Camera"},
        {1, 3, "menu_2", "Extras"},
        {1, 4, "pad_host", "4"},
        {1, 4, "pad_chord", "LB + RB;250"},
        {0, 0, "", ""},
    };
    EXPECT_EQ(records(5), want);
}

TEST_F(PadMenu, AModWithoutAMenuPublishesNoPadEntries) {
    Vec<bus::Export> exports;
    runtime::add_pad_exports(rt->menus, runtime::pad_menu_settings(rt->settings), exports);
    EXPECT_TRUE(exports.empty());
}

// ---- Who hosts ----

TEST_F(PadMenu, TheModWithALevelHostsMovesItsEntryFirstAndSaysSoOnce) {
    BusPeer& older = peer("older-mod");
    ASSERT_TRUE(older.publish_menu("menu", "Older Mod"));
    add_menu("Free Camera");
    join();
    ASSERT_EQ(record(0), (Record{1, 3, "menu", "Older Mod"}));
    frame();
    EXPECT_TRUE(pm.hosts());
    EXPECT_TRUE(pm.older_mods());
    EXPECT_EQ(pm.host_name(), kOwnName);
    std::vector<Record> want = {
        {2, 3, "menu", "Free Camera"},
        {1, 3, "menu", "Older Mod"},
        {2, 4, "pad_host", "4"},
        {2, 4, "pad_chord", "View + DPadDown;600"},
    };
    EXPECT_EQ(records(4), want);
    EXPECT_EQ(runtime::chord_in_force(), 0x0022);
    // Checks go on once a second; the entry is first already.
    frames(3500);
    EXPECT_EQ(pad_lines(), std::vector<std::string>{"pad menu: this mod hosts the chord, View + DPadDown held 600 ms "
                                                    "(its menu moved first on the bus for older mods)"});
    EXPECT_EQ(records(4), want);
}

struct HostCase {
    const char* level;
    const char* pad_chord;  // null: none published
    bool peer_hosts;
    u16 chord;
    u64 hold_ms;
    const char* line;  // null: this mod hosts
};
const HostCase kHostCases[] = {
    {"5", "LB + RB;99999", true, 0x0300, 5000, "pad menu: LB + RB held 5000 ms, hosted by newer-mod"},
    {"+5", "a+b; +250 ", true, 0x3000, 250, "pad menu: A + B held 250 ms, hosted by newer-mod"},
    {"5", "Y + X;0", true, 0xC000, 0, "pad menu: X + Y held 0 ms, hosted by newer-mod"},
    // A host whose chord can't be read: L3 + R3 with this mod's own time.
    {"5", nullptr, true, 0x00C0, 600, "pad menu: L3 + R3 held 600 ms, hosted by newer-mod"},
    {"5", "LB + RB", true, 0x00C0, 600, "pad menu: L3 + R3 held 600 ms, hosted by newer-mod"},
    {"5", "LB + LT;300", true, 0x00C0, 600, "pad menu: L3 + R3 held 600 ms, hosted by newer-mod"},
    {"5", "LB + RB;-300", true, 0x00C0, 600, "pad menu: L3 + R3 held 600 ms, hosted by newer-mod"},
    {"5", "LB + RB;", true, 0x00C0, 600, "pad menu: L3 + R3 held 600 ms, hosted by newer-mod"},
    // The same level: the owner of the first menu entry hosts.
    {"4", "X + Y;100", true, 0xC000, 100, "pad menu: X + Y held 100 ms, hosted by newer-mod"},
    // Levels that do not read count as 0.
    {"5x", "LB + RB;100", false, 0x0022, 600, nullptr},
    {" 5", "LB + RB;100", false, 0x0022, 600, nullptr},
};

void PrintTo(const HostCase& c, std::ostream* os) {
    *os << "level \"" << c.level << "\", pad_chord " << (c.pad_chord != nullptr ? c.pad_chord : "(none)");
}

class PadMenuHostChord : public PadMenu, public ::testing::WithParamInterface<HostCase> {};

TEST_P(PadMenuHostChord, TheHostsChordAndHoldTimeAreInForce) {
    const HostCase& c = GetParam();
    BusPeer& newer = peer("newer-mod");
    ASSERT_TRUE(newer.publish_menu("menu", "Newer Mod"));
    ASSERT_TRUE(newer.publish(4, "pad_host", c.level));
    if (c.pad_chord != nullptr) ASSERT_TRUE(newer.publish(4, "pad_chord", c.pad_chord));
    add_menu("Free Camera");
    join();
    frame();
    EXPECT_EQ(pm.hosts(), !c.peer_hosts);
    EXPECT_EQ(pm.host_name(), c.peer_hosts ? "newer-mod" : kOwnName);
    EXPECT_EQ(pm.chord(), c.chord);
    EXPECT_EQ(pm.hold_ms(), c.hold_ms);
    EXPECT_EQ(runtime::chord_in_force(), c.chord);
    EXPECT_FALSE(pm.older_mods());
    if (c.line != nullptr) EXPECT_EQ(pad_lines(), std::vector<std::string>{c.line});
}

INSTANTIATE_TEST_SUITE_P(Cases, PadMenuHostChord, ::testing::ValuesIn(kHostCases), test::CaseName());

TEST_F(PadMenu, TheHostedByLineIsWrittenAgainOnlyWhenSomethingChanged) {
    BusPeer& newer = peer("newer-mod");
    ASSERT_TRUE(newer.publish_menu("menu", "Newer Mod"));
    ASSERT_TRUE(newer.publish_pad("5", "LB + RB;800"));
    add_menu("Free Camera");
    join();
    frame();
    frames(3000);
    // The host changes its hold time: seen at the next check.
    BusPeer::write_export(kBus, 2, 1, 4, "pad_chord", "LB + RB;900");
    frames(1000);
    frames(2000);
    EXPECT_EQ(pad_lines(), (std::vector<std::string>{"pad menu: LB + RB held 800 ms, hosted by newer-mod",
                                                     "pad menu: LB + RB held 900 ms, hosted by newer-mod"}));
}

TEST_F(PadMenu, WithoutABusTheModIsAloneWithItsOwnChord) {
    rt->settings.pad_menu_chord = 0x0300;
    rt->settings.pad_menu_hold_ms = 300;
    add_menu("Free Camera");
    frame();
    EXPECT_FALSE(pm.host_exists());
    EXPECT_FALSE(pm.hosts());
    EXPECT_EQ(pm.chord(), 0x0300);
    advance(10);
    std::optional<u64> fired = hold_until_fired(raw::kLB | raw::kRB, now);
    EXPECT_EQ(fired, 300u);
    EXPECT_TRUE(rt->menus.at(0).open());
    // Alone, nothing is held back while the chord is merely down.
    EXPECT_EQ(pad_lines(), (std::vector<std::string>{"pad menu: LB + RB held 300 ms, hosted by no mod",
                                                     "pad menu: LB + RB held 300 ms"}));
}

TEST_F(PadMenu, WithThePadMenuSettingOffTheChordDoesNothing) {
    rt->settings.pad_menu = false;
    add_menu("Free Camera");
    join();
    // The menu is there for other mods' pickers; no level and no chord put
    // this mod up to host.
    std::vector<Record> want = {{1, 3, "menu", "Free Camera"}, {0, 0, "", ""}};
    EXPECT_EQ(records(2), want);
    chord(kChordRaw);
    frames(1500);
    EXPECT_TRUE(pad_lines().empty());
    EXPECT_FALSE(rt->menus.at(0).open());
    EXPECT_EQ(runtime::chord_in_force(), 0);
}

TEST_F(PadMenu, AModWithThePadMenuOffLeavesTheChordToTheOthers) {
    // Another copy of the runtime, first on the bus, with its pad menu off:
    // it publishes what this runtime publishes with that setting.
    runtime::Menus quiet_menus;
    quiet_menus.add(mem::boxed<OwnPage>(seen, "Quiet Mod"), 0, "Quiet Mod");
    Vec<bus::Export> quiet_exports;
    quiet_exports.push(bus::Export{3, "menu", "Quiet Mod"});
    runtime::PadMenuSettings off;
    off.on = false;
    runtime::add_pad_exports(quiet_menus, off, quiet_exports);
    bus::Membership quiet;
    ASSERT_EQ(bus::join(quiet, "quiet-mod", "1.0.0", 0, now, quiet_exports.span()).kind,
              bus::JoinOutcome::Kind::joined);
    copies.push_back(&quiet);
    add_menu("Free Camera");
    join();
    frame();
    EXPECT_TRUE(pm.hosts());
    EXPECT_EQ(pm.host_name(), kOwnName);
    EXPECT_EQ(pm.chord(), 0x0022);
    // The chord opens the picker of both mods' menus.
    hold_until_fired(kChordRaw, now);
    EXPECT_EQ(test::count(pad_lines(), "pad menu: picker with 2 mod menus"), 1);
    ASSERT_TRUE(pm.picker().has_value());
    EXPECT_TRUE(rt->menus.at(*pm.picker()).open());
    EXPECT_EQ(labels(top(*pm.picker())), (std::vector<std::string>{"Free Camera", "Quiet Mod"}));
    bus::leave(quiet);
}

TEST_F(PadMenu, ADeadModNeitherHostsNorIsListed) {
    ASSERT_TRUE(BusPeer::create_region(kBus));
    region_made = true;
    // A mod whose unload timed out: its slot and entries stayed, its heart
    // stopped a minute ago.
    BusPeer dead(kBus, "dead-mod");
    dead.occupy(0, 1, now - 60'000);
    ASSERT_TRUE(dead.publish_menu("menu", "Dead Mod"));
    ASSERT_TRUE(dead.publish_pad("5", "LB + RB;100"));
    add_menu("Free Camera");
    join();
    frame();
    EXPECT_TRUE(pm.hosts());
    EXPECT_FALSE(pm.older_mods());
    EXPECT_EQ(pm.chord(), 0x0022);
    EXPECT_EQ(pm.hold_ms(), 600u);
    // The only live menu on the bus is this mod's: the chord opens it.
    hold_until_fired(kChordRaw, now);
    EXPECT_EQ(test::count(pad_lines(), "pad menu: opened with View + DPadDown"), 1);
    EXPECT_TRUE(rt->menus.at(0).open());
    EXPECT_FALSE(pm.picker().has_value());
}

// ---- The chord's hold ----

TEST_F(PadMenu, TheOnlyMenuOnTheBusOpensDirectly) {
    add_menu("Free Camera");
    join();
    frame();
    u64 pressed = now + 10;
    advance(10);
    std::optional<u64> fired = hold_until_fired(kChordRaw, pressed);
    EXPECT_EQ(fired, 600u);
    ASSERT_TRUE(rt->menus.at(0).open());
    // A lone host has nothing to move and says nothing of its hosting.
    EXPECT_EQ(pad_lines(), (std::vector<std::string>{
                               "pad menu: View + DPadDown down, game controls held back",
                               "pad menu: View + DPadDown held 600 ms",
                               "pad menu: opened with View + DPadDown",
                           }));
    // Every frame from the first one down held the game back.
    EXPECT_EQ(std::vector<bool>(held_back.end() - 61, held_back.end()), std::vector<bool>(61, true));
    // The chord held on never moves the selection, nor fires again.
    frames(1000);
    EXPECT_EQ(top(0).selected, 0u);
    EXPECT_EQ(test::count(pad_lines(), "pad menu: View + DPadDown held 600 ms"), 1);
}

// The chord is read from the effective pad: GameInput and the game's slots
// count while no key is down.
struct SourceCase {
    bool gameinput;
    bool key_down;
    bool fires;
};
const SourceCase kSourceCases[] = {
    {false, false, true},
    {true, false, true},
    {false, true, false},
    {true, true, false},
};

void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << (c.gameinput ? "GameInput" : "the game's slot") << (c.key_down ? " while a key is down" : "");
}

class PadMenuSource : public PadMenu, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(PadMenuSource, TheChordIsReadFromTheEffectivePad) {
    const SourceCase& c = GetParam();
    sim::GameInputSim gameinput;
    gameinput.add_module();
    add_menu("Free Camera");
    join();
    frame();
    key(kKeyW, c.key_down);
    advance(10);
    if (c.gameinput) {
        gameinput.state.buttons = sim::gameinput_flags::kView | sim::gameinput_flags::kDPadDown;
        frame();
        frames(990);
    } else {
        ASSERT_EQ(hold_until_fired(kChordRaw, now).value_or(0), c.fires ? 600u : 0u);
    }
    EXPECT_EQ(rt->menus.at(0).open(), c.fires);
    EXPECT_EQ(test::count(pad_lines(), "pad menu: opened with View + DPadDown"), c.fires ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PadMenuSource, ::testing::ValuesIn(kSourceCases), test::CaseName());

TEST_F(PadMenu, AShortReleaseKeepsCountingALongerOneStartsAgain) {
    struct Case {
        u64 release_ms;
        u64 fired_after;  // from the first press
    };
    const Case cases[] = {{100, 600}, {110, 600}, {130, 930}, {200, 1000}};
    add_menu("Free Camera");
    join();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release_ms);
        // Free of the last case, whose firing opened or closed the menu.
        chord(0);
        frames(1000);
        u64 first = now + 10;
        chord(kChordRaw);
        frames(200);
        chord(0);
        frames(c.release_ms);
        advance(10);
        EXPECT_EQ(hold_until_fired(kChordRaw, first), c.fired_after);
    }
}

struct ChordHoldCase {
    const char* host_chord;  // null: the host publishes none
    u32 held;
    size_t first_held_frame;
    size_t down_lines;
};
const ChordHoldCase kChordHoldCases[] = {
    {nullptr, kL3R3Raw, 60, 0},
    {"View + DPadDown;600", kChordRaw, 0, 1},
};

void PrintTo(const ChordHoldCase& c, std::ostream* os) {
    *os << "host's chord " << (c.host_chord != nullptr ? c.host_chord : "(none)");
}

class PadMenuChordHold : public PadMenu, public ::testing::WithParamInterface<ChordHoldCase> {};

// Another mod hosts here, so this one only holds the game back.
TEST_P(PadMenuChordHold, LThreeAndRThreeHoldNothingBackUntilTheyFire) {
    const ChordHoldCase& c = GetParam();
    BusPeer& newer = peer("newer-mod");
    ASSERT_TRUE(newer.publish_menu("menu", "Newer Mod"));
    ASSERT_TRUE(newer.publish(4, "pad_host", "5"));
    if (c.host_chord != nullptr) ASSERT_TRUE(newer.publish(4, "pad_chord", c.host_chord));
    add_menu("Free Camera");
    join();
    frame();
    size_t first = held_back.size();
    chord(c.held);
    frame();
    frames(800);
    std::vector<bool> want(81, false);
    for (size_t f = c.first_held_frame; f < want.size(); ++f) want[f] = true;
    EXPECT_EQ(std::vector<bool>(held_back.begin() + first, held_back.end()), want);
    // Released: 350 ms more, then nothing.
    chord(0);
    size_t released = held_back.size();
    frames(500);
    std::vector<bool> after(50, false);
    for (size_t f = 0; f < 34; ++f) after[f] = true;
    EXPECT_EQ(std::vector<bool>(held_back.begin() + released, held_back.end()), after);
    std::vector<std::string> l = pad_lines();
    EXPECT_EQ(test::count(l, "pad menu: View + DPadDown down, game controls held back"), c.down_lines);
    EXPECT_EQ(test::count(l, c.host_chord != nullptr ? "pad menu: View + DPadDown held 600 ms"
                                                     : "pad menu: L3 + R3 held 600 ms"),
              1);
    EXPECT_FALSE(rt->menus.open_menu().has_value());
    EXPECT_EQ(seen.pages, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PadMenuChordHold, ::testing::ValuesIn(kChordHoldCases), test::CaseName());

// ---- What the firing does ----

TEST_F(PadMenu, TheChordClosesThisModsOpenMenu) {
    add_menu("Free Camera");
    join();
    frame();
    runtime::Context ctx{*rt, now};
    rt->menus.toggle(ctx, 0, rt->keyboard, rt->pad);
    ASSERT_TRUE(rt->menus.at(0).open());
    frames(500);
    hold_until_fired(kChordRaw, now);
    EXPECT_FALSE(rt->menus.at(0).open());
    EXPECT_EQ(seen.events, std::vector<std::string>{"Closed"});
    std::vector<std::string> l = pad_lines();
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(l.end() - 2, l.end()),
              (std::vector<std::string>{"pad menu: View + DPadDown held 600 ms",
                                        "pad menu: closed with View + DPadDown"}));
    frame();
    EXPECT_EQ(test::count(lines(), "menu: closed"), 1);
}

TEST_F(PadMenu, WhileAnotherModsMenuHoldsTheGameBackTheChordOpensNothing) {
    BusPeer& older = peer("older-mod");
    ASSERT_TRUE(older.publish_menu("menu", "Older Mod"));
    add_menu("Free Camera");
    join();
    frame();
    chord(kChordRaw);
    for (int i = 0; i < 80; ++i) {
        BusPeer::raise_hold_back(kBus, now + 350);
        advance(10);
        frame();
    }
    EXPECT_EQ(test::count(pad_lines(), "pad menu: View + DPadDown held 600 ms"), 1);
    EXPECT_FALSE(rt->menus.open_menu().has_value());
    EXPECT_FALSE(pm.picker().has_value());
}

// ---- The picker ----

class PadMenuPicker : public PadMenu {
protected:
    // Fires the chord with the menus on the bus as they are, and lets the
    // picker reach the screen.
    void open_picker() {
        frame();
        hold_until_fired(kChordRaw, now);
        chord(0);
        frames(200);
        ASSERT_TRUE(pm.picker().has_value());
        ASSERT_TRUE(rt->menus.at(*pm.picker()).open());
    }
};

TEST_F(PadMenuPicker, ListsEveryModsMenusByTitleWhateverTheirCase) {
    BusPeer& beta = peer("beta-mod");
    ASSERT_TRUE(beta.publish_menu("menu", "Beta"));
    BusPeer& alpha = peer("alpha-mod");
    ASSERT_TRUE(alpha.publish_menu("menu", "alpha"));
    add_menu("gamma");
    join();
    open_picker();
    EXPECT_EQ(test::count(pad_lines(), "pad menu: picker with 3 mod menus"), 1);
    const Page& p = top(*pm.picker());
    EXPECT_EQ(p.title.view(), "Orvix Mods");
    EXPECT_EQ(labels(p), (std::vector<std::string>{"alpha", "Beta", "gamma"}));
    for (const Row& r : p.rows) EXPECT_EQ(r.kind, RowKind::link);
    EXPECT_FALSE(p.search.has_value());
    EXPECT_EQ(p.selected, 0u);
    EXPECT_EQ(p.id, 0x5049434Bu);
    EXPECT_EQ(p.notify, 0);
    // As the movie draws it.
    std::vector<sim::MovieSystem::Invoke> sets = g.movie_system.invokes_of("root.orvix_set");
    ASSERT_FALSE(sets.empty());
    ASSERT_EQ(sets.back().args.size(), 8u);
    EXPECT_EQ(sets.back().args[0].text, "Orvix Mods");
    EXPECT_EQ(sets.back().args[2].text, "1/3");
    EXPECT_EQ(sets.back().args[3].text, "s\talpha\t\ns\tBeta\t\ns\tgamma\t");
}

TEST_F(PadMenuPicker, ListsOnlyTheMenusOfLiveMods) {
    BusPeer& live = peer("live-mod");
    ASSERT_TRUE(live.publish_menu("menu", "Live Mod"));
    BusPeer dead(kBus, "dead-mod");
    dead.occupy(5, 3, now - 60'000);
    ASSERT_TRUE(dead.publish_menu("menu", "Dead Mod"));
    add_menu("Free Camera");
    join();
    open_picker();
    EXPECT_EQ(test::count(pad_lines(), "pad menu: picker with 2 mod menus"), 1);
    EXPECT_EQ(labels(top(*pm.picker())), (std::vector<std::string>{"Free Camera", "Live Mod"}));
}

TEST_F(PadMenuPicker, TitlesInOtherAlphabetsSortWhateverTheirCase) {
    add_menu("Zebra");
    join();
    BusPeer& other = peer("other-mod");
    // The bus order, and the letter order after the case is folded.
    const char* const published[] = {"Бета", "альфа", "Ōmega", "σοφος", "Δέλτα", "ärmel",
                                     "ΣΟΦΟΣ", "γάμμα", "Ärger", "İki"};
    for (size_t i = 0; i < std::size(published); ++i)
        ASSERT_TRUE(other.publish_menu("menu_" + std::to_string(i + 1), published[i]));
    open_picker();
    // "İki" folds to "iki"; the two sigmas (final and capital) to one, so
    // the pair keeps the bus order.
    EXPECT_EQ(labels(top(*pm.picker())),
              (std::vector<std::string>{"İki", "Zebra", "Ärger", "ärmel", "Ōmega", "γάμμα", "Δέλτα", "σοφος", "ΣΟΦΟΣ",
                                        "альфа", "Бета"}));
}

// Each pair differs only in case: neither comes first. Then pairs in order.
TEST(PickerOrder, LettersOfEveryAlphabetTheMenuDrawsFoldTheirCase) {
    const std::pair<const char*, const char*> same[] = {
        {"ABCXYZ", "abcxyz"}, {"ÀÉÎÕÜÞ", "àéîõüþ"}, {"ĀĂĄĆĈĊČĎĐĒĶ", "āăąćĉċčďđēķ"}, {"ĹĻĽĿŁŃŅŇ", "ĺļľŀłńņň"},
        {"ŊŌŐŒŔŘŚŞŠŢŤŦŨŪŬŮŰŲŴŶ", "ŋōőœŕřśşšţťŧũūŭůűųŵŷ"}, {"ŸŹŻŽ", "ÿźżž"}, {"İ", "i"}, {"ſ", "s"},
        {"ƠƯȘȚ", "ơưșț"}, {"ẠẢẤỲỸ", "ạảấỳỹ"}, {"ΆΈΉΊΌΎΏ", "άέήίόύώ"}, {"ΑΒΓΠΡΣΤΩΪΫ", "αβγπρστωϊϋ"},
        {"Σ", "ς"}, {"ЀЁЂЃЄЅІЇЈЉЊЋЌЍЎЏ", "ѐёђѓєѕіїјљњћќѝўџ"}, {"АБВЖЩЪЫЬЭЮЯ", "абвжщъыьэюя"}, {"Ґ", "ґ"},
    };
    for (const auto& [upper, lower] : same) {
        EXPECT_FALSE(runtime::title_before(upper, lower)) << upper;
        EXPECT_FALSE(runtime::title_before(lower, upper)) << upper;
    }
    // Letters without a case, and signs, stay as they are; a byte that is
    // no character sorts last.
    const std::pair<const char*, const char*> ordered[] = {
        {"a", "B"}, {"Z", "ä"}, {"Ab", "abc"}, {"×", "ø"}, {"ß", "À1"}, {"ĸ", "Ĺ"}, {"ŉ", "Ŋ"}, {"ƒ", "Ơ"},
        {"Ω", "Ѐ"}, {"альфа", "Бета"}, {"ω", "а"}, {"Я", "ґ"}, {"ґ", "\xFF"}, {"", "a"},
    };
    for (const auto& [first, second] : ordered) {
        EXPECT_TRUE(runtime::title_before(first, second)) << first << " " << second;
        EXPECT_FALSE(runtime::title_before(second, first)) << first << " " << second;
    }
}

TEST_F(PadMenuPicker, EqualTitlesKeepTheOrderOfTheBus) {
    // This mod first, so that its entry needs no moving.
    add_menu("Free Camera");
    join();
    BusPeer& other = peer("other-mod");
    ASSERT_TRUE(other.publish_menu("one", "b"));
    ASSERT_TRUE(other.publish_menu("two", "A"));
    ASSERT_TRUE(other.publish_menu("three", "a"));
    ASSERT_TRUE(other.publish_menu("four", "B"));
    ASSERT_TRUE(other.publish_menu("five", "ab"));
    open_picker();
    EXPECT_EQ(labels(top(*pm.picker())), (std::vector<std::string>{"A", "a", "ab", "b", "B", "Free Camera"}));
}

TEST_F(PadMenuPicker, IsReusedWithTheMenusOfTheMomentEachTimeItOpens) {
    BusPeer& other = peer("other-mod");
    ASSERT_TRUE(other.publish_menu("menu", "Other"));
    add_menu("Free Camera");
    join();
    open_picker();
    u32 picker = *pm.picker();
    tap(kEscape);
    frames(500);
    ASSERT_FALSE(rt->menus.at(picker).open());
    ASSERT_TRUE(other.publish_menu("menu_2", "Another"));
    open_picker();
    EXPECT_EQ(*pm.picker(), picker);
    EXPECT_EQ(rt->menus.size(), 2u);
    EXPECT_EQ(labels(top(picker)), (std::vector<std::string>{"Another", "Free Camera", "Other"}));
}

TEST_F(PadMenuPicker, SelectingAnotherModsMenuAsksItOverTheBus) {
    BusPeer& other = peer("other-mod");
    ASSERT_TRUE(other.publish_menu("menu_2", "Other"));
    other.answer_calls(0);
    add_menu("Free Camera");
    join();
    open_picker();
    tap(kDown);
    tap(kEnter);
    EXPECT_FALSE(rt->menus.at(*pm.picker()).open());
    std::vector<BusPeer::EntryCall> calls = other.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, 3u);
    EXPECT_EQ(calls[0].name, "menu_2");
    EXPECT_EQ(calls[0].args, 1u);
    EXPECT_EQ(calls[0].args_len, 0u);
    EXPECT_EQ(calls[0].out_capacity, 16u);
    EXPECT_EQ(test::count(pad_lines(), "pad menu: other-mod didn't open its menu"), 0);
    EXPECT_FALSE(rt->menus.at(0).open());
}

struct UnaskedCase {
    const char* what;
    bool entry;
    i32 answer;
    u64 silent_ms;  // since its last heartbeat, at the Select
    size_t calls;
};
const UnaskedCase kUnaskedCases[] = {
    {"a mod silent for 6 s", true, 0, 6000, 0},
    {"a mod silent for 5 s", true, 0, 5000, 0},
    {"a mod that answers busy", true, -2, 0, 1},
    {"a mod without an entry function", false, 0, 0, 0},
};

void PrintTo(const UnaskedCase& c, std::ostream* os) { *os << c.what; }

class PadMenuUnasked : public PadMenuPicker, public ::testing::WithParamInterface<UnaskedCase> {};

TEST_P(PadMenuUnasked, AModThatCantBeAskedIsReported) {
    const UnaskedCase& c = GetParam();
    BusPeer& other = peer("other-mod");
    ASSERT_TRUE(other.publish_menu("menu", "Other"));
    if (c.entry) other.answer_calls(c.answer);
    add_menu("Free Camera");
    join();
    open_picker();
    tap(kDown);
    beating = false;
    // The Select lands 10 ms from now.
    other.heartbeat(now + 10 - c.silent_ms);
    tap(kEnter);
    EXPECT_FALSE(rt->menus.at(*pm.picker()).open());
    EXPECT_EQ(other.calls().size(), c.calls);
    EXPECT_EQ(test::count(pad_lines(), "pad menu: other-mod didn't open its menu"), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, PadMenuUnasked, ::testing::ValuesIn(kUnaskedCases), test::CaseName());

TEST_F(PadMenuPicker, SelectingThisModsMenuOpensItOnTheNextFrame) {
    BusPeer& other = peer("other-mod");
    ASSERT_TRUE(other.publish_menu("menu", "Other"));
    other.answer_calls(0);
    add_menu("Free Camera");
    join();
    open_picker();
    key(kEnter, true);
    advance(10);
    frame();
    EXPECT_FALSE(rt->menus.at(*pm.picker()).open());
    EXPECT_FALSE(rt->menus.at(0).open());
    key(kEnter, false);
    advance(10);
    frame();
    EXPECT_TRUE(rt->menus.at(0).open());
    EXPECT_EQ(seen.pages, 1);
    EXPECT_TRUE(other.calls().empty());
}

// Two menus of this mod alone on the bus: the chord opens the picker, and
// each pick opens the menu picked, not the first.
TEST_F(PadMenuPicker, WithTwoMenusOfThisModAPickOpensTheMenuPicked) {
    add_menu("Free Camera");
    add_menu("Camera Path");
    join();
    open_picker();
    EXPECT_EQ(test::count(pad_lines(), "pad menu: picker with 2 mod menus"), 1);
    EXPECT_EQ(labels(top(*pm.picker())), (std::vector<std::string>{"Camera Path", "Free Camera"}));
    tap(kEnter);
    frames(20);
    EXPECT_FALSE(rt->menus.at(*pm.picker()).open());
    EXPECT_FALSE(rt->menus.at(0).open());
    ASSERT_TRUE(rt->menus.at(1).open());
    EXPECT_EQ(top(1).title.view(), "Camera Path");

    tap(kEscape);
    frames(500);
    ASSERT_FALSE(rt->menus.open_menu().has_value());
    open_picker();
    tap(kDown);
    tap(kEnter);
    frames(20);
    EXPECT_FALSE(rt->menus.at(1).open());
    ASSERT_TRUE(rt->menus.at(0).open());
    EXPECT_EQ(top(0).title.view(), "Free Camera");
}

// ---- The host's hold-back ----

TEST_F(PadMenu, OnTheHostAMenuClosedWithEscapeStillHeldHoldsBackUntilItsRelease) {
    add_menu("Free Camera");
    join();
    frame();
    runtime::Context ctx{*rt, now};
    rt->menus.toggle(ctx, 0, rt->keyboard, rt->pad);
    frames(100);
    key(kEscape, true);
    advance(10);
    frame();
    ASSERT_FALSE(rt->menus.at(0).open());
    size_t closed = held_back.size();
    for (int i = 0; i < 60; ++i) {
        advance(10);
        frame();
        EXPECT_EQ(bus_deadline(), now + 350);
    }
    key(kEscape, false);
    u64 released = now;
    frames(500);
    std::vector<bool> want(60 + 50, false);
    for (size_t f = 0; f < 60 + 34; ++f) want[f] = true;
    EXPECT_EQ(std::vector<bool>(held_back.begin() + closed, held_back.end()), want);
    EXPECT_EQ(bus_deadline(), released + 350);
}

struct OlderMenuCase {
    const char* level;  // null: the other mod is an older one, and this one hosts
    bool holds_on;
};
const OlderMenuCase kOlderMenuCases[] = {{nullptr, true}, {"5", false}};

void PrintTo(const OlderMenuCase& c, std::ostream* os) {
    *os << (c.level != nullptr ? "a newer mod hosts" : "this mod hosts, beside an older mod");
}

class PadMenuOlderMenu : public PadMenu, public ::testing::WithParamInterface<OlderMenuCase> {};

TEST_P(PadMenuOlderMenu, TheHostHoldsBackForAnOlderModsMenuWhileItsKeyIsDown) {
    const OlderMenuCase& c = GetParam();
    BusPeer& other = peer("other-mod");
    ASSERT_TRUE(other.publish_menu("menu", "Other"));
    if (c.level != nullptr) ASSERT_TRUE(other.publish(4, "pad_host", c.level));
    add_menu("Free Camera");
    join();
    frame();
    ASSERT_EQ(pm.hosts(), c.holds_on);
    // The other mod's menu is open, then closed by Escape, which stays down.
    for (int i = 0; i < 20; ++i) {
        BusPeer::raise_hold_back(kBus, now + 350);
        advance(10);
        frame();
    }
    key(kEscape, true);
    u64 closed = now;
    size_t from = held_back.size();
    frames(1000);
    key(kEscape, false);
    u64 released = now;
    frames(1000);
    std::vector<u64> held;
    for (size_t f = from; f < held_back.size(); ++f)
        if (held_back[f]) held.push_back(10 * (f - from + 1));
    if (c.holds_on) {
        ASSERT_FALSE(held.empty());
        // Every frame from the close on, without a gap, up to the release
        // and less than 350 ms beyond.
        for (size_t i = 0; i < held.size(); ++i) EXPECT_EQ(held[i], 10 * (i + 1));
        EXPECT_GE(closed + held.back(), released);
        EXPECT_LT(closed + held.back(), released + 350);
        EXPECT_GT(bus_deadline(), released);
    } else {
        // Only the host stands in for the others; the deadline stays the
        // other mod's last.
        EXPECT_TRUE(held.empty());
        EXPECT_EQ(bus_deadline(), closed - 10 + 350);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PadMenuOlderMenu, ::testing::ValuesIn(kOlderMenuCases), test::CaseName());

// ---- The controller forwarded for older mods ----

TEST_F(PadMenu, TheHostForwardsTheControllerToOlderModsWhileAMenuHoldsBack) {
    sim::GameInputSim gameinput;
    gameinput.add_module();
    // Buttons that keep no menu's hold-back going.
    gameinput.state.buttons = sim::gameinput_flags::kY;
    BusPeer& older = peer("older-mod");
    ASSERT_TRUE(older.publish_menu("menu", "Older Mod"));
    add_menu("Free Camera");
    join();
    chord(raw::kX);
    frame();
    // Nothing while no menu holds the game back.
    EXPECT_EQ(BusPeer::controller(kBus), 0u);
    // The other mod's menu, closed with nothing held: 100 ms of its
    // hold-back left.
    BusPeer::raise_hold_back(kBus, now + 100);
    advance(10);
    frame();
    EXPECT_EQ(BusPeer::controller(kBus), now << 16 | 0xC000);
    // A key down: the time alone.
    key(kKeyW, true);
    advance(10);
    frame();
    EXPECT_EQ(BusPeer::controller(kBus), now << 16);
    key(kKeyW, false);
    advance(10);
    frame();
    EXPECT_EQ(BusPeer::controller(kBus), now << 16 | 0xC000);
    // The deadline passed: the time alone once, then the field is left as
    // it is.
    frames(70);
    u64 stopped = BusPeer::controller(kBus);
    EXPECT_EQ(stopped & 0xFFFF, 0u);
    EXPECT_EQ(stopped >> 16, 100'000u + 100);
    BusPeer::set_controller(kBus, 0x1234);
    frames(100);
    EXPECT_EQ(BusPeer::controller(kBus), 0x1234u);
}

TEST_F(PadMenu, NothingIsForwardedWithoutOlderMods) {
    BusPeer& newer = peer("newer-mod");
    ASSERT_TRUE(newer.publish_menu("menu", "Newer Mod"));
    ASSERT_TRUE(newer.publish_pad("3", "View + DPadDown;600"));
    add_menu("Free Camera");
    join();
    chord(raw::kA);
    frame();
    ASSERT_TRUE(pm.hosts());
    BusPeer::raise_hold_back(kBus, now + 500);
    frames(600);
    EXPECT_EQ(BusPeer::controller(kBus), 0u);
}

}  // namespace
}  // namespace orvix
