/*
 * Turns camera paths and saved views into text and back. Writing goes straight from the structures
 * to the text, one section for each pose. Reading first has a Walk decode and parse the text into
 * entries, then takes the entries one by one, gathering poses field by field in a Poses. Whether
 * the poses are complete is checked only after the last entry, so sections and keys may come in
 * any order. The first problem found ends the read and goes back as a message in the result, whose
 * `loaded` is set only at the very end.
 */
#include "freecam/path_files.h"

#include "rt/config.h"
#include "rt/format.h"
#include "rt/utf.h"

namespace orvix::freecam {
namespace {

// The seven values of a node or a view, in the order they are written, with
// the range a file may hold: what the camera can be at, no more.
struct Field {
    std::string_view key;
    float CameraView::*member;
    float min;
    float max;
};
// A field's index here is also its bit in `Poses::seen`, a u8, so the table has room for at most
// eight fields. Writing, reading and the check for missing fields all go through this one table.
constexpr Field kFields[] = {
    {"x", &CameraView::x, -kPathCoordinateLimit, kPathCoordinateLimit},
    {"y", &CameraView::y, -kPathCoordinateLimit, kPathCoordinateLimit},
    {"z", &CameraView::z, -kPathCoordinateLimit, kPathCoordinateLimit},
    {"yaw", &CameraView::yaw, -kPi, kPi},
    {"pitch", &CameraView::pitch, -kPitchLimit, kPitchLimit},
    {"roll", &CameraView::roll, -kPi, kPi},
    {"fov", &CameraView::fov, kFovMin, kFovMax},
};
constexpr usize kFieldCount = sizeof(kFields) / sizeof(kFields[0]);

constexpr std::string_view kPathHeader =
    "# A camera path of the free camera: its timing and its nodes, in metres, radians (yaw, pitch, roll)\n"
    "# and degrees (fov). Read when the path is loaded; edit freely.\n";
constexpr std::string_view kViewsHeader =
    "# The free camera's saved views, a section for each slot that holds one, in metres, radians (yaw,\n"
    "# pitch, roll) and degrees (fov). Edit freely.\n";

// Index 0 is per_segment and 1 is constant_speed: write_path picks by that index and read_path
// compares against the same strings, so both must change together.
constexpr std::string_view kTimingNames[] = {"per_segment", "constant_speed"};

// The values are written as they stand, without clamping. A pose must already lie within the
// ranges of kFields, or pose_entry will refuse the file when it is read back.
void write_pose(Text& out, std::string_view section, u32 number, const CameraView& v) {
    fmt::append(out, "\n[{}.{}]\n", section, number);
    for (const Field& f : kFields) fmt::append(out, "{} = {}\n", f.key, v.*f.member);
}

// A value as a problem line shows it: at most 40 bytes, cut between
// characters, with a control character (a line break in a quoted value) as
// '?' so that the line stays one line.
Text shown(std::string_view value) {
    constexpr usize kMax = 40;
    usize cut = value.size();
    // When the first byte left out is a UTF-8 continuation byte (10xxxxxx), the cut moves back to
    // the start of its character. With a two-byte character at bytes 39 and 40, the cut goes from
    // 40 to 39 and the whole character is dropped.
    if (cut > kMax) {
        cut = kMax;
        while (cut > 0 && (static_cast<u8>(value[cut]) & 0xC0) == 0x80) --cut;
    }
    Text t;
    for (char c : value.substr(0, cut)) t.push(static_cast<u8>(c) < 0x20 || c == 0x7F ? '?' : c);
    if (cut < value.size()) t.append("...");
    return t;
}

float clamped(float v, float lo, float hi, float fallback) {
    // NaN would pass both comparisons below as if it were in range, so anything not finite takes
    // the fallback first. Infinity therefore gives the fallback too, not the nearer limit.
    if (!__builtin_isfinite(v)) return fallback;
    return v < lo ? lo : v > hi ? hi : v;
}

// The number of a section below `path.nodes`-style keys: decimal digits
// without a leading zero, from 1 to `max`; 0 when it is none of those.
u32 section_number(std::string_view digits, u32 max) {
    // At most three digits keeps `n` at 999 or less, so the sum below can't overflow. "12" gives
    // 1, then 12; with a `max` of 10 the answer is 0.
    if (digits.empty() || digits.size() > 3 || digits[0] == '0') return 0;
    u32 n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<u32>(c - '0');
    }
    return n <= max ? n : 0;
}

// The numbered poses of a file, as far as its entries give them.
struct Poses {
    CameraView view[kMaxPathNodes];
    // Bit i is set once kFields[i] has been read for that pose; pose n is at index n - 1. Zero
    // means that the file gave no field of it.
    u8 seen[kMaxPathNodes] = {};
};

// Reads the file's text and walks its entries, stopping at the first
// problem; `entry` takes each entry and answers false with the problem set.
class Walk {
public:
    Walk(std::string_view file, std::string_view name, usize limit) {
        // The size is checked before the text is decoded or parsed, so an oversized file costs no
        // more than this comparison. A constructor can't return the failure: callers ask failed()
        // before they walk the entries.
        if (file.size() > limit) {
            fail(fmt::format("`{}` is larger than {} bytes", name, limit));
            return;
        }
        Text text = utf::decode_lossy(file);
        doc_ = config::read(text.view());
        if (!doc_.problems.empty()) fail(fmt::format("`{}` {}", name, doc_.problems[0]));
    }

    bool failed() const { return failed_; }
    Text& problem() { return problem_; }
    std::span<const config::Entry> entries() const { return doc_.entries.span(); }

    void fail(Text problem) {
        // The first problem stays; later ones are dropped.
        if (failed_) return;
        failed_ = true;
        problem_ = static_cast<Text&&>(problem);
    }
    void unknown(std::string_view key) { fail(fmt::format("unknown setting `{}`", key)); }
    void twice(std::string_view key) { fail(fmt::format("`{}` given twice", key)); }
    void bad(std::string_view key, std::string_view value, std::string_view expected) {
        fail(fmt::format("bad value for `{}`: {} ({})", key, shown(value), expected));
    }

    // An entry `{section}.{n}.{field}`, n from 1 to `max`, into `poses`;
    // false (with the problem) when it is not one.
    bool pose_entry(std::string_view section, std::string_view key, std::string_view value, u32 max,
                    std::string_view too_many, Poses& poses) {
        // The caller must have found starts_with(key, section) true, which guarantees the dot
        // skipped here. "node.3.yaw" leaves "3.yaw", split below into the number "3" and the field
        // "yaw".
        std::string_view rest = key.substr(section.size() + 1);
        usize dot = rest.find('.');
        if (dot == std::string_view::npos) {
            unknown(key);
            return false;
        }
        std::string_view digits = rest.substr(0, dot);
        std::string_view field = rest.substr(dot + 1);
        u32 n = section_number(digits, max);
        if (n == 0) {
            // Tells a number that is merely too high from one that is no number. With a `max` of
            // 64, "65" fails the first call but passes this one and gets the `too_many` message;
            // "0", "07" and "1000" fail both and are reported as an unknown setting.
            if (section_number(digits, 999) != 0)
                fail(fmt::format("`{}.{}`: {}", section, digits, too_many));
            else
                unknown(key);
            return false;
        }
        for (usize i = 0; i < kFieldCount; ++i) {
            const Field& f = kFields[i];
            if (field != f.key) continue;
            u8 bit = static_cast<u8>(1u << i);
            // Tested before the value is parsed, so a repeated field is reported as given twice
            // even when its second value is bad.
            if (poses.seen[n - 1] & bit) {
                twice(key);
                return false;
            }
            std::optional<float> v = config::read_f32(value, f.min, f.max);
            if (!v) {
                bad(key, value, fmt::format("a number from {} to {}", f.min, f.max));
                return false;
            }
            poses.view[n - 1].*f.member = *v;
            poses.seen[n - 1] |= bit;
            return true;
        }
        unknown(key);
        return false;
    }

    // The pose `n` complete, as a path keeps it; false (with the problem)
    // when a field is missing.
    bool complete(std::string_view section, u32 n, const Poses& poses, CameraView& out) {
        // Goes through the fields in table order, so the first missing one in that order is named,
        // wherever the file's gaps are. `out` is written only on success.
        u8 seen = poses.seen[n - 1];
        for (usize i = 0; i < kFieldCount; ++i) {
            if (seen & (1u << i)) continue;
            fail(fmt::format("`{}.{}.{}` missing", section, n, kFields[i].key));
            return false;
        }
        // Within the ranges above a pose is always one: only -pi turns into
        // pi, as the camera would write it.
        std::optional<CameraView> node = path_node(poses.view[n - 1]);
        if (!node) {
            fail(fmt::format("`{}.{}` is not a pose", section, n));
            return false;
        }
        out = *node;
        return true;
    }

private:
    config::Document doc_;
    bool failed_ = false;
    Text problem_;
};

bool starts_with(std::string_view s, std::string_view prefix) {
    // The strict size comparison keeps the index of the dot within the string. The dot itself
    // keeps a longer name such as "nodes.1" from passing as "node".
    return s.size() > prefix.size() && s.substr(0, prefix.size()) == prefix && s[prefix.size()] == '.';
}

}  // namespace

Text path_file(u32 slot) { return fmt::format("paths\\{}.toml", slot); }

Text write_path(const CameraPath& path) {
    const PathTiming& t = path.timing;
    // Default timing, used only as the fallback for values that are not finite.
    PathTiming d;
    Text out(kPathHeader);
    fmt::append(out, "[path]\ntiming = \"{}\"\n", kTimingNames[t.mode == PathTimingMode::constant_speed ? 1 : 0]);
    fmt::append(out, "segment_seconds = {}\n",
                clamped(t.segment_seconds, kSegmentSecondsMin, kSegmentSecondsMax, d.segment_seconds));
    fmt::append(out, "speed = {}\n", clamped(t.speed, kPathSpeedMin, kPathSpeedMax, d.speed));
    fmt::append(out, "ease = {}\nloop = {}\n", t.ease, t.loop);
    // Both the `nodes` line and the sections below use this capped count. They must agree, since
    // read_path refuses a missing node as well as one beyond the count.
    u32 count = path.count < kMaxPathNodes ? path.count : static_cast<u32>(kMaxPathNodes);
    fmt::append(out, "nodes = {}\n", count);
    for (u32 i = 0; i < count; ++i) write_pose(out, "node", i + 1, path.nodes[i]);
    return out;
}

PathLoad read_path(std::string_view file, u32 slot) {
    PathLoad load;
    Text name = path_file(slot);
    Walk walk(file, name.view(), kPathFileLimit);
    // Moves `load` out, so each use has to return at once. Nodes completed before the failure may
    // still be in its path: go by `loaded`, not by the contents.
    auto failed = [&] {
        load.problem = fmt::format("path {} not loaded: {}", slot, walk.problem().view());
        return static_cast<PathLoad&&>(load);
    };
    if (walk.failed()) return failed();

    // Every key of [path] at most once; the ones left out keep their defaults.
    enum : u8 { kTiming = 1, kSegment = 2, kSpeed = 4, kEase = 8, kLoop = 16, kNodes = 32 };
    u8 seen = 0;
    u32 count = 0;
    PathTiming timing;
    Poses poses;
    for (const config::Entry& e : walk.entries()) {
        std::string_view key = e.key.view();
        std::string_view value = e.value.view();
        // Node entries are taken before `path.nodes` may have been seen, so here they are held
        // only to the fixed maximum; the count is applied after the loop.
        if (starts_with(key, "node")) {
            if (!walk.pose_entry("node", key, value, kMaxPathNodes, "a path has at most 64 nodes", poses))
                return failed();
            continue;
        }
        u8 bit = key == "path.timing"            ? kTiming
                 : key == "path.segment_seconds" ? kSegment
                 : key == "path.speed"           ? kSpeed
                 : key == "path.ease"            ? kEase
                 : key == "path.loop"            ? kLoop
                 : key == "path.nodes"           ? kNodes
                                                 : 0;
        if (bit == 0) {
            walk.unknown(key);
            return failed();
        }
        if (seen & bit) {
            walk.twice(key);
            return failed();
        }
        seen |= bit;
        if (bit == kTiming) {
            if (value == kTimingNames[0]) {
                timing.mode = PathTimingMode::per_segment;
            } else if (value == kTimingNames[1]) {
                timing.mode = PathTimingMode::constant_speed;
            } else {
                walk.bad(key, value, "`per_segment` or `constant_speed`");
                return failed();
            }
        } else if (bit == kSegment || bit == kSpeed) {
            float lo = bit == kSegment ? kSegmentSecondsMin : kPathSpeedMin;
            float hi = bit == kSegment ? kSegmentSecondsMax : kPathSpeedMax;
            std::optional<float> v = config::read_f32(value, lo, hi);
            if (!v) {
                walk.bad(key, value, fmt::format("a number from {} to {}", lo, hi));
                return failed();
            }
            (bit == kSegment ? timing.segment_seconds : timing.speed) = *v;
        } else if (bit == kEase || bit == kLoop) {
            std::optional<bool> v = config::read_bool(value);
            if (!v) {
                walk.bad(key, value, "true or false");
                return failed();
            }
            (bit == kEase ? timing.ease : timing.loop) = *v;
        } else {
            std::optional<u64> v = config::read_u64(value);
            // Compared as a u64, before the cast to u32 below could wrap a huge number into range.
            // Zero is accepted and gives a path without nodes.
            if (!v || *v > kMaxPathNodes) {
                walk.bad(key, value, "a whole number from 0 to 64");
                return failed();
            }
            count = static_cast<u32>(*v);
        }
    }
    // The only required key of [path]. Without it, a file cut short after some complete nodes
    // couldn't be told from a whole one.
    if (!(seen & kNodes)) {
        walk.fail("`path.nodes` missing");
        return failed();
    }
    // One field is enough to make a node count as given: with `nodes = 2`, a lone `node.3.x` is
    // refused rather than silently ignored.
    for (u32 n = count + 1; n <= kMaxPathNodes; ++n) {
        if (poses.seen[n - 1] == 0) continue;
        walk.fail(fmt::format("`node.{}` beyond the {} node(s) of `path.nodes`", n, count));
        return failed();
    }
    // A node within the count that has no section at all fails here too, reported as its `x`
    // missing.
    for (u32 n = 1; n <= count; ++n)
        if (!walk.complete("node", n, poses, load.path.nodes[n - 1])) return failed();
    load.path.count = count;
    load.path.timing = timing;
    load.loaded = true;
    return load;
}

Text write_views(const SavedViews& views) {
    Text out(kViewsHeader);
    // Empty slots are skipped but the numbers stay those of the slots: with only slots 1 and 4
    // filled, the file has `view.1` and `view.4`.
    for (u32 i = 0; i < kViewSlots; ++i)
        if (views.slots[i]) write_pose(out, "view", i + 1, *views.slots[i]);
    return out;
}

ViewsLoad read_views(std::string_view file) {
    ViewsLoad load;
    Walk walk(file, kViewsFile, kViewsFileLimit);
    auto failed = [&] {
        load.problem = fmt::format("views not loaded: {}", walk.problem().view());
        return static_cast<ViewsLoad&&>(load);
    };
    if (walk.failed()) return failed();
    // Sized for a path's nodes and shared with the views, so kViewSlots must not exceed
    // kMaxPathNodes.
    Poses poses;
    for (const config::Entry& e : walk.entries()) {
        std::string_view key = e.key.view();
        if (!starts_with(key, "view")) {
            walk.unknown(key);
            return failed();
        }
        if (!walk.pose_entry("view", key, e.value.view(), kViewSlots, "the slots go from 1 to 10", poses))
            return failed();
    }
    for (u32 n = 1; n <= kViewSlots; ++n) {
        // Views have no count to check against: a slot without any field is left alone, while one
        // with a single field must have all seven.
        if (poses.seen[n - 1] == 0) continue;
        CameraView v;
        if (!walk.complete("view", n, poses, v)) return failed();
        load.views.slots[n - 1] = v;
    }
    load.loaded = true;
    return load;
}

}  // namespace orvix::freecam
