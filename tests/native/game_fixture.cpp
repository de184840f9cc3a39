/*
 * Carries out the steps the tests share. rt() needs a runtime that is already running, and a
 * failed assertion in toggle() returns from toggle() alone, so the calling test goes on.
 */
#include "tests/native/game_fixture.h"

#include <fstream>

#include "runtime/state.h"

namespace orvix::test {

void GameFixture::TearDown() { release_keys(); }

void GameFixture::settings(const std::string& toml) { std::ofstream(w.host().folder() / "orvix.toml") << toml; }

runtime::Runtime& GameFixture::rt() { return *runtime::running(); }

std::vector<std::string> GameFixture::lines() const { return log_lines(w); }

CameraFixture::CameraFixture() {
    g.camera.first.position = {1, 2, 3};
    g.camera.first.fov = 60;
}

void CameraFixture::toggle() {
    ASSERT_EQ(queue("toggle"), 0);
    frames(1);
}

}  // namespace orvix::test
