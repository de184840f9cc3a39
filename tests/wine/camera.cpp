// The real library flying the free camera in the simulated game.
#include <cmath>
#include <cstring>

#include "tests/wine/session.h"

namespace wine_rig {

int camera_flight(Rig& rig, Checks& checks) {
    Session s(rig, checks);
    s.start_rendering();
    s.load_world();
    s.expect_line("action `toggle` on F9");
    for (const char* name : {"reset_view", "toggle_follow", "toggle_hud"})
        s.expect_line(std::string("action `") + name + "` (unbound)");
    s.expect_line("free-camera: dual 60-240 Hz render hooks ready (S_CAM_FINAL_SET=fresh-e9, "
                  "S_CAM_TO_VIEW=fresh-ff25)");
    s.expect_line("free-camera v0.1.1: ready (key=F9 pad=LB+R3 speed=8.0 freeze=true mouse_look=true)");

    RenderPath::Record before = s.render().final_copy();
    checks.check(before == s.render().source(), "camera off: the final record holds what the game wrote");

    s.press(kF9);
    s.expect_line("free-camera: ON (pos=(100.0,200.0,30.0) fov=55.0 dual_hooks=true own_cam=false)");
    Vec start = s.position();
    checks.check(std::fabs(start.x - 100) < 1e-3 && std::fabs(start.y - 200) < 1e-3 && std::fabs(start.z - 30) < 1e-3,
                 "switched on: the record shows the game camera's position");

    // W held for about a second, flying along the camera's forward vector.
    Vec f = s.forward();
    long rendered_before = s.rendered();
    double t0 = seconds_now();
    s.keys({kW});
    s.frames(60);
    Vec p = s.position();
    double held = seconds_now() - t0;
    long rendered = s.rendered() - rendered_before;
    s.keys({});
    Vec moved = sub(p, start);
    double along = dot(moved, f);
    double across = length(sub(moved, {f.x * along, f.y * along, f.z * along}));
    double expected = 8.0 * held;
    char detail[200];
    std::snprintf(detail, sizeof(detail), "moved %.3f m along forward (%.3f across) in %.3f s; %ld frames rendered",
                  along, across, held, rendered);
    // The smoothing trails the raw position by about half a metre at 8 m/s;
    // a render thread held up for more than a quarter second on a loaded
    // machine loses the rest of that gap (the step takes 1/60 s then).
    checks.check(along > 0.85 * expected - 0.6 && along < expected + 0.3 && across < 0.05,
                 "W held: the camera flies along its forward vector at move_speed", detail);
    double rate = rendered / held;
    checks.check(rate > 60 && rate < 170, "the game rendered at 60 to 144 Hz meanwhile", detail);
    checks.check(std::fabs(length(f) - 1) < 1e-4 && std::fabs(f.x + 1) < 1e-3,
                 "yaw 90 degrees: forward is -X", detail);

    s.press(kF9);
    s.expect_line("free-camera: OFF");
    s.stop_rendering();
    s.render().frame();
    checks.check(s.render().final_copy() == s.render().source() && s.render().view() == s.render().source(),
                 "switched off: record and view get exactly what the game writes");

    checks.check(rig.lib().unload() == 0, "the mod unloads");
    s.expect_line("free-camera v0.1.1: unloaded cleanly");
    return checks.finish();
}

int camera_single_hook(Rig& rig, Checks& checks) {
    Session s(rig, checks);
    s.render().alter_final_set_site();
    s.start_rendering();
    s.load_world();
    bool skipped = false;
    for (const std::string& l : log_texts(rig))
        if (l.rfind("free-camera: S_CAM_FINAL_SET skipped (prologue mismatch at 0x5db2bd0 ([48, 8B, D1,", 0) ==
            0)
            skipped = true;
    checks.check(skipped, "the differing site is skipped with its bytes", joined(log_texts(rig)));
    // One hook placed: the menu's mode reads "Single Render Hook".
    s.expect_line("free-camera: dual 60-240 Hz render hooks ready (S_CAM_FINAL_SET=skipped, "
                  "S_CAM_TO_VIEW=fresh-ff25)");
    s.press(kF9);
    s.expect_line("free-camera: ON (pos=(100.0,200.0,30.0) fov=55.0 dual_hooks=false own_cam=true)");
    Vec start = s.position();
    s.keys({kW});
    s.frames(30);
    s.keys({});
    Vec moved = sub(s.position(), start);
    checks.check(dot(moved, s.forward()) > 1.0, "the view hook alone flies the camera");
    s.stop_rendering();
    s.render().frame();
    checks.check(s.render().view() == s.render().final_copy(), "the view object gets the camera's record");
    s.start_rendering();
    s.press(kF9);
    s.expect_line("free-camera: OFF");
    checks.check(s.game().script_cameras.live_count() == 0, "switching off gives the script camera back");
    return checks.finish();
}

int camera_script_fallback(Rig& rig, Checks& checks) {
    Session s(rig, checks);
    s.render().alter_final_set_site();
    s.render().alter_to_view_site();
    s.start_rendering();
    s.load_world();
    s.expect_line("free-camera: dual 60-240 Hz render hooks ready (S_CAM_FINAL_SET=skipped, "
                  "S_CAM_TO_VIEW=skipped)");
    s.press(kF9);
    s.expect_line("free-camera: ON (pos=(100.0,200.0,30.0) fov=55.0 dual_hooks=false own_cam=true)");
    auto& cams = s.game().script_cameras;
    int handle = -1;
    for (int i = 0; i < orvix::sim::ScriptCameras::kSlots; ++i)
        if (cams.camera(i).live) handle = i;
    checks.check(handle >= 0 && cams.live_count() == 1, "a script camera is created");
    if (handle < 0) return checks.finish();
    orvix::game::Vec3 a = cams.camera(handle).position;
    s.keys({kW});
    s.frames(30);
    s.keys({});
    orvix::game::Vec3 b = cams.camera(handle).position;
    char detail[160];
    std::snprintf(detail, sizeof(detail), "from (%.2f, %.2f, %.2f) to (%.2f, %.2f, %.2f)", a.x, a.y, a.z, b.x, b.y,
                  b.z);
    // Yaw 90 degrees looks along -X.
    checks.check(std::fabs(a.x - 100) < 0.5 && b.x < a.x - 1.0 && std::fabs(b.y - a.y) < 0.05,
                 "the script camera receives the flying pose", detail);
    checks.check(s.rendered_record() == s.render().source(), "the render path is left to the game");
    s.press(kF9);
    s.expect_line("free-camera: OFF");
    checks.check(cams.live_count() == 0, "switching off destroys the script camera");
    return checks.finish();
}

}  // namespace wine_rig
