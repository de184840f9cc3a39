// The saved paths and views as text: the form they are written in, floats
// that read back bit for bit, and files that load nothing with one problem
// named when anything in them is wrong.
#include "freecam/path_files.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <string>

#include "sim/world.h"

namespace orvix::freecam {
namespace {

// These tests work on text in memory: the write functions return it, the read functions take it
// back, and no file on disk is touched. The number passed to read_path serves to name the path and
// its file in a problem. A load result holds a flag, the data and a problem text, and the tests
// check that the data is empty whenever the flag is false.
class PathFiles : public ::testing::Test {
protected:
    void SetUp() override { host::set_active_link(&ORVIX_LINK); }
    sim::World w;
};

// The arguments follow the order in which the keys are written to a section, so a call here can be
// compared directly with the expected text.
CameraView view(float x, float y, float z, float yaw, float pitch, float roll, float fov) {
    CameraView v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.yaw = yaw;
    v.pitch = pitch;
    v.roll = roll;
    v.fov = fov;
    return v;
}

// Compares bytes and not values, because 0.0 == -0.0 is true for floats and a lost sign would go
// unnoticed.
bool same_bits(const CameraView& a, const CameraView& b) { return std::memcmp(&a, &b, sizeof(CameraView)) == 0; }

std::string str(const Text& t) { return std::string(t.view()); }

// Numbers are written in their shortest form that reads back the same: 5 and not 5.0, and -0.1 for
// the nearest float to it. Nodes are numbered from 1, so nodes[0] becomes node.1, and the count is
// written ahead of the sections it governs.
TEST_F(PathFiles, APathIsWrittenAsItsTimingThenItsNodes) {
    CameraPath path;
    path.timing.mode = PathTimingMode::constant_speed;
    path.timing.segment_seconds = 5;
    path.timing.speed = 0.5f;
    path.timing.ease = false;
    path.timing.loop = true;
    path.nodes[0] = view(12.5f, -3, 40.25f, 1.25f, -0.5f, 0, 50);
    path.nodes[1] = view(-0.1f, 100000, 0.001f, -3.1415925f, 1.5358897f, 0.75f, 115);
    path.count = 2;
    EXPECT_EQ(str(write_path(path)),
              "# A camera path of the free camera: its timing and its nodes, in metres, radians (yaw, pitch, roll)\n"
              "# and degrees (fov). Read when the path is loaded; edit freely.\n"
              "[path]\n"
              "timing = \"constant_speed\"\n"
              "segment_seconds = 5\n"
              "speed = 0.5\n"
              "ease = false\n"
              "loop = true\n"
              "nodes = 2\n"
              "\n"
              "[node.1]\n"
              "x = 12.5\ny = -3\nz = 40.25\nyaw = 1.25\npitch = -0.5\nroll = 0\nfov = 50\n"
              "\n"
              "[node.2]\n"
              "x = -0.1\ny = 100000\nz = 0.001\nyaw = -3.1415925\npitch = 1.5358897\nroll = 0.75\nfov = 115\n");
    EXPECT_EQ(str(path_file(3)), "paths\\3.toml");
}

// Slots are numbered from 1 as well, so slots[9] becomes view.10. The eight empty slots between
// the two leave no trace, and no count is written, unlike for a path.
TEST_F(PathFiles, ViewsAreWrittenASectionForEachSlotThatHoldsOne) {
    SavedViews views;
    views.slots[0] = view(1, 2, 3, 0.5f, 0.25f, -1, 60);
    views.slots[9] = view(-7, 8.5f, 9, 0, 0, 0, 15);
    EXPECT_EQ(str(write_views(views)),
              "# The free camera's saved views, a section for each slot that holds one, in metres, radians (yaw,\n"
              "# pitch, roll) and degrees (fov). Edit freely.\n"
              "\n[view.1]\nx = 1\ny = 2\nz = 3\nyaw = 0.5\npitch = 0.25\nroll = -1\nfov = 60\n"
              "\n[view.10]\nx = -7\ny = 8.5\nz = 9\nyaw = 0\npitch = 0\nroll = 0\nfov = 15\n");
}

// A float drawn from every bit pattern that lies within [lo, hi].
float any_float(std::mt19937& rng, float lo, float hi) {
    for (;;) {
        // Drawing bits rather than values makes each power of two about as likely as the next, so
        // tiny numbers turn up as often as large ones. NaN fails both comparisons below and is
        // drawn again. A narrow range costs many draws, about 175 for each hit between 15 and 115.
        float f = std::bit_cast<float>(static_cast<u32>(rng()));
        if (f >= lo && f <= hi) return f;
    }
}

TEST_F(PathFiles, PathsAndViewsReadBackBitForBit) {
    // The edges of each range, signed zeros, the smallest floats, and floats
    // of every size in between.
    const CameraView edges[] = {
        view(-100000, 100000, -0.0f, 3.1415927f, -1.5358897f, -3.1415925f, 15),
        view(0.0f, -0.0f, 1.0e-45f, -0.0f, 1.5358897f, 0.0f, 115),
        view(1.17549435e-38f, -1.4e-44f, 99999.99f, 1.0e-30f, -1.0e-20f, 2.0e-38f, 15.000001f),
        view(0.1f, 0.2f, 0.3f, 0.1f, 0.2f, 0.3f, 114.99999f),
    };
    // A fixed seed gives the same paths in each run, so a failing round can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        CameraPath path;
        // The edge values go in only in round 0, as the first four nodes.
        for (u32 i = 0; i < 4 && round == 0; ++i) ASSERT_TRUE(add_node(path, edges[i]));
        // At most 60 more, which with the four edges of round 0 makes 64, the most nodes a path
        // can hold. A larger range would make add_node fail.
        u32 more = static_cast<u32>(rng() % 61);
        for (u32 i = 0; i < more; ++i) {
            // Yaw and roll start at -3.1415925, the float just above -pi. The float for -pi itself
            // reads back as +pi, so it could not pass a comparison of bits.
            CameraView v = view(any_float(rng, -100000, 100000), any_float(rng, -100000, 100000),
                                any_float(rng, -100000, 100000), any_float(rng, -3.1415925f, 3.1415927f),
                                any_float(rng, -1.5358897f, 1.5358897f), any_float(rng, -3.1415925f, 3.1415927f),
                                any_float(rng, 15, 115));
            ASSERT_TRUE(add_node(path, v));
        }
        // The divisors 2, 3 and 5 share no factor, so the first 30 of the 40 rounds go through all
        // eight combinations of mode, ease and loop.
        path.timing.mode = round % 2 ? PathTimingMode::constant_speed : PathTimingMode::per_segment;
        path.timing.segment_seconds = any_float(rng, 1, 13);
        path.timing.speed = any_float(rng, 0.5f, 21);
        path.timing.ease = round % 3 == 0;
        path.timing.loop = round % 5 == 0;

        Text text = write_path(path);
        PathLoad load = read_path(text.view(), 1);
        ASSERT_TRUE(load.loaded) << str(load.problem);
        ASSERT_EQ(load.path.count, path.count);
        for (u32 i = 0; i < path.count; ++i)
            EXPECT_TRUE(same_bits(load.path.nodes[i], path.nodes[i])) << round << " node " << i << "\n" << str(text);
        // The two floats are compared by bits first; the comparison of the whole timing after them
        // also covers the mode, ease and loop.
        EXPECT_EQ(std::bit_cast<u32>(load.path.timing.segment_seconds), std::bit_cast<u32>(path.timing.segment_seconds));
        EXPECT_EQ(std::bit_cast<u32>(load.path.timing.speed), std::bit_cast<u32>(path.timing.speed));
        EXPECT_TRUE(load.path.timing == path.timing);

        SavedViews views;
        // About half the slots are filled, by chance, each from the path's node of the same index
        // or from an edge value if the path is too short. Both filled and empty slots thus have to
        // come back as they were.
        for (u32 s = 0; s < kViewSlots; ++s)
            if (rng() % 2) views.slots[s] = path.count > s ? path.nodes[s] : edges[s % 4];
        ViewsLoad back = read_views(write_views(views).view());
        ASSERT_TRUE(back.loaded) << str(back.problem);
        for (u32 s = 0; s < kViewSlots; ++s) {
            ASSERT_EQ(back.views.slots[s].has_value(), views.slots[s].has_value()) << s;
            if (views.slots[s]) EXPECT_TRUE(same_bits(*back.views.slots[s], *views.slots[s])) << s;
        }
    }
    // An empty path and no views are files too.
    CameraPath empty;
    // The text still has its timing and a node count of 0. The count must be there, since a path
    // file without it is refused, whereas a views file may consist of its comment alone.
    PathLoad load = read_path(write_path(empty).view(), 5);
    EXPECT_TRUE(load.loaded);
    EXPECT_EQ(load.path.count, 0u);
    EXPECT_TRUE(read_views(write_views(SavedViews{}).view()).loaded);
}

TEST_F(PathFiles, AHandWrittenFileReadsWithItsOwnSpelling) {
    // Quoted numbers, headers in capitals, keys under no header, comments,
    // CRLF, and the timing left out (it keeps its defaults); -pi comes back
    // as pi, as the camera writes it.
    std::string text =
        "\xEF\xBB\xBF# by hand\r\n"
        "path.nodes = \"2\"\r\n"
        "[ NODE.2 ]\r\n"
        "fov = 70\r\nroll = 0\r\npitch = '0.5'\r\nyaw = -3.1415927\r\nz = 1e2\r\ny = +2.\r\nx = .5 # metres\r\n"
        "[node.1]\r\nx = 0\r\ny = 0\r\nz = 0\r\nyaw = 0\r\npitch = 0\r\nroll = 0\r\nfov = 50\r\n";
    // Node 2 stands before node 1 and lists its keys backwards, starting with fov. The number in
    // the header decides the place, not the order in the file, so its values land in nodes[1]. The
    // byte order mark at the front is skipped and not taken for part of the first line.
    PathLoad load = read_path(text, 2);
    ASSERT_TRUE(load.loaded) << str(load.problem);
    ASSERT_EQ(load.path.count, 2u);
    EXPECT_TRUE(same_bits(load.path.nodes[1], view(0.5f, 2, 100, 3.1415927f, 0.5f, 0, 70)));
    EXPECT_TRUE(load.path.timing == PathTiming{});
    EXPECT_EQ(load.path.timing.segment_seconds, 3.0f);
    EXPECT_EQ(load.path.timing.speed, 3.0f);
    EXPECT_TRUE(load.path.timing.ease);
    EXPECT_FALSE(load.path.timing.loop);
}

// A complete and valid section. It ends with a line break and leaves its header in force, so a
// case can append a further key to node.1, such as the second fov, or start a new section.
const std::string kNode1 = "[node.1]\nx = 1\ny = 2\nz = 3\nyaw = 0\npitch = 0\nroll = 0\nfov = 50\n";

TEST_F(PathFiles, APathFileWithAnyProblemLoadsNothingAndNamesTheFirst) {
    std::string big = "path.nodes = 1\n" + kNode1;
    // The 2 stands for the comment sign and the final line break, which brings the text to exactly
    // 65536 bytes. That size still loads, and the first case below adds a single space to go over
    // it.
    std::string at_limit = big + "#" + std::string(65536 - big.size() - 2, 'x') + "\n";
    ASSERT_EQ(at_limit.size(), 65536u);
    EXPECT_TRUE(read_path(at_limit, 2).loaded);

    struct Case {
        std::string text;
        std::string problem;
    };
    // Many cases have a second problem, which fixes the order of the checks. A bad value is named
    // even when node keys or the node count are missing as well, so absences are looked for last.
    // A node number must be plain: node.01 is an unknown setting, not node 1. In the quoted "1\n"
    // case the escaped line break and the tab are each shown as one question mark, so a problem
    // stays on one line.
    const Case cases[] = {
        {at_limit + " ", "path 2 not loaded: `paths\\2.toml` is larger than 65536 bytes"},
        {"[path]\nnodes = 1\nthe node\n" + kNode1, "path 2 not loaded: `paths\\2.toml` line 3: expected `key = value`"},
        {"[path]\nnodes = [1]\n", "path 2 not loaded: `paths\\2.toml` line 2: arrays and inline tables are not supported"},
        {"[path]\nnodes = 1\ncolour = red\n" + kNode1, "path 2 not loaded: unknown setting `path.colour`"},
        {"[paths]\nnodes = 1\n", "path 2 not loaded: unknown setting `paths.nodes`"},
        {"[path]\nnodes = 1\nnodes = 1\n" + kNode1, "path 2 not loaded: `path.nodes` given twice"},
        {"[path]\nnodes = 1\n" + kNode1 + "fov = 60\n", "path 2 not loaded: `node.1.fov` given twice"},
        {"[path]\nnodes = 1\ntiming = fast\n", "path 2 not loaded: bad value for `path.timing`: fast (`per_segment` or `constant_speed`)"},
        {"[path]\nsegment_seconds = 0.5\n", "path 2 not loaded: bad value for `path.segment_seconds`: 0.5 (a number from 1 to 13)"},
        {"[path]\nspeed = 22\n", "path 2 not loaded: bad value for `path.speed`: 22 (a number from 0.5 to 21)"},
        {"[path]\nease = maybe\n", "path 2 not loaded: bad value for `path.ease`: maybe (true or false)"},
        {"[path]\nloop = 2\n", "path 2 not loaded: bad value for `path.loop`: 2 (true or false)"},
        {"[path]\nnodes = 65\n", "path 2 not loaded: bad value for `path.nodes`: 65 (a whole number from 0 to 64)"},
        {"[path]\nnodes = -1\n", "path 2 not loaded: bad value for `path.nodes`: -1 (a whole number from 0 to 64)"},
        {"[path]\nease = true\n", "path 2 not loaded: `path.nodes` missing"},
        {"[path]\nnodes = 2\n" + kNode1, "path 2 not loaded: `node.2.x` missing"},
        {"[path]\nnodes = 1\n[node.1]\nx = 1\ny = 2\nz = 3\nyaw = 0\npitch = 0\nfov = 50\n",
         "path 2 not loaded: `node.1.roll` missing"},
        {"[path]\nnodes = 1\n" + kNode1 + "[node.3]\nx = 1\n",
         "path 2 not loaded: `node.3` beyond the 1 node(s) of `path.nodes`"},
        {"[path]\nnodes = 1\n[node.65]\nx = 1\n", "path 2 not loaded: `node.65`: a path has at most 64 nodes"},
        {"[path]\nnodes = 1\n[node.01]\nx = 1\n", "path 2 not loaded: unknown setting `node.01.x`"},
        {"[path]\nnodes = 1\n[node.one]\nx = 1\n", "path 2 not loaded: unknown setting `node.one.x`"},
        {"node.1 = 1\n[path]\nnodes = 1\n", "path 2 not loaded: unknown setting `node.1`"},
        {"[path]\nnodes = 1\nnode.1.x = 1\n", "path 2 not loaded: unknown setting `path.node.1.x`"},
        {"[path]\nnodes = 1\n[node.1.more]\nx = 1\n", "path 2 not loaded: unknown setting `node.1.more.x`"},
        {"[path]\nnodes = 1\n[node.1]\nheight = 1\n", "path 2 not loaded: unknown setting `node.1.height`"},
        {"[path]\nnodes = 1\n[node.1]\npitch = 1.6\n",
         "path 2 not loaded: bad value for `node.1.pitch`: 1.6 (a number from -1.5358897 to 1.5358897)"},
        {"[path]\nnodes = 1\n[node.1]\nfov = nan\n", "path 2 not loaded: bad value for `node.1.fov`: nan (a number from 15 to 115)"},
        {"[path]\nnodes = 1\n[node.1]\nyaw = 3.15\n",
         "path 2 not loaded: bad value for `node.1.yaw`: 3.15 (a number from -3.1415927 to 3.1415927)"},
        {"[path]\nnodes = 1\n[node.1]\nx = 100001\n",
         "path 2 not loaded: bad value for `node.1.x`: 100001 (a number from -100000 to 100000)"},
        {"[path]\nnodes = 1\n[node.1]\nz = \"1 m\"\n",
         "path 2 not loaded: bad value for `node.1.z`: 1 m (a number from -100000 to 100000)"},
        {"[path]\nnodes = 1\n[node.1]\nz = \"1\\n\tm\"\n",
         "path 2 not loaded: bad value for `node.1.z`: 1??m (a number from -100000 to 100000)"},
        // A long value is shown cut between characters (the euro sign takes three bytes).
        {"[path]\nnodes = 1\n[node.1]\nz = \"" + std::string(38, '9') + "\xE2\x82\xAC\"\n",
         "path 2 not loaded: bad value for `node.1.z`: " + std::string(38, '9') + "... (a number from -100000 to 100000)"},
    };
    for (const Case& c : cases) {
        PathLoad load = read_path(c.text, 2);
        EXPECT_FALSE(load.loaded) << c.text;
        EXPECT_EQ(str(load.problem), c.problem) << c.text;
        // Nodes read correctly before the problem are not handed over, so a caller can't end up
        // with half a path.
        EXPECT_EQ(load.path.count, 0u) << c.text;
    }
}

TEST_F(PathFiles, AViewsFileWithAnyProblemLoadsNothingAndNamesTheFirst) {
    const std::string view3 = "[view.3]\nx = 1\ny = 2\nz = 3\nyaw = 0\npitch = 0\nroll = 0\nfov = 50\n";
    ViewsLoad good = read_views(view3);
    ASSERT_TRUE(good.loaded) << str(good.problem);
    EXPECT_TRUE(good.views.slots[2].has_value());
    EXPECT_FALSE(good.views.slots[0].has_value());

    struct Case {
        std::string text;
        std::string problem;
    };
    // A key above any header is named as part of `orvix`. Slot 11 gets a message with the allowed
    // numbers, while 0 is treated as an unknown setting. Where view.5 holds one bad value and
    // lacks its other keys, the bad value is named; view.2 with only x is reported by its first
    // missing key, y.
    const Case cases[] = {
        {view3 + "#" + std::string(65536, 'x') + "\n", "views not loaded: `views.toml` is larger than 65536 bytes"},
        {view3 + "[view.4\n", "views not loaded: `views.toml` line 9: section header without `]`"},
        {"[views.1]\nx = 1\n", "views not loaded: unknown setting `views.1.x`"},
        {"x = 1\n", "views not loaded: unknown setting `orvix.x`"},
        {"[view.11]\nx = 1\n", "views not loaded: `view.11`: the slots go from 1 to 10"},
        {"[view.0]\nx = 1\n", "views not loaded: unknown setting `view.0.x`"},
        {view3 + "[view.3]\nx = 2\n", "views not loaded: `view.3.x` given twice"},
        {"[view.2]\nx = 1\n" + view3, "views not loaded: `view.2.y` missing"},
        {view3 + "[view.5]\nfov = 10\n", "views not loaded: bad value for `view.5.fov`: 10 (a number from 15 to 115)"},
        {view3 + "[view.5]\npitch = inf\n",
         "views not loaded: bad value for `view.5.pitch`: inf (a number from -1.5358897 to 1.5358897)"},
    };
    for (const Case& c : cases) {
        ViewsLoad load = read_views(c.text);
        // Shows just the start of the text on failure, since the first case is longer than 65536
        // bytes.
        EXPECT_FALSE(load.loaded) << c.text.substr(0, 200);
        EXPECT_EQ(str(load.problem), c.problem) << c.text.substr(0, 200);
        // Most cases contain the valid view.3, so this shows that one bad entry keeps the good
        // views from loading too.
        for (const auto& slot : load.views.slots) EXPECT_FALSE(slot.has_value());
    }
}

}  // namespace
}  // namespace orvix::freecam
