#include "freecam/input.h"

#include "rt/command.h"
#include "rt/keys.h"
#include "rt/pad.h"
#include "rt/win32.h"

namespace orvix::freecam {
namespace {

// ---- The keyboard ----

// Windows virtual-key codes of the flight keys.
namespace vk {
constexpr u8 kShift = 0x10, kCtrl = 0x11, kAlt = 0x12, kSpace = 0x20;
constexpr u8 kA = 0x41, kD = 0x44, kE = 0x45, kQ = 0x51, kR = 0x52, kS = 0x53, kW = 0x57;
constexpr u8 kNumpadPlus = 0x6B, kNumpadMinus = 0x6D;
constexpr u8 kLeftShift = 0xA0, kRightShift = 0xA1, kLeftCtrl = 0xA2, kRightCtrl = 0xA3;
constexpr u8 kLeftAlt = 0xA4, kRightAlt = 0xA5;
constexpr u8 kEquals = 0xBB, kComma = 0xBC, kMinus = 0xBD, kPeriod = 0xBE;
}  // namespace vk

// The system's asynchronous state of one key; no Win32 block: up.
bool async_down(const win32::Block* block, u8 code) {
    if (block == nullptr) return false;
    return (static_cast<u16>(block->get_async_key_state(code)) & 0x8000) != 0;
}

bool any_down(const keys::Snapshot& table, u8 a, u8 b, u8 c) {
    return table.down(a) || table.down(b) || table.down(c);
}

// ---- The controllers ----

// The game's controller slots are the ones the runtime's controller reading
// knows (rt/pad.h): each found by its button word, the other fields at fixed
// distances before it. The flight also reads the triggers and the right
// stick, which the menus have no use for.
constexpr u32 kLeftTriggerBefore = 0x460;   // f32, 0..1
constexpr u32 kRightTriggerBefore = 0x45C;  // f32
constexpr u32 kRightStickXBefore = 0x08;    // f32, right positive
constexpr u32 kRightStickYBefore = 0x04;    // f32, down positive

constexpr u32 kXInputCount = 4;

float clamped(float v, float lo, float hi) {
    if (!__builtin_isfinite(v)) return 0.0f;
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}
float stick(float v) { return clamped(v, -1.0f, 1.0f); }
float trigger(float v) { return clamped(v, 0.0f, 1.0f); }
float stick(i16 v) { return stick(static_cast<float>(v) / 32767.0f); }
float trigger(u8 v) { return static_cast<float>(v) / 255.0f; }

float magnitude(float v) { return v < 0 ? -v : v; }
// The larger magnitude wins; `into` keeps a tie.
void stronger(float& into, float other) {
    if (magnitude(other) > magnitude(into)) into = other;
}

// One answering source merged into `out`.
void merge(PadState& out, const PadState& from) {
    out.buttons = static_cast<u16>(out.buttons | from.buttons);
    stronger(out.lx, from.lx);
    stronger(out.ly, from.ly);
    stronger(out.rx, from.rx);
    stronger(out.ry, from.ry);
    if (from.lt > out.lt) out.lt = from.lt;
    if (from.rt > out.rt) out.rt = from.rt;
    out.any = true;
}

void merge_game_slots(PadState& out) {
    // The base once for all five addresses: link validity is a base at all.
    const u64 base = game::image_base();
    if (base == 0) return;
    const u64 expected_class = base + pad::kGameSlotClass;
    for (u32 offset : pad::kGameSlots) {
        const u64 at = base + offset;
        if (game::read<u64>(at - pad::kGameSlotClassBefore) != expected_class) continue;
        if (game::read<u8>(at - pad::kGameSlotActiveBefore) != 1) continue;
        PadState slot;
        slot.buttons = pad::game_buttons(game::read<u32>(at));
        slot.lt = trigger(game::read<float>(at - kLeftTriggerBefore));
        slot.rt = trigger(game::read<float>(at - kRightTriggerBefore));
        slot.lx = stick(game::read<float>(at - pad::kGameSlotStickXBefore));
        slot.ly = -stick(game::read<float>(at - pad::kGameSlotStickYBefore)) + 0.0f;
        slot.rx = stick(game::read<float>(at - kRightStickXBefore));
        slot.ry = -stick(game::read<float>(at - kRightStickYBefore)) + 0.0f;
        merge(out, slot);
    }
}

void merge_xinput(PadState& out, PadPoll& poll, u64 now_ms, bool game_thread) {
    const u64 interval = game_thread ? kGameThreadScanMs : kRenderScanMs;
    // A clock that went back counts as a scan due.
    const bool full = !poll.scanned || now_ms < poll.last_scan_ms || now_ms - poll.last_scan_ms >= interval;
    if (!full && poll.answered == 0) return;
    u8 answered = 0;
    for (u32 index = 0; index < kXInputCount; ++index) {
        if (!full && (poll.answered & (1u << index)) == 0) continue;
        pad::XInputState state{};
        if (!pad::xinput_state(index, state)) continue;
        answered = static_cast<u8>(answered | (1u << index));
        PadState p;
        p.buttons = state.buttons;
        p.lx = stick(state.lx);
        p.ly = stick(state.ly);
        p.rx = stick(state.rx);
        p.ry = stick(state.ry);
        p.lt = trigger(state.lt);
        p.rt = trigger(state.rt);
        merge(out, p);
    }
    poll.answered = answered;
    if (full) {
        poll.scanned = true;
        poll.last_scan_ms = now_ms;
    }
}

void merge_bus(PadState& out, u64 now_ms, const u64* bus_field) {
    if (bus_field == nullptr) return;
    // Another mod writes the field at any time.
    const u64 field = __atomic_load_n(bus_field, __ATOMIC_ACQUIRE);
    if (!pad::bus_fresh(field, now_ms)) return;
    PadState p;
    p.buttons = static_cast<u16>(field & 0xFFFF);
    merge(out, p);
}

void merge_gameinput(PadState& out, PadPoll& poll, u64 now_ms) {
    // Waiting until the retry time; a clock that went back does not wait.
    if (poll.gameinput_waiting && now_ms >= poll.gameinput_next_ms - kGameInputRetryMs &&
        now_ms < poll.gameinput_next_ms)
        return;
    pad::GameInputGamepad state{};
    if (!pad::gameinput_state(state)) {
        poll.gameinput_waiting = true;
        poll.gameinput_next_ms = now_ms + kGameInputRetryMs;
        return;
    }
    poll.gameinput_waiting = false;
    PadState p;
    p.buttons = pad::gameinput_buttons(state.buttons);
    p.lx = stick(state.lx);
    p.ly = stick(state.ly);
    p.rx = stick(state.rx);
    p.ry = stick(state.ry);
    p.lt = trigger(state.lt);
    p.rt = trigger(state.rt);
    merge(out, p);
}

// The flight keys from a table of the game's keyboard (as the game keeps it,
// without focus), and the keys asked asynchronously besides it.
KeyState keys_from_game_table(const keys::Snapshot& table) {
    KeyState k;
    const win32::Block* block = win32::block();
    k.forward = table.down(vk::kW);
    k.back = table.down(vk::kS);
    k.left = table.down(vk::kA);
    k.right = table.down(vk::kD);
    k.reset = table.down(vk::kR);

    k.up = table.down(vk::kE) || table.down(vk::kSpace) || async_down(block, vk::kSpace);
    k.down = table.down(vk::kQ) || any_down(table, vk::kCtrl, vk::kLeftCtrl, vk::kRightCtrl) ||
             async_down(block, vk::kCtrl);
    k.slow = any_down(table, vk::kAlt, vk::kLeftAlt, vk::kRightAlt) || async_down(block, vk::kAlt);
    k.fast = any_down(table, vk::kShift, vk::kLeftShift, vk::kRightShift) || async_down(block, vk::kShift);

    k.roll_left = async_down(block, vk::kComma);
    k.roll_right = async_down(block, vk::kPeriod);

    k.zoom_in = table.down(vk::kNumpadPlus) || async_down(block, vk::kEquals) || async_down(block, vk::kNumpadPlus);
    k.zoom_out =
        table.down(vk::kNumpadMinus) || async_down(block, vk::kMinus) || async_down(block, vk::kNumpadMinus);
    return k;
}

}  // namespace

KeyState sample_keys(bool focus) {
    if (!focus) {
        keys::Snapshot table;
        keys::take_game_snapshot(table);
        return keys_from_game_table(table);
    }
    KeyState k;
    // The table would be the system's asynchronous state, so each key is
    // asked once, straight, in the order the table would take them: a second
    // ask in the same sample could only repeat the first.
    const win32::Block* block = win32::block();
    if (block == nullptr) return k;
    const win32::fn::GetAsyncKeyState get = block->get_async_key_state;
    auto down = [get](u8 code) { return (static_cast<u16>(get(code)) & 0x8000) != 0; };
    k.forward = down(vk::kW);
    k.back = down(vk::kS);
    k.left = down(vk::kA);
    k.right = down(vk::kD);
    k.reset = down(vk::kR);
    bool e = down(vk::kE);
    bool space = down(vk::kSpace);
    bool q = down(vk::kQ);
    bool ctrl = down(vk::kCtrl);
    bool left_ctrl = down(vk::kLeftCtrl);
    bool right_ctrl = down(vk::kRightCtrl);
    bool alt = down(vk::kAlt);
    bool left_alt = down(vk::kLeftAlt);
    bool right_alt = down(vk::kRightAlt);
    bool shift = down(vk::kShift);
    bool left_shift = down(vk::kLeftShift);
    bool right_shift = down(vk::kRightShift);
    bool numpad_plus = down(vk::kNumpadPlus);
    bool numpad_minus = down(vk::kNumpadMinus);
    k.up = e || space;
    k.down = q || ctrl || left_ctrl || right_ctrl;
    k.slow = alt || left_alt || right_alt;
    k.fast = shift || left_shift || right_shift;
    k.roll_left = down(vk::kComma);
    k.roll_right = down(vk::kPeriod);
    k.zoom_in = numpad_plus || down(vk::kEquals);
    k.zoom_out = numpad_minus || down(vk::kMinus);
    return k;
}

KeyState sample_keys(const keys::Snapshot& frame) {
    if (!frame.focus) return keys_from_game_table(frame);
    // The system's asynchronous state of every key from 8 to 254, as asked
    // in this frame: what each ask of `sample_keys` would have answered.
    const keys::Snapshot& t = frame;
    KeyState k;
    k.forward = t.down(vk::kW);
    k.back = t.down(vk::kS);
    k.left = t.down(vk::kA);
    k.right = t.down(vk::kD);
    k.reset = t.down(vk::kR);
    k.up = t.down(vk::kE) || t.down(vk::kSpace);
    k.down = t.down(vk::kQ) || any_down(t, vk::kCtrl, vk::kLeftCtrl, vk::kRightCtrl);
    k.slow = any_down(t, vk::kAlt, vk::kLeftAlt, vk::kRightAlt);
    k.fast = any_down(t, vk::kShift, vk::kLeftShift, vk::kRightShift);
    k.roll_left = t.down(vk::kComma);
    k.roll_right = t.down(vk::kPeriod);
    k.zoom_in = t.down(vk::kNumpadPlus) || t.down(vk::kEquals);
    k.zoom_out = t.down(vk::kNumpadMinus) || t.down(vk::kMinus);
    return k;
}

bool keyboard_active(const KeyState& k) {
    return k.forward || k.back || k.left || k.right || k.up || k.down || k.roll_left || k.roll_right ||
           k.zoom_in || k.zoom_out;
}

PadState PadSample::merged(bool keyboard_active) const {
    // The slots first, then the rest, as each source was merged in turn: a
    // tie in magnitude still goes to the earlier source.
    PadState out;
    if (slots.any) {
        if (keyboard_active) {
            out.buttons = slots.buttons;
            out.any = true;
        } else {
            out = slots;
        }
    }
    if (others.any) merge(out, others);
    return out;
}

PadSample sample_pads(PadPoll& poll, u64 now_ms, bool game_thread, const u64* bus_field, bool focus) {
    PadSample out;
    merge_game_slots(out.slots);
    if (focus) {
        merge_xinput(out.others, poll, now_ms, game_thread);
        merge_bus(out.others, now_ms, bus_field);
    }
    merge_gameinput(out.others, poll, now_ms);
    return out;
}

}  // namespace orvix::freecam
