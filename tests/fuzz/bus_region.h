// The bus region as another mod of the process leaves it, for the fuzz
// targets of what this library reads there: the four addresses and the
// layout every mod agrees on, written out here as literals, and a neighbour
// that writes what it likes where it likes, under the region lock or torn
// (in the middle of what this copy does under the lock), but never into
// the slot and the export records this copy holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "rt/host.h"
#include "sim/host.h"
#include "sim/process.h"
#include "tests/fuzz/input.h"

namespace orvix::fuzz {

constexpr uintptr_t kCandidates[4] = {0x4F5256000000, 0x4F5266000000, 0x4F5276000000, 0x4F5286000000};
constexpr size_t kRegionSize = 0x40000;
constexpr size_t kLockAt = 0x10;
constexpr size_t kHoldBackAt = 0x28;
constexpr size_t kControllerAt = 0x30;
constexpr uint32_t kSlots = 64;
constexpr size_t kSlotSize = 88;
constexpr size_t slot_at(uint32_t i) { return 0x40 + kSlotSize * i; }
constexpr uint32_t kExports = 512;
constexpr size_t kExportSize = 176;
constexpr size_t export_at(uint32_t r) { return 0x1640 + kExportSize * r; }
constexpr size_t kClaimsAt = 0x3E000;
constexpr uint32_t kClaims = 16;
constexpr size_t claim_at(uint32_t k) { return 0x3E008 + 88 * k; }
constexpr size_t kHeldAt = 0x3E800;
constexpr size_t held_at(uint32_t i) { return 0x3E840 + 64 * size_t{i}; }

template <class T>
T get(uintptr_t region, size_t offset) {
    T v;
    std::memcpy(&v, reinterpret_cast<const void*>(region + offset), sizeof v);
    return v;
}
template <class T>
void put(uintptr_t region, size_t offset, T v) {
    std::memcpy(reinterpret_cast<void*>(region + offset), &v, sizeof v);
}
// A zero-filled field up to its first zero byte.
inline std::string_view field(uintptr_t region, size_t offset, size_t size) {
    const char* p = reinterpret_cast<const char*>(region + offset);
    size_t n = 0;
    while (n < size && p[n] != 0) ++n;
    return {p, n};
}

// What this copy holds, which the neighbour leaves alone: its slot once it
// joined, and the records that slot owns.
struct Ours {
    bool joined = false;
    uint32_t slot = 0;
    uint16_t owner() const { return static_cast<uint16_t>(slot + 1); }
};

// One store of the neighbour's: `bytes` at `offset`.
struct Store {
    size_t offset;
    std::vector<uint8_t> bytes;
};

class Neighbour {
public:
    uintptr_t region = 0;
    Ours ours;
    // What a slot's entry field may hold, by a choice byte.
    uint64_t (*entry)(uint8_t choice, uintptr_t region) = [](uint8_t, uintptr_t) { return uint64_t{0}; };

    // Stores to make later, one each time this copy takes the region lock
    // (torn: inside what this copy does under it), the rest when asked.
    std::deque<Store> pending;

    // Writes `s` unless it would touch this copy's slot or a record it owns,
    // or the lock word (a neighbour that breaks the lock stops every mod).
    void store(const Store& s) {
        if (s.bytes.empty() || s.offset >= kRegionSize || s.bytes.size() > kRegionSize - s.offset) return;
        size_t end = s.offset + s.bytes.size();
        auto overlaps = [&](size_t at, size_t size) { return s.offset < at + size && at < end; };
        if (overlaps(kLockAt, 8)) return;
        if (ours.joined) {
            if (overlaps(slot_at(ours.slot), kSlotSize) || overlaps(held_at(ours.slot), 64)) return;
            for (uint32_t r = 0; r < kExports; ++r) {
                if (!overlaps(export_at(r), kExportSize)) continue;
                if (get<uint16_t>(region, export_at(r)) == ours.owner()) return;
                // Nor does it file a record under this copy's slot.
                uint8_t owner[2];
                std::memcpy(owner, reinterpret_cast<const void*>(region + export_at(r)), 2);
                for (size_t i = 0; i < 2; ++i)
                    if (export_at(r) + i >= s.offset && export_at(r) + i < end)
                        owner[i] = s.bytes[export_at(r) + i - s.offset];
                if ((owner[0] | owner[1] << 8) == ours.owner()) return;
            }
        }
        std::memcpy(reinterpret_cast<void*>(region + s.offset), s.bytes.data(), s.bytes.size());
        // A slot's entry names one of the places `entry` gives, chosen by its
        // low byte, never any bytes: a neighbour that names code that is no
        // entry function makes every caller run it, and nothing can tell.
        for (uint32_t i = 0; i < kSlots; ++i) {
            size_t at = slot_at(i) + 0x40;
            if (s.offset < at + 8 && at < end) put<uint64_t>(region, at, entry(get<uint8_t>(region, at), region));
        }
    }
    void flush() {
        while (!pending.empty()) {
            store(pending.front());
            pending.pop_front();
        }
    }

    // A store read from the input: where (a part of the region and an index
    // in it), then the bytes.
    static Store read_store(Input& in) {
        uint8_t what = static_cast<uint8_t>(in.take(1));
        uint32_t index = static_cast<uint32_t>(in.take(2));
        size_t offset;
        size_t limit;
        switch (what % 8) {
            case 0: offset = slot_at(index % kSlots) + in.take(1) % kSlotSize, limit = kSlotSize; break;
            case 1: offset = export_at(index % kExports) + in.take(1) % kExportSize, limit = kExportSize; break;
            case 2: offset = claim_at(index % kClaims) + in.take(1) % 88, limit = 88; break;
            case 3: offset = held_at(index % kSlots) + in.take(1) % 64, limit = 64; break;
            case 4: offset = kHoldBackAt, limit = 8; break;
            case 5: offset = kControllerAt, limit = 8; break;
            case 6: offset = kClaimsAt, limit = 8; break;
            default: offset = kHeldAt, limit = 8; break;
        }
        size_t n = in.take(1) % (limit + 1);
        Store s{offset, std::vector<uint8_t>(n)};
        s.bytes.resize(in.bytes(s.bytes.data(), n));
        return s;
    }
};

// The one neighbour of the process, for the lock cell below.
inline Neighbour& neighbour() {
    static Neighbour n;
    return n;
}

// The Host's lock cell, as the simulator's, but the region's lock lets the
// neighbour make its next store once this copy holds it.
inline ORVIX_WINAPI void lock_with_neighbour(uint64_t* word) {
    while (__atomic_exchange_n(word, 1, __ATOMIC_ACQUIRE) != 0) {
    }
    Neighbour& n = neighbour();
    if (n.region != 0 && reinterpret_cast<uintptr_t>(word) == n.region + kLockAt && !n.pending.empty()) {
        n.store(n.pending.front());
        n.pending.pop_front();
    }
}

// Every candidate address released (with `release`), as in a process no mod
// has met in yet, and the neighbour forgotten; the Host's lock cell is the
// neighbour's.
inline void fresh_process(bool release = true) {
    for (uintptr_t address : kCandidates)
        if (release) sim::kernel::virtual_free(reinterpret_cast<void*>(address), 0, sim::kernel::kMemRelease);
    Neighbour& n = neighbour();
    n.region = 0;
    n.ours = Ours{};
    n.pending.clear();
    sim::Host::get().set_cell(sim::HostCell::lock, reinterpret_cast<void*>(&lock_with_neighbour));
    // The waits for a creator need no real time.
    sim::Host::get().on_sleep = [](uint32_t) {};
}

// A region made at `address` by a mod that formatted it as every mod does;
// one kept from before is emptied first.
inline void make_region(uintptr_t address, bool ready, uint32_t version) {
    void* got = sim::kernel::virtual_alloc(reinterpret_cast<void*>(address), kRegionSize,
                                           sim::kernel::kMemCommit | sim::kernel::kMemReserve,
                                           sim::kernel::kPageReadWrite);
    if (got == nullptr) {
        got = reinterpret_cast<void*>(address);
        std::memset(got, 0, kRegionSize);
    }
    std::memcpy(got, "ORVXBUS1", 8);
    put<uint32_t>(address, 0x08, version);
    put<uint32_t>(address, 0x0C, static_cast<uint32_t>(kRegionSize));
    put<uint64_t>(address, 0x20, 1);
    put<uint32_t>(address, 0x18, ready ? 1 : 0);
}

}  // namespace orvix::fuzz
