// An unload called on a thread of the Host's while the game goes on running
// its frames on the home thread: the tear-down switches the camera off, puts
// the HUD back, empties the menu and takes the speech lines and their movie
// away, all through the game, which must not meet those calls on another
// thread in the middle of its own frame. So every one of them is made on the
// frame thread, in the frame entry after the unload was asked for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/entry.h"
#include "runtime/game/entities.h"
#include "runtime/speech/board.h"
#include "sim/crowd.h"
#include "sim/game_calls.h"
#include "tests/native/game_fixture.h"

namespace orvix {
namespace {

class UnloadThreads : public test::CameraFixture {
protected:
    // Another mod's line for a ped standing in view, as its event brings it.
    void line_on_screen() {
        u64 ped = crowd.stand(1, 12);
        std::optional<runtime::EntityRef> ref = runtime::entity_at(runtime::PoolKind::ped, ped);
        ASSERT_TRUE(ref.has_value());
        speech::SpeechLine l;
        l.text = Text("Hello there");
        l.mod = Text("talker");
        l.ped = ped;
        l.handle = static_cast<i32>(ref->handle);
        l.request = speech::Request::subtitle;
        (void)rt().speech.say(static_cast<speech::SpeechLine&&>(l), rt().settings.speech, now_ms());
    }

    sim::Crowd crowd{w.game(), g.commands};
};

TEST_F(UnloadThreads, AnUnloadFromAHostThreadIsMadeInTheFrameThreadsNextFrame) {
    settings("[mod]\nhide_hud = true\n");
    g.movies.add("minimap");
    boot();
    toggle();
    ASSERT_EQ(test::queue("menu"), 0);
    frames(2);
    line_on_screen();
    frames(8);
    ASSERT_TRUE(rt().speech_drawing.movie.shown);

    const uint32_t frame_thread = sim::current_thread_id();
    sim::record_game_calls(true);
    std::atomic<bool> done{false};
    std::atomic<i32> result{99};
    std::atomic<uint32_t> host_thread{0};
    std::thread host([&] {
        host_thread = sim::current_thread_id();
        result = orvix_unload();
        done = true;
    });
    // The game goes on with its frames meanwhile.
    for (int i = 0; i < 1000 && !done; ++i) {
        frames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    host.join();
    std::vector<sim::GameCall> calls = sim::game_calls();
    sim::record_game_calls(false);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(lines().back(), "unloaded");
    auto made = [&](const std::string& what) {
        for (const sim::GameCall& c : calls)
            if (c.what == what) return true;
        return false;
    };
    // The HUD put back, the menu movie's hide, the speech movie out of its
    // scene and off screen.
    EXPECT_TRUE(made("put back"));
    EXPECT_TRUE(made("invoke"));
    EXPECT_TRUE(made("set scene movie"));
    EXPECT_TRUE(made("take out"));
    ASSERT_NE(host_thread, frame_thread);
    for (const sim::GameCall& c : calls) EXPECT_EQ(c.thread, frame_thread) << c.what;
}

}  // namespace
}  // namespace orvix
