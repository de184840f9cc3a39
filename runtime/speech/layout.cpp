#include "runtime/speech/layout.h"

#include <immintrin.h>

#include "rt/format.h"
#include "rt/utf.h"
#include "runtime/game/orientation.h"
#include "runtime/speech/font_metrics.h"

namespace orvix::speech {
namespace {

constexpr char32_t kUnknown = U'?';
constexpr char32_t kEllipsis = U'\u2026';
constexpr char32_t kReplacement = U'\uFFFD';

// Inside a box: padding on either side of the text, and on every side of
// the box's own size.
constexpr double kTextPadding = 20;
constexpr double kBoxPadding = 24;
constexpr double kLeastWidth = 40;
constexpr double kLineHeight = 1.17;
constexpr double kNameHeight = 22;

constexpr float kDefaultScreenWidth = 1920;
constexpr float kDefaultScreenHeight = 1080;
constexpr float kLeastScreenWidth = 320;
constexpr float kLeastScreenHeight = 240;

// Half of a 50 degree field of view, and the tangent taken when the cosine
// vanishes.
constexpr float kDefaultHalfAngle = 0.43633232f;
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kSteepTangent = 0.4663f;

// Nearer than this the head is inside the camera.
constexpr float kNearestDepth = 0.35f;
constexpr float kMarginX = 1.05f;
constexpr float kMarginY = 1.1f;

// The band and its start add up to 1, so the fade begins at full strength: at 0.8 of the drawing
// distance, 0.2 / 0.2 gives 1. Changing one without the other makes bubbles jump in strength at
// that point.
constexpr float kFadeBand = 0.2f;
constexpr float kFadeStart = 0.8f;
constexpr u64 kFadeInMs = 150;
constexpr u64 kFadeOutMs = 400;

constexpr float kTailHeight = 12;
constexpr float kBubbleGap = 4;
// Enough for `kMostBubbles` = 8: the last bubble has seven before it, and each move puts it above
// one of them for good, so seven moves and one last check suffice. A larger bubble limit needs
// more moves.
constexpr usize kMostMoves = 8;
constexpr float kSubtitleLine = 0.82f;
constexpr float kSubtitleGap = 6;

// Holds tab, LF and CR, which the frame text uses as separators, and the no-break space, which
// `clean` thereby turns into a place where a line may wrap.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The character at `at` of well-formed UTF-8, and where the next one starts.
char32_t next_char(std::string_view s, usize& at) {
    // The lead byte alone tells the length, so a position inside a character gives a wrong result.
    // E2 80 A6 has length 3 and yields 2, then 0x80, then 0x2026.
    u8 b = static_cast<u8>(s[at]);
    usize n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // A sequence cut short by the end counts as one byte: nothing past the end is read, and `at`
    // still moves on, so loops over the text end.
    if (at + n > s.size()) n = 1;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (usize i = 1; i < n; ++i) c = (c << 6) | (static_cast<u8>(s[at + i]) & 0x3F);
    at += n;
    return c;
}

void append_char(Text& out, char32_t c) {
    char buf[4];
    usize n;
    if (c < 0x80) {
        buf[0] = static_cast<char>(c);
        n = 1;
    } else if (c < 0x800) {
        buf[0] = static_cast<char>(0xC0 | (c >> 6));
        buf[1] = static_cast<char>(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        // U+2026 takes this branch and becomes E2 80 A6: the top four bits, then two groups of
        // six.
        buf[0] = static_cast<char>(0xE0 | (c >> 12));
        buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        buf[2] = static_cast<char>(0x80 | (c & 0x3F));
        n = 3;
    } else {
        buf[0] = static_cast<char>(0xF0 | (c >> 18));
        buf[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        buf[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        buf[3] = static_cast<char>(0x80 | (c & 0x3F));
        n = 4;
    }
    out.append(std::string_view(buf, n));
}

// The advance of a character in 1/2048 em; what the fonts lack draws as "?".
u32 advance(char32_t c, bool bold) {
    const FontAdvance* row = find_font_advance(c);
    // The second lookup is not checked for null: it relies on the table's unbroken run of
    // printable ASCII, which holds "?".
    if (row == nullptr) row = find_font_advance(kUnknown);
    return bold ? row->bold : row->regular;
}

// A plain sum without kerning, so widths can be added and taken away character by character, as
// `Wrap` does, without measuring the whole text again.
u64 units(std::string_view s, bool bold) {
    u64 sum = 0;
    for (usize at = 0; at < s.size();) sum += advance(next_char(s, at), bold);
    return sum;
}

// Exact: the sums of advances and the sizes are small enough that the
// product and the division by a power of two lose nothing in a double.
double pixels(u64 units, float size) { return static_cast<double>(size) * static_cast<double>(units) / 2048.0; }

// Where the last character of well-formed UTF-8 starts.
usize last_char_start(std::string_view s) {
    // Steps back over continuation bytes (10xxxxxx) to a lead byte. An empty text gives 0, so
    // `drop_last_char` leaves it empty.
    usize at = s.size();
    while (at > 0) {
        --at;
        if ((static_cast<u8>(s[at]) & 0xC0) != 0x80) break;
    }
    return at;
}

// The text must not be empty, since a byte is read at the start found.
char32_t last_char(std::string_view s) {
    usize at = last_char_start(s);
    return next_char(s, at);
}

void drop_last_char(Text& t) { t.truncate(last_char_start(t.view())); }

// From this magnitude on every double is a whole number; beyond it (and for
// the infinities and NaN, which a peer's line may carry into the drawing) a
// conversion to an integer would be undefined, so the value is its own floor
// and ceiling.
constexpr double kAllWhole = 4503599627370496.0;  // 2^52

double ceil_of(double v) {
    if (!(v > -kAllWhole && v < kAllWhole)) return v;
    i64 whole = static_cast<i64>(v);
    return static_cast<double>(whole) < v ? static_cast<double>(whole + 1) : static_cast<double>(whole);
}

double floor_of(double v) {
    if (!(v > -kAllWhole && v < kAllWhole)) return v;
    i64 whole = static_cast<i64>(v);
    return static_cast<double>(whole) > v ? static_cast<double>(whole - 1) : static_cast<double>(whole);
}

float sqrt_of(float v) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(v))); }

float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

float dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The wrap of one text into lines, keeping each line's width in units.
class Wrap {
public:
    Wrap(double usable, u32 most) : usable_(usable), most_(most) {}

    // Takes the words in order; false once the lines are full and text is
    // left over.
    bool add_word(std::string_view word) {
        u64 word_units = units(word, false);
        // The joining space is counted before it is written, so a word that fits only without it
        // goes to the next line.
        u64 candidate = current_.empty() ? word_units : current_units_ + space_ + word_units;
        if (fits(candidate)) {
            if (!current_.empty()) current_.push(' ');
            current_.append(word);
            current_units_ = candidate;
            return true;
        }
        // A word that does not fit starts on a fresh line, even if it is too long for one line and
        // is then split. False here means the word is left over entirely.
        if (!current_.empty() && !close()) return false;
        for (usize at = 0; at < word.size();) {
            usize from = at;
            u32 a = advance(next_char(word, at), false);
            // An empty line takes its first character even when that is too wide. Each line
            // therefore holds at least one character, and the loop moves on however narrow the box
            // is.
            if (!fits(current_units_ + a) && !current_.empty()) {
                if (!close()) return false;
            }
            current_.append(word.substr(from, at - from));
            current_units_ += a;
        }
        return true;
    }

    void finish() {
        // The result does not matter here: filling the last line is no loss when no text follows.
        if (!current_.empty()) (void)close();
    }

    // The last line cut so that "…" fits after it.
    void cut() {
        // Needs at least one closed line. This holds after `add_word` returned false, because it
        // does so only right after `close` pushed one.
        Text& last = lines_.back();
        u64 ellipsis = advance(kEllipsis, false);
        u64 last_units = units(last.view(), false);
        // The sum is lowered by each dropped character's advance and so stays the width of what
        // remains. Trimming white space afterwards only shortens the line, so the ellipsis still
        // fits.
        while (!fits(last_units + ellipsis) && !last.empty()) {
            last_units -= advance(last_char(last.view()), false);
            drop_last_char(last);
        }
        while (!last.empty() && is_white_space(last_char(last.view()))) drop_last_char(last);
        append_char(last, kEllipsis);
    }

    const Vec<Text>& lines() const { return lines_; }

private:
    // The limit itself still fits. A bubble 360 wide leaves 340 pixels, which at size 20 is 340 *
    // 2048 / 20 = 34816 units.
    bool fits(u64 u) const { return pixels(u, kTextSize) <= usable_; }

    // False when this closed the last line there is room for.
    bool close() {
        // The text is moved out, then the line and its sum are reset together, because `fits` is
        // asked about the sum and not the text.
        lines_.push(static_cast<Text&&>(current_));
        current_ = Text();
        current_units_ = 0;
        return lines_.size() < most_;
    }

    double usable_;
    u32 most_;
    u64 space_ = advance(U' ', false);
    Vec<Text> lines_;
    Text current_;
    // Equals `units` of `current_` in the regular font between calls, spaces included.
    u64 current_units_ = 0;
};

}  // namespace

double text_width(std::string_view text, float size, bool bold) { return pixels(units(text, bold), size); }

Text clean(std::string_view text) {
    Text valid;
    // The decoded copy is declared outside this block because `text` views it for the rest of the
    // function.
    if (!utf::valid_utf8(text)) {
        valid = utf::decode_lossy(text);
        text = valid.view();
    }
    Text out;
    // Enough room for the whole result: a replaced character becomes one byte, a run of white
    // space at most one, and the others keep their length.
    out.reserve(text.size());
    bool pending_space = false;
    for (usize at = 0; at < text.size();) {
        char32_t c = next_char(text, at);
        if (is_white_space(c)) {
            // A space is only noted here and written before the next visible character. Leading
            // white space finds `out` empty and trailing white space has no successor, so neither
            // leaves a space.
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) {
            out.push(' ');
            pending_space = false;
        }
        append_char(out, c == kReplacement || find_font_advance(c) == nullptr ? kUnknown : c);
    }
    return out;
}

Text display_name(std::string_view name, char32_t symbol) {
    Text cleaned = clean(name);
    // The symbol is added after cleaning and is not itself checked against the font table.
    if (symbol == 0) return cleaned;
    Text out;
    append_char(out, symbol);
    if (!cleaned.empty()) {
        out.push(' ');
        out.append(cleaned.view());
    }
    return out;
}

Layout layout(std::string_view name, std::string_view text, float max_width, u32 max_lines) {
    double usable = static_cast<double>(max_width) - kTextPadding;
    Wrap wrap(usable, max_lines);
    bool left_over = false;
    // Reaching `text.size()` gives an empty last word, which is skipped, as are those between
    // doubled spaces; `end + 1` then ends the loop.
    for (usize at = 0; at <= text.size() && !left_over;) {
        usize end = text.find(' ', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view word = text.substr(at, end - at);
        if (!word.empty() && !wrap.add_word(word)) left_over = true;
        at = end + 1;
    }
    if (left_over)
        wrap.cut();
    else
        wrap.finish();

    Layout out;
    // The name is shortened without an ellipsis, measured in the bold font at its own size.
    out.name = Text(name);
    while (!out.name.empty() && text_width(out.name.view(), kNameSize, true) > usable) drop_last_char(out.name);

    double widest = 0;
    for (usize i = 0; i < wrap.lines().size(); ++i) {
        const Text& line = wrap.lines()[i];
        if (i > 0) out.text.push('\r');
        out.text.append(line.view());
        double w = text_width(line.view(), kTextSize, false);
        if (w > widest) widest = w;
    }
    double name_width = out.name.empty() ? 0 : text_width(out.name.view(), kNameSize, true);
    double name_height = out.name.empty() ? 0 : kNameHeight;
    // An empty text has no lines but still gets the height of one.
    usize k = wrap.lines().size() < 1 ? 1 : wrap.lines().size();

    double box = widest;
    if (name_width > box) box = name_width;
    if (kLeastWidth > box) box = kLeastWidth;
    out.lines = static_cast<u32>(k);
    out.width = static_cast<float>(ceil_of(box + kBoxPadding));
    double lines_height = static_cast<double>(k) * kTextSize * kLineHeight;
    // One line with a name gives 23.4 + 22 + 24 = 69.4, so 70; two lines without a name give 46.8
    // + 24 = 70.8, so 71.
    out.height = static_cast<float>(ceil_of(lines_height + name_height + kBoxPadding));
    out.name_height = static_cast<float>(name_height);
    return out;
}

ScreenSize screen_size(std::optional<ScreenSize> ui) {
    if (ui && __builtin_isfinite(ui->width) && __builtin_isfinite(ui->height) && ui->width >= kLeastScreenWidth &&
        ui->height >= kLeastScreenHeight)
        return *ui;
    return {kDefaultScreenWidth, kDefaultScreenHeight};
}

float ui_scale(float height) {
    float u = height / kDefaultScreenHeight;
    // Written as a negation so that NaN also gives 0.5. A height of 1440 gives 1.33, and 240 gives
    // 0.5 rather than 0.22.
    if (!(u >= 0.5f)) return 0.5f;
    return u > 3.0f ? 3.0f : u;
}

float half_fov_tangent(float fov) {
    float a = __builtin_isfinite(fov) && fov > 1.0f && fov < 170.0f ? fov / 2 * kDegreesToRadians : kDefaultHalfAngle;
    float s, c;
    runtime::sin_cos(a, s, c);
    float magnitude = c < 0 ? -c : c;
    if (!(magnitude > 0.0001f)) return kSteepTangent;
    float t = s / c;
    return t < 0 ? -t : t;
}

ScreenPoint project(const Vec3& anchor, const CameraFrame& camera, ScreenSize size) {
    Vec3 d{anchor.x - camera.position.x, anchor.y - camera.position.y, anchor.z - camera.position.z};
    float depth = dot(d, camera.forward);
    // Depth is measured along the view direction, not as distance. This test comes before the
    // divisions by depth and also turns away NaN.
    if (!(depth > kNearestDepth)) return {};
    float x = dot(d, camera.right) / (size.width / size.height * camera.tangent * depth);
    float y = dot(d, camera.up) / (camera.tangent * depth);
    if (!__builtin_isfinite(x) || !__builtin_isfinite(y)) return {};
    ScreenPoint p;
    // The picture's edges lie at -1 and 1. On 1920 by 1080 the margins let an anchor lie 48 pixels
    // past a side and 54 past the top or bottom.
    p.on_screen = (y < 0 ? -y : y) <= kMarginY && (x < 0 ? -x : x) <= kMarginX;
    p.x = size.width * (x * 0.5f + 0.5f);
    // Screen y grows downwards, hence the minus: 0.5 above the centre lands at 270 of 1080.
    p.y = size.height * (0.5f - y * 0.5f);
    return p;
}

float distance(const Vec3& a, const Vec3& b) {
    Vec3 d{a.x - b.x, a.y - b.y, a.z - b.z};
    return sqrt_of(dot(d, d));
}

float fade_target(float r, float d, bool covered, bool on_screen) {
    if (!(r <= d) || covered || !on_screen) return 0;
    // With a distance of 20, a ped at 16 shows fully, at 18 half and at 20 not at all. A distance
    // of 0 never reaches the division, since `r` would have to be both above 0 and at most 0.
    if (r > kFadeStart * d) return clamp01((d - r) / (kFadeBand * d));
    return 1;
}

float approach(float alpha, float target, float step, bool no_time) {
    if (no_time) return target;
    if (target > alpha) return alpha + step < target ? alpha + step : target;
    return alpha - step > target ? alpha - step : target;
}

float timing_factor(u64 now, u64 started, u64 ends) {
    // The times are unsigned, so both differences are guarded against wrapping: before the start
    // and after the end the factor is 0.
    float in = static_cast<float>(now > started ? now - started : 0) / static_cast<float>(kFadeInMs);
    float out = static_cast<float>(ends > now ? ends - now : 0) / static_cast<float>(kFadeOutMs);
    float g = 1;
    if (in < g) g = in;
    // The weaker fade wins, so a line shorter than 550 ms never shows fully; one of 275 ms peaks
    // at 0.5, after 75 ms.
    if (out < g) g = out;
    return g;
}

u32 scale_percent(float scale) {
    // One step is 5 percent, rounded to the nearest: 0.875 gives 17.5 + 0.5 = 18 steps, so 90
    // percent.
    double steps = floor_of(static_cast<double>(scale * 20.0f + 0.5f));
    if (!(steps >= 5)) return 25;
    if (steps >= 80) return 400;
    return 5 * static_cast<u32>(steps);
}

float distance_factor(float r) {
    if (r < 8) return 1.0f;
    if (r < 16) return 0.875f;
    return 0.75f;
}

void stack_bubbles(Vec<DrawItem>& bubbles) {
    // Nearest first, and a stable order for equal distances: insertion sort,
    // for the few boxes a frame has.
    for (usize i = 1; i < bubbles.size(); ++i)
        for (usize j = i; j > 0 && bubbles[j].distance < bubbles[j - 1].distance; --j)
            std::swap(bubbles[j], bubbles[j - 1]);
    // Must follow the sort, so that the farthest bubbles are the ones dropped.
    bubbles.truncate(kMostBubbles);

    struct Box {
        float left, right, top, bottom;
    };
    auto box = [](const DrawItem& b) {
        float k = static_cast<float>(b.scale) / 100.0f;
        // A bubble's `x` is its middle and its `y` the tip of the tail below it. At 100 percent, a
        // height of 70 and `y` 500, it reaches from 418 to 500.
        return Box{b.x - k * b.width / 2, b.x + k * b.width / 2, b.y - k * (kTailHeight + b.height), b.y};
    };
    auto overlap = [](const Box& a, const Box& b) {
        // Strict comparisons: boxes that only touch do not overlap.
        return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    };
    for (usize i = 1; i < bubbles.size(); ++i) {
        for (usize move = 0; move < kMostMoves; ++move) {
            Box mine = box(bubbles[i]);
            // Its own index stands for no overlap. The search starts over after each move, as the
            // new place may hit another box; only this box moves, the nearer ones stay.
            usize hit = i;
            for (usize j = 0; j < i; ++j) {
                if (overlap(box(bubbles[j]), mine)) {
                    hit = j;
                    break;
                }
            }
            if (hit == i) break;
            // For a box whose top is at 418, the tip of this one goes to 414.
            bubbles[i].y = box(bubbles[hit]).top - kBubbleGap;
        }
    }
}

void stack_subtitles(Vec<DrawItem>& subtitles, ScreenSize size, float u) {
    auto before = [](const DrawItem& a, const DrawItem& b) {
        // Among equal priorities the older line comes first, so the cut to two keeps the lines
        // already there longest.
        return a.priority != b.priority ? a.priority > b.priority : a.started < b.started;
    };
    for (usize i = 1; i < subtitles.size(); ++i)
        for (usize j = i; j > 0 && before(subtitles[j], subtitles[j - 1]); --j)
            std::swap(subtitles[j], subtitles[j - 1]);
    subtitles.truncate(kMostSubtitles);
    // The newer line nearest the bottom, where the eye reads first.
    if (subtitles.size() == 2 && subtitles[1].started > subtitles[0].started) std::swap(subtitles[0], subtitles[1]);
    for (usize i = 0; i < subtitles.size(); ++i) {
        if (i == 0) {
            subtitles[i].y = kSubtitleLine * size.height;
        } else {
            const DrawItem& below = subtitles[i - 1];
            // `y` is a box's lower edge, so the other box clears the full scaled height of the one
            // below. At 1080 high with a box of 71, the edges are 885.6 and 808.6.
            subtitles[i].y = below.y - (kSubtitleGap * u + static_cast<float>(below.scale) / 100.0f * below.height);
        }
    }
}

namespace {

// A coordinate as a whole number of the movie's pixels.
i32 whole(float v) {
    if (v != v) return 0;
    // As a float this constant is 2147483648, the first value that no longer fits, so the cast
    // below stays in range. The same holds for 4294967295 in `whole_non_negative`.
    if (v >= 2147483647.0f) return 2147483647;
    if (v <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<i32>(v);
}

u32 whole_non_negative(float v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0f) return 4294967295u;
    return static_cast<u32>(v);
}

// Written field by field rather than through a format text: this runs for
// every box of every frame, and eight whole numbers are all a line has
// besides its two texts. The kind and the numbers, each with its tab, are
// put together backwards in room of their own and appended at once.
void append_line(Text& out, const DrawItem& item) {
    // A line break, the kind and its tab, eight numbers of at most 20 digits
    // and a sign, each with its tab.
    char room[3 + 8 * 22];
    char* const end = room + sizeof room;
    char* at = end;
    auto field = [&at](u64 magnitude, bool negative) {
        *--at = '\t';
        at = fmt::decimal_digits(at, magnitude);
        if (negative) *--at = '-';
    };
    auto signed_field = [&field](i32 v) { field(v < 0 ? 0 - static_cast<u64>(i64{v}) : static_cast<u64>(v), v < 0); };
    field(whole_non_negative(item.name_height), false);
    field(whole_non_negative(item.height), false);
    field(whole_non_negative(item.width), false);
    field(item.colour, false);
    field(whole_non_negative(item.alpha * 100.0f), false);
    field(item.scale, false);
    signed_field(whole(item.y));
    signed_field(whole(item.x));
    *--at = '\t';
    *--at = item.kind == ItemKind::bubble ? 'b' : 's';
    if (!out.empty()) *--at = '\n';
    out.append(std::string_view(at, static_cast<usize>(end - at)));
    out.append(item.name);
    out.push('\t');
    out.append(item.text);
}

}  // namespace

void frame_text(Text& out, std::span<const DrawItem> bubbles, std::span<const DrawItem> subtitles) {
    // Without this, the first box would be joined to the previous frame's text.
    out.clear();
    for (const DrawItem& b : bubbles) append_line(out, b);
    for (const DrawItem& s : subtitles) append_line(out, s);
}

Text frame_text(std::span<const DrawItem> bubbles, std::span<const DrawItem> subtitles) {
    Text out;
    frame_text(out, bubbles, subtitles);
    return out;
}

}  // namespace orvix::speech
