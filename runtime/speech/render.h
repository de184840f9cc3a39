// The speech lines on screen: once per frame tick, while this mod draws, the
// board's current lines become bubbles over the speakers' heads or subtitles
// at the bottom of the screen, drawn by the embedded speech movie from one
// frame text; when the movie cannot be had they go to the game's own
// subtitles instead.
//
// The drawing hides every line while the game is paused, in a cutscene or
// under a mod's menu; loads the movie the first time there is something to
// show and sets it up once it turns ready; places each line from the game's
// camera and the speaker's head; asks the game, at most twice a step and at
// most every 400 ms a line, whether anything stands between the camera and
// the head; decides once per line whether it is a bubble, a subtitle or not
// shown; and sends the movie the frame only when its text changed.
//
// Runs on the game thread inside the frame tick, after the board's step.
#pragma once

#include <optional>
#include <string_view>

#include "rt/text.h"
#include "rt/types.h"
#include "runtime/game/game_state.h"
#include "runtime/movie/movie_host.h"
#include "runtime/speech/layout.h"
#include "runtime/speech/settings.h"

namespace orvix::speech {

class Board;

// How a current line is shown; decided once, then fixed for its life.
enum class Display : u8 { Undecided, Bubble, Subtitle, Hidden };

// A line's box as last laid out, with everything the layout was made from:
// cleaning, measuring and wrapping the same text again at every frame would
// be most of the drawing's work.
struct LineBox {
    bool laid_out = false;
    ItemKind kind = ItemKind::bubble;
    char32_t symbol = 0;
    // The line's text and name as sent.
    Text text;
    Text name;
    Layout layout;
};

// What the drawing keeps in each current line; a line starts with this.
struct LineDrawing {
    u64 last_sight_test = 0;
    float alpha = 0;
    // None until tested, then whether the head is in sight.
    std::optional<bool> sight;
    Display display = Display::Undecided;
    // Consecutive "covered" answers, up to 255.
    u8 covered = 0;
    LineBox box;
};

enum class HideReason : u8 { none, menu, cutscene, paused };

// The drawing's own state, kept with the board for the runtime's life.
struct DrawState {
    runtime::movie::Handle movie;
    // Once set, the movie is not tried again and lines go to the game's
    // subtitles.
    bool given_up = false;
    // Set while the movie could not be had because the game was not up yet
    // (the title screen, a loading screen): when it is tried again, the lines
    // going to the game's subtitles meanwhile. And when that failure was
    // last logged.
    std::optional<u64> retry_at;
    std::optional<u64> not_up_logged_at;
    // The movie was shown after its set-up calls.
    bool set_up = false;
    // The last frame text the movie took.
    Text last_frame;
    bool frame_failure_logged = false;
    u64 next_screen_check = 0;
    HideReason hide = HideReason::none;
    runtime::PauseDetector pause;
    // Bubble steps that drew no box, since the last summary.
    u32 off_screen = 0;
    u32 covered = 0;
    u32 far = 0;
    u32 fading = 0;
    u64 next_summary = 0;
    // The previous drawing step, once there was one.
    std::optional<u64> last_step;
    // The next copy of this mod took this copy's bus slot back: the speech
    // movie is that copy's to adopt and drive, and this one never calls,
    // shows, hides or empties it again.
    bool left = false;
    // This copy looked for a speech movie an earlier copy left.
    bool looked_for_left = false;

    // A step's boxes, the lines whose ped went and the frame text, kept from
    // step to step for their room: a step with nothing new allocates
    // nothing. The boxes view the lines' kept layouts, so they are emptied
    // again before the step ends.
    struct GoneLine {
        u64 ped;
        i32 handle;
    };
    Vec<DrawItem> bubbles;
    Vec<DrawItem> subtitles;
    Vec<GoneLine> gone;
    Text frame;
};

// The drawing step, at `now` ms of the tick's clock.
// `settings` is `[speech]` as start-up read it: the mode, the size and the
// distance matter here.
void speech_draw(Board& board, DrawState& draw, const SpeechSettings& settings, u64 now);

// Hands the movie a frame text unless it is the one the movie already took;
// a frame the movie refuses is offered again at the next call. The board's
// log budget pays for the line that says drawing began.
void send_frame(DrawState& draw, std::string_view frame, Board& board);

// This copy's bus slot was taken back by the next copy of the mod: the
// speech movie is left to it from now on (see `DrawState::left`).
void leave_movie(DrawState& draw);

// For a copy that took its bus slot back from an earlier copy of the mod,
// once the game's UI is up: the speech movie that copy may have left on
// screen is adopted, set up and so emptied at once, not when this copy first
// has a line to show, so that the earlier copy's last frame does not stay
// frozen there meanwhile (and not if this copy never draws).
void take_over_left_movie(DrawState& draw, u64 now);

}  // namespace orvix::speech
