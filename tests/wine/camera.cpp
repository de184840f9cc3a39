// The real library flying the free camera in the simulated game: frames
// driven through the input hook on this thread, the game rendering through
// its real render code on a thread of its own at 144 Hz, keys pressed in the
// game's keyboard table (the game has no focus under a headless Wine).
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "tests/wine/rig.h"

namespace wine_rig {
namespace {

using orvix::sim::RenderPath;
using orvix::sim::record_float;

constexpr uint32_t kKeyTables = 0x9AB17E8;
constexpr uint32_t kKeyIndex = 0x9AB1AE8;
constexpr uint8_t kF9 = 0x78;
constexpr uint8_t kW = 0x57;
constexpr uint64_t kPlayer = 0x7000'0000'1000;
constexpr DWORD kFrameMs = 16;
constexpr int kRenderHz = 144;

uint64_t game_handler(uint64_t, double, uint64_t, double) { return 0; }
using Hook = decltype(&game_handler);

double seconds_now() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

struct Vec {
    double x, y, z;
};
Vec sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double length(Vec a) { return std::sqrt(dot(a, a)); }

// One game session: the library started by a Host, the game world loaded
// after a few frames, a render thread at a fixed rate.
class Session {
public:
    Session(Rig& rig, Checks& checks) : rig_(rig), checks_(checks), game_(rig.small_game()) {
        // A game with a window has user32 loaded; the rig itself may not.
        LoadLibraryW(L"user32.dll");
        game_.camera.first.position = {100, 200, 30};
        game_.camera.first.rotation = {0, 0, 90};
        game_.camera.first.fov = 55;
        keys({});
        rig.fill_cells(reinterpret_cast<uint64_t>(&game_handler));
        rig.add_game_table();
        rig.set_filled(1);
        rig.lib().early_init();
        hook_ = reinterpret_cast<Hook>(rig.lib().input_hook);
    }
    ~Session() { stop_rendering(); }

    RenderPath& render() { return game_.render; }
    orvix::sim::SmallGame& game() { return game_; }

    // The game's current key table (index 1) with these keys down.
    void keys(std::initializer_list<uint8_t> down) {
        uint8_t tables[512] = {};
        for (uint8_t k : down) tables[256 + k] = 0x80;
        rig_.game().put_bytes(kKeyTables, tables, sizeof(tables));
        rig_.game().put<uint32_t>(kKeyIndex, 1);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            game_.timer.advance(static_cast<int32_t>(kFrameMs));
            hook_(++frame_, kFrameMs / 1000.0, 0, 1.0);
            Sleep(kFrameMs);
        }
    }
    void load_world() {
        frames(3);
        rig_.game().put<uint64_t>(orvix::sim::GameImage::kPlayerCell, kPlayer);
        frames(3);
    }
    void press(uint8_t key) {
        keys({key});
        frames(4);
        keys({});
        frames(6);
    }

    void start_rendering() {
        stop_ = false;
        thread_ = CreateThread(nullptr, 0, &Session::render_loop, this, 0, nullptr);
    }
    void stop_rendering() {
        if (thread_ == nullptr) return;
        stop_ = true;
        WaitForSingleObject(thread_, 5000);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    long rendered() const { return rendered_.load(); }

    Vec position() const {
        const uint8_t* r = game_.render.final_record();
        return {record_float(r, 0x30), record_float(r, 0x34), record_float(r, 0x38)};
    }
    Vec forward() const {
        const uint8_t* r = game_.render.final_record();
        return {record_float(r, 0x10), record_float(r, 0x14), record_float(r, 0x18)};
    }

    bool logged(const std::string& line) const {
        for (const std::string& l : log_texts(rig_))
            if (l == line) return true;
        return false;
    }
    void expect_line(const std::string& line) {
        checks_.check(logged(line), "logged: " + line, joined(log_texts(rig_)));
    }

private:
    static DWORD WINAPI render_loop(void* p) {
        auto* s = static_cast<Session*>(p);
        double period = 1.0 / kRenderHz;
        double next = seconds_now();
        while (!s->stop_.load()) {
            s->game_.render.frame();
            s->rendered_.fetch_add(1);
            next += period;
            double left = next - seconds_now();
            if (left > 0.002) Sleep(static_cast<DWORD>((left - 0.001) * 1000));
            while (seconds_now() < next) {
            }
        }
        return 0;
    }

    Rig& rig_;
    Checks& checks_;
    orvix::sim::SmallGame& game_;
    Hook hook_ = nullptr;
    uint64_t frame_ = 0;
    HANDLE thread_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<long> rendered_{0};
};

}  // namespace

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
    // The smoothing trails the raw position by about half a metre at 8 m/s.
    checks.check(along > expected - 1.5 && along < expected + 0.3 && across < 0.05,
                 "W held: the camera flies along its forward vector at move_speed", detail);
    double rate = rendered / held;
    checks.check(rate > 100 && rate < 170, "the game rendered at about 144 Hz meanwhile", detail);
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
        if (l.rfind("free-camera: S_CAM_FINAL_SET skipped (failed: prologue mismatch at 0x5db2bd0 ([48, 8B, D1,", 0) ==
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
    checks.check(s.render().view() == s.render().final_copy(), "the view object gets the camera's record");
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
    checks.check(s.render().final_copy() == s.render().source(), "the render path is left to the game");
    s.press(kF9);
    s.expect_line("free-camera: OFF");
    checks.check(cams.live_count() == 0, "switching off destroys the script camera");
    return checks.finish();
}

}  // namespace wine_rig
