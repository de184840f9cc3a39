// The game timer as the simulated game gives it to scripts: a command
// without arguments and one integer result. It stands still while the game
// is paused.
#pragma once

#include <cstdint>

#include "sim/commands.h"

namespace orvix::sim {

class GameTimer {
public:
    static constexpr uint32_t kCommand = 0x3E85810;

    explicit GameTimer(CommandTable& commands);

    void set(int32_t value) { value_ = value; }
    void advance(int32_t ms) { value_ += ms; }
    int32_t value() const { return value_; }

private:
    int32_t value_ = 0;
};

}  // namespace orvix::sim
