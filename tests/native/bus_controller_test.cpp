// The bus controller field as another mod writes it: the pad snapshot and
// the free camera's controller combo see its buttons, whether this copy holds
// a slot on the bus or found every slot taken, through the real mod in the
// simulated game.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/entry.h"
#include "sim/bus_peer.h"
#include "sim/small_game.h"
#include "support.h"

namespace orvix {
namespace {

using sim::BusPeer;

constexpr uptr kBus = 0x4F5256000000;
// LB and R3 in the XInput layout: the free camera's combo unless changed.
constexpr u16 kLB = 0x0100;
constexpr u16 kR3 = 0x0080;
constexpr u16 kA = 0x1000;
const std::string kOnLine = "free-camera: ON (pos=(1.0,2.0,3.0) fov=60.0 dual_hooks=true own_cam=false)";

class BusController : public ::testing::Test {
protected:
    void SetUp() override {
        host::set_active_link(&ORVIX_LINK);
        g.camera.first.position = {1, 2, 3};
        g.camera.first.fov = 60;
        w.host().set_time_us(10'000'000);
        ASSERT_TRUE(BusPeer::create_region(kBus));
    }
    u64 now_ms() { return w.host().time_us() / 1000; }
    // Other mods already on the bus: the pad host in slot 0, and `more`
    // besides it.
    void others(u32 more) {
        for (u32 i = 0; i <= more; ++i) {
            peers.emplace_back(kBus, i == 0 ? "pad-host" : "peer-" + std::to_string(i));
            ASSERT_TRUE(peers.back().join(now_ms()));
        }
    }
    // Start-up, then the player appears: the start callback runs.
    void boot() {
        w.frame();
        w.game().put<u64>(sim::GameImage::kPlayerCell, 0x7F0012345670ull);
        w.frame();
    }
    // Frames 16 ms apart; before each, the pad host publishes the buttons it
    // sees, stamped with its own frame time, as it does every frame.
    void frames(int n, u16 buttons) {
        for (int i = 0; i < n; ++i) {
            w.host().advance_ms(16);
            g.timer.advance(16);
            for (BusPeer& p : peers) p.heartbeat(now_ms());
            BusPeer::write_controller(kBus, now_ms(), buttons);
            w.frame();
            g.render.frame();
        }
    }
    std::vector<std::string> lines() { return test::log_lines(w); }
    void buttons_reach_the_snapshot_and_the_combo();

    sim::World w;
    sim::SmallGame g{w.game()};
    std::vector<BusPeer> peers;
};

// The pad host's buttons, then the combo on its controller, then nothing.
void BusController::buttons_reach_the_snapshot_and_the_combo() {
    frames(1, kA);
    ASSERT_NE(runtime::running(), nullptr);
    EXPECT_EQ(runtime::running()->pad.xinput.buttons, kA);
    EXPECT_TRUE(runtime::running()->pad.xinput_connected);
    EXPECT_EQ(test::count(lines(), kOnLine), 0);

    frames(3, kLB | kR3);
    EXPECT_EQ(runtime::running()->pad.xinput.buttons, kLB | kR3);
    EXPECT_EQ(test::count(lines(), kOnLine), 1);

    frames(1, 0);
    EXPECT_EQ(runtime::running()->pad.xinput.buttons, 0u);
    EXPECT_FALSE(runtime::running()->pad.xinput_connected);
}

TEST_F(BusController, AJoinedCopySeesAnotherModsButtons) {
    others(0);
    boot();
    ASSERT_EQ(test::count(lines(),
                          "bus: at 0x4f5256000000, mod slot 1 (generation 1), 4 export(s); 1 other mod(s) running"),
              1);
    buttons_reach_the_snapshot_and_the_combo();
}

// Without a slot of its own the copy still reads the region's field.
TEST_F(BusController, ACopyThatFoundEverySlotTakenSeesThemToo) {
    others(63);
    boot();
    ASSERT_EQ(test::count(lines(), "bus: every mod slot is taken; events and exports stay inside this mod"), 1);
    buttons_reach_the_snapshot_and_the_combo();
}

}  // namespace
}  // namespace orvix
