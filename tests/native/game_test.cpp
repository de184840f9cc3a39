// Entities by reference (liveness, position, script handle, the vehicle of a
// ped) and the borrowed streaming focus, alone and through the Frame tick.
#include "runtime/game/entities.h"

#include <gtest/gtest.h>

#include <cmath>

#include "rt/log.h"
#include "runtime/game/streaming.h"
#include "sim/focus.h"
#include "sim/peds.h"
#include "sim/pools.h"
#include "tests/native/support.h"

namespace orvix {
namespace {

using runtime::EntityRef;
using runtime::PoolKind;
using runtime::Vec3;

// Fixture with one simulated process, its entity pools and its script records, built anew for each
// test. `new_ped` and `ref` give the tests references to spawned entities, and `lines` reads back
// what the runtime logged.
class Game : public ::testing::Test {
protected:
    void SetUp() override {
        host::set_active_link(&ORVIX_LINK);
        // The log takes a Windows path in 16-bit units, so the simulated folder is converted
        // first. `path` has to stay alive until the call returns, because the cast passes its
        // buffer.
        std::u16string path = sim::Host::to_windows(w.host().folder() / "orvix.log");
        log::open(reinterpret_cast<const u16*>(path.c_str()));
    }

    // Asks the runtime for a reference to the item at `address`. A missing item is recorded as a
    // failure and an empty reference comes back, so the test goes on to its own checks instead of
    // throwing on an empty optional.
    EntityRef ref(PoolKind kind, u64 address) {
        std::optional<EntityRef> r = runtime::entity_at(kind, address);
        EXPECT_TRUE(r.has_value());
        return r.value_or(EntityRef{});
    }
    // The id written at 0x9C is the link between the ped and its seat records: the tests file a
    // record under this id, and `ped_vehicle` finds it from the ped alone. Two peds sharing an id
    // would share their records.
    EntityRef new_ped(u32 id) {
        u64 a = peds.spawn();
        peds.put<u32>(a, 0x9C, id);
        return ref(PoolKind::ped, a);
    }
    std::vector<std::string> lines() { return test::log_lines(w); }

    // Declared first because the members below are built from `w.game()`. Members are destroyed in
    // reverse order, so the world also outlives them.
    sim::World w;
    sim::EntityPool peds{w.game(), 0, 16};
    sim::EntityPool vehicles{w.game(), 1, 8};
    sim::EntityPool buildings{w.game(), 3, 8};
    sim::ScriptHandles handles{w.game()};
    sim::PedRecords records{w.game()};
};

// A position is stored as sector numbers plus an offset within the sector, and a sector is 32
// units wide: x = -3 * 32 + 10.5 = -85.5 and y = 2 * 32 - 4 = 60. The height is taken as it
// stands.
TEST_F(Game, PositionIsSectorsAndOffsets) {
    u64 a = peds.spawn();
    peds.place(a, -3, 2, 10.5f, -4.0f, 31.0f);
    Result<Vec3> at = runtime::entity_position(ref(PoolKind::ped, a));
    ASSERT_TRUE(at.ok());
    EXPECT_EQ(at.value(), (Vec3{-85.5f, 60.0f, 31.0f}));
}

// Follows one reference through deletion and reuse of its slot. The address alone can't tell the
// two peds apart, so liveness also has to depend on the handle kept in the reference.
TEST_F(Game, DeletedOrReplacedEntityIsGone) {
    u64 a = peds.spawn();
    EntityRef first = ref(PoolKind::ped, a);
    EXPECT_TRUE(runtime::entity_live(first));
    peds.remove(a);
    EXPECT_FALSE(runtime::entity_live(first));
    EXPECT_FALSE(runtime::entity_at(PoolKind::ped, a).has_value());

    // Another ped in the same slot: the same address, not the same entity.
    ASSERT_EQ(peds.spawn(), a);
    // Gives the new ped a readable position, so the error below comes from the stale reference and
    // not from missing data.
    peds.place(a, 1, 1, 0, 0, 0);
    EXPECT_FALSE(runtime::entity_live(first));
    Result<Vec3> at = runtime::entity_position(first);
    ASSERT_FALSE(at.ok());
    EXPECT_EQ(at.error().kind(), Error::Kind::EntityGone);
    Result<runtime::ScriptHandle> h = runtime::script_handle(first);
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error().kind(), Error::Kind::EntityGone);
    // Liveness is checked before the game is asked: a stale address must not reach the game's
    // handle function, which would answer for the new ped.
    EXPECT_EQ(handles.handle_calls(), 0u);
    // A reference of the kind's pool does not stand for another pool's item.
    EXPECT_FALSE(runtime::entity_live(EntityRef{a, first.handle, 1}));
}

// Covers the three outcomes: a handle from the game, a refusal by kind without asking the game,
// and a refusal that comes from the game itself.
TEST_F(Game, ScriptHandles) {
    EntityRef ped = new_ped(7);
    Result<runtime::ScriptHandle> h = runtime::script_handle(ped);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h.value().words[0], handles.handle_of(ped.address));
    EXPECT_EQ(h.value().words[1], 1u);

    EntityRef building = ref(PoolKind::building, buildings.spawn());
    EXPECT_TRUE(runtime::entity_live(building));
    Result<runtime::ScriptHandle> none = runtime::script_handle(building);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), Error::refused("buildings have no script handle"));
    // Still the one call made for the ped. The building is alive, yet its kind was enough to
    // refuse it.
    EXPECT_EQ(handles.handle_calls(), 1u);

    EntityRef car = ref(PoolKind::vehicle, vehicles.spawn());
    // The car is alive and of a kind that can have a handle, so the error text must differ from
    // the building's.
    handles.refuse(car.address);
    Result<runtime::ScriptHandle> refused = runtime::script_handle(car);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), Error::refused("the entity has no script handle"));
}

// The vehicle is looked for in a running seat task first and in the state record second. Finding
// none is a successful empty result, not an error, and `ped_or_vehicle` then answers with the ped
// itself.
TEST_F(Game, PedVehicleByEitherRoute) {
    u64 car = vehicles.spawn();
    u64 other = vehicles.spawn();
    EntityRef car_ref = ref(PoolKind::vehicle, car);
    // `arrange` files the records under the ped's id, and `vehicle` is the expected answer, empty
    // for on foot. The address `car | 0x5` must still give `car`, while `car + 8` points inside an
    // item rather than at its start, so it counts as no vehicle.
    struct Case {
        const char* what;
        std::function<void(u32 id)> arrange;
        std::optional<EntityRef> vehicle;
    } cases[] = {
        {"seat task", [&](u32 id) { records.seat_by_task(id, car); }, car_ref},
        {"state record, tag bits cleared", [&](u32 id) { records.seat_by_state(id, car | 0x5); }, car_ref},
        {"seat task first",
         [&](u32 id) {
             records.seat_by_task(id, car);
             records.seat_by_state(id, other);
         },
         car_ref},
        {"seat task not running: the state record",
         [&](u32 id) {
             records.seat_by_task(id, other, false);
             records.seat_by_state(id, car);
         },
         car_ref},
        {"seat task without a vehicle: the state record",
         [&](u32 id) {
             records.seat_by_task(id, 0);
             records.seat_by_state(id, car);
         },
         car_ref},
        {"not in a vehicle", [&](u32 id) { records.seat_by_state(id, car, false); }, std::nullopt},
        {"a vehicle word of 15 or less", [&](u32 id) { records.seat_by_state(id, 15); }, std::nullopt},
        {"a vehicle the pool does not hold", [&](u32 id) { records.seat_by_task(id, car + 8); },
         std::nullopt},
        {"no records", [](u32) {}, std::nullopt},
    };
    // Each case gets an id of its own, 101 for the first and 109 for the last, so records left by
    // an earlier case can't answer for a later ped.
    u32 id = 100;
    for (const Case& c : cases) {
        EntityRef ped = new_ped(++id);
        c.arrange(id);
        Result<std::optional<EntityRef>> v = runtime::ped_vehicle(ped);
        ASSERT_TRUE(v.ok()) << c.what;
        EXPECT_EQ(v.value(), c.vehicle) << c.what;
        Result<EntityRef> either = runtime::ped_or_vehicle(ped);
        ASSERT_TRUE(either.ok()) << c.what;
        // With a vehicle both functions agree; without one the fallback is the very reference that
        // was passed in.
        EXPECT_EQ(either.value(), c.vehicle.value_or(ped)) << c.what;
    }
}

// The seat record outlives the ped. Both lookups must check the ped before they read records by
// its id, or they would report a vehicle for a ped that is gone.
TEST_F(Game, PedVehicleOfAGonePed) {
    EntityRef ped = new_ped(5);
    records.seat_by_task(5, vehicles.spawn());
    peds.remove(ped.address);
    EXPECT_EQ(runtime::ped_vehicle(ped).error().kind(), Error::Kind::EntityGone);
    EXPECT_EQ(runtime::ped_or_vehicle(ped).error().kind(), Error::Kind::EntityGone);
}

// Sets the runtime's bookkeeping (`focus`) beside the game's own focus record (`focus_game`).
// `before` is read while the fixture is built, so it must stay declared after `focus_game`; tests
// compare with it to see whether the focus was given back.
class GameFocus : public Game {
protected:
    sim::StreamingFocus focus_game{w.game()};
    runtime::StreamingFocus focus;
    const sim::StreamingFocus::Record before = focus_game.record();
};

TEST_F(GameFocus, NonFinitePositionIsRefusedBeforeTheGame) {
    // One bad component at a time, each on a different axis, so a check that skips an axis fails
    // here.
    for (Vec3 at : {Vec3{0, 0, NAN}, Vec3{INFINITY, 0, 0}, Vec3{0, -INFINITY, 0}}) {
        Status s = runtime::set_focus(focus, 1000, at, 2500);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), Error::invalid_argument("position must be finite"));
    }
    // The refusal leaves no trace: no call into the game, no active focus and no change counted.
    EXPECT_EQ(focus_game.calls(), 0);
    EXPECT_FALSE(focus.active);
    EXPECT_EQ(focus.changes, 0u);
}

// The first set runs until 1000 + 2500 = 3500 and the second until 2000 + 2500 = 4500. Moving the
// focus replaces the deadline but keeps the record saved by the first set; saving again would
// store the runtime's own focus as the one to restore.
TEST_F(GameFocus, SecondSetMovesTheFocusAndKeepsTheFirstRecord) {
    ASSERT_TRUE(runtime::set_focus(focus, 1000, Vec3{1, 2, 3}, 2500).ok());
    EXPECT_EQ(focus_game.last_position(), (Vec3{1, 2, 3}));
    ASSERT_TRUE(runtime::set_focus(focus, 2000, Vec3{-4.25f, 5, 6}, 2500).ok());
    EXPECT_EQ(focus_game.last_position(), (Vec3{-4.25f, 5, 6}));
    EXPECT_EQ(focus.changes, 2u);

    // The first set's time has passed, the second's has not.
    runtime::focus_tick(focus, 3500);
    // One millisecond short of the deadline the focus is still held; at exactly 4500 it is given
    // back.
    runtime::focus_tick(focus, 4499);
    EXPECT_TRUE(focus.active);
    EXPECT_NE(focus_game.record(), before);
    runtime::focus_tick(focus, 4500);
    EXPECT_FALSE(focus.active);
    EXPECT_EQ(focus_game.record(), before);
    // A tick long after the end must do nothing, which the count of one restore line below
    // confirms.
    runtime::focus_tick(focus, 9000);

    std::vector<std::string> got = test::lines_after(lines(), "");
    std::vector<std::string> want = {"streaming focus at (1.0, 2.0, 3.0) for 2500 ms",
                                     "streaming focus at (-4.2, 5.0, 6.0) for 2500 ms",
                                     "streaming focus given back"};
    // The shorter length bounds the copy, so a log with too few lines fails the comparison instead
    // of being read past its end.
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + std::min(got.size(), want.size())), want);
    EXPECT_EQ(test::count(got, "streaming focus given back"), 1);
}

// At the deadline the game's record is no longer the one the runtime set. The runtime then drops
// its claim without restoring, since writing the saved record would undo the game's newer choice.
TEST_F(GameFocus, FocusChangedByTheGameIsLeftAlone) {
    ASSERT_TRUE(runtime::set_focus(focus, 1000, Vec3{1, 2, 3}, 2500).ok());
    sim::StreamingFocus::Record theirs = sim::StreamingFocus::player_record(9);
    focus_game.set_record(theirs);
    runtime::focus_tick(focus, 3500);
    EXPECT_FALSE(focus.active);
    EXPECT_EQ(focus_game.record(), theirs);
    EXPECT_EQ(test::count(lines(), "streaming focus given back"), 0);
}

TEST_F(GameFocus, ReleaseGivesBackAtOnce) {
    // Nothing to release: nothing happens.
    ASSERT_TRUE(runtime::set_focus(focus, 500, std::nullopt, 0).ok());
    // A release without an active focus succeeds and isn't counted as a change.
    EXPECT_EQ(focus.changes, 0u);

    ASSERT_TRUE(runtime::set_focus(focus, 1000, Vec3{1, 2, 3}, 2500).ok());
    // An empty position means release. It takes effect at 1200, well before the deadline of 3500,
    // and counts as the second change.
    ASSERT_TRUE(runtime::set_focus(focus, 1200, std::nullopt, 0).ok());
    EXPECT_FALSE(focus.active);
    EXPECT_EQ(focus.changes, 2u);
    EXPECT_EQ(focus_game.record(), before);
    EXPECT_EQ(test::count(lines(), "streaming focus given back"), 1);

    // A later set keeps the game's record as it is then.
    sim::StreamingFocus::Record later = sim::StreamingFocus::player_record(4);
    // This record is in place when the next set comes, so that set must save it. Had the runtime
    // kept the older copy, the tick at 2100 would bring back `before`.
    focus_game.set_record(later);
    ASSERT_TRUE(runtime::set_focus(focus, 2000, Vec3{0, 0, 0}, 100).ok());
    runtime::focus_tick(focus, 2100);
    EXPECT_EQ(focus_game.record(), later);
}

TEST_F(GameFocus, NoGameNoFocus) {
    // A game base of zero stands for no game, so the set fails and the focus stays inactive.
    ORVIX_LINK.game_base = 0;
    Status s = runtime::set_focus(focus, 1000, Vec3{1, 2, 3}, 2500);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind(), Error::Kind::NotInGame);
    EXPECT_FALSE(focus.active);
}

// The world is built inside the death statement, so the process that dies has its own and the
// surrounding test process goes on.
TEST(GameFocusDeathTest, ReentrantUseStops) {
    EXPECT_DEATH(
        {
            sim::World w;
            host::set_active_link(&ORVIX_LINK);
            log::open(nullptr);
            sim::StreamingFocus game_focus(w.game());
            runtime::StreamingFocus focus;
            // Something the game runs inside its focus function comes back.
            game_focus.during_call = [&] { runtime::focus_tick(focus, 0); };
            (void)runtime::set_focus(focus, 0, Vec3{1, 2, 3}, 100);
        },
        "streaming focus used re-entrantly");
}

// The Frame tick gives the focus back once its time is up.
TEST(GameFocusTick, ExpiresInTheTick) {
    sim::World w;
    sim::StreamingFocus game_focus(w.game());
    sim::StreamingFocus::Record before = game_focus.record();
    test::TestMod mod;
    // The action runs inside the Frame tick and takes its start time from the context, so the
    // deadline counts from the frame that runs it, not from when it was queued.
    mod.on_register = [](runtime::Registration& reg) {
        reg.add_action("focus", test::action([](runtime::Context& ctx) -> Status {
                           return runtime::set_focus(ctx.runtime.focus, ctx.now_ms, Vec3{10, 20, 30}, 2500);
                       }));
    };
    auto frame = [&](u64 ms) {
        w.host().set_time_us(ms * 1000);
        w.frame();
    };
    // The first frame starts the runtime. The action is queued after it and runs in the frame at
    // 1016, which puts the deadline at 1016 + 2500 = 3516.
    frame(1000);
    ASSERT_EQ(test::queue("focus"), 0);
    frame(1016);
    EXPECT_EQ(game_focus.calls(), 1);
    // At 3515 one millisecond is left, so the record still differs from the saved one; the frame
    // at 3516 restores it.
    frame(3515);
    EXPECT_NE(game_focus.record(), before);
    frame(3516);
    EXPECT_EQ(game_focus.record(), before);
    std::vector<std::string> after =
        test::lines_after(test::log_lines(w), "streaming focus at (10.0, 20.0, 30.0) for 2500 ms");
    // The speech line is also written after the focus is set, so the exact list has to include it.
    EXPECT_EQ(after, (std::vector<std::string>{"speech: this mod draws every mod's speech lines", "streaming focus given back"}));
}

}  // namespace
}  // namespace orvix
