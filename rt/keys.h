// Keyboard keys by name, hotkey bindings read from and written to text, one
// keyboard snapshot per frame, and the edge detection that turns held keys
// into single presses.
//
// A binding reads like "Ctrl+F5, Shift+Home": combinations separated by
// ',', each a set of modifiers and exactly one key joined by '+'. Names
// match ignoring ASCII case. "none" or "unbound" leaves an action without a
// hotkey.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "rt/format.h"
#include "rt/text.h"
#include "rt/types.h"
#include "rt/vec.h"

namespace orvix::keys {

// ---- Keys ----

struct Key {
    std::string_view name;   // canonical, as a binding is written
    std::string_view alias;  // another accepted name, or empty
    u8 vk;                   // Windows virtual-key code
};

inline constexpr u8 kKeyCount = 86;

// Indices of the three modifier keys. Their names are always read as
// modifiers; a modifier named alone becomes the key of its combination.
inline constexpr u8 kShiftKey = 3;
inline constexpr u8 kCtrlKey = 4;
inline constexpr u8 kAltKey = 5;

// By key index; the index is what a combination stores.
inline constexpr Key kKeys[kKeyCount] = {
    {"Backspace", "", 0x08},
    {"Tab", "", 0x09},
    {"Enter", "Return", 0x0D},
    {"Shift", "", 0x10},
    {"Ctrl", "Control", 0x11},
    {"Alt", "", 0x12},
    {"Pause", "", 0x13},
    {"CapsLock", "", 0x14},
    {"Escape", "Esc", 0x1B},
    {"Space", "", 0x20},
    {"PageUp", "PgUp", 0x21},
    {"PageDown", "PgDn", 0x22},
    {"End", "", 0x23},
    {"Home", "", 0x24},
    {"Left", "", 0x25},
    {"Up", "", 0x26},
    {"Right", "", 0x27},
    {"Down", "", 0x28},
    {"Insert", "Ins", 0x2D},
    {"Delete", "Del", 0x2E},
    {"0", "", 0x30}, {"1", "", 0x31}, {"2", "", 0x32}, {"3", "", 0x33}, {"4", "", 0x34},
    {"5", "", 0x35}, {"6", "", 0x36}, {"7", "", 0x37}, {"8", "", 0x38}, {"9", "", 0x39},
    {"A", "", 0x41}, {"B", "", 0x42}, {"C", "", 0x43}, {"D", "", 0x44}, {"E", "", 0x45},
    {"F", "", 0x46}, {"G", "", 0x47}, {"H", "", 0x48}, {"I", "", 0x49}, {"J", "", 0x4A},
    {"K", "", 0x4B}, {"L", "", 0x4C}, {"M", "", 0x4D}, {"N", "", 0x4E}, {"O", "", 0x4F},
    {"P", "", 0x50}, {"Q", "", 0x51}, {"R", "", 0x52}, {"S", "", 0x53}, {"T", "", 0x54},
    {"U", "", 0x55}, {"V", "", 0x56}, {"W", "", 0x57}, {"X", "", 0x58}, {"Y", "", 0x59},
    {"Z", "", 0x5A},
    {"Numpad0", "Num0", 0x60}, {"Numpad1", "Num1", 0x61}, {"Numpad2", "Num2", 0x62},
    {"Numpad3", "Num3", 0x63}, {"Numpad4", "Num4", 0x64}, {"Numpad5", "Num5", 0x65},
    {"Numpad6", "Num6", 0x66}, {"Numpad7", "Num7", 0x67}, {"Numpad8", "Num8", 0x68},
    {"Numpad9", "Num9", 0x69},
    {"NumpadMultiply", "NumpadStar", 0x6A},
    {"NumpadAdd", "NumpadPlus", 0x6B},
    {"NumpadSubtract", "NumpadMinus", 0x6D},
    {"NumpadDecimal", "NumpadDot", 0x6E},
    {"NumpadDivide", "NumpadSlash", 0x6F},
    {"F1", "", 0x70}, {"F2", "", 0x71}, {"F3", "", 0x72}, {"F4", "", 0x73},
    {"F5", "", 0x74}, {"F6", "", 0x75}, {"F7", "", 0x76}, {"F8", "", 0x77},
    {"F9", "", 0x78}, {"F10", "", 0x79}, {"F11", "", 0x7A}, {"F12", "", 0x7B},
    {"Comma", "", 0xBC},
    {"Minus", "", 0xBD},
    {"Period", "", 0xBE},
};

// The key index a name or alias stands for, ignoring ASCII case. The three
// modifier names are not keys here (see `kShiftKey`).
std::optional<u8> find_key(std::string_view name);

// ---- Combinations and bindings ----

// Modifier flags (0 or 1) and a key index; two combinations are the same
// when all four bytes are.
struct Combo {
    u8 ctrl = 0;
    u8 shift = 0;
    u8 alt = 0;
    u8 key = 0;

    friend bool operator==(const Combo&, const Combo&) = default;
};
static_assert(sizeof(Combo) == 4);

// Combinations without repeats, in the order they were read; none means
// unbound.
struct Binding {
    Vec<Combo> combos;

    bool unbound() const { return combos.empty(); }
    friend bool operator==(const Binding& a, const Binding& b);
};

enum class BindingError : u8 {
    empty = 0,        // nothing, or nothing between two ','
    unknown_key = 1,  // a token that names no key or modifier (an empty one included)
    not_one_key = 2,  // two keys, or two or three modifiers and no key
};
std::string_view binding_error_text(BindingError error);

struct BindingRead {
    Binding binding;  // unbound when `error` is set
    std::optional<BindingError> error;

    bool ok() const { return !error.has_value(); }
};

// The first problem rejects the whole text.
BindingRead read_binding(std::string_view text);

// "Ctrl+Shift+Alt+Name": the flags in that order, each left out when unset or
// when it is the key itself. A key index past the table writes "?".
void write_combo(fmt::Sink& out, Combo combo);
// The combinations joined by ", "; an unbound binding writes nothing.
void write_binding(fmt::Sink& out, const Binding& binding);
Text combo_text(Combo combo);
Text binding_text(const Binding& binding);

// `{}` shows the written form, so log lines can name hotkeys.
void format_value(fmt::Sink& out, const fmt::Spec& spec, const Combo& combo);
void format_value(fmt::Sink& out, const fmt::Spec& spec, const Binding& binding);

// ---- The keyboard ----

// One byte per virtual key; bit 7 set means down.
struct Snapshot {
    u8 vk[256] = {};
    // Whether the game window had focus when the snapshot was taken. The
    // frame's one answer: the controllers and the camera read in the same
    // tick go by it instead of asking the window manager again.
    bool focus = false;

    bool down(u8 code) const { return (vk[code] & 0x80) != 0; }
};

// The foreground window belongs to this process. No Win32 block: no.
bool game_has_focus();

// With focus, the system's asynchronous key state (virtual keys 8..254);
// without it, the game's own copy of its keyboard, so that keys pressed in
// the game still count while another window is in front of it. Nothing
// available: all up. `out.focus` keeps the answer it was taken with.
void take_snapshot(Snapshot& out);
// The game's own copy of its keyboard alone (all up when it can't be read),
// for a caller that asked `game_has_focus` itself.
void take_game_snapshot(Snapshot& out);

// The game keeps two keyboard tables side by side and flips an index to the
// one it finished writing. The copy is taken again while the index moved
// under it, a few times at most: a table half rewritten is still a keyboard,
// and the frame must not wait on the game. `read_index()` gives the index,
// `copy_tables(u8* both)` copies both tables (512 bytes). Returns the number
// of copies made; `out` gets the table the last index read selects.
inline constexpr u32 kMaxTableCopies = 4;
template <class ReadIndex, class CopyTables>
u32 copy_current_table(ReadIndex&& read_index, CopyTables&& copy_tables, Snapshot& out) {
    u8 both[512];
    u32 before = read_index();
    u32 copies = 0;
    u32 after = before;
    while (copies < kMaxTableCopies) {
        copy_tables(both);
        ++copies;
        after = read_index();
        if (after == before) break;
        before = after;
    }
    __builtin_memcpy(out.vk, both + (after & 1) * 256, 256);
    return copies;
}

// The key and exactly the combination's modifiers are down; left and right
// Shift, Ctrl and Alt count as the modifier.
bool combo_down(Combo combo, const Snapshot& keys);
bool binding_down(const Binding& binding, const Snapshot& keys);

// ---- Hotkeys ----

// A press that follows the previous release by less than this is taken as
// the key bouncing and swallowed.
inline constexpr u64 kRepressMs = 50;

struct HotkeyState {
    Binding binding;
    bool was_down = false;
    bool released = false;  // `released_ms` holds the last release
    u64 released_ms = 0;
};

// One action's frame: true when its hotkey went down now. A press swallowed
// as a bounce keeps the action down until it is released again.
bool hotkey_step(HotkeyState& state, const Snapshot& keys, u64 now_ms);

// Appends the indices of the actions whose hotkey went down this frame, in
// the order of `states`. Allocates only when `fired` must grow, so a list
// kept from frame to frame stops allocating.
void poll_hotkeys(std::span<HotkeyState> states, const Snapshot& keys, u64 now_ms, Vec<u32>& fired);

// The same for any list with `add(u32)` (the runtime's run list). An
// action without a hotkey that was not down has no step to take: most
// actions have none, and this runs every frame.
template <class List>
void poll_hotkeys_into(std::span<HotkeyState> states, const Snapshot& keys, u64 now_ms, List& list) {
    for (usize i = 0; i < states.size(); ++i) {
        HotkeyState& state = states[i];
        if (state.binding.unbound() && !state.was_down) continue;
        if (hotkey_step(state, keys, now_ms)) list.add(static_cast<u32>(i));
    }
}

}  // namespace orvix::keys
