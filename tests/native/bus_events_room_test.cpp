// Events read into a batch kept from one read to the next: each read holds
// exactly what the ring holds now, never what an earlier, longer event left
// in the room, and reading again what fits the room allocates nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rt/bus.h"
#include "rt/host.h"
#include "sim/bus_peer.h"
#include "sim/world.h"

namespace orvix {
namespace {

using sim::BusPeer;

constexpr uptr kRegion = 0x4F5256000000;

class BusEventsRoom : public ::testing::Test {
protected:
    void SetUp() override {
        host::set_active_link(&ORVIX_LINK);
        ASSERT_TRUE(BusPeer::create_region(kRegion));
        ASSERT_TRUE(peer.join(1000));
        ASSERT_EQ(bus::join(m, "me", "1.0", 0, 1000).kind, bus::JoinOutcome::Kind::joined);
    }
    static std::vector<u8> bytes(const Vec<u8>& v) { return std::vector<u8>(v.begin(), v.end()); }

    sim::World w;
    BusPeer peer{kRegion, "peer"};
    bus::Membership m;
};

TEST_F(BusEventsRoom, AKeptBatchHoldsOnlyTheNewestRead) {
    bus::EventBatch batch;
    peer.send("a long first name", {1, 2, 3, 4, 5});
    peer.send("second", {6});
    bus::read_events(m, batch);
    ASSERT_EQ(batch.events.size(), 2u);

    // Fewer, shorter events, the first without a sender.
    BusPeer::send_raw(kRegion, 0, "x", {9});
    bus::read_events(m, batch);
    ASSERT_EQ(batch.events.size(), 1u);
    EXPECT_EQ(batch.events[0].sender.view(), "");
    EXPECT_EQ(batch.events[0].name.view(), "x");
    EXPECT_EQ(bytes(batch.events[0].payload), (std::vector<u8>{9}));
    EXPECT_EQ(batch.lost, 0u);

    // Lost events are counted for the read that lost them only.
    for (int i = 0; i < 260; ++i) peer.send("e" + std::to_string(i), {});
    bus::read_events(m, batch);
    EXPECT_EQ(batch.lost, 4u);
    ASSERT_EQ(batch.events.size(), 256u);
    EXPECT_EQ(batch.events[0].name.view(), "e4");
    EXPECT_EQ(batch.events[0].sender.view(), "peer");
    bus::read_events(m, batch);
    EXPECT_EQ(batch.lost, 0u);
    EXPECT_TRUE(batch.events.empty());

    // Nothing is read, nor kept, without a membership.
    peer.send("after", {});
    bus::Membership none;
    bus::read_events(none, batch);
    EXPECT_TRUE(batch.events.empty());
}

TEST_F(BusEventsRoom, ReadingWhatFitsTheRoomAllocatesNothing) {
    bus::EventBatch batch;
    peer.send("orvix.speech", std::vector<u8>(40, 1));
    peer.send("orvix.speech", std::vector<u8>(40, 2));
    bus::read_events(m, batch);
    peer.send("orvix.speech", std::vector<u8>(30, 3));
    peer.send("orvix.speech", std::vector<u8>(40, 4));
    u64 before = w.host().counters().allocs + w.host().counters().reallocs;
    bus::read_events(m, batch);
    EXPECT_EQ(w.host().counters().allocs + w.host().counters().reallocs, before);
    ASSERT_EQ(batch.events.size(), 2u);
    EXPECT_EQ(bytes(batch.events[0].payload), std::vector<u8>(30, 3));
    EXPECT_EQ(bytes(batch.events[1].payload), std::vector<u8>(40, 4));
}

}  // namespace
}  // namespace orvix
