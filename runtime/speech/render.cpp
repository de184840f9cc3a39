/*
 * Turns the board's current lines into one frame text for the speech movie at each step, and hands
 * lines to the game's subtitles when the movie can't be used. `speech_draw` drives a step: it
 * updates the hide reason, brings the movie closer to usable, takes one `Scene` of screen, camera
 * and elapsed time, then passes each current line through `draw_line`. Boxes gather in `DrawState`
 * as views of layouts kept in the lines, so they are stacked, written into the frame text and
 * cleared before the step ends. What must last between steps, such as sight, alpha and the fixed
 * display choice, sits in each line's `LineDrawing`.
 */
#include "runtime/speech/render.h"

#include "rt/format.h"
#include "rt/log.h"
#include "runtime/game/entities.h"
#include "runtime/game/orientation.h"
#include "runtime/speech/board.h"
#include "runtime/speech/layout.h"

namespace orvix::speech {
namespace {

using runtime::EntityRef;
using runtime::movie::Arg;
using runtime::movie::Value;

constexpr std::string_view kFramePath = "root.speech_frame";
constexpr std::string_view kStagePath = "root.speech_stage";
// Read only after a failed frame, to put the movie's own reason in the log.
constexpr std::string_view kErrorPath = "root.speech_error";

constexpr u64 kScreenCheckMs = 250;
// Longer than the free camera's pause test: a line hidden for a stutter of
// the game timer would flicker.
constexpr u64 kPausedAfterMs = 300;
constexpr u64 kSummaryMs = 10'000;

constexpr u64 kSightTestMs = 400;
// Shared by all lines of a step. With six untested lines in view, the first two are tested in this
// step, the next two in the following one, and the rest wait undecided until the third.
constexpr u32 kSightTestsPerStep = 2;
// A ray that stops this near its end stopped at the head itself.
constexpr float kNearTheEnd = 0.6f;
// Above the head bone: where the ray aims, and where the bubble's tail ends.
constexpr float kRayAboveHead = 0.25f;
constexpr float kAnchorAboveHead = 0.32f;
// From the ped's position to about its head, when the bone can't be read.
constexpr float kHeadAbovePosition = 0.7f;

// A game not up yet is asked for the movie again this often, and says so
// in the log this often.
constexpr u64 kNotUpRetryMs = 5000;
constexpr u64 kNotUpLogMs = 60'000;

// Caps the time one step may fade for. At the cap the fade step is 1000 * 0.004 = 4, more than the
// whole alpha range, so a long gap still completes a fade in one step.
constexpr u64 kLongestStepMs = 1000;
// A full fade takes 1 / 0.004 = 250 ms; a step of 16 ms moves alpha by 0.064.
constexpr float kFadePerMs = 0.004f;
constexpr float kLeastShown = 0.02f;

std::string_view reason_text(HideReason r) {
    switch (r) {
        case HideReason::menu: return "menu";
        case HideReason::cutscene: return "cutscene";
        case HideReason::paused: return "game paused";
        case HideReason::none: break;
    }
    return "";
}

std::string_view display_text(Display d) {
    switch (d) {
        case Display::Undecided: return "Undecided";
        case Display::Bubble: return "Bubble";
        case Display::Subtitle: return "Subtitle";
        case Display::Hidden: return "Hidden";
    }
    return "";
}

std::string_view sight_text(const std::optional<bool>& sight) {
    if (!sight) return "None";
    return *sight ? "Some(true)" : "Some(false)";
}

Vec3 raised(const Vec3& v, float by) { return {v.x, v.y, v.z + by}; }

// Counts separators plus one, as the frame text puts LF between boxes and not after the last:
// "a\nb" gives 2, and an empty frame 0.
usize frame_lines(std::string_view frame) {
    if (frame.empty()) return 0;
    usize n = 1;
    for (char c : frame)
        if (c == '\n') ++n;
    return n;
}

bool usable(const DrawState& draw) {
    return !draw.given_up && draw.set_up && runtime::movie::ready(draw.movie);
}

// Why the lines are hidden right now, every 250 ms.
void check_screen(Board& board, DrawState& draw, u64 now) {
    if (now < draw.next_screen_check) return;
    // Set before the checks, so a change in any of the reasons can go unnoticed for up to 250 ms.
    // When several hold at once, the first in the order paused, cutscene, menu is reported.
    draw.next_screen_check = now + kScreenCheckMs;
    HideReason reason = HideReason::none;
    if (draw.pause.paused(runtime::read_game_timer(), now, kPausedAfterMs))
        reason = HideReason::paused;
    else if (runtime::is_blocked())
        reason = HideReason::cutscene;
    else if (runtime::bus_holds_back(now))
        reason = HideReason::menu;
    if (reason == draw.hide) return;
    // Stored before the log budget is asked: a spent budget silences the message but must not stop
    // the hiding.
    draw.hide = reason;
    if (!board.spend_log()) return;
    if (reason == HideReason::none)
        log::line("speech: screen clear: lines shown");
    else
        log::line("speech: hidden ({})", reason_text(reason));
}

// The movie loaded the first time there is a line, and set up once ready.
// A game that is not up yet is asked again at a later step with a line.
void prepare_movie(DrawState& draw, u64 now) {
    if (draw.given_up) return;
    if (draw.movie.state == runtime::movie::State::None) {
        if (draw.retry_at && now < *draw.retry_at) return;
        std::string_view error = runtime::movie::get_speech_movie(draw.movie);
        if (!error.empty()) {
            bool not_up = runtime::movie::not_up_yet(error);
            // Not-up failures come back every 5 s but are logged once a minute: one at 0 s is
            // logged, those from 5 s to 55 s are not, the one at 60 s is. Other failures give the
            // movie up for good, so they pass here only once.
            if (!not_up || !draw.not_up_logged_at || now - *draw.not_up_logged_at >= kNotUpLogMs) {
                log::line("speech: no movie ({}); lines go to the game's subtitles", error);
                if (not_up) draw.not_up_logged_at = now;
            }
            if (not_up) {
                // Besides timing the next try, a set `retry_at` is what lets `fall_back` send
                // lines to the game's subtitles meanwhile.
                draw.retry_at = now + kNotUpRetryMs;
            } else {
                draw.retry_at.reset();
                draw.given_up = true;
            }
            return;
        }
        // From here until the movie is ready, neither `retry_at` nor `given_up` is set, so lines
        // wait for the movie and don't go to the game's subtitles.
        draw.retry_at.reset();
        log::line("speech: movie loaded (this mod draws every mod's speech lines)");
    }
    if (draw.set_up || !runtime::movie::ready(draw.movie)) return;
    Result<Value> stage = runtime::movie::read_variable(draw.movie.game_movie, draw.movie.game_ui, kStagePath);
    // The empty frame goes in before the movie is shown, so that an adopted movie drops the boxes
    // it still held. Both results are only logged; what decides is whether the movie is still
    // ready after the calls.
    const Arg empty[] = {Arg::text("")};
    Result<Value> frame = runtime::movie::call(draw.movie.game_movie, draw.movie.game_ui, kFramePath, empty);
    log::line("speech: movie ready (set up: {:?}, empty frame: {:?})", stage, frame);
    if (!runtime::movie::ready(draw.movie)) {
        log::line("speech: movie can't be shown ({}); lines go to the game's subtitles",
                  Error(Error::Kind::NotReady));
        draw.given_up = true;
        return;
    }
    std::string_view error = runtime::movie::show(draw.movie);
    if (!error.empty()) {
        log::line("speech: movie can't be shown ({}); lines go to the game's subtitles", error);
        draw.given_up = true;
        return;
    }
    // Set last, because `usable` takes it to mean that the movie was emptied and shown
    // successfully.
    draw.set_up = true;
}

// What one step knows of the screen and the camera.
struct Scene {
    ScreenSize size;
    float u;
    CameraFrame camera;
    std::optional<EntityRef> ignore;
    bool no_time;
    float fade_step;
    float distance;
    bool usable;
};

Scene look(DrawState& draw, const SpeechSettings& settings, u64 now) {
    Scene s;
    std::optional<runtime::movie::UiSize> ui = runtime::movie::ui_size();
    s.size = screen_size(ui ? std::optional<ScreenSize>(ScreenSize{ui->width, ui->height}) : std::nullopt);
    s.u = ui_scale(s.size.height);

    // The sight ray should not stop at the player or the vehicle the player sits in. If either
    // lookup fails, nothing is ignored and the ray is still cast.
    std::optional<EntityRef> player = runtime::player_ped();
    if (player) {
        Result<EntityRef> seat = runtime::ped_or_vehicle(*player);
        if (seat) s.ignore = seat.value();
    }

    runtime::GameCamera cam = runtime::current_camera();
    runtime::Orientation o = runtime::orientation_basis(cam.rotation.x, cam.rotation.y, cam.rotation.z);
    s.camera = CameraFrame{cam.position, o.right, o.forward, o.up, half_fov_tangent(cam.fov)};

    // The first step, or a clock that stood still or went back, gives 0, which also keeps the
    // unsigned subtraction from wrapping. `no_time` then makes alphas take their target at once.
    // Hidden steps don't reach this point, so the first step after a pause sees the whole gap as
    // elapsed time.
    u64 dt = draw.last_step && now > *draw.last_step ? now - *draw.last_step : 0;
    draw.last_step = now;
    s.no_time = dt == 0;
    s.fade_step = static_cast<float>(dt < kLongestStepMs ? dt : kLongestStepMs) * kFadePerMs;
    s.distance = settings.distance;
    s.usable = usable(draw);
    return s;
}

// One line-of-sight test from the camera to the speaker's head.
void test_sight(Board& board, CurrentLine& line, const EntityRef& ped, const Vec3& head, const Scene& scene,
                u64 now) {
    LineDrawing& d = line.drawing;
    // Stamped before the ray is cast, so a probe that fails also waits the full interval before
    // the next try.
    d.last_sight_test = now;
    std::optional<EntityRef> vehicle;
    if (Result<std::optional<EntityRef>> seat = runtime::ped_vehicle(ped)) vehicle = seat.value();

    Vec3 end = raised(head, kRayAboveHead);
    Result<std::optional<runtime::ProbeHit>> probe = runtime::probe(scene.camera.position, end, scene.ignore);
    // Only a hit can cover the head: a failed probe or a ray that met nothing counts as in sight.
    // A hit 0.5 m from the end counts as the head itself; one 0.7 m away covers it, unless it is
    // the speaker's own vehicle.
    bool in_sight = true;
    if (probe && probe.value()) {
        const runtime::ProbeHit& hit = *probe.value();
        bool at_head = distance(hit.point, end) < kNearTheEnd;
        bool own_vehicle = vehicle && hit.entity && *hit.entity == *vehicle;
        in_sight = at_head || own_vehicle;
    }

    std::optional<bool> before = d.sight;
    if (in_sight) {
        d.covered = 0;
        d.sight = true;
    } else {
        // From sight true and count 0, the first covered answer leaves sight true and makes the
        // count 1; the second finds 1 and turns sight false. A line not tested before has no sight
        // to keep, so its first covered answer counts at once. A single clear answer resets both.
        bool forgiven = d.sight == std::optional<bool>(true) && d.covered == 0;
        if (d.covered < 255) ++d.covered;
        // One covered answer alone is forgiven: a passer-by or a lamp post
        // between the camera and the head should not hide a bubble.
        if (!forgiven) d.sight = false;
    }
    if (before && *before != *d.sight && board.spend_log())
        log::line("speech: ped {:#} {}", line.line.ped, *d.sight ? "back in sight" : "out of sight (covered)");
}

// `visible` means on screen, near enough and tested in sight. Take a line of priority 1 whose
// speaker is behind the camera: it is hidden in bubbles mode or when automatic mode is asked for a
// bubble, and a subtitle otherwise. Priority 0 lines that aren't visible are hidden in every mode.
Display decide(const CurrentLine& line, SpeechMode mode, bool visible) {
    bool important = line.line.priority > 0;
    Request request = line.line.request;
    if (mode == SpeechMode::subtitles || (mode == SpeechMode::automatic && request == Request::subtitle))
        return visible || important ? Display::Subtitle : Display::Hidden;
    if (mode == SpeechMode::bubbles || (mode == SpeechMode::automatic && request == Request::bubble))
        return visible ? Display::Bubble : Display::Hidden;
    if (visible) return Display::Bubble;
    return important ? Display::Subtitle : Display::Hidden;
}

// The game's own subtitle, once the movie is given up or while the game is
// not up for it yet, for the rest of the line's time.
void fall_back(const DrawState& draw, CurrentLine& line, u64 now) {
    // Does nothing while the movie is merely loading. `line.subtitle` marks a line already handed
    // over, so calling this at every step shows it once.
    if ((!draw.given_up && !draw.retry_at) || line.subtitle) return;
    Text name = clean(line.line.name.view());
    Text text = clean(line.line.text.view());
    Text shown = name.empty() ? static_cast<Text&&>(text) : fmt::format("{}: {}", name.view(), text.view());
    // A line already past its end gets 0 ms; the plain subtraction would wrap to a huge time.
    u64 left = line.ends > now ? line.ends - now : 0;
    line.subtitle = show_subtitle(shown.view(), left);
}

// `from` must not view `to`, which is emptied before the copy.
void assign(Text& to, std::string_view from) {
    to.clear();
    to.append(from);
}

// The line's layout as a box of `kind`: laid out again only when something
// it is made from differs from what it was last made from.
const Layout& laid_out(CurrentLine& line, ItemKind kind) {
    // The comparison uses the texts as sent, so an unchanged line skips cleaning as well as
    // wrapping. The returned layout lives in the line, and laying the line out again invalidates
    // views of the old one.
    LineBox& b = line.drawing.box;
    const SpeechLine& l = line.line;
    if (b.laid_out && b.kind == kind && b.symbol == l.symbol && b.text == l.text.view() && b.name == l.name.view())
        return b.layout;
    bool bubble = kind == ItemKind::bubble;
    b.layout = layout(display_name(l.name.view(), l.symbol).view(), clean(l.text.view()).view(),
                      bubble ? kBubbleWidth : kSubtitleWidth, bubble ? kBubbleLines : kSubtitleLines);
    b.kind = kind;
    b.symbol = l.symbol;
    assign(b.text, l.text.view());
    assign(b.name, l.name.view());
    b.laid_out = true;
    return b.layout;
}

// Leaves position, alpha and distance to the caller. Scale is kept outside the layout, so a
// speaker walking closer changes the box's size without wrapping the text again.
DrawItem box(CurrentLine& line, ItemKind kind, float scale) {
    const Layout& l = laid_out(line, kind);
    DrawItem item;
    item.name = l.name.view();
    item.text = l.text.view();
    item.lines = l.lines;
    item.width = l.width;
    item.height = l.height;
    item.name_height = l.name_height;
    item.started = line.started;
    item.scale = scale_percent(scale);
    item.colour = line.line.colour;
    item.kind = kind;
    item.priority = line.line.priority;
    return item;
}

// One current line in this step: placed, tested, decided, and drawn as a
// box or handed to the game's subtitles.
void draw_line(Board& board, DrawState& draw, const SpeechSettings& settings, const Scene& scene,
               CurrentLine& line, u32& tests, u64 now) {
    std::optional<EntityRef> ped = runtime::entity_at(runtime::PoolKind::ped, line.line.ped);
    // Another ped may now be found under the same value; a different handle gives it away. The
    // line is only noted here and cleared after the loop, as `speech_draw` is still walking the
    // speakers.
    if (!ped || ped->handle != static_cast<u32>(line.line.handle)) {
        draw.gone.push(DrawState::GoneLine{line.line.ped, line.line.handle});
        return;
    }
    Vec3 head;
    if (Result<Vec3> bone = runtime::ped_head(*ped)) {
        head = bone.value();
    } else if (Result<Vec3> at = runtime::entity_position(*ped)) {
        head = raised(at.value(), kHeadAbovePosition);
    } else {
        // With neither bone nor position readable, the line skips this step but stays current.
        return;
    }
    ScreenPoint point = project(raised(head, kAnchorAboveHead), scene.camera, scene.size);
    float r = distance(head, scene.camera.position);
    LineDrawing& d = line.drawing;

    bool near = r <= scene.distance;
    bool decided_already = d.display != Display::Undecided;
    if (point.on_screen && near) {
        // A line without an answer skips the 400 ms wait but not the step's budget. The `now >=
        // last_sight_test` check keeps the subtraction from wrapping if the clock went back.
        bool may_test = tests < kSightTestsPerStep &&
                        (!d.sight || (now >= d.last_sight_test && now - d.last_sight_test >= kSightTestMs));
        if (may_test) {
            ++tests;
            test_sight(board, line, *ped, head, scene, now);
        } else if (!d.sight && !decided_already) {
            return;
        }
    }

    if (d.display == Display::Undecided) {
        bool visible = point.on_screen && near && d.sight == std::optional<bool>(true);
        d.display = decide(line, settings.mode, visible);
        if (board.spend_log())
            log::line("speech: ped {:#} line shown as {} ({:.1} m, on screen {}, line of sight {})", line.line.ped,
                      display_text(d.display), r, point.on_screen, sight_text(d.sight));
    }

    float g = timing_factor(now, line.started, line.ends);
    switch (d.display) {
        case Display::Bubble: {
            // A line the game's subtitles took while there was no movie stays
            // there: it is not drawn twice.
            if (!scene.usable || line.subtitle) {
                fall_back(draw, line, now);
                return;
            }
            bool covered = d.sight == std::optional<bool>(false);
            // Alpha moves on even off screen, where its target is 0, so a bubble whose speaker
            // comes back into the picture fades in again. The timing factor is applied afterwards
            // and not stored, so it doesn't build up from step to step.
            d.alpha = approach(d.alpha, fade_target(r, scene.distance, covered, point.on_screen), scene.fade_step,
                               scene.no_time);
            if (!point.on_screen) {
                ++draw.off_screen;
                return;
            }
            float c = d.alpha * g;
            if (c < kLeastShown) {
                // One skipped step adds to one counter, with covered taking precedence over
                // distance.
                if (covered)
                    ++draw.covered;
                else if (near)
                    ++draw.fading;
                else
                    ++draw.far;
                return;
            }
            DrawItem item = box(line, ItemKind::bubble, scene.u * line.line.size * settings.size * distance_factor(r));
            item.x = point.x;
            item.y = point.y;
            item.alpha = c;
            item.distance = r;
            draw.bubbles.push(item);
            return;
        }
        case Display::Subtitle: {
            if (!scene.usable || line.subtitle) {
                fall_back(draw, line, now);
                return;
            }
            // Subtitles ignore distance and sight once decided: only the timing factor fades them.
            // Their height on the screen is left to `stack_subtitles`.
            DrawItem item = box(line, ItemKind::subtitle, scene.u * line.line.size * settings.size);
            item.x = scene.size.width / 2;
            item.alpha = g;
            item.distance = r;
            draw.subtitles.push(item);
            return;
        }
        case Display::Hidden:
        case Display::Undecided: return;
    }
}

void summarise(Board& board, DrawState& draw, u64 now) {
    // The time is tested first, so log budget is spent only when a summary is due. If the budget
    // refuses, the time and counters stay as they are and the next step tries again.
    if (now < draw.next_summary || !board.spend_log()) return;
    draw.next_summary = now + kSummaryMs;
    log::line(
        "speech: {} line(s) being said, {} waiting, {} drawn (bubble steps skipped: {} off screen, {} covered, {} far, "
        "{} fading); frame: {:?}",
        board.talking(), board.waiting(), frame_lines(draw.last_frame.view()), draw.off_screen, draw.covered, draw.far,
        draw.fading, draw.last_frame.view());
    // These count steps, not lines: one bubble off screen for 100 steps adds 100.
    draw.off_screen = draw.covered = draw.far = draw.fading = 0;
}

bool has_lines(const Board& board) {
    for (const Speaker& s : board.speakers())
        if (s.current || !s.queue.empty()) return true;
    return false;
}

}  // namespace

void speech_draw(Board& board, DrawState& draw, const SpeechSettings& settings, u64 now) {
    // Queued lines count too, so the movie can start loading before the first of them is current.
    // Without any line an empty frame removes the last boxes.
    if (!has_lines(board)) {
        send_frame(draw, "", board);
        return;
    }
    check_screen(board, draw, now);
    // Runs before the hide check, so the movie can load and be set up while lines are hidden.
    prepare_movie(draw, now);
    if (draw.hide != HideReason::none) {
        // The board keeps timing its lines meanwhile: what ends while hidden
        // is never seen.
        send_frame(draw, "", board);
        return;
    }

    Scene scene = look(draw, settings, now);
    u32 tests = 0;
    for (Speaker& s : board.speakers())
        if (s.current) draw_line(board, draw, settings, scene, *s.current, tests, now);
    // Clearing a line leaves every other speaker's line where it is: the
    // boxes' views of their layouts stay good.
    for (const DrawState::GoneLine& g : draw.gone) (void)board.clear(g.ped, g.handle, now);
    draw.gone.clear();

    // Without the movie no line became a box; the lists are emptied all the
    // same, so that no view of a layout outlives this step.
    if (!scene.usable) {
        draw.bubbles.clear();
        draw.subtitles.clear();
        return;
    }
    stack_bubbles(draw.bubbles);
    stack_subtitles(draw.subtitles, scene.size, scene.u);
    // Must come before the lists are cleared: it writes the boxes' texts out while the layouts
    // they view are still in place.
    frame_text(draw.frame, draw.bubbles.span(), draw.subtitles.span());
    draw.bubbles.clear();
    draw.subtitles.clear();
    send_frame(draw, draw.frame.view(), board);
    summarise(board, draw, now);
}

void send_frame(DrawState& draw, std::string_view frame, Board& board) {
    if (frame == draw.last_frame.view()) return;
    // Nothing may be sent here, so the frame is just recorded as the last one and the same text
    // returns early next time.
    if (draw.movie.state == runtime::movie::State::None || draw.left) {
        assign(draw.last_frame, frame);
        return;
    }
    const Arg args[] = {Arg::text(frame)};
    Result<Value> result = runtime::movie::call(draw.movie.game_movie, draw.movie.game_ui, kFramePath, args);
    if (!result) {
        if (!draw.frame_failure_logged) {
            Result<Value> why = runtime::movie::read_variable(draw.movie.game_movie, draw.movie.game_ui, kErrorPath);
            log::line("speech: the movie didn't take the frame: {} ({:?}); frame {:?}", result.error(), why, frame);
            draw.frame_failure_logged = true;
        }
        // `last_frame` stays unchanged on failure, which is what makes the next call offer the
        // frame again. The flag keeps those repeats from filling the log.
        return;
    }
    const Value& v = result.value();
    // A negative integer is the movie's own report of failure, though the call itself went
    // through. Other answers, including ones that aren't integers, count as the frame being taken.
    if (v.kind == Value::Kind::Int && v.i < 0) {
        if (!draw.frame_failure_logged) {
            Result<Value> why = runtime::movie::read_variable(draw.movie.game_movie, draw.movie.game_ui, kErrorPath);
            log::line("speech: the movie failed on the frame: {:?}; frame {:?}", why, frame);
            draw.frame_failure_logged = true;
        }
        return;
    }
    // Must be tested before `last_frame` is overwritten: an empty one means nothing was showing,
    // so this frame begins the drawing.
    if (v.kind == Value::Kind::Int && v.i > 0 && draw.last_frame.empty() && board.spend_log())
        log::line("speech: drawing {} line(s)", v.i);
    assign(draw.last_frame, frame);
}

void leave_movie(DrawState& draw) { draw.left = true; }

void take_over_left_movie(DrawState& draw, u64 now) {
    if (draw.looked_for_left || draw.left || draw.given_up || draw.movie.state != runtime::movie::State::None)
        return;
    if (!runtime::movie::ui_up()) return;
    // Set only once the UI is up, so earlier calls try again, but before the adoption, so a search
    // that finds nothing isn't repeated.
    draw.looked_for_left = true;
    if (!runtime::movie::adopt_speech_movie(draw.movie)) return;
    log::line("speech: took over the movie an earlier copy of this mod left");
    prepare_movie(draw, now);
}

}  // namespace orvix::speech
