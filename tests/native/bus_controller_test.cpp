// The bus controller field as another mod writes it: the pad snapshot and
// the free camera's controller combo see its buttons, whether this copy holds
// a slot on the bus or found every slot taken, through the real mod in the
// simulated game.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/entry.h"
#include "sim/bus_peer.h"
#include "tests/native/game_fixture.h"

namespace orvix {
namespace {

using sim::BusPeer;

constexpr uptr kBus = 0x4F5256000000;
// LB and R3 in the XInput layout: the free camera's combo unless changed.
constexpr u16 kLB = 0x0100;
constexpr u16 kR3 = 0x0080;
constexpr u16 kA = 0x1000;
const std::string kOnLine = "free-camera: ON (pos=(1.0,2.0,3.0) fov=60.0 dual_hooks=true own_cam=false)";

class BusController : public test::CameraFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(BusPeer::create_region(kBus));
        // Before each frame the pad host publishes the buttons it sees,
        // stamped with its own frame time, as it does every frame.
        each_frame = [this] {
            for (BusPeer& p : peers) p.heartbeat(now_ms());
            BusPeer::write_controller(kBus, now_ms(), buttons);
        };
    }
    // Other mods already on the bus: the pad host in slot 0, and `more`
    // besides it.
    void others(u32 more) {
        for (u32 i = 0; i <= more; ++i) {
            peers.emplace_back(kBus, i == 0 ? "pad-host" : "peer-" + std::to_string(i));
            ASSERT_TRUE(peers.back().join(now_ms()));
        }
    }
    // Frames while the pad host sees `held`.
    void frames(int n, u16 held) {
        buttons = held;
        GameFixture::frames(n);
    }
    void buttons_reach_the_snapshot_and_the_combo();

    std::vector<BusPeer> peers;
    u16 buttons = 0;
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
    // The Free Camera and Camera Path menus, pad_host, pad_chord and speech_host.
    ASSERT_EQ(test::count(lines(),
                          "bus: at 0x4f5256000000, mod slot 1 (generation 1), 5 export(s); 1 other mod(s) running"),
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
