// Ray probes through the game's shape tests, entities from script handles,
// and the head of a ped from its skeleton.
#include <gtest/gtest.h>

#include <cmath>

#include "rt/log.h"
#include "runtime/game/entities.h"
#include "sim/commands.h"
#include "sim/peds.h"
#include "sim/pools.h"
#include "sim/shapetests.h"
#include "sim/world.h"

namespace orvix {
namespace {

using runtime::EntityRef;
using runtime::PoolKind;
using runtime::ScriptHandle;
using runtime::Vec3;

// Shared ground for the probe tests: one simulated game world, with its command table, shape
// tests, entity pools, script handles and skeletons. GoogleTest builds a new fixture object for
// each test, so recorded calls, rays and spawned entities never carry over. Member order matters:
// the other parts are built from `w` or from `commands`, which must exist first and outlive them.
class Probe : public ::testing::Test {
protected:
    void SetUp() override {
        host::set_active_link(&ORVIX_LINK);
        log::open(nullptr);
    }
    // Uses EXPECT, since ASSERT cannot be used in a function that returns a value. A failed lookup
    // therefore marks the test failed and hands back an empty ref instead of reading an empty
    // optional.
    EntityRef ref(PoolKind kind, u64 address) {
        std::optional<EntityRef> r = runtime::entity_at(kind, address);
        EXPECT_TRUE(r.has_value());
        return r.value_or(EntityRef{});
    }

    sim::World w;
    sim::CommandTable commands{w.game()};
    sim::ShapeTests tests{commands};
    // The second argument is the pool number, which has to agree with the PoolKind the runtime
    // reports for what the pool holds.
    sim::EntityPool peds{w.game(), 0, 8};
    sim::EntityPool vehicles{w.game(), 1, 8};
    sim::EntityPool others{w.game(), 2, 8};
    sim::EntityPool buildings{w.game(), 3, 8};
    sim::ScriptHandles handles{w.game()};
    sim::Skeletons skeletons{w.game()};
};

// The limit itself is allowed: 3000² + 4000² is 5000², exactly 5 km. Ten metres of height make it
// about 5000.01, which is refused. The single recorded ray shows that the refused probe never
// reached the game.
TEST_F(Probe, AtMostFiveKilometres) {
    Result<std::optional<runtime::ProbeHit>> exact = runtime::probe({0, 0, 0}, {3000, 4000, 0}, std::nullopt);
    ASSERT_TRUE(exact.ok());
    EXPECT_FALSE(exact.value().has_value());
    Result<std::optional<runtime::ProbeHit>> over = runtime::probe({0, 0, 0}, {3000, 4000, 10}, std::nullopt);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), Error::invalid_argument("probes are at most 5 km long"));
    EXPECT_EQ(tests.rays().size(), 1u);
}

// NaN compares false with everything, so a test for "longer than the limit" would not catch it.
// The infinite end would also be too long, so its message shows that the finite check comes before
// the length check.
TEST_F(Probe, NonFiniteEndsAreRefusedBeforeTheGame) {
    struct Case {
        Vec3 from, to;
    } cases[] = {
        {{NAN, 0, 0}, {1, 1, 1}},
        {{0, 0, 0}, {1, 1, NAN}},
        {{0, INFINITY, 0}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        auto r = runtime::probe(c.from, c.to, std::nullopt);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), Error::invalid_argument("the ends must be finite"));
    }
    EXPECT_TRUE(commands.calls().empty());
}

// A script handle is passed as two words: the ignored ped gives its handle and 1, and no entity
// gives 0 and 0.
TEST_F(Probe, RayArgumentsNameTheIgnoredEntity) {
    EntityRef ped = ref(PoolKind::ped, peds.spawn());
    ASSERT_TRUE(runtime::probe({1, 2, 3}, {4, 5, 6}, ped).ok());
    ASSERT_TRUE(runtime::probe({1, 2, 3}, {4, 5, 6}, std::nullopt).ok());
    ASSERT_EQ(tests.rays().size(), 2u);
    const sim::ShapeTests::Ray& ray = tests.rays()[0];
    EXPECT_EQ(ray.from, (Vec3{1, 2, 3}));
    EXPECT_EQ(ray.to, (Vec3{4, 5, 6}));
    EXPECT_EQ(ray.flags, 19u);
    EXPECT_EQ(ray.ignore[0], handles.handle_of(ped.address));
    EXPECT_EQ(ray.ignore[1], 1u);
    EXPECT_EQ(ray.last, 0u);
    EXPECT_EQ(tests.rays()[1].ignore[0], 0u);
    EXPECT_EQ(tests.rays()[1].ignore[1], 0u);
    for (const auto& call : commands.calls_of(sim::ShapeTests::kResult)) {
        EXPECT_EQ(call.args.size(), 6u);
        EXPECT_EQ(call.result_slots, 1u);
    }
}

// The ignored entity is resolved before the ray is started, so both failures leave no ray behind.
// The ped's ref is taken while it still exists and goes stale on removal, which gives a different
// error from a kind that has no handle.
TEST_F(Probe, IgnoringWhatHasNoScriptHandleFails) {
    EntityRef building = ref(PoolKind::building, buildings.spawn());
    auto r = runtime::probe({0, 0, 0}, {1, 0, 0}, building);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), Error::refused("buildings have no script handle"));

    EntityRef ped = ref(PoolKind::ped, peds.spawn());
    peds.remove(ped.address);
    EXPECT_EQ(runtime::probe({0, 0, 0}, {1, 0, 0}, ped).error().kind(), Error::Kind::EntityGone);
    EXPECT_TRUE(tests.rays().empty());
}

// Two separate failures: no test could be started, in which case no result is asked for, and a
// test that started but ended with an unusable status. Each script sets `hit`, so code that read
// it without looking at the status would return a hit and fail here.
TEST_F(Probe, GameRefusals) {
    tests.exhaust(true);
    auto none_free = runtime::probe({0, 0, 0}, {1, 0, 0}, std::nullopt);
    ASSERT_FALSE(none_free.ok());
    EXPECT_EQ(none_free.error(), Error::refused("the game has no free shape test"));
    EXPECT_TRUE(commands.calls_of(sim::ShapeTests::kResult).empty());

    tests.exhaust(false);
    for (u32 status : {0u, 1u, 3u}) {
        tests.script({.status = status, .hit = true});
        auto r = runtime::probe({0, 0, 0}, {1, 0, 0}, std::nullopt);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), Error::refused("the probe gave no result")) << status;
    }
}

TEST_F(Probe, Hits) {
    u64 car = vehicles.spawn();
    u64 car_handle = handles.give(car);
    // The handle is given before the ped is removed, so the game still has a handle for an entity
    // that no pool holds. The pool was empty, so item 0 is that ped.
    u64 stale = handles.give(peds.spawn());
    peds.remove(peds.item(0));
    // A hit whose entity cannot be resolved is still a hit: point and normal are kept and only the
    // entity is left empty.
    struct Case {
        const char* what;
        u64 entity;
        std::optional<u8> kind;
    } cases[] = {
        {"world geometry", 0, std::nullopt},
        {"a vehicle", car_handle, 1},
        {"an entity no pool holds now", stale, std::nullopt},
        {"a handle the game does not know", 0x9999, std::nullopt},
    };
    for (const Case& c : cases) {
        tests.script(
            {.hit = true, .point = {1, 2, 3}, .normal = {0, 0, 1}, .entity = {c.entity, c.entity ? 1u : 0u}});
        auto r = runtime::probe({0, 0, 10}, {0, 0, -10}, std::nullopt);
        ASSERT_TRUE(r.ok()) << c.what;
        ASSERT_TRUE(r.value().has_value()) << c.what;
        const runtime::ProbeHit& hit = *r.value();
        EXPECT_EQ(hit.point, (Vec3{1, 2, 3})) << c.what;
        EXPECT_EQ(hit.normal, (Vec3{0, 0, 1})) << c.what;
        EXPECT_EQ(hit.entity.has_value(), c.kind.has_value()) << c.what;
        // The EXPECT above does not stop the test, so this guard keeps a mismatch from reading an
        // empty optional.
        if (hit.entity && c.kind) {
            EXPECT_EQ(hit.entity->kind, *c.kind);
            EXPECT_EQ(*hit.entity, ref(PoolKind::vehicle, car));
        }
    }
    // A miss is a success holding no hit, not an error, and the point the game filled in is
    // ignored.
    tests.script({.hit = false, .point = {1, 2, 3}});
    auto miss = runtime::probe({0, 0, 10}, {0, 0, -10}, std::nullopt);
    ASSERT_TRUE(miss.ok());
    EXPECT_FALSE(miss.value().has_value());
}

TEST_F(Probe, EntityFromScriptHandle) {
    auto empty = runtime::entity_from_script_handle(ScriptHandle{});
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), Error::invalid_argument("the handle is empty"));

    struct Case {
        sim::EntityPool* pool;
        PoolKind kind;
    } kinds[] = {{&peds, PoolKind::ped},
                 {&vehicles, PoolKind::vehicle},
                 {&others, PoolKind::other2},
                 {&buildings, PoolKind::building}};
    for (const Case& c : kinds) {
        u64 a = c.pool->spawn();
        auto found = runtime::entity_from_script_handle(ScriptHandle{{handles.give(a), 1}});
        ASSERT_TRUE(found.ok());
        EXPECT_EQ(found.value(), ref(c.kind, a));
    }
    // Pool 4 is not among those looked at; nor is an address that is not a
    // pointer.
    sim::EntityPool fourth(w.game(), 4, 2);
    // Three handles that lead to no entity: one in an unsearched pool, one 4 bytes into a slot and
    // so not a multiple of 8, and one for address zero. `u64{0}` keeps the list to a single type,
    // as the loop needs.
    for (u64 address : {fourth.spawn(), peds.item(1) + 4, u64{0}}) {
        auto missing = runtime::entity_from_script_handle(ScriptHandle{{handles.give(address), 1}});
        ASSERT_FALSE(missing.ok());
        EXPECT_EQ(missing.error().kind(), Error::Kind::NotFound);
    }
}

class ProbeHead : public Probe {
protected:
    void SetUp() override {
        // GoogleTest calls only the most derived SetUp, so the base one has to be called by hand,
        // before the runtime is used.
        Probe::SetUp();
        u64 a = peds.spawn();
        // Position is cell times 32 plus offset: 1 × 32 + 2 = 34 and -1 × 32 + 3 = -29.
        peds.place(a, 1, -1, 2.0f, 3.0f, 10.0f);  // (34, -29, 10)
        // Turned a quarter to the left: right is +y, forward is -x.
        peds.put<Vec3>(a, 0x40, {0, 1, 0});
        peds.put<Vec3>(a, 0x50, {-1, 0, 0});
        peds.put<Vec3>(a, 0x60, {0, 0, 1});
        ped = ref(PoolKind::ped, a);
        // The head is deliberately the second of three bones, so a lookup that just took the first
        // entry would fail. The offsets in EveryCheckHasItsMessage rely on this place.
        skeleton =
            skeletons.give(a, {{0x1111, 0, 0, 0, 0}, {kHead, 1, 0.5f, 0.25f, 1.75f}, {0x2222, 2, 0, 0, 1}});
    }
    static constexpr u32 kHead = 0x34C53E77;
    Error refused(const char* what) { return Error::refused(what); }
    EntityRef ped;
    u64 skeleton = 0;
};

// The bone's offset (0.5, 0.25, 1.75) is along right, forward and up. Right is +y, so y gains 0.5;
// forward is -x, so x loses 0.25; z is 10 + 1.75. These fractions are exact in binary, so
// comparing with equality works.
TEST_F(ProbeHead, HeadInTheWorld) {
    Result<Vec3> head = runtime::ped_head(ped);
    ASSERT_TRUE(head.ok());
    EXPECT_EQ(head.value(), (Vec3{34.0f - 0.25f, -29.0f + 0.5f, 11.75f}));
}

TEST_F(ProbeHead, EveryCheckHasItsMessage) {
    // The bone data begins with two pointers: the bone entries at 0 and, at 8, the map of 16-bit
    // transform indices.
    u64 data = skeletons.bone_data(skeleton);
    u64 entries = 0;
    std::memcpy(&entries, reinterpret_cast<void*>(data), 8);
    u64 map = 0;
    std::memcpy(&map, reinterpret_cast<void*>(data + 8), 8);
    // The type of the value sets how many bytes are written, hence the explicit `u64{0}` and
    // `i16{-1}`; NAN is a float and writes four.
    auto at = [](u64 address, auto value) {
        std::memcpy(reinterpret_cast<void*>(address), &value, sizeof value);
    };
    // Each case breaks one thing. With a bone count of 1 only index 0 is valid, so the head at
    // index 1 is out. With three transforms the valid indices are 0 to 2, so 3 is refused. The
    // head's map entry is at byte 2, and its bone entry starts at 0x50.
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* message;
    } cases[] = {
        {"5000 bones", [&] { skeletons.put<u32>(skeleton, 0x1D4, 5000); },
         "the ped's skeleton isn't readable"},
        {"no bones", [&] { skeletons.put<u32>(skeleton, 0x1D4, 0); }, "the ped's skeleton isn't readable"},
        {"5000 transforms", [&] { skeletons.put<i32>(skeleton, 0x1D8, 5000); },
         "the ped's skeleton isn't readable"},
        {"no transforms", [&] { skeletons.put<i32>(skeleton, 0x1D8, 0); },
         "the ped's skeleton isn't readable"},
        {"no bone data", [&] { skeletons.put<u64>(skeleton, 0, 0); }, "the ped's skeleton isn't readable"},
        {"odd bone data", [&] { skeletons.put<u64>(skeleton, 0, data + 2); },
         "the ped's skeleton isn't readable"},
        {"no bone entries", [&] { at(data, u64{0}); }, "the ped's skeleton isn't readable"},
        {"no index map", [&] { at(data + 8, u64{0x20}); }, "the ped's skeleton isn't readable"},
        {"head past the bone count", [&] { skeletons.put<u32>(skeleton, 0x1D4, 1); },
         "the ped's head bone isn't readable"},
        {"transform index negative", [&] { at(map + 2, i16{-1}); }, "the ped's head bone isn't readable"},
        {"transform index at the count", [&] { at(map + 2, i16{3}); }, "the ped's head bone isn't readable"},
        {"translation not finite", [&] { at(entries + 0x50 + 0x14, NAN); },
         "the ped's head bone isn't readable"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh, intact skeleton, so earlier damage cannot cause the
        // failure. The lambdas capture by reference, so the addresses must be read again before
        // `change` runs.
        skeleton = skeletons.give(
            ped.address, {{0x1111, 0, 0, 0, 0}, {kHead, 1, 0.5f, 0.25f, 1.75f}, {0x2222, 2, 0, 0, 1}});
        data = skeletons.bone_data(skeleton);
        std::memcpy(&entries, reinterpret_cast<void*>(data), 8);
        std::memcpy(&map, reinterpret_cast<void*>(data + 8), 8);
        c.change();
        Result<Vec3> head = runtime::ped_head(ped);
        ASSERT_FALSE(head.ok()) << c.what;
        EXPECT_EQ(head.error(), refused(c.message)) << c.what;
    }
}

TEST_F(ProbeHead, NoSkeletonOrNoHead) {
    EntityRef bare = ref(PoolKind::ped, peds.spawn());
    EXPECT_EQ(runtime::ped_head(bare).error(), refused("the ped has no skeleton"));

    skeletons.give(bare.address, {{0x1111, 0, 0, 0, 0}});
    EXPECT_EQ(runtime::ped_head(bare).error(), refused("the ped has no head bone"));

    // A ped already gone at the start is reported as having no skeleton, unlike one that vanishes
    // during the lookup, as the next test shows.
    peds.remove(ped.address);
    EXPECT_EQ(runtime::ped_head(ped).error(), refused("the ped has no skeleton"));
}

// The hook removes the ped in the middle of the game's bone lookup, so `ped_head` has to check the
// ped again afterwards rather than rely on what it read before the call.
TEST_F(ProbeHead, PedDeletedWhileTheGameLooksIsGone) {
    skeletons.during_find = [&] { peds.remove(ped.address); };
    EXPECT_EQ(runtime::ped_head(ped).error().kind(), Error::Kind::EntityGone);
}

}  // namespace
}  // namespace orvix
