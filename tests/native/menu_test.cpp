// The mod menu: opening and closing with their lines, the keyboard and
// controller read into menu inputs (held buttons, the chord, auto-repeat, one
// press read through both paths), hotkeys while open, navigation with the
// ten-row window and search typing, the hold-back of the game's controls, and
// the view sent to the menu movie only when it changed.
#include "runtime/ui/menu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "rt/log.h"
#include "runtime/game/controls.h"
#include "runtime/core.h"
#include "runtime/registry.h"
#include "sim/bus_peer.h"
#include "tests/native/game_fixture.h"
#include "tests/native/held_back_controls.h"

namespace orvix {
namespace {

using runtime::MenuEvent;
using runtime::MenuInput;
using runtime::Page;
using runtime::PageStack;
using runtime::Row;
using runtime::RowKind;

// Virtual keys, as Windows numbers them.
constexpr u8 kBackspace = 0x08;
constexpr u8 kEnter = 0x0D;
constexpr u8 kShift = 0x10;
constexpr u8 kEscape = 0x1B;
constexpr u8 kSpace = 0x20;
constexpr u8 kDownKey = 0x28;
constexpr u8 kKeyM = 0x4D;
constexpr u8 kF10 = 0x79;

// The first of the bus region's addresses.
constexpr uptr kBus = 0x4F5256000000;

// Controller buttons in the XInput layout.
constexpr u16 kDPadDown = 0x0002;
constexpr u16 kView = 0x0020;
constexpr u16 kLB = 0x0100;
constexpr u16 kA = 0x1000;
constexpr u16 kB = 0x2000;
constexpr u16 kX = 0x4000;

// What the providers of a test saw.
struct Recorder {
    // Events in the text form their formatter gives, such as "Select(7, 1)", so a test can compare
    // the whole sequence, order included, with one vector.
    std::vector<std::string> events;
    // The number handed to page() at each request. Its length also tells how often providers were
    // asked for a page, which several tests use to show that an open was turned down before
    // reaching the provider.
    std::vector<u32> opened_as;
    int closes = 0;
    int frames = 0;
};

class TestProvider : public runtime::MenuProvider {
public:
    using Root = std::function<Result<Page>()>;
    using OnEvent = std::function<Status(PageStack&, const MenuEvent&)>;

    TestProvider(Recorder& r, Root root, OnEvent on_event)
        : r_(r), root_(std::move(root)), on_event_(std::move(on_event)) {}

    // The request is recorded before `root_` runs, so one that ends in an error still counts in
    // `opened_as`.
    Result<Page> page(runtime::Context&, u32 number) override {
        r_.opened_as.push_back(number);
        return root_();
    }
    // The event is recorded before the callback runs, so it stays in the list when the callback
    // returns an error or empties the page stack. An empty `on_event_` means the test has no
    // answer of its own and the event is accepted.
    Status on_event(runtime::Context&, PageStack& pages, const MenuEvent& event) override {
        r_.events.emplace_back(fmt::format("{}", event).view());
        if (on_event_) return on_event_(pages, event);
        return ok();
    }
    void on_close(runtime::Context&) override { ++r_.closes; }
    void on_frame(runtime::Context&, u64) override { ++r_.frames; }

private:
    Recorder& r_;
    Root root_;
    OnEvent on_event_;
};

// The parameter order differs from the fields of Row: `kind` comes second here because the tests
// often give a kind without a value, while Row takes it last.
Row row(std::string_view label, RowKind kind = RowKind::value, std::string_view value = "",
        std::string_view description = "") {
    return Row{label, value, description, kind};
}

// A page of `n` value rows labelled "Row 0", "Row 1", ...
Page rows_page(u32 n, u32 id = 7, u8 notify = 0) {
    // `id` is the first number in the events a page causes, as the 7 in "Toggle(7, 0, true)".
    // `notify` picks which events the provider gets: the tests below expect Hover with 1, Adjust
    // and Back with 1 or 2, and none of the three with 0.
    Page p;
    p.title = "Test";
    for (u32 i = 0; i < n; ++i) p.rows.push(row(fmt::format("Row {}", i)));
    p.id = id;
    p.notify = notify;
    return p;
}

// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. For "é", the
// bytes C3 A9, C3 masked with C0 gives C0 and counts, A9 gives 80 and doesn't, so the result is 1.
size_t characters_of(std::string_view s) {
    size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Shows the inputs still queued in a menu. It is useful between read_inputs and the menu's frame
// step, since that step consumes the queue.
std::vector<std::string> inputs_of(const runtime::Menu& m) {
    std::vector<std::string> out;
    for (const MenuInput& i : m.inputs()) out.emplace_back(fmt::format("{}", i).view());
    return out;
}

class Menu : public test::GameFixture {
protected:
    void SetUp() override {
        log::open_for_mod(true, 0, "test-mod");
        // The host clock counts microseconds while `now` counts milliseconds, hence the factor of
        // 1000. advance() keeps the two in step the same way.
        w.host().set_time_us(now * 1000);
        rt = mem::make<runtime::Runtime>();
        // Action 0 opens the first menu (F10), action 1 the second, action 2 is
        // any other Action.
        for (int i = 0; i < 3; ++i) hotkeys.push(keys::HotkeyState{});
        // The first three numbers of a Combo are its Ctrl, Shift and Alt flags, as the cases
        // further down show. The fourth is a key number of its own numbering, not a virtual key:
        // F10 is 80 here but 0x79 in the keyboard snapshot.
        hotkeys[0].binding.combos.push(keys::Combo{0, 0, 0, 80});  // F10
    }
    void TearDown() override {
        mem::destroy(rt);
        runtime::reset_menus_for_tests();
        GameFixture::TearDown();
    }

    // Registers a provider that writes to `rec` and ties it to the hotkey slot `action`. The
    // result is the number that toggle() and menus.at() take, counted from 0 in the order of
    // adding.
    u32 add(TestProvider::Root root, TestProvider::OnEvent on_event = {}, u32 action = 0) {
        return menus.add(mem::boxed<TestProvider>(rec, std::move(root), std::move(on_event)), action);
    }
    u32 add_page(Page p, TestProvider::OnEvent on_event = {}) {
        // The lambda keeps its own page and hands out a copy per call, so a menu opened twice
        // starts from the same untouched page both times.
        return add([p]() -> Result<Page> { return Page(p); }, std::move(on_event));
    }

    // A menu whose root page is whatever `root` holds when it opens.
    u32 add_root(u32 action = 0, TestProvider::OnEvent on_event = {}) {
        // `root` is read when the menu opens, not when it is added, so a table-driven test can add
        // one menu and give it a new page per case. The menu gets a copy: a later change to `root`
        // doesn't reach an open menu, which has to be changed through its pages().
        return add([this]() -> Result<Page> { return Page(root); }, std::move(on_event), action);
    }

    // Made anew for each call so that it carries the current `now`.
    runtime::Context ctx() { return runtime::Context{*rt, now}; }
    // The keyboard and pad are passed as they stand at this moment, because whatever is held while
    // the menu opens must not act as a press until it has been let go.
    void toggle(u32 number) {
        runtime::Context c = ctx();
        menus.toggle(c, number, keyboard, pad);
    }
    // The menus' part of one tick, in the tick's order.
    void frame() {
        // The movie moves on before the menus run, so a movie that turns ready in this step can
        // take its view in the same frame. Inputs are read before menus.frame uses them, which
        // lets a press act in the frame it arrives. The hold-back also runs before menus.frame, so
        // a frame in which Escape closes the menu still holds the controls back.
        g.movie_system.advance_frame();
        menus.read_inputs(now, keyboard, pad);
        menus.hold_back(now, keyboard, pad, hotkeys.span());
        runtime::Context c = ctx();
        menus.frame(c);
    }
    void advance(u64 ms) {
        now += ms;
        w.host().set_time_us(now * 1000);
    }
    // The high bit of the byte marks a key as down, as in the Windows keyboard state array.
    void key(u8 vk, bool down) { keyboard.vk[vk] = down ? 0x80 : 0; }
    // A key down for one 10 ms frame, then up for the next.
    void tap(u8 vk) {
        // The second frame, with the key up, is needed for the next tap of the same key to count
        // as a new press. One tap moves the clock by 20 ms in all.
        key(vk, true);
        frame();
        advance(10);
        key(vk, false);
        frame();
        advance(10);
    }
    // Opens the menu and runs frames until its movie shows the first view.
    void open_shown(u32 number) {
        toggle(number);
        // Ten frames at most, so a movie that never takes a view ends in a failed assertion and
        // not in an endless loop.
        for (int i = 0; i < 10 && !menus.at(number).last_view(); ++i) {
            frame();
            advance(10);
        }
        // A failed ASSERT in a helper returns from the helper only. The calling test carries on,
        // marked as failed.
        ASSERT_TRUE(menus.at(number).last_view().has_value());
    }
    // The arguments of the last "root.orvix_set" as the game received them.
    std::vector<std::string> last_set() {
        // Turns each argument into text by its kind: 1 becomes "null", 3 the integer, anything
        // else its string. The result is empty when no view was sent, so a test that indexes it
        // has to have shown a view first.
        std::vector<sim::MovieSystem::Invoke> sets = g.movie_system.invokes_of("root.orvix_set");
        std::vector<std::string> out;
        if (sets.empty()) return out;
        for (const sim::MovieSystem::SeenArg& a : sets.back().args) {
            if (a.kind == 1) {
                out.push_back("null");
            } else if (a.kind == 3) {
                out.push_back(std::to_string(a.integer));
            } else {
                out.push_back(a.text);
            }
        }
        return out;
    }
    // Counts calls made to the movie, including those it refused.
    size_t sets() { return g.movie_system.invokes_of("root.orvix_set").size(); }
    // The notices the menus show from now on, in order.
    std::vector<std::string>& keep_notices() {
        // Static, so the lambda can reach it without a capture. As it outlives a single test, it
        // is cleared at each call, and the notices of an earlier test don't show up in the next.
        static std::vector<std::string> notices;
        notices.clear();
        menus.set_notifier([](std::string_view text) { notices.emplace_back(text); });
        return notices;
    }
    // The page on top of the first menu's stack. The stack must hold at least one page, so call it
    // while that menu is open.
    const Page& top() { return menus.at(0).pages()[menus.at(0).pages().size() - 1]; }
    // Replaces the whole controller state, so buttons missing from `mask` are released. The
    // controller stays connected afterwards: buttons(0) means an idle one, not an absent one.
    void buttons(u16 mask, i16 lx = 0, i16 ly = 0) {
        pad.xinput = pad::Values{mask, lx, ly, 0, 0};
        pad.xinput_connected = true;
    }
    // rfind with position 0 tests for a prefix. It lets through both "menu opened; ..." and the
    // lines that start with "menu: ".
    std::vector<std::string> menu_lines() {
        std::vector<std::string> out;
        for (const std::string& l : lines())
            if (l.rfind("menu", 0) == 0) out.push_back(l);
        return out;
    }

    // Owned by the fixture through a raw pointer: made in SetUp, destroyed in TearDown, and lent
    // to each Context.
    runtime::Runtime* rt = nullptr;
    runtime::Menus menus;
    Recorder rec;
    Page root;
    // The index is the action number, the same number that add() takes and that a RunList holds.
    Vec<keys::HotkeyState> hotkeys;
    keys::Snapshot keyboard;
    pad::Snapshot pad;
    u64 now = 100'000;
};

// ---- The keyboard mapping ----

TEST_F(Menu, EveryMappedKeyGivesItsInputWithAndWithoutShift) {
    struct Case {
        u8 vk;
        const char* plain;
        const char* shifted;
    };
    // The numpad doubles as a direction pad here: 8, 2, 4 and 6 move, 5 selects and 0 goes back.
    // Shift changes letters and the minus of the main row, which becomes an underscore. The digits
    // of the main row and the minus of the numpad stay as they are.
    const Case cases[] = {
        {0x08, "Erase", "Erase"},       {0x0D, "Select", "Select"},     {0x65, "Select", "Select"},
        {0x1B, "Back", "Back"},         {0x60, "Back", "Back"},         {0x20, "Char(' ')", "Char(' ')"},
        {0x21, "PageUp", "PageUp"},     {0x22, "PageDown", "PageDown"}, {0x25, "Left", "Left"},
        {0x64, "Left", "Left"},         {0x26, "Up", "Up"},             {0x68, "Up", "Up"},
        {0x27, "Right", "Right"},       {0x66, "Right", "Right"},       {0x28, "Down", "Down"},
        {0x62, "Down", "Down"},         {0x6E, "Char('.')", "Char('.')"}, {0xBE, "Char('.')", "Char('.')"},
        {0xBC, "Char(',')", "Char(',')"}, {0xBD, "Char('-')", "Char('_')"}, {0x6D, "Char('-')", "Char('-')"},
        {0x30, "Char('0')", "Char('0')"}, {0x39, "Char('9')", "Char('9')"}, {0x41, "Char('a')", "Char('A')"},
        {0x5A, "Char('z')", "Char('Z')"},
    };
    for (const Case& c : cases) {
        for (bool shift : {false, true}) {
            std::optional<MenuInput> in = runtime::key_input(c.vk, shift);
            ASSERT_TRUE(in.has_value()) << int(c.vk);
            EXPECT_EQ(std::string(fmt::format("{}", *in).view()), shift ? c.shifted : c.plain) << int(c.vk);
        }
    }
    // Keys that drive no menu: Tab, the other numpad digits, F-keys, Delete,
    // Home, the modifiers.
    for (u8 vk : {0x09, 0x61, 0x63, 0x67, 0x69, 0x6A, 0x6B, 0x6F, 0x70, 0x79, 0x2E, 0x24, 0x10, 0x11, 0x12})
        EXPECT_FALSE(runtime::key_input(vk, false).has_value()) << int(vk);
}

TEST_F(Menu, InputCodesAndTheirDebugForm) {
    struct Case {
        u32 code;
        const char* text;
    };
    // The commands start at 0x110000, one past the last Unicode code point 0x10FFFF, so one
    // integer can hold either a command or a typed character without a clash. 0xE9 checks that a
    // character beyond ASCII is printed as UTF-8.
    const Case cases[] = {
        {0x110000, "Up"},     {0x110001, "Down"},  {0x110002, "PageUp"}, {0x110003, "PageDown"},
        {0x110004, "Left"},   {0x110005, "Right"}, {0x110006, "Select"}, {0x110007, "Back"},
        {0x110009, "Erase"},  {0x61, "Char('a')"}, {0xE9, "Char('é')"},
    };
    for (const Case& c : cases) EXPECT_EQ(std::string(fmt::format("{}", MenuInput{c.code}).view()), c.text);
}

// ---- Opening and closing ----

TEST_F(Menu, OpeningWritesThePadSummaryAndClosingSendsClosed) {
    u32 first = add_page(rows_page(3));
    toggle(first);
    EXPECT_TRUE(menus.at(first).open());
    EXPECT_EQ(rec.opened_as, std::vector<u32>{0});
    EXPECT_EQ(menus.open_menu(), std::optional<u32>(0));
    // No frame runs in this test: the page request, the opening line and the Closed event all come
    // from toggle() itself. The "menu: closed" line is absent from the expected lines because it
    // is written by a later frame step.
    toggle(first);
    EXPECT_FALSE(menus.at(first).open());
    EXPECT_EQ(rec.events, std::vector<std::string>{"Closed"});
    EXPECT_EQ(menu_lines(), std::vector<std::string>{
                                "menu opened; pad sources: xinput/bus none, gameinput untried, game pad none, "
                                "keyboard idle"});
}

TEST_F(Menu, ASecondMenusOpenDoesNothingWhileOneIsOpen) {
    u32 first = add_page(rows_page(3));
    u32 second = add([]() -> Result<Page> { return rows_page(1, 9); }, {}, 1);
    toggle(first);
    toggle(second);
    EXPECT_TRUE(menus.at(first).open());
    EXPECT_FALSE(menus.at(second).open());
    // A single entry shows that the second provider wasn't even asked for its page.
    EXPECT_EQ(rec.opened_as, std::vector<u32>{0});
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(menus.open_menu(), std::optional<u32>(0));
}

TEST_F(Menu, AProviderThatCantGiveItsPageLeavesTheMenuClosed) {
    u32 first = add([]() -> Result<Page> { return Error::failed("no settings"); });
    toggle(first);
    EXPECT_FALSE(menus.at(first).open());
    // The provider's error text ends up in the line, and no "menu opened" line is written for an
    // open that failed.
    EXPECT_EQ(menu_lines(), std::vector<std::string>{"menu: can't open: failed: no settings"});
}


TEST_F(Menu, ClosingAndTheClosedNoticeOnTheNextMenusStep) {
    root = rows_page(3);
    u32 first = add_root();
    open_shown(first);
    int frames_open = rec.frames;
    EXPECT_GT(frames_open, 0);
    toggle(first);
    // Closing through toggle() doesn't call on_close at once; the next frame step does. Two frames
    // follow to show that the call comes once and that on_frame stops with the close.
    EXPECT_EQ(rec.closes, 0);
    frame();
    frame();
    EXPECT_EQ(rec.closes, 1);
    EXPECT_EQ(rec.frames, frames_open);
    EXPECT_EQ(test::count(lines(), "menu: closed"), 1);
    // The movie is told to hide once, and the view is forgotten.
    EXPECT_EQ(g.movie_system.invokes_of("root.orvix_hide").size(), 1u);
    EXPECT_FALSE(menus.at(first).last_view().has_value());
}

// ---- Navigation ----

TEST_F(Menu, MovesWrapAndTheWindowFollows) {
    struct Case {
        u32 rows;
        u32 selected;
        u32 scroll;
        u8 vk;
        u32 want_selected;
        u32 want_scroll;
    };
    // The single moves wrap, while the page moves go ten rows and stop at the ends. The window
    // then shifts just far enough to show the selected row, and never starts later than the row
    // count less ten. With 25 rows, going from 9 to 10 gives scroll 10 - 9 = 1. Going from 22 to
    // 23 with scroll 20 needs no shift, but the limit 25 - 10 = 15 pulls the window back.
    const Case cases[] = {
        {5, 0, 0, 0x26, 4, 0},     // Up on the first row: the last
        {5, 4, 0, 0x28, 0, 0},     // Down on the last: the first
        {25, 20, 11, 0x22, 24, 15},  // PageDown from 20: 24, the window at 15
        {25, 3, 0, 0x21, 0, 0},    // PageUp from 3: 0
        {25, 15, 12, 0x21, 5, 5},  // PageUp above the window: it starts at the row
        {25, 0, 0, 0x26, 24, 15},  // Up from the first: the window shows the end
        {25, 24, 15, 0x28, 0, 0},  // Down from the last: back to the top
        {25, 9, 0, 0x28, 10, 1},   // one below the window
        {8, 2, 0, 0x22, 7, 0},     // PageDown on a short page: the last row
        {25, 22, 20, 0x28, 23, 15},  // a window past the end is brought back
        {0, 0, 0, 0x28, 0, 0},     // no rows: nothing moves
    };
    u32 menu = add_root();
    for (const Case& c : cases) {
        // The start position is set on `root` before the toggle, since the menu copies the page as
        // it opens.
        root = rows_page(c.rows);
        root.selected = c.selected;
        root.scroll = c.scroll;
        toggle(menu);
        frame();
        tap(c.vk);
        ASSERT_TRUE(menus.at(menu).open());
        EXPECT_EQ(top().selected, c.want_selected) << c.rows << " rows from " << c.selected;
        EXPECT_EQ(top().scroll, c.want_scroll) << c.rows << " rows from " << c.selected;
        // The menu has to be closed again, with a frame for the close to finish, or the next
        // case's toggle would close it instead of opening the new page.
        toggle(menu);
        frame();
    }
}

TEST_F(Menu, HoverOnlyOnHoveringPagesAdjustOnNotifyingOnes) {
    u32 menu = add_root();
    struct Case {
        u8 notify;
        std::vector<std::string> events;
    };
    // Down, Right and Left are pressed in each case. With notify 0 the selection still moves, but
    // the provider hears nothing. With 2 the move stays silent and the two adjustments are
    // reported. Hover names the page and the new row, Adjust the page and the direction.
    const Case cases[] = {
        {0, {}},
        {1, {"Hover(7, 1)", "Adjust(7, right)", "Adjust(7, left)"}},
        {2, {"Adjust(7, right)", "Adjust(7, left)"}},
    };
    for (const Case& c : cases) {
        root = rows_page(4, 7, c.notify);
        rec.events.clear();
        toggle(menu);
        frame();
        tap(kDownKey);
        tap(0x27);  // Right
        tap(0x25);  // Left
        EXPECT_EQ(rec.events, c.events) << int(c.notify);
        toggle(menu);
        frame();
    }
}

TEST_F(Menu, SelectTicksACheckboxBeforeTheProviderAnswers) {
    root = rows_page(0);
    root.rows.push(row("Freeze", RowKind::checkbox_off));
    root.rows.push(row("Speed", RowKind::value, "8.0"));
    root.rows.push(row("More", RowKind::link));
    std::vector<RowKind> seen;
    u32 menu = add_root(0, [&](PageStack& pages, const MenuEvent& e) {
        // Closed concerns no row, so it adds nothing to `seen`.
        if (e.kind == MenuEvent::Kind::Closed) return ok();
        // Reads the row while the event is being handled. That proves the order: the kind is
        // already checkbox_on when "Toggle(7, 0, true)" arrives, so a provider sees the new state
        // in the page and not the old one.
        seen.push_back(pages[0].rows[pages[0].selected].kind);
        return ok();
    });
    open_shown(menu);
    // Pressed by hand and not with tap(), because tap() would run a second frame and hide whether
    // the tick was drawn in the very frame of the press.
    key(kEnter, true);
    frame();
    // Drawn ticked in the same frame.
    EXPECT_EQ(last_set()[3], "1\tFreeze\t\na\tSpeed\t8.0\ns\tMore\t");
    key(kEnter, false);
    frame();
    tap(kEnter);
    tap(kDownKey);
    tap(kEnter);
    tap(kDownKey);
    tap(kEnter);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"Toggle(7, 0, true)", "Toggle(7, 0, false)", "Select(7, 1)",
                                                    "Select(7, 2)"}));
    EXPECT_EQ(seen, (std::vector<RowKind>{RowKind::checkbox_on, RowKind::checkbox_off, RowKind::value,
                                          RowKind::link}));
    // Nothing to select on a page without rows.
    root = rows_page(0);
    // The open menu still has its own copy of the earlier page, so it is closed and opened again
    // to take the new one. The events are cleared after the close to drop its Closed.
    toggle(menu);
    frame();
    rec.events.clear();
    toggle(menu);
    frame();
    ASSERT_TRUE(menus.at(menu).open());
    tap(kEnter);
    EXPECT_TRUE(rec.events.empty());
}

TEST_F(Menu, BackPopsAndClosesWithTheRightEvents) {
    struct Case {
        u8 sub_notify;
        u8 root_notify;
        std::vector<std::string> events;
    };
    // Popping a page reports Back with that page's id if its notify is 1 or 2. Leaving the last
    // page always ends in Closed in these cases, whatever its notify: with 1 and 1 the root gives
    // "Closed" and no "Back(7)".
    const Case cases[] = {
        {2, 0, {"Back(9)", "Closed"}},
        {0, 0, {"Closed"}},
        {0, 2, {"Closed"}},
        {1, 1, {"Back(9)", "Closed"}},
    };
    u32 menu = add_root();
    for (const Case& c : cases) {
        root = rows_page(2, 7, c.root_notify);
        rec.events.clear();
        toggle(menu);
        frame();
        // Pushed straight onto the live stack, which stands in for a provider opening a sub-page
        // and adds no event of its own.
        menus.at(menu).pages().push(rows_page(3, 9, c.sub_notify));
        tap(kEscape);
        EXPECT_EQ(menus.at(menu).pages().size(), 1u);
        tap(kEscape);
        EXPECT_FALSE(menus.at(menu).open());
        EXPECT_EQ(rec.events, c.events) << int(c.sub_notify) << " " << int(c.root_notify);
    }
}

TEST_F(Menu, EraseOnAnEmptySearchIsBack) {
    root = rows_page(2, 7, 2);
    u32 menu = add_root();
    toggle(menu);
    frame();
    Page sub = rows_page(3, 9, 2);
    sub.search = Text("");
    menus.at(menu).pages().push(std::move(sub));
    // With nothing to erase, Backspace pops the page as Escape would, and notify 2 makes the pop
    // report Back(9).
    tap(kBackspace);
    EXPECT_EQ(menus.at(menu).pages().size(), 1u);
    EXPECT_EQ(rec.events, std::vector<std::string>{"Back(9)"});
    // A backspace on the root without a search field closes.
    tap(kBackspace);
    EXPECT_FALSE(menus.at(menu).open());
    EXPECT_EQ(rec.events, (std::vector<std::string>{"Back(9)", "Closed"}));
}

TEST_F(Menu, SearchTypingStopsAtFortyCharactersAndSkipsALeadingSpace) {
    root = rows_page(30);
    root.search = Text("");
    root.selected = 12;
    root.scroll = 5;
    u32 menu = add_root();
    toggle(menu);
    frame();
    tap(kSpace);
    EXPECT_TRUE(rec.events.empty());
    // Every digit and letter in one frame: 36 characters, in key order.
    for (u8 vk = 0x30; vk <= 0x39; ++vk) key(vk, true);
    for (u8 vk = 0x41; vk <= 0x5A; ++vk) key(vk, true);
    // All 36 keys are new presses in one frame, so this also shows that the input queue holds at
    // least that many and keeps them in order of virtual key: digits first, then letters.
    frame();
    advance(10);
    // A fresh snapshot releases all the keys at once. The frame after it lets the menu see them
    // up, without which the second round of A to E would not count as presses.
    keyboard = keys::Snapshot{};
    frame();
    advance(10);
    // Typing changes which rows match, so the selection and window go back to the top, here from
    // row 12 and scroll 5.
    EXPECT_EQ(top().selected, 0u);
    EXPECT_EQ(top().scroll, 0u);
    // Then a space (no longer leading), and Shift with A to E: the fifth
    // would be the 41st.
    tap(kSpace);
    key(kShift, true);
    for (u8 vk = 0x41; vk <= 0x45; ++vk) key(vk, true);
    frame();
    advance(10);
    keyboard = keys::Snapshot{};
    frame();
    // One event for each character taken: 36 digits and letters, one space and three capitals make
    // 40. The leading space and the characters past the limit gave none.
    ASSERT_EQ(rec.events.size(), 40u);
    EXPECT_EQ(rec.events.front(), "Search(\"0\", 7)");
    EXPECT_EQ(rec.events.back(), "Search(\"0123456789abcdefghijklmnopqrstuvwxyz ABC\", 7)");
    EXPECT_EQ(top().search->view(), "0123456789abcdefghijklmnopqrstuvwxyz ABC");
    // Erase takes the last character off.
    rec.events.clear();
    tap(kBackspace);
    EXPECT_EQ(rec.events, std::vector<std::string>{"Search(\"0123456789abcdefghijklmnopqrstuvwxyz AB\", 7)"});
}

TEST_F(Menu, CharactersCountAsCharactersNotBytes) {
    root = rows_page(1);
    root.search = Text("");
    // 39 characters but 78 bytes. A limit counted in bytes would already be passed, yet "a" must
    // still fit as the 40th character and "b" be refused, which is why one event is expected.
    for (int i = 0; i < 39; ++i) root.search->append("é");
    u32 menu = add_root();
    toggle(menu);
    frame();
    tap(0x41);
    tap(0x42);
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(characters_of(*top().search), 40u);
    tap(kBackspace);
    tap(kBackspace);
    // The first backspace takes the "a". The second must remove both bytes of an "é", leaving 38
    // whole characters of two bytes each.
    EXPECT_EQ(top().search->size(), 38u * 2);
}

TEST_F(Menu, AProviderErrorIsLoggedAndTheMenuStaysOpen) {
    root = rows_page(2);
    // This provider refuses whatever it is sent, so the single Enter below should give exactly one
    // line in the log.
    u32 menu = add_root(0, [](PageStack&, const MenuEvent&) -> Status { return Error::failed("no such row"); });
    toggle(menu);
    frame();
    tap(kEnter);
    EXPECT_TRUE(menus.at(menu).open());
    EXPECT_EQ(test::count(lines(), "menu: failed: no such row"), 1);
}

TEST_F(Menu, AProviderThatPopsEveryPageClosesTheMenu) {
    root = rows_page(2);
    u32 menu = add_root(0, [](PageStack& pages, const MenuEvent& e) -> Status {
        if (e.kind == MenuEvent::Kind::Select) pages.clear();
        return ok();
    });
    toggle(menu);
    frame();
    // Both keys go down in the same frame. They are queued by virtual key, Enter (0x0D) before
    // Down (0x28), so Down is still waiting when the provider clears the stack.
    key(kEnter, true);
    key(kDownKey, true);
    frame();
    EXPECT_FALSE(menus.at(menu).open());
    // The Down after the Select is dropped with the queue.
    EXPECT_EQ(rec.events, std::vector<std::string>{"Select(7, 0)"});
    // Here the close happens inside the frame step, so on_close has come by the end of the same
    // frame. After a toggle() it takes another frame.
    EXPECT_EQ(rec.closes, 1);
}

// ---- Reading the keyboard and the controller ----

TEST_F(Menu, KeysDownAtOpeningCountOnlyOncePressedAgain) {
    root = rows_page(5);
    u32 menu = add_root();
    // Down is set before the toggle, so the menu notes it as held from the start. It needs a frame
    // with the key up before a new press is taken.
    key(kDownKey, true);
    toggle(menu);
    frame();
    frame();
    EXPECT_EQ(top().selected, 0u);
    key(kDownKey, false);
    frame();
    tap(kDownKey);
    EXPECT_EQ(top().selected, 1u);
}

TEST_F(Menu, ButtonsHeldAtOpeningCountOnlyOnceReleased) {
    root = rows_page(5);
    u32 menu = add_root();
    buttons(kA | kDPadDown);
    toggle(menu);
    // Fifty frames cover 500 ms, longer than the 350 ms after which a held direction repeats. The
    // buttons held at opening must give neither a first press nor a repeat.
    for (int i = 0; i < 50; ++i) {
        frame();
        advance(10);
    }
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(top().selected, 0u);
    // A released, D-pad down still held: the stick leaning down is a new
    // source of Down.
    buttons(kDPadDown, 0, -20000);
    frame();
    EXPECT_EQ(top().selected, 1u);
    buttons(0);
    frame();
    advance(200);
    // A was released in the meantime, so it counts now, and it selects row 1, where the stick left
    // the selection. The page has notify 0, so that move itself added no event.
    buttons(kA);
    frame();
    EXPECT_EQ(rec.events, std::vector<std::string>{"Select(7, 1)"});
}

TEST_F(Menu, StickDirectionsCountBeyondSixteenThousand) {
    struct Case {
        i16 lx;
        i16 ly;
        const char* input;  // nullptr: nothing
    };
    // The threshold is exclusive in all four directions: 16000 is still rest, 16001 is a push.
    // Positive `ly` is up, as in XInput.
    const Case cases[] = {
        {0, 16000, nullptr}, {0, 16001, "Up"},     {0, -16000, nullptr}, {0, -16001, "Down"},
        {16000, 0, nullptr}, {16001, 0, "Right"},  {-16000, 0, nullptr}, {-16001, 0, "Left"},
    };
    root = rows_page(3, 7, 2);
    u32 menu = add_root();
    toggle(menu);
    for (const Case& c : cases) {
        buttons(0, c.lx, c.ly);
        // Called directly so the queue can be looked at before it is used. The frame() below then
        // consumes the input, leaving the queue empty for the next case.
        menus.read_inputs(now, keyboard, pad);
        std::vector<std::string> want;
        if (c.input != nullptr) want.push_back(c.input);
        EXPECT_EQ(inputs_of(menus.at(menu)), want) << c.lx << "," << c.ly;
        frame();
        advance(200);
        buttons(0);
        frame();
        advance(200);
    }
}

TEST_F(Menu, ControllerButtonsGiveTheirInputsAndTheOthersNothing) {
    root = rows_page(3, 7, 2);
    u32 menu = add_root();
    toggle(menu);
    frame();
    // D-pad up and down, LB, RB, A, B, and the rest that give nothing.
    buttons(0x0001 | 0x0002 | 0x0004 | 0x0008 | 0x0100 | 0x0200 | 0x1000 | 0x2000 | 0x4000 | 0x8000 | 0x0010 |
            0x0020 | 0x0040 | 0x0080);
    menus.read_inputs(now, keyboard, pad);
    // The order is that of the menu's own mapping, not of the button bits: A and B come before LB
    // and RB although their bits are higher. The test stops at the queue, since running the frame
    // would make B close the menu.
    EXPECT_EQ(inputs_of(menus.at(menu)),
              (std::vector<std::string>{"Up", "Down", "Left", "Right", "Select", "Back", "PageUp", "PageDown"}));
}

TEST_F(Menu, TheChordInForceIsHeldAndNeverNavigates) {
    runtime::set_chord_in_force(kView | kDPadDown);
    root = rows_page(5);
    u32 menu = add_root();
    toggle(menu);
    frame();
    advance(10);
    buttons(kView | kDPadDown);
    // 600 ms, again past the 350 ms repeat delay, so a chord that only lost its first press but
    // still repeated would be caught.
    for (int i = 0; i < 60; ++i) {
        frame();
        advance(10);
    }
    // View let go first: D-pad down stays held until it is released too.
    buttons(kDPadDown);
    frame();
    advance(10);
    EXPECT_EQ(top().selected, 0u);
    // Once all buttons are up the hold ends, and D-pad down alone navigates again although the
    // chord is still in force.
    buttons(0);
    frame();
    advance(200);
    buttons(kDPadDown);
    frame();
    EXPECT_EQ(top().selected, 1u);
}

TEST_F(Menu, HeldDirectionsRepeatAfter350MsThenEvery90MsAndAAndBNever) {
    // With notify 1 each move sends a Hover, so a growing event list marks the frames in which the
    // selection moved.
    root = rows_page(40, 7, 1);
    u32 menu = add_root();
    toggle(menu);
    frame();
    advance(10);
    u64 pressed = now;
    std::vector<u64> moves;
    buttons(kDPadDown);
    for (int i = 0; i < 66; ++i) {  // 650 ms of 10 ms frames
        size_t before = rec.events.size();
        frame();
        if (rec.events.size() != before) moves.push_back(now - pressed);
        advance(10);
    }
    // The press acts at 0, the first repeat comes at 350, then 350 + 90 = 440, 530 and 620. The
    // next would fall at 710, after the last frame at 650. Five moves end on row 5.
    EXPECT_EQ(moves, (std::vector<u64>{0, 350, 440, 530, 620}));
    EXPECT_EQ(top().selected, 5u);

    buttons(0);
    frame();
    advance(200);
    rec.events.clear();
    buttons(kA);
    // A whole second with A held, well past the delay and several repeat periods, must give one
    // Select.
    for (int i = 0; i < 100; ++i) {
        frame();
        advance(10);
    }
    EXPECT_EQ(rec.events, std::vector<std::string>{"Select(7, 5)"});
}

TEST_F(Menu, ARepeatMissedByALongFrameIsNotMadeUp) {
    root = rows_page(40);
    u32 menu = add_root();
    toggle(menu);
    frame();
    buttons(kDPadDown);
    frame();
    EXPECT_EQ(top().selected, 1u);
    // Repeats were due at 350, 440 and so on up to 980, eight in all. One is made in the long
    // frame and the rest are dropped, so the selection doesn't jump after a stall.
    advance(1000);
    frame();  // one repeat, not the seven it missed
    EXPECT_EQ(top().selected, 2u);
    // The next one 90 ms after this frame.
    advance(89);
    // The next repeat counts from the late frame: it is due at 1000 + 90 = 1090, not at 1070 as
    // the old rhythm would have it. At 1089 nothing moves yet.
    frame();
    EXPECT_EQ(top().selected, 2u);
    advance(1);
    frame();
    EXPECT_EQ(top().selected, 3u);
}

TEST_F(Menu, OnePressReadThroughBothPathsCountsOnce) {
    root = rows_page(10);
    u32 menu = add_root();
    toggle(menu);
    frame();
    advance(10);
    // Some setups deliver one physical press as both a key and a controller button. The menu gives
    // each kind of input one slot, and a second source filling the same slot within a short time
    // is dropped and logged.
    key(kDownKey, true);
    buttons(kDPadDown);
    frame();
    EXPECT_EQ(top().selected, 1u);
    EXPECT_EQ(test::count(lines(), "menu: 1 press(es) read twice counted once"), 1);

    // The controller's reading arriving a frame later is the same press.
    key(kDownKey, false);
    buttons(0);
    advance(200);
    frame();
    advance(10);
    key(0x62, true);  // Numpad2 and Down in one frame: one slot
    key(kDownKey, true);
    frame();
    advance(100);
    buttons(kDPadDown);
    frame();
    EXPECT_EQ(top().selected, 2u);
    // Two more than before: one for Numpad2 and Down in the same frame, one for the controller's
    // Down 100 ms later. Together they moved the selection by a single row.
    EXPECT_EQ(test::count(lines(), "menu: 1 press(es) read twice counted once"), 3);

    // From 120 ms on it is a press of its own.
    keyboard = keys::Snapshot{};
    buttons(0);
    advance(200);
    frame();
    key(kDownKey, true);
    frame();
    // Exactly 120 ms is already outside the window. The key moves the selection from 2 to 3, and
    // the button then moves it to 4.
    advance(120);
    buttons(kDPadDown);
    frame();
    EXPECT_EQ(top().selected, 4u);
}

TEST_F(Menu, BackAndEraseShareOneSlot) {
    root = rows_page(3);
    root.search = Text("ab");
    u32 menu = add_root();
    toggle(menu);
    frame();
    // Without the shared slot this frame would erase a character and then close the menu as well,
    // since the page is the root.
    key(kEscape, true);
    key(kBackspace, true);
    frame();
    // Erase comes first in key order and takes the slot; Escape is dropped.
    EXPECT_EQ(rec.events, std::vector<std::string>{"Search(\"a\", 7)"});
    EXPECT_EQ(test::count(lines(), "menu: 1 press(es) read twice counted once"), 1);
}

// ---- Hotkeys while open ----

TEST_F(Menu, OnlyTheOpenMenusActionStaysInTheRunList) {
    root = rows_page(3);
    u32 menu = add_root();
    runtime::RunList run_list;
    run_list.add(2);
    run_list.add(0);
    run_list.add(1);
    // Closed: nothing is filtered.
    menus.filter_run_list(run_list, hotkeys.span(), keyboard);
    EXPECT_EQ(run_list.items().size(), 3u);
    toggle(menu);
    // Action 0 opens this menu, so it stays in the list and its hotkey can close the menu again.
    // The other two are dropped so their keys don't act behind it.
    menus.filter_run_list(run_list, hotkeys.span(), keyboard);
    ASSERT_EQ(run_list.items().size(), 1u);
    EXPECT_EQ(run_list.items()[0], 0u);
    run_list.clear();
    run_list.add(2);
    menus.filter_run_list(run_list, hotkeys.span(), keyboard);
    EXPECT_TRUE(run_list.empty());
}

TEST_F(Menu, AnOpenKeyThatTypesIntoTheSearchDropsTheWholeRunList) {
    struct Case {
        keys::Combo combo;
        std::vector<u8> down;
        bool search;
        size_t kept;
    };
    // Action 2 is dropped in every case because the menu is open, so `kept` tells whether the open
    // key survived. With 0 the press goes to the search as text and doesn't close the menu. With
    // Ctrl or Alt down, or without a search field, there is no text to type and the key keeps its
    // function.
    const Case cases[] = {
        {{0, 0, 0, 42}, {kKeyM}, true, 0},          // M types "m"
        {{0, 1, 0, 42}, {kKeyM, kShift}, true, 0},  // Shift+M types "M"
        {{1, 0, 0, 42}, {kKeyM, 0x11}, true, 1},    // Ctrl+M types nothing
        {{0, 0, 1, 42}, {kKeyM, 0x12}, true, 1},    // Alt+M neither
        {{0, 0, 0, 42}, {kKeyM}, false, 1},         // no search field
        {{0, 0, 0, 80}, {kF10}, true, 1},           // F10 gives no character
        {{0, 0, 0, 9}, {kSpace}, true, 0},          // Space types " "
    };
    u32 menu = add_root();
    for (const Case& c : cases) {
        // The binding of the previous case is removed first, or two combos would be bound and
        // could both match.
        hotkeys[0].binding.combos.clear();
        hotkeys[0].binding.combos.push(c.combo);
        root = rows_page(3);
        if (c.search) root.search = Text("x");
        toggle(menu);
        // Emptied after the opening, so that the keys of the case go down while the menu is
        // already open.
        keyboard = keys::Snapshot{};
        for (u8 vk : c.down) key(vk, true);
        runtime::RunList run_list;
        run_list.add(0);
        run_list.add(2);
        menus.filter_run_list(run_list, hotkeys.span(), keyboard);
        EXPECT_EQ(run_list.items().size(), c.kept) << int(c.combo.key);
        keyboard = keys::Snapshot{};
        toggle(menu);
    }
}

// ---- Holding the game's controls back ----

class MenuHoldBack : public Menu {
protected:
    void SetUp() override {
        Menu::SetUp();
        ASSERT_TRUE(sim::BusPeer::create_region(kBus));
    }
    u64 bus_deadline() {
        // The region is plain mapped memory at a fixed address, so the deadline is copied out as
        // eight bytes. It is a time in milliseconds on the same clock as `now`.
        u64 v;
        std::memcpy(&v, reinterpret_cast<const void*>(kBus + sim::bus_layout::kHoldBackAt), 8);
        return v;
    }
    void forget_calls() {
        // Tests call this after the opening frames, so the counts that follow cover just the time
        // they look at.
        g.controls.disable_all_calls.clear();
        g.controls.disabled_controls.clear();
    }
    // Frames every 10 ms for `ms`; the times after `from` of the frames that
    // held the controls back.
    std::vector<u64> held_frames(u64 ms, u64 from) {
        std::vector<u64> held;
        for (u64 t = 0; t < ms; t += 10) {
            // The clock moves before the frame, so the first time that can be reported is 10 and
            // the last is `ms`; 0 never appears. A frame counts as holding back when the number of
            // disable-all calls grew during it.
            advance(10);
            size_t before = g.controls.disable_all_calls.size();
            frame();
            if (g.controls.disable_all_calls.size() != before) held.push_back(now - from);
        }
        return held;
    }
    static std::vector<u64> every_10_ms(u64 first, u64 last) {
        std::vector<u64> out;
        // Both ends are included: 10 to 340 gives 34 entries.
        for (u64 t = first; t <= last; t += 10) out.push_back(t);
        return out;
    }
};

TEST_F(MenuHoldBack, OpeningHoldsTheControlsBackAtOnce) {
    root = rows_page(3);
    u32 menu = add_root();
    toggle(menu);
    // No frame has run yet, so this call comes from toggle() itself. Otherwise the game could
    // still react to the opening press until the next frame.
    ASSERT_EQ(g.controls.disable_all_calls.size(), 1u);
    EXPECT_EQ(g.controls.disable_all_calls[0].duration_ms, 120);
    EXPECT_EQ(g.controls.disable_all_calls[0].controls, g.controls.controls());
    EXPECT_EQ(g.controls.disable_all_calls[0].word, 0x2Au);
    EXPECT_EQ(g.controls.disabled_controls, test::kHeldBackControls);
    EXPECT_EQ(g.controls.misuse, 0);
    // The deadline on the bus reaches further than the 120 ms asked of the game: it already covers
    // the 350 ms that follow a close.
    EXPECT_EQ(bus_deadline(), now + 350);
}

TEST_F(MenuHoldBack, AClosedMenuHoldsBack350MsMoreWithNothingHeld) {
    root = rows_page(3);
    u32 menu = add_root();
    toggle(menu);
    frame();
    advance(10);
    frame();
    // Closed by its action later in the tick than the frame's hold-back.
    advance(5);
    u64 closed = now;
    toggle(menu);
    // The close sets the deadline from its own time. Left to the last frame, which ran 5 ms
    // earlier, it would end 5 ms too soon.
    EXPECT_EQ(bus_deadline(), closed + 350);
    forget_calls();
    // The deadline itself is excluded: the frame at 340 still holds back, the one at 350 doesn't.
    // That makes 34 frames.
    EXPECT_EQ(held_frames(500, closed), every_10_ms(10, 340));
    EXPECT_EQ(g.controls.disable_all_calls.size(), 34u);
    for (const sim::PlayerControls::DisableAll& c : g.controls.disable_all_calls) EXPECT_EQ(c.duration_ms, 120);
    ASSERT_EQ(g.controls.disabled_controls.size(), 34u * 144);
    // Each frame disables the same 144 controls in the same order.
    for (size_t f = 0; f < 34; ++f) {
        std::vector<u32> one_frame(g.controls.disabled_controls.begin() + f * 144,
                                   g.controls.disabled_controls.begin() + (f + 1) * 144);
        EXPECT_EQ(one_frame, test::kHeldBackControls) << "frame " << f;
    }
    EXPECT_EQ(g.controls.misuse, 0);
}

TEST_F(MenuHoldBack, EscapeStillHeldAfterTheCloseHoldsBackUntil350MsAfterItsRelease) {
    root = rows_page(3);
    u32 menu = add_root();
    toggle(menu);
    frame();
    advance(10);
    key(kEscape, true);
    frame();
    ASSERT_FALSE(menus.at(menu).open());
    u64 closed = now;
    forget_calls();
    // 600 ms is well past the usual 350, and every frame holds back because the key is still down.
    // Without this, the game would receive the Escape that closed the menu.
    EXPECT_EQ(held_frames(600, closed), every_10_ms(10, 600));
    key(kEscape, false);
    u64 released = now;
    // The last frame with Escape down ran at this same time and pushed the deadline to 350 ms from
    // now. From here it runs out as after a plain close.
    EXPECT_EQ(bus_deadline(), released + 350);
    EXPECT_EQ(held_frames(500, released), every_10_ms(10, 340));
}

TEST_F(MenuHoldBack, TheOpenKeyAndTheMenuButtonsAndTheChordAlsoKeepItGoing) {
    runtime::set_chord_in_force(kView | kDPadDown);
    hotkeys[0].binding.combos.clear();
    hotkeys[0].binding.combos.push(keys::Combo{1, 0, 0, 42});  // Ctrl+M: M alone counts
    root = rows_page(3);
    u32 menu = add_root();
    struct Case {
        u8 vk;
        u16 buttons;
        bool keeps;
    };
    // The keys and buttons that drive the menu keep the hold-back going, such as Numpad8, Numpad5,
    // B and LB. So do M, the main key of the open combo, and View, a part of the chord. The letter
    // A only types, and X and 0x0010 do nothing in the menu, so they don't.
    const Case cases[] = {
        {kKeyM, 0, true},  {0x68, 0, true},  {0x65, 0, true}, {0x41, 0, false}, {0, kB, true},
        {0, kLB, true},    {0, kView, true}, {0, kX, false},  {0, 0x0010, false},
    };
    for (const Case& c : cases) {
        toggle(menu);
        frame();
        toggle(menu);
        // Pressed after the close, so a press that begins during the 350 ms also prolongs the
        // hold-back.
        if (c.vk != 0) key(c.vk, true);
        buttons(c.buttons);
        u64 closed = now;
        forget_calls();
        std::vector<u64> held = held_frames(500, closed);
        // All 50 frames of the 500 ms when the input keeps it going, otherwise the 34 frames
        // before the deadline at 350.
        EXPECT_EQ(held.size(), c.keeps ? 50u : 34u) << int(c.vk) << " " << c.buttons;
        keyboard = keys::Snapshot{};
        buttons(0);
        // With everything released, 400 ms outlast the 350 ms tail, so the next case starts with
        // no hold-back left over.
        held_frames(400, now);
    }
}

TEST_F(MenuHoldBack, TheBusDeadlineIsOnlyRaised) {
    root = rows_page(3);
    u32 menu = add_root();
    // A deadline 5000 ms ahead, as another user of the bus could have set. Opening, a frame and
    // closing each want a nearer one, and writing it would cut the other's hold-back short.
    u64 later = now + 5000;
    std::memcpy(reinterpret_cast<void*>(kBus + sim::bus_layout::kHoldBackAt), &later, 8);
    toggle(menu);
    frame();
    toggle(menu);
    EXPECT_EQ(bus_deadline(), later);
}

TEST_F(MenuHoldBack, ControlFunctionsThatDifferSkipOnlyTheDisableAllCall) {
    u8 changed = 0x90;
    // Changes one byte inside the function in the simulated game, so that its code no longer
    // matches what the menu expects to find before calling it.
    w.game().put_bytes(0x2233910 + 3, &changed, 1);
    root = rows_page(3);
    u32 menu = add_root();
    toggle(menu);
    frame();
    EXPECT_TRUE(g.controls.disable_all_calls.empty());
    // The single controls are still disabled, 144 by the toggle and 144 by the frame.
    EXPECT_EQ(g.controls.disabled_controls.size(), 2u * 144);
}

// ---- The view in the movie ----

TEST_F(Menu, TheEightArgumentsOfAView) {
    root.title = "Free Camera";
    // Tabs separate the fields of a row and newlines the rows, so such characters inside a text
    // must be replaced or the movie would split it in the wrong place. The tab in the label
    // becomes one space, and the carriage return and newline of the value become two.
    root.rows.push(row("Move\tSpeed", RowKind::value, "8.0\r\n", "How fast\nit flies"));
    root.rows.push(row("Freeze", RowKind::checkbox_on, "", "Holds the player"));
    root.rows.push(row("Off", RowKind::checkbox_off));
    root.rows.push(row("Advanced", RowKind::link, "ignored"));
    root.search = Text("sp");
    root.selected = 1;
    u32 menu = add_root();
    open_shown(menu);
    // In order: title, search text, position counted from 1, rows, index of the selected row in
    // the window, its description, and the two fixed texts. Each row starts with a letter for its
    // kind: "a" for a value, "1" or "0" for a checkbox, "s" for a link. Only the selected row's
    // description is sent, so the one of row 0 is missing.
    EXPECT_EQ(last_set(), (std::vector<std::string>{
                              "Free Camera", "sp", "2/4",
                              "a\tMove Speed\t8.0  \n1\tFreeze\t\n0\tOff\t\ns\tAdvanced\tignored", "1",
                              "Holds the player", "Search:", "No matches"}));
    std::vector<sim::MovieSystem::Invoke> set = g.movie_system.invokes_of("root.orvix_set");
    ASSERT_EQ(set.size(), 1u);
    // last_set() turns the arguments into text, so their kinds are checked here: the search text
    // arrives as a string and the window index as an integer.
    EXPECT_EQ(set[0].args[1].kind, 6u);
    EXPECT_EQ(set[0].args[4].kind, 3u);
    EXPECT_EQ(menu_lines(), (std::vector<std::string>{
                                "menu opened; pad sources: xinput/bus none, gameinput untried, game pad none, "
                                "keyboard idle",
                                "menu: movie loaded", "menu: on screen", "menu: shown",
                                "menu: page \"Free Camera\" [en]: Move\tSpeed | Freeze | Off | Advanced"}));
}

TEST_F(Menu, NoRowsSendTheNoMatchesRowAndZeroOfZero) {
    root = rows_page(0);
    root.search = Text("zz");
    u32 menu = add_root();
    open_shown(menu);
    // With no rows there is nothing to point at, so the index is -1, the position "0/0" and the
    // description empty.
    EXPECT_EQ(last_set(), (std::vector<std::string>{"Test", "zz", "0/0", "", "-1", "", "Search:", "No matches"}));
    EXPECT_EQ(test::count(lines(), "menu: page \"Test\" [en]: "), 1);
}

TEST_F(Menu, TheWindowIsTenRowsFromTheScroll) {
    root = rows_page(25);
    root.selected = 24;
    root.scroll = 15;
    u32 menu = add_root();
    open_shown(menu);
    std::vector<std::string> set = last_set();
    EXPECT_EQ(set[2], "25/25");
    EXPECT_EQ(set[3], "a\tRow 15\t\na\tRow 16\t\na\tRow 17\t\na\tRow 18\t\na\tRow 19\t\na\tRow 20\t\na\tRow 21\t\n"
                      "a\tRow 22\t\na\tRow 23\t\na\tRow 24\t");
    // The index is relative to the window: 24 - 15 = 9. The position above still counts over the
    // whole page.
    EXPECT_EQ(set[4], "9");
    // A page without a search field sends null, which the movie can tell apart from a field with
    // nothing typed in it.
    EXPECT_EQ(set[1], "null");
}

TEST_F(Menu, TheViewIsSentOnlyWhenItChangesAndAnUnchangedFrameAllocatesNothing) {
    root = rows_page(12);
    u32 menu = add_root();
    open_shown(menu);
    EXPECT_EQ(sets(), 1u);
    // A few frames to let any work that follows the first view finish before the allocation count
    // is taken.
    for (int i = 0; i < 3; ++i) frame();
    u64 allocs = w.host().counters().allocs.load();
    u64 invokes = g.movie_system.invokes.size();
    for (int i = 0; i < 20; ++i) {
        advance(10);
        frame();
    }
    EXPECT_EQ(w.host().counters().allocs.load(), allocs);
    EXPECT_EQ(g.movie_system.invokes.size(), invokes);
    tap(kDownKey);
    EXPECT_EQ(sets(), 2u);
    EXPECT_EQ(last_set()[2], "2/12");
    // The provider changing a row's value changes the view too.
    menus.at(menu).pages()[0].rows[1].value = "on";
    frame();
    EXPECT_EQ(sets(), 3u);
    // And a page line only when the title changes.
    menus.at(menu).pages()[0].title = "Other";
    frame();
    EXPECT_EQ(test::count(lines(), "menu: page \"Other\" [en]: Row 0 | Row 1 | Row 2 | Row 3"), 1);
    EXPECT_EQ(test::count(lines(), "menu: shown"), 1);
}

TEST_F(Menu, AMovieNotReadyYetIsWaitedForAndAViewNotTakenIsTriedAgain) {
    g.movie_system.ready_after_frames = 5;
    root = rows_page(2);
    u32 menu = add_root();
    toggle(menu);
    // The movie is made in the first frame and counts down in the next five.
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(sets(), 0u);
    EXPECT_EQ(test::count(lines(), "menu: on screen"), 0);
    // In the sixth frame the countdown reaches its end as the movie moves on, which is before
    // menus.frame, so the view goes out in this same frame.
    frame();
    EXPECT_EQ(sets(), 1u);
    EXPECT_EQ(test::count(lines(), "menu: on screen"), 1);
}

TEST_F(Menu, ARefusedUpdateIsLoggedOnceUntilTheViewChanges) {
    root = rows_page(3);
    u32 menu = add_root();
    open_shown(menu);
    sim::MovieSystem::Answer refused;
    // The movie answers that the call didn't take place, which the menu must treat as a view not
    // taken.
    refused.happened = false;
    g.movie_system.answer("root.orvix_set", refused);
    tap(kDownKey);
    frame();
    frame();
    EXPECT_EQ(test::count(lines(), "menu: the movie didn't take the update"), 1);
    // One for the view at opening and one refused after the tap. The frames that follow, with the
    // same view, neither send it again nor log it again.
    EXPECT_EQ(sets(), 2u);
    tap(kDownKey);
    EXPECT_EQ(test::count(lines(), "menu: the movie didn't take the update"), 2);
}

TEST_F(Menu, AMenuThatCantBeShownGivesUpAndSaysSoWhenOpenedAgain) {
    std::vector<std::string>& notices = keep_notices();
    g.movie_system.set_store_full(true);
    root = rows_page(3);
    u32 menu = add_root();
    toggle(menu);
    frame();
    // toggle() did open the menu; the failure shows in the first frame, where the movie is made,
    // and closes it again.
    EXPECT_FALSE(menus.at(menu).open());
    EXPECT_TRUE(menus.at(menu).given_up());
    frame();
    // A full store is not the game coming up: the menu stays given up even
    // once there is room.
    g.movie_system.set_store_full(false);
    toggle(menu);
    frame();
    EXPECT_FALSE(menus.at(menu).open());
    EXPECT_EQ(notices, std::vector<std::string>{"Orvix: the menu can't be shown in this game build"});
    // The second open is turned down before the provider is asked for a page, so a menu that was
    // given up costs it nothing.
    EXPECT_EQ(rec.opened_as.size(), 1u);
    EXPECT_EQ(rec.closes, 1);
    EXPECT_TRUE(g.movie_system.movies_made.empty());
    EXPECT_EQ(menu_lines(), (std::vector<std::string>{
                                "menu opened; pad sources: xinput/bus none, gameinput untried, game pad none, "
                                "keyboard idle",
                                "menu: can't be shown: the game's movie store is full", "menu: closed",
                                "menu: not opened, it can't be shown (see the earlier `menu:` line)"}));
}

// The title screen or a loading screen: the game is not up yet, and the menu
// tries again at each open instead of giving up.
struct NotUpCase {
    // The reason as it appears in the log after "menu: can't be shown: ". It also names the case
    // when a test fails.
    const char* why;
    // Called with false to take the piece of the game away and with true to bring it back. As a
    // plain function pointer it accepts only lambdas without captures.
    void (*set_up)(sim::MovieSystem& movies, bool up);
};
const NotUpCase kNotUpCases[] = {
    {"the game's UI isn't up yet", [](sim::MovieSystem& m, bool up) { m.set_ui_up(up); }},
    {"the game's movie loader isn't up yet", [](sim::MovieSystem& m, bool up) { m.set_loader_up(up); }},
    {"the game has no movie view to take the UI size from yet",
     [](sim::MovieSystem& m, bool up) {
         if (up) {
             m.add_scene(sim::MovieSystem::kGameSceneId, 1920, 1080);
         } else {
             m.clear_scenes();
         }
     }},
};

// googletest finds this by its name and argument types and uses it to print the parameter;
// otherwise it would print the raw bytes of the struct.
void PrintTo(const NotUpCase& c, std::ostream* os) { *os << c.why; }

// Menu brings the fixture and WithParamInterface only the parameter, so the tests keep every
// helper of Menu.
class MenuNotUp : public Menu, public ::testing::WithParamInterface<NotUpCase> {};

TEST_P(MenuNotUp, TheNextOpenTriesAgainAndARepeatedFailureOnlySaysSo) {
    const NotUpCase& c = GetParam();
    std::vector<std::string>& notices = keep_notices();
    c.set_up(g.movie_system, false);
    root = rows_page(3);
    u32 menu = add_root();
    toggle(menu);
    // The first failure comes in a frame, after the page was already fetched and the opening line
    // written. The menu closes without being given up, and no notice is shown.
    frame();
    frame();
    EXPECT_FALSE(menus.at(menu).open());
    EXPECT_FALSE(menus.at(menu).given_up());
    EXPECT_TRUE(notices.empty());
    // Still not up, twice: no page, the short line and the notice each time.
    for (int i = 0; i < 2; ++i) {
        advance(1000);
        // After a failure the movie is tried within toggle(), before the provider is asked, so
        // `opened_as` stays at one entry through both attempts.
        toggle(menu);
        frame();
        EXPECT_FALSE(menus.at(menu).open());
    }
    EXPECT_EQ(notices.size(), 2u);
    EXPECT_EQ(rec.opened_as.size(), 1u);
    // Up now: the next open loads the movie and shows the page.
    c.set_up(g.movie_system, true);
    advance(1000);
    toggle(menu);
    EXPECT_TRUE(menus.at(menu).open());
    for (int i = 0; i < 5; ++i) {
        advance(10);
        frame();
    }
    EXPECT_EQ(sets(), 1u);
    EXPECT_EQ(notices.size(), 2u);
    const std::string opened =
        "menu opened; pad sources: xinput/bus none, gameinput untried, game pad none, keyboard idle";
    const std::string not_opened = "menu: not opened, it can't be shown (see the earlier `menu:` line)";
    // In the successful reopening "menu: movie loaded" stands before the opening line, the reverse
    // of a first open, because the movie is now loaded before the menu counts as open.
    EXPECT_EQ(menu_lines(),
              (std::vector<std::string>{opened, std::string("menu: can't be shown: ") + c.why, "menu: closed",
                                        not_opened, not_opened, "menu: movie loaded", opened, "menu: on screen",
                                        "menu: shown", "menu: page \"Test\" [en]: Row 0 | Row 1 | Row 2"}));
    EXPECT_EQ(g.movie_system.misuse, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, MenuNotUp, ::testing::ValuesIn(kNotUpCases));

TEST_F(Menu, NotUpYetAndThenAnotherFailureGivesUpWithItsOwnLine) {
    std::vector<std::string>& notices = keep_notices();
    g.movie_system.set_ui_up(false);
    root = rows_page(3);
    u32 menu = add_root();
    toggle(menu);
    frame();
    frame();
    g.movie_system.set_ui_up(true);
    // The UI is up now but the store is full. The first reason allows another try, the second
    // doesn't, so the outcome must follow the latest failure and not the first.
    g.movie_system.set_store_full(true);
    toggle(menu);
    EXPECT_FALSE(menus.at(menu).open());
    EXPECT_TRUE(menus.at(menu).given_up());
    toggle(menu);
    // One for each of the two later opens. The first failure wrote its line to the log but showed
    // no notice.
    EXPECT_EQ(notices.size(), 2u);
    std::vector<std::string> l = menu_lines();
    // The first line is the opening summary with the pad sources, which other tests check; it is
    // left out here.
    EXPECT_EQ(std::vector<std::string>(l.begin() + 1, l.end()),
              (std::vector<std::string>{"menu: can't be shown: the game's UI isn't up yet", "menu: closed",
                                        "menu: can't be shown: the game's movie store is full",
                                        "menu: not opened, it can't be shown (see the earlier `menu:` line)"}));
}

TEST_F(Menu, AMovieThatNeverTurnsReadyIsGivenUpAfterFiveSeconds) {
    std::vector<std::string>& notices = keep_notices();
    g.movie_system.never_ready = true;
    root = rows_page(3);
    u32 menu = add_root();
    toggle(menu);
    // The movie is asked for in the first frame, 10 ms on; the menu waits
    // for it five seconds, holding the game's controls back all along.
    u64 opened = now;
    size_t held = g.controls.disable_all_calls.size();
    int frames_open = 0;
    // The bound of 1000 frames, 10 s, ends the loop if the menu never gives up.
    for (int i = 0; i < 1000 && menus.at(menu).open(); ++i) {
        advance(10);
        frame();
        ++frames_open;
    }
    // The movie is asked for in the frame at 10 ms and the five seconds count from there: 10 +
    // 5000 = 5010.
    EXPECT_EQ(now - opened, 5010u);
    // Equal counts mean no frame went by without the hold-back, not even the one that closed the
    // menu, since it runs before menus.frame.
    EXPECT_EQ(g.controls.disable_all_calls.size() - held, static_cast<size_t>(frames_open));
    EXPECT_TRUE(menus.at(menu).given_up());
    EXPECT_EQ(sets(), 0u);
    // Closed the normal way: the hold-back runs out 350 ms later.
    u64 closed = now;
    size_t last_held = 0;
    for (int i = 0; i < 50; ++i) {
        advance(10);
        size_t before = g.controls.disable_all_calls.size();
        frame();
        if (g.controls.disable_all_calls.size() != before) last_held = now - closed;
    }
    EXPECT_EQ(last_held, 340u);
    EXPECT_EQ(rec.closes, 1);
    toggle(menu);
    EXPECT_FALSE(menus.at(menu).open());
    EXPECT_EQ(notices, std::vector<std::string>{"Orvix: the menu can't be shown in this game build"});
    std::vector<std::string> l = menu_lines();
    EXPECT_EQ(std::vector<std::string>(l.begin() + 1, l.end()),
              (std::vector<std::string>{"menu: movie loaded", "menu: can't be shown: the movie isn't ready yet",
                                        "menu: closed",
                                        "menu: not opened, it can't be shown (see the earlier `menu:` line)"}));
}

TEST_F(Menu, ClosingForUnloadHidesTheMovieWithoutEventOrLine) {
    root = rows_page(3);
    u32 menu = add_root();
    open_shown(menu);
    // Hides the movie within the call and doesn't rely on a later frame, as a normal close may,
    // because after an unload there would be none.
    menus.close_for_unload(now);
    EXPECT_FALSE(menus.at(menu).open());
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(g.movie_system.invokes_of("root.orvix_hide").size(), 1u);
    frame();
    // Even with a frame afterwards, the provider gets no on_close and no line is written, so the
    // unload leaves no pending close behind.
    EXPECT_EQ(rec.closes, 0);
    EXPECT_EQ(test::count(lines(), "menu: closed"), 0);
}

}  // namespace
}  // namespace orvix
