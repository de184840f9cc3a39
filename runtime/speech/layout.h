// How a speech line becomes a box of the speech movie: its text cleaned and
// measured with the movie's own advance widths, wrapped and cut to fit, the
// box sized around it; where a head falls on the screen, how strongly a box
// shows, how boxes are scaled and stacked; and the frame text that tells the
// movie every box of one frame.
//
// Everything here is a pure function of its arguments: no game, no log, no
// movie. The drawing (runtime/speech/render.h) feeds it.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "rt/command.h"
#include "rt/text.h"
#include "rt/types.h"
#include "rt/vec.h"

namespace orvix::speech {

using game::Vec3;

// ---- Text ----

// The sizes the movie draws at: a line's text in the regular font, a name in
// the bold one.
inline constexpr float kTextSize = 20.0f;
inline constexpr float kNameSize = 17.0f;

// The width in pixels of `text` at `size`, from the fonts' advance widths; a
// character the movie's fonts lack counts as "?", which is what it shows.
double text_width(std::string_view text, float size, bool bold);

// Every run of white space becomes one space, none at either end, and every
// character the movie's fonts lack becomes "?". Ill-formed UTF-8 counts as
// characters the fonts lack.
Text clean(std::string_view text);

// The cleaned name, with the symbol (0 for none) and a space before it, or
// the symbol alone when the cleaned name is empty.
Text display_name(std::string_view name, char32_t symbol);

// A box's text laid out: the name as it fits, the lines joined with CR, and
// the box's size in pixels before scaling.
struct Layout {
    Text name;
    Text text;
    u32 lines = 1;
    float width = 0;
    float height = 0;
    float name_height = 0;
};

// Words wrapped into at most `max_lines` lines of `max_width` less the
// padding; text left over cuts the last line with "…".
Layout layout(std::string_view name, std::string_view text, float max_width, u32 max_lines);

inline constexpr float kBubbleWidth = 360.0f;
inline constexpr u32 kBubbleLines = 4;
inline constexpr float kSubtitleWidth = 900.0f;
inline constexpr u32 kSubtitleLines = 2;

// ---- The screen ----

// The game's UI size when it is one to draw on (at least 320 by 240,
// finite), else the 1920 by 1080 the movie's stage is made for.
struct ScreenSize {
    float width;
    float height;
};
ScreenSize screen_size(std::optional<ScreenSize> ui);
// The UI scale: the height against 1080, kept within 0.5 to 3.
float ui_scale(float height);

// The camera as the projection needs it.
struct CameraFrame {
    Vec3 position;
    Vec3 right;
    Vec3 forward;
    Vec3 up;
    float tangent;  // of half the vertical field of view
};
// The tangent of half the vertical field of view `fov` in degrees; a field
// of view that is not finite or not between 1 and 170 counts as 50.
float half_fov_tangent(float fov);

struct ScreenPoint {
    bool on_screen = false;
    float x = 0;
    float y = 0;
};
// Where `anchor` falls on a screen of `size` seen from `camera`; on screen
// only in front of the camera and within a margin around the picture.
ScreenPoint project(const Vec3& anchor, const CameraFrame& camera, ScreenSize size);

float distance(const Vec3& a, const Vec3& b);

// ---- How strongly a line shows ----

// How visible a bubble should be at `r` metres with the drawing distance
// `d`: fully up to the fade band (the last fifth), fading out across it, not
// at all beyond it, when covered or off screen.
float fade_target(float r, float d, bool covered, bool on_screen);
// The bubble's alpha one step nearer the target, by at most `step`; a step of
// no time takes the target at once.
float approach(float alpha, float target, float step, bool no_time);
// Fades a line in over its first 150 ms and out over its last 400 ms.
float timing_factor(u64 now, u64 started, u64 ends);
// The size of a box in percent, in steps of 5, within 25 to 400.
u32 scale_percent(float scale);
// Bubbles of farther peds are drawn smaller.
float distance_factor(float r);

// ---- Boxes and the frame ----

enum class ItemKind : u8 { bubble, subtitle };

// One box of a frame. Its texts are views of texts kept elsewhere: the
// drawing's boxes view the layouts it keeps in the lines, and last no longer
// than the step that made them.
struct DrawItem {
    std::string_view name;
    std::string_view text;  // lines joined with CR
    u32 lines = 1;
    float width = 0;
    float height = 0;
    float name_height = 0;
    u64 started = 0;
    float x = 0;
    float y = 0;
    u32 scale = 100;  // percent
    float alpha = 1;
    u32 colour = 0;
    float distance = 0;
    ItemKind kind = ItemKind::bubble;
    u8 priority = 0;
};

inline constexpr usize kMostBubbles = 8;
inline constexpr usize kMostSubtitles = 2;

// The eight nearest bubbles, nearest first, each moved up above the nearer
// ones it would overlap.
void stack_bubbles(Vec<DrawItem>& bubbles);
// The two subtitles that matter most, the newer one at 82 % of the screen
// height and the other above it.
void stack_subtitles(Vec<DrawItem>& subtitles, ScreenSize size, float u);

// The frame text the movie reads: one line per box, bubbles first, LF
// between lines, eleven tab-separated fields each.
Text frame_text(std::span<const DrawItem> bubbles, std::span<const DrawItem> subtitles);
// The same into `out`, replacing what it held and keeping its room.
void frame_text(Text& out, std::span<const DrawItem> bubbles, std::span<const DrawItem> subtitles);

}  // namespace orvix::speech
