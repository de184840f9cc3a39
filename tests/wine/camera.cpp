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
    s.keys({kW});
    double t0 = seconds_now();
    s.frames(60);
    Vec p = s.position();
    double stepped = s.stepped_seconds(t0);
    double held = s.rendered_at() - t0;
    long rendered = s.rendered() - rendered_before;
    s.keys({});
    Vec moved = sub(p, start);
    double along = dot(moved, f);
    double across = length(sub(moved, {f.x * along, f.y * along, f.z * along}));
    // What the render steps the rig actually took integrate to at 8 m/s:
    // the rig's pacing is not the camera's to answer for.
    double expected = 8.0 * stepped;
    char detail[240];
    std::snprintf(detail, sizeof(detail),
                  "moved %.3f m along forward (%.3f across); the render steps integrated %.3f s, %.3f m at 8 m/s",
                  along, across, stepped, expected);
    // The smoothing trails the raw position by up to about half a metre at
    // 8 m/s; a frame that began just before W was pressed may still have
    // seen it.
    checks.check(along > expected - 0.6 && along < expected + 0.06 && across < 0.05,
                 "W held: the camera flies along its forward vector at move_speed", detail);
    char rate[120];
    std::snprintf(rate, sizeof(rate), "the game rendered %ld frames in %.3f s (%.0f Hz)", rendered, held,
                  held > 0 ? rendered / held : 0.0);
    checks.note(rate);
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

// The game stops rendering through the hooked functions for 300 ms while the
// camera flies: the script camera takes over, and when the hooks run again
// the record goes on from where the script camera was.
int camera_hooks_return(Rig& rig, Checks& checks) {
    Session s(rig, checks);
    s.start_rendering();
    s.load_world();
    s.press(kF9);
    s.expect_line("free-camera: ON (pos=(100.0,200.0,30.0) fov=55.0 dual_hooks=true own_cam=false)");
    Vec f = s.forward();
    s.keys({kW});
    s.frames(30);

    s.stop_rendering();
    Vec hooked = s.position();
    auto& cams = s.game().script_cameras;
    double gap_start = seconds_now();
    while (seconds_now() - gap_start < 0.3) s.frames(1);
    int handle = -1;
    for (int i = 0; i < orvix::sim::ScriptCameras::kSlots; ++i)
        if (cams.camera(i).live) handle = i;
    checks.check(handle >= 0, "with the hooks silent, a script camera takes over");
    if (handle < 0) return checks.finish();
    orvix::game::Vec3 c = cams.camera(handle).position;
    Vec scripted{c.x, c.y, c.z};
    double flown = dot(sub(scripted, hooked), f);
    char detail[240];
    std::snprintf(detail, sizeof(detail),
                  "last hooked frame at (%.3f, %.3f, %.3f), script camera at (%.3f, %.3f, %.3f)", hooked.x,
                  hooked.y, hooked.z, scripted.x, scripted.y, scripted.z);
    checks.check(flown > 0.05, "the script camera flew on from the last hooked frame", detail);

    s.start_rendering();
    bool came = s.await_rendered(1);
    checks.check(came, "the game renders through the hooks again");
    Vec first = s.position();
    Vec off = sub(first, scripted);
    double ahead = dot(off, f);
    double across = length(sub(off, {f.x * ahead, f.y * ahead, f.z * ahead}));
    char back[320];
    std::snprintf(back, sizeof(back), "%s; first frame after at (%.3f, %.3f, %.3f), %.3f m ahead of the script camera",
                  detail, first.x, first.y, first.z, ahead);
    // A first render step of 1/60 s from rest moves the smoothed pose about
    // 3 cm on; a render side going on from its own, older state would show
    // the camera short of the script camera.
    checks.check(came && ahead >= 0 && ahead < 0.1 && across < 0.01,
                 "the record goes on from where the script camera was", back);
    checks.note(back);

    s.frames(10);
    checks.check(cams.live_count() == 0, "the live hooks give the script camera back");
    Vec later = s.position();
    checks.check(dot(sub(later, first), f) > 0.3, "and the camera flies on from there");
    s.keys({});
    s.press(kF9);
    s.expect_line("free-camera: OFF");
    s.stop_rendering();
    checks.check(rig.lib().unload() == 0, "the mod unloads");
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
