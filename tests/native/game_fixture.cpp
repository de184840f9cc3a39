#include "tests/native/game_fixture.h"

#include <fstream>

#include "runtime/state.h"

namespace orvix::test {

void GameFixture::TearDown() { release_keys(); }

void GameFixture::settings(const std::string& toml) { std::ofstream(w.host().folder() / "orvix.toml") << toml; }

runtime::Runtime& GameFixture::rt() { return *runtime::running(); }

std::vector<std::string> GameFixture::lines() const { return log_lines(w); }

}  // namespace orvix::test
