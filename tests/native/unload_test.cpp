// The unload a hot-reload Host performs, through the whole runtime in the
// simulated game: a copy that runs a menu and draws a speech line tears both
// down in its fixed order and leaves the bus last; afterwards the input hook
// only hands the game's call on. And the next copy, which finds the speech
// movie an earlier copy left loaded in the game, takes that movie over
// instead of loading one of its own, with the display object it is shown
// through; while a copy whose slot the next copy took back neither draws nor
// touches its movie again, at unload neither. An unload from a thread of the
// Host's is handed to the home thread when that thread still comes
// (unload_threads_test.cpp runs it on real threads), and made at once when
// it doesn't.
//
// Unload before start-up, twice, while the busy flag is held elsewhere and
// with a failing unload hook are covered with the tick (tick_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/core.h"
#include "runtime/entry.h"
#include "runtime/game/entities.h"
#include "runtime/movie/movie_host.h"
#include "sim/bus_peer.h"
#include "sim/crowd.h"
#include "tests/native/game_fixture.h"

namespace orvix {
namespace {

namespace layout = sim::bus_layout;

constexpr uptr kBus = 0x4F5256000000;

// A page with one row: enough for the menu movie to show something.
class OnePage final : public runtime::MenuProvider {
public:
    Result<runtime::Page> page(runtime::Context&, u32) override {
        runtime::Page p;
        p.title = std::string_view("Free Camera");
        p.rows.push(runtime::Row{"Speed", "8.0 m/s", "How fast", runtime::RowKind::value});
        return p;
    }
    Status on_event(runtime::Context&, runtime::PageStack&, const runtime::MenuEvent&) override {
        ++events;
        return ok();
    }
    void on_close(runtime::Context&) override { ++closes; }
    int events = 0;
    int closes = 0;
};

// The bytes of bus values as another mod writes them, tag by tag.
void put_integer(std::vector<u8>& out, i64 v) {
    out.push_back(1);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<u8>(static_cast<u64>(v) >> (8 * i)));
}
void put_number(std::vector<u8>& out, double v) {
    u64 bits;
    std::memcpy(&bits, &v, 8);
    out.push_back(2);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<u8>(bits >> (8 * i)));
}
void put_text(std::vector<u8>& out, const std::string& s) {
    out.push_back(4);
    out.push_back(static_cast<u8>(s.size()));
    out.push_back(static_cast<u8>(s.size() >> 8));
    out.insert(out.end(), s.begin(), s.end());
}
// A subtitle line (request 2) of priority 1 for the ped.
std::vector<u8> say_payload(u64 ped, i32 handle, const std::string& words) {
    std::vector<u8> p;
    put_integer(p, 1);
    put_text(p, "say");
    put_integer(p, static_cast<i64>(ped));
    put_integer(p, handle);
    put_text(p, words);
    put_number(p, 0);
    put_text(p, "Bea");
    put_integer(p, 0x00FF00);
    put_integer(p, 2);
    put_integer(p, 1);
    put_number(p, 1);
    return p;
}

// Export records the table holds for the mod in slot 0 (owner 1).
int own_exports() {
    int n = 0;
    for (u32 r = 0; r < layout::kExportCount; ++r) {
        u16 owner;
        std::memcpy(&owner, reinterpret_cast<const void*>(kBus + layout::export_record(r)), 2);
        if (owner == 1) ++n;
    }
    return n;
}

class UnloadRuntime : public test::GameFixture {
protected:
    void SetUp() override {
        g.camera.first = {{0, 0, 0}, {0, 0, 0}, 50.0f};
        mod.on_register = [this](runtime::Registration& reg) {
            mem::Box<OnePage> page = mem::boxed<OnePage>();
            page_ = page.get();
            reg.add_menu("Free Camera", mem::Box<runtime::MenuProvider>(static_cast<mem::Box<OnePage>&&>(page)));
            if (extra) extra(reg);
        };
    }

    // Starts the runtime, then another mod on the bus has a ped in view say
    // a line; the frames that follow load, set up and show the speech movie.
    void start_and_speak() {
        start();
        ASSERT_TRUE(peer.join(now_ms()));
        u64 ped = crowd.stand(0, 10);
        std::optional<runtime::EntityRef> ref = runtime::entity_at(runtime::PoolKind::ped, ped);
        ASSERT_TRUE(ref.has_value());
        peer.send("orvix.speech", say_payload(ped, static_cast<i32>(ref->handle), "Hello there"));
        frames(8);
    }
    std::vector<std::string> speech_frames(u64 movie = 0) const {
        std::vector<std::string> out;
        for (const auto& call : g.movie_system.invokes_of("root.speech_frame"))
            if (movie == 0 || call.movie == movie) out.push_back(call.args.empty() ? "<none>" : call.args[0].text);
        return out;
    }
    // A speech movie an earlier copy of this mod loaded under slot 0 and
    // showed, the last frame it handed it being `frame`; this copy then
    // starts with every slot free, as a freshly mapped one does.
    void earlier_copy_left_its_movie(runtime::movie::Handle& earlier, const std::string& frame) {
        ASSERT_EQ(runtime::movie::get_speech_movie(earlier), "");
        g.movie_system.advance_frames(3);
        ASSERT_EQ(runtime::movie::show(earlier), "");
        const runtime::movie::Arg text[] = {runtime::movie::Arg::text(frame)};
        ASSERT_TRUE(runtime::movie::call(earlier.game_movie, earlier.game_ui, "root.speech_frame", text));
        runtime::movie::reset_for_tests();
    }

    // The Runtime record, which stays after an unload emptied it.
    runtime::Runtime& rt_record() { return *runtime::runtime_record(); }

    sim::Crowd crowd{w.game(), g.commands};
    sim::BusPeer peer{kBus, "peer"};
    test::TestMod mod;
    OnePage* page_ = nullptr;
    std::function<void(runtime::Registration&)> extra;
};

// What the game and the bus showed at one moment of the tear-down.
struct Moment {
    std::string at;
    size_t menu_hides;
    size_t speech_displays_hidden;
    int exports;
    bool operator==(const Moment&) const = default;
};
void PrintTo(const Moment& m, std::ostream* os) {
    *os << "{" << m.at << ", menu hides " << m.menu_hides << ", speech hidden " << m.speech_displays_hidden
        << ", exports " << m.exports << "}";
}

TEST_F(UnloadRuntime, MenusUpdateLastThenTheSpeechMovieGoesThenTheExportsLeave) {
    std::vector<Moment> seen;
    auto moment = [&](std::string at) {
        seen.push_back({std::move(at), g.movie_system.invokes_of("root.orvix_hide").size(),
                        g.movies.taken_out.size(), own_exports()});
    };
    extra = [&](runtime::Registration& reg) {
        reg.add_unload_hook(test::unload_hook([&](runtime::Context&) -> Status {
            moment("unload hook");
            return ok();
        }));
    };
    start_and_speak();
    ASSERT_EQ(test::queue("menu"), 0);
    frames(5);
    ASSERT_EQ(g.movie_system.invokes_of("root.orvix_set").size(), 1u);
    ASSERT_EQ(rt().speech_drawing.movie.state, runtime::movie::State::Loaded);
    ASSERT_TRUE(rt().speech_drawing.movie.shown);
    std::vector<std::string> shown = speech_frames();
    ASSERT_FALSE(shown.empty());
    ASSERT_NE(shown.back(), "");
    const u32 speech_scene = rt().speech_drawing.movie.scene_id;
    const u64 speech_display = rt().speech_drawing.movie.display;
    const int exports = own_exports();
    ASSERT_GE(exports, 2);  // the menu's entry and `speech_host` at least
    ASSERT_TRUE(g.movies.taken_out.empty());

    // The speech movie's scene is looked up, under the UI lock, only to
    // take the movie out of it; its display object goes off screen after
    // that, once no newer copy can adopt the movie any more.
    g.movie_system.before_find = [&](uint32_t id) {
        if (id == speech_scene) moment("speech scene emptied");
    };
    EXPECT_EQ(orvix_unload(), 0);
    g.movie_system.before_find = nullptr;
    moment("returned");

    EXPECT_EQ(seen, (std::vector<Moment>{
                        {"unload hook", 0, 0, exports},
                        {"speech scene emptied", 1, 0, exports},
                        {"returned", 1, 1, 0},
                    }));
    EXPECT_EQ(g.movies.taken_out, (std::vector<uint64_t>{speech_display}));
    EXPECT_EQ(g.movie_system.scene_movie(speech_scene), 0u);
    EXPECT_EQ(page_->events, 0);
    EXPECT_EQ(page_->closes, 0);
    EXPECT_EQ(g.movie_system.misuse, 0);
    EXPECT_EQ(g.movie_system.ui_lock_depth, 0);

    // Frames after it draw nothing more: no frame text, no menu view.
    size_t invokes = g.movie_system.invokes.size();
    frames(5);
    EXPECT_EQ(g.movie_system.invokes.size(), invokes);
}

// Without the game's UI the line went to the game's own subtitles: at
// unload it stops, and that subtitle leaves the screen with it.
TEST_F(UnloadRuntime, TheLinesStopAndTheGamesSubtitlesTheyShowedGo) {
    g.movie_system.set_ui_up(false);
    start_and_speak();
    ASSERT_EQ(crowd.subtitles.shown.size(), 1u);
    ASSERT_EQ(crowd.subtitles.on_screen(), (std::vector<std::string>{"Bea: Hello there"}));
    ASSERT_TRUE(crowd.subtitles.removed.empty());
    EXPECT_EQ(orvix_unload(), 0);
    EXPECT_EQ(crowd.subtitles.removed, (std::vector<uint32_t>{crowd.subtitles.shown[0].id}));
    EXPECT_TRUE(crowd.subtitles.on_screen().empty());
    EXPECT_TRUE(rt_record().speech.speakers().empty());
    EXPECT_EQ(crowd.subtitles.misuse, 0);
}

// The game's own handler, as the Host points the link table at it.
struct Handed {
    u64 a = 0, b = 0, c = 0, d = 0;
    int calls = 0;
} g_handed;
ORVIX_WINAPI u64 game_cheat_input(u64 a, u64 b, u64 c, u64 d) {
    g_handed = {a, b, c, d, g_handed.calls + 1};
    return 0x600D;
}

TEST_F(UnloadRuntime, AfterItTheInputHookOnlyHandsTheCallToTheGame) {
    start_and_speak();
    EXPECT_EQ(orvix_unload(), 0);
    std::vector<std::string> before = test::log_lines(w);
    size_t invokes = g.movie_system.invokes.size();
    u64 saved = ORVIX_LINK.game_handler;
    g_handed = {};
    ORVIX_LINK.game_handler = reinterpret_cast<u64>(&game_cheat_input);
    using Hook = ORVIX_WINAPI u64 (*)(u64, u64, u64, u64);
    for (int i = 1; i <= 3; ++i) {
        w.host().advance_ms(16);
        EXPECT_EQ(reinterpret_cast<Hook>(&orvix_input_hook)(0x11 * i, 0x22, 0x33, 0x44), 0x600Du);
        EXPECT_EQ(g_handed.calls, i);
        EXPECT_EQ(g_handed.a, 0x11u * i);
        EXPECT_EQ(g_handed.b, 0x22u);
        EXPECT_EQ(g_handed.c, 0x33u);
        EXPECT_EQ(g_handed.d, 0x44u);
    }
    ORVIX_LINK.game_handler = saved;
    EXPECT_EQ(test::queue("menu"), -2);
    EXPECT_EQ(orvix_unload(), 1);
    EXPECT_EQ(test::log_lines(w), before);
    EXPECT_EQ(g.movie_system.invokes.size(), invokes);
    EXPECT_EQ(runtime::state_tag(), runtime::StateTag::inactive);
}

// A copy that was never unloaded (its Host lost it) left its speech movie in
// the game; this copy finds it in the first slot's scene and draws through it.
TEST_F(UnloadRuntime, ASpeechMovieAnEarlierCopyLeftIsTakenOver) {
    runtime::movie::Handle earlier;
    ASSERT_EQ(runtime::movie::get_speech_movie(earlier), "");
    g.movie_system.advance_frames(3);
    ASSERT_EQ(g.movie_system.files_made.size(), 1u);
    // This copy starts with every slot free, as a freshly mapped one does.
    runtime::movie::reset_for_tests();

    start_and_speak();
    const runtime::movie::Handle& h = rt().speech_drawing.movie;
    EXPECT_EQ(h.state, runtime::movie::State::Adopted);
    EXPECT_EQ(h.game_movie, earlier.game_movie);
    EXPECT_EQ(h.speech_slot, std::optional<u32>(0));
    EXPECT_EQ(h.scene_id, earlier.scene_id);
    // No second movie was made, and the line went to the earlier one.
    EXPECT_EQ(g.movie_system.files_made.size(), 1u);
    std::vector<std::string> to_earlier;
    for (const auto& call : g.movie_system.invokes_of("root.speech_frame"))
        if (call.movie == earlier.game_movie && !call.args.empty()) to_earlier.push_back(call.args[0].text);
    ASSERT_FALSE(to_earlier.empty());
    EXPECT_NE(to_earlier.back().find("Hello there"), std::string::npos) << to_earlier.back();
    EXPECT_TRUE(h.shown);
    EXPECT_EQ(g.movie_system.misuse, 0);
}

// An earlier copy left its speech movie on screen (its Host dropped it, or
// mapped this copy first): this copy goes on with the display object that
// shows it, so that the movie is drawn once, not twice over itself.
TEST_F(UnloadRuntime, ATakenOverMovieIsShownThroughTheDisplayObjectThatShowedIt) {
    runtime::movie::Handle earlier;
    earlier_copy_left_its_movie(earlier, "b\t960\t306\t90\t100\t255\t64\t48\t0\t\tOld");
    ASSERT_EQ(g.movie_system.displays_showing(earlier.game_movie), 1);
    const size_t displays_made = g.movie_system.displays_made.size();

    start_and_speak();
    const runtime::movie::Handle& h = rt().speech_drawing.movie;
    ASSERT_EQ(h.state, runtime::movie::State::Adopted);
    EXPECT_EQ(h.game_movie, earlier.game_movie);
    EXPECT_EQ(h.display, earlier.display);
    EXPECT_EQ(g.movie_system.displays_made.size(), displays_made);
    EXPECT_EQ(g.movie_system.displays_showing(earlier.game_movie), 1);
    std::vector<std::string> frames = speech_frames(earlier.game_movie);
    ASSERT_FALSE(frames.empty());
    EXPECT_NE(frames.back().find("Hello there"), std::string::npos) << frames.back();
    EXPECT_EQ(g.movie_system.misuse, 0);
}

// A copy that took its bus slot back from an earlier copy of the mod takes
// over the speech movie that copy left on screen at its first step, before
// it has a line of its own: the earlier copy's last frame does not stay
// frozen there.
TEST_F(UnloadRuntime, ACopyThatTookItsSlotBackEmptiesTheMovieTheEarlierCopyLeftAtOnce) {
    runtime::movie::Handle earlier;
    earlier_copy_left_its_movie(earlier, "b\t960\t306\t90\t100\t255\t64\t48\t0\t\tOld");
    ASSERT_TRUE(sim::BusPeer::create_region(kBus));
    sim::BusPeer before{kBus, "test-mod"};
    before.occupy(0, 1, now_ms());

    start();
    frames(3);
    EXPECT_EQ(sim::BusPeer::slot_generation(kBus, 0), 2u);
    EXPECT_EQ(rt().speech_drawing.movie.state, runtime::movie::State::Adopted);
    EXPECT_EQ(rt().speech_drawing.movie.display, earlier.display);
    std::vector<std::string> frames = speech_frames(earlier.game_movie);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames.back(), "");
    EXPECT_EQ(g.movie_system.displays_showing(earlier.game_movie), 1);
    EXPECT_EQ(test::count(lines(), "speech: took over the movie an earlier copy of this mod left"), 1);
    EXPECT_EQ(g.movie_system.files_made.size(), 1u);
    EXPECT_EQ(g.movie_system.misuse, 0);
}

// The next copy of this mod takes the bus slot back (and publishes its own
// `speech_host`) while this copy still ticks, as under a Host that chains
// both: this copy is no longer elected, draws nothing more into the movie,
// not even the empty frame, and its unload leaves the movie, its scene and
// its display object to the next copy, which may have adopted them.
TEST_F(UnloadRuntime, ACopyWhoseSlotTheNextCopyTookLeavesItsSpeechMovieToIt) {
    start_and_speak();
    const runtime::movie::Handle& h = rt().speech_drawing.movie;
    ASSERT_TRUE(h.shown);
    const u64 movie = h.game_movie;
    const u32 scene = h.scene_id;
    ASSERT_NE(speech_frames(movie).back().find("Hello there"), std::string::npos);

    sim::BusPeer next{kBus, "test-mod"};
    next.occupy(0, 2, now_ms());
    ASSERT_TRUE(next.publish(5, "speech_host", "1"));
    const size_t frames_before = speech_frames(movie).size();
    u64 ped = crowd.stand(1, 12);
    std::optional<runtime::EntityRef> ref = runtime::entity_at(runtime::PoolKind::ped, ped);
    ASSERT_TRUE(ref.has_value());
    peer.send("orvix.speech", say_payload(ped, static_cast<i32>(ref->handle), "Another one"));
    frames(70);  // past the next election, a second on
    EXPECT_EQ(speech_frames(movie).size(), frames_before);
    EXPECT_FALSE(rt().speech.draws());

    const size_t taken_out = g.movies.taken_out.size();
    EXPECT_EQ(orvix_unload(), 0);
    EXPECT_EQ(g.movies.taken_out.size(), taken_out);
    EXPECT_EQ(g.movie_system.scene_movie(scene), movie);
    EXPECT_EQ(g.movie_system.displays_showing(movie), 1);
    EXPECT_EQ(speech_frames(movie).size(), frames_before);
    EXPECT_EQ(g.movie_system.misuse, 0);
}

// Unloaded from a thread that is not the home thread: handed over only while
// the home thread still comes, made at once when the next copy has taken the
// slot back (the Host led the game's handler to it) or the home thread has
// not ticked for over 500 ms, and made on the calling thread after 1000 ms
// of waiting when the home thread does not come after all.
struct HandOverCase {
    const char* what;
    u64 home_silent_ms;
    bool superseded;
    bool waits;
};
void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.what; }

class UnloadHandOver : public UnloadRuntime, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(UnloadHandOver, AnotherThreadsUnloadWaitsOnlyForAHomeThreadThatStillComes) {
    const HandOverCase& c = GetParam();
    start();
    frames(2);
    if (c.superseded) {
        sim::BusPeer next{kBus, "test-mod"};
        next.occupy(0, sim::BusPeer::slot_generation(kBus, 0) + 1, now_ms());
    }
    w.host().advance_ms(c.home_silent_ms);
    // Sleeps that last a timer tick each, and move the clock as they do.
    w.host().on_sleep = [](uint32_t) { sim::Host::get().advance_ms(16); };
    const u64 sleeps = w.host().sleep_calls();
    const u64 from = now_ms();
    w.host().set_thread(0xBEEF);
    EXPECT_EQ(orvix_unload(), 0);
    w.host().set_thread(0);
    w.host().on_sleep = nullptr;
    if (c.waits) {
        EXPECT_GE(now_ms() - from, 1000u);
        EXPECT_LT(now_ms() - from, 1100u);
    } else {
        EXPECT_EQ(w.host().sleep_calls(), sleeps);
    }
    EXPECT_EQ(lines().back(), "unloaded");
    EXPECT_EQ(orvix_unload(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnloadHandOver,
                         ::testing::Values(HandOverCase{"home ticked 500 ms ago", 500, false, true},
                                           HandOverCase{"home ticked 501 ms ago", 501, false, false},
                                           HandOverCase{"slot taken back", 16, true, false}));

}  // namespace
}  // namespace orvix
