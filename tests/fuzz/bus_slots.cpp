// The mod slots, the held-key and the prompt-claim areas as another mod
// leaves them (any bytes, written under the region lock or torn), driven
// through what reads them: joining (past addresses that hold something else
// or a region not ready), listing the mods, calling another mod, the
// heartbeat, the held keys' upkeep and leaving. Nothing outside the region
// is read (the addresses around it are not mapped); this copy's slot, its
// exports and its held keys come out as it wrote them; what it takes is what
// a plain reading of the layout gives, inside the fields' sizes; and it
// changes nothing of the other mods'.
//
// The input: a byte of flags, the kinds of the addresses tried before the
// region (a byte each), this copy's name, the neighbour's stores before the
// join (a count, then each), the frame time (8 bytes), the target and the
// answer of a call (the callee's result and the length it claims), the keys
// down, then the torn stores.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rt/bus.h"
#include "rt/fatal.h"
#include "rt/keys.h"
#include "sim/world.h"
#include "tests/fuzz/bus_region.h"

using namespace orvix;
using namespace orvix::fuzz;

namespace {

// The entry function of the mod called: it takes whatever length the input
// says it wrote.
struct Callee {
    int32_t result = 0;
    uint64_t claimed = 0;
    int calls = 0;
};
Callee g_callee;

ORVIX_WINAPI int32_t callee_entry(uint32_t, const char*, uint64_t, const uint8_t*, uint64_t, uint8_t* out,
                                  uint64_t capacity, uint64_t* out_len) {
    ++g_callee.calls;
    for (uint64_t i = 0; i < capacity; ++i) out[i] = 0xA5;
    *out_len = g_callee.claimed;
    return g_callee.result;
}

// What the neighbour's slots may name as their entry: nothing, a function,
// memory that holds no code, no memory at all, or an address no process has.
uint64_t entry_value(uint8_t choice, uintptr_t region) {
    static uint64_t data_word = 0;
    switch (choice % 6) {
        case 0: return 0;
        case 1: return reinterpret_cast<uint64_t>(&callee_entry);
        case 2: return region + 0x100;
        case 3: return reinterpret_cast<uint64_t>(&data_word);
        case 4: return 0x10000;
        default: return ~uint64_t{0} - 7;
    }
}

bool alive(uint32_t generation, uint64_t heartbeat, uint64_t now) {
    uint64_t age = now > heartbeat ? now - heartbeat : 0;
    return generation != 0 && age < 5000;
}

std::string cut(std::string_view text, size_t limit) {
    if (text.size() <= limit) return std::string(text);
    size_t end = limit;
    while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

// The region as a plain copy, to compare with, in room kept from one input
// to the next.
const std::vector<uint8_t>& copy(uintptr_t region, int which) {
    static std::vector<uint8_t> copies[3];
    const uint8_t* p = reinterpret_cast<const uint8_t*>(region);
    copies[which].assign(p, p + kRegionSize);
    return copies[which];
}

// Everything but this copy's slot, its held-key record and its export
// records (and the claim area unless `claims_too`) is as `before` had it.
void others_unchanged(uintptr_t region, const std::vector<uint8_t>& before, uint32_t slot, bool claims_too) {
    const uint8_t* now = reinterpret_cast<const uint8_t*>(region);
    auto same = [&](size_t from, size_t to) {
        ORVIX_VERIFY(std::memcmp(now + from, before.data() + from, to - from) == 0);
    };
    // The header up to the slots (the lock word aside).
    same(0, kLockAt);
    same(kLockAt + 8, 0x40);
    for (uint32_t i = 0; i < kSlots; ++i)
        if (i != slot) same(slot_at(i), slot_at(i) + kSlotSize);
    uint16_t owner = static_cast<uint16_t>(slot + 1);
    for (uint32_t r = 0; r < kExports; ++r) {
        uint16_t was = get<uint16_t>(reinterpret_cast<uintptr_t>(before.data()), export_at(r));
        uint16_t is = get<uint16_t>(region, export_at(r));
        if (was != owner && is != owner) same(export_at(r), export_at(r) + kExportSize);
    }
    if (claims_too) same(kClaimsAt, kClaimsAt + 8 + 88 * kClaims);
    // The held-key area's magic, which the upkeep writes when it is missing.
    if (get<uint64_t>(reinterpret_cast<uintptr_t>(before.data()), kHeldAt) != 0) same(kHeldAt, kHeldAt + 8);
    same(kHeldAt + 8, held_at(0));
    for (uint32_t i = 0; i < kSlots; ++i)
        if (i != slot) same(held_at(i), held_at(i) + 64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static sim::World world;
    host::set_active_link(&ORVIX_LINK);
    world.host().clear_records();
    fresh_process();
    bus::reset_for_tests();
    Neighbour& n = neighbour();
    g_callee = Callee{};

    Input in{data, size};
    uint8_t flags = static_cast<uint8_t>(in.take(1));
    // Addresses before the region that hold something else, or a region
    // whose maker never finished or speaks another version.
    size_t before = flags % 4;
    for (size_t i = 0; i < before; ++i) {
        uint8_t kind = static_cast<uint8_t>(in.take(1));
        uintptr_t address = kCandidates[i];
        if (kind % 3 == 0) {
            make_region(address, false, 1);
        } else if (kind % 3 == 1) {
            make_region(address, true, 2 + kind / 3);
        } else {
            make_region(address, true, 1);
            uint64_t magic = in.take(8);
            if (std::memcmp(&magic, "ORVXBUS1", 8) == 0) magic ^= 1;
            put<uint64_t>(address, 0, magic);
        }
    }
    uintptr_t region = kCandidates[before];
    // Made by the neighbour, or by this copy when it comes first.
    bool made = (flags & 0x10) == 0;
    if (made) make_region(region, true, 1);
    n.region = region;

    std::string name = in.text();
    if (name.empty()) name = "orvix-free-camera";
    // The mod's own name is its author's, never a zero byte in it.
    for (char& c : name)
        if (c == 0) c = '_';
    uint64_t now = in.take(8) & 0xFFFF'FFFF'FFFF;
    size_t stores = in.take(1) % 32;
    n.entry = &entry_value;
    for (size_t i = 0; i < stores; ++i) {
        Store s = Neighbour::read_store(in);
        if (made) n.store(s);
    }
    std::string target = in.text();
    g_callee.result = static_cast<int32_t>(in.take(4));
    g_callee.claimed = in.take(8);
    uint8_t keys_down[4];
    for (uint8_t& k : keys_down) k = static_cast<uint8_t>(in.take(1));
    while (in.left > 0) n.pending.push_back(Neighbour::read_store(in));

    // ---- Joining ----
    static const std::vector<uint8_t> kEmpty(kRegionSize, 0);
    const std::vector<uint8_t>& was = made ? copy(region, 0) : kEmpty;
    std::string own = cut(name, 47);
    std::optional<uint32_t> expected_slot;
    for (uint32_t i = 0; i < kSlots && !expected_slot; ++i)
        if (get<uint32_t>(reinterpret_cast<uintptr_t>(was.data()), slot_at(i) + 0x30) != 0 &&
            field(reinterpret_cast<uintptr_t>(was.data()), slot_at(i), 48) == own)
            expected_slot = i;
    for (uint32_t i = 0; i < kSlots && !expected_slot; ++i)
        if (get<uint32_t>(reinterpret_cast<uintptr_t>(was.data()), slot_at(i) + 0x30) == 0) expected_slot = i;

    const bus::Export exports[] = {{3, Text("menu"), Text("Free Camera")}, {5, Text("speech_host"), Text("1")}};
    bus::Membership m;
    // Nothing torn before the slot is known: the join's first lock is where
    // it looks for one.
    std::deque<Store> torn = std::move(n.pending);
    n.pending.clear();
    bus::JoinOutcome joined = bus::join(m, name, "0.1.1", 0x1234, now, exports);
    n.pending = std::move(torn);
    if (!expected_slot) {
        ORVIX_VERIFY(joined.kind == bus::JoinOutcome::Kind::full && !m.joined);
        ORVIX_VERIFY(std::memcmp(reinterpret_cast<void*>(region), was.data(), kRegionSize) == 0);
        return 0;
    }
    ORVIX_VERIFY(joined.kind == bus::JoinOutcome::Kind::joined && m.joined && m.region == region);
    ORVIX_VERIFY(m.slot == *expected_slot);
    uint32_t old_generation = get<uint32_t>(reinterpret_cast<uintptr_t>(was.data()), slot_at(m.slot) + 0x30);
    ORVIX_VERIFY(m.generation == (old_generation == 0xFFFFFFFF ? 1 : old_generation + 1));
    n.ours = Ours{true, m.slot};
    uint64_t heartbeat = now;
    auto slot_intact = [&] {
        ORVIX_VERIFY(field(region, slot_at(m.slot), 48) == own);
        ORVIX_VERIFY(get<uint32_t>(region, slot_at(m.slot) + 0x30) == m.generation);
        ORVIX_VERIFY(get<uint64_t>(region, slot_at(m.slot) + 0x38) == heartbeat);
        ORVIX_VERIFY(get<uint64_t>(region, slot_at(m.slot) + 0x40) == 0x1234);
        ORVIX_VERIFY(field(region, slot_at(m.slot) + 0x48, 16) == "0.1.1");
    };
    auto exports_intact = [&](size_t published) {
        size_t k = 0;
        for (uint32_t r = 0; r < kExports; ++r) {
            if (get<uint16_t>(region, export_at(r)) != n.ours.owner()) continue;
            ORVIX_VERIFY(k < published);
            ORVIX_VERIFY(get<uint8_t>(region, export_at(r) + 2) == exports[k].kind);
            ORVIX_VERIFY(field(region, export_at(r) + 0x08, 48) == exports[k].name.view());
            ORVIX_VERIFY(field(region, export_at(r) + 0x38, 120) == exports[k].value.view());
            ++k;
        }
        ORVIX_VERIFY(k == published);
    };
    slot_intact();
    exports_intact(joined.exports);
    // With the held-key area there, this slot's keys start released.
    if (std::memcmp(reinterpret_cast<void*>(region + kHeldAt), "ORVXCHM1", 8) == 0)
        for (uint32_t w = 0; w < 4; ++w) ORVIX_VERIFY(get<uint64_t>(region, held_at(m.slot) + 8 * w) == 0);

    // ---- Listing the mods ----
    // A torn store lands as the lock is taken, before anything is read under
    // it: what the region holds after the call is what the call read.
    Vec<bus::ModInfo> mods = bus::list_mods(region, now);
    size_t k = 0;
    for (uint32_t i = 0; i < kSlots; ++i) {
        uint32_t generation = get<uint32_t>(region, slot_at(i) + 0x30);
        if (generation == 0) continue;
        ORVIX_VERIFY(k < mods.size());
        const bus::ModInfo& mod = mods[k++];
        ORVIX_VERIFY(mod.slot == i);
        ORVIX_VERIFY(mod.name.view() == field(region, slot_at(i), 48));
        ORVIX_VERIFY(mod.version.view() == field(region, slot_at(i) + 0x48, 16));
        ORVIX_VERIFY(mod.alive == alive(generation, get<uint64_t>(region, slot_at(i) + 0x38), now));
    }
    ORVIX_VERIFY(k == mods.size());

    // ---- Calling another mod ----
    constexpr size_t kCapacity = 16;
    bus::CallOutcome call = bus::call_mod(region, target, 3, "menu", {}, kCapacity, now);
    uint64_t entry = 0;
    bool expect_call = false;
    for (uint32_t i = 0; i < kSlots; ++i) {
        uint32_t generation = get<uint32_t>(region, slot_at(i) + 0x30);
        if (generation == 0 || field(region, slot_at(i), 48) != target) continue;
        entry = get<uint64_t>(region, slot_at(i) + 0x40);
        expect_call = alive(generation, get<uint64_t>(region, slot_at(i) + 0x38), now) && entry != 0 &&
                      entry == reinterpret_cast<uint64_t>(&callee_entry);
        break;
    }
    ORVIX_VERIFY(call.made == expect_call && g_callee.calls == (expect_call ? 1 : 0));
    if (call.made) {
        ORVIX_VERIFY(call.result == g_callee.result);
        ORVIX_VERIFY(call.output.size() == (g_callee.claimed < kCapacity ? g_callee.claimed : kCapacity));
    }

    // ---- Heartbeat, held keys, publishing again ----
    heartbeat = now + 16;
    bus::heartbeat(m, heartbeat);
    slot_intact();

    keys::Snapshot keyboard{};
    for (uint8_t key : keys_down) keyboard.vk[key] = 0x80;
    keys::HotkeyState hotkeys[1] = {};
    hotkeys[0].binding = keys::read_binding("Ctrl+F9, G").binding;
    const u32 run_list[] = {0};
    n.flush();
    const std::vector<uint8_t>& before_upkeep = copy(region, 1);
    uint64_t area_magic = get<uint64_t>(region, kHeldAt);
    bus::held_keys_upkeep(m, hotkeys, run_list, keyboard, heartbeat);
    bool area = std::memcmp(reinterpret_cast<void*>(region + kHeldAt), "ORVXCHM1", 8) == 0;
    ORVIX_VERIFY(area == (area_magic == 0 || std::memcmp(&area_magic, "ORVXCHM1", 8) == 0));
    if (area) {
        // Every key marked held is down, or one of its group is.
        for (uint32_t b = 0; b < 256; ++b) {
            if ((get<uint64_t>(region, held_at(m.slot) + 8 * (b / 64)) >> (b % 64) & 1) == 0) continue;
            bool down = keyboard.vk[b] != 0;
            const uint8_t groups[3][3] = {{0x10, 0xA0, 0xA1}, {0x11, 0xA2, 0xA3}, {0x12, 0xA4, 0xA5}};
            for (const auto& g : groups)
                if (b == g[0] || b == g[1] || b == g[2]) down = keyboard.vk[g[0]] || keyboard.vk[g[1]] || keyboard.vk[g[2]];
            ORVIX_VERIFY(down);
        }
    } else {
        ORVIX_VERIFY(std::memcmp(reinterpret_cast<void*>(region + kHeldAt), before_upkeep.data() + kHeldAt,
                                 kRegionSize - kHeldAt) == 0);
    }
    others_unchanged(region, before_upkeep, m.slot, true);

    u32 published = bus::publish_exports(m, exports);
    slot_intact();
    exports_intact(published);

    // ---- Leaving ----
    n.flush();
    const std::vector<uint8_t>& before_leave = copy(region, 2);
    bool claims_empty = true;
    for (size_t i = 0; i < 8 + 88 * kClaims; ++i) claims_empty = claims_empty && before_leave[kClaimsAt + i] == 0;
    bool claims_marked = claims_empty || std::memcmp(before_leave.data() + kClaimsAt, "ORVXPRM1", 8) == 0;
    bus::leave(m);
    ORVIX_VERIFY(!m.joined);
    slot_intact();
    exports_intact(0);
    for (uint32_t w = 0; area && w < 4; ++w) ORVIX_VERIFY(get<uint64_t>(region, held_at(m.slot) + 8 * w) == 0);
    if (claims_marked) {
        ORVIX_VERIFY(std::memcmp(reinterpret_cast<void*>(region + kClaimsAt), "ORVXPRM1", 8) == 0);
        for (uint32_t c = 0; c < kClaims; ++c) {
            uint16_t owner = get<uint16_t>(reinterpret_cast<uintptr_t>(before_leave.data()), claim_at(c));
            const uint8_t* now_bytes = reinterpret_cast<const uint8_t*>(region + claim_at(c));
            if (owner == n.ours.owner()) {
                for (size_t i = 0; i < 88; ++i) ORVIX_VERIFY(now_bytes[i] == 0);
            } else {
                ORVIX_VERIFY(std::memcmp(now_bytes, before_leave.data() + claim_at(c), 88) == 0);
            }
        }
    }
    others_unchanged(region, before_leave, m.slot, !claims_marked);
    return 0;
}
