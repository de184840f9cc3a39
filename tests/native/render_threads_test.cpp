// The render side and the game thread on two real threads: the game's
// render thread runs both hooked functions at 240 Hz from before the hooks
// are placed, while the game thread starts the camera, switches it on and
// off, resets it, turns following on and off and walks the player about,
// and at last the Host unloads the library with the camera on.
//
// Every pose flown here satisfies one relation. The game's camera hands
// over, for switch-on number k, a pitch that names k, a yaw and a place tied
// to it; the player only ever walks along one direction. So every whole pose
// the render side makes from the blocks it reads, and every pose the game
// thread reads back, has the yaw of its pitch and sits on the line through
// the place of its pitch along the player's direction. A block read half old
// and half new breaks that at once, with nothing added to what the product
// exchanges.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "freecam/render.h"
#include "sim/pools.h"
#include "sim/small_game.h"
#include "tests/native/game_fixture.h"

namespace orvix {
namespace {

using sim::record_float;

constexpr int kSwitchOns = 7;
constexpr int kFramesPerSwitchOn = 60;

// Switch-on number k (1 to kSwitchOns): the game camera's pose.
float pitch_of(int k) { return -0.6f + 0.11f * static_cast<float>(k); }
float yaw_of(int k) { return 0.7f - 0.13f * static_cast<float>(k); }
game::Vec3 place_of(int k) { return {10.0f * static_cast<float>(k), 40.0f, 12.0f}; }
// Where the player walks: from kStart along kWalk, in whole steps.
constexpr game::Vec3 kStart{5, 6, 1};
constexpr game::Vec3 kWalk{1, -2, 0.5f};

struct Seen {
    float pitch, yaw;
    game::Vec3 position;
};

// Empty when `s` is a pose of the path; otherwise what is wrong with it.
std::string off_the_path(const Seen& s) {
    float kf = (s.pitch + 0.6f) / 0.11f;
    int k = static_cast<int>(std::lround(kf));
    if (std::fabs(kf - static_cast<float>(k)) > 0.02f || k < 1 || k > kSwitchOns) return "a pitch of no switch-on";
    if (std::fabs(s.yaw - yaw_of(k)) > 2e-3f) return "the yaw of another switch-on than its pitch";
    game::Vec3 a = place_of(k);
    game::Vec3 r{s.position.x - a.x, s.position.y - a.y, s.position.z - a.z};
    game::Vec3 c{r.y * kWalk.z - r.z * kWalk.y, r.z * kWalk.x - r.x * kWalk.z, r.x * kWalk.y - r.y * kWalk.x};
    float size = std::fabs(r.x) + std::fabs(r.y) + std::fabs(r.z) + 1.0f;
    if (std::fabs(c.x) + std::fabs(c.y) + std::fabs(c.z) > 2e-3f * size) return "a place off its switch-on's line";
    return {};
}

std::string describe(const Seen& s) {
    return "pitch " + std::to_string(s.pitch) + " yaw " + std::to_string(s.yaw) + " at (" +
           std::to_string(s.position.x) + ", " + std::to_string(s.position.y) + ", " + std::to_string(s.position.z) +
           ")";
}

// The pose a camera record holds: pitch and yaw from its forward vector
// (yaw 0 looks along +Y, positive yaw turns left; the roll stays 0 here).
Seen from_record(const u8* r) {
    float fx = record_float(r, 0x10), fy = record_float(r, 0x14), fz = record_float(r, 0x18);
    return {std::asin(std::fmax(-1.0f, std::fmin(1.0f, fz))), std::atan2(-fx, fy),
            {record_float(r, 0x30), record_float(r, 0x34), record_float(r, 0x38)}};
}

class RenderThreads : public test::GameFixture {
protected:
    void SetUp() override {
        w.host().run_clock_in_real_time(true);
        player_ = peds_.spawn();
        walk_to(0);
    }
    void TearDown() override {
        stop_ = true;
        if (render_.joinable()) render_.join();
        GameFixture::TearDown();
    }

    void walk_to(int step) {
        float m = static_cast<float>(step);
        peds_.place(player_, 0, 0, kStart.x + m * kWalk.x, kStart.y + m * kWalk.y, kStart.z + m * kWalk.z);
    }

    // The game's render thread: both functions once a frame, 240 a second,
    // and a look at what the camera left in the record each time.
    void start_render_thread() {
        render_ = std::thread([this] {
            using clock = std::chrono::steady_clock;
            auto next = clock::now();
            const auto frame = std::chrono::microseconds(1'000'000 / 240);
            const sim::RenderPath::Record own = g.render.source();
            while (!stop_.load()) {
                bool after_unload = unloaded_.load();
                g.render.frame();
                const u8* r = g.render.final_record();
                sim::RenderPath::Record view = g.render.view();
                if (after_unload) {
                    frames_after_unload_.fetch_add(1);
                    if (std::memcmp(r, own.data(), sim::RenderPath::kRecordSize) != 0)
                        camera_after_unload_.fetch_add(1);
                }
                // The game's own camera while ours is off.
                if (std::memcmp(r, own.data(), 0x30) != 0) {
                    Seen s = from_record(r);
                    std::string why = off_the_path(s);
                    if (!why.empty() && torn_records_.fetch_add(1) < 5)
                        ADD_FAILURE() << "rendered: " << why << ": " << describe(s);
                    if (std::memcmp(view.data(), r, sim::RenderPath::kRecordSize) != 0)
                        ADD_FAILURE() << "the view object is not the final record";
                    records_.fetch_add(1);
                }
                next += frame;
                std::this_thread::sleep_until(next);
            }
        });
    }

    // One game frame, 4 ms of real time, and a look at the render pose.
    void game_frame() {
        g.timer.advance(4);
        w.frame();
        if (std::optional<freecam::CameraView> pose = freecam::read_render_pose()) {
            Seen s{pose->pitch, pose->yaw, {pose->x, pose->y, pose->z}};
            std::string why = off_the_path(s);
            if (!why.empty() && torn_poses_++ < 5) ADD_FAILURE() << "read back: " << why << ": " << describe(s);
            ++poses_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }

    void queue(const char* action) { ASSERT_EQ(test::queue(action), 0) << action; }

    sim::EntityPool peds_{w.game(), 0, 8};
    u64 player_ = 0;
    std::thread render_;
    std::atomic<bool> stop_{false};
    std::atomic<int> records_{0};
    std::atomic<int> torn_records_{0};
    std::atomic<bool> unloaded_{false};
    std::atomic<int> frames_after_unload_{0};
    std::atomic<int> camera_after_unload_{0};
    int poses_ = 0;
    int torn_poses_ = 0;
};

TEST_F(RenderThreads, EveryPoseEitherSideReadsWasPublishedWhole) {
    start_render_thread();
    // Start-up, then the player appears: the hooks go in while the render
    // thread runs the functions they are placed in.
    game_frame();
    w.game().put<u64>(sim::GameImage::kPlayerCell, player_);
    game_frame();
    ASSERT_TRUE(freecam::hook_placed(freecam::Hook::final_set));
    ASSERT_TRUE(freecam::hook_placed(freecam::Hook::to_view));

    int walked = 0;
    for (int k = 1; k <= kSwitchOns; ++k) {
        g.camera.first.position = place_of(k);
        g.camera.first.rotation = {pitch_of(k), 0, yaw_of(k)};
        g.camera.first.fov = 40.0f + static_cast<float>(k);
        queue("toggle");
        for (int f = 0; f < kFramesPerSwitchOn; ++f) {
            if (f % 3 == 0) walk_to(++walked % 11);
            if (f == 12 || f == 36) queue("toggle_follow");
            if (f == 24 || f == 48) queue("reset_view");
            game_frame();
        }
        queue("toggle");
        game_frame();
        game_frame();
    }

    // The Host unloads from a thread of its own with the camera on, while
    // the game goes on ticking and rendering: the hooks stay, and from then
    // on every frame is the game's own.
    queue("toggle");
    for (int f = 0; f < 10; ++f) game_frame();
    std::thread unloader([this] {
        EXPECT_EQ(orvix_unload(), 0);
        unloaded_ = true;
    });
    while (!unloaded_.load() || frames_after_unload_.load() < 10) game_frame();
    unloader.join();
    stop_ = true;
    render_.join();
    EXPECT_EQ(camera_after_unload_.load(), 0);

    std::vector<std::string> lines = test::log_lines(w);
    EXPECT_EQ(test::count(lines, "free-camera: OFF"), kSwitchOns + 1);
    // Enough of both sides were looked at for the relation to mean something.
    EXPECT_GT(records_.load(), 100);
    EXPECT_GT(poses_, 100);
    EXPECT_EQ(torn_records_.load(), 0);
    EXPECT_EQ(torn_poses_, 0);
}

// The same relation with both sides flat out: the game thread rewrites the
// player's position and, now and then, the switch-on view as fast as it can,
// while the render side steps from them as fast as it can. A counter that
// let a read through while its block was being written would show here.
TEST(RenderBlocksThreads, BlocksRewrittenFlatOutAreReadWhole) {
    sim::World w;
    host::set_active_link(&ORVIX_LINK);
    freecam::FlightTuning tuning;
    tuning.smoothing = 0;
    tuning.follow_player = true;
    freecam::publish_tuning(tuning);
    auto target = [](int step) {
        float m = static_cast<float>(step % 1000);
        return freecam::Target{{kStart.x + m * kWalk.x, kStart.y + m * kWalk.y, kStart.z + m * kWalk.z}, true};
    };
    auto view = [](int k) {
        game::Vec3 at = place_of(k);
        return freecam::CameraView{at.x, at.y, at.z, pitch_of(k), 0, yaw_of(k), 50};
    };
    freecam::publish_follow_target(target(0));
    freecam::publish_switch_on_view(view(1), 1);
    freecam::clear_render_pose();
    freecam::set_camera_active(true);

    std::atomic<bool> stop{false};
    std::atomic<int> steps{0};
    std::atomic<int> torn{0};
    std::thread render([&] {
        u8 record[sim::RenderPath::kRecordSize] = {};
        u64 now = 1'000'000;
        while (!stop.load()) {
            now += 2000;  // a step every time
            freecam::render_update(record, now, now / 1000);
            Seen s = from_record(record);
            if (s.pitch == 0 && s.yaw == 0) continue;  // nothing published yet
            std::string why = off_the_path(s);
            if (!why.empty() && torn.fetch_add(1) < 5) ADD_FAILURE() << "rendered: " << why << ": " << describe(s);
            steps.fetch_add(1);
        }
    });
    int read_back = 0;
    int torn_back = 0;
    for (int i = 1; i < 200'000 || steps.load() < 20'000; ++i) {
        freecam::publish_follow_target(target(i));
        if (i % 997 == 0) freecam::publish_switch_on_view(view(1 + (i / 997) % kSwitchOns), 1 + i / 997);
        if (std::optional<freecam::CameraView> pose = freecam::read_render_pose()) {
            Seen s{pose->pitch, pose->yaw, {pose->x, pose->y, pose->z}};
            std::string why = off_the_path(s);
            if (!why.empty() && torn_back++ < 5) ADD_FAILURE() << "read back: " << why << ": " << describe(s);
            ++read_back;
        }
        if (i > 5'000'000) break;
    }
    stop = true;
    render.join();
    EXPECT_GT(steps.load(), 1000);
    EXPECT_GT(read_back, 1000);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(torn_back, 0);
}

// A camera path rewritten flat out while the render side plays it: the game
// thread publishes, as fast as it can, one of two paths and a playback of it
// just published, while the render side renders as fast as it can. The two
// paths have nothing in common (one runs along x at y = 0, z = 0 looking
// along +Y, the other along y at x = 0, z = 50 with a yaw of 1), so a frame
// shown from a path read half old and half new is off both.
TEST(PathBlocksThreads, APathRepublishedFlatOutIsPlayedWhole) {
    sim::World w;
    host::set_active_link(&ORVIX_LINK);
    freecam::FlightTuning tuning;
    tuning.smoothing = 0;
    freecam::publish_tuning(tuning);
    freecam::publish_follow_target({});
    freecam::publish_switch_on_view(freecam::CameraView{0, 0, 0, 0, 0, 0, 40}, 1);
    freecam::clear_render_pose();
    freecam::set_camera_active(true);
    freecam::PublishedPath paths[2]{};
    const freecam::CameraView ends[2][2] = {{{0, 0, 0, 0, 0, 0, 40}, {10, 0, 0, 0, 0, 0, 40}},
                                            {{0, 100, 50, 0, 0, 1, 40}, {0, 110, 50, 0, 0, 1, 40}}};
    for (int k = 0; k < 2; ++k) {
        freecam::CameraPath p;
        ASSERT_TRUE(freecam::add_node(p, ends[k][0]));
        ASSERT_TRUE(freecam::add_node(p, ends[k][1]));
        freecam::build_path(p, paths[k]);
    }
    const u64 origin = 1'000'000;
    auto on_a_path = [](const Seen& s) {
        const game::Vec3& p = s.position;
        bool a = std::fabs(p.y) < 1e-3f && std::fabs(p.z) < 1e-3f && std::fabs(s.yaw) < 1e-4f && p.x > -1e-3f &&
                 p.x < 10.001f;
        bool b = std::fabs(p.x) < 1e-3f && std::fabs(p.z - 50) < 1e-3f && std::fabs(s.yaw - 1) < 1e-4f &&
                 p.y > 99.999f && p.y < 110.001f;
        return a || b;
    };

    std::atomic<bool> stop{false};
    std::atomic<int> shown{0};
    std::atomic<int> torn{0};
    std::thread render([&] {
        u8 record[sim::RenderPath::kRecordSize] = {};
        u64 step = 0;
        while (!stop.load()) {
            // Somewhere in the first two of the path's five seconds, a step
            // every time.
            u64 now = origin + (step++ % 1000) * 2000;
            freecam::render_update(record, now, now / 1000);
            Seen s = from_record(record);
            if (s.position.x == 0 && s.position.y == 0 && s.position.z == 0) continue;  // nothing played yet
            if (!on_a_path(s) && torn.fetch_add(1) < 5) ADD_FAILURE() << "rendered: off both paths: " << describe(s);
            shown.fetch_add(1);
        }
    });
    freecam::Playback play;
    for (int i = 0; i < 20'000 || shown.load() < 5'000; ++i) {
        u32 serial = freecam::publish_path(paths[i % 2]);
        play.start(serial, origin);
        freecam::publish_playback(play);
        if (i > 2'000'000) break;
    }
    stop = true;
    render.join();
    EXPECT_GT(shown.load(), 1000);
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace orvix
