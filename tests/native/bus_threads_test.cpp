// Two copies of the library on one bus, on two real threads: two membership
// records over the one region (natively a process holds one Runtime, so the
// copies are their memberships). They join at the same moment, beat their
// hearts, hold and release keys, raise the hold-back deadline, publish and
// read exports and read the events a third mod writes, all at once; then a
// reloaded copy of the first takes its slot back with the next generation
// while the old copy is still running.
//
// The region's fixed addresses lie where the thread sanitizer keeps its own
// memory, so this suite runs under the address sanitizer only.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "rt/bus.h"
#include "rt/bus_values.h"
#include "sim/bus_peer.h"
#include "sim/world.h"

namespace orvix {
namespace {

using sim::BusPeer;

constexpr uptr kRegion = 0x4F5256000000;
constexpr int kRounds = 1500;
constexpr int kEvents = 600;
constexpr int kExports = 3;
constexpr usize kHoldBackAt = 0x28;

// An event payload of one integer value: tag 1, then eight bytes.
std::vector<u8> integer_payload(i64 v) {
    std::vector<u8> out{1};
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<u8>(static_cast<u64>(v) >> (8 * i)));
    return out;
}

u64 hold_back() { return __atomic_load_n(reinterpret_cast<const u64*>(kRegion + kHoldBackAt), __ATOMIC_ACQUIRE); }

// One copy: its name, the letter its exports carry, its hotkey and the bits
// that hotkey sets in its held-key record (virtual keys: bit v of word v/64).
struct Copy {
    Copy(std::string n, char l, const char* key, std::array<u64, 4> bits)
        : name(std::move(n)), letter(l), hotkey(key), held_bits(bits) {}

    std::string name;
    char letter;
    const char* hotkey;
    std::array<u64, 4> held_bits;

    bus::Membership m;
    std::vector<i64> events;
    u64 lost = 0;
    u64 my_last_deadline = 0;
    std::vector<std::string> problems;

    void problem(std::string what) {
        if (problems.size() < 8) problems.push_back(std::move(what));
    }

    Vec<bus::Export> exports(int round) const {
        Vec<bus::Export> out;
        for (int e = 0; e < kExports; ++e)
            out.push(bus::Export{7, Text(std::string(1, letter) + "." + std::to_string(e)),
                                 Text(std::string(1, letter) + ":" + std::to_string(round))});
        return out;
    }

    // One frame of this copy at `now`.
    void frame(int round, u64 now, const keys::HotkeyState& hotkey) {
        bus::heartbeat(m, now);

        // The hotkey is down for ten frames out of twenty.
        keys::Snapshot keyboard;
        bool down = round % 20 < 10;
        for (const keys::Combo& c : hotkey.binding.combos) {
            if (!down) break;
            keyboard.vk[keys::kKeys[c.key].vk] = 0x80;
            if (c.shift) keyboard.vk[0x10] = keyboard.vk[0xA0] = 0x80;
        }
        u32 run[1] = {0};
        std::span<const u32> run_list = round % 20 == 0 ? std::span<const u32>(run) : std::span<const u32>();
        bus::held_keys_upkeep(m, std::span<const keys::HotkeyState>(&hotkey, 1), run_list, keyboard, now);
        for (u32 word = 0; word < 4; ++word) {
            u64 bits = BusPeer::held_word(m.region, m.slot, word);
            if (bits != (down ? held_bits[word] : 0))
                problem(name + ": held word " + std::to_string(word) + " is " + std::to_string(bits) + " in round " +
                        std::to_string(round));
        }

        // Deadlines only ever go up, whoever raised them.
        u64 deadline = 100'000 + 2 * static_cast<u64>(round) + (letter == 'a' ? 1 : 0);
        bus::raise_hold_back(deadline);
        my_last_deadline = deadline;
        if (hold_back() < deadline) problem(name + ": the deadline went back below " + std::to_string(deadline));

        if (round % 10 == 0) {
            Vec<bus::Export> list = exports(round);
            if (bus::publish_exports(m, list.span()) != kExports) problem(name + ": exports did not fit");
        }
        check_exports(now);

        bus::EventBatch batch = bus::read_events(m);
        lost += batch.lost;
        for (const bus::Event& e : batch.events) {
            std::optional<Vec<bus::Value>> values = bus::decode(e.payload.span());
            if (e.name.view() != "test.count" || e.sender.view() != "mod-c" || !values || values->size() != 1) {
                problem(name + ": an event not as written");
                continue;
            }
            i64 v = (*values)[0].integer;
            if (!events.empty() && v <= events.back()) problem(name + ": events out of order");
            events.push_back(v);
        }
    }

    // Each copy's records all come from one publication: the table is only
    // ever changed and read under the region's lock.
    void check_exports(u64 now) {
        std::map<std::string, std::vector<std::string>> by_owner;
        for (const bus::ExportInfo& e : bus::read_exports(m.region, now)) {
            std::string owner(e.owner.view());
            std::string n(e.name.view()), v(e.value.view());
            if (owner != "mod-a" && owner != "mod-b") {
                problem("an export of nobody: " + owner);
                continue;
            }
            char l = owner == "mod-a" ? 'a' : 'b';
            if (n.size() != 3 || n[0] != l || v.size() < 3 || v[0] != l || e.kind != 7 || !e.owner_alive)
                problem("an export not as its owner wrote it: " + n + " = " + v);
            by_owner[owner].push_back(v);
        }
        for (const auto& [owner, values] : by_owner) {
            if (values.size() != kExports) problem(owner + " shows " + std::to_string(values.size()) + " exports");
            for (const std::string& v : values)
                if (v != values[0]) problem(owner + "'s exports from two publications: " + v + ", " + values[0]);
        }
    }
};

class BusThreads : public ::testing::Test {
protected:
    void SetUp() override { host::set_active_link(&ORVIX_LINK); }
    sim::World w;
};

TEST_F(BusThreads, TwoCopiesMeetOnTwoThreadsAndAReloadTakesTheSlotBack) {
    // 'A': bit 0x41. Shift+B: 'B' (0x42), and Shift standing for its group
    // 0x10, 0xA0 and 0xA1.
    Copy a("mod-a", 'a', "A", {0, u64{1} << 1, 0, 0});
    Copy b("mod-b", 'b', "Shift+B", {u64{1} << 16, u64{1} << 2, (u64{1} << 32) | (u64{1} << 33), 0});
    Copy* copies[2] = {&a, &b};

    // Both join at the same moment: the region is made once, the slots
    // differ.
    std::atomic<int> at_start{0};
    bus::JoinOutcome outcomes[2];
    {
        std::vector<std::thread> joiners;
        for (int i = 0; i < 2; ++i)
            joiners.emplace_back([&, i] {
                at_start.fetch_add(1);
                while (at_start.load() < 2) std::this_thread::yield();
                Vec<bus::Export> list = copies[i]->exports(0);
                outcomes[i] = bus::join(copies[i]->m, copies[i]->name, "1.0", 0, 1000, list.span());
            });
        for (std::thread& t : joiners) t.join();
    }
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(outcomes[i].kind, bus::JoinOutcome::Kind::joined) << copies[i]->name;
        EXPECT_EQ(copies[i]->m.region, kRegion);
        EXPECT_EQ(copies[i]->m.generation, 1u);
        EXPECT_EQ(outcomes[i].exports, static_cast<u32>(kExports));
    }
    EXPECT_NE(a.m.slot, b.m.slot);
    EXPECT_EQ(BusPeer::slot_name(kRegion, a.m.slot), "mod-a");
    EXPECT_EQ(BusPeer::slot_name(kRegion, b.m.slot), "mod-b");

    // A third mod writes events while both read.
    BusPeer c(kRegion, "mod-c");
    ASSERT_TRUE(c.join(1000));
    std::atomic<bool> done{false};
    std::thread sender([&] {
        for (int i = 1; i <= kEvents; ++i) {
            c.send("test.count", integer_payload(i));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        done = true;
    });

    // Both copies' frame times come from one clock, as two mods' ticks do
    // in one game: neither ever sees the other's heartbeat grow old.
    auto started = std::chrono::steady_clock::now();
    auto now_ms = [started] {
        return 1000 + static_cast<u64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count());
    };
    std::vector<std::thread> frames;
    for (int i = 0; i < 2; ++i)
        frames.emplace_back([&, i] {
            keys::HotkeyState hotkey{keys::read_binding(copies[i]->hotkey).binding};
            int round = 0;
            for (; round < kRounds || !done.load(); ++round) copies[i]->frame(round, now_ms(), hotkey);
            copies[i]->frame(round, now_ms(), hotkey);  // reads what came last
        });
    for (std::thread& t : frames) t.join();
    sender.join();

    for (Copy* copy : copies) {
        for (const std::string& p : copy->problems) ADD_FAILURE() << p;
        // Every event once, in order; any lost ones counted.
        EXPECT_EQ(copy->events.size() + copy->lost, static_cast<size_t>(kEvents)) << copy->name;
        EXPECT_TRUE(std::is_sorted(copy->events.begin(), copy->events.end()));
        if (!copy->events.empty()) EXPECT_EQ(copy->events.back(), kEvents) << copy->name;
    }
    EXPECT_EQ(hold_back(), std::max(a.my_last_deadline, b.my_last_deadline));

    // The deadline raised flat out from both threads, interleaved: it never
    // falls below what either asked for, and ends at the larger.
    {
        constexpr u64 kRaises = 1'000'000;
        std::atomic<int> ready{0};
        std::atomic<int> fell[2] = {0, 0};
        std::vector<std::thread> raisers;
        for (int i = 0; i < 2; ++i)
            raisers.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < 2) std::this_thread::yield();
                for (u64 r = 0; r < kRaises; ++r) {
                    u64 deadline = 1'000'000 + 2 * r + static_cast<u64>(i);
                    bus::raise_hold_back(deadline);
                    if (hold_back() < deadline) fell[i].fetch_add(1);
                }
            });
        for (std::thread& t : raisers) t.join();
        EXPECT_EQ(fell[0].load() + fell[1].load(), 0) << "the deadline fell back below a raise";
        EXPECT_EQ(hold_back(), 1'000'000 + 2 * (kRaises - 1) + 1);
    }

    // A reloaded copy of mod-a joins while the old one and mod-b keep going:
    // it gets the old slot with generation 2, and from then on the old copy
    // writes nothing there.
    std::atomic<bool> reloaded{false};
    std::atomic<int> old_frames_after{0};
    std::atomic<int> b_frames_after{0};
    bus::Membership a2;
    std::thread old_a([&] {
        keys::HotkeyState hotkey{keys::read_binding(a.hotkey).binding};
        for (int round = 0; old_frames_after.load() < 50; ++round) {
            bool after = reloaded.load();
            bus::heartbeat(a.m, 50'000 + round);
            Vec<bus::Export> list = a.exports(900'000 + round);
            u32 published = bus::publish_exports(a.m, list.span());
            if (after) {
                EXPECT_EQ(published, 0u);
                EXPECT_FALSE(a.m.joined);
                old_frames_after.fetch_add(1);
            }
        }
    });
    std::thread beating_b([&] {
        for (int round = 0; b_frames_after.load() < 50; ++round) {
            bus::heartbeat(b.m, 50'000 + round);
            if (reloaded.load()) b_frames_after.fetch_add(1);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bus::JoinOutcome again = bus::join(a2, "mod-a", "1.1", 0, 60'000);
    reloaded = true;
    old_a.join();
    beating_b.join();

    ASSERT_EQ(again.kind, bus::JoinOutcome::Kind::joined);
    EXPECT_EQ(a2.slot, a.m.slot);
    EXPECT_EQ(a2.generation, 2u);
    EXPECT_EQ(BusPeer::slot_generation(kRegion, a2.slot), 2u);
    // The old copy has stopped writing there: the new one's heartbeat stays.
    bus::heartbeat(a2, 61'000);
    EXPECT_EQ(BusPeer::slot_heartbeat(kRegion, a2.slot), 61'000u);
    EXPECT_EQ(BusPeer::slot_name(kRegion, a2.slot), "mod-a");
    EXPECT_TRUE(b.m.joined);
    EXPECT_EQ(BusPeer::slot_generation(kRegion, b.m.slot), 1u);
    EXPECT_GE(BusPeer::slot_heartbeat(kRegion, b.m.slot), 50'000u);
}

}  // namespace
}  // namespace orvix
