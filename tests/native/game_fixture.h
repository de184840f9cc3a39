// The base fixture of the native tests that play the simulated game with the
// runtime in it (sim/play.h): `w` is the process, `g` the game's pieces (its
// script commands and camera, the render path, timer, controls, UI movies,
// movie system, feed, ...), and start(), boot(), frames(n), ticks(n), key(),
// press() and tap() play it, 16 ms a frame. The real mod starts; a test
// that holds a `TestMod` (support.h) has that mod's registration run
// instead. Peds that talk are a `sim::Crowd` beside it, another mod on the
// bus a `sim::BusPeer`; a test that drives parts of the runtime by hand uses
// `w` and `g` alone. Every key is let go after each test. `CameraFixture`
// adds the free camera's starting pose and its toggle.
//
//   class Flight : public test::CameraFixture {};
//   TEST_F(Flight, FliesForward) {
//       boot();
//       toggle();
//       key('W', true);
//       frames(60);
//       EXPECT_EQ(...);
//   }
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/core.h"
#include "sim/play.h"
#include "tests/native/support.h"

namespace orvix::test {

class GameFixture : public ::testing::Test, public sim::Play {
protected:
    void TearDown() override;

    // orvix.toml in the game folder, read at start-up.
    void settings(const std::string& toml);
    // The runtime the first frame started.
    runtime::Runtime& rt();
    // The log's lines, without their time stamps.
    std::vector<std::string> lines() const;
};

// The same for the free camera's tests: the game's camera stands at
// (1, 2, 3) with a 60 degree field of view, as the camera's ON line then
// shows it.
class CameraFixture : public GameFixture {
protected:
    CameraFixture();
    // The toggle Action queued, and the frame that runs it.
    void toggle();
};

}  // namespace orvix::test
