// Speech boxes laid out, placed, faded and stacked, and the frame text the
// speech movie reads. The widths are the fonts' own: the expected lines and
// sizes below were measured from DejaVu Sans and DejaVu Sans Bold.
#include "runtime/speech/layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "rt/host.h"
#include "runtime/speech/font_metrics.h"
#include "sim/world.h"

namespace orvix::speech {
namespace {

// Checks the pure calculations behind speech boxes, with expected values worked out by hand or
// measured from the fonts. Raw text is cleaned and measured, wrapped into a box, projected to a
// screen point, scaled and faded, then stacked with other boxes and written as one frame string.
// The tests call these stages separately, feeding in plain numbers, so a failure points at one
// stage. Their shared need is the active link set in SetUp, which must come before a Text is made.
class SpeechLayout : public ::testing::Test {
protected:
    // The texts live on the Host's allocator.
    void SetUp() override { host::set_active_link(&ORVIX_LINK); }
    // Built before SetUp runs and anew for each test, since gtest makes one fixture object per
    // test. Text locals in a test body are destroyed before it.
    sim::World w;
};

// Copies the characters, so the result stays valid when the argument is a temporary such as the
// return value of clean().
std::string str(const Text& t) { return std::string(t.view()); }

TEST_F(SpeechLayout, CleaningFoldsWhiteSpaceAndReplacesWhatTheFontsLack) {
    // An invalid byte and a sequence cut short each become a single "?": the two bytes E2 98 give
    // one, not two. The "no break" literal is split in two because "b" is a hex digit and would
    // otherwise be read as part of the \xA0 escape.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Hello   big\tworld", "Hello big world"},
        {"  \r\n padded \t ", "padded"},
        {"price: 5\xE2\x82\xAC", "price: 5?"},                   // the euro sign
        {"no\xC2\xA0" "break", "no break"},                      // U+00A0 is white space
        {"ideo\xE3\x80\x80space", "ideo space"},                 // U+3000 too
        {"caf\xC3\xA9 \xE2\x98\x85", "caf\xC3\xA9 \xE2\x98\x85"},  // é and ★ are in the fonts
        {"bad \xFF byte", "bad ? byte"},
        {"cut \xE2\x98", "cut ?"},
        {"", ""},
        {" \t ", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(str(clean(c.in)), c.out) << c.in;
}

// A symbol of 0 means none. Otherwise it goes in front of the cleaned name with one space, and
// that space is dropped when cleaning leaves the name empty.
TEST_F(SpeechLayout, DisplayNameCarriesTheSymbol) {
    EXPECT_EQ(str(display_name("  Ada  Lovelace ", 0)), "Ada Lovelace");
    EXPECT_EQ(str(display_name("Ada", U'\u2605')), "\xE2\x98\x85 Ada");
    EXPECT_EQ(str(display_name(" \t", U'\u260E')), "\xE2\x98\x8E");
    EXPECT_EQ(str(display_name("", 0)), "");
}

TEST_F(SpeechLayout, WidthsComeFromTheAdvanceTable) {
    // "Hi" regular at 20: (1540 + 569) * 20 / 2048.
    EXPECT_DOUBLE_EQ(text_width("Hi", 20, false), 20.595703125);
    // Bold at 17: "W" 2259.
    EXPECT_DOUBLE_EQ(text_width("W", 17, true), 17.0 * 2259 / 2048);
    // A character the fonts lack measures as "?" (1087).
    EXPECT_DOUBLE_EQ(text_width("\xE4\xB8\xAD", 20, false), 20.0 * 1087 / 2048);
}

TEST_F(SpeechLayout, EveryRowOfTheAdvanceTableIsFoundAndNoOtherCharacter) {
    // Compares addresses, not values, so a lookup that lands on another row fails even if that row
    // holds the same advance. Two rows sharing a code would fail here too.
    for (const FontAdvance& row : font_advance_table()) EXPECT_EQ(find_font_advance(row.code), &row) << row.code;
    // Around the ends of printable ASCII and of Latin-1, between the
    // symbols, and far outside.
    const u32 absent[] = {0x00, 0x1F, 0x7F, 0x80, 0x9F, 0x100, 0x2012, 0x2027, 0x2606, 0x2718, 0x10FFFF, 0xFFFFFFFF};
    // A missing character gives null rather than the row of "?"; measuring it as "?" is what
    // text_width adds on top.
    for (u32 code : absent) EXPECT_EQ(find_font_advance(code), nullptr) << code;
}

TEST_F(SpeechLayout, ShortTextWithoutNameGetsTheSmallestBox) {
    // "Hi" is only 20.6 px wide, so the minimum content width of 40 decides, and the padding of 24
    // is added after that.
    Layout l = layout("", "Hi", kBubbleWidth, kBubbleLines);
    EXPECT_EQ(str(l.text), "Hi");
    EXPECT_EQ(l.lines, 1u);
    EXPECT_EQ(l.width, 64.0f);   // ceil(40 + 24)
    EXPECT_EQ(l.height, 48.0f);  // ceil(23.4 + 24)
    EXPECT_EQ(l.name_height, 0.0f);
    EXPECT_EQ(str(l.name), "");
}

TEST_F(SpeechLayout, LongTextIsCutToFourLinesEndingInAnEllipsis) {
    std::string text;
    while (text.size() < 300) text += "The quick brown fox jumps over the lazy dog. ";
    // Seven sentences of 45 characters make 315; cutting to 300 ends the input inside the seventh,
    // still far more than four lines can hold.
    text.resize(300);
    Layout l = layout("", text, kBubbleWidth, kBubbleLines);
    EXPECT_EQ(str(l.text),
              "The quick brown fox jumps over\r"
              "the lazy dog. The quick brown fox\r"
              "jumps over the lazy dog. The\r"
              "quick brown fox jumps over the\xE2\x80\xA6");
    EXPECT_EQ(l.lines, 4u);
    // 339.1 + 24 = 363.1, rounded up to 364. Lines wrap at 20 less than the nominal width but the
    // padding is 24, so a full box may exceed the nominal width by 4.
    EXPECT_EQ(l.width, 364.0f);  // the widest line, 339.1 px, fits 360 - 20
    EXPECT_LE(l.width, 360.0f + 4.0f);
    EXPECT_EQ(l.height, 118.0f);  // ceil(4 x 23.4 + 24)
}

TEST_F(SpeechLayout, SubtitlesWrapWiderAndCutAtTwoLines) {
    std::string text;
    while (text.size() < 300) text += "The quick brown fox jumps over the lazy dog. ";
    text.resize(300);
    Layout l = layout("Ada", text, kSubtitleWidth, kSubtitleLines);
    EXPECT_EQ(l.lines, 2u);
    std::string t = str(l.text);
    ASSERT_NE(t.find('\r'), std::string::npos);
    EXPECT_EQ(t.substr(t.size() - 3), "\xE2\x80\xA6");
    EXPECT_EQ(l.name_height, 22.0f);
    EXPECT_EQ(l.height, 93.0f);  // ceil(2 x 23.4 + 22 + 24)
    EXPECT_LE(l.width, 900.0f + 4.0f);
}

TEST_F(SpeechLayout, AWordWiderThanTheBoxIsBrokenByCharacters) {
    Layout l = layout("", std::string(40, 'W'), kBubbleWidth, kBubbleLines);
    // Seventeen W fit 340 px (17 x 19.78), the eighteenth does not.
    EXPECT_EQ(str(l.text), std::string(17, 'W') + "\r" + std::string(17, 'W') + "\r" + std::string(6, 'W'));
    EXPECT_EQ(l.lines, 3u);
    // 17 x 19.78 = 336.2, plus 24 is 360.2, rounded up. The height follows the same way: 3 x 23.4
    // + 24 = 94.2 gives 95.
    EXPECT_EQ(l.width, 361.0f);
    EXPECT_EQ(l.height, 95.0f);
}

TEST_F(SpeechLayout, ANameTooWideLosesCharactersWithoutAnEllipsis) {
    // 509 px at 17 px bold; 340 are usable.
    Layout l = layout("Maximilian Alexander von Hohenstaufen-Wittelsbach", "Hello there", kBubbleWidth,
                      kBubbleLines);
    EXPECT_EQ(str(l.name), "Maximilian Alexander von Hohenst");
    // Here the name sets the width, being wider than "Hello there": the characters kept measure
    // just under 334 px, plus 24.
    EXPECT_EQ(l.width, 358.0f);
    EXPECT_EQ(l.height, 70.0f);  // ceil(23.4 + 22 + 24)
    EXPECT_EQ(l.name_height, 22.0f);
}

TEST_F(SpeechLayout, ScreenSizeAndUiScale) {
    ScreenSize big = screen_size(ScreenSize{3840, 2160});
    EXPECT_EQ(big.width, 3840.0f);
    EXPECT_EQ(big.height, 2160.0f);
    // The scale is the height over 1080, held between 0.5 and 3: 240 would give 0.22 and 8000
    // would give 7.4.
    EXPECT_EQ(ui_scale(big.height), 2.0f);

    struct Case {
        std::optional<ScreenSize> ui;
    } rejected[] = {{ScreenSize{640, 200}}, {ScreenSize{300, 1080}}, {ScreenSize{NAN, 1080}},
                    {ScreenSize{1920, INFINITY}}, {std::nullopt}};
    // One bad dimension discards both: 640 x 200 becomes 1920 x 1080, not 640 x 1080. The smallest
    // size accepted, 320 x 240, is itself valid.
    for (const Case& c : rejected) {
        ScreenSize s = screen_size(c.ui);
        EXPECT_EQ(s.width, 1920.0f);
        EXPECT_EQ(s.height, 1080.0f);
    }
    EXPECT_EQ(screen_size(ScreenSize{320, 240}).width, 320.0f);
    EXPECT_EQ(ui_scale(1080), 1.0f);
    EXPECT_EQ(ui_scale(240), 0.5f);
    EXPECT_EQ(ui_scale(8000), 3.0f);
}

TEST_F(SpeechLayout, BubbleScaleByDistance) {
    // The limits belong to the farther step: 7.9 m is still full size, exactly 8 m is not, and 16
    // m already gets the smallest step.
    struct Case {
        float r;
        u32 percent;
    } cases[] = {{5, 100}, {7.9f, 100}, {8, 90}, {10, 90}, {15.9f, 90}, {16, 75}, {20, 75}};
    for (const Case& c : cases)
        EXPECT_EQ(scale_percent(ui_scale(1080) * 1.0f * 1.0f * distance_factor(c.r)), c.percent) << c.r;

    // Scales snap to a set of percents instead of rounding to the nearest whole one: 0.875 becomes
    // 90 and 1.26 becomes 125. Results stay within 25 to 400, and NaN takes the low end.
    struct Percent {
        float scale;
        u32 percent;
    } percents[] = {{1.0f, 100}, {0.875f, 90}, {1.26f, 125}, {0.1f, 25}, {5.0f, 400}, {2.0f, 200}, {NAN, 25}};
    for (const Percent& p : percents) EXPECT_EQ(scale_percent(p.scale), p.percent) << p.scale;
}

// Whatever size a peer's line carries: bounded to 25 and 400 % before the
// scale becomes a whole number, never converted out of range.
TEST_F(SpeechLayout, HostileScalesStayWithinTheBounds) {
    const float inf = std::numeric_limits<float>::infinity();
    const float largest = std::numeric_limits<float>::max();
    struct Case {
        float scale;
        u32 percent;
    } cases[] = {
        {1e18f, 400}, {inf, 400},  {largest, 400},  {4.2e9f, 400}, {3.974f, 395},
        {-1e18f, 25}, {-inf, 25},  {-largest, 25},  {-4.2e9f, 25}, {0.226f, 25},
        {NAN, 25},    {-NAN, 25},  {1e-40f, 25},    {-0.0f, 25},
    };
    for (const Case& c : cases) EXPECT_EQ(scale_percent(c.scale), c.percent) << c.scale;
}

TEST_F(SpeechLayout, FadeBandIsTheLastFifthOfTheDistance) {
    // With a distance of 25 the band starts at 20, and the target is (25 - r) / 5, so 24 gives
    // 0.2. Either of the two flags can force the target to 0 however near the ped is.
    EXPECT_FLOAT_EQ(fade_target(24, 25, false, true), 0.2f);
    EXPECT_FLOAT_EQ(fade_target(22.5f, 25, false, true), 0.5f);
    EXPECT_EQ(fade_target(20, 25, false, true), 1.0f);
    EXPECT_EQ(fade_target(5, 25, false, true), 1.0f);
    EXPECT_EQ(fade_target(25, 25, false, true), 0.0f);
    EXPECT_EQ(fade_target(26, 25, false, true), 0.0f);
    EXPECT_EQ(fade_target(5, 25, true, true), 0.0f);
    EXPECT_EQ(fade_target(5, 25, false, false), 0.0f);

    // Moves towards the target by at most the step, in either direction. From 0.19 the target is
    // nearer than one step, so it lands exactly on 0.2 without overshooting; the last flag jumps
    // there at once.
    EXPECT_FLOAT_EQ(approach(0, 1, 0.064f, false), 0.064f);
    EXPECT_FLOAT_EQ(approach(0.9f, 0.2f, 0.064f, false), 0.836f);
    EXPECT_EQ(approach(0.19f, 0.2f, 0.064f, false), 0.2f);
    EXPECT_EQ(approach(0.7f, 0.2f, 0.064f, true), 0.2f);
}

// The third argument is the end time, not a duration: 7800 is 200 ms before 8000 and gives half.
// Fading in takes 150 ms, and times before the start or past the end give 0.
TEST_F(SpeechLayout, TimingFactorFadesInAndOut) {
    EXPECT_EQ(timing_factor(1000, 1000, 8000), 0.0f);
    EXPECT_FLOAT_EQ(timing_factor(1075, 1000, 8000), 0.5f);
    EXPECT_EQ(timing_factor(1150, 1000, 8000), 1.0f);
    EXPECT_FLOAT_EQ(timing_factor(7800, 1000, 8000), 0.5f);
    EXPECT_EQ(timing_factor(9000, 1000, 8000), 0.0f);
    EXPECT_EQ(timing_factor(500, 1000, 8000), 0.0f);
}

TEST_F(SpeechLayout, ProjectionPutsWhatIsAheadOnScreen) {
    // Looking along +y, right +x, up +z; a 90 degree field of view.
    CameraFrame cam{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, half_fov_tangent(90)};
    EXPECT_NEAR(cam.tangent, 1.0f, 1e-6f);
    ScreenSize s{1920, 1080};

    ScreenPoint ahead = project({0, 10, 0}, cam, s);
    EXPECT_TRUE(ahead.on_screen);
    EXPECT_FLOAT_EQ(ahead.x, 960);
    EXPECT_FLOAT_EQ(ahead.y, 540);

    // Half way up the picture: y' = 0.5.
    ScreenPoint up = project({0, 10, 5}, cam, s);
    EXPECT_TRUE(up.on_screen);
    EXPECT_FLOAT_EQ(up.y, 270);
    // x' = 5 / (16/9 x 10) = 0.28125.
    ScreenPoint right = project({5, 10, 0}, cam, s);
    EXPECT_FLOAT_EQ(right.x, 1920 * (0.28125f * 0.5f + 0.5f));

    EXPECT_FALSE(project({0, -10, 0}, cam, s).on_screen);    // behind
    EXPECT_FALSE(project({0, 0.3f, 0}, cam, s).on_screen);   // too near
    EXPECT_FALSE(project({0, 10, 11.5f}, cam, s).on_screen);  // y' 1.15
    EXPECT_TRUE(project({0, 10, 10.9f}, cam, s).on_screen);   // y' 1.09: within the margin
    EXPECT_FALSE(project({NAN, 10, 0}, cam, s).on_screen);

    // Outside 1 to 170 degrees the field of view counts as 50.
    EXPECT_NEAR(half_fov_tangent(0.5f), 0.46630766f, 1e-6f);
    EXPECT_NEAR(half_fov_tangent(NAN), 0.46630766f, 1e-6f);
    // 170 itself already falls back to 50 degrees, whose half has the tangent 0.4663.
    EXPECT_NEAR(half_fov_tangent(170), 0.46630766f, 1e-6f);
    EXPECT_NEAR(half_fov_tangent(60), 0.57735027f, 1e-6f);
}

// The y given is the bottom of the box, which extends upwards from it; stacking therefore lowers
// y.
DrawItem bubble(float distance, float x, float y, float width = 200, float height = 70) {
    DrawItem b;
    b.kind = ItemKind::bubble;
    b.distance = distance;
    b.x = x;
    b.y = y;
    b.width = width;
    b.height = height;
    b.scale = 100;
    return b;
}

TEST_F(SpeechLayout, OnlyTheEightNearestBubblesAreKept) {
    Vec<DrawItem> bubbles;
    // Nine peds far apart on screen, in board order, at distances 9 to 1.
    for (int i = 0; i < 9; ++i) bubbles.push(bubble(9.0f - i, 100.0f + 200.0f * i, 500));
    stack_bubbles(bubbles);
    ASSERT_EQ(bubbles.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(bubbles[i].distance, 1.0f + i);
        EXPECT_EQ(bubbles[i].y, 500.0f);  // nothing overlapped
    }

    // Equal distances keep the board's order.
    Vec<DrawItem> equal;
    for (int i = 0; i < 3; ++i) equal.push(bubble(5, 100.0f + 400.0f * i, 500));
    stack_bubbles(equal);
    EXPECT_EQ(equal[0].x, 100.0f);
    EXPECT_EQ(equal[1].x, 500.0f);
    EXPECT_EQ(equal[2].x, 900.0f);
}

TEST_F(SpeechLayout, BubblesSideBySideAreStackedUpwards) {
    Vec<DrawItem> bubbles;
    // Board order: the farthest first.
    bubbles.push(bubble(7, 1000, 500));
    bubbles.push(bubble(6, 950, 500));
    bubbles.push(bubble(5, 900, 500));
    stack_bubbles(bubbles);
    ASSERT_EQ(bubbles.size(), 3u);
    // The nearest stays on its head; its box runs from 418 (500 - 82) to 500.
    EXPECT_EQ(bubbles[0].x, 900.0f);
    EXPECT_EQ(bubbles[0].y, 500.0f);
    // The next moves to 4 above it: 414; its box 332 to 414 clears the first.
    EXPECT_EQ(bubbles[1].x, 950.0f);
    EXPECT_EQ(bubbles[1].y, 414.0f);
    // The farthest meets the first, then the second: 328.
    EXPECT_EQ(bubbles[2].x, 1000.0f);
    EXPECT_EQ(bubbles[2].y, 328.0f);

    // A smaller bubble stacks by its own scale: 50 % of (12 + 70) is 41.
    Vec<DrawItem> scaled;
    // The first box runs from 459 to 500, so the second, starting at 480, collides and moves to
    // 459 - 4 = 455. The gap of 4 is not reduced by the scale.
    scaled.push(bubble(5, 900, 500));
    scaled.push(bubble(6, 950, 480));
    scaled[0].scale = 50;
    stack_bubbles(scaled);
    EXPECT_EQ(scaled[1].y, 455.0f);
}

DrawItem subtitle(u8 priority, u64 started, float height = 70) {
    DrawItem s;
    s.kind = ItemKind::subtitle;
    s.priority = priority;
    s.started = started;
    s.height = height;
    s.x = 960;
    s.scale = 100;
    return s;
}

// Priority decides which two stay, and only then does the start time order them: the line started
// at 3000 is the newest but is dropped for its priority of 1.
TEST_F(SpeechLayout, TwoSubtitlesOfThreeTheNewerAtTheBottom) {
    Vec<DrawItem> subs;
    subs.push(subtitle(1, 3000));
    subs.push(subtitle(2, 1000));
    subs.push(subtitle(2, 2000, 48));
    stack_subtitles(subs, ScreenSize{1920, 1080}, 1.0f);
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[0].started, 2000u);
    EXPECT_FLOAT_EQ(subs[0].y, 885.6f);  // 82 % of 1080
    EXPECT_EQ(subs[1].started, 1000u);
    EXPECT_FLOAT_EQ(subs[1].y, 885.6f - (6 + 48));

    // At 2160 with u = 2 and the lower box at 150 %.
    Vec<DrawItem> big;
    big.push(subtitle(1, 10));
    big.push(subtitle(1, 20));
    // Set on the newer of the two, which ends up at the bottom. Its height counts as 70 x 1.5 =
    // 105 and the gap as 6 x 2 = 12, so the older box lands 117 higher.
    big[1].scale = 150;
    stack_subtitles(big, ScreenSize{3840, 2160}, 2.0f);
    EXPECT_EQ(big[0].started, 20u);
    EXPECT_FLOAT_EQ(big[0].y, 1771.2f);
    EXPECT_FLOAT_EQ(big[1].y, 1771.2f - (12 + 105));
}

// Tabs separate fields and newlines separate boxes, while a wrapped text keeps "\r" between its
// lines so that it can't be taken for a new box. Fractions are cut towards zero: 960.7 gives 960
// and -3.7 gives -3.
TEST_F(SpeechLayout, FrameTextHasElevenFieldsPerBox) {
    DrawItem b = bubble(5, 960.7f, 500.2f, 64, 70);
    b.scale = 90;
    b.alpha = 0.5f;
    b.colour = 0xFF0000;
    b.name_height = 22;
    b.name = "\xE2\x98\x85 Ada";
    b.text = "Hi";
    DrawItem s = subtitle(2, 100, 94);
    s.x = -3.7f;
    s.y = NAN;
    s.width = 904;
    s.alpha = 1;
    s.colour = 0x00FF00;
    s.name = "Bo";
    s.text = "one\rtwo";
    // Values outside the integer range must be clamped before conversion, as C++ leaves such a
    // cast undefined. Positions stop at the signed 32 bit limits, negative alpha and width become
    // 0, and NaN is written as 0.
    DrawItem far = bubble(7, 5e12f, -5e12f, 40, 48);
    far.alpha = -0.5f;
    far.width = -3;

    EXPECT_EQ(str(frame_text({}, {})), "");
    Text text = frame_text(std::span<const DrawItem>(&b, 1), std::span<const DrawItem>(&s, 1));
    EXPECT_EQ(str(text),
              "b\t960\t500\t90\t50\t16711680\t64\t70\t22\t\xE2\x98\x85 Ada\tHi\n"
              "s\t-3\t0\t100\t100\t65280\t904\t94\t0\tBo\tone\rtwo");
    Text edge = frame_text(std::span<const DrawItem>(&far, 1), {});
    EXPECT_EQ(str(edge), "b\t2147483647\t-2147483648\t100\t0\t0\t0\t48\t0\t\t");
    // Every length of number up to the widest; the float nearest 1234567890
    // is 1234567936.
    DrawItem wide = bubble(1, 7, -98, 5e9f, 1234567890.0f);
    wide.scale = 400;
    wide.alpha = 1;
    wide.colour = 0xFFFFFF;
    wide.name_height = 22;
    // Starts out filled to show that this overload replaces the old contents rather than appending
    // to them.
    Text kept = Text("what the room held before");
    frame_text(kept, std::span<const DrawItem>(&wide, 1), {});
    EXPECT_EQ(str(kept), "b\t7\t-98\t400\t100\t16777215\t4294967295\t1234567936\t22\t\t");
}

}  // namespace
}  // namespace orvix::speech
