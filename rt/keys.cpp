#include "rt/keys.h"

#include "rt/ascii.h"

#include "rt/host.h"
#include "rt/win32.h"

namespace orvix::keys {
namespace {

// Where the measured game build (the time stamp it was measured in) keeps its
// keyboard: two 256-byte tables by virtual key, side by side, and the index
// whose lowest bit says which of them is current.
struct GameKeyboard {
    u32 build_timestamp;
    u32 tables;
    u32 current_index;
};
constexpr GameKeyboard kMeasuredBuildKeyboard = {0x6AF783D4, 0x9AB17E8, 0x9AB1AE8};

// The virtual keys the system reports; 0..7 are mouse buttons and unused
// codes, 255 is reserved.
constexpr i32 kFirstPolledKey = 8;
constexpr i32 kLastPolledKey = 254;

// Left and right keys of each modifier besides the generic code.
constexpr u8 kShiftCodes[3] = {0x10, 0xA0, 0xA1};
constexpr u8 kCtrlCodes[3] = {0x11, 0xA2, 0xA3};
constexpr u8 kAltCodes[3] = {0x12, 0xA4, 0xA5};


bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// The text up to the next `sep` (all of it when there is none); `rest` moves
// past the separator, or becomes null at the end.
std::string_view next_part(std::string_view& rest, bool& more, char sep) {
    usize at = rest.find(sep);
    if (at == std::string_view::npos) {
        std::string_view part = rest;
        rest = {};
        more = false;
        return part;
    }
    std::string_view part = rest.substr(0, at);
    rest.remove_prefix(at + 1);
    more = true;
    return part;
}

bool any_down(const Snapshot& keys, const u8 (&codes)[3]) {
    return keys.down(codes[0]) || keys.down(codes[1]) || keys.down(codes[2]);
}

// One combination: modifiers and at most one key joined by '+'.
std::optional<BindingError> read_combo(std::string_view text, Combo& out) {
    Combo combo;
    bool has_key = false;
    std::string_view rest = text;
    bool more = true;
    while (more) {
        std::string_view token = trim(next_part(rest, more, '+'));
        if (ascii::iequal(token, "Shift")) {
            combo.shift = 1;
        } else if (ascii::iequal(token, "Ctrl") || ascii::iequal(token, "Control")) {
            combo.ctrl = 1;
        } else if (ascii::iequal(token, "Alt")) {
            combo.alt = 1;
        } else if (std::optional<u8> key = find_key(token)) {
            if (has_key) return BindingError::not_one_key;
            combo.key = *key;
            has_key = true;
        } else {
            return BindingError::unknown_key;
        }
    }
    if (!has_key) {
        // A modifier alone is a key of its own: "Shift" binds the Shift key.
        if (combo.ctrl + combo.shift + combo.alt != 1) return BindingError::not_one_key;
        combo.key = combo.ctrl ? kCtrlKey : combo.shift ? kShiftKey : kAltKey;
    }
    out = combo;
    return std::nullopt;
}

// Windows' own keyboard, key by key; every byte of `out` is written.
void snapshot_system(Snapshot& out) {
    const win32::Block* block = win32::block();
    if (block == nullptr) {
        for (u8& byte : out.vk) byte = 0;
        return;
    }
    // This runs every frame: the entry is read once, the answer's high byte
    // (its top bit is "down") stored as it comes, and everything but the top
    // bits masked off afterwards, 247 calls in a row without a branch or a
    // loop between them.
    const win32::fn::GetAsyncKeyState get = block->get_async_key_state;
    for (i32 v = 0; v < kFirstPolledKey; ++v) out.vk[v] = 0;
    out.vk[255] = 0;
#pragma GCC unroll 247
    for (i32 v = kFirstPolledKey; v <= kLastPolledKey; ++v)
        out.vk[v] = static_cast<u8>(static_cast<u16>(get(v)) >> 8);
#pragma GCC unroll 256
    for (u8& byte : out.vk) byte &= 0x80;
}

// The game's keyboard; fixed offsets inside its image, nothing followed.
void snapshot_game(Snapshot& out) {
    if (!host::available()) return;
    uptr base = host::link().game_base;
    if (base == 0) return;
    // The tables sit at these offsets only in the measured build; in any
    // other the keys stay up rather than reading whatever lies there.
    if (host::link().game_timestamp != kMeasuredBuildKeyboard.build_timestamp) return;
    const uptr tables = base + kMeasuredBuildKeyboard.tables;
    const uptr index = base + kMeasuredBuildKeyboard.current_index;
    copy_current_table(
        // The game thread writes these while we read: every read must really happen.
        [index] { return *reinterpret_cast<const volatile u32*>(index); },
        [tables](u8* both) {
            const volatile u8* from = reinterpret_cast<const volatile u8*>(tables);
            for (usize i = 0; i < 512; ++i) both[i] = from[i];
        },
        out);
}

}  // namespace

std::optional<u8> find_key(std::string_view name) {
    for (u8 i = 0; i < kKeyCount; ++i) {
        if (i == kShiftKey || i == kCtrlKey || i == kAltKey) continue;
        const Key& key = kKeys[i];
        if (ascii::iequal(name, key.name)) return i;
        if (!key.alias.empty() && ascii::iequal(name, key.alias)) return i;
    }
    return std::nullopt;
}

bool operator==(const Binding& a, const Binding& b) {
    if (a.combos.size() != b.combos.size()) return false;
    for (usize i = 0; i < a.combos.size(); ++i)
        if (!(a.combos[i] == b.combos[i])) return false;
    return true;
}

std::string_view binding_error_text(BindingError error) {
    switch (error) {
        case BindingError::empty: return "empty key binding";
        case BindingError::unknown_key: return "unknown key name";
        case BindingError::not_one_key: return "a binding is modifiers plus exactly one key, e.g. Ctrl+F5";
    }
    return "unknown key name";
}

BindingRead read_binding(std::string_view text) {
    BindingRead result;
    text = trim(text);
    if (text.empty()) {
        result.error = BindingError::empty;
        return result;
    }
    if (ascii::iequal(text, "none") || ascii::iequal(text, "unbound")) return result;

    Binding binding;
    std::string_view rest = text;
    bool more = true;
    while (more) {
        std::string_view part = trim(next_part(rest, more, ','));
        if (part.empty()) {
            result.error = BindingError::empty;
            return result;
        }
        Combo combo;
        if (std::optional<BindingError> error = read_combo(part, combo)) {
            result.error = error;
            return result;
        }
        if (!binding.combos.contains(combo)) binding.combos.push(combo);
    }
    result.binding = std::move(binding);
    return result;
}

void write_combo(fmt::Sink& out, Combo combo) {
    if (combo.ctrl && combo.key != kCtrlKey) out.put("Ctrl+");
    if (combo.shift && combo.key != kShiftKey) out.put("Shift+");
    if (combo.alt && combo.key != kAltKey) out.put("Alt+");
    out.put(combo.key < kKeyCount ? kKeys[combo.key].name : std::string_view("?"));
}

void write_binding(fmt::Sink& out, const Binding& binding) {
    for (usize i = 0; i < binding.combos.size(); ++i) {
        if (i != 0) out.put(", ");
        write_combo(out, binding.combos[i]);
    }
}

Text combo_text(Combo combo) {
    Text text;
    fmt::Sink sink = fmt::text_sink(text);
    write_combo(sink, combo);
    return text;
}

Text binding_text(const Binding& binding) {
    Text text;
    fmt::Sink sink = fmt::text_sink(text);
    write_binding(sink, binding);
    return text;
}

void format_value(fmt::Sink& out, const fmt::Spec& spec, const Combo& combo) {
    Text text = combo_text(combo);
    fmt::write_str(out, spec, text.view());
}

void format_value(fmt::Sink& out, const fmt::Spec& spec, const Binding& binding) {
    Text text = binding_text(binding);
    fmt::write_str(out, spec, text.view());
}

bool game_has_focus() {
    const win32::Block* block = win32::block();
    if (block == nullptr) return false;
    void* window = block->get_foreground_window();
    u32 owner = 0;
    block->get_window_thread_process_id(window, &owner);
    return owner == block->get_current_process_id();
}

void take_snapshot(Snapshot& out) {
    out.focus = game_has_focus();
    if (out.focus) {
        snapshot_system(out);
    } else {
        take_game_snapshot(out);
    }
}

void take_game_snapshot(Snapshot& out) {
    for (u8& byte : out.vk) byte = 0;
    snapshot_game(out);
}

bool combo_down(Combo combo, const Snapshot& keys) {
    if (combo.key >= kKeyCount) return false;
    bool key_down;
    switch (combo.key) {
        case kShiftKey: key_down = any_down(keys, kShiftCodes); break;
        case kCtrlKey: key_down = any_down(keys, kCtrlCodes); break;
        case kAltKey: key_down = any_down(keys, kAltCodes); break;
        default: key_down = keys.down(kKeys[combo.key].vk); break;
    }
    if (!key_down) return false;
    // Exactly the named modifiers: F5 is not Ctrl+F5, Ctrl+F5 is not Ctrl+Shift+F5.
    return any_down(keys, kCtrlCodes) == (combo.ctrl != 0) && any_down(keys, kShiftCodes) == (combo.shift != 0) &&
           any_down(keys, kAltCodes) == (combo.alt != 0);
}

bool binding_down(const Binding& binding, const Snapshot& keys) {
    for (const Combo& combo : binding.combos)
        if (combo_down(combo, keys)) return true;
    return false;
}

bool hotkey_step(HotkeyState& state, const Snapshot& keys, u64 now_ms) {
    bool down = binding_down(state.binding, keys);
    bool fires = false;
    if (down && !state.was_down) {
        u64 since_release = now_ms > state.released_ms ? now_ms - state.released_ms : 0;
        fires = !(state.released && since_release < kRepressMs);
    } else if (!down && state.was_down) {
        state.released = true;
        state.released_ms = now_ms;
    }
    state.was_down = down;
    return fires;
}

void poll_hotkeys(std::span<HotkeyState> states, const Snapshot& keys, u64 now_ms, Vec<u32>& fired) {
    for (usize i = 0; i < states.size(); ++i)
        if (hotkey_step(states[i], keys, now_ms)) fired.push(static_cast<u32>(i));
}

}  // namespace orvix::keys
