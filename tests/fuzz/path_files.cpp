// Any bytes read as a saved camera path and as the saved views. A file either
// loads or names one problem in one line; what loads is written back as a
// text that reads as the same path bit for bit, and writes as the same text
// again; and every path that loads plays: its poses are finite and within
// the camera's limits from before its start to after its end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "freecam/path_files.h"
#include "rt/fatal.h"
#include "sim/world.h"

using namespace orvix;
using namespace orvix::freecam;

namespace {

bool same_bits(const CameraView& a, const CameraView& b) { return std::memcmp(&a, &b, sizeof(CameraView)) == 0; }

bool same_path(const CameraPath& a, const CameraPath& b) {
    if (a.count != b.count || !(a.timing == b.timing)) return false;
    if (std::memcmp(&a.timing.segment_seconds, &b.timing.segment_seconds, 4) != 0) return false;
    if (std::memcmp(&a.timing.speed, &b.timing.speed, 4) != 0) return false;
    for (u32 i = 0; i < a.count; ++i)
        if (!same_bits(a.nodes[i], b.nodes[i])) return false;
    return true;
}

void check_problem(const Text& problem, std::string_view starts) {
    std::string_view p = problem.view();
    ORVIX_VERIFY(p.size() > starts.size() && p.substr(0, starts.size()) == starts);
    for (char c : p) ORVIX_VERIFY(c != '\n' && c != '\r');
}

void check_pose(const CameraView& v) {
    ORVIX_VERIFY(usable(v));
    ORVIX_VERIFY(v.pitch >= -1.5358897f && v.pitch <= 1.5358897f);
    ORVIX_VERIFY(v.fov >= 15.0f && v.fov <= 115.0f);
    ORVIX_VERIFY(v.yaw > -3.1415927f && v.yaw <= 3.1415927f);
    ORVIX_VERIFY(v.roll > -3.1415927f && v.roll <= 3.1415927f);
    for (float c : {v.x, v.y, v.z}) ORVIX_VERIFY(c >= -1.0e6f && c <= 1.0e6f);
}

void check_plays(const CameraPath& path) {
    static PublishedPath published;
    build_path(path, published);
    ORVIX_VERIFY(published.node_count == path.count);
    double end = play_seconds(published);
    ORVIX_VERIFY(end >= 0 && end < 1.0e9);
    for (u32 i = 0; i < path.count; ++i) {
        double t = node_time(published, i);
        ORVIX_VERIFY(t >= 0 && t <= end + 1e-6);
        check_pose(pose_at(published, t));
    }
    for (int k = -2; k <= 66; ++k) check_pose(pose_at(published, end * k / 64.0));
    check_pose(pose_at(published, 1.0e300));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static sim::World world;
    host::set_active_link(&ORVIX_LINK);
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    PathLoad path = read_path(bytes, 4);
    if (!path.loaded) {
        check_problem(path.problem, "path 4 not loaded: ");
    } else {
        ORVIX_VERIFY(path.problem.empty());
        ORVIX_VERIFY(path.path.count <= kMaxPathNodes);
        Text written = write_path(path.path);
        PathLoad again = read_path(written.view(), 4);
        ORVIX_VERIFY(again.loaded);
        ORVIX_VERIFY(same_path(again.path, path.path));
        ORVIX_VERIFY(write_path(again.path) == written);
        check_plays(path.path);
    }

    ViewsLoad views = read_views(bytes);
    if (!views.loaded) {
        check_problem(views.problem, "views not loaded: ");
    } else {
        ORVIX_VERIFY(views.problem.empty());
        Text written = write_views(views.views);
        ViewsLoad again = read_views(written.view());
        ORVIX_VERIFY(again.loaded);
        for (u32 s = 0; s < kViewSlots; ++s) {
            ORVIX_VERIFY(again.views.slots[s].has_value() == views.views.slots[s].has_value());
            if (views.views.slots[s]) {
                ORVIX_VERIFY(same_bits(*again.views.slots[s], *views.views.slots[s]));
                check_pose(*views.views.slots[s]);
            }
        }
        ORVIX_VERIFY(write_views(again.views) == written);
    }
    return 0;
}
