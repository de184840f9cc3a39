// The game's streaming focus: a 48-byte record at a fixed offset, and the
// function that moves the focus to a point and fills the record anew.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "rt/command.h"
#include "sim/game.h"

namespace orvix::sim {

class StreamingFocus {
public:
    static constexpr uint32_t kRecord = 0xAB56F20;
    static constexpr uint32_t kSetFocus = 0x275FF60;
    using Record = std::array<uint8_t, 48>;

    explicit StreamingFocus(GameImage& game);
    ~StreamingFocus();
    StreamingFocus(const StreamingFocus&) = delete;
    StreamingFocus& operator=(const StreamingFocus&) = delete;

    Record record() const;
    void set_record(const Record& r);
    // What the game's record holds when the game streams around the player,
    // distinct for each `seed`.
    static Record player_record(uint8_t seed);

    int calls() const { return calls_; }
    game::Vec3 last_position() const { return last_; }
    // Runs inside the game's focus function, before it returns.
    std::function<void()> during_call;

    static ORVIX_WINAPI void game_set_focus(const float* position, const float* velocity);

private:
    GameImage& game_;
    int calls_ = 0;
    game::Vec3 last_{};
};

}  // namespace orvix::sim
