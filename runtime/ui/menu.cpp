/*
 * Runs the mod menus of one runtime, from raw key and pad snapshots to what the menu movie draws.
 * toggle opens or closes a menu, read_inputs turns fresh presses into queued inputs for the open
 * one, and hold_back keeps the game's controls off while a menu is in use or was a moment ago.
 * frame then hands the queue to handle, which edits the top page and tells the provider through
 * send, and ends in update_view. A menu is open exactly while its page stack holds a page, so
 * closing means emptying the stack. last_view_ records what the movie shows, and any difference
 * from the top page is what triggers an update.
 */
#include "runtime/ui/menu.h"

#include <algorithm>
#include <atomic>

#include "rt/bus.h"
#include "rt/buttons.h"
#include "rt/host.h"
#include "rt/log.h"
#include "rt/utf.h"
#include "runtime/game/controls.h"
#include "runtime/ui/i18n.h"

namespace orvix::runtime {
namespace {

// Relaxed ordering is enough for the load and the store: the mask is one self-contained value and
// no other data is published along with it.
constinit std::atomic<u16> g_chord{0};

// Elapsed time, 0 when the stamp lies ahead of now; a plain unsigned subtraction would wrap to a
// huge age and make a fresh stamp look long expired.
u64 since(u64 now_ms, u64 then_ms) { return now_ms > then_ms ? now_ms - then_ms : 0; }

// ---- Keyboard ----

constexpr u8 kVkShift = 0x10;
constexpr u8 kVkCtrl = 0x11;
constexpr u8 kVkAlt = 0x12;
constexpr u8 kVkLeftShift = 0xA0;
constexpr u8 kVkRightShift = 0xA1;
constexpr u8 kVkLeftCtrl = 0xA2;
constexpr u8 kVkRightCtrl = 0xA3;
constexpr u8 kVkLeftAlt = 0xA4;
constexpr u8 kVkRightAlt = 0xA5;

// Every key the keyboard mapping gives an input, in the order a frame's
// presses are read.
constexpr u8 kMappedKeys[] = {
    0x08, 0x0D, 0x1B, 0x20, 0x21, 0x22, 0x25, 0x26, 0x27, 0x28,                    // editing, navigation
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39,                    // digits
    0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D,  // letters
    0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A,  //
    0x60, 0x62, 0x64, 0x65, 0x66, 0x68, 0x6D, 0x6E,                                // numpad
    0xBC, 0xBD, 0xBE,                                                              // punctuation
};

// The keys whose hold keeps a closed menu's hold-back going: whatever could
// have driven it.
constexpr u8 kHoldKeys[] = {0x25, 0x26, 0x27, 0x28, 0x0D, 0x1B, 0x08, 0x21,
                            0x22, 0x60, 0x62, 0x64, 0x65, 0x66, 0x68};

// Accepts the general code as well as the left and right ones, so Shift counts whichever of them
// the snapshot reports.
bool shift_down(const keys::Snapshot& k) {
    return k.down(kVkShift) || k.down(kVkLeftShift) || k.down(kVkRightShift);
}

// A combination's key is down, whatever its modifiers say; a modifier key
// counts from either side.
bool combo_key_down(keys::Combo combo, const keys::Snapshot& k) {
    // Must come before the switch, whose default branch indexes kKeys with this value.
    if (combo.key >= keys::kKeyCount) return false;
    switch (combo.key) {
        case keys::kShiftKey:
            return shift_down(k);
        case keys::kCtrlKey:
            return k.down(kVkCtrl) || k.down(kVkLeftCtrl) || k.down(kVkRightCtrl);
        case keys::kAltKey:
            return k.down(kVkAlt) || k.down(kVkLeftAlt) || k.down(kVkRightAlt);
        default:
            return k.down(keys::kKeys[combo.key].vk);
    }
}

// Four 64-bit words hold one bit for each of the 256 possible codes: the upper two bits pick the
// word, the lower six the bit. 0x41 is 65, so it sits in word 1 at bit 1.
bool bit(const u64 (&bits)[4], u8 vk) { return (bits[vk >> 6] >> (vk & 63)) & 1; }
void set_bit(u64 (&bits)[4], u8 vk, bool on) {
    u64 mask = u64{1} << (vk & 63);
    if (on) {
        bits[vk >> 6] |= mask;
    } else {
        bits[vk >> 6] &= ~mask;
    }
}

// ---- Controller ----

// The stick directions as bits above the sixteen buttons, so that the held
// set covers them too.
constexpr u32 kStickUp = 1u << 16;
constexpr u32 kStickDown = 1u << 17;
constexpr u32 kStickLeft = 1u << 18;
constexpr u32 kStickRight = 1u << 19;

// One logical button. It is down while at least one bit of sources is, so a D-pad direction and
// the stick leaning the same way are one press, not two.
struct PadMapping {
    u32 sources;
    u32 code;
    bool repeats;
};

// In the order a frame's controller presses are read.
constexpr PadMapping kPadMapping[kPadButtons] = {
    {buttons::kDPadUp | kStickUp, MenuInput::kUp, true},
    {buttons::kDPadDown | kStickDown, MenuInput::kDown, true},
    {buttons::kDPadLeft | kStickLeft, MenuInput::kLeft, true},
    {buttons::kDPadRight | kStickRight, MenuInput::kRight, true},
    {buttons::kA, MenuInput::kSelect, false},
    {buttons::kB, MenuInput::kBack, false},
    {buttons::kLB, MenuInput::kPageUp, true},
    {buttons::kRB, MenuInput::kPageDown, true},
};

// The buttons whose hold keeps a closed menu's hold-back going: the D-pad,
// LB, RB, A and B.
constexpr u16 kHoldButtons = 0x330F;

// The comparisons are strict, so an axis at exactly the threshold gives no direction. The axes are
// tested separately: a stick at lx -20000 and ly 20000 sets both left and up.
u32 pad_sources(const pad::Values& v) {
    u32 out = v.buttons;
    if (v.ly > kStickThreshold) out |= kStickUp;
    if (v.ly < -kStickThreshold) out |= kStickDown;
    if (v.lx < -kStickThreshold) out |= kStickLeft;
    if (v.lx > kStickThreshold) out |= kStickRight;
    return out;
}

// The navigation slot an input counts in; characters count in none.
std::optional<usize> slot_of(MenuInput input) {
    // The numbers index a menu's slots_ and must stay below kNavigationSlots. Back and Erase share
    // slot 7 because Erase also goes back when there is no search text to shorten, so the two
    // together must not leave two pages.
    switch (input.code) {
        case MenuInput::kUp: return 0;
        case MenuInput::kDown: return 1;
        case MenuInput::kLeft: return 2;
        case MenuInput::kRight: return 3;
        case MenuInput::kPageUp: return 4;
        case MenuInput::kPageDown: return 5;
        case MenuInput::kSelect: return 6;
        case MenuInput::kBack:
        case MenuInput::kErase: return 7;
        default: return std::nullopt;
    }
}

// One frame's reading for one menu: each navigation slot once, and not again
// when the other path gave it a moment ago.
class FrameReader {
public:
    FrameReader(SlotRecord (&slots)[kNavigationSlots], Vec<MenuInput>& queue, u64 now_ms)
        : slots_(slots), queue_(queue), now_ms_(now_ms) {}

    // Queues an input unless its slot already counted. A second press of the slot in the same
    // frame is dropped, as is one from the other path within kCrossPathMs. After a keyboard Up
    // accepted at 1000 ms, a controller Up at 1100 is dropped and one at 1120 is taken. Presses in
    // later frames through the same path are not limited.
    void offer(MenuInput input, SlotRecord::Path path) {
        std::optional<usize> slot = slot_of(input);
        if (slot) {
            SlotRecord& record = slots_[*slot];
            bool this_frame = (counted_ & (1u << *slot)) != 0;
            bool other_path = record.path != SlotRecord::Path::none && record.path != path &&
                              since(now_ms_, record.accepted_ms) < kCrossPathMs;
            if (this_frame || other_path) {
                ++dropped_;
                return;
            }
            counted_ |= 1u << *slot;
            // Written for accepted inputs only, so the window runs from the press that counted and
            // a dropped one does not lengthen it.
            record = SlotRecord{path, now_ms_};
        }
        queue_.push(input);
    }
    u32 dropped() const { return dropped_; }

private:
    SlotRecord (&slots_)[kNavigationSlots];
    Vec<MenuInput>& queue_;
    u64 now_ms_;
    // One bit per slot accepted so far. A reader lives for a single read_inputs call, which is
    // what makes this mean "this frame".
    u32 counted_ = 0;
    u32 dropped_ = 0;
};

// ---- Text ----

bool is_continuation(char c) { return (static_cast<u8>(c) & 0xC0) == 0x80; }

// Counts UTF-8 characters by skipping continuation bytes, so a two-byte letter such as é counts
// once.
usize characters(std::string_view s) {
    usize n = 0;
    for (char c : s)
        if (!is_continuation(c)) ++n;
    return n;
}

// Steps back over the continuation bytes and then cuts off the lead byte too, so no partial
// sequence is left. For "aé", three bytes long, n goes from 3 to 2 and the text is cut to 1 byte.
// An empty text stays empty.
void drop_last_character(Text& t) {
    usize n = t.size();
    while (n > 0 && is_continuation(t.data()[n - 1])) --n;
    t.truncate(n > 0 ? n - 1 : 0);
}

// A label or value on one line of the rows text: its own tabs and line
// breaks would split the fields.
void append_field(Text& out, std::string_view s) {
    for (char c : s) out.push(c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
}

// The first field of a row in rows_text. Plain values leave the switch and get the 'a' at the end,
// as would a kind outside the enum.
char kind_char(RowKind kind) {
    switch (kind) {
        case RowKind::checkbox_off: return '0';
        case RowKind::checkbox_on: return '1';
        case RowKind::link: return 's';
        case RowKind::value: break;
    }
    return 'a';
}

// ---- The view ----

// The window of a page: rows [first, end).
struct Window {
    u32 first;
    u32 end;
};

// Clamping scroll to the row count keeps n - first from wrapping when the rows have shrunk under
// an old scroll. With 23 rows, scroll 20 gives [20, 23) and scroll 30 gives the empty window [23,
// 23).
Window window_of(const Page& p) {
    u32 n = static_cast<u32>(p.rows.size());
    u32 first = std::min(p.scroll, n);
    u32 end = first + std::min(kWindowRows, n - first);
    return {first, end};
}

// The index is relative to the window: selected 12 with the window starting at 5 gives 7. Without
// rows, or with the selection outside the window, there is none, and the movie is sent -1.
std::optional<u32> selected_in_window(const Page& p, Window w) {
    if (p.selected >= w.first && p.selected < w.end) return p.selected - w.first;
    return std::nullopt;
}

// The result points into the page, so it holds only as long as the page's rows are left alone.
std::string_view description_of(const Page& p) {
    return p.selected < p.rows.size() ? p.rows[p.selected].description.view() : std::string_view{};
}

u32 position_of(const Page& p) { return p.rows.empty() ? 0 : p.selected + 1; }

// Compares without building anything: a frame whose view did not change
// allocates nothing.
bool view_is(const std::optional<MenuView>& last, const Page* top) {
    // A closed menu matches only when nothing is on screen; otherwise the movie still has to be
    // hidden.
    if (top == nullptr) return !last.has_value();
    if (!last) return false;
    const MenuView& v = *last;
    const Page& p = *top;
    Window w = window_of(p);
    if (v.title != p.title.view()) return false;
    // The counts must agree before the loop, which indexes the old rows by the page's window.
    if (v.rows.size() != w.end - w.first) return false;
    for (u32 i = w.first; i < w.end; ++i)
        if (!(v.rows[i - w.first] == p.rows[i])) return false;
    if (v.selected != selected_in_window(p, w)) return false;
    if (v.description != description_of(p)) return false;
    if (v.search.has_value() != p.search.has_value()) return false;
    if (v.search && *v.search != p.search->view()) return false;
    return v.position == position_of(p) && v.total == p.rows.size();
}

// Has to fill each field that view_is compares, in the same way. A field compared but filled
// differently would make the view look changed in every frame.
MenuView build_view(const Page& p) {
    Window w = window_of(p);
    MenuView v;
    v.title = p.title;
    v.rows.reserve(w.end - w.first);
    for (u32 i = w.first; i < w.end; ++i) v.rows.push(p.rows[i]);
    v.selected = selected_in_window(p, w);
    v.description = description_of(p);
    v.search = p.search;
    v.position = position_of(p);
    v.total = static_cast<u32>(p.rows.size());
    return v;
}

// One line per row: kind, label and value with tabs between them, and a line break between rows
// but none after the last. A value row "Speed" set to 3 becomes a, tab, Speed, tab, 3. No rows
// give an empty text.
Text rows_text(const MenuView& v) {
    Text out;
    for (usize i = 0; i < v.rows.size(); ++i) {
        const Row& r = v.rows[i];
        if (i != 0) out.push('\n');
        out.push(kind_char(r.kind));
        out.push('\t');
        append_field(out, r.label);
        out.push('\t');
        append_field(out, r.value);
    }
    return out;
}

// A short sample of the page for the log: the first four labels of the window at most.
Text first_labels(const MenuView& v) {
    Text out;
    for (usize i = 0; i < v.rows.size() && i < 4; ++i) {
        if (i != 0) out.append(" | ");
        out.append(v.rows[i].label);
    }
    return out;
}

std::string_view menu_language_code() {
    // An index past the table reads its last row instead of running off the end; the table must
    // not be empty, or the subtraction would wrap.
    usize row = std::min(i18n::menu_language(), i18n::kLanguages.size() - 1);
    return i18n::kLanguages[row].code;
}

}  // namespace

// ---- Forms ----

void format_value(fmt::Sink& out, const fmt::Spec&, const MenuEvent& e) {
    switch (e.kind) {
        case MenuEvent::Kind::Select:
            fmt::format_to(out, "Select({}, {})", e.page_id, e.row);
            return;
        case MenuEvent::Kind::Toggle:
            fmt::format_to(out, "Toggle({}, {}, {})", e.page_id, e.row, e.state);
            return;
        case MenuEvent::Kind::Hover:
            fmt::format_to(out, "Hover({}, {})", e.page_id, e.row);
            return;
        case MenuEvent::Kind::Adjust:
            fmt::format_to(out, "Adjust({}, {})", e.page_id, e.state ? "right" : "left");
            return;
        case MenuEvent::Kind::Back:
            fmt::format_to(out, "Back({})", e.page_id);
            return;
        case MenuEvent::Kind::Closed:
            out.put("Closed");
            return;
        case MenuEvent::Kind::Search:
            fmt::format_to(out, "Search({:?}, {})", e.search.view(), e.page_id);
            return;
    }
}

void format_value(fmt::Sink& out, const fmt::Spec&, const MenuInput& input) {
    switch (input.code) {
        case MenuInput::kUp: out.put("Up"); return;
        case MenuInput::kDown: out.put("Down"); return;
        case MenuInput::kPageUp: out.put("PageUp"); return;
        case MenuInput::kPageDown: out.put("PageDown"); return;
        case MenuInput::kLeft: out.put("Left"); return;
        case MenuInput::kRight: out.put("Right"); return;
        case MenuInput::kSelect: out.put("Select"); return;
        case MenuInput::kBack: out.put("Back"); return;
        case MenuInput::kErase: out.put("Erase"); return;
        default: break;
    }
    // Reached by characters and by codes without a name: 0x110008 is no character and prints as
    // Code(0x110008).
    if (input.is_char()) {
        fmt::format_to(out, "Char({:?})", static_cast<char32_t>(input.code));
    } else {
        fmt::format_to(out, "Code({:#x})", input.code);
    }
}

// Shift matters only for letters and for the hyphen key; the digits ignore it. The numpad keys
// navigate instead of typing digits. A key added here must also go into kMappedKeys, since
// read_inputs asks about no others.
std::optional<MenuInput> key_input(u8 vk, bool shift) {
    switch (vk) {
        case 0x08: return MenuInput{MenuInput::kErase};
        case 0x0D:
        case 0x65: return MenuInput{MenuInput::kSelect};
        case 0x1B:
        case 0x60: return MenuInput{MenuInput::kBack};
        case 0x20: return MenuInput{' '};
        case 0x21: return MenuInput{MenuInput::kPageUp};
        case 0x22: return MenuInput{MenuInput::kPageDown};
        case 0x25:
        case 0x64: return MenuInput{MenuInput::kLeft};
        case 0x26:
        case 0x68: return MenuInput{MenuInput::kUp};
        case 0x27:
        case 0x66: return MenuInput{MenuInput::kRight};
        case 0x28:
        case 0x62: return MenuInput{MenuInput::kDown};
        case 0x6E:
        case 0xBE: return MenuInput{'.'};
        case 0xBC: return MenuInput{','};
        case 0xBD: return MenuInput{shift ? u32{'_'} : u32{'-'}};
        case 0x6D: return MenuInput{'-'};
        default: break;
    }
    // For digits and capital letters the virtual key equals the ASCII code. Without Shift a letter
    // gets 32 added: 0x41 becomes 0x61, 'a'.
    if (vk >= 0x30 && vk <= 0x39) return MenuInput{vk};
    if (vk >= 0x41 && vk <= 0x5A) return MenuInput{shift ? u32{vk} : u32{vk} + ('a' - 'A')};
    return std::nullopt;
}

void set_chord_in_force(u16 mask) { g_chord.store(mask, std::memory_order_relaxed); }
u16 chord_in_force() { return g_chord.load(std::memory_order_relaxed); }

// ---- Menus ----

u32 Menus::add(mem::Box<MenuProvider> provider, u32 open_action, std::string_view title) {
    // The number is the index at() uses later, so the order of menus_ must not change once a menu
    // is added.
    u32 number = static_cast<u32>(menus_.size());
    menus_.push(mem::boxed<Menu>(std::move(provider), open_action, number, title));
    return number;
}

std::optional<u32> Menus::opened_by(u32 action) const {
    // When two menus share an open action, the one added first wins.
    for (const mem::Box<Menu>& m : menus_)
        if (m->open_action_ == action) return m->number_;
    return std::nullopt;
}

bool Menus::quiet(u64 now_ms) const {
    for (const mem::Box<Menu>& box : menus_) {
        const Menu& m = *box;
        // Besides open menus and running hold-backs, this catches work a closed menu still owes:
        // was_open_ means on_close has not run yet, and a last view means the movie has not been
        // emptied.
        if (m.open() || m.was_open_ || !m.inputs_.empty() || m.last_view_ || m.hold_back_ms_ > now_ms) return false;
    }
    return true;
}

std::optional<u32> Menus::open_menu() const {
    for (const mem::Box<Menu>& m : menus_)
        if (m->open()) return m->number_;
    return std::nullopt;
}

// The outcome depends on the order of the checks: another open menu blocks everything, the menu's
// own open state closes it, and only then does it matter whether its movie can be had.
void Menus::toggle(Context& ctx, u32 number, const keys::Snapshot& keyboard, const pad::Snapshot& pad) {
    Menu& m = at(number);
    std::optional<u32> open_one = open_menu();
    if (open_one && *open_one != number) return;
    if (m.open()) {
        // The pages go first, so the provider receives Closed with an empty stack. Its on_close
        // follows later, from frame.
        close(m, ctx.now_ms);
        send(ctx, m, MenuEvent::closed());
        return;
    }
    if (m.given_up_) {
        refuse_open();
        return;
    }
    // Runs only after an earlier load failed because the game was not up. Loading before opening
    // keeps a repeated failure from opening pages and holding the controls back for nothing. A
    // menu that has never failed skips this and gets its movie in update_view.
    if (!m.not_up_.empty() && m.movie_.state == movie::State::None && !load_again(m, ctx.now_ms)) return;
    open(ctx, m, keyboard, pad);
}

void Menus::refuse_open() {
    log::line("menu: not opened, it can't be shown (see the earlier `menu:` line)");
    if (notifier_ != nullptr) notifier_(i18n::translate("runtime.menu_unsupported"));
}

// Returns an empty text on success and the reason otherwise. The movie's name and number come from
// the mod's slot and the menu's number, with slot 0 when there is no host. Success also clears
// not_up_ and starts the clock that update_view measures the wait for readiness by.
std::string_view Menus::load_movie(Menu& m, u64 now_ms) {
    u32 slot = host::available() ? host::link().mod_slot : 0;
    Text name = movie::menu_movie_name(slot, m.number_);
    std::string_view failed = movie::load_menu_movie(name, movie::menu_movie_number(slot, m.number_), m.movie_);
    if (!failed.empty()) return failed;
    m.not_up_ = {};
    m.movie_loaded_ms_ = now_ms;
    log::line("menu: movie loaded");
    return {};
}

// A menu whose movie could not be had while the game was not up yet loads it
// before opening again; false when that fails, and the menu stays closed
// with its notice.
bool Menus::load_again(Menu& m, u64 now_ms) {
    std::string_view failed = load_movie(m, now_ms);
    if (failed.empty()) return true;
    // The same reason as last time was already logged in full, so only the short notice is given.
    // A new reason goes through cant_be_shown, which may give the menu up.
    if (failed == m.not_up_) {
        refuse_open();
        return false;
    }
    cant_be_shown(m, failed, now_ms);
    if (notifier_ != nullptr) notifier_(i18n::translate("runtime.menu_unsupported"));
    return false;
}

// The movie's failure, logged once: a game not up yet is tried again at the
// next open, anything else gives the menu up for good. The menu closes
// without an event either way.
void Menus::cant_be_shown(Menu& m, std::string_view why, u64 now_ms) {
    log::line("menu: can't be shown: {}", why);
    if (movie::not_up_yet(why)) {
        // Keeps a view, not a copy, so the text behind why must outlive this call.
        m.not_up_ = why;
    } else {
        m.not_up_ = {};
        m.given_up_ = true;
    }
    if (m.open()) close(m, now_ms);
}

// Asks the provider for the root page before touching any state, so a failure leaves the menu
// closed as it was. After that the input state is started afresh, so that nothing from the
// previous opening or from the opening press reaches the page.
void Menus::open(Context& ctx, Menu& m, const keys::Snapshot& keyboard, const pad::Snapshot& pad) {
    Result<Page> root = m.provider_->page(ctx, m.number_);
    if (!root.ok()) {
        log::line("menu: can't open: {}", root.error());
        return;
    }
    m.pages_.clear();
    m.pages_.push(std::move(root).value());
    // Set here and cleared in frame, so on_close is due even when the menu closes again before the
    // next step.
    m.was_open_ = true;
    log::line("menu opened; {}", pad::source_summary(pad));

    // What is down now was pressed for something else (the open action's
    // key, the chord): it counts only once released and pressed again.
    for (u8 vk : kMappedKeys) set_bit(m.keys_down_, vk, keyboard.down(vk));
    // Each button and stick direction now down starts as held; read_inputs ignores it until it is
    // let go.
    m.held_ = pad_sources(pad::effective(pad).values);
    // Clearing the buttons drops repeat timers left from the last opening, and clearing the slots
    // keeps an old press from swallowing a new one through the other path.
    for (PadButton& b : m.pad_) b = PadButton{};
    for (SlotRecord& s : m.slots_) s = SlotRecord{};
    m.inputs_.clear();

    // Done at once rather than left to the next hold_back call, so the controls are held from the
    // moment of opening.
    m.hold_back_ms_ = ctx.now_ms + kHoldBackMs;
    bus::raise_hold_back(m.hold_back_ms_);
    controls::hold_back_frame();
}

// Leaves was_open_ and last_view_ alone on purpose: frame needs the first to call on_close and
// update_view the second to hide the movie. The new deadline covers the release of the key that
// closed the menu; a close at 1000 ms holds the controls until at least 1350.
void Menus::close(Menu& m, u64 now_ms) {
    m.pages_.clear();
    m.inputs_.clear();
    m.hold_back_ms_ = now_ms + kHoldBackMs;
    bus::raise_hold_back(m.hold_back_ms_);
}

// While a menu is open, its own open action is the one entry that can survive. If the action is
// bound to plain M and the top page has a search field, pressing M types the letter instead of
// closing the menu. Bound to Ctrl+M, it still closes.
void Menus::filter_run_list(RunList& run_list, std::span<const keys::HotkeyState> hotkeys,
                            const keys::Snapshot& keyboard) const {
    std::optional<u32> number = open_menu();
    if (!number || run_list.empty()) return;
    const Menu& m = at(*number);
    u32 action = m.open_action_;
    bool typing = false;
    if (m.pages_[m.pages_.size() - 1].search && action < hotkeys.size()) {
        for (const keys::Combo& combo : hotkeys[action].binding.combos) {
            // Combinations with Ctrl or Alt never count as typing, and a key outside the table
            // must be skipped before kKeys is indexed.
            if (combo.ctrl != 0 || combo.alt != 0 || combo.key >= keys::kKeyCount) continue;
            std::optional<MenuInput> input = key_input(keys::kKeys[combo.key].vk, combo.shift != 0);
            if (input && input->is_char() && keys::combo_down(combo, keyboard)) typing = true;
        }
    }
    // Has to be worked out before the clear below empties the list.
    bool closes = !typing && run_list.items().contains(action);
    run_list.clear();
    if (closes) run_list.add(action);
}

// Turns states into presses by comparing this frame with the previous read. Keys count only on the
// change from up to down and never repeat; controller buttons go through held_ and pad_, which add
// the chord and auto-repeat. The results are only queued: pages change later, in frame.
void Menus::read_inputs(u64 now_ms, const keys::Snapshot& keyboard, const pad::Snapshot& pad) {
    std::optional<u32> number = open_menu();
    if (!number) return;
    Menu& m = at(*number);
    FrameReader reader(m.slots_, m.inputs_, now_ms);

    bool shift = shift_down(keyboard);
    for (u8 vk : kMappedKeys) {
        bool down = keyboard.down(vk);
        bool was = bit(m.keys_down_, vk);
        // Stored for each mapped key, pressed or not, so a release is noticed and the next press
        // counts again. A key already down at opening has its bit set and gives nothing until
        // then.
        set_bit(m.keys_down_, vk, down);
        if (!down || was) continue;
        if (std::optional<MenuInput> input = key_input(vk, shift)) reader.offer(*input, SlotRecord::Path::keyboard);
    }

    u32 sources = pad_sources(pad::effective(pad).values);
    u16 chord = chord_in_force();
    // An empty chord needs its own test, since a mask of 0 would match whatever is pressed.
    if (chord != 0 && (sources & chord) == chord) {
        m.held_ = chord;
    } else {
        // A held bit goes away only when its source is released. After a chord, letting go of one
        // button therefore does not make the ones still down navigate.
        m.held_ &= sources;
    }
    u32 counted = sources & ~m.held_;
    for (usize i = 0; i < kPadButtons; ++i) {
        const PadMapping& map = kPadMapping[i];
        PadButton& b = m.pad_[i];
        bool down = (counted & map.sources) != 0;
        if (!down) {
            b.down = false;
            continue;
        }
        if (!b.down) {
            // The first step comes at once and the first repeat after kRepeatFirstMs. Up pressed
            // at 1000 ms and kept down steps again at about 1350, 1440 and 1530. Buttons that
            // don't repeat store 0, which the branch below reads as no timer.
            b = PadButton{true, map.repeats ? now_ms + kRepeatFirstMs : 0};
            reader.offer(MenuInput{map.code}, SlotRecord::Path::controller);
        } else if (b.next_repeat_ms != 0 && now_ms >= b.next_repeat_ms) {
            // Counts on from the planned time, not from now, so ordinary frame jitter does not
            // slow the rate. If the repeat due at 1350 is read at 1500, the sum 1440 has already
            // passed and the next one is set to 1590.
            b.next_repeat_ms += kRepeatMs;
            // A frame late by more than a repeat never makes up the ones it
            // missed: one step per frame at most.
            if (b.next_repeat_ms <= now_ms) b.next_repeat_ms = now_ms + kRepeatMs;
            reader.offer(MenuInput{map.code}, SlotRecord::Path::controller);
        }
    }

    if (reader.dropped() != 0) log::line("menu: {} press(es) read twice counted once", reader.dropped());
}

// An open menu keeps its deadline kHoldBackMs ahead. A closed one extends its deadline only while
// something that could have driven it is still down, so the press that closed the menu does not
// reach the game. If B closes a menu at 1000 ms and stays down until 2000, the hold-back lasts
// until about 2350. A deadline that has passed is not revived by a new press.
bool Menus::hold_back(u64 now_ms, const keys::Snapshot& keyboard, const pad::Snapshot& pad,
                      std::span<const keys::HotkeyState> hotkeys) {
    u64 latest = 0;
    u16 buttons = 0;
    bool buttons_read = false;
    for (mem::Box<Menu>& box : menus_) {
        Menu& m = *box;
        if (m.open()) {
            m.hold_back_ms_ = now_ms + kHoldBackMs;
        } else if (m.hold_back_ms_ > now_ms) {
            bool held = false;
            for (u8 vk : kHoldKeys) held = held || keyboard.down(vk);
            // The open action's own keys count as well, with modifiers ignored: letting go of Ctrl
            // first must not end the hold-back while the main key is still down.
            if (!held && m.open_action_ < hotkeys.size())
                for (const keys::Combo& combo : hotkeys[m.open_action_].binding.combos)
                    held = held || combo_key_down(combo, keyboard);
            if (!held) {
                // The pad is read at most once per call, and only when a closing menu has no key
                // held.
                if (!buttons_read) {
                    buttons = pad::effective(pad).values.buttons;
                    buttons_read = true;
                }
                held = (buttons & (kHoldButtons | chord_in_force())) != 0;
            }
            if (held) m.hold_back_ms_ = now_ms + kHoldBackMs;
        }
        latest = std::max(latest, m.hold_back_ms_);
    }
    if (latest <= now_ms) return false;
    bus::raise_hold_back(latest);
    controls::hold_back_frame();
    return true;
}

// For each menu the order is inputs, then on_frame or on_close, then the view, so the movie shows
// what the events and the provider changed in the same step.
void Menus::frame(Context& ctx) {
    for (mem::Box<Menu>& box : menus_) {
        Menu& m = *box;
        // A close while handling drops the rest of the queue.
        for (usize i = 0; i < m.inputs_.size(); ++i) handle(ctx, m, m.inputs_[i]);
        m.inputs_.clear();
        if (m.open()) {
            m.provider_->on_frame(ctx, ctx.now_ms);
        } else if (m.was_open_) {
            // Cleared before the call, so one closing gives one on_close.
            m.was_open_ = false;
            log::line("menu: closed");
            m.provider_->on_close(ctx);
        }
        update_view(m, ctx.now_ms);
    }
}

// Empties the pages directly instead of through close, which would start a new hold-back. Clearing
// was_open_ keeps on_close from running, and update_view then hides whatever the movie still
// shows.
void Menus::close_for_unload(u64 now_ms) {
    for (mem::Box<Menu>& box : menus_) {
        Menu& m = *box;
        m.pages_.clear();
        m.inputs_.clear();
        m.was_open_ = false;
        update_view(m, now_ms);
    }
}

// The provider may push or pop pages here, so a Page or Row reference taken before the call may
// dangle after it. Callers read what they need first and leave the page alone afterwards.
void Menus::send(Context& ctx, Menu& m, const MenuEvent& event) {
    Status result = m.provider_->on_event(ctx, m.pages_, event);
    if (!result.ok()) log::line("menu: {}", result.error());
    // A provider that popped every page closed the menu.
    if (!m.open()) close(m, ctx.now_ms);
}

// Takes the input by value because closing clears inputs_, the queue it came from. The page
// reference below is good only until the first send, so each path sends last.
void Menus::handle(Context& ctx, Menu& m, MenuInput input) {
    if (!m.open()) return;
    Page& p = m.pages_[m.pages_.size() - 1];
    u32 n = static_cast<u32>(p.rows.size());
    // Moves the selection and scrolls no further than needed to keep it visible. With scroll 0,
    // going from row 9 to row 10 sets scroll to 1, which shows rows 1 to 10. The last clamp keeps
    // the window full: 12 rows allow a scroll of 2 at most.
    auto moved = [&](u32 selected) {
        p.selected = selected;
        if (p.selected < p.scroll) {
            p.scroll = p.selected;
        } else if (p.selected >= p.scroll + kWindowRows) {
            p.scroll = p.selected - (kWindowRows - 1);
        }
        p.scroll = std::min(p.scroll, n > kWindowRows ? n - kWindowRows : 0);
        if (p.notify == kNotifyHover) send(ctx, m, MenuEvent::hover(p.id, p.selected));
    };
    // The old selection means nothing for a new search text. It is reset before the event, so a
    // selection the provider sets in answer stays.
    auto search_changed = [&]() {
        p.selected = 0;
        p.scroll = 0;
        send(ctx, m, MenuEvent::searched(*p.search, p.id));
    };
    // The page is taken out of the stack first but kept by value, because its id and notify flag
    // are still needed. A plain sub-page goes without an event; the last page always reports
    // Closed, whatever its flag.
    auto back = [&]() {
        Page popped = m.pages_.remove(m.pages_.size() - 1);
        bool remain = !m.pages_.empty();
        if (popped.notify != kNotifyNone) {
            send(ctx, m, remain ? MenuEvent::back(popped.id) : MenuEvent::closed());
        } else if (!remain) {
            send(ctx, m, MenuEvent::closed());
        }
        if (!m.open()) close(m, ctx.now_ms);
    };

    switch (input.code) {
        case MenuInput::kUp:
            // Wraps from the first row to the last: with 5 rows, 0 becomes (0 + 5 - 1) % 5 = 4.
            // Adding n first avoids going below zero, and the inner remainder brings back a
            // selection left beyond rows that were removed.
            if (n != 0) moved((p.selected % n + n - 1) % n);
            return;
        case MenuInput::kDown:
            if (n != 0) moved((p.selected % n + 1) % n);
            return;
        case MenuInput::kPageUp:
            // Page steps stop at the ends instead of wrapping: from row 12 to 2, and from row 7 to
            // 0.
            if (n != 0) moved(p.selected >= kWindowRows ? p.selected - kWindowRows : 0);
            return;
        case MenuInput::kPageDown:
            if (n != 0) moved(std::min(p.selected + kWindowRows, n - 1));
            return;
        case MenuInput::kLeft:
        case MenuInput::kRight:
            if (p.notify != kNotifyNone) send(ctx, m, MenuEvent::adjust(p.id, input.code == MenuInput::kRight));
            return;
        case MenuInput::kSelect: {
            // Covers an empty page and a selection left past the end after the provider removed
            // rows.
            if (p.selected >= n) return;
            Row& row = p.rows[p.selected];
            if (row.kind == RowKind::checkbox_off || row.kind == RowKind::checkbox_on) {
                bool on = row.kind == RowKind::checkbox_off;
                // The row changes before the event goes out, so the provider already sees the new
                // state in the page, and the event carries that same state.
                row.kind = on ? RowKind::checkbox_on : RowKind::checkbox_off;
                send(ctx, m, MenuEvent::toggle(p.id, p.selected, on));
            } else {
                send(ctx, m, MenuEvent::select(p.id, p.selected));
            }
            return;
        }
        case MenuInput::kBack:
            back();
            return;
        case MenuInput::kErase:
            // Without search text to shorten, Erase acts as Back, so Backspace also leaves pages
            // that have no search field.
            if (p.search && !p.search->empty()) {
                drop_last_character(*p.search);
                search_changed();
            } else {
                back();
            }
            return;
        default:
            break;
    }
    // A character.
    u32 c = input.code;
    // Surrogate codes are not characters of their own and have no valid UTF-8 form, so they must
    // not reach append_utf8.
    if (!input.is_char() || (c >= 0xD800 && c <= 0xDFFF) || !p.search) return;
    // The limit counts characters, not bytes: 40 two-byte letters fill it with 80 bytes.
    if (characters(*p.search) >= kSearchLimit) return;
    if (c == ' ' && p.search->empty()) return;
    utf::append_utf8(*p.search, c);
    search_changed();
}

// Brings the movie in line with the top page, loading and showing it when first needed. Each
// return that leaves last_view_ unchanged means the difference is still there, so the next frame
// tries again; that is how a movie that isn't ready gets its update later.
void Menus::update_view(Menu& m, u64 now_ms) {
    const Page* top = m.open() ? &m.pages_[m.pages_.size() - 1] : nullptr;
    if (m.given_up_ || view_is(m.last_view_, top)) return;

    if (top != nullptr && m.movie_.state == movie::State::None) {
        std::string_view failed = load_movie(m, now_ms);
        if (!failed.empty()) {
            cant_be_shown(m, failed, now_ms);
            return;
        }
    }
    // Only a closed menu gets here without a movie, and it has nothing to hide.
    if (m.movie_.state == movie::State::None) return;

    if (top == nullptr) {
        movie::Delivery d = movie::deliver(m.movie_.game_movie, m.movie_.game_ui, "root.orvix_hide", {});
        // The last view stays, so the hide is tried again next frame. A refusal is logged and then
        // treated as done, or it would be logged in every frame.
        if (d == movie::Delivery::NotReady) return;
        if (d == movie::Delivery::Refused) log::line("menu: the movie didn't take the update");
        m.last_view_.reset();
        return;
    }

    if (!m.movie_.shown) {
        // A movie that never turns ready would hold the game's controls back
        // for ever behind a menu nobody sees: after a while the show is
        // tried anyway, and its failure gives the movie up.
        if (!movie::ready(m.movie_) && since(now_ms, m.movie_loaded_ms_) < kMovieReadyWaitMs) return;
        std::string_view failed = movie::show(m.movie_);
        if (!failed.empty()) {
            cant_be_shown(m, failed, now_ms);
            return;
        }
        log::line("menu: on screen");
    }

    MenuView view = build_view(*top);
    // Reads "3/23" for the third of 23 rows and "0/0" for a page without rows.
    Text counter = fmt::format("{}/{}", view.position, view.total);
    Text rows = rows_text(view);
    Text search_label = i18n::translate("menu.search");
    Text no_matches = i18n::translate("menu.no_matches");
    // The movie takes these by position, so their order is fixed. A null search means the page has
    // no field, which differs from an empty text in a field not typed into yet. The texts are
    // named locals so that they live until deliver returns.
    const movie::Arg args[8] = {
        movie::Arg::text(view.title),
        view.search ? movie::Arg::text(*view.search) : movie::Arg::null(),
        movie::Arg::text(counter),
        movie::Arg::text(rows),
        movie::Arg::integer(view.selected ? static_cast<i32>(*view.selected) : -1),
        movie::Arg::text(view.description),
        movie::Arg::text(search_label),
        movie::Arg::text(no_matches),
    };
    movie::Delivery d = movie::deliver(m.movie_.game_movie, m.movie_.game_ui, "root.orvix_set", args);
    if (d == movie::Delivery::NotReady) return;
    if (d == movie::Delivery::Refused) {
        log::line("menu: the movie didn't take the update");
    } else {
        bool first = !m.last_view_.has_value();
        if (first) log::line("menu: shown");
        // Compared before the move below replaces the last view, so a page is logged when it first
        // appears or its title changes, not at each step of the selection.
        if (first || m.last_view_->title != view.title)
            log::line("menu: page \"{}\" [{}]: {}", view.title, menu_language_code(), first_labels(view));
    }
    // Also stored after a refusal, so the same view is not sent and logged again every frame; the
    // next real change is sent as usual.
    m.last_view_ = std::move(view);
}

#if ORVIX_NATIVE
// The chord is global and outlives any Menus object, so without this one test's chord would carry
// over into the next.
void reset_menus_for_tests() {
    set_chord_in_force(0);
    controls::reset_for_tests();
}
#endif

}  // namespace orvix::runtime
