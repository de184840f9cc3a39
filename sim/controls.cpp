#include "sim/controls.h"

#include <cstring>

#include "sim/game_calls.h"

namespace orvix::sim {
namespace {

PlayerControls* g_controls = nullptr;

// `jmp [rip+0]` followed by the target: the game code's way out to the
// recording function, leaving every argument register as it was.
void append_jump(std::vector<uint8_t>& code, const void* target) {
    const uint8_t jump[] = {0xFF, 0x25, 0, 0, 0, 0};
    code.insert(code.end(), jump, jump + sizeof jump);
    uint64_t address = reinterpret_cast<uint64_t>(target);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&address);
    code.insert(code.end(), bytes, bytes + 8);
}

}  // namespace

PlayerControls::PlayerControls(GameImage& game, CommandTable& commands)
    : game_(game), controls_(new uint64_t[kControlsSize / 8]()) {
    g_controls = this;
    controls_value_ = controls();

    // sub rsp, 0x28; mov edx, ecx; mov rcx, [rip+disp] (the player cell);
    // then the stack given back and on to the recorder with the player in rcx
    // and the argument in edx.
    std::vector<uint8_t> controls_code = {0x48, 0x83, 0xEC, 0x28, 0x89, 0xCA, 0x48,
                                          0x8B, 0x0D, 0x3B, 0x38, 0x12, 0x0A};
    controls_code.insert(controls_code.end(), {0x48, 0x83, 0xC4, 0x28});  // add rsp, 0x28
    append_jump(controls_code, reinterpret_cast<const void*>(&game_player_controls));
    game.put_bytes(kPlayerControls, controls_code.data(), controls_code.size());

    // push rsi; push rdi; push rbx; sub rsp, 0x20; cmp dword [rcx+0x381C], 0;
    // then the frame undone and on to the recorder with the three arguments.
    std::vector<uint8_t> disable_code = {0x56, 0x57, 0x53, 0x48, 0x83, 0xEC, 0x20,
                                         0x83, 0xB9, 0x1C, 0x38, 0x00, 0x00, 0x00};
    disable_code.insert(disable_code.end(), {0x48, 0x83, 0xC4, 0x20, 0x5B, 0x5F, 0x5E});
    append_jump(disable_code, reinterpret_cast<const void*>(&game_disable_all_for));
    game.put_bytes(kDisableAllFor, disable_code.data(), disable_code.size());

    set_word(0x2A);

    commands.on(kDisableControl, [this](CommandCall& c) {
        if (c.arg_count() != 3 || c.u32(0) != 0 || c.u32(2) != 1) ++misuse;
        disabled_controls.push_back(c.u32(1));
        // The game's handlers may use their argument area as they like once
        // they have read it: a caller that calls again must write it again.
        for (uint32_t i = 0; i < 3; ++i) c.context().args[i] = 0x5A5A5A5A5A5A5A5Aull;
    });
}

PlayerControls::~PlayerControls() {
    if (g_controls == this) g_controls = nullptr;
}

uint64_t PlayerControls::game_player_controls(uint64_t player, uint32_t argument) {
    note_game_call("player controls");
    g_controls->controls_calls.push_back({player, argument});
    return g_controls->controls_value_;
}

void PlayerControls::game_disable_all_for(uint64_t controls, int32_t duration_ms, uint32_t word) {
    note_game_call("disable all controls");
    g_controls->disable_all_calls.push_back({controls, duration_ms, word});
}

}  // namespace orvix::sim
