// The player's controls as the simulated game keeps them: the function that
// returns the player's controls object and the one that disables all of them
// for a time, both real machine code in the game image that begins as the
// game's own does and then hands over to a recording function, and the
// script command that disables one control for the current frame.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/commands.h"
#include "sim/game.h"

namespace orvix::sim {

class PlayerControls {
public:
    static constexpr uint32_t kPlayerControls = 0xA335F0;
    static constexpr uint32_t kDisableAllFor = 0x2233910;
    static constexpr uint32_t kDisableAllWord = 0xA9B3F54;
    static constexpr uint32_t kDisableControl = 0x4BC94F0;
    // The controls object field the disabling function compares first.
    static constexpr uint32_t kControlsField = 0x381C;
    static constexpr uint32_t kControlsSize = 0x3900;

    struct DisableAll {
        uint64_t controls;
        int32_t duration_ms;
        uint32_t word;
    };

    PlayerControls(GameImage& game, CommandTable& commands);
    ~PlayerControls();
    PlayerControls(const PlayerControls&) = delete;
    PlayerControls& operator=(const PlayerControls&) = delete;

    uint64_t controls() const { return reinterpret_cast<uint64_t>(controls_.get()); }
    // What the controls function returns from now on: the controls object
    // (the default), none (0) or any value.
    void set_controls_value(uint64_t value) { controls_value_ = value; }
    void set_word(uint32_t word) { game_.put(kDisableAllWord, word); }

    // Calls seen of the controls function: the player cell's value the game
    // code loaded and the argument it was given.
    struct ControlsCall {
        uint64_t player;
        uint32_t argument;
    };
    std::vector<ControlsCall> controls_calls;
    std::vector<DisableAll> disable_all_calls;
    // Control hashes disabled for one frame, in call order.
    std::vector<uint32_t> disabled_controls;
    // The same, one list per game frame that `end_frame` closed.
    std::vector<std::vector<uint32_t>> disabled_per_frame;
    // The game moves on to its next frame: what was disabled since the last
    // call becomes that frame's list.
    void end_frame() {
        disabled_per_frame.emplace_back(disabled_controls.begin() + frame_start_, disabled_controls.end());
        frame_start_ = disabled_controls.size();
    }
    // A one-control command whose other arguments are not the game's (0, _, 1).
    int misuse = 0;

private:
    static ORVIX_WINAPI uint64_t game_player_controls(uint64_t player, uint32_t argument);
    static ORVIX_WINAPI void game_disable_all_for(uint64_t controls, int32_t duration_ms, uint32_t word);

    GameImage& game_;
    std::unique_ptr<uint64_t[]> controls_;
    uint64_t controls_value_ = 0;
    size_t frame_start_ = 0;
};

}  // namespace orvix::sim
