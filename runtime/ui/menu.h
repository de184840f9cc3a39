// The mod menu: stacks of pages that a mod describes and the runtime drives.
// The mod's provider gives the root page and answers what the player does;
// the runtime owns the rest: opening and closing, keyboard and controller
// navigation with search typing and the ten-row window, the menu movie that
// draws the top page, holding the game's controls back while a menu is in
// use, and the log lines.
//
// Everything runs on the frame tick's thread. Input is read early in the
// tick, on whatever thread calls it; the controls are held back (a game call)
// right after the thread check, on the home thread only; events, the closed
// notice and the movie updates run in the menus' step on the home thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "rt/error.h"
#include "rt/format.h"
#include "rt/keys.h"
#include "rt/mem.h"
#include "rt/pad.h"
#include "rt/text.h"
#include "rt/vec.h"
#include "runtime/movie/movie_host.h"
#include "runtime/runtime.h"

namespace orvix::runtime {

// ---- The model a mod builds ----

enum class RowKind : u8 {
    checkbox_off = 0,
    checkbox_on = 1,
    value = 2,  // shows its value at the right
    link = 3,   // opens a sub-page
};

struct Row {
    Text label;
    Text value;
    Text description;  // shown under the list while the row is selected
    RowKind kind = RowKind::value;

    friend bool operator==(const Row&, const Row&) = default;
};

// The notify flags a page can carry: plain pages see selects, toggles,
// searches and the close; others also see adjust and back; hovering pages
// also see every move of the selection.
inline constexpr u8 kNotifyNone = 0;
inline constexpr u8 kNotifyHover = 1;

struct Page {
    Text title;
    Vec<Row> rows;
    // Absent: the page has no search field. Present, even empty: typed
    // characters edit it.
    std::optional<Text> search;
    u32 selected = 0;
    u32 scroll = 0;  // the first row of the window
    u32 id = 0;      // the mod's own; it comes back in every event
    u8 notify = kNotifyNone;
};

using PageStack = Vec<Page>;

// How long the game's controls stay held back after a menu's last use.
inline constexpr u64 kHoldBackMs = 350;
// Auto-repeat of held controller buttons.
inline constexpr u64 kRepeatFirstMs = 350;
inline constexpr u64 kRepeatMs = 90;
// A press of one slot read through the other path this soon is the same
// press.
inline constexpr u64 kCrossPathMs = 120;
// How far a stick axis must lean to count as a direction.
inline constexpr i32 kStickThreshold = 16000;

// How long a menu waits for its movie to turn ready before it gives it up.
inline constexpr u64 kMovieReadyWaitMs = 5000;

// Rows in the window the movie draws.
inline constexpr u32 kWindowRows = 10;
// The longest search text, in characters.
inline constexpr u32 kSearchLimit = 40;

struct MenuEvent {
    enum class Kind : u8 { Select, Toggle, Hover, Adjust, Back, Closed, Search };
    Kind kind = Kind::Closed;
    u32 page_id = 0;
    u32 row = 0;          // Select, Toggle, Hover
    bool state = false;   // Toggle: the new state; Adjust: right
    Text search;          // Search: the new text

    static MenuEvent select(u32 page_id, u32 row) { return {Kind::Select, page_id, row, false, {}}; }
    static MenuEvent toggle(u32 page_id, u32 row, bool on) { return {Kind::Toggle, page_id, row, on, {}}; }
    static MenuEvent hover(u32 page_id, u32 row) { return {Kind::Hover, page_id, row, false, {}}; }
    static MenuEvent adjust(u32 page_id, bool right) { return {Kind::Adjust, page_id, 0, right, {}}; }
    static MenuEvent back(u32 page_id) { return {Kind::Back, page_id, 0, false, {}}; }
    static MenuEvent closed() { return {}; }
    static MenuEvent searched(Text text, u32 page_id) { return {Kind::Search, page_id, 0, false, std::move(text)}; }

    friend bool operator==(const MenuEvent&, const MenuEvent&) = default;
};

// `Toggle(7, 2, true)`, `Adjust(7, right)`, `Search("ab", 7)`, `Closed`.
void format_value(fmt::Sink& out, const fmt::Spec& spec, const MenuEvent& event);

// The mod's object behind one menu.
class MenuProvider {
public:
    virtual ~MenuProvider() = default;
    // The root page of the menu.
    virtual Result<Page> page(Context& ctx, u32 menu_number) = 0;
    // The provider may edit the top page, push a sub-page or pop pages.
    virtual Status on_event(Context& ctx, PageStack& pages, const MenuEvent& event) = 0;
    // Once, after the menu has closed.
    virtual void on_close(Context& ctx) { (void)ctx; }
    // Every frame while the menu is open.
    virtual void on_frame(Context& ctx, u64 now_ms) {
        (void)ctx;
        (void)now_ms;
    }
};

// One navigation step: a character (a Unicode scalar value) or one of the
// codes from 0x110000 on.
struct MenuInput {
    static constexpr u32 kUp = 0x110000;
    static constexpr u32 kDown = 0x110001;
    static constexpr u32 kPageUp = 0x110002;
    static constexpr u32 kPageDown = 0x110003;
    static constexpr u32 kLeft = 0x110004;
    static constexpr u32 kRight = 0x110005;
    static constexpr u32 kSelect = 0x110006;
    static constexpr u32 kBack = 0x110007;
    static constexpr u32 kErase = 0x110009;

    u32 code = 0;

    bool is_char() const { return code < 0x110000; }
    friend bool operator==(const MenuInput&, const MenuInput&) = default;
};

// `Up`, `Erase`, `Char('a')`.
void format_value(fmt::Sink& out, const fmt::Spec& spec, const MenuInput& input);

// What the keyboard mapping makes of one key press: nothing for keys that
// drive no menu.
std::optional<MenuInput> key_input(u8 vk, bool shift);

// ---- The chord in force ----

// The pad menu's chord (a button mask, 0 for none) that the menus treat as
// held while all its buttons are down, so that holding it never navigates a
// menu. Library-wide: the pad menu sets it at its hosting check.
void set_chord_in_force(u16 mask);
u16 chord_in_force();

// ---- The menus of one runtime ----

// What the movie showed last: the top page as it was drawn.
struct MenuView {
    Text title;
    Vec<Row> rows;                 // the window
    std::optional<u32> selected;   // within the window
    Text description;
    std::optional<Text> search;
    u32 position = 0;              // selected + 1, 0 without rows
    u32 total = 0;
};

// How a navigation slot was last accepted, to count one press read through
// both the keyboard and the controller once.
struct SlotRecord {
    enum class Path : u8 { none, keyboard, controller };
    Path path = Path::none;
    u64 accepted_ms = 0;
};
inline constexpr usize kNavigationSlots = 8;

// The controller as a menu reads it: eight logical buttons, each down from a
// button or a stick direction.
struct PadButton {
    bool down = false;       // counted as down (not held)
    u64 next_repeat_ms = 0;  // 0: it does not repeat
};
inline constexpr usize kPadButtons = 8;

class Menu {
public:
    Menu(mem::Box<MenuProvider> provider, u32 open_action, u32 number, std::string_view title = {})
        : provider_(std::move(provider)), open_action_(open_action), number_(number), title_(title) {}

    u32 number() const { return number_; }
    u32 open_action() const { return open_action_; }
    // The title the mod gave the menu when it registered it: what other mods'
    // pickers show for it.
    std::string_view title() const { return title_; }
    bool open() const { return !pages_.empty(); }
    bool given_up() const { return given_up_; }
    u64 hold_back_ms() const { return hold_back_ms_; }
    PageStack& pages() { return pages_; }
    const PageStack& pages() const { return pages_; }
    // The frame's inputs, waiting for the menus' step.
    const Vec<MenuInput>& inputs() const { return inputs_; }
    const std::optional<MenuView>& last_view() const { return last_view_; }
    const movie::Handle& movie() const { return movie_; }
    MenuProvider& provider() { return *provider_; }
    // The pad menu replaces the picker's provider each time it opens it.
    void set_provider(mem::Box<MenuProvider> provider) { provider_ = std::move(provider); }

private:
    friend class Menus;

    mem::Box<MenuProvider> provider_;
    u32 open_action_;
    u32 number_;
    Text title_;
    PageStack pages_;
    Vec<MenuInput> inputs_;
    std::optional<MenuView> last_view_;
    movie::Handle movie_;
    // When the movie was loaded: it has this long to turn ready.
    u64 movie_loaded_ms_ = 0;
    bool given_up_ = false;
    // Why the last load failed while the game was not up yet (a fixed text
    // of the movie host), empty otherwise: the next open tries again, and
    // says so only briefly when it fails for the same reason.
    std::string_view not_up_;
    bool was_open_ = false;
    u64 hold_back_ms_ = 0;
    SlotRecord slots_[kNavigationSlots];
    // Keys down at the previous read (and at opening), one bit per virtual key.
    u64 keys_down_[4] = {};
    // Physical buttons, and the stick directions above them, that stay
    // uncounted until released.
    u32 held_ = 0;
    PadButton pad_[kPadButtons];
};

// The kind of a menu's export on the bus, named after the menu's opener with
// its title as the value.
inline constexpr u8 kMenuExportKind = 3;

// Shows a text in the game's notification feed.
using Notifier = void (*)(std::string_view text);

class Menus {
public:
    // The menu's number is its position, 0 for the first.
    u32 add(mem::Box<MenuProvider> provider, u32 open_action, std::string_view title = {});
    usize size() const { return menus_.size(); }
    Menu& at(u32 number) { return *menus_[number]; }
    const Menu& at(u32 number) const { return *menus_[number]; }
    // The open menu's number.
    std::optional<u32> open_menu() const;
    // No menu open, none holding the controls back at `now_ms`, nothing
    // queued and nothing on screen: the menus' input, hold-back and step
    // would have nothing to do, as in nearly every frame of the game.
    bool quiet(u64 now_ms) const;
    // The number of the menu this Action opens, if it opens one.
    std::optional<u32> opened_by(u32 action) const;

    // Where the notice of a menu that can't be shown goes; nowhere until set.
    void set_notifier(Notifier notifier) { notifier_ = notifier; }

    // Running a menu's open action: opens it, or closes it when it is the
    // open one; nothing while another menu is open. `keyboard` and `pad` are
    // this frame's: what is down now does not count as a press.
    void toggle(Context& ctx, u32 number, const keys::Snapshot& keyboard, const pad::Snapshot& pad);

    // Hotkeys while a menu is open: only its own open action stays in the
    // frame's run list; none does when that action's key types into the
    // page's search field. `hotkeys` are the registry's, one per Action.
    void filter_run_list(RunList& run_list, std::span<const keys::HotkeyState> hotkeys,
                         const keys::Snapshot& keyboard) const;

    // The frame's key presses and controller presses for the open menu,
    // queued for the menus' step.
    void read_inputs(u64 now_ms, const keys::Snapshot& keyboard, const pad::Snapshot& pad);

    // The hold-back of the game's controls for this frame: the menus'
    // deadlines kept ahead while a menu is open or its keys are still held,
    // and while the latest lies ahead, the deadline published on the bus and
    // the game's controls held back. True when it held them back.
    bool hold_back(u64 now_ms, const keys::Snapshot& keyboard, const pad::Snapshot& pad,
                   std::span<const keys::HotkeyState> hotkeys);

    // The menus' step: the queued inputs handled, the closed notice, the
    // providers' frame, and each menu's view sent to its movie when it
    // changed.
    void frame(Context& ctx);

    // At unload: every menu closed without an event or a closed notice, and
    // its movie emptied.
    void close_for_unload(u64 now_ms);

private:
    void open(Context& ctx, Menu& m, const keys::Snapshot& keyboard, const pad::Snapshot& pad);
    std::string_view load_movie(Menu& m, u64 now_ms);
    bool load_again(Menu& m, u64 now_ms);
    void cant_be_shown(Menu& m, std::string_view why, u64 now_ms);
    void refuse_open();
    void close(Menu& m, u64 now_ms);
    void handle(Context& ctx, Menu& m, MenuInput input);
    void send(Context& ctx, Menu& m, const MenuEvent& event);
    void update_view(Menu& m, u64 now_ms);

    Vec<mem::Box<Menu>> menus_;
    Notifier notifier_ = nullptr;
};


#if ORVIX_NATIVE
void reset_menus_for_tests();
#endif

}  // namespace orvix::runtime
