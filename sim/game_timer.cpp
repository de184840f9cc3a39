/*
 * Answers the timer command with the value held when the call arrives; calls of another shape get
 * no result.
 */
#include "sim/game_timer.h"

namespace orvix::sim {

GameTimer::GameTimer(CommandTable& commands) {
    commands.on(kCommand, [this](CommandCall& c) {
        if (c.arg_count() == 0 && c.result_slots() == 1) c.result_u32(static_cast<uint32_t>(value_));
    });
}

}  // namespace orvix::sim
