// The run tools/run-sim shows: the library in the simulated game for a short
// session, the way a Host and the game drive it — the world loads, the player
// presses F9, flies forward for a second with W, presses F9 again — and then
// the log it wrote.
#include <cstdio>
#include <string>

#include "tests/wine/session.h"

namespace wine_rig {

int demo(Rig& rig, Checks& checks) {
    Session s(rig, checks);
    s.start_rendering();
    s.load_world();

    std::printf("---- F9, then W held for a second while the game renders at %d Hz\n", kRenderHz);
    s.press(kF9);
    Vec start = s.position();
    std::printf("camera at (%.2f, %.2f, %.2f)\n", start.x, start.y, start.z);
    s.keys({kW});
    for (int i = 0; i < 4; ++i) {
        s.frames(15);
        Vec p = s.position();
        std::printf("camera at (%.2f, %.2f, %.2f)\n", p.x, p.y, p.z);
    }
    s.keys({});
    Vec end = s.position();
    s.press(kF9);
    s.stop_rendering();

    checks.check(s.logged("free-camera: ON (pos=(100.0,200.0,30.0) fov=55.0 dual_hooks=true own_cam=false)"),
                 "F9 switched the camera on with both render hooks");
    checks.check(length(sub(end, start)) > 2.0, "the camera flew");
    checks.check(s.logged("free-camera: OFF"), "F9 switched it off again");
    checks.check(s.render().final_copy() == s.render().source(), "the game's own camera is back");
    int32_t unloaded = rig.lib().unload();
    checks.check(unloaded == 0, "the mod unloads", "got " + std::to_string(unloaded));

    std::string log = rig.read_log();
    std::printf("---- orvix.log (%zu bytes)\n", log.size());
    bool complete = false;
    for (const std::string& line : split_lines(log, complete)) std::printf("%s\n", line.c_str());
    std::printf("----\n");
    return checks.finish();
}

}  // namespace wine_rig
