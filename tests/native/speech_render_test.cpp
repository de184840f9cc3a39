// The speech lines drawn in the simulated game: peds standing in view and
// behind the game's camera, the speech movie in the game's movie system
// taking frame texts through "root.speech_frame", the game's shape tests
// answering the sight tests, and the game's own subtitles for the fallback.
// Expected positions were worked out from the camera by hand: the camera at
// the origin looks along +y with a 50 degree field of view (tan 25 degrees =
// 0.46631), so a head anchor at height h and depth y lands at
// 540 x (1 - h / (0.46631 y)) on a 1080 line screen.
#include "runtime/speech/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "rt/host.h"
#include "rt/log.h"
#include "rt/sys.h"
#include "runtime/game/entities.h"
#include "runtime/speech/board.h"
#include "sim/crowd.h"
#include "tests/native/game_fixture.h"

namespace orvix::speech {
namespace {

struct Ped {
    u64 address;
    i32 handle;
};

std::string hex(u64 v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

class SpeechRender : public test::GameFixture {
protected:
    void SetUp() override {
        log::open(sys::path_in_game_folder("orvix.log").data());
        g.camera.first = {{0, 0, 0}, {0, 0, 0}, 50.0f};
    }

    Ped stand(float x, float y, float z = 0) {
        u64 a = crowd.stand(x, y, z);
        std::optional<runtime::EntityRef> r = runtime::entity_at(runtime::PoolKind::ped, a);
        EXPECT_TRUE(r.has_value());
        return {a, r ? static_cast<i32>(r->handle) : 0};
    }

    SayOutcome say(const Ped& p, std::string text, u64 now, u8 priority = 1, std::string name = "",
                   float secs = 0) {
        SpeechLine l;
        l.secs = secs;
        l.text = Text(text);
        l.name = Text(name);
        l.mod = Text("other-mod");
        l.ped = p.address;
        l.handle = p.handle;
        l.colour = 0xFF4040;
        l.priority = priority;
        return board.say(static_cast<SpeechLine&&>(l), settings, now);
    }

    // One frame tick's speech work, then one frame of the game.
    void step(u64 now) {
        if (board.speech_step(now, std::nullopt, std::nullopt, settings) == AfterStep::draw)
            speech_draw(board, draw, settings, now);
        else
            send_frame(draw, "", board);
        g.movie_system.advance_frame();
        if (timer_runs) g.timer.advance(static_cast<i32>(now - last_) + 1);
        last_ = now;
    }
    // Steps every `every` ms from `from` to `to`, both included.
    void steps(u64 from, u64 to, u64 every = 250) {
        for (u64 t = from; t <= to; t += every) step(t);
    }

    // The frame texts the movie was handed, in order.
    std::vector<std::string> frames() const {
        std::vector<std::string> out;
        for (const auto& call : g.movie_system.invokes_of("root.speech_frame"))
            out.push_back(call.args.empty() ? "<none>" : call.args[0].text);
        return out;
    }
    std::string last_frame() const {
        std::vector<std::string> f = frames();
        return f.empty() ? "<none>" : f.back();
    }
    std::vector<std::string> speech_lines() const {
        std::vector<std::string> out;
        for (const std::string& l : lines())
            if (l.rfind("speech: ", 0) == 0) out.push_back(l);
        return out;
    }

    sim::Crowd crowd{w.game(), g.commands};
    Board board;
    DrawState draw;
    runtime::StartupSettings::Speech settings;
    u64 last_ = 0;
    // The game timer moves on with every frame unless the game is paused.
    bool timer_runs = true;
};

TEST_F(SpeechRender, ABubbleOverAPedInViewReachesTheMovieExactly) {
    Ped ada = stand(0, 10);  // head at 10.14 m: the 0.875 step, 90 %
    ASSERT_EQ(say(ada, "Hello   there\tfriend", 1000, 1, "Ada"), (SayOutcome{SayOutcome::Kind::Started, {}}));
    steps(1000, 2000);

    const std::string bubble = "b\t960\t306\t90\t100\t16728128\t200\t70\t22\tAda\tHello there friend";
    // The set-up's empty frame, then the bubble once, as it did not change.
    EXPECT_EQ(frames(), (std::vector<std::string>{"", bubble}));
    EXPECT_EQ(g.movie_system.misuse, 0);

    std::string p = hex(ada.address);
    EXPECT_EQ(speech_lines(), (std::vector<std::string>{
                                  "speech: this mod draws every mod's speech lines",
                                  "speech: movie loaded (this mod draws every mod's speech lines)",
                                  "speech: ped " + p + " line shown as Bubble (10.1 m, on screen true, line of sight "
                                                       "Some(true))",
                                  "speech: movie ready (set up: Ok(Int(2)), empty frame: Ok(Int(0)))",
                                  "speech: drawing 1 line(s)",
                                  "speech: 1 line(s) being said, 0 waiting, 1 drawn (bubble steps skipped: 0 off "
                                  "screen, 0 covered, 0 far, 0 fading); frame: \"b\\t960\\t306\\t90\\t100\\t16728128\\t"
                                  "200\\t70\\t22\\tAda\\tHello there friend\"",
                              }));

    // The line ends at 1000 + 2600 ms: the movie gets the empty frame.
    steps(2250, 4000);
    EXPECT_EQ(last_frame(), "");
}

TEST_F(SpeechRender, ScalesByDistanceAndByTheUiSize) {
    // Heads 5, 10 and 20 m away (the camera at head height).
    g.camera.first.position = {0, 0, 1.7f};
    Ped near = stand(-2, 5 * 0.98f);
    Ped mid = stand(0, 10);
    Ped far = stand(4, 20);
    say(near, "Hi", 1000);
    say(mid, "Hi", 1000);
    say(far, "Hi", 1000);
    steps(1000, 2000);
    // Nearest first; the near head is at 5.39 m, the far one at 20.4 m.
    std::string f = last_frame();
    std::vector<std::string> rows;
    for (size_t at = 0; at <= f.size();) {
        size_t end = f.find('\n', at);
        if (end == std::string::npos) end = f.size();
        rows.push_back(f.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(rows.size(), 3u) << f;
    auto scale_of = [](const std::string& row) {
        size_t a = 0;
        for (int i = 0; i < 3; ++i) a = row.find('\t', a) + 1;
        return row.substr(a, row.find('\t', a) - a);
    };
    EXPECT_EQ(scale_of(rows[0]), "100");
    EXPECT_EQ(scale_of(rows[1]), "90");
    EXPECT_EQ(scale_of(rows[2]), "75");
}

TEST_F(SpeechRender, ATwiceAsTallUiDoublesTheBoxes) {
    g.movie_system.set_movie_size(g.movie_system.scene_movie(sim::MovieSystem::kGameSceneId), 3840, 2160);
    Ped ada = stand(0, 5);  // 5.28 m: no distance step
    say(ada, "Hi", 1000);
    Ped bo = stand(0, -10);  // behind the camera
    say(bo, "Behind you", 1000, 2);
    steps(1000, 2000);
    // u = 2: the bubble at 200 %, the subtitle centred on 3840 at 82 % of
    // 2160, and the screen point on the 3840 by 2160 screen.
    EXPECT_EQ(last_frame(),
              "b\t1920\t144\t200\t100\t16728128\t64\t48\t0\t\tHi\n"
              "s\t1920\t1771\t200\t100\t16728128\t137\t48\t0\t\tBehind you");
}

TEST_F(SpeechRender, InTheFadeBandTheBubbleShowsFaintly) {
    settings.distance = 25;
    g.camera.first.position = {0, 0, 1.7f};
    Ped ada = stand(0, 24);  // the head exactly 24 m away
    say(ada, "Hi", 1000);
    steps(1000, 2000);
    // Target (25 - 24) / 5 = 0.2: alpha 20.
    EXPECT_EQ(last_frame(), "b\t960\t524\t75\t20\t16728128\t64\t48\t0\t\tHi");
}

TEST_F(SpeechRender, NineTalkingPedsGetEightBubbles) {
    std::vector<Ped> nine;
    // Side by side, the farthest first and each one nearer than the last.
    for (int i = 0; i < 9; ++i) nine.push_back(stand(-4.0f + i, 20.0f - i));
    for (size_t i = 0; i < nine.size(); ++i) say(nine[i], "Line " + std::to_string(i), 1000, 1, "", 10);
    // At the game's frame rate: two sight tests a frame reach every line.
    steps(1000, 3000, 16);
    std::string f = last_frame();
    int bubbles = 0;
    for (size_t at = 0; at < f.size(); at = f.find('\n', at) + 1) {
        EXPECT_EQ(f[at], 'b');
        ++bubbles;
        if (f.find('\n', at) == std::string::npos) break;
    }
    EXPECT_EQ(bubbles, 8) << f;
    // The farthest (the first) is the one left out; the nearest comes first.
    EXPECT_EQ(f.find("Line 0"), std::string::npos);
    EXPECT_EQ(f.rfind("b\t", 0), 0u);
    EXPECT_NE(f.find("Line 8"), std::string::npos);
    EXPECT_LT(f.find("Line 8"), f.find("Line 7"));
}

TEST_F(SpeechRender, SightTestsAreTwoPerStepAndEachLineEvery400Ms) {
    std::vector<Ped> three = {stand(-3, 10), stand(0, 10), stand(3, 10)};
    for (size_t i = 0; i < three.size(); ++i) say(three[i], "Line " + std::to_string(i), 1000);
    step(1000);
    EXPECT_EQ(crowd.rays.rays().size(), 2u);
    step(1100);
    EXPECT_EQ(crowd.rays.rays().size(), 3u);  // the third line's first test
    step(1300);
    EXPECT_EQ(crowd.rays.rays().size(), 3u);  // nobody tested 400 ms ago yet
    step(1400);
    EXPECT_EQ(crowd.rays.rays().size(), 5u);  // the first two again, the third waits
    step(1500);
    EXPECT_EQ(crowd.rays.rays().size(), 6u);
    // Each ray from the camera to 0.25 m over the head.
    const auto& r = crowd.rays.rays()[0];
    EXPECT_EQ(r.from, (game::Vec3{0, 0, 0}));
    EXPECT_EQ(r.to, (game::Vec3{-3, 10, 1.95f}));
}

TEST_F(SpeechRender, ACoveredHeadFadesItsBubbleAfterTheSecondCoveredAnswer) {
    Ped ada = stand(0, 10);
    bool wall = false;
    crowd.rays.decide = [&](const sim::ShapeTests::Ray& ray) {
        sim::ShapeTests::Outcome o;
        o.hit = wall;
        o.point = {ray.to.x, ray.to.y * 0.5f, ray.to.z};  // half way: a wall
        return o;
    };
    say(ada, "Hello", 1000, 1, "", 10);
    steps(1000, 2000);
    const std::string shown = "b\t960\t306\t90\t100\t16728128\t75\t48\t0\t\tHello";
    ASSERT_EQ(last_frame(), shown);

    wall = true;
    step(2400);  // one covered answer is forgiven
    EXPECT_EQ(last_frame(), shown);
    step(2800);  // the second one hides it
    EXPECT_EQ(last_frame(), "");
    wall = false;
    step(3200);
    EXPECT_EQ(last_frame(), shown);

    std::string p = hex(ada.address);
    EXPECT_EQ(test::count(lines(), "speech: ped " + p + " out of sight (covered)"), 1);
    EXPECT_EQ(test::count(lines(), "speech: ped " + p + " back in sight"), 1);

    // A hit within 0.6 m of the ray's end is the head itself.
    crowd.rays.decide = [](const sim::ShapeTests::Ray& ray) {
        sim::ShapeTests::Outcome o;
        o.hit = true;
        o.point = {ray.to.x, ray.to.y - 0.5f, ray.to.z};
        return o;
    };
    steps(3600, 4400, 400);
    EXPECT_EQ(last_frame(), shown);
}

TEST_F(SpeechRender, ThreeSubtitlesShowTheTwoThatMatterTheNewerAtTheBottom) {
    Ped ada = stand(-1, -10), bo = stand(0, -10), cy = stand(1, -10);  // all behind the camera
    say(ada, "Hello", 1000, 2, "Ada");
    say(bo, "Over here", 1100, 1, "Bo");
    say(cy, "Me too", 1200, 2, "Cy");
    steps(1200, 2000);
    // Ada and Cy (priority 2); Cy is newer: at 885 (82 % of 1080); Ada 6 + 70
    // above it.
    EXPECT_EQ(last_frame(),
              "s\t960\t885\t100\t100\t16728128\t93\t70\t22\tCy\tMe too\n"
              "s\t960\t809\t100\t100\t16728128\t75\t70\t22\tAda\tHello");
}

TEST_F(SpeechRender, TwoBubblesSideBySideAreStacked) {
    Ped nearer = stand(-0.1f, 6);
    Ped farther = stand(0.1f, 6.5f);
    say(farther, "Hi", 1000);
    say(nearer, "Hi", 1000);
    steps(1000, 2000);
    // The nearer at its head (y 150); the farther moved up to 4 above the
    // nearer's box (150.1 - 60 - 4).
    EXPECT_EQ(last_frame(),
              "b\t940\t150\t100\t100\t16728128\t64\t48\t0\t\tHi\n"
              "b\t977\t86\t100\t100\t16728128\t64\t48\t0\t\tHi");
}

TEST_F(SpeechRender, APausedGameHidesTheLinesAndSaysSoOnce) {
    Ped ada = stand(0, 10);
    say(ada, "Hello", 1000, 1, "", 10);
    steps(1000, 2000);
    ASSERT_NE(last_frame(), "");

    // The timer stands still from here on: the first check sees it move
    // once more (2250), then 250 ms of standing still are not yet a pause,
    // 500 are.
    timer_runs = false;
    steps(2250, 2500);
    EXPECT_NE(last_frame(), "");
    steps(2750, 3500);
    EXPECT_EQ(last_frame(), "");
    EXPECT_EQ(test::count(lines(), "speech: hidden (game paused)"), 1);
    // The line kept its time meanwhile; it is still being said.
    ASSERT_TRUE(board.speakers()[0].current.has_value());

    timer_runs = true;
    step(3750);
    step(4000);
    EXPECT_EQ(test::count(lines(), "speech: screen clear: lines shown"), 1);
    EXPECT_NE(last_frame(), "");
}

// Why lines are hidden is looked at every 250 ms while there are lines: a
// cutscene that begins just after a check hides them at the next, not
// before.
TEST_F(SpeechRender, TheScreenIsCheckedEvery250Ms) {
    Ped ada = stand(0, 10);
    say(ada, "Hello", 1000, 1, "", 10);
    steps(1000, 2000);
    ASSERT_NE(last_frame(), "");
    g.blocking.set_object(0, 2, 0);
    step(2249);
    EXPECT_NE(last_frame(), "");
    step(2250);
    EXPECT_EQ(last_frame(), "");
    EXPECT_EQ(test::count(lines(), "speech: hidden (cutscene)"), 1);
}

// A ped whose head bone can't be read: the head is taken 0.7 m above the
// ped's position, and the bubble's tail 0.32 m above that, at
// 540 x (1 - 1.02 / 4.6631) = 421.
TEST_F(SpeechRender, WithoutAHeadBoneTheHeadIsTakenAboveThePedsPosition) {
    Ped ada = stand(0, 10);
    crowd.skeletons.give(ada.address, {{0x0000A1B2, 0, 0, 0, 0}});
    say(ada, "Hi", 1000);
    steps(1000, 2000);
    EXPECT_EQ(last_frame(), "b\t960\t421\t90\t100\t16728128\t64\t48\t0\t\tHi");
}

// A peer's size of any magnitude, infinite or not a number, as its event
// brings it: the box is drawn within the scale's bounds, 25 to 400 %.
TEST_F(SpeechRender, AHostileSizeFromAPeerIsDrawnWithinTheScaleBounds) {
    struct Case {
        double size;
        const char* scale;
    } cases[] = {
        {1e18, "400"}, {1e300, "400"}, {INFINITY, "400"}, {-1e300, "25"}, {-INFINITY, "25"}, {NAN, "25"},
    };
    u64 now = 1000;
    for (const Case& c : cases) {
        Ped p = stand(0, 10);
        const bus::Value values[] = {
            bus::Value::of_integer(1),        bus::Value::of_text("say"),     bus::Value::of_integer(p.address),
            bus::Value::of_integer(p.handle), bus::Value::of_text("Hi"),      bus::Value::of_number(0),
            bus::Value::of_text(""),          bus::Value::of_integer(255),    bus::Value::of_integer(1),
            bus::Value::of_integer(1),        bus::Value::of_number(c.size),
        };
        board.handle_event("peer", values, settings, now);
        steps(now, now + 1000);
        std::string frame = last_frame();
        std::vector<std::string> fields;
        for (size_t at = 0;;) {
            size_t tab = frame.find('\t', at);
            fields.push_back(frame.substr(at, tab == std::string::npos ? tab : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        ASSERT_EQ(fields.size(), 11u) << c.size << ": " << frame;
        EXPECT_EQ(fields[3], c.scale) << c.size;
        (void)board.clear(p.address, p.handle, now + 1000);
        now += 2000;
    }
}

TEST_F(SpeechRender, BehindTheCameraAnAmbientLineIsHiddenAndAPriorityTwoLineIsASubtitle) {
    Ped bo = stand(0, -10);
    ASSERT_EQ(say(bo, "Nice weather", 1000, 0), (SayOutcome{SayOutcome::Kind::Started, {}}));
    steps(1000, 2000);
    EXPECT_EQ(last_frame(), "");
    EXPECT_TRUE(crowd.subtitles.shown.empty());
    std::string p = hex(bo.address);
    EXPECT_EQ(test::count(lines(), "speech: ped " + p +
                                       " line shown as Hidden (10.1 m, on screen false, line of sight None)"),
              1);

    ASSERT_EQ(say(bo, "Look out!", 2100, 2), (SayOutcome{SayOutcome::Kind::Interrupted, {}}));
    steps(2100, 3000);
    EXPECT_EQ(last_frame(), "s\t960\t885\t100\t100\t16728128\t119\t48\t0\t\tLook out!");
    EXPECT_EQ(test::count(lines(), "speech: ped " + p +
                                       " line shown as Subtitle (10.1 m, on screen false, line of sight None)"),
              1);
}

TEST_F(SpeechRender, WithoutAMovieLinesGoToTheGamesSubtitles) {
    g.movie_system.set_ui_up(false);
    Ped ada = stand(0, 10);
    say(ada, " Hello\tthere ", 1000, 1, " Ada ");
    step(1000);
    EXPECT_EQ(test::count(lines(), "speech: no movie (the game's UI isn't up yet); lines go to the game's subtitles"),
              1);
    ASSERT_EQ(crowd.subtitles.shown.size(), 1u);
    EXPECT_EQ(crowd.subtitles.shown[0].text, "Ada: Hello there");
    // "Hello\tthere" and the spaces: 13 characters, 2.215 s.
    EXPECT_EQ(crowd.subtitles.shown[0].duration_ms, 2215u);
    steps(1250, 2000);
    EXPECT_EQ(crowd.subtitles.shown.size(), 1u);  // shown once for the line's life
    EXPECT_TRUE(g.movie_system.invokes_of("root.speech_frame").empty());

    // When the line ends, its subtitle goes.
    steps(2250, 3500);
    EXPECT_EQ(crowd.subtitles.removed, (std::vector<u32>{crowd.subtitles.shown[0].id}));
    EXPECT_EQ(crowd.subtitles.misuse, 0);
}

TEST_F(SpeechRender, AGameNotUpYetIsAskedAgainEveryFiveSecondsTheLinesGoingToItsSubtitles) {
    // A loading screen: the game's UI is there, its movie loader is not.
    g.movie_system.set_loader_up(false);
    Ped ada = stand(0, 10);
    // A line every five seconds for 70 s, each said for four; every try
    // begins with the adoption scan under the UI lock.
    std::vector<u64> tries;
    for (u64 t = 1000; t <= 71000; t += 250) {
        if ((t - 1000) % 5000 == 0) say(ada, "Line " + std::to_string(t / 1000), t, 1, "Ada", 4.0f);
        int before = g.movie_system.ui_lock_entries;
        step(t);
        if (g.movie_system.ui_lock_entries != before) tries.push_back(t);
    }
    std::vector<u64> want;
    for (u64 t = 1000; t <= 71000; t += 5000) want.push_back(t);
    EXPECT_EQ(tries, want);
    // The failure is written once a minute, not at every try.
    EXPECT_EQ(test::count(lines(), "speech: no movie (the game's movie loader isn't up yet); lines go to the game's "
                                   "subtitles"),
              2);
    ASSERT_EQ(crowd.subtitles.shown.size(), want.size());
    EXPECT_EQ(crowd.subtitles.shown[0].text, "Ada: Line 1");
    EXPECT_TRUE(g.movie_system.movies_made.empty());

    // Up: the next line's step loads the movie, under the first slot still.
    g.movie_system.set_loader_up(true);
    say(ada, "Now in a bubble", 76000, 1, "Ada", 4.0f);
    steps(76000, 77000);
    EXPECT_EQ(test::count(lines(), "speech: movie loaded (this mod draws every mod's speech lines)"), 1);
    EXPECT_NE(g.movie_system.scene(0x4F525758), 0u);
    EXPECT_NE(last_frame().find("Now in a bubble"), std::string::npos) << last_frame();
    EXPECT_EQ(crowd.subtitles.shown.size(), want.size());
    EXPECT_EQ(crowd.subtitles.misuse, 0);
    EXPECT_EQ(g.movie_system.misuse, 0);
}

TEST_F(SpeechRender, AMovieThatCantBeShownSendsTheLinesToTheGamesSubtitles) {
    Ped ada = stand(0, 10);
    say(ada, "Hello", 1000, 1, "\xE2\x98\x85 Ada");  // the name's own symbol is text here
    steps(1000, 1500);
    // The display object for the show is the next thing the game allocates.
    g.movie_system.fail_allocation(1);
    step(1750);
    EXPECT_EQ(test::count(lines(), "speech: movie can't be shown (out of memory); lines go to the game's subtitles"),
              1);
    ASSERT_EQ(crowd.subtitles.shown.size(), 1u);
    EXPECT_EQ(crowd.subtitles.shown[0].text, "\xE2\x98\x85 Ada: Hello");
    EXPECT_EQ(crowd.subtitles.shown[0].duration_ms, 2000u - 750u);
    // While the movie was merely not ready, nothing was shown; after the
    // give-up, no frame goes to it.
    steps(2000, 2500);
    EXPECT_EQ(crowd.subtitles.shown.size(), 1u);
    EXPECT_EQ(frames(), (std::vector<std::string>{""}));  // the set-up's empty frame only
}

TEST_F(SpeechRender, SightTestsLookPastThePlayerAndThePedsOwnCar) {
    Ped player = stand(0, 2);
    w.game().put<u64>(0xAB56E38, player.address);
    // Ada sits in her car; Bo stands behind someone else's.
    Ped ada = stand(-2, 10), bo = stand(2, 10);
    u64 her_car = crowd.vehicles.spawn(), other_car = crowd.vehicles.spawn();
    crowd.peds.put<u32>(ada.address, 0x9C, 7);  // the ped id the game's seat records go by
    crowd.records.seat_by_task(7, her_car);
    u64 her_car_handle = crowd.handles.give(her_car), other_car_handle = crowd.handles.give(other_car);
    crowd.rays.decide = [&](const sim::ShapeTests::Ray& ray) {
        sim::ShapeTests::Outcome o;
        o.hit = true;
        o.point = {ray.to.x, ray.to.y - 3, ray.to.z};  // 3 m short of the head
        o.entity[0] = ray.to.x < 0 ? her_car_handle : other_car_handle;
        o.entity[1] = 1;
        return o;
    };
    say(ada, "Hello", 1000, 1, "", 10);
    say(bo, "Hello", 1000, 1, "", 10);
    step(1000);
    ASSERT_EQ(crowd.rays.rays().size(), 2u);
    for (const auto& ray : crowd.rays.rays()) {
        EXPECT_EQ(ray.ignore[0], crowd.handles.handle_of(player.address));
        EXPECT_NE(ray.ignore[0], 0u);
    }
    EXPECT_EQ(test::count(lines(), "speech: ped " + hex(ada.address) +
                                       " line shown as Bubble (10.3 m, on screen true, line of sight Some(true))"),
              1);
    // Bo's line is not seen: a subtitle, as its priority asks.
    EXPECT_EQ(test::count(lines(), "speech: ped " + hex(bo.address) +
                                       " line shown as Subtitle (10.3 m, on screen true, line of sight Some(false))"),
              1);
}

TEST_F(SpeechRender, AFrameTheMovieRefusesIsLoggedOnceAndOfferedAgain) {
    Ped ada = stand(0, 10);
    say(ada, "Hello", 1000, 1, "", 10);
    g.movie_system.answer("root.speech_frame", {false, 0, 0, {}});
    steps(1000, 2250);
    const std::string frame = "b\t960\t306\t90\t100\t16728128\t75\t48\t0\t\tHello";
    EXPECT_EQ(test::count(lines(), "speech: movie ready (set up: Ok(Int(2)), empty frame: Err(Failed(\"the movie has "
                                   "no such function or variable\")))"),
              1);
    EXPECT_EQ(test::count(lines(), "speech: the movie didn't take the frame: failed: the movie has no such function or "
                                   "variable (Ok(Undefined)); frame \"b\\t960\\t306\\t90\\t100\\t16728128\\t75\\t48\\t"
                                   "0\\t\\tHello\""),
              1);
    // Offered at every step since the set-up (1750, 2000, 2250), after the
    // set-up's empty frame.
    EXPECT_EQ(frames(), (std::vector<std::string>{"", frame, frame, frame}));

    g.movie_system.forget_answer("root.speech_frame");
    steps(2500, 3000);
    EXPECT_EQ(frames().size(), 5u);  // taken once, then unchanged
    EXPECT_EQ(last_frame(), frame);
    EXPECT_EQ(test::count(lines(), "speech: drawing 1 line(s)"), 1);
}

TEST_F(SpeechRender, AFrameTheMovieFailsOnIsLoggedWithItsError) {
    Ped ada = stand(0, 10);
    say(ada, "Hello", 1000);
    g.movie_system.answer("root.speech_frame", {true, 3, 0xFFFFFFFF, {}});
    g.movie_system.answer("root.speech_error", {true, 6, 0, "error 1009"});
    steps(1000, 2250);
    EXPECT_EQ(test::count(lines(), "speech: the movie failed on the frame: Ok(Str(\"error 1009\")); frame "
                                   "\"b\\t960\\t306\\t90\\t100\\t16728128\\t75\\t48\\t0\\t\\tHello\""),
              1);
    EXPECT_EQ(test::count(lines(), "speech: drawing 1 line(s)"), 0);
    EXPECT_EQ(frames().size(), 4u);
}

TEST_F(SpeechRender, APedThatIsGoneIsClearedAsByClear) {
    Ped ada = stand(0, 10);
    settings.ambient = true;
    say(ada, "Hello", 1000);
    steps(1000, 2000);
    ASSERT_NE(last_frame(), "");
    crowd.peds.remove(ada.address);
    step(2250);
    EXPECT_FALSE(board.speakers()[0].current.has_value());
    step(2500);
    EXPECT_EQ(last_frame(), "");
}

TEST_F(SpeechRender, TheSummaryComesEveryTenSeconds) {
    Ped ada = stand(0, 10);
    Ped bo = stand(0, -10);
    say(ada, std::string(200, 'a'), 1000);  // 9 s
    say(ada, "again", 1100);                // waits behind it
    say(bo, "Shh", 1000, 0);                // ambient and behind: hidden
    auto summaries = [&] {
        std::vector<std::string> out;
        for (const std::string& l : lines())
            if (l.find(" line(s) being said, ") != std::string::npos) out.push_back(l);
        return out;
    };
    steps(1000, 11500);
    std::vector<std::string> first = summaries();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].rfind("speech: 2 line(s) being said, 1 waiting, 1 drawn (bubble steps skipped: 0 off screen, 0 "
                             "covered, 0 far, 0 fading); frame: \"b\\t960\\t",
                             0),
              0u)
        << first[0];
    // Ten seconds after the first (at 1750): the long line ended at 10000,
    // "again" is said since 10500, a step in which it had only begun to
    // fade in.
    step(11750);
    std::vector<std::string> second = summaries();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[1],
              "speech: 1 line(s) being said, 0 waiting, 1 drawn (bubble steps skipped: 0 off screen, 0 covered, 0 "
              "far, 1 fading); frame: \"b\\t960\\t306\\t90\\t100\\t16728128\\t80\\t48\\t0\\t\\tagain\"");
}


TEST_F(SpeechRender, EveryChangeToWhatABoxIsMadeOfReachesTheMovie) {
    Ped ada = stand(0, 10);
    say(ada, "Hello there friend", 1000, 1, "", 30);
    steps(1000, 2000);
    const std::string at_ada = "b\t960\t306\t90\t100\t16728128\t";
    ASSERT_EQ(last_frame(), at_ada + "200\t48\t0\t\tHello there friend");

    // Each change from one frame to the next, on top of the ones before it.
    // The widths are the fonts': "Hi" 20.6 px, "\u2605 Ada" in bold 58.0,
    // the long text 441.1 on one line and 332.3 for its first 32
    // characters; a line is 23.4 px high, the name 22, the padding 24.
    CurrentLine& line = *board.speakers()[0].current;
    const std::string star_ada = "\xE2\x98\x85 Ada";
    const std::string both = "Only from the bridge, never from\rthe water.";
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string frame;
    } cases[] = {
        {"the name", [&] { line.line.name = Text("Ada"); }, at_ada + "200\t70\t22\tAda\tHello there friend"},
        {"the symbol", [&] { line.line.symbol = U'\u2605'; },
         at_ada + "200\t70\t22\t" + star_ada + "\tHello there friend"},
        {"the text", [&] { line.line.text = Text("Hi"); }, at_ada + "82\t70\t22\t" + star_ada + "\tHi"},
        {"a text that wraps", [&] { line.line.text = Text("Only from the bridge, never from the water."); },
         at_ada + "357\t93\t22\t" + star_ada + "\t" + both},
        {"the board's size", [&] { settings.size = 2; },
         "b\t960\t306\t175\t100\t16728128\t357\t93\t22\t" + star_ada + "\t" + both},
        {"the line's size", [&] { line.line.size = 0.5f; },
         "b\t960\t306\t90\t100\t16728128\t357\t93\t22\t" + star_ada + "\t" + both},
        // A subtitle wraps at 900 px: one line.
        {"a bubble turned subtitle", [&] { line.drawing.display = Display::Subtitle; },
         "s\t960\t885\t100\t100\t16728128\t466\t70\t22\t" + star_ada +
             "\tOnly from the bridge, never from the water."},
    };
    u64 now = 2000;
    for (const Case& c : cases) {
        c.change();
        size_t sent = frames().size();
        step(now += 250);
        EXPECT_EQ(last_frame(), c.frame) << c.what;
        EXPECT_EQ(frames().size(), sent + 1) << c.what;
    }

    // A new line of the same ped, as said; the board's size is still 2.
    ASSERT_EQ(say(ada, "Look out!", now, 2), (SayOutcome{SayOutcome::Kind::Interrupted, {}}));
    steps(now + 250, now + 500);
    EXPECT_EQ(last_frame(), "b\t960\t306\t175\t100\t16728128\t119\t48\t0\t\tLook out!");
}

TEST_F(SpeechRender, LinesOnScreenWithNothingChangingAllocateNothing) {
    // Two bubbles and a subtitle, all in view, for 30 s.
    struct Talker {
        float x, y;
        const char* name;
        const char* text;
        Request request;
    } talkers[] = {
        {-4, 10, "Ada", "Have you seen the harbour at night?", Request::bubble},
        {4, 14, "Bo", "Only from the bridge, never from the water.", Request::bubble},
        {0, 12, "Cy", "Keep your voices down, both of you.", Request::subtitle},
    };
    for (const Talker& t : talkers) {
        Ped p = stand(t.x, t.y);
        SpeechLine l;
        l.text = Text(t.text);
        l.name = Text(t.name);
        l.mod = Text("other-mod");
        l.ped = p.address;
        l.handle = p.handle;
        l.secs = 30;
        l.request = t.request;
        ASSERT_EQ(board.say(static_cast<SpeechLine&&>(l), settings, 1000), (SayOutcome{SayOutcome::Kind::Started, {}}));
    }
    steps(1000, 3000);
    std::string shown = last_frame();
    ASSERT_EQ(std::count(shown.begin(), shown.end(), '\n'), 2) << shown;
    ASSERT_EQ(shown.rfind("b\t", 0), 0u) << shown;
    ASSERT_NE(shown.find("\ns\t"), std::string::npos) << shown;

    // Steps at the game's frame rate, sight tests among them; no log line is
    // written in them, so none may allocate.
    size_t sent = frames().size();
    size_t logged = lines().size();
    size_t rays_cast = crowd.rays.rays().size();
    u64 before = w.host().counters().allocs + w.host().counters().reallocs;
    steps(3016, 9000, 16);
    u64 after = w.host().counters().allocs + w.host().counters().reallocs;
    EXPECT_EQ(after - before, 0u);
    EXPECT_GT(crowd.rays.rays().size(), rays_cast);
    EXPECT_EQ(frames().size(), sent);
    EXPECT_EQ(lines().size(), logged);
}

}  // namespace
}  // namespace orvix::speech
