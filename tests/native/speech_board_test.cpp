// The speech board: durations, the rules that start, queue, interrupt or
// refuse a line, clearing, the step that ends and starts lines and drops
// idle speakers, the election of the drawer from the `speech_host` exports,
// the decoding of "orvix.speech" events, the log budget, and the game's own
// subtitles that lines shown there take with them when they go.
#include "runtime/speech/board.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "rt/bus.h"
#include "rt/log.h"
#include "sim/bus_peer.h"
#include "sim/subtitles.h"
#include "tests/native/support.h"

namespace orvix {
namespace {

using bus::Value;
using sim::BusPeer;
using speech::AfterStep;
using speech::Board;
using speech::SayOutcome;
using speech::SpeechLine;
using Kind = SayOutcome::Kind;

// The address the bus region is created at. The simulated peers and speech_step must be given this
// same value, or they would not meet in one region.
constexpr uptr kRegion = 0x4F5256000000;
// The ped that line(), speaker() and the text helpers default to; together with handle 7 it names
// the speaker a test means when it gives neither.
constexpr u64 kPed = 0x1A2B0;

SayOutcome started() { return {Kind::Started, {}}; }
SayOutcome queued() { return {Kind::Queued, {}}; }
SayOutcome interrupted() { return {Kind::Interrupted, {}}; }
SayOutcome dropped(std::string_view reason) { return {Kind::Dropped, reason}; }

// Builds a line with the fields the tests vary as arguments. Secs of 0 ask for the automatic
// length, and the mod is "talker", which clear_mod("talker") and the expected log lines count on;
// a test that needs another sender overwrites `mod` on the result.
SpeechLine line(std::string_view text, u8 priority, u64 ped = kPed, i32 handle = 7, float secs = 0) {
    SpeechLine l;
    l.text = text;
    l.name = "Anna";
    l.mod = "talker";
    l.ped = ped;
    l.handle = handle;
    l.secs = secs;
    l.priority = priority;
    return l;
}

// Drives a Board with times passed in as plain milliseconds, so nothing here waits. Time moves for
// the board only through the `now` of a call: a line past its end stays current until a step is
// made.
class SpeechBoard : public ::testing::Test {
protected:
    // The log goes into the simulated host's own folder, because speech_lines() reads it back from
    // the same World. Without opening it here the tests on logged outcomes would have nothing to
    // compare.
    void SetUp() override {
        host::set_active_link(&ORVIX_LINK);
        std::u16string path = sim::Host::to_windows(w.host().folder() / "orvix.log");
        log::open(reinterpret_cast<const u16*>(path.c_str()));
    }

    // A step without a bus: this mod draws.
    AfterStep step(u64 now) { return board.speech_step(now, std::nullopt, std::nullopt, settings); }
    // Offers a line without making a step first, so what the board answers depends on the state
    // left by the last step, say or clear. The fixture's settings go along, so a test changes a
    // rule by changing `settings` before the call.
    SayOutcome say(SpeechLine l, u64 now) { return board.say(std::move(l), settings, now); }

    // A speaker is known by address and handle together; the same address with another handle is
    // another speaker. The result points into the board's own list, so look it up again after a
    // call that may add or remove speakers. Null means no such speaker.
    const speech::Speaker* speaker(u64 ped = kPed, i32 handle = 7) const {
        for (const speech::Speaker& s : board.speakers())
            if (s.ped == ped && s.handle == handle) return &s;
        return nullptr;
    }
    // Gives an empty text both when the ped is no speaker and when it is one but says nothing. A
    // test that must tell these apart asks speaker() as well.
    std::string current_text(u64 ped = kPed, i32 handle = 7) const {
        const speech::Speaker* s = speaker(ped, handle);
        if (s == nullptr || !s->current) return "";
        return std::string(s->current->line.text.view());
    }
    // The waiting texts from the front of the queue on, which is the order they will be said in. A
    // ped that is no speaker gives an empty list, just like one with nothing waiting.
    std::vector<std::string> queue_texts(u64 ped = kPed, i32 handle = 7) const {
        std::vector<std::string> out;
        const speech::Speaker* s = speaker(ped, handle);
        if (s != nullptr)
            for (const SpeechLine& q : s->queue) out.emplace_back(q.text.view());
        return out;
    }
    // Keeps only the log lines that begin with "speech: ", so that other parts writing to the same
    // log don't upset the exact comparisons and counts.
    std::vector<std::string> speech_lines() {
        std::vector<std::string> out;
        for (const std::string& l : test::log_lines(w))
            if (l.rfind("speech: ", 0) == 0) out.push_back(l);
        return out;
    }

    // Declared before the board and so destroyed after it: the simulated host and game are still
    // there while the board goes away.
    sim::World w;
    speech::SpeechSettings settings;
    Board board;
};

// ---- Durations ----

TEST_F(SpeechBoard, ALineLastsByItsLengthItsSecsAndTheSetting) {
    // Automatic length is 1500 ms and 55 ms for each character, held between 2000 and 9000: 10
    // characters give 2050, "Hi" gives 1610 and is raised to 2000, 300 give 18000 and are cut to
    // 9000. Positive secs replace that and are held between 500 and 30000. The setting comes last
    // as a lower bound, so 2.5 s with a setting of 4 lasts 4000.
    struct Case {
        std::string text;
        float secs;
        float board_secs;
        u64 ms;
    } cases[] = {
        {std::string(100, 'a'), 0, 0, 7000},    // 1.5 + 0.055 × 100
        {std::string(100, 'a'), 0, 8, 8000},    // the setting is the least
        {std::string(100, 'a'), 45, 0, 30000},  // cut to 30 s
        {"Hello", 0.2f, 0, 500},                // raised to 0.5 s
        {"Hi", 0, 0, 2000},                     // automatic is at least 2 s
        {std::string(300, 'a'), 0, 0, 9000},    // and at most 9 s
        {std::string(10, 'a'), 0, 0, 2050},
        {std::string(100, 'a'), -3, 0, 7000},   // negative secs are automatic
        {std::string(100, 'a'), NAN, 0, 7000},  // so is NaN
        {std::string(100, 'a'), 0, NAN, 7000},  // a NaN setting is none
        {std::string(100, 'a'), 2.5f, 0, 2500},
        {std::string(100, 'a'), 2.5f, 4, 4000},
        // Characters, not bytes: 100 two-byte characters.
        {[] {
             // Two bytes for one character, 200 bytes in all. Counted as bytes the line would come
             // to 12500 ms and be cut to 9000; the expected 7000 shows that characters are
             // counted.
             std::string s;
             for (int i = 0; i < 100; ++i) s += "\xC3\xA9";
             return s;
         }(),
         0, 0, 7000},
    };
    for (const Case& c : cases) {
        // A new board for each case, since the same ped says the same text at the same time again
        // and a used board would refuse it or put it in the queue.
        Board b;
        // Written for each case, also when it is 0: `settings` belongs to the fixture and would
        // otherwise carry the last case's minimum into this one.
        settings.secs = c.board_secs;
        (void)b.speech_step(1000, std::nullopt, std::nullopt, settings);
        EXPECT_EQ(b.say(line(c.text, 1, kPed, 7, c.secs), settings, 1000), started());
        ASSERT_EQ(b.speakers().size(), 1u);
        // The reference is good only while the board keeps its speakers unchanged, so nothing is
        // said or stepped between here and the checks.
        const speech::CurrentLine& cur = *b.speakers()[0].current;
        EXPECT_EQ(cur.started, 1000u) << c.text.size() << " bytes, secs " << c.secs;
        EXPECT_EQ(cur.ends - cur.started, c.ms) << c.text.size() << " bytes, secs " << c.secs;
    }
}

// "Hi" said at 1000 gets the 2000 ms minimum and so ends at 3000. The end itself is already
// outside the line: at 2999 it is still said, at 3000 it is gone.
TEST_F(SpeechBoard, ALineEndsAtItsEndAndNotBefore) {
    EXPECT_EQ(say(line("Hi", 1), 1000), started());
    step(2999);
    EXPECT_EQ(current_text(), "Hi");
    step(3000);
    EXPECT_EQ(current_text(), "");
}

// ---- Ambient lines ----

TEST_F(SpeechBoard, AmbientLinesStartAtLeastThreeSecondsApartOverAllPeds) {
    // The gap is kept for the whole board and not for each ped: after a start at 10000 another ped
    // is refused at 12999 and let in at 13000. The refused try must not move the gap, or 13000
    // would fail too.
    EXPECT_EQ(say(line("one", 0, 0x1000), 10000), started());
    EXPECT_EQ(say(line("two", 0, 0x2000), 12999), dropped("another ambient line just started"));
    EXPECT_EQ(say(line("two", 0, 0x2000), 13000), started());
    // A line that is not ambient is not held back.
    EXPECT_EQ(say(line("three", 1, 0x3000), 13001), started());
    // By 20000 the three seconds after the start at 13000 are long over, and this ped is new, so
    // the setting alone can be the reason for the refusal.
    settings.ambient = false;
    EXPECT_EQ(say(line("four", 0, 0x4000), 20000), dropped("ambient lines are off"));
}

TEST_F(SpeechBoard, AfterALineEndsTheNextWaits350AndAnAmbientOne25000) {
    // Two waits begin when a line ends. At 3000 the ped's pause is set to 3000 + 350 = 3350, which
    // holds back any line, and its talked time to 3000 + 25000 = 28000, which holds back ambient
    // ones.
    EXPECT_EQ(say(line("Hi", 1), 1000), started());  // ends at 3000
    step(3000);
    // The ped is silent here but still in its pause, so the line waits although nothing is being
    // said. It then needs a step at 3350 or later to start.
    EXPECT_EQ(say(line("next", 1), 3349), queued());
    step(3349);
    EXPECT_EQ(current_text(), "");
    step(3350);
    EXPECT_EQ(current_text(), "next");
    EXPECT_EQ(speaker()->current->started, 3350u);

    // A fresh ped with its own times, again ending a line at 3000. One millisecond before 28000
    // the ambient line is refused outright rather than queued.
    const u64 q = 0x5000;
    EXPECT_EQ(say(line("Hi", 1, q), 1000), started());
    step(3000);
    EXPECT_EQ(say(line("hm", 0, q), 27999), dropped("the ped talked lately"));
    EXPECT_EQ(say(line("hm", 0, q), 28000), started());
}

TEST_F(SpeechBoard, AnAmbientLineIsRefusedWhileThePedTalksOrWaits) {
    // The line ends at 3000, but no step has been made by 5000, so it is still the current one.
    // That is why the last line below queues instead of starting.
    EXPECT_EQ(say(line("busy", 2), 1000), started());
    EXPECT_EQ(say(line("hm", 0), 5000), dropped("the ped talked lately"));
    EXPECT_EQ(say(line("later", 1), 5000), queued());
}

TEST_F(SpeechBoard, AnAmbientLineWithinThePauseWaitsInTheQueue) {
    EXPECT_EQ(say(line("Hi", 1), 1000), started());
    // Its mod cleared: cooled = 1850, and the ped never finished a line.
    ASSERT_EQ(board.clear_mod("talker", 1500).size(), 1u);
    // Clearing by mod sets the pause but leaves the talked time at 0, so the ambient line isn't
    // refused as said too soon. It meets only the pause until 1850 and waits for it.
    EXPECT_EQ(say(line("hm", 0), 1600), queued());
    step(1849);
    EXPECT_EQ(current_text(), "");
    step(1850);
    EXPECT_EQ(current_text(), "hm");
    // It counts as the last ambient start when it starts, not when it came.
    EXPECT_EQ(say(line("hm", 0, 0x2000), 4849), dropped("another ambient line just started"));
    // The gap runs from the start at 1850, so it ends at 4850. Counted from the arrival at 1600 it
    // would have been over at 4600, and the try at 4849 just above would have got in.
    EXPECT_EQ(say(line("hm", 0, 0x2000), 4850), started());
}

// ---- The same text ----

TEST_F(SpeechBoard, TheSameTextWithinSixSecondsIsRefusedWaitingSaidOrOver) {
    // Over: said at 1000 for 1 s, over at 2000.
    EXPECT_EQ(say(line("hi", 1, 0x1000, 7, 1), 1000), started());
    // Ends the line, so the refusal at 6999 rests on the ped's memory of recent texts alone. Said
    // at 1000, the text is barred until 1000 + 6000 = 7000, counted from its start and not its
    // end.
    step(2000);
    EXPECT_EQ(say(line("hi", 1, 0x1000), 6999), dropped("the ped just said that"));
    EXPECT_EQ(say(line("hi", 1, 0x1000), 7000), started());

    // Being said, also past its six seconds.
    EXPECT_EQ(say(line("long", 1, 0x2000, 7, 20), 1000), started());
    // Priority 3 would interrupt the running line of priority 1, but the check for the same text
    // comes before that and wins.
    EXPECT_EQ(say(line("long", 3, 0x2000), 2000), dropped("the ped just said that"));
    // The six seconds were over at 7000, yet the text is still being said until 21000, and that
    // bars it on its own.
    EXPECT_EQ(say(line("long", 3, 0x2000), 9000), dropped("the ped just said that"));

    // Waiting.
    EXPECT_EQ(say(line("a", 3, 0x3000), 1000), started());
    EXPECT_EQ(say(line("b", 1, 0x3000), 1000), queued());
    EXPECT_EQ(say(line("b", 1, 0x3000), 1500), dropped("the ped just said that"));
    EXPECT_EQ(say(line("b", 3, 0x3000), 1500), dropped("the ped just said that"));
    // Another text of the same priority is taken at the same moment, so it was the text and not a
    // full queue that kept "b" out.
    EXPECT_EQ(say(line("c", 1, 0x3000), 1500), queued());

    // Another ped may say it.
    EXPECT_EQ(say(line("hi", 1, 0x4000), 7000), started());
    // So may the same address with another handle: another ped.
    EXPECT_EQ(say(line("hi", 1, 0x1000, 8), 7000), started());
}

// ---- Interrupt or queue ----

TEST_F(SpeechBoard, AHigherPriorityInterruptsAnEqualOrLowerOneQueues) {
    // Only a strictly higher priority cuts in. 2 over 1 interrupts, while 1 and another 2 against
    // the running 2 both wait.
    EXPECT_EQ(say(line("low", 1), 1000), started());
    EXPECT_EQ(say(line("high", 2), 1500), interrupted());
    EXPECT_EQ(current_text(), "high");
    // The interrupting line starts in the same call, at its own `now`, without a step and without
    // the 350 ms pause.
    EXPECT_EQ(speaker()->current->started, 1500u);
    EXPECT_EQ(say(line("lower", 1), 1600), queued());
    EXPECT_EQ(say(line("equal", 2), 1700), queued());
    EXPECT_EQ(current_text(), "high");
    // "equal" came after "lower" but stands before it by priority. "low" is in neither place: a
    // line that was cut off is lost, not put back in the queue.
    EXPECT_EQ(queue_texts(), (std::vector<std::string>{"equal", "lower"}));
}

TEST_F(SpeechBoard, AFullQueueRefusesAnEqualLineAndGivesAHigherOneTheFront) {
    EXPECT_EQ(say(line("now", 3), 1000), started());
    // Four lines fill the queue. They rank below the running line's 3, so none of them interrupts
    // it.
    for (const char* t : {"q1", "q2", "q3", "q4"}) EXPECT_EQ(say(line(t, 2), 1000), queued()) << t;
    // An equal priority doesn't push anything out, and neither does the lower one after it; both
    // get the reason for a full queue back, and the queue stays as it was.
    EXPECT_EQ(say(line("q5", 2), 1000), dropped("the ped's queue is full"));
    EXPECT_EQ(say(line("q0", 1), 1000), dropped("the ped's queue is full"));
    EXPECT_EQ(say(line("top", 3), 1000), queued());
    // "top" equals the running line and so can't interrupt, but it outranks those that wait. It
    // goes to the front and "q4", the last one, is lost to keep the queue at four.
    EXPECT_EQ(queue_texts(), (std::vector<std::string>{"top", "q1", "q2", "q3"}));
}

TEST_F(SpeechBoard, TheQueueKeepsPriorityThenArrivalOrder) {
    EXPECT_EQ(say(line("now", 3), 1000), started());
    // Only the first element names std::pair. It gives the list its element type, and the other
    // braces are then converted to it; without it the list would have no type to deduce.
    for (auto [t, p] : {std::pair{"a1", 1}, {"b2", 2}, {"c1", 1}, {"d3", 3}})
        EXPECT_EQ(say(line(t, static_cast<u8>(p)), 1000), queued()) << t;
    // Higher priorities come first, and within one priority the earlier arrival: "a1" and "c1" are
    // both 1 and keep their order, though "b2" came between them. "d3" only equals the running 3,
    // so it leads the queue instead of interrupting.
    EXPECT_EQ(queue_texts(), (std::vector<std::string>{"d3", "b2", "a1", "c1"}));
    // The queue moves on one line at a time, each after the pause.
    u64 ends = speaker()->current->ends;
    // Ending a line and starting the next can't fall into the same step here, since the end first
    // sets the 350 ms pause. Hence a silent moment at `ends` and "d3" only at ends + 350.
    step(ends);
    EXPECT_EQ(current_text(), "");
    step(ends + 350);
    EXPECT_EQ(current_text(), "d3");
    EXPECT_EQ(queue_texts(), (std::vector<std::string>{"b2", "a1", "c1"}));
}

// ---- Speakers ----

TEST_F(SpeechBoard, The49thPedEvictsTheFirstIdleSpeakerButAnAmbientOneIsRefused) {
    // Fills the board to its limit of 48 with addresses 0x10000 to 0x12F00. All are talking, so
    // none of them can be evicted yet.
    for (u64 i = 0; i < 48; ++i) EXPECT_EQ(say(line("talk", 1, 0x10000 + 0x100 * i), 1000), started());
    // Ped 5 stops: still a speaker (it talked lately), but idle.
    ASSERT_TRUE(board.clear(0x10500, 7, 2000).has_value());
    // Clearing ends the line but does not remove the speaker, so the board is still full when the
    // newcomer arrives.
    ASSERT_EQ(board.speakers().size(), 48u);

    const u64 newcomer = 0x90000;
    // An ambient line isn't worth an eviction: it is refused although ped 5 is idle and could make
    // room. The same newcomer gets in just below with priority 1.
    EXPECT_EQ(say(line("hm", 0, newcomer), 2000), dropped("too many speakers"));
    EXPECT_EQ(say(line("hello", 1, newcomer), 2000), started());
    EXPECT_EQ(board.speakers().size(), 48u);
    EXPECT_EQ(speaker(0x10500), nullptr);
    // The evicted speaker's place is closed and the newcomer is added at the end. The peds after
    // number 5 move down by one, so index 5 now holds 0x10600, who was sixth counting from 0.
    EXPECT_EQ(board.speakers()[47].ped, newcomer);
    EXPECT_EQ(board.speakers()[5].ped, 0x10600u);
    // Nobody idle is left.
    EXPECT_EQ(say(line("hello", 1, 0x91000), 2000), dropped("too many speakers"));
    // An ambient line of a ped already on the board is not counted as a 49th.
    board.clear(newcomer, 7, 3000);
    // Cleared at 3000, this ped may take an ambient line again from 7999, so at 8999 only the
    // limit could stand in the way. The board is full, but the ped already has its place.
    EXPECT_EQ(say(line("hm", 0, newcomer), 8999), started());
}

// An idle speaker is kept as long as one of its rules still needs it: the talked time for ambient
// lines or the memory of a recent text. Dropping it sooner would forget those rules and let the
// ped speak too early.
TEST_F(SpeechBoard, IdleSpeakersGoOnceTheyMayTalkAgainAndSaidNothingLately) {
    EXPECT_EQ(say(line("Hi", 1), 1000), started());  // ends at 3000, talked until 28000
    step(3000);
    step(27999);
    EXPECT_NE(speaker(), nullptr);
    step(28000);
    EXPECT_EQ(speaker(), nullptr);

    // A speaker whose recent text outlives its talked time stays for it.
    EXPECT_EQ(say(line("yo", 1, 0x2000), 30000), started());  // recent until 36000
    ASSERT_TRUE(board.clear(0x2000, 7, 30000).has_value());   // talked until 35000
    step(35999);
    EXPECT_NE(speaker(0x2000), nullptr);
    step(36000);
    // The later of the two times decides. The talked time ends at 35000 and the text said at 30000
    // is remembered until 36000, so the speaker goes at 36000.
    EXPECT_EQ(speaker(0x2000), nullptr);
}

// ---- Clearing ----

TEST_F(SpeechBoard, ClearingLetsTheNextAmbientLineInFiveSecondsLaterNot25) {
    EXPECT_EQ(say(line("long", 1, kPed, 7, 20), 1000), started());
    EXPECT_EQ(say(line("after", 1), 1000), queued());
    // Takes the running line and all that waits, but hands back only the running one, which is the
    // one that may be on the screen.
    std::optional<speech::CurrentLine> removed = board.clear(kPed, 7, 11000);
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->line.text.view(), "long");
    EXPECT_TRUE(queue_texts().empty());
    EXPECT_EQ(speaker()->cooled, 11350u);
    // The line counts as said until the millisecond before the clear, so 10999 + 5000 = 15999. The
    // pause above is counted from the clear itself, 11000 + 350 = 11350.
    EXPECT_EQ(speaker()->talked, 15999u);
    EXPECT_EQ(say(line("hm", 0), 15998), dropped("the ped talked lately"));
    EXPECT_EQ(say(line("hm", 0), 15999), started());

    // A clear in the line's first millisecond counts from its start.
    EXPECT_EQ(say(line("new", 1, 0x2000), 20000), started());
    ASSERT_TRUE(board.clear(0x2000, 7, 20000).has_value());
    // The millisecond before the clear would be 19999, before the line had begun. The start is
    // used instead, which gives 20000 + 5000 = 25000 and not 24999.
    EXPECT_EQ(speaker(0x2000)->talked, 25000u);
    // Nothing to clear: no line, nothing changes.
    EXPECT_FALSE(board.clear(0x3000, 7, 20000).has_value());
    EXPECT_EQ(speaker(0x3000), nullptr);
}

// Sets up one ped with lines of two mods, running and waiting, and a second ped with a line of the
// other mod alone. Clearing "talker" must reach into the queue without touching the lines between
// or the other ped.
TEST_F(SpeechBoard, ClearingAModDropsItsLinesOnly) {
    SpeechLine mine = line("mine", 2);
    SpeechLine theirs = line("theirs", 1);
    theirs.mod = "other";
    SpeechLine waiting = line("waiting", 1);
    EXPECT_EQ(say(mine, 1000), started());
    EXPECT_EQ(say(theirs, 1000), queued());
    EXPECT_EQ(say(waiting, 1000), queued());
    SpeechLine far = line("far", 1, 0x2000);
    far.mod = "other";
    EXPECT_EQ(say(far, 1000), started());

    Vec<speech::CurrentLine> removed = board.clear_mod("talker", 2000);
    // "waiting" is removed too but isn't reported, since the result holds only lines that were
    // being said. "far" is not in it, being another mod's.
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].line.text.view(), "mine");
    EXPECT_EQ(current_text(), "");
    EXPECT_EQ(queue_texts(), (std::vector<std::string>{"theirs"}));
    EXPECT_EQ(speaker()->cooled, 2350u);
    // Unlike a clear of the ped, which would give 1999 + 5000 = 6999 here, clearing a mod leaves
    // the talked time alone. Only the pause until 2350 holds back what the ped says next, so
    // "theirs" starts then.
    EXPECT_EQ(speaker()->talked, 0u);
    EXPECT_EQ(current_text(0x2000), "far");
    step(2349);
    EXPECT_EQ(current_text(), "");
    step(2350);
    EXPECT_EQ(current_text(), "theirs");
}

// ---- The election ----

class SpeechElection : public SpeechBoard {
protected:
    // The base goes first for the host link and the log. The region must exist before the peers
    // join, and they must have joined before slot() is used for an election.
    void SetUp() override {
        SpeechBoard::SetUp();
        ASSERT_TRUE(BusPeer::create_region(kRegion));
        ASSERT_TRUE(me.join(1000));
        ASSERT_TRUE(other.join(1000));
    }
    // A step as a mod on the bus makes it: `me` stands for the mod that owns the board, and its
    // slot tells the election which exports are its own.
    AfterStep bus_step(u64 now) { return board.speech_step(now, kRegion, me.slot(), settings); }

    BusPeer me{kRegion, "me"};
    BusPeer other{kRegion, "other"};
};

// The highest number among the living mods' exports wins, and between equal ones the earlier
// record. An export counts only with kind 5 and exactly this name. Text that is no u32 can't beat
// a 1, and an empty value still takes part as 0: standing first, it wins the tie against mine of
// 0.
TEST_F(SpeechElection, TheHighestSpeechHostDrawsAndTheFirstOfEqualOnes) {
    struct Record {
        bool mine;
        u8 kind;
        std::string name;
        std::string value;
    };
    // The place in `records` is the place in the region, which decides ties; that is why several
    // cases differ only in order. `other_alive` says whether the other mod still beats its heart
    // at the election.
    struct Case {
        const char* what;
        std::vector<Record> records;
        bool other_alive;
        bool draws;
    } cases[] = {
        {"both 1, mine first", {{true, 5, "speech_host", "1"}, {false, 5, "speech_host", "1"}}, true, true},
        {"both 1, theirs first", {{false, 5, "speech_host", "1"}, {true, 5, "speech_host", "1"}}, true, false},
        {"theirs 2", {{true, 5, "speech_host", "1"}, {false, 5, "speech_host", "2"}}, true, false},
        {"mine +3", {{false, 5, "speech_host", "2"}, {true, 5, "speech_host", "+3"}}, true, true},
        {"theirs not a number", {{false, 5, "speech_host", "2x"}, {true, 5, "speech_host", "1"}}, true, true},
        {"theirs beyond u32", {{false, 5, "speech_host", "4294967297"}, {true, 5, "speech_host", "1"}}, true, true},
        {"theirs the largest u32",
         {{true, 5, "speech_host", "4294967294"}, {false, 5, "speech_host", "4294967295"}},
         true,
         false},
        {"theirs -2", {{false, 5, "speech_host", "-2"}, {true, 5, "speech_host", "1"}}, true, true},
        {"theirs empty vs mine 0", {{false, 5, "speech_host", ""}, {true, 5, "speech_host", "0"}}, true, false},
        {"theirs gone silent", {{false, 5, "speech_host", "9"}, {true, 5, "speech_host", "1"}}, false, true},
        {"theirs another kind", {{false, 4, "speech_host", "9"}, {true, 5, "speech_host", "1"}}, true, true},
        {"theirs another name", {{false, 5, "speech_hosts", "9"}, {true, 5, "speech_host", "1"}}, true, true},
        {"nobody publishes", {}, true, false},
        {"only theirs", {{false, 5, "speech_host", "1"}}, true, false},
    };
    for (const Case& c : cases) {
        // Empties the four records first. An export left over from a longer case, such as a 9,
        // would otherwise vote in the next one.
        for (u32 r = 0; r < 4; ++r) BusPeer::write_export(kRegion, r, 0, 0, "", "");
        for (u32 r = 0; r < c.records.size(); ++r) {
            const Record& rec = c.records[r];
            // Owners are written as slot + 1, because 0 in that field marks a record without an
            // owner, as in the clearing loop above. Slot 0 would otherwise look free.
            u16 owner = static_cast<u16>((rec.mine ? me.slot() : other.slot()) + 1);
            BusPeer::write_export(kRegion, r, owner, rec.kind, rec.name, rec.value);
        }
        const u64 now = 10000;
        me.heartbeat(now);
        // A heartbeat 5000 ms old is enough to count as gone, so the 9 of a silent mod doesn't
        // keep the lines from being drawn by a living one with 1.
        other.heartbeat(c.other_alive ? now : now - 5000);
        // A new board holds its first election in its first step. A used one would keep the last
        // result until a second had passed, and all cases run at the same 10000.
        Board b;
        AfterStep next = b.speech_step(now, kRegion, me.slot(), settings);
        EXPECT_EQ(b.draws(), c.draws) << c.what;
        // The step's answer must agree with draws(): the loser gets `drained`. With a bus on which
        // nobody publishes, this mod loses as well, unlike the case without a bus, where it draws.
        EXPECT_EQ(next, c.draws ? AfterStep::draw : AfterStep::drained) << c.what;
    }
}

TEST_F(SpeechElection, TheElectionIsHeldEverySecondAndSaysWhenItChanges) {
    ASSERT_TRUE(me.publish(5, "speech_host", "1"));
    EXPECT_EQ(bus_step(1000), AfterStep::draw);
    EXPECT_TRUE(board.draws());
    // Another mod outbids this one; the next election is due at 2000.
    ASSERT_TRUE(other.publish(5, "speech_host", "2"));
    // Being outbid changes nothing until the next election. The first was at 1000, so at 1999 this
    // mod still draws, and at 2000 it stops.
    EXPECT_EQ(bus_step(1999), AfterStep::draw);
    EXPECT_EQ(bus_step(2000), AfterStep::drained);
    EXPECT_FALSE(board.draws());
    EXPECT_EQ(bus_step(2999), AfterStep::drained);
    // One line for each change of the result and none for the steps between.
    EXPECT_EQ(speech_lines(), (std::vector<std::string>{"speech: this mod draws every mod's speech lines",
                                                        "speech: another mod draws speech lines"}));

    // While another mod draws, lines are taken and dropped at the next step,
    // without a word in the log.
    EXPECT_EQ(say(line("Hi", 1), 3000), started());
    EXPECT_EQ(board.speakers().size(), 1u);
    // The board of a mod that doesn't draw is emptied by each step, so a line taken at 3000 lasts
    // only until this one and can't pile up with others.
    bus_step(3100);
    EXPECT_TRUE(board.speakers().empty());
    EXPECT_EQ(speech_lines().size(), 2u);
}

// A board starts out as not drawing, so losing the first election is no change and leaves no line
// in the log.
TEST_F(SpeechElection, AModThatIsNotElectedFirstSaysNothing) {
    ASSERT_TRUE(other.publish(5, "speech_host", "1"));
    EXPECT_EQ(bus_step(1000), AfterStep::drained);
    EXPECT_TRUE(speech_lines().empty());
}

TEST_F(SpeechBoard, WithoutABusThisModDrawsUnlessSpeechIsOff) {
    EXPECT_EQ(step(1000), AfterStep::draw);
    EXPECT_TRUE(board.draws());
    EXPECT_EQ(speech_lines(), (std::vector<std::string>{"speech: this mod draws every mod's speech lines"}));
    EXPECT_EQ(say(line("Hi", 1), 1000), started());
    settings.enabled = false;
    // Switched off, the step drains the board at once, but the election's result stays: draws() is
    // still true below, so nothing is lost for the time speech is switched on again.
    EXPECT_EQ(step(1001), AfterStep::drained);
    EXPECT_TRUE(board.speakers().empty());
    EXPECT_TRUE(board.draws());
}

// ---- The log ----

TEST_F(SpeechBoard, EachOutcomeIsLoggedWhileThisModDrawsWithinABudgetOf60) {
    // Before the first election this mod does not draw: nothing is logged.
    EXPECT_EQ(say(line("early", 1, 0x9000), 0), started());
    // The first step holds the election, and from here on this mod draws and logs. The line said
    // just before it has left no trace in the log and cost nothing.
    step(0);
    // The negative handle checks how the speaker is printed: the address as hex without leading
    // zeros, the handle as a signed decimal, 0x1a2b/-5.
    EXPECT_EQ(say(line("a", 1, 0x1A2B, -5), 1000), started());
    EXPECT_EQ(say(line("a", 1, 0x1A2B, -5), 1000), dropped("the ped just said that"));
    EXPECT_EQ(say(line("b", 1, 0x1A2B, -5), 1000), queued());
    EXPECT_EQ(say(line("c", 2, 0x1A2B, -5), 1000), interrupted());
    std::vector<std::string> lines = speech_lines();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "speech: this mod draws every mod's speech lines",
                         "speech: line from talker on ped 0x1a2b/-5: Started",
                         "speech: line from talker on ped 0x1a2b/-5: Dropped(\"the ped just said that\")",
                         "speech: line from talker on ped 0x1a2b/-5: Queued",
                         "speech: line from talker on ped 0x1a2b/-5: Interrupted",
                     }));
    // Four outcomes were logged, so 60 - 4 = 56. The election's own line is in the log too but
    // isn't paid for from the budget.
    EXPECT_EQ(board.log_budget(), 56u);

    // Seventy more outcomes over 40 peds: the first 40 start, the other 30 repeat a text within
    // six seconds and are dropped. Both kinds cost one, so the 56 left are used up and the last 14
    // go unlogged.
    for (u64 i = 0; i < 70; ++i) (void)say(line("x", 1, 0x100000 + 0x100 * (i % 40)), 2000 + i);
    lines = speech_lines();
    int outcomes = 0;
    for (const std::string& l : lines)
        if (l.rfind("speech: line from ", 0) == 0) ++outcomes;
    EXPECT_EQ(outcomes, 60);
    EXPECT_EQ(board.log_budget(), 0u);
    EXPECT_FALSE(board.spend_log());
}

TEST_F(SpeechBoard, TheBudgetIsSharedWithTheDrawing) {
    step(0);
    // Leaves exactly one. "a" takes it and is logged; "b" is queued as usual, but its outcome
    // finds the budget empty and isn't written.
    for (int i = 0; i < 59; ++i) EXPECT_TRUE(board.spend_log());
    EXPECT_EQ(say(line("a", 1), 1000), started());
    EXPECT_EQ(say(line("b", 1), 1000), queued());
    std::vector<std::string> lines = speech_lines();
    EXPECT_EQ(lines.back(), "speech: line from talker on ped 0x1a2b0/7: Started");
    // The election's line and the one for "a".
    EXPECT_EQ(lines.size(), 2u);
}

TEST_F(SpeechElection, TheElectionLineIsWrittenWhateverTheBudget) {
    ASSERT_TRUE(me.publish(5, "speech_host", "1"));
    bus_step(1000);
    // Uses up the whole budget before the result changes. The election's line must still come, as
    // it says which mod is drawing.
    for (int i = 0; i < 60; ++i) (void)board.spend_log();
    EXPECT_FALSE(board.spend_log());
    ASSERT_TRUE(other.publish(5, "speech_host", "2"));
    bus_step(2000);
    EXPECT_EQ(speech_lines().back(), "speech: another mod draws speech lines");
}

// ---- Events ----

Value integer(i64 v) { return Value::of_integer(v); }
Value number(double v) { return Value::of_number(v); }
Value text(std::string_view v) { return Value::of_text(v); }

// The values of a "say" event in their fixed order, indexes 0 to 10; the malformed cases replace
// them by these indexes. A symbol may follow as a twelfth. To change a late value a caller must
// spell out all those before it.
std::vector<Value> say_values(Value ped = integer(kPed), Value handle = integer(7), Value words = text("Hello"),
                              Value secs = number(0), Value name = text("Anna"), Value colour = integer(0xFF8800),
                              Value request = integer(1), Value priority = integer(1), Value size = number(1.25)) {
    return {integer(1), text("say"), ped, handle, words, secs, name, colour, request, priority, size};
}

class SpeechEvents : public SpeechBoard {
protected:
    // Hands values to the board as if they had been decoded from `sender`. The sender becomes the
    // line's mod and decides whose lines a "clear_mod" removes.
    void event(const std::vector<Value>& values, u64 now = 1000, std::string_view sender = "peer") {
        board.handle_event(sender, std::span<const Value>(values.data(), values.size()), settings, now);
    }
};

TEST_F(SpeechEvents, ASayEventBecomesALineFromItsSender) {
    std::vector<Value> v = say_values();
    // Only the first character of the text is taken as the symbol, so what follows the star is
    // dropped and the line still gets U+2605.
    v.push_back(text("\xE2\x98\x85 star"));  // ★
    event(v);
    ASSERT_EQ(board.speakers().size(), 1u);
    const speech::CurrentLine& cur = *board.speakers()[0].current;
    EXPECT_EQ(cur.line.text.view(), "Hello");
    EXPECT_EQ(cur.line.name.view(), "Anna");
    EXPECT_EQ(cur.line.mod.view(), "peer");
    EXPECT_EQ(cur.line.ped, kPed);
    EXPECT_EQ(cur.line.handle, 7);
    EXPECT_EQ(cur.line.colour, 0xFF8800u);
    EXPECT_EQ(cur.line.request, speech::Request::bubble);
    EXPECT_EQ(cur.line.priority, 1);
    EXPECT_EQ(cur.line.size, 1.25f);
    EXPECT_EQ(cur.line.symbol, U'\u2605');
    EXPECT_EQ(cur.started, 1000u);
}

// Integers and whole numbers stand in for each other, and values out of range are mostly brought
// into it rather than refused. 0xFFFFFFFF as a handle is -1, the colour 0x12345678 keeps 0x345678,
// requests 0 and 3 become automatic. Priority 7 is cut to 3, while -1 gives 2.
TEST_F(SpeechEvents, IntegersNumbersAndTheFieldsAreReadAsTheyAreMeant) {
    struct Case {
        const char* what;
        std::vector<Value> values;
        u64 ped;
        i32 handle;
        u32 colour;
        speech::Request request;
        u8 priority;
        float secs;
        char32_t symbol;
    };
    // Appends the symbol as the twelfth value, the only one that may be left out.
    auto with_symbol = [](std::string_view s) {
        std::vector<Value> v = say_values();
        v.push_back(text(s));
        return v;
    };
    const speech::Request b = speech::Request::bubble;
    Case cases[] = {
        {"plain", say_values(), kPed, 7, 0xFF8800, b, 1, 0, 0},
        {"whole numbers for integers",
         {number(1.0), text("say"), number(4096.0), number(-3.0), text("Hello"), number(0), text("Anna"),
          number(255.0), number(2.0), number(0.0), number(1)},
         4096, -3, 255, speech::Request::subtitle, 0, 0, 0},
        {"integers for numbers", say_values(integer(kPed), integer(7), text("Hello"), integer(3)), kPed, 7, 0xFF8800,
         b, 1, 3, 0},
        {"a handle as an unsigned word", say_values(integer(kPed), integer(0xFFFFFFFF)), kPed, -1, 0xFF8800, b, 1, 0,
         0},
        {"the colour's low 24 bits",
         say_values(integer(kPed), integer(7), text("Hello"), number(0), text("Anna"), integer(0x12345678)), kPed,
         7, 0x345678, b, 1, 0, 0},
        {"a negative colour",
         say_values(integer(kPed), integer(7), text("Hello"), number(0), text("Anna"), integer(-1)), kPed, 7,
         0xFFFFFF, b, 1, 0, 0},
        {"request 0", say_values(integer(kPed), integer(7), text("Hello"), number(0), text("Anna"), integer(1),
                                 integer(0)),
         kPed, 7, 1, speech::Request::automatic, 1, 0, 0},
        {"request 3", say_values(integer(kPed), integer(7), text("Hello"), number(0), text("Anna"), integer(1),
                                 integer(3)),
         kPed, 7, 1, speech::Request::automatic, 1, 0, 0},
        {"priority 7", say_values(integer(kPed), integer(7), text("Hello"), number(0), text("Anna"), integer(1),
                                  integer(1), integer(7)),
         kPed, 7, 1, b, 3, 0, 0},
        {"priority -1", say_values(integer(kPed), integer(7), text("Hello"), number(0), text("Anna"), integer(1),
                                   integer(1), integer(-1)),
         kPed, 7, 1, b, 2, 0, 0},
        {"priority 2", say_values(integer(kPed), integer(7), text("Hello"), number(0), text("Anna"), integer(1),
                                  integer(1), integer(2)),
         kPed, 7, 1, b, 2, 0, 0},
        {"secs NaN", say_values(integer(kPed), integer(7), text("Hello"), number(NAN)), kPed, 7, 0xFF8800, b, 1,
         NAN, 0},
        {"the last symbol", with_symbol("\xE2\x9A\x94"), kPed, 7, 0xFF8800, b, 1, 0, U'\u2694'},
        {"a symbol not in the list", with_symbol("\xE2\x98\x86"), kPed, 7, 0xFF8800, b, 1, 0, 0},
        {"a letter", with_symbol("x\xE2\x98\x85"), kPed, 7, 0xFF8800, b, 1, 0, 0},
        {"an empty symbol", with_symbol(""), kPed, 7, 0xFF8800, b, 1, 0, 0},
    };
    for (const Case& c : cases) {
        // Asks the decoder directly and not through the board, so that the fields are seen as they
        // were read, before durations and the rules for starting lines come in.
        std::optional<speech::SpeechCommand> got =
            speech::decode_command(std::span<const Value>(c.values.data(), c.values.size()));
        ASSERT_TRUE(got.has_value()) << c.what;
        EXPECT_EQ(got->kind, speech::SpeechCommand::Kind::say) << c.what;
        EXPECT_EQ(got->line.ped, c.ped) << c.what;
        EXPECT_EQ(got->line.handle, c.handle) << c.what;
        EXPECT_EQ(got->line.colour, c.colour) << c.what;
        EXPECT_EQ(got->line.request, c.request) << c.what;
        EXPECT_EQ(got->line.priority, c.priority) << c.what;
        // NaN compares unequal even to itself, so EXPECT_EQ would fail on a right result. The
        // decoder passes NaN secs on; the board later takes them as automatic.
        if (std::isnan(c.secs))
            EXPECT_TRUE(std::isnan(got->line.secs)) << c.what;
        else
            EXPECT_EQ(got->line.secs, c.secs) << c.what;
        // 0 stands for no symbol. A character that isn't in the list costs the line its symbol but
        // not the line.
        EXPECT_EQ(got->line.symbol, c.symbol) << c.what;
    }
}

TEST_F(SpeechEvents, MalformedEventsAreDroppedWithoutALine) {
    // Takes the values by copy, so each case starts from an intact event and has just the one
    // value at index i wrong.
    auto set = [](std::vector<Value> v, usize i, Value x) {
        v[i] = x;
        return v;
    };
    auto cut = [](std::vector<Value> v, usize n) {
        v.resize(n);
        return v;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // One fault in each case, so a refusal can be traced to it. The first value must be a positive
    // whole number. A number used as an integer must be finite, whole and below 9e15 in size.
    // Texts and booleans aren't turned into numbers.
    struct Case {
        const char* what;
        std::vector<Value> values;
    } cases[] = {
        {"nothing", {}},
        {"only the first value", {integer(1)}},
        {"the first value 0", set(say_values(), 0, integer(0))},
        {"the first value negative", set(say_values(), 0, integer(-1))},
        {"the first value a text", set(say_values(), 0, text("1"))},
        {"the first value 1.5", set(say_values(), 0, number(1.5))},
        {"the first value NaN", set(say_values(), 0, number(NAN))},
        {"the first value a boolean", set(say_values(), 0, Value::of_boolean(true))},
        {"the command an integer", set(say_values(), 1, integer(3))},
        {"an unknown command", set(say_values(), 1, text("shout"))},
        {"a command in other case", set(say_values(), 1, text("Say"))},
        {"say without its size", cut(say_values(), 10)},
        {"say without its text", cut(say_values(), 4)},
        {"the ped NaN", set(say_values(), 2, number(NAN))},
        {"the ped infinite", set(say_values(), 2, number(inf))},
        {"the ped -infinite", set(say_values(), 2, number(-inf))},
        {"the ped not whole", set(say_values(), 2, number(4096.5))},
        {"the ped 9e15", set(say_values(), 2, number(9e15))},
        {"the ped -9e15", set(say_values(), 2, number(-9e15))},
        {"the ped a vector", set(say_values(), 2, Value::of_vector(0x3F800000, 0, 0))},
        {"the handle a text", set(say_values(), 3, text("7"))},
        {"the text an integer", set(say_values(), 4, integer(5))},
        {"the secs a text", set(say_values(), 5, text("2"))},
        {"the secs a boolean", set(say_values(), 5, Value::of_boolean(true))},
        {"the name a number", set(say_values(), 6, number(1))},
        {"the colour 1.5", set(say_values(), 7, number(1.5))},
        {"the request a text", set(say_values(), 8, text("1"))},
        {"the priority a boolean", set(say_values(), 9, Value::of_boolean(false))},
        {"the size a text", set(say_values(), 10, text("1"))},
        {"the symbol an integer",
         [] {
             std::vector<Value> v = say_values();
             // The same star as a code point instead of a text. A wrong type refuses the whole
             // event, whereas a text that holds an unknown symbol merely loses it.
             v.push_back(integer(0x2605));
             return v;
         }()},
        {"clear without a handle", {integer(1), text("clear"), integer(kPed)}},
        {"clear with a text handle", {integer(1), text("clear"), integer(kPed), text("7")}},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(speech::decode_command(std::span<const Value>(c.values.data(), c.values.size())).has_value())
            << c.what;
        // Sends the same values through the board as well: a refused event must leave neither a
        // speaker nor a line in the log.
        event(c.values);
    }
    EXPECT_TRUE(board.speakers().empty());
    EXPECT_TRUE(speech_lines().empty());

    // The largest whole number below the limit is still an integer.
    std::vector<Value> edge = set(say_values(), 2, number(8999999999999998.0));
    // Doubles hold whole numbers exactly up to 2^53, about 9.007e15, so 8999999999999998 arrives
    // as itself and passes, while 9e15 in the table above is refused.
    EXPECT_TRUE(speech::decode_command(std::span<const Value>(edge.data(), edge.size())).has_value());
}

TEST_F(SpeechEvents, ClearAndClearModComeFromEvents) {
    step(0);
    event(say_values(), 1000);
    event(say_values(integer(0x2000)), 1000);
    // Two peds with the same text and sender: the rule for the same text is kept for each ped, so
    // both lines run.
    ASSERT_EQ(board.talking(), 2u);
    event({integer(1), text("clear"), integer(kPed), integer(7)}, 2000);
    EXPECT_EQ(current_text(), "");
    EXPECT_EQ(speaker()->cooled, 2350u);
    // Another mod's clear_mod leaves this sender's lines alone.
    event({integer(1), text("clear_mod")}, 2000, "someone");
    EXPECT_EQ(current_text(0x2000), "Hello");
    // The event carries no mod to clear; the sender is taken. The first value may be more than 1,
    // and values after the command are ignored here.
    event({integer(9), text("clear_mod"), text("ignored")}, 2000, "peer");
    EXPECT_EQ(current_text(0x2000), "");
}

// A clear is ignored as well as a new line, so "Hello" stays until a step finds speech off and
// drains the board. No step is made here, which is why it is still current at the end.
TEST_F(SpeechEvents, WhileSpeechIsOffEveryCommandIsIgnored) {
    event(say_values(), 1000);
    ASSERT_EQ(board.talking(), 1u);
    settings.enabled = false;
    event({integer(1), text("clear"), integer(kPed), integer(7)}, 1500);
    event({integer(1), text("clear_mod")}, 1500);
    event(say_values(integer(0x2000)), 1500);
    EXPECT_EQ(current_text(), "Hello");
    EXPECT_EQ(board.speakers().size(), 1u);
}

// The event ring as another mod writes it, and what the delivery makes of it.
class SpeechRing : public SpeechEvents {
protected:
    // The writer joins as a simulated peer and the reader through bus::join, so the events cross
    // the region in the form the bus itself reads. The region has to be there before either joins.
    void SetUp() override {
        SpeechEvents::SetUp();
        ASSERT_TRUE(BusPeer::create_region(kRegion));
        ASSERT_TRUE(peer.join(1000));
        ASSERT_EQ(bus::join(m, "me", "1.0", 0, 1000).kind, bus::JoinOutcome::Kind::joined);
    }
    // What the tick's delivery does with the events of one frame.
    void deliver(u64 now) {
        // Reads all that has come since the last call as one batch. The batch must live through
        // the loop, since the events and their payloads belong to it.
        bus::EventBatch batch = bus::read_events(m);
        for (const bus::Event& e : batch.events) {
            std::optional<Vec<Value>> values = bus::decode(e.payload.span());
            // A payload that can't be decoded and an event of another name are both passed over
            // one by one, so a broken event doesn't keep a good one behind it from the board.
            if (!values || e.name.view() != speech::kSpeechEvent) continue;
            board.handle_event(e.sender, values->span(), settings, now);
        }
    }

    // The bytes of values as a mod writes them, tag by tag.
    static void put_integer(std::vector<u8>& out, i64 v) {
        // Tag 1, then eight bytes with the lowest first: 7 becomes 01 07 and seven zero bytes. The
        // value is made unsigned before the shift, so -1 gives eight bytes of FF.
        out.push_back(1);
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<u8>(static_cast<u64>(v) >> (8 * i)));
    }
    static void put_number(std::vector<u8>& out, double v) {
        u64 bits;
        // Copies the bits of the double as they are, which keeps NaN intact; a cast would convert
        // the value instead. They follow tag 2, lowest byte first.
        std::memcpy(&bits, &v, 8);
        out.push_back(2);
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<u8>(bits >> (8 * i)));
    }
    static void put_text(std::vector<u8>& out, const std::string& s) {
        // Tag 4, the length in bytes as 16 bits with the low byte first, then the bytes without a
        // closing NUL. 500 bytes give the length F4 01.
        out.push_back(4);
        out.push_back(static_cast<u8>(s.size()));
        out.push_back(static_cast<u8>(s.size() >> 8));
        out.insert(out.end(), s.begin(), s.end());
    }
    // Writes the same eleven values in the same order as say_values(). `ped` is used only with
    // `ped_as_number`, which exists to put a NaN where an integer can't carry one; otherwise the
    // line is for kPed.
    static std::vector<u8> say_payload(const std::string& words, double ped = 0, bool ped_as_number = false) {
        std::vector<u8> p;
        put_integer(p, 1);
        put_text(p, "say");
        if (ped_as_number)
            put_number(p, ped);
        else
            put_integer(p, static_cast<i64>(kPed));
        put_integer(p, 7);
        put_text(p, words);
        put_number(p, 0);
        put_text(p, "Bea");
        put_integer(p, 0x00FF00);
        // The request for a subtitle, which the test of the good line checks for.
        put_integer(p, 2);
        put_integer(p, 1);
        put_number(p, 1);
        return p;
    }

    BusPeer peer{kRegion, "peer"};
    bus::Membership m;
};

TEST_F(SpeechRing, ALineWrittenByAnotherModReachesTheBoardAndBrokenOnesDoNot) {
    // Too long for a record: its text runs past the 448 bytes that travel.
    peer.send("orvix.speech", say_payload(std::string(500, 'x')));
    // A payload cut short by its length field.
    std::vector<u8> whole = say_payload("cut");
    // States three bytes less than were written. The last value is a number of tag and eight
    // bytes, so the cut falls inside it and the payload can't be decoded.
    peer.send("orvix.speech", whole, static_cast<int>(whole.size()) - 3);
    // NaN where the ped goes.
    peer.send("orvix.speech", say_payload("nan", NAN, true));
    // Not UTF-8.
    peer.send("orvix.speech", say_payload("\xC3("));
    // Another event's name.
    peer.send("orvix.other", say_payload("other"));
    // All five come in one batch, and each is left out for a reason of its own: length, cut, ped,
    // encoding, name.
    deliver(1000);
    EXPECT_TRUE(board.speakers().empty());

    peer.send("orvix.speech", say_payload("Hello there"));
    deliver(1016);
    ASSERT_EQ(board.speakers().size(), 1u);
    const speech::CurrentLine& cur = *board.speakers()[0].current;
    EXPECT_EQ(cur.line.text.view(), "Hello there");
    EXPECT_EQ(cur.line.mod.view(), "peer");
    EXPECT_EQ(cur.line.name.view(), "Bea");
    EXPECT_EQ(cur.line.request, speech::Request::subtitle);
    // The line starts at the time of the delivery, not at a time the sender gave; the event has no
    // such value.
    EXPECT_EQ(cur.started, 1016u);
}

// ---- The game's subtitles ----

class SpeechSubtitles : public SpeechBoard {
protected:
    // Simulates the subtitle part of the game that the World provides. As a member of the derived
    // fixture it is made after the World and goes before it.
    sim::Subtitles subs{w.game()};
};

TEST_F(SpeechSubtitles, ASubtitleIsFilledShownAndTakenOffAsTheGameWantsIt) {
    std::optional<u32> id = speech::show_subtitle("Anna: hi", 4000);
    ASSERT_EQ(id, std::optional<u32>(0x2001));
    ASSERT_EQ(subs.shown.size(), 1u);
    const sim::Subtitles::Shown& s = subs.shown[0];
    EXPECT_EQ(s.text, "Anna: hi");
    EXPECT_EQ(s.kind, 7u);
    EXPECT_EQ(s.duration_ms, 4000u);
    EXPECT_EQ(s.fifth, 0u);
    EXPECT_EQ(s.hash, 0xB5EE7624u);
    EXPECT_EQ(s.state, 1u);
    EXPECT_EQ(s.flags, 0x4200u);
    speech::clear_subtitle(0x2001);
    EXPECT_EQ(subs.removed, (std::vector<u32>{0x2001}));
    EXPECT_TRUE(subs.on_screen().empty());

    // The longest time the game takes.
    ASSERT_TRUE(speech::show_subtitle("long", 0x1'0000'0000).has_value());
    // 0x100000000 doesn't fit in 32 bits, and its low 32 bits are 0. It is held at 0x7FFFFFFF, so
    // a very long time doesn't turn into none.
    EXPECT_EQ(subs.shown.back().duration_ms, 0x7FFFFFFFu);
    EXPECT_EQ(subs.misuse, 0);
}

TEST_F(SpeechSubtitles, TheTextLosesItsNulsAndStopsAt1000BytesOnACharacter) {
    // The length is given because the view would otherwise end at the first NUL. Of the six bytes
    // three are NULs, and the rest closes up to "abc".
    ASSERT_TRUE(speech::show_subtitle(std::string_view("a\0b\0\0c", 6), 1000).has_value());
    EXPECT_EQ(subs.shown.back().text, "abc");

    ASSERT_TRUE(speech::show_subtitle(std::string(1500, 'x'), 1000).has_value());
    EXPECT_EQ(subs.shown.back().text, std::string(1000, 'x'));

    // 999 bytes, then a two-byte character that would end past 1000.
    std::string split = std::string(999, 'x') + "\xC3\xA9" + "tail";
    ASSERT_TRUE(speech::show_subtitle(split, 1000).has_value());
    // 999 + 2 = 1001 bytes would be one too many, and half a character would be broken UTF-8. The
    // whole character goes, and "tail" isn't moved up into the free byte.
    EXPECT_EQ(subs.shown.back().text, std::string(999, 'x'));
    // 998 and the character fit exactly.
    std::string fits = std::string(998, 'x') + "\xC3\xA9" + "tail";
    ASSERT_TRUE(speech::show_subtitle(fits, 1000).has_value());
    // 998 + 2 = 1000, so the limit itself is still allowed.
    EXPECT_EQ(subs.shown.back().text, std::string(998, 'x') + "\xC3\xA9");
    EXPECT_EQ(subs.misuse, 0);
}

TEST_F(SpeechSubtitles, NothingIsShownWithoutATextOrTheGamesManager) {
    EXPECT_EQ(speech::show_subtitle("", 1000), std::nullopt);
    // Null, a very low address, one a byte off the real manager and a far one. For each of them
    // showing must answer nullopt and clearing must do nothing, without reading through the
    // pointer and crashing.
    for (u64 manager : {u64{0}, u64{0xFFFF}, subs.manager() + 1, u64{0x7FFFFFFF0000}}) {
        subs.set_manager_pointer(manager);
        EXPECT_EQ(speech::show_subtitle("hi", 1000), std::nullopt) << manager;
        speech::clear_subtitle(0x2001);
    }
    EXPECT_TRUE(subs.shown.empty());
    EXPECT_TRUE(subs.removed.empty());
}

// A subtitle belongs to the game and would stay on the screen after its line is gone, so each way
// out of the board has to remove it.
TEST_F(SpeechSubtitles, EveryWayALineLeavesTakesItsSubtitleWithIt) {
    struct Case {
        const char* what;
        // Gets the settings by reference along with the board, since one of the ways is switching
        // speech off before the step.
        std::function<void(Board&, speech::SpeechSettings&)> leave;
    } cases[] = {
        {"it ends",
         [](Board& b, speech::SpeechSettings& s) { (void)b.speech_step(4000, std::nullopt, std::nullopt, s); }},
        {"it is cleared", [](Board& b, speech::SpeechSettings&) { (void)b.clear(kPed, 7, 1500); }},
        {"its mod is cleared", [](Board& b, speech::SpeechSettings&) { (void)b.clear_mod("talker", 1500); }},
        {"the board drains", [](Board& b, speech::SpeechSettings&) { b.drain(); }},
        {"speech goes off",
         [](Board& b, speech::SpeechSettings& s) {
             s.enabled = false;
             (void)b.speech_step(1500, std::nullopt, std::nullopt, s);
         }},
        {"it is interrupted",
         [](Board& b, speech::SpeechSettings& s) { (void)b.say(line("urgent", 3), s, 1500); }},
    };
    for (const Case& c : cases) {
        // A new board for each case, while `subs` is shared by all of them and collects the
        // removals.
        Board b;
        speech::SpeechSettings s;
        (void)b.speech_step(1000, std::nullopt, std::nullopt, s);
        ASSERT_EQ(b.say(line("Hi", 1), s, 1000), started());
        // The drawing's fallback shows it as a game subtitle.
        std::optional<u32> id = speech::show_subtitle("Anna: Hi", 2000);
        ASSERT_TRUE(id.has_value());
        // The test writes the id itself, as no drawing runs here. This field is all that ties the
        // line to the game's subtitle; the board takes off whatever id it finds in it.
        b.speakers()[0].current->subtitle = id;
        c.leave(b, s);
        EXPECT_FALSE(subs.removed.empty()) << c.what;
        // The removals of earlier cases are still in the list, so the last one is this case's. The
        // check for empty is needed because back() on an empty vector is undefined.
        if (!subs.removed.empty()) EXPECT_EQ(subs.removed.back(), *id) << c.what;
        EXPECT_TRUE(subs.on_screen().empty()) << c.what;
    }
    // Six cases and six removals: none was missed and none was made twice.
    EXPECT_EQ(subs.removed.size(), 6u);
    EXPECT_EQ(subs.misuse, 0);
}

// Goes through an end and a clear with lines whose `subtitle` was not set. The board must then
// call nothing, or it might take off a subtitle that isn't its own.
TEST_F(SpeechSubtitles, ALineNotShownAsASubtitleClearsNone) {
    EXPECT_EQ(say(line("Hi", 1), 1000), started());
    step(4000);
    EXPECT_EQ(say(line("Ho", 1), 5000), started());
    board.clear(kPed, 7, 5500);
    EXPECT_TRUE(subs.removed.empty());
}

}  // namespace
}  // namespace orvix
