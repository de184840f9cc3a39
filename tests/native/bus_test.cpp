// The bus region: making and finding it, slots taken and taken back, the
// join's log line, alive mods, heartbeats, held keys and leaving.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "rt/bus.h"
#include "sim/bus_peer.h"
#include "sim/process.h"
#include "tests/native/support.h"

namespace orvix {
namespace {

using sim::BusPeer;
using test::log_lines;

namespace layout = sim::bus_layout;

// Follows a mod's slot through its life: a join tries fixed addresses in order, creates or finds
// the region, takes a slot and records region, slot and generation in a Membership. Heartbeats,
// exports, held keys and leaving all go through that Membership, and they must stop once the
// slot's generation belongs to a newer copy. The Bus fixture mostly calls these functions
// directly, while HeldKeys runs whole frames with simulated keys. Many tests prepare raw bytes and
// compare them afterwards, because what must stay untouched matters as much as what is written.
constexpr uptr kFirst = 0x4F5256000000;
// The address tried next when the first is unusable, 0x10000000 bytes further on. Tests that spoil
// the first address expect the region here.
constexpr uptr kSecond = 0x4F5266000000;

// Copies the bytes out instead of dereferencing a cast pointer, so a field can be read at an
// offset without regard to alignment or aliasing.
template <class T>
T read_at(uptr region, usize offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const void*>(region + offset), sizeof(T));
    return value;
}

// Memory at `address` that is not a bus: another magic, or not writable.
void foreign(uptr address, u32 protect = sim::kernel::kPageReadWrite, const char* magic = "SOMETHNG") {
    // Mapped writable at first even for the read-only case, because the magic has to be written
    // before the protection is lowered.
    void* got = sim::kernel::virtual_alloc(reinterpret_cast<void*>(address), layout::kRegionSize,
                                           sim::kernel::kMemCommit | sim::kernel::kMemReserve,
                                           sim::kernel::kPageReadWrite);
    // A failed ASSERT returns from this helper only, not from the test that called it. The memory
    // must land exactly at the address asked for, or the case would test nothing.
    ASSERT_EQ(reinterpret_cast<uptr>(got), address);
    std::memcpy(got, magic, 8);
    if (protect != sim::kernel::kPageReadWrite) {
        u32 old = 0;
        sim::kernel::virtual_protect(got, layout::kRegionSize, protect, &old);
    }
}

class Bus : public ::testing::Test {
protected:
    void SetUp() override { host::set_active_link(&ORVIX_LINK); }

    bus::JoinOutcome join(bus::Membership& m, std::string_view name = "test-mod", u64 now = 1000) {
        return bus::join(m, name, "1.2.3", 0, now);
    }
    // A freshly started process and library, between the cases of one test.
    void fresh() {
        // The cases map the same addresses again and again, which works only if the last case's
        // memory is gone. The link and the default imports are set again afterwards, so imports
        // removed by one case are back for the next.
        w.host().reset_library();
        w.host().install();
        host::set_active_link(&ORVIX_LINK);
        w.game().link(ORVIX_LINK);
        w.game().set_imports(sim::World::default_imports());
    }
    // The game's own imports without the named ones.
    void without_imports(std::initializer_list<usize> cells) {
        const void* imports[12];
        // Works on a copy of the table, so the defaults that fresh() puts back keep their entries.
        std::memcpy(imports, sim::World::default_imports(), sizeof(imports));
        for (usize c : cells) imports[c] = nullptr;
        w.game().set_imports(imports);
    }
    // Gives the first log line with the bus prefix, or an empty text if there is none, so a
    // missing line shows up as a failed comparison.
    std::string bus_line() {
        for (const std::string& l : log_lines(w))
            if (l.rfind("bus: ", 0) == 0) return l;
        return "";
    }

    static constexpr usize kVirtualAllocCell = 7;
    static constexpr usize kVirtualQueryCell = 8;
    sim::World w;
    test::TestMod mod;
};

TEST_F(Bus, FirstModCreatesTheRegionAndASecondFindsIt) {
    bus::Membership first;
    bus::JoinOutcome a = join(first, "first");
    ASSERT_EQ(a.kind, bus::JoinOutcome::Kind::joined);
    EXPECT_EQ(first.region, kFirst);
    EXPECT_EQ(first.slot, 0u);
    // Generations start at 1. A slot that was never taken reads 0, which other tests use as proof
    // that nothing was written there.
    EXPECT_EQ(first.generation, 1u);
    EXPECT_EQ(first.event_read, 1u);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(kFirst), "ORVXBUS1", 8), 0);
    EXPECT_EQ(read_at<u32>(kFirst, 0x08), 1u);
    // 0x40000 bytes, 256 KiB, is the size of the whole region as written into its own header.
    EXPECT_EQ(read_at<u32>(kFirst, 0x0C), 0x40000u);
    EXPECT_EQ(read_at<u32>(kFirst, 0x18), 1u);
    EXPECT_EQ(read_at<u64>(kFirst, 0x20), 1u);
    EXPECT_EQ(BusPeer::slot_name(kFirst, 0), "first");
    EXPECT_EQ(BusPeer::slot_heartbeat(kFirst, 0), 1000u);
    EXPECT_EQ(bus::find_bus(), std::optional<uptr>(kFirst));

    // Another copy, a millisecond later: the address is taken, so it finds
    // the region through the memory query.
    bus::Membership second;
    bus::JoinOutcome b = join(second, "second", 1001);
    ASSERT_EQ(b.kind, bus::JoinOutcome::Kind::joined);
    EXPECT_EQ(second.region, kFirst);
    EXPECT_EQ(second.slot, 1u);
    EXPECT_EQ(b.others, 1u);
    EXPECT_EQ(bus::outcome_line(b, second).view(),
              "bus: at 0x4f5256000000, mod slot 1 (generation 1), 0 export(s); 1 other mod(s) running");
    // The region was complete when the second mod found it, so the join must not have waited even
    // once.
    EXPECT_EQ(w.host().sleep_calls(), 0u);
}

// The creator finishes while the joiner waits; one that never does is left
// for the next address.
int g_sleeps = 0;
// The sleep hook is a plain function without captures, so the case hands it the sleep numbers
// through these globals. Counting starts at 1, so a 0 here matches no sleep and means that the
// step does not happen in the hook.
int g_format_at = 0;
int g_ready_at = 0;
void creator_works(uint32_t) {
    ++g_sleeps;
    if (g_sleeps == g_format_at) std::memcpy(reinterpret_cast<void*>(kFirst), "ORVXBUS1", 8);
    if (g_sleeps == g_ready_at) BusPeer::set_ready(kFirst);
}

TEST_F(Bus, AJoinerWaitsForTheCreatorsReadyFlag) {
    struct Case {
        int format_at;  // sleeps before the magic appears (0: at once)
        int ready_at;   // sleeps before ready (0: never)
        uptr region;
        u64 sleeps;
    };
    // The joiner reads, and sleeps between reads: 50 reads have 49 sleeps between them. Ready at
    // sleep 3 is seen by the fourth read, and ready at sleep 49 by the fiftieth and last. Ready at
    // sleep 50 comes too late, because that sleep does not happen.
    const Case cases[] = {
        {0, 3, kFirst, 3},
        {2, 4, kFirst, 4},
        {0, 49, kFirst, 49},
        // Fifty reads without ready: the creator is given up on.
        {0, 0, kSecond, 49},
        {0, 50, kSecond, 49},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format at " << c.format_at << ", ready at " << c.ready_at);
        fresh();
        ASSERT_TRUE(BusPeer::create_region(kFirst, false));
        // Clears the magic, as if the creator had mapped the memory but not written to it yet. The
        // joiner has to wait for such a blank region and not skip it as foreign.
        if (c.format_at != 0) std::memset(reinterpret_cast<void*>(kFirst), 0, 8);
        g_sleeps = 0;
        g_format_at = c.format_at;
        g_ready_at = c.ready_at;
        w.host().on_sleep = &creator_works;
        // Sleeps are counted as a difference, so the result does not depend on whether the counter
        // starts again with each case.
        u64 before = w.host().sleep_calls();
        bus::Membership m;
        ASSERT_EQ(join(m).kind, bus::JoinOutcome::Kind::joined);
        EXPECT_EQ(m.region, c.region);
        EXPECT_EQ(w.host().sleep_calls() - before, c.sleeps);
        w.host().on_sleep = nullptr;
    }
}

TEST_F(Bus, AReloadedCopyTakesItsOldSlotWithTheNextGeneration) {
    struct Case {
        u32 old_generation;
        u32 generation;
    };
    // The generation goes up by one with each takeover. After 0xFFFFFFFF it continues at 1 and not
    // 0, since 0 would look like a slot that was never taken.
    for (Case c : {Case{1, 2}, Case{7, 8}, Case{0xFFFFFFFE, 0xFFFFFFFF}, Case{0xFFFFFFFF, 1}}) {
        SCOPED_TRACE(c.old_generation);
        fresh();
        ASSERT_TRUE(BusPeer::create_region(kFirst));
        BusPeer other(kFirst, "other");
        other.occupy(0, 3, 900);
        // The old copy stopped ticking long ago; its slot is not the first free one.
        BusPeer old_copy(kFirst, "test-mod", "1.0.0");
        // Slots 1 to 4 are free, so a join that took the first free slot would end in 1. Landing
        // in 5 shows that the name is looked for first, and the different version does not prevent
        // the match.
        old_copy.occupy(5, c.old_generation, 10);
        bus::Membership m;
        bus::JoinOutcome got = join(m, "test-mod", 1000);
        ASSERT_EQ(got.kind, bus::JoinOutcome::Kind::joined);
        EXPECT_EQ(m.slot, 5u);
        EXPECT_EQ(m.generation, c.generation);
        EXPECT_EQ(BusPeer::slot_generation(kFirst, 5), c.generation);
        EXPECT_EQ(BusPeer::slot_heartbeat(kFirst, 5), 1000u);
        EXPECT_EQ(BusPeer::slot_generation(kFirst, 0), 3u);
        // The count covers the mod in slot 0 alone; the slot just taken over is the joiner's own.
        EXPECT_EQ(got.others, 1u);
        Vec<bus::ModInfo> mods = bus::list_mods(kFirst, 1000);
        ASSERT_EQ(mods.size(), 2u);
        // Taking over a slot replaces the old copy's version, here 1.0.0, along with its
        // generation and heartbeat.
        EXPECT_EQ(mods[1].version.view(), "1.2.3");
    }
}

TEST_F(Bus, WithEverySlotTakenNothingChanges) {
    ASSERT_TRUE(BusPeer::create_region(kFirst));
    std::vector<BusPeer> peers;
    for (u32 i = 0; i < 64; ++i) {
        peers.emplace_back(kFirst, "peer-" + std::to_string(i));
        ASSERT_TRUE(peers.back().join(500));
    }
    std::vector<u8> before(layout::kRegionSize);
    // The whole region is kept for comparison, so a join that fails must not have changed even a
    // header field on its way.
    std::memcpy(before.data(), reinterpret_cast<const void*>(kFirst), before.size());

    w.frame();
    EXPECT_EQ(bus_line(), "bus: every mod slot is taken; events and exports stay inside this mod");
    EXPECT_EQ(std::memcmp(before.data(), reinterpret_cast<const void*>(kFirst), before.size()), 0);
    // Not joined: the ticks leave the region alone too.
    w.host().advance_ms(20);
    w.frame();
    EXPECT_EQ(std::memcmp(before.data(), reinterpret_cast<const void*>(kFirst), before.size()), 0);
}

TEST_F(Bus, AModIsAliveWhileItsHeartbeatIsUnder5000MsOld) {
    ASSERT_TRUE(BusPeer::create_region(kFirst));
    struct Case {
        u64 heartbeat;
        bool alive;
    };
    const u64 now = 100000;
    // Ages of 5001 and 5000 ms are dead and 4999 is alive, so the limit itself is outside. The
    // last heartbeat lies in the future: now minus heartbeat would wrap to a huge unsigned age,
    // yet the mod must count as alive.
    const Case cases[] = {{now - 5001, false}, {now - 5000, false}, {now - 4999, true}, {now, true},
                          {now + 70000, true}};
    for (u32 i = 0; i < std::size(cases); ++i) {
        BusPeer peer(kFirst, "peer-" + std::to_string(i), "0.0." + std::to_string(i));
        // Using every second slot leaves gaps, which the list has to pass over while it keeps slot
        // order and reports the true slot numbers.
        peer.occupy(i * 2, 1, cases[i].heartbeat);
    }
    Vec<bus::ModInfo> mods = bus::list_mods(kFirst, now);
    // Dead mods are listed too, with alive false. The caller decides what a silent slot means.
    ASSERT_EQ(mods.size(), std::size(cases));
    for (u32 i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(mods[i].slot, i * 2);
        EXPECT_EQ(mods[i].name.view(), "peer-" + std::to_string(i));
        EXPECT_EQ(mods[i].version.view(), "0.0." + std::to_string(i));
        EXPECT_EQ(mods[i].alive, cases[i].alive);
    }
    // A joiner counts only the live ones.
    bus::Membership m;
    // Three of the five count: the one 4999 ms old, the current one and the one from the future.
    EXPECT_EQ(join(m, "test-mod", now).others, 3u);
}

TEST_F(Bus, UnusableMemoryAtAnAddressIsSkipped) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        uptr region;
        u32 slot;
    };
    const Case cases[] = {
        {"another magic, then made at the second", [] { foreign(kFirst); }, kSecond, 0},
        {"read-only", [] { foreign(kFirst, sim::kernel::kPageReadOnly, "ORVXBUS1"); }, kSecond, 0},
        {"a bus of another version",
         [] {
             ASSERT_TRUE(BusPeer::create_region(kFirst));
             // Overwrites the version field at 0x08 with 2. The magic still matches, so the
             // version alone has to make the joiner move on.
             std::memcpy(reinterpret_cast<void*>(kFirst + 0x08), "\x02\0\0\0", 4);
         },
         kSecond, 0},
        {"found at the second",
         [] {
             foreign(kFirst);
             ASSERT_TRUE(BusPeer::create_region(kSecond));
             // Slot 0 is taken at the second address, so getting slot 1 proves that the existing
             // bus was joined and not formatted anew.
             BusPeer(kSecond, "peer").occupy(0, 1, 1000);
         },
         kSecond, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        c.arrange();
        bus::Membership m;
        ASSERT_EQ(join(m).kind, bus::JoinOutcome::Kind::joined);
        EXPECT_EQ(m.region, c.region);
        EXPECT_EQ(m.slot, c.slot);
        // find_bus has to pass over the same memory as the join; otherwise readers would look in a
        // different region from the one the mod writes to.
        EXPECT_EQ(bus::find_bus(), std::optional<uptr>(c.region));
        // Nothing was written at the skipped address.
        EXPECT_EQ(BusPeer::slot_generation(kFirst, 0), 0u);
    }
}

TEST_F(Bus, NoAddressWhenAllFourAreForeign) {
    // Every candidate address is spoilt, so the search ends without a region. This is reported as
    // NoAddress, unlike missing imports, which have a reason of their own.
    for (uptr a : layout::kCandidates) foreign(a);
    w.frame();
    EXPECT_EQ(bus_line(), "bus: not available (NoAddress); events and exports stay inside this mod");
    EXPECT_EQ(bus::find_bus(), std::nullopt);
}

TEST_F(Bus, NoImportsWithoutTheMemoryQuery) {
    struct Case {
        const char* what;
        bool first_taken;
        std::initializer_list<usize> missing;
    };
    // In the second case allocation still works and the second address is free. But without the
    // query nobody can tell what occupies the first one, and going on could split the mods over
    // two regions, so the join gives up.
    const Case cases[] = {
        {"neither function", false, {kVirtualAllocCell, kVirtualQueryCell}},
        {"no query, the first address taken", true, {kVirtualQueryCell}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        without_imports(c.missing);
        if (c.first_taken) foreign(kFirst);
        bus::Membership m;
        bus::JoinOutcome got = join(m);
        EXPECT_EQ(got.kind, bus::JoinOutcome::Kind::not_available);
        EXPECT_EQ(bus::outcome_line(got, m).view(),
                  "bus: not available (NoImports); events and exports stay inside this mod");
        EXPECT_FALSE(m.joined);
        // With the query gone, find_bus cannot look at memory either and has to report no bus
        // instead of touching the addresses blindly.
        EXPECT_EQ(bus::find_bus(), std::nullopt);
    }
}

// Every mod raises the hold-back deadline 350 ms past its frame, for as
// long as its menu is open: one found more than a minute ahead is no mod's
// (a stray store, another clock's time), and holds nothing back.
TEST_F(Bus, ADeadlineNoModCouldHaveSetHoldsNothingBack) {
    constexpr uptr kBus = 0x4F5256000000;
    constexpr u64 kNow = 100'000;
    ASSERT_TRUE(sim::BusPeer::create_region(kBus));
    struct Case {
        u64 found;
        bool holds;
    };
    const Case cases[] = {
        {0, false},
        {kNow, false},
        {kNow + 1, true},
        {kNow + 350, true},
        {kNow + 60'000, true},
        {kNow + 60'001, false},
        {kNow + 3'600'000, false},
        // Microseconds where milliseconds belong.
        {kNow * 1000, false},
        {u64{1} << 63, false},
        {~u64{0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.found);
        std::memcpy(reinterpret_cast<void*>(kBus + 0x28), &c.found, 8);
        EXPECT_EQ(bus::holds_back(kNow), c.holds);
        // Raised as ever: only upwards.
        bus::raise_hold_back(kNow + 350);
        EXPECT_EQ(sim::BusPeer::hold_back(kBus), std::max(c.found, kNow + 350));
    }
}

TEST_F(Bus, EveryTickBeatsTheHeartbeat) {
    // The host clock counts microseconds and the heartbeat milliseconds: 2,000,000 becomes 2000,
    // and 2,016,000 becomes 2016 one frame later.
    w.host().set_time_us(2'000'000);
    w.frame();
    ASSERT_EQ(bus_line(),
              "bus: at 0x4f5256000000, mod slot 0 (generation 1), 1 export(s); 0 other mod(s) running");
    EXPECT_EQ(BusPeer::slot_heartbeat(kFirst, 0), 2000u);
    w.host().set_time_us(2'016'000);
    w.frame();
    EXPECT_EQ(BusPeer::slot_heartbeat(kFirst, 0), 2016u);
}

class HeldKeys : public Bus {
protected:
    void SetUp() override {
        Bus::SetUp();
        // The runtime publishes held keys for hotkeys that are registered, so the fixture binds
        // one, Ctrl+F5. It has to be set before the first frame.
        mod.on_register = [](runtime::Registration& reg) {
            reg.add_action("zoom", keys::read_binding("Ctrl+F5").binding,
                           test::action([](runtime::Context&) -> Status { return ok(); }));
        };
    }
    void key(int vk, bool down) {
        // -32768 is 0x8000 as a signed 16-bit number: the top bit, which Windows uses in a key
        // state for a key that is down.
        sim::Process::get().set_key_state(vk, down ? int16_t(-32768) : int16_t(0));
    }
    void frame_at(u64 ms) {
        w.host().set_time_us(ms * 1000);
        w.frame();
    }
    // The runtime's mod is expected in slot 0, so these tests must not let another mod join before
    // the first frame.
    u64 word(u32 i) { return BusPeer::held_word(kFirst, 0, i); }
    // The 256 key codes are spread over four 64-bit words, word code / 64 and bit code % 64. F5,
    // 0x74 or 116, is bit 52 of word 1; left Ctrl, 0xA2 or 162, is bit 34 of word 2.
    static u64 bit(u8 vk) { return u64{1} << (vk & 63); }
};

TEST_F(HeldKeys, AHotkeysKeysAreHeldUntilReleasedWithModifierGroups) {
    frame_at(1000);
    key(0xA2, true);  // left Ctrl
    // Windows reports the general Ctrl code along with the left or right one, so the test sets
    // both to look like a real key press.
    key(0x11, true);
    key(0x74, true);  // F5
    frame_at(1016);
    const u64 ctrl_group = bit(0x11);
    EXPECT_EQ(word(0), ctrl_group);
    EXPECT_EQ(word(1), bit(0x74));
    // Only left Ctrl is down, but the right one is marked too. A modifier is held as a group, so
    // another mod that checks one side still sees that Ctrl is in use.
    EXPECT_EQ(word(2), bit(0xA2) | bit(0xA3));
    EXPECT_EQ(BusPeer::held_time(kFirst, 0), 1016u);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(kFirst + 0x3E800), "ORVXCHM1", 8), 0);

    // F5 goes up; the hotkey does not fire again, but Ctrl stays held.
    key(0x74, false);
    frame_at(1032);
    EXPECT_EQ(word(1), 0u);
    EXPECT_EQ(word(0), ctrl_group);
    EXPECT_EQ(word(2), bit(0xA2) | bit(0xA3));
    EXPECT_EQ(BusPeer::held_time(kFirst, 0), 1032u);

    // Left Ctrl up, right Ctrl down: the group is still held.
    key(0xA2, false);
    key(0xA3, true);
    frame_at(1048);
    EXPECT_EQ(word(0), ctrl_group);
    EXPECT_EQ(word(2), bit(0xA2) | bit(0xA3));
    // The time stays at 1032 although a frame ran at 1048: changing sides left the words as they
    // were, and the time moves only when they change.
    EXPECT_EQ(BusPeer::held_time(kFirst, 0), 1032u);

    key(0xA3, false);
    key(0x11, false);
    frame_at(1064);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(word(i), 0u) << i;
    // Clearing the last keys is a change as well, so the time moves to 1064.
    EXPECT_EQ(BusPeer::held_time(kFirst, 0), 1064u);
}

TEST_F(HeldKeys, AnAreaOfAnotherLayoutIsLeftAlone) {
    ASSERT_TRUE(BusPeer::create_region(kFirst));
    // Put there before the first frame, so the runtime already finds the area marked with an
    // unknown magic when it wants to publish keys. It must neither write the words nor replace the
    // magic.
    std::memcpy(reinterpret_cast<void*>(kFirst + 0x3E800), "SOMETHNG", 8);
    frame_at(1000);
    key(0x11, true);
    key(0x74, true);
    frame_at(1016);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(word(i), 0u) << i;
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(kFirst + 0x3E800), "SOMETHNG", 8), 0);
}

TEST_F(Bus, LeavingEmptiesOwnClaimsAndHeldKeysAndKeepsTheSlot) {
    bus::Membership m;
    ASSERT_EQ(join(m).kind, bus::JoinOutcome::Kind::joined);
    // Gives the address of a claim record. Its first two bytes are the owner, slot plus one in low
    // byte first order, so 1 below is this mod's slot 0 and 4 is slot 3.
    auto claim = [](u32 k) { return kFirst + layout::claim_record(k); };
    // A claim of this slot and one of slot 3, written before the area has its magic.
    std::memset(reinterpret_cast<void*>(claim(2)), 0x5A, layout::kClaimSize);
    std::memcpy(reinterpret_cast<void*>(claim(2)), "\x01\x00", 2);
    std::memset(reinterpret_cast<void*>(claim(4)), 0x5A, layout::kClaimSize);
    std::memcpy(reinterpret_cast<void*>(claim(4)), "\x04\x00", 2);
    std::memcpy(reinterpret_cast<void*>(kFirst + 0x3E800), "ORVXCHM1", 8);
    // Marks all 256 keys as held, for this mod's slot and for the next one, so that clearing too
    // little or too much would both show.
    std::memset(reinterpret_cast<void*>(kFirst + layout::held_record(0)), 0xFF, 32);
    std::memset(reinterpret_cast<void*>(kFirst + layout::held_record(1)), 0xFF, 32);

    bus::leave(m);
    EXPECT_FALSE(m.joined);
    // An area that is not all zero already belongs to someone: its magic is not written.
    EXPECT_EQ(read_at<u64>(kFirst, 0x3E000), 0u);
    // Without the magic the area's layout is unknown, so even a record that looks like this mod's
    // own claim stays as it is.
    EXPECT_EQ(read_at<u16>(claim(2), 0), 1u);

    std::memcpy(reinterpret_cast<void*>(kFirst + 0x3E000), "ORVXPRM1", 8);
    // The first leave ended the membership, and a second one would then do nothing. Setting the
    // flag back lets the same slot leave again, this time with a claim area it recognises.
    m.joined = true;
    bus::leave(m);
    std::vector<u8> zero(layout::kClaimSize, 0);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(claim(2)), zero.data(), zero.size()), 0);
    // Leaving goes by owner: slot 3's claim survives between the cleared records, as do the held
    // keys of slot 1 below.
    EXPECT_EQ(read_at<u16>(claim(4), 0), 4u);
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(BusPeer::held_word(kFirst, 0, i), 0u);
        EXPECT_EQ(BusPeer::held_word(kFirst, 1, i), ~u64{0});
    }
    // Generation and name stay behind on purpose: a reloaded copy finds its slot by the name and
    // counts the generation on from there.
    EXPECT_EQ(BusPeer::slot_generation(kFirst, 0), 1u);
    EXPECT_EQ(BusPeer::slot_name(kFirst, 0), "test-mod");
}

TEST_F(Bus, AnEmptyClaimAreaIsCreatedAtLeaving) {
    bus::Membership m;
    ASSERT_EQ(join(m).kind, bus::JoinOutcome::Kind::joined);
    bus::leave(m);
    // An area that is still all zero belongs to nobody, so leaving may mark it, unlike the area
    // with foreign bytes in the test before.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(kFirst + 0x3E000), "ORVXPRM1", 8), 0);
    // After leaving, the heartbeat no longer moves.
    bus::heartbeat(m, 99999);
    EXPECT_EQ(BusPeer::slot_heartbeat(kFirst, 0), 1000u);
}

// What the next copy of the same mod holds in slot 0 once it has taken it
// over: its exports, a held key and a prompt claim, all under owner 1.
void successor_holds_slot_0(u64 now) {
    // Records 0 and 7 are apart, so an old copy that cleared by owner alone would hit both. The
    // owner number is the same for both copies; only the generation tells them apart.
    BusPeer::write_export(kFirst, 0, 1, 3, "menu", "Menu");
    BusPeer::write_export(kFirst, 7, 1, 4, "pad_host", "4");
    BusPeer::mark_held_area(kFirst);
    // Word 1 with this bit is F5, the key of the hotkey in HeldKeys, so a tick of the old copy
    // that published its own keys would change this very word.
    BusPeer::hold(kFirst, 0, 1, u64{1} << (0x74 & 63), now);
    BusPeer::mark_claim_area(kFirst);
    BusPeer::write_claim(kFirst, 3, 1, 0x5A);
}

std::vector<u8> region_bytes() {
    std::vector<u8> bytes(0x40000);
    std::memcpy(bytes.data(), reinterpret_cast<const void*>(kFirst), bytes.size());
    return bytes;
}

// A Host that maps the next copy before unloading the old one: the old
// copy's membership still names slot 0, whose generation is now the new
// copy's. Whatever the old copy does then, the region stays as it was.
TEST_F(Bus, ACopyWhoseSlotWasTakenOverLeavesItsSuccessorAlone) {
    struct Case {
        const char* what;
        std::function<void(bus::Membership&)> act;
    };
    const Case cases[] = {
        {"heartbeat", [](bus::Membership& m) { bus::heartbeat(m, 9000); }},
        {"held keys upkeep",
         [](bus::Membership& m) {
             keys::Snapshot nothing_down;
             // With no hotkeys and no key down, upkeep would normally clear the slot's held words.
             // Here that would wipe the new copy's key.
             bus::held_keys_upkeep(m, {}, {}, nothing_down, 9000);
         }},
        {"publish",
         [](bus::Membership& m) {
             Vec<bus::Export> mine;
             mine.push(bus::Export{4, "pad_host", "4"});
             // Returns 0 although the table has plenty of free records: the old copy may not
             // publish under an owner number that is now its successor's.
             EXPECT_EQ(bus::publish_exports(m, mine.span()), 0u);
         }},
        {"withdraw", [](bus::Membership& m) { bus::withdraw_exports(m); }},
        {"leave", [](bus::Membership& m) { bus::leave(m); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        bus::Membership old_copy;
        ASSERT_EQ(join(old_copy, "test-mod", 1000).kind, bus::JoinOutcome::Kind::joined);
        bus::Membership new_copy;
        // The same name leads to the same slot, and the generation goes from 1 to 2. old_copy
        // still holds 1, and that difference is what each call has to notice.
        ASSERT_EQ(join(new_copy, "test-mod", 2000).kind, bus::JoinOutcome::Kind::joined);
        ASSERT_EQ(new_copy.slot, 0u);
        ASSERT_EQ(BusPeer::slot_generation(kFirst, 0), 2u);
        successor_holds_slot_0(2000);
        const std::vector<u8> before = region_bytes();

        c.act(old_copy);
        // Compared inside EXPECT_TRUE, since a failed EXPECT_EQ on two vectors would try to print
        // their contents instead of the short message.
        EXPECT_TRUE(region_bytes() == before) << "the old copy wrote into its successor's slot";
        // Noticing the takeover ends the old membership for good, so its later calls stop without
        // looking at the slot again.
        EXPECT_FALSE(old_copy.joined);
        EXPECT_EQ(BusPeer::slot_heartbeat(kFirst, 0), 2000u);
        EXPECT_EQ(BusPeer::export_owner(kFirst, 0), 1u);
        EXPECT_EQ(BusPeer::export_owner(kFirst, 7), 1u);
        EXPECT_EQ(BusPeer::held_word(kFirst, 0, 1), u64{1} << (0x74 & 63));
        EXPECT_EQ(BusPeer::claim_owner(kFirst, 3), 1u);

        // The new copy is still on the bus and goes on as before.
        bus::heartbeat(new_copy, 2016);
        EXPECT_EQ(BusPeer::slot_heartbeat(kFirst, 0), 2016u);
        EXPECT_TRUE(new_copy.joined);
    }
}

// The same through the runtime: the old copy's ticks and its unload, after
// the next copy took the slot.
TEST_F(HeldKeys, TheOldCopysTicksAndUnloadLeaveTheNewCopyAlone) {
    frame_at(1000);
    ASSERT_EQ(BusPeer::slot_generation(kFirst, 0), 1u);
    BusPeer next_copy(kFirst, "test-mod", "1.2.4");
    // Raises the generation to 2 behind the runtime's back. The runtime still believes it holds
    // slot 0 with generation 1.
    next_copy.occupy(0, 2, 1010);
    successor_holds_slot_0(1010);
    const std::vector<u8> before = region_bytes();

    // The keys of the old copy's hotkey go down and up: nothing of it may
    // reach the slot.
    key(0x11, true);
    key(0x74, true);
    frame_at(1016);
    key(0x11, false);
    key(0x74, false);
    frame_at(1032);
    // Two ticks have passed, one with the hotkey down and one with it up, so setting keys,
    // clearing them and the heartbeat are all covered by this comparison.
    EXPECT_TRUE(region_bytes() == before) << "the old copy's ticks wrote into the new copy's slot";
    EXPECT_EQ(orvix_unload(), 0);
    EXPECT_TRUE(region_bytes() == before) << "the old copy's unload wrote into the new copy's slot";
    EXPECT_EQ(BusPeer::slot_heartbeat(kFirst, 0), 1010u);
    EXPECT_EQ(BusPeer::export_owner(kFirst, 0), 1u);
    EXPECT_EQ(BusPeer::held_word(kFirst, 0, 1), u64{1} << (0x74 & 63));
    EXPECT_EQ(BusPeer::claim_owner(kFirst, 3), 1u);
}

}  // namespace
}  // namespace orvix

namespace orvix {
namespace {

TEST_F(HeldKeys, UnloadClearsTheHeldKeysAndKeepsTheSlot) {
    frame_at(1000);
    key(0x11, true);
    key(0x74, true);
    frame_at(1016);
    // Makes sure there is something to clear; without a held key the zeros after the unload would
    // prove nothing.
    ASSERT_NE(word(1), 0u);
    EXPECT_EQ(orvix_unload(), 0);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(word(i), 0u) << i;
    // The slot stays for a reloaded copy to take back.
    EXPECT_EQ(BusPeer::slot_heartbeat(kFirst, 0), 1016u);
    key(0x11, false);
    key(0x74, false);
}

}  // namespace
}  // namespace orvix
