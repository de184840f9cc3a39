// Calling the game: addresses and the link, the plausibility test, script
// commands with their slots, direct calls, entity pools and the mid-function
// entry stub.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "rt/engine.h"
#include "rt/log.h"
#include "sim/commands.h"
#include "sim/pools.h"
#include "sim/world.h"

namespace orvix {
namespace {

using game::CommandArgs;
using game::Vec3;

class Command : public ::testing::Test {
protected:
    void SetUp() override {
        host::set_active_link(&ORVIX_LINK);
        log::open(nullptr);
    }
    sim::World w;
    sim::CommandTable commands{w.game()};
};

constexpr u32 kCmd = 0x3CD0250;

TEST(CommandDeathTest, ThirtyThreeSlotsAreTooMany) {
    auto fill = [](u64 n) {
        sim::World w;
        host::set_active_link(&ORVIX_LINK);
        log::open(nullptr);
        CommandArgs args;
        for (u64 i = 0; i < n; ++i) args.push(i);
        return args.count;
    };
    EXPECT_EQ(fill(32), 32u);
    EXPECT_DEATH(fill(33), "too many command arguments");
    // A list of slots that would cross the limit stops before any is written.
    EXPECT_DEATH(
        {
            sim::World w;
            host::set_active_link(&ORVIX_LINK);
            log::open(nullptr);
            CommandArgs args;
            for (u64 i = 0; i < 31; ++i) args.push(i);
            args.push({1, 2});
        },
        "too many command arguments");
}

TEST_F(Command, HandlerSeesSlotsInTheGamesEncoding) {
    game::CommandArgs args;
    args.push(game::slot_i32(-2));
    args.push(game::slot_bool(true));
    args.push(game::slot_f32(1.5f));
    args.push_vector({1.0f, -2.0f, 3.25f});
    std::vector<u64> seen;
    commands.on(kCmd, [&](sim::CommandCall& call) {
        for (u32 i = 0; i < call.arg_count(); ++i) seen.push_back(call.slot(i));
    });
    game::command(kCmd, args);
    EXPECT_EQ(seen, (std::vector<u64>{0xFFFFFFFEu, 1, std::bit_cast<u32>(1.5f),
                                      std::bit_cast<u32>(1.0f) | (u64{std::bit_cast<u32>(-2.0f)} << 32),
                                      std::bit_cast<u32>(3.25f)}));
}

TEST_F(Command, ResultSlotCountFollowsTheResultType) {
    commands.on(kCmd, [](sim::CommandCall&) {});
    game::CommandArgs none;
    game::command(kCmd, none);
    (void)game::command_bool(kCmd, none);
    (void)game::command_vector(kCmd, none);
    ASSERT_EQ(commands.calls().size(), 3u);
    EXPECT_EQ(commands.calls()[0].result_slots, 0u);
    EXPECT_EQ(commands.calls()[1].result_slots, 1u);
    EXPECT_EQ(commands.calls()[2].result_slots, 2u);
}

TEST_F(Command, ResultsAreDecodedByType) {
    commands.on(kCmd, [](sim::CommandCall& call) {
        if (call.result_slots() == 2) {
            call.result_vector({4.0f, 5.5f, -6.0f});
        } else {
            call.result_u32(call.u32(0));
        }
    });
    auto with = [](u64 slot) {
        game::CommandArgs a;
        a.push(slot);
        return a;
    };
    EXPECT_EQ(game::command_u32(kCmd, with(7)), 7u);
    EXPECT_EQ(game::command_i32(kCmd, with(0xFFFFFFFF)), -1);
    EXPECT_FLOAT_EQ(game::command_f32(kCmd, with(game::slot_f32(-0.25f))), -0.25f);
    // Only the low 32 bits of a boolean result count.
    commands.on(kCmd, [](sim::CommandCall& call) { call.result_u32(0); });
    EXPECT_FALSE(game::command_bool(kCmd, with(0)));
    commands.on(kCmd, [](sim::CommandCall& call) { call.result_u32(0x100); });
    EXPECT_TRUE(game::command_bool(kCmd, with(0)));
    commands.on(kCmd, [](sim::CommandCall& call) { call.result_vector({4.0f, 5.5f, -6.0f}); });
    EXPECT_EQ(game::command_vector(kCmd, with(0)), (Vec3{4.0f, 5.5f, -6.0f}));
}

TEST_F(Command, HandlerThatWritesNothingLeavesZeros) {
    commands.on(kCmd, [](sim::CommandCall&) {});
    game::CommandArgs args;
    args.push(1);
    game::CommandResults r = game::call_command(kCmd, args, game::kVectorResult);
    for (u64 slot : r.slots) EXPECT_EQ(slot, 0u);
    EXPECT_EQ(game::command_u32(kCmd, args), 0u);
    EXPECT_FALSE(game::command_bool(kCmd, args));
    EXPECT_EQ(game::command_f32(kCmd, args), 0.0f);
    EXPECT_EQ(game::command_vector(kCmd, args), Vec3{});
}

TEST_F(Command, HandlerWorksOnACopyOfTheArguments) {
    // Game handlers use their argument slots as scratch.
    commands.on(kCmd, [](sim::CommandCall& call) {
        call.context().args[0] = 99;
        call.context().arg_count = 0;
    });
    game::CommandArgs args;
    args.push({5, 6});
    game::command(kCmd, args);
    EXPECT_EQ(args.slots[0], 5u);
    EXPECT_EQ(args.count, 2u);
}

TEST_F(Command, NoCallWithoutAValidLink) {
    int calls = 0;
    commands.on(kCmd, [&](sim::CommandCall& call) {
        ++calls;
        call.result_u32(9);
    });
    game::CommandArgs args;
    ORVIX_LINK.game_base = 0;
    EXPECT_FALSE(game::link_valid());
    EXPECT_EQ(game::command_u32(kCmd, args), 0u);
    host::set_active_link(nullptr);
    w.game().link(ORVIX_LINK);
    EXPECT_FALSE(game::link_valid());
    EXPECT_EQ(game::command_u32(kCmd, args), 0u);
    EXPECT_EQ(calls, 0);
    host::set_active_link(&ORVIX_LINK);
    EXPECT_TRUE(game::link_valid());
    EXPECT_EQ(game::command_u32(kCmd, args), 9u);
}

TEST_F(Command, AddressesFollowTheImageBaseAtEachUse) {
    EXPECT_EQ(game::game_address(0x10), w.game().base() + 0x10);
    ORVIX_LINK.game_base = 0x140000000;
    EXPECT_EQ(game::game_address(0x10), 0x140000010u);
}

TEST(CommandPlausible, Bounds) {
    struct Case {
        u64 value;
        bool plausible;
    } cases[] = {
        {0, false},
        {0xFFFF, false},
        {0x10000, true},
        {0x10008, true},
        {0x10001, false},
        {0x10004, false},
        {0x7FFF'FFFE'FFF8, true},
        {0x7FFF'FFFF'0000, false},
        {0xFFFF'FFFF'FFFF'FFF8, false},
    };
    for (const Case& c : cases) EXPECT_EQ(game::plausible(c.value), c.plausible) << std::hex << c.value;
}

class CommandPool : public Command {
protected:
    sim::EntityPool vehicles{w.game(), 1, 4, 0x100};
};

TEST_F(CommandPool, HandleIsTheIndexWithTheReuseBits) {
    u64 a = vehicles.spawn();
    u64 b = vehicles.spawn();
    game::PoolLookup found = game::pool_handle(game::PoolKind::vehicle, b);
    EXPECT_TRUE(found.live);
    // The first occupant of slot 1: reuse count 1 in bits 17 and up.
    EXPECT_EQ(found.handle, 0x20001u);

    // Only bits 17 to 26 of the flag word join the index; the game keeps
    // other things in the rest (the live bit 0x80 among them).
    u32* flag_words = *reinterpret_cast<u32**>(reinterpret_cast<u8*>(vehicles.header()) + 0x28);
    struct Case {
        u32 flags;
        u32 handle;
    } cases[] = {
        {0x00020080, 0x00020001},
        {0x04000080, 0x04000001},  // bit 26, the highest that counts
        {0x0801FFFF, 0x00000001},  // bit 27 and bits 0 to 16 do not
        {0xFFFFFFFF, 0x07FE0001},
        {0xF8000080, 0x00000001},
    };
    for (const Case& c : cases) {
        flag_words[1] = c.flags;
        game::PoolLookup got = game::pool_handle(game::PoolKind::vehicle, b);
        EXPECT_TRUE(got.live) << std::hex << c.flags;
        EXPECT_EQ(got.handle, c.handle) << std::hex << c.flags;
    }
    flag_words[1] = 0x00020080;

    // A new occupant of the slot has another handle.
    u32 before = game::pool_handle(game::PoolKind::vehicle, a).handle;
    vehicles.remove(a);
    EXPECT_FALSE(game::pool_handle(game::PoolKind::vehicle, a).live);
    ASSERT_EQ(vehicles.spawn(), a);
    game::PoolLookup again = game::pool_handle(game::PoolKind::vehicle, a);
    EXPECT_TRUE(again.live);
    EXPECT_NE(again.handle, before);
    EXPECT_EQ(again.handle & 0x1FFFF, 0u);
}

TEST_F(CommandPool, AddressesThePoolDoesNotHold) {
    u64 a = vehicles.spawn();
    vehicles.spawn();
    struct Case {
        const char* what;
        u64 address;
    } cases[] = {
        {"mid-item", a + 0x80},
        {"one byte in", a + 1},
        {"before the first item", a - 0x100},
        {"past the last counted item", vehicles.item(3) + 0x100},
        {"a free slot", vehicles.item(2)},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(game::pool_handle(game::PoolKind::vehicle, c.address).live) << c.what;
    // Another pool does not know it, and a kind beyond the five knows nothing.
    EXPECT_FALSE(game::pool_handle(game::PoolKind::ped, a).live);
    EXPECT_FALSE(game::pool_handle(5, a).live);
}

TEST_F(CommandPool, BrokenHeadersYieldNoHandle) {
    u64 a = vehicles.spawn();
    game::EntityPoolHeader saved = *vehicles.header();
    auto broken = [&](auto&& change) {
        *vehicles.header() = saved;
        change(*vehicles.header());
        bool live = game::pool_handle(game::PoolKind::vehicle, a).live;
        *vehicles.header() = saved;
        return live;
    };
    EXPECT_TRUE(broken([](game::EntityPoolHeader&) {}));
    EXPECT_FALSE(broken([](game::EntityPoolHeader& h) { h.flags = 0; }));
    EXPECT_FALSE(broken([](game::EntityPoolHeader& h) { h.flags += 4; }));
    EXPECT_FALSE(broken([](game::EntityPoolHeader& h) { h.item_size = 0; }));
    EXPECT_FALSE(broken([](game::EntityPoolHeader& h) { h.items = 0x8000; }));
    EXPECT_FALSE(broken([](game::EntityPoolHeader& h) { h.item_count = 0; }));
    // Every bit of the mask must be set.
    EXPECT_FALSE(broken([](game::EntityPoolHeader& h) { h.live_mask |= 0x2; }));
    u64 pool = w.game().get<u64>(sim::EntityPool::kPoolGlobals[1]);
    w.game().put<u64>(sim::EntityPool::kPoolGlobals[1], pool + 1);
    EXPECT_FALSE(game::pool_handle(game::PoolKind::vehicle, a).live);
}

TEST_F(CommandPool, CountIsTakenAtMostAsTheLimit) {
    // A pool of 0x20001 items whose count reads larger: the item just past
    // the limit is not looked at.
    sim::EntityPool big(w.game(), 2, 0x20001, 8);
    big.header()->item_count = 0x30000;
    u64 last = big.item(0x20000);
    EXPECT_FALSE(game::pool_handle(game::PoolKind::other2, last).live);
    EXPECT_TRUE(game::pool_handle(game::PoolKind::other2, big.spawn()).live);
}

ORVIX_WINAPI u64 mixed_arguments(u64 a, u32 b, double c, u64 d, u64 e) {
    return a * 10000 + b * 1000 + static_cast<u64>(c) * 100 + d * 10 + e;
}

TEST_F(Command, DirectCallsUseTheWindowsConvention) {
    // Five arguments: the fifth travels on the stack above the home area.
    w.game().place_stub(0x1000, reinterpret_cast<const void*>(&mixed_arguments));
    EXPECT_EQ(game::call<u64>(0x1000, u64{7}, u32{4}, 2.0, u64{3}, u64{1}), 74231u);
}

TEST_F(Command, MidwayEntryRunsTheRestOfAGameFunction) {
    // The second half of a function that began "push rbx; push rdi;
    // sub rsp, 0x28": it adds its two arguments, clobbers both saved
    // registers, adds rsp's misalignment, and leaves by its own epilogue.
    const u8 code[] = {
        0x48, 0x8D, 0x04, 0x11,        // lea rax, [rcx + rdx]
        0xBB, 0x11, 0x11, 0x00, 0x00,  // mov ebx, 0x1111
        0xBF, 0x22, 0x22, 0x00, 0x00,  // mov edi, 0x2222
        0x49, 0x89, 0xE1,              // mov r9, rsp
        0x49, 0x83, 0xE1, 0x0F,        // and r9, 15
        0x4C, 0x01, 0xC8,              // add rax, r9
        0x48, 0x83, 0xC4, 0x28,        // add rsp, 0x28
        0x5F,                          // pop rdi
        0x5B,                          // pop rbx
        0xC3,                          // ret
    };
    w.game().put_bytes(0x2000, code, sizeof code);
    u64 target = game::game_address(0x2000);
    for (u64 i = 0; i < 3; ++i) EXPECT_EQ(orvix_enter_midway(30 + i, 4, target), 34 + i);
}

}  // namespace
}  // namespace orvix
