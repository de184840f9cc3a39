/*
 * Builds one controller picture per frame out of XInput, GameInput, the game's own controller
 * slots in memory and a button field shared over the bus. `take_snapshot` polls the sources and
 * keeps their values apart; `effective` then folds them into a single state, and `source_summary`
 * tells which source saw what. The system functions behind XInput and GameInput are looked up on
 * first use, and the outcome, good or bad, stays for the life of the process. Game memory is read
 * only after a check on the base, a class pointer or an address range.
 */
#include "rt/pad.h"

#include <atomic>
#include <optional>

#include "rt/buttons.h"
#include "rt/command.h"
#include "rt/format.h"
#include "rt/host.h"
#include "rt/once.h"
#include "rt/win32.h"

namespace orvix::pad {
namespace {

// GameInput's creation does not wait for another thread: its own states.
constexpr u8 kUntried = Once::untried;
constexpr u8 kInProgress = Once::in_progress;
constexpr u8 kReady = Once::ready;
constexpr u8 kFailed = Once::failed;

// Why GameInput gives no state, in the numbering `gameinput_status_text` puts into words. The
// value after the last one, 4, has no name here: `gameinput_state` stores it as `kStatusNoReading
// + 1` once a reading came through.
constexpr u8 kStatusUntried = 0;
constexpr u8 kStatusNoCreate = 1;
constexpr u8 kStatusCreateFailed = 2;
constexpr u8 kStatusNoReading = 3;

// The pointer below is written inside this state's build step and read only after `get` returned
// true, so it needs no atomic of its own.
constinit Once g_xinput_state;
constinit XInputGetState g_xinput_get_state = nullptr;
// The user slots that answered "not connected" (bit i for slot i) and when
// each of them did. Only the pad snapshots use them, and those run inside
// the frame tick, one at a time.
constinit u8 g_empty_slots = 0;
// An entry means something only while its bit in `g_empty_slots` is set; a slot that answers again
// clears the bit and leaves the old time standing.
constinit u64 g_empty_since_ms[4] = {};

// Guards `g_gameinput`: the pointer is stored before this turns ready with release order, and read
// only after ready was seen with acquire order. The status further down is for reporting alone and
// orders nothing, hence its relaxed accesses.
constinit std::atomic<u8> g_gameinput_state{kUntried};
constinit void* g_gameinput = nullptr;
constinit std::atomic<u8> g_gameinput_status{kStatusUntried};

// The module the game imports GameInput's creation from.
constexpr std::string_view kGameInputImport = "gameinput.dll";

template <class T>
T read(u64 address) {
    return game::read<T>(address);
}

// Widened before the sign is turned: -32768 gives 32768, which an i16 can't hold.
i32 magnitude(i16 v) { return v < 0 ? -i32{v} : i32{v}; }

// The larger magnitude wins; `current` keeps a tie.
i16 stronger(i16 current, i16 other) { return magnitude(other) > magnitude(current) ? other : current; }

// Each axis is decided by itself, so the result may take lx from one controller and ly from
// another. With lx 8000 here and -12000 there, -12000 wins. Merging the same controller twice
// changes nothing, which matters because several sources can see one device.
void merge_into(Values& into, const Values& from) {
    into.buttons = static_cast<u16>(into.buttons | from.buttons);
    into.lx = stronger(into.lx, from.lx);
    into.ly = stronger(into.ly, from.ly);
    if (from.lt > into.lt) into.lt = from.lt;
    if (from.rt > into.rt) into.rt = from.rt;
}

// ---- XInput ----

std::optional<uptr> xinput_export(uptr module) {
    return win32::find_export(module, "XInputGetState");
}

// Two passes over the same names: the first takes a module that is already in the process, the
// second loads one. A loaded module late in the list is therefore preferred to an earlier name
// that would have to be loaded first.
XInputGetState resolve_xinput() {
    for (std::string_view name : kXInputModules) {
        std::optional<uptr> module = win32::find_module(name);
        if (!module) continue;
        if (std::optional<uptr> fn = xinput_export(*module)) return reinterpret_cast<XInputGetState>(*fn);
    }
    std::optional<uptr> load = win32::find_kernel_function("LoadLibraryW");
    if (!load) return nullptr;
    using LoadLibraryW = void* ORVIX_WINAPI (*)(const u16* name);
    auto load_library = reinterpret_cast<LoadLibraryW>(*load);
    for (std::string_view name : kXInputModules) {
        // The names are ASCII: widened on the stack, so that a snapshot never
        // needs the Host's allocator.
        u16 wide[32] = {};
        // At most 31 characters are copied, so the last element stays zero and ends the string.
        for (usize i = 0; i < name.size() && i + 1 < 32; ++i) wide[i] = static_cast<u8>(name[i]);
        // A module once loaded stays: the function's address must stay valid.
        uptr module = reinterpret_cast<uptr>(load_library(wide));
        if (!game::plausible(module)) continue;
        if (std::optional<uptr> fn = xinput_export(module)) return reinterpret_cast<XInputGetState>(*fn);
    }
    return nullptr;
}

// Null is as final as success: after one fruitless search, later calls return at once without
// looking or loading again.
XInputGetState xinput_function() {
    bool ready = g_xinput_state.get([] {
        g_xinput_get_state = resolve_xinput();
        return g_xinput_get_state != nullptr;
    });
    return ready ? g_xinput_get_state : nullptr;
}

struct XInputRead {
    Values values;
    bool connected = false;
};

// Merges all connected user slots into one state. A slot that didn't answer is left alone until
// `kEmptySlotMs` have passed since it was last asked; skipping it doesn't renew its time, so the
// wait can't stretch from frame to frame.
XInputRead read_xinput(u64 now_ms) {
    XInputRead out;
    // Looked up once for the four controllers of a frame.
    XInputGetState fn = xinput_function();
    if (fn == nullptr) return out;
    for (u32 index = 0; index < 4; ++index) {
        const u8 bit = static_cast<u8>(1u << index);
        if ((g_empty_slots & bit) != 0) {
            // A clock that went back asks at once.
            u64 since = g_empty_since_ms[index];
            if (now_ms >= since && now_ms - since < kEmptySlotMs) continue;
        }
        XInputState state{};
        // Any result but zero counts as an empty slot, whatever the error was.
        if (fn(index, &state) != 0) {
            g_empty_slots = static_cast<u8>(g_empty_slots | bit);
            g_empty_since_ms[index] = now_ms;
            continue;
        }
        g_empty_slots = static_cast<u8>(g_empty_slots & ~bit);
        Values v{state.buttons, state.lx, state.ly, state.lt, state.rt};
        if (!out.connected) {
            out.values = v;
        } else {
            merge_into(out.values, v);
        }
        out.connected = true;
    }
    return out;
}

// ---- GameInput ----

// `GameInputCreate` as the game imports it: by ordinal 1 from "gameinput.dll".
uptr imported_create() {
    if (!game::link_valid()) return 0;
    std::optional<u64> function = win32::find_import(game::image_base(), kGameInputImport, 1);
    // A code address: any byte may start a function.
    return function && game::in_address_range(*function) ? *function : 0;
}

// The fallback for when the game's import gives nothing: the export of a module already in the
// process. Nothing is loaded for GameInput, unlike for XInput.
uptr exported_create() {
    std::optional<uptr> module = win32::find_module("GameInput.dll");
    if (!module) return 0;
    std::optional<uptr> fn = win32::find_export(*module, "GameInputCreate");
    return fn && game::in_address_range(*fn) ? *fn : 0;
}

// The method in `slot` of an object's table; null when the object or its
// table is not plausible, or the entry lies outside the address range (an
// entry is code and may sit at any byte).
template <class Fn>
Fn method(void* object, usize slot) {
    uptr self = reinterpret_cast<uptr>(object);
    if (!game::plausible(self)) return nullptr;
    u64 table = read<u64>(self);
    if (!game::plausible(table)) return nullptr;
    // The object's first eight bytes hold the address of its table, and each entry takes eight
    // more: slot 3 lies 24 bytes into the table.
    u64 entry = read<u64>(table + slot * 8);
    if (!game::in_address_range(entry)) return nullptr;
    return reinterpret_cast<Fn>(entry);
}

// Ready: the object. Anything else (failed, or another thread creating it): null.
void* gameinput_object() {
    u8 state = g_gameinput_state.load(std::memory_order_acquire);
    if (state == kReady) return g_gameinput;
    if (state != kUntried) return nullptr;
    u8 expected = kUntried;
    // Another thread got in between the load and the exchange. The failed exchange leaves that
    // thread's state in `expected`, read with acquire order, so if it is already ready the pointer
    // can be used.
    if (!g_gameinput_state.compare_exchange_strong(expected, kInProgress, std::memory_order_acquire)) {
        return expected == kReady ? g_gameinput : nullptr;
    }
    uptr create = imported_create();
    if (create == 0) create = exported_create();
    if (create == 0) {
        g_gameinput_status.store(kStatusNoCreate, std::memory_order_relaxed);
        // Only the untried state leads to a creation attempt, so this failure is never retried.
        g_gameinput_state.store(kFailed, std::memory_order_release);
        return nullptr;
    }
    void* object = nullptr;
    i32 result = reinterpret_cast<gi_fn::Create>(create)(&object);
    if (result < 0 || !game::plausible(reinterpret_cast<uptr>(object))) {
        g_gameinput_status.store(kStatusCreateFailed, std::memory_order_relaxed);
        g_gameinput_state.store(kFailed, std::memory_order_release);
        return nullptr;
    }
    // Kept for the life of the process: the game may share the object.
    g_gameinput = object;
    // Must come after the pointer is stored: a thread that sees ready returns `g_gameinput`
    // without any further check.
    g_gameinput_state.store(kReady, std::memory_order_release);
    return object;
}

// ---- The game's controller slots ----

struct GamePadRead {
    Values values;
    bool in_use = false;
};

// Each offset points at a slot's button word; the class pointer, the active byte and the stick
// floats lie at fixed distances before it. A slot counts only when the class pointer matches and
// the active byte is exactly 1. Triggers are not read here, so this source never adds to them.
GamePadRead read_game_pad() {
    GamePadRead out;
    // The base once for all five addresses: link validity is a base at all.
    const u64 base = game::image_base();
    if (base == 0) return out;
    const u64 expected_class = base + kGameSlotClass;
    for (u32 offset : kGameSlots) {
        const u64 at = base + offset;
        if (read<u64>(at - kGameSlotClassBefore) != expected_class) continue;
        if (read<u8>(at - kGameSlotActiveBefore) != 1) continue;
        Values v;
        v.buttons = game_buttons(read<u32>(at));
        v.lx = stick_value(read<float>(at - kGameSlotStickXBefore));
        float y = read<float>(at - kGameSlotStickYBefore);
        // The vertical axis is turned over to match the other sources: 0.5 is stored as -16383.
        v.ly = stick_value(__builtin_isfinite(y) ? -y : 0.0f);
        if (!out.in_use) {
            out.values = v;
        } else {
            merge_into(out.values, v);
        }
        out.in_use = true;
    }
    return out;
}

bool keyboard_busy(const keys::Snapshot& keys) {
    // Every frame: the top bits of keys 1 to 254, sixteen keys at once (key
    // 0 and key 255 are no keys).
    using Block = u8 __attribute__((vector_size(16)));
    constexpr Block kNotKey0 = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    constexpr Block kNotKey255 = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    auto block = [&keys](usize at) {
        Block b;
        // Copied rather than cast, because the key bytes need not sit on a 16-byte boundary.
        __builtin_memcpy(&b, keys.vk + at, 16);
        return b;
    };
    // The first and last blocks are masked on their own; the loop takes bytes 16 to 239, which
    // makes the fourteen rounds it is unrolled for.
    Block any = (block(0) & kNotKey0) | (block(240) & kNotKey255);
#pragma GCC unroll 14
    for (usize i = 16; i < 240; i += 16) any |= block(i);
    u64 halves[2];
    __builtin_memcpy(halves, &any, 16);
    // Keeps bit 7 of every byte, the one that means down. A key byte of 0x01 leaves the keyboard
    // idle, 0x80 makes it busy.
    return ((halves[0] | halves[1]) & 0x8080808080808080ull) != 0;
}

void write_buttons(Text& out, u16 mask) { fmt::append(out, "{:#06x}", mask); }

}  // namespace

// The low 16 bits of the field are buttons, the upper 48 a time in milliseconds; a field of zero
// holds nothing. The current time is cut to 48 bits as well so the two compare. For 0x3E81000 the
// stamp is 0x3E8, or 1000: it is fresh from 1000 up to and including 1000 + `kFreshMs`. A stamp
// ahead of the clock is refused, which also keeps the subtraction from wrapping.
bool bus_fresh(u64 field, u64 now_ms) {
    if (field == 0) return false;
    constexpr u64 kTimeMask = (u64{1} << 48) - 1;
    u64 stamp = field >> 16;
    u64 now = now_ms & kTimeMask;
    return stamp <= now && now - stamp <= kFreshMs;
}

// Asks one slot directly, neither heeding nor changing the record of empty slots. `out` is written
// only when the result is true.
bool xinput_state(u32 index, XInputState& out) {
    if (index >= 4) return false;
    XInputGetState fn = xinput_function();
    if (fn == nullptr) return false;
    XInputState state{};
    if (fn(index, &state) != 0) return false;
    out = state;
    return true;
}

u8 gameinput_status() { return g_gameinput_status.load(std::memory_order_relaxed); }

std::string_view gameinput_status_text(u8 status) {
    switch (status) {
        case 0: return "untried";
        case 1: return "no GameInputCreate";
        case 2: return "create failed";
        case 3: return "no reading";
        case 4: return "reading";
        default: return "?";
    }
}

// Takes the current reading from the object, then the gamepad state from the reading. Unlike a
// failed creation, a failure here lasts for this call only and the next one asks again. `out` is
// untouched unless the result is true.
bool gameinput_state(GameInputGamepad& out) {
    void* object = gameinput_object();
    if (object == nullptr) return false;
    auto get_reading = method<gi_fn::GetCurrentReading>(object, kGetCurrentReadingSlot);
    void* reading = nullptr;
    if (get_reading == nullptr || get_reading(object, kGamepadKind, nullptr, &reading) < 0 ||
        !game::plausible(reinterpret_cast<uptr>(reading))) {
        g_gameinput_status.store(kStatusNoReading, std::memory_order_relaxed);
        return false;
    }
    auto get_state = method<gi_fn::GetGamepadState>(reading, kGetGamepadStateSlot);
    GameInputGamepad state{};
    bool got = get_state != nullptr && get_state(reading, &state);
    // The reading is ours once handed over: released whatever it said.
    if (auto release = method<gi_fn::Release>(reading, kReleaseSlot)) release(reading);
    g_gameinput_status.store(static_cast<u8>(kStatusNoReading + (got ? 1 : 0)), std::memory_order_relaxed);
    if (got) out = state;
    return got;
}

// Translates flag by flag; a flag that isn't in the table is dropped.
u16 gameinput_buttons(u32 flags) {
    struct Map {
        u32 from;
        u16 to;
    };
    constexpr Map kMap[] = {
        {kGiMenu, buttons::kMenu},         {kGiView, buttons::kView},
        {kGiA, buttons::kA},               {kGiB, buttons::kB},
        {kGiX, buttons::kX},               {kGiY, buttons::kY},
        {kGiDPadUp, buttons::kDPadUp},     {kGiDPadDown, buttons::kDPadDown},
        {kGiDPadLeft, buttons::kDPadLeft}, {kGiDPadRight, buttons::kDPadRight},
        {kGiLeftShoulder, buttons::kLB},   {kGiRightShoulder, buttons::kRB},
        {kGiLeftThumb, buttons::kL3},      {kGiRightThumb, buttons::kR3},
    };
    u16 out = 0;
    for (const Map& m : kMap)
        if ((flags & m.from) != 0) out = static_cast<u16>(out | m.to);
    return out;
}

u16 game_buttons(u32 raw) {
    // The position is the bit number in the game's word: raw 0x44 has bits 2 and 6 set and gives
    // `kLB | kA`. Bits 0 and 1 map to no button, and bits from 16 up are never looked at.
    constexpr u16 kByBit[16] = {
        0,
        0,
        buttons::kLB,
        buttons::kRB,
        buttons::kY,
        buttons::kB,
        buttons::kA,
        buttons::kX,
        buttons::kView,
        buttons::kL3,
        buttons::kR3,
        buttons::kMenu,
        buttons::kDPadUp,
        buttons::kDPadRight,
        buttons::kDPadDown,
        buttons::kDPadLeft,
    };
    u16 out = 0;
    for (u32 bit = 0; bit < 16; ++bit)
        if ((raw >> bit) & 1) out = static_cast<u16>(out | kByBit[bit]);
    return out;
}

// Maps -1..1 to -32767..32767 and cuts the fraction off towards zero: 0.5 gives 16383. Values
// beyond the range are held at its ends, so -32768 never comes out.
i16 stick_value(float v) {
    // A value that is not a number must not reach the integer conversion.
    if (!__builtin_isfinite(v)) return 0;
    if (v < -1.0f) v = -1.0f;
    if (v > 1.0f) v = 1.0f;
    float scaled = v * 32767.0f;
    if (scaled < -32768.0f) scaled = -32768.0f;
    if (scaled > 32767.0f) scaled = 32767.0f;
    return static_cast<i16>(scaled);
}

// Maps 0..1 to 0..255, cutting the fraction: 0.5 gives 127. Negative values become 0.
u8 trigger_value(float v) {
    if (!__builtin_isfinite(v)) return 0;
    if (v < 0.0f) v = 0.0f;
    if (v > 1.0f) v = 1.0f;
    return static_cast<u8>(v * 255.0f);
}

// XInput and the bus are read only while the game has focus, going by the answer stored in `keys`;
// GameInput and the game's slots are read either way. `bus_field` may be null, and `now_ms` must
// run on the clock the bus stamps use.
Snapshot take_snapshot(const keys::Snapshot& keys, u64 now_ms, const u64* bus_field) {
    Snapshot out;
    u16 bus_buttons = 0;
    if (keys.focus) {
        XInputRead xinput = read_xinput(now_ms);
        out.xinput = xinput.values;
        out.xinput_connected = xinput.connected;
        if (bus_field != nullptr) {
            // One load takes stamp and buttons together, so the freshness test speaks for exactly
            // the buttons used.
            u64 field = __atomic_load_n(bus_field, __ATOMIC_ACQUIRE);
            if (bus_fresh(field, now_ms)) bus_buttons = static_cast<u16>(field & 0xFFFF);
        }
    }
    GameInputGamepad gi{};
    bool gi_reading = gameinput_state(gi);
    GamePadRead game_pad = read_game_pad();
    if (gi_reading) {
        out.gameinput = Values{gameinput_buttons(gi.buttons), stick_value(gi.lx), stick_value(gi.ly),
                               trigger_value(gi.lt), trigger_value(gi.rt)};
        out.gameinput_state = kReading;
    } else {
        out.gameinput_state = kNone;
        // The bus carries another mod's copy of these same controllers; it
        // stands in only when no source of our own sees one.
        if (!game_pad.in_use && bus_buttons != 0) {
            // The bus carries buttons alone, so sticks and triggers stay as XInput left them. From
            // here on the two can't be told apart.
            out.xinput.buttons = static_cast<u16>(out.xinput.buttons | bus_buttons);
            out.xinput_connected = true;
        }
    }
    if (game_pad.in_use) {
        out.game_pad = game_pad.values;
        out.game_pad_state = kReading;
    }
    out.keyboard_busy = keyboard_busy(keys);
    return out;
}

// While the keyboard is busy, only the XInput and bus part counts. Otherwise GameInput and then
// the game's slots are merged in; on equal strength the earlier source stays, so lx 9000 from
// XInput holds against -9000 from GameInput.
Effective effective(const Snapshot& snapshot) {
    Effective out{snapshot.xinput, snapshot.xinput_connected};
    if (snapshot.keyboard_busy) return out;
    if (snapshot.gameinput_state == kReading) {
        merge_into(out.values, snapshot.gameinput);
        out.connected = true;
    }
    if (snapshot.game_pad_state == kReading) {
        merge_into(out.values, snapshot.game_pad);
        out.connected = true;
    }
    return out;
}

Text source_summary(const Snapshot& snapshot) {
    Text out("pad sources: xinput/bus ");
    if (snapshot.xinput_connected) {
        write_buttons(out, snapshot.xinput.buttons);
    } else {
        out += "none";
    }
    out += ", gameinput ";
    if (snapshot.gameinput_state == kReading) {
        write_buttons(out, snapshot.gameinput.buttons);
    } else {
        // The status is the latest one stored, not part of the snapshot: for an older snapshot it
        // may describe a later attempt.
        out += gameinput_status_text(gameinput_status());
    }
    out += ", game pad ";
    if (snapshot.game_pad_state == kReading) {
        write_buttons(out, snapshot.game_pad.buttons);
    } else {
        out += "none";
    }
    out += snapshot.keyboard_busy ? ", keyboard busy" : ", keyboard idle";
    return out;
}

#if ORVIX_NATIVE
// Returns every lookup to untried. The plain variables are reset without any guard, so no snapshot
// may be running on another thread.
void reset_for_tests() {
    g_xinput_state.reset_for_tests();
    g_xinput_get_state = nullptr;
    g_empty_slots = 0;
    for (u64& since : g_empty_since_ms) since = 0;
    g_gameinput_state.store(kUntried);
    g_gameinput = nullptr;
    g_gameinput_status.store(kStatusUntried);
}
#endif

}  // namespace orvix::pad
