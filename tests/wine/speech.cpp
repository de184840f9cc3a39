// Speech lines of another mod under Windows: a second framework mod on the
// bus writes "orvix.speech" events, and the real library, the only one that
// offers to draw, turns them into the frame text the simulated speech movie
// receives through "root.speech_frame", with its log lines; with the game's
// UI not up the same lines go to the game's own subtitles.
//
// The game's camera stands at the origin looking along +y with a 50 degree
// field of view (tan 25 degrees = 0.46631) on the 1920 by 1080 UI of the
// game's own scene. Ada stands 10 m ahead: her head (1.7 m) raised by 0.32 m
// lands at y = 540 x (1 - 2.02 / 4.6631) = 306, her distance of 10.14 m
// takes the 0.875 step of the scale, 90 %. Bo's line asks for a subtitle:
// it stands at 82 % of the height, y = 885.
#include <algorithm>
#include <string>
#include <vector>

#include "sim/bus_peer.h"
#include "sim/crowd.h"
#include "tests/wine/session.h"
#include "tests/wine/speakers.h"

namespace wine_rig {
namespace {

using orvix::sim::BusPeer;
using orvix::sim::MovieSystem;

constexpr uintptr_t kRegion = 0x4F5256000000;

// The settled frame: Ada's bubble (colour 0xFF4040, a box of 200 by 70 with
// a 22 pixel name line), then Bo's subtitle (0x40A0FF, his symbol before his
// name). Bo's box is as wide as his text: "Over here!" at 20 px takes
// 11058 / 2048 em = 107.99 px, the name "<star> Bo" at 17 px bold 45.8 px,
// so ceil(107.99 + 24) = 132.
const char* const kBubble = "b\t960\t306\t90\t100\t16728128\t200\t70\t22\tAda\tHello there friend";
const char* const kSubtitle = "s\t960\t885\t100\t100\t4235519\t132\t70\t22\t\xE2\x98\x85 Bo\tOver here!";

// A frame with its alpha fields (the fifth of each line) blanked: what
// stays put while a box fades.
std::string without_alpha(const std::string& frame) {
    std::string out;
    int field = 0;
    for (char c : frame) {
        if (c == '\n') field = 0;
        if (c == '\t') ++field;
        if (field == 4 && c != '\t') continue;
        out += c;
    }
    return out;
}

// A session with peds in it, and another mod on the bus to make them talk.
class SpeechSession : public Session {
public:
    SpeechSession(Rig& rig, Checks& checks, bool ui_up = true)
        : Session(rig, checks), crowd_(rig.game(), game().commands), peer_(kRegion, "talker") {
        if (!ui_up) movies().set_ui_up(false);
        game().camera.first = {{0, 0, 0}, {0, 0, 0}, 50.0f};
    }

    BusPeer& peer() { return peer_; }
    orvix::sim::Subtitles& subtitles() { return crowd_.subtitles; }

    // A ped upright at (x, y) with its head 1.7 m above the ground.
    uint64_t stand(float x, float y) { return crowd_.stand(x, y); }

    std::vector<std::string> speech_frames() {
        std::vector<std::string> out;
        for (const MovieSystem::Invoke& call : movies().invokes_of("root.speech_frame")) {
            const std::string count = std::to_string(call.args.size());
            out.push_back(call.args.size() == 1 ? call.args[0].text : "(" + count + ")");
        }
        return out;
    }
    std::vector<std::string> speech_lines() const { return lines_starting("speech: "); }

private:
    orvix::sim::Crowd crowd_;
    BusPeer peer_;
};

}  // namespace

// Two lines from another mod: the frame text as the movie takes it once the
// boxes have faded in, the log lines, a clear of one ped, the end of the
// other's line.
int speech_lines(Rig& rig, Checks& checks) {
    SpeechSession s(rig, checks);
    s.load_world();
    checks.check(s.peer().join(now_ms()), "the second mod joins the bus");
    const uint64_t ada = s.stand(0, 10);
    const uint64_t bo = s.stand(3, 12);

    s.peer().say(ada_line(ada, "Hello   there\tfriend"));
    s.peer().say(bo_line(bo));
    // The movie turns ready a few frames after it is loaded; both boxes
    // fade in within 250 ms.
    s.frames_for(800);

    std::vector<std::string> frames = s.speech_frames();
    const std::string both = std::string(kBubble) + "\n" + kSubtitle;
    checks.check(!frames.empty() && frames.front().empty(), "the movie's set-up gets the empty frame first",
                 joined(frames));
    checks.check(!frames.empty() && frames.back() == both, "the settled frame, bubble then subtitle, exactly",
                 "got:" + joined(frames) + "\n  want:\n    " + both);
    std::string moved;
    for (size_t i = 1; i < frames.size(); ++i)
        if (without_alpha(frames[i]) != without_alpha(both)) moved += "\n    " + frames[i];
    checks.check(moved.empty(), "while the boxes fade in only their alpha changes", moved);
    checks.check(s.movies().misuse == 0, "the game's movie system took every call", joined(s.movies().misuse_notes));
    checks.check(s.subtitles().shown.empty(), "nothing went to the game's subtitles");

    const std::string pa = hex(ada), pb = hex(bo);
    std::vector<std::string> lines = s.speech_lines();
    // The summary's frame is whichever the movie had last taken at that step.
    std::string summary_start =
        "speech: 2 line(s) being said, 0 waiting, 2 drawn (bubble steps skipped: 0 off screen, 0 covered, 0 far, "
        "0 fading); frame: \"b\\t960\\t306\\t90\\t";
    bool summary = !lines.empty() && lines.back().rfind(summary_start, 0) == 0;
    if (summary) lines.pop_back();
    std::vector<std::string> want = {
        kElectedLine,
        "speech: line from talker on ped " + pa + "/131072: Started",
        "speech: line from talker on ped " + pb + "/131073: Started",
        "speech: movie loaded (this mod draws every mod's speech lines)",
        "speech: ped " + pa + " line shown as Bubble (10.1 m, on screen true, line of sight Some(true))",
        "speech: ped " + pb + " line shown as Subtitle (12.5 m, on screen true, line of sight Some(true))",
        "speech: movie ready (set up: Ok(Int(2)), empty frame: Ok(Int(0)))",
        "speech: drawing 2 line(s)",
    };
    checks.check(summary, "the summary comes at the first drawn step", joined(s.speech_lines()));
    checks.check(lines == want, "the speech lines of the log, in order",
                 "got:" + joined(lines) + "\n  want:" + joined(want));

    // Bo is stopped by the mod that made him talk: Ada's bubble stays alone.
    s.peer().clear_speech(bo, 0x20001);
    s.frames(3);
    frames = s.speech_frames();
    checks.check(frames.back() == kBubble, "after a clear of Bo only Ada's bubble is drawn", joined(frames));

    // Ada's line of 20 characters lasts 1.5 + 20 x 0.055 = 2.6 s.
    s.frames_for(2200);
    frames = s.speech_frames();
    checks.check(frames.back().empty(), "when Ada's line has ended the movie gets the empty frame", joined(frames));
    checks.check(s.movies().misuse == 0, "still no call the game would not take", joined(s.movies().misuse_notes));
    if (checks.failed() != 0) rig.keep_folder();
    return checks.finish();
}

// The game's UI not up: no speech movie, so both lines, the bubble's too,
// go to the game's subtitles as "name: text" for their remaining time, and
// leave them when they end.
int speech_without_ui(Rig& rig, Checks& checks) {
    SpeechSession s(rig, checks, false);
    s.load_world();
    checks.check(s.peer().join(now_ms()), "the second mod joins the bus");
    const uint64_t ada = s.stand(0, 10);
    const uint64_t bo = s.stand(3, 12);

    s.peer().say(ada_line(ada, "Hello   there\tfriend"));
    s.peer().say(bo_line(bo));
    s.frames(5);

    const std::vector<orvix::sim::Subtitles::Shown>& shown = s.subtitles().shown;
    std::vector<std::string> texts;
    for (const auto& sub : shown) texts.push_back(sub.text);
    std::vector<std::string> want_texts = {"Ada: Hello there friend", "Bo: Over here!"};
    checks.check(texts == want_texts, "each line once in the game's subtitles, the name before the text",
                 joined(texts));
    // Shown within a few frames of their start: Ada's 2.6 s, Bo's 1.5 + 10 x
    // 0.055 = 2.05 s, less the frames that went by.
    bool timed = shown.size() == 2 && shown[0].duration_ms <= 2600 && shown[0].duration_ms >= 2300 &&
                 shown[1].duration_ms <= 2050 && shown[1].duration_ms >= 1750;
    std::string durations;
    for (const auto& sub : shown) durations.append(" ").append(std::to_string(sub.duration_ms));
    checks.check(timed, "for the lines' remaining time", durations);
    bool filled = shown.size() == 2;
    for (const auto& sub : shown) filled = filled && sub.kind == 7 && sub.hash == 0xB5EE7624 && sub.state == 1 &&
                                           sub.flags == 0x4200 && sub.fifth == 0;
    checks.check(filled, "the subtitle records filled as the game wants them");
    checks.check(s.movies().invokes_of("root.speech_frame").empty() && s.movies().movies_made.empty(),
                 "no movie was made and no frame was sent");

    std::vector<std::string> lines = s.speech_lines();
    std::vector<std::string> want = {
        kElectedLine,
        "speech: line from talker on ped " + hex(ada) + "/131072: Started",
        "speech: line from talker on ped " + hex(bo) + "/131073: Started",
        "speech: no movie (the game's UI isn't up yet); lines go to the game's subtitles",
        "speech: ped " + hex(ada) + " line shown as Bubble (10.1 m, on screen true, line of sight Some(true))",
        "speech: ped " + hex(bo) + " line shown as Subtitle (12.5 m, on screen true, line of sight Some(true))",
    };
    checks.check(lines == want, "the speech lines of the log, in order",
                 "got:" + joined(lines) + "\n  want:" + joined(want));

    s.frames_for(2900);
    std::vector<uint32_t> want_removed = {0x2002, 0x2001};
    checks.check(s.subtitles().removed == want_removed && s.subtitles().on_screen().empty(),
                 "each subtitle is taken off when its line ends, Bo's shorter one first");
    checks.check(s.subtitles().misuse == 0, "through the game's own subtitle functions");
    if (checks.failed() != 0) rig.keep_folder();
    return checks.finish();
}

}  // namespace wine_rig
