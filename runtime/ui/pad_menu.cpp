#include "runtime/ui/pad_menu.h"

#include <array>
#include <utility>

#include "rt/buttons.h"
#include "rt/fatal.h"
#include "rt/format.h"
#include "rt/log.h"
#include "rt/pad.h"
#include "runtime/game/controls.h"
#include "runtime/ui/i18n.h"
#include "runtime/ui/menu.h"

namespace orvix::runtime {
namespace {

// The kind of the `pad_host` and `pad_chord` entries: plain text.
constexpr u8 kTextExportKind = 4;
constexpr std::string_view kPadHostName = "pad_host";
constexpr std::string_view kPadChordName = "pad_chord";

// The keys whose hold keeps another mod's menu holding back after it
// closed: whatever could have driven a menu.
constexpr u8 kHoldKeys[] = {0x25, 0x26, 0x27, 0x28, 0x0D, 0x1B, 0x08, 0x21,
                            0x22, 0x60, 0x62, 0x64, 0x65, 0x66, 0x68};
// The D-pad, LB, RB, A and B: the buttons that drive a menu.
constexpr u16 kHoldButtons = 0x330F;

u64 since(u64 now_ms, u64 then_ms) { return now_ms > then_ms ? now_ms - then_ms : 0; }

// A menu the runtime registered for the mod, as opposed to the picker.
bool has_menu(const Menus& menus) { return menus.size() != 0 && menus.at(0).open_action() != kPickerAction; }

// Decimal digits after an optional '+', nothing else; none on overflow.
std::optional<u64> decimal(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    u64 value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        u64 digit = static_cast<u64>(c - '0');
        if (value > (~u64{0} - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

struct Chord {
    u16 mask;
    u64 hold_ms;
};

// A host's `pad_chord`: "chord;milliseconds".
std::optional<Chord> read_pad_chord(std::string_view value) {
    usize semicolon = value.find(';');
    if (semicolon == std::string_view::npos) return std::nullopt;
    buttons::ChordRead chord = buttons::read_chord(value.substr(0, semicolon));
    std::optional<u64> hold = decimal(trimmed(value.substr(semicolon + 1)));
    if (!chord.ok() || !hold) return std::nullopt;
    return Chord{chord.mask, *hold < kMaxHoldMs ? *hold : kMaxHoldMs};
}

// One mod as its entries on the bus describe it.
struct BusMod {
    u32 slot = 0;
    std::string_view name;
    bool has_menu = false;
    bool has_pad_host = false;
    u64 level = 0;
    std::optional<std::string_view> pad_chord;
};

// At most one per mod slot: room for all of them without the allocator,
// since the hosting check runs every second of the game.
struct BusMods {
    std::array<BusMod, 64> items;
    usize n = 0;

    BusMod* begin() { return items.data(); }
    BusMod* end() { return items.data() + n; }
};

BusMod& mod_of(BusMods& mods, const bus::ExportInfo& e) {
    for (BusMod& m : mods)
        if (m.slot == e.owner_slot) return m;
    ORVIX_VERIFY(mods.n < mods.items.size());
    BusMod& m = mods.items[mods.n++];
    m = BusMod{};
    m.slot = e.owner_slot;
    m.name = e.owner.view();
    return m;
}

// The export table into `table`, whose room is kept from one read to the
// next; empty without a bus.
void read_bus(const bus::Membership& membership, u64 now_ms, Vec<bus::ExportInfo>& table) {
    if (!membership.joined) {
        table.clear();
        return;
    }
    bus::read_exports(membership.region, now_ms, table);
}

// ---- The picker ----

struct ModMenu {
    Text owner;  // the owning mod's bus name
    Text entry;  // what that mod opens it by
    Text title;
};

// The character at `i` of a title, which moves past it; a byte that begins
// no well-formed sequence counts as U+FFFD on its own. Titles come from
// other mods, so nothing is assumed of them.
char32_t next_character(std::string_view s, usize& i) {
    u8 lead = static_cast<u8>(s[i]);
    usize n = 0;
    if (lead < 0x80) {
        n = 1;
    } else if (lead >= 0xC2 && lead < 0xE0) {
        n = 2;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        n = 3;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        n = 4;
    }
    if (n == 0 || i + n > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = n == 1 ? lead : lead & (0x7F >> n);
    for (usize k = 1; k < n; ++k) {
        u8 b = static_cast<u8>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (b & 0x3F);
    }
    i += n;
    return c;
}

// Lower case for the letters the menu font draws: ASCII, Latin-1, Latin
// Extended-A, the Romanian and Vietnamese letters, Greek and Cyrillic. The
// final sigma folds to sigma, dotted capital I to i and the long s to s, so
// that a word sorts where its other spelling does.
char32_t folded(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
    if (c < 0x100) return c >= 0xC0 && c <= 0xDE && c != 0xD7 ? c + 0x20 : c;
    if (c < 0x180) {
        if (c == 0x130) return 'i';
        if (c == 0x178) return 0xFF;
        if (c == 0x17F) return 's';
        // Upper case on the even code, lower on the odd, then the other way
        // round in two runs.
        if (c < 0x138 || (c >= 0x14A && c < 0x178)) return c | 1;
        if ((c >= 0x139 && c < 0x149) || (c >= 0x179 && c < 0x17F)) return c + (c & 1);
        return c;
    }
    switch (c) {
        case 0x1A0:  // Ơ
        case 0x1AF:  // Ư
        case 0x218:  // Ș
        case 0x21A:  // Ț
        case 0x490:  // Ґ
            return c + 1;
        case 0x386: return 0x3AC;
        case 0x38C: return 0x3CC;
        case 0x3C2: return 0x3C3;
        default: break;
    }
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c == 0x38E || c == 0x38F) return c + 63;
    if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB)) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (c >= 0x1EA0 && c <= 0x1EF9) return c | 1;
    return c;
}

// The menus of the mods that are alive: a mod whose unload timed out, or
// that vanished without one, left its entries behind but would answer no
// request to open them.
Vec<ModMenu> mod_menus(const Vec<bus::ExportInfo>& table) {
    Vec<ModMenu> out;
    for (const bus::ExportInfo& e : table)
        if (e.kind == kMenuExportKind && e.owner_alive) out.push(ModMenu{e.owner, e.name, e.value});
    // A handful of menus: an insertion sort needs no scratch memory, and is
    // stable, so titles equal but for their case keep the order of the bus.
    for (usize i = 1; i < out.size(); ++i)
        for (usize j = i; j > 0 && title_before(out[j].title, out[j - 1].title); --j) std::swap(out[j], out[j - 1]);
    return out;
}

class Picker final : public MenuProvider {
public:
    Picker(Vec<ModMenu> menus, std::string_view own_name) : menus_(std::move(menus)), own_name_(own_name) {}

    Result<Page> page(Context&, u32) override {
        Page p;
        p.title = i18n::translate("pad.picker_title");
        for (const ModMenu& m : menus_) p.rows.push(Row{m.title, {}, {}, RowKind::link});
        p.id = kPickerPageId;
        p.notify = kNotifyNone;
        return p;
    }

    Status on_event(Context& ctx, PageStack& pages, const MenuEvent& event) override {
        if (event.kind != MenuEvent::Kind::Select || event.row >= menus_.size()) return ok();
        pages.clear();
        const ModMenu& chosen = menus_[event.row];
        if (chosen.owner == own_name_) {
            // The next tick opens it, once the picker has closed: only one
            // menu is open at a time.
            action_queue::push(chosen.entry);
            return ok();
        }
        if (!ask_to_open(chosen, ctx.now_ms)) log::line("pad menu: {} didn't open its menu", chosen.owner);
        return ok();
    }

private:
    // The other mod queues its menu's opener by name; its zero answer says
    // it took the request.
    static bool ask_to_open(const ModMenu& m, u64 now_ms) {
        std::optional<uptr> region = bus::find_bus();
        if (!region) return false;
        // No arguments go with the request: an empty list at the address
        // every copy of the runtime passes for one.
        std::span<const u8> none(reinterpret_cast<const u8*>(uptr{1}), 0);
        bus::CallOutcome answer =
            bus::call_mod(*region, m.owner, bus::kOpQueueAction, m.entry, none, kOpenReplyBytes, now_ms);
        return answer.made && answer.result == 0;
    }

    Vec<ModMenu> menus_;
    Text own_name_;
};

}  // namespace

bool title_before(std::string_view a, std::string_view b) {
    usize i = 0;
    usize j = 0;
    while (i < a.size() && j < b.size()) {
        char32_t x = folded(next_character(a, i));
        char32_t y = folded(next_character(b, j));
        if (x != y) return x < y;
    }
    return i == a.size() && j < b.size();
}

void add_pad_exports(const Menus& menus, const PadMenuSettings& settings, Vec<bus::Export>& exports) {
    // A mod with the pad menu off never reacts to the chord: were it elected
    // to host, the chord would be dead for every mod. It stays out of the
    // election, and its menus are listed like those of an older mod.
    if (!settings.on || !has_menu(menus)) return;
    exports.push(bus::Export{kTextExportKind, kPadHostName, fmt::format("{}", kPadHostLevel)});
    exports.push(bus::Export{kTextExportKind, kPadChordName,
                             fmt::format("{};{}", buttons::chord_text(settings.chord), settings.hold_ms)});
}

void PadMenu::step(const PadMenuFrame& frame, u64 now_ms) {
    if (frame.settings.on && has_menu(frame.menus)) {
        if (!checked_ || since(now_ms, checked_ms_) >= kHostCheckMs) check_hosting(frame, now_ms);
        forward_controller(frame.pad, now_ms);
        chord_step(frame, now_ms);
    }
    frame_held_ = false;
}

void PadMenu::check_hosting(const PadMenuFrame& frame, u64 now_ms) {
    checked_ = true;
    checked_ms_ = now_ms;
    const PadMenuSettings& s = frame.settings;
    Vec<bus::ExportInfo>& table = table_;
    read_bus(frame.bus, now_ms, table);

    // Only the living take part: a dead host would keep the chord from every
    // live mod.
    BusMods mods;
    for (const bus::ExportInfo& e : table) {
        if (!e.owner_alive) continue;
        BusMod& m = mod_of(mods, e);
        if (e.kind == kMenuExportKind) m.has_menu = true;
        if (e.name == kPadHostName) {
            m.has_pad_host = true;
            if (std::optional<u64> level = decimal(e.value); level && *level > m.level) m.level = *level;
        }
        if (e.name == kPadChordName && !m.pad_chord) m.pad_chord = e.value.view();
    }
    std::optional<u64> best;
    older_mods_ = false;
    for (const BusMod& m : mods) {
        if (!m.has_menu) continue;
        if (!best || m.level > *best) best = m.level;
        if (!m.has_pad_host) older_mods_ = true;
    }
    const BusMod* host = nullptr;
    for (const bus::ExportInfo& e : table) {
        if (e.kind != kMenuExportKind || !e.owner_alive) continue;
        const BusMod& m = mod_of(mods, e);
        if (best && m.level == *best) {
            host = &m;
            break;
        }
    }

    host_exists_ = host != nullptr;
    std::string_view host_name = host != nullptr ? host->name : std::string_view();
    if (host_name_.view() != host_name) host_name_ = Text(host_name);
    if (host == nullptr) {
        chord_ = s.chord;
        hold_ms_ = s.hold_ms;
    } else if (std::optional<Chord> c = host->pad_chord ? read_pad_chord(*host->pad_chord) : std::nullopt) {
        chord_ = c->mask;
        hold_ms_ = c->hold_ms;
    } else {
        chord_ = kFallbackChord;
        hold_ms_ = s.hold_ms;
    }
    hosts_ = host != nullptr && host->name == bus::slot_name(frame.mod_name);
    set_chord_in_force(chord_);

    bool changed =
        !reported_ || chord_ != reported_chord_ || hold_ms_ != reported_hold_ms_ || hosts_ != reported_hosts_;
    reported_ = true;
    reported_chord_ = chord_;
    reported_hold_ms_ = hold_ms_;
    reported_hosts_ = hosts_;
    // Older mods know no levels: the first menu entry on the bus is the one
    // they go by. The host says so only when it had to move its entry; the
    // others say who hosts whenever that or the chord changed.
    if (hosts_) {
        if (bus::move_first(frame.bus, kMenuExportKind))
            log::line(
                "pad menu: this mod hosts the chord, {} held {} ms (its menu moved first on the bus for older mods)",
                buttons::chord_text(chord_), hold_ms_);
    } else if (changed) {
        log::line("pad menu: {} held {} ms, hosted by {}", buttons::chord_text(chord_), hold_ms_,
                  host_exists_ ? host_name_.view() : std::string_view("no mod"));
    }
}

void PadMenu::forward_controller(const pad::Snapshot& p, u64 now_ms) {
    // Older mods read neither GameInput nor the game's controller slots;
    // they see those buttons only through the field, and only while some
    // menu holds the game back.
    if (hosts_ && older_mods_ && bus::holds_back(now_ms)) {
        u16 buttons = 0;
        if (!p.keyboard_busy) {
            if (p.gameinput_state == pad::kReading) buttons = static_cast<u16>(buttons | p.gameinput.buttons);
            if (p.game_pad_state == pad::kReading) buttons = static_cast<u16>(buttons | p.game_pad.buttons);
        }
        bus::write_controller(now_ms, buttons);
        forwarding_ = true;
    } else if (forwarding_) {
        // Fresh, with nothing held: the last buttons sent do not linger for
        // the field's quarter second.
        bus::write_controller(now_ms, 0);
        forwarding_ = false;
    }
}

void PadMenu::hold_back_frame() {
    if (frame_held_) return;
    controls::hold_back_frame();
    frame_held_ = true;
}

void PadMenu::chord_step(const PadMenuFrame& frame, u64 now_ms) {
    u16 buttons = pad::effective(frame.pad).values.buttons;
    bool down = chord_ != 0 && (buttons & chord_) == chord_;

    // L3 + R3 are pressed in play: they hold nothing back until they fired.
    if (down && host_exists_ && chord_ != kFallbackChord) {
        if (deadline_ms_ == 0) log::line("pad menu: {} down, game controls held back", buttons::chord_text(chord_));
        deadline_ms_ = now_ms + kChordHoldBackMs;
    }
    if (deadline_ms_ != 0) {
        if ((buttons & chord_) != 0) {
            deadline_ms_ = now_ms + kChordHoldBackMs;
        } else if (now_ms >= deadline_ms_) {
            deadline_ms_ = 0;
        }
        if (deadline_ms_ != 0) hold_back_frame();
    }

    if (down) {
        if (!held_) {
            held_ = true;
            held_since_ms_ = now_ms;
        }
        last_seen_ms_ = now_ms;
    } else if (held_ && since(now_ms, last_seen_ms_) >= kReleaseMs) {
        held_ = false;
        fired_ = false;
    }

    if (down && held_ && !fired_ && since(now_ms, held_since_ms_) >= hold_ms_) fire(frame, now_ms);
}

void PadMenu::fire(const PadMenuFrame& frame, u64 now_ms) {
    fired_ = true;
    Text name = buttons::chord_text(chord_);
    log::line("pad menu: {} held {} ms", name, hold_ms_);
    deadline_ms_ = now_ms + kChordHoldBackMs;
    hold_back_frame();

    Context& ctx = frame.ctx;
    Menus& own = frame.menus;
    if (std::optional<u32> open = own.open_menu()) {
        log::line("pad menu: closed with {}", name);
        own.toggle(ctx, *open, frame.keyboard, frame.pad);
        return;
    }
    // Another mod's menu is in use: the chord is not for this mod.
    if (bus::holds_back(now_ms)) return;
    if (!host_exists_) {
        own.toggle(ctx, 0, frame.keyboard, frame.pad);
        return;
    }
    // The host reacts, and only the host.
    if (!hosts_) return;
    read_bus(frame.bus, now_ms, table_);
    Vec<ModMenu> menus = mod_menus(table_);
    if (menus.size() == 1) {
        log::line("pad menu: opened with {}", name);
        own.toggle(ctx, 0, frame.keyboard, frame.pad);
        return;
    }
    log::line("pad menu: picker with {} mod menus", menus.size());
    mem::Box<MenuProvider> picker = mem::boxed<Picker>(std::move(menus), bus::slot_name(frame.mod_name));
    if (picker_) {
        own.at(*picker_).set_provider(std::move(picker));
    } else {
        picker_ = own.add(std::move(picker), kPickerAction);
    }
    own.toggle(ctx, *picker_, frame.keyboard, frame.pad);
}

bool PadMenu::hold_back(const keys::Snapshot& keyboard, const pad::Snapshot& pad, u64 now_ms, bool menus_held) {
    frame_held_ = menus_held;
    if (!hosts_ || menus_held) return false;
    if (bus::holds_back(now_ms)) {
        controls::hold_back_frame();
        host_holding_ = true;
        frame_held_ = true;
        return true;
    }
    if (!host_holding_) return false;
    // A menu of another mod has closed, maybe by a key or button that is
    // still down: the game must not see it until it is released.
    bool held = (pad::effective(pad).values.buttons & (kHoldButtons | chord_)) != 0;
    for (u8 vk : kHoldKeys) held = held || keyboard.down(vk);
    if (!held) {
        host_holding_ = false;
        return false;
    }
    bus::raise_hold_back(now_ms + kChordHoldBackMs);
    controls::hold_back_frame();
    frame_held_ = true;
    return true;
}

}  // namespace orvix::runtime
