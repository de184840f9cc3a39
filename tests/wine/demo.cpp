// The run tools/run-sim shows: the library in the simulated game for a short
// session, the way a Host and the game drive it, and then the log it wrote.
#include <cstdio>
#include <string>

#include "tests/wine/rig.h"

namespace wine_rig {
namespace {

// The game's cheat-input handler: counts the frames that reached it.
uint64_t g_frames_seen = 0;
uint64_t demo_game_handler(uint64_t, double, uint64_t, double) { return ++g_frames_seen; }
using GameHandler = decltype(&demo_game_handler);

constexpr int kFrames = 40;
constexpr int kPlayerFrame = 15;
constexpr DWORD kFrameMs = 16;

}  // namespace

int demo(Rig& rig, Checks& checks) {
    const Library& lib = rig.lib();
    // The game the free camera meets: commands, camera, render path.
    rig.small_game();
    // The Host fills the table as the game starts, then registers the mod.
    rig.fill_cells(reinterpret_cast<uint64_t>(&demo_game_handler));
    rig.add_game_table();
    rig.set_filled(1);
    lib.early_init();

    auto hook = reinterpret_cast<GameHandler>(lib.input_hook);
    bool returned = true;
    for (int frame = 1; frame <= kFrames; ++frame) {
        // The player's character appears once the game has loaded a world.
        if (frame == kPlayerFrame)
            rig.game().put<uint64_t>(orvix::sim::GameImage::kPlayerCell, 0x7000'0000'1000);
        returned = hook(static_cast<uint64_t>(frame), kFrameMs / 1000.0, 0, 1.0) == g_frames_seen && returned;
        Sleep(kFrameMs);
    }
    checks.check(g_frames_seen == kFrames && returned, std::to_string(kFrames) + " frames reached the game");
    int32_t queued = lib.queue_action("nope", 4);
    checks.check(queued == -1, "an Action nobody registered is refused", "got " + std::to_string(queued));
    int32_t unloaded = lib.unload();
    checks.check(unloaded == 0, "the mod unloads", "got " + std::to_string(unloaded));

    std::string log = rig.read_log();
    std::printf("---- orvix.log (%zu bytes)\n", log.size());
    bool complete = false;
    for (const std::string& line : split_lines(log, complete)) std::printf("%s\n", line.c_str());
    std::printf("----\n");
    return checks.finish();
}

}  // namespace wine_rig
