// The real library playing a camera path in the simulated game: four nodes
// laid down while flying, the path played through the render hooks while the
// game renders at 144 Hz on its own thread, and stopped part-way.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/wine/session.h"

namespace wine_rig {
namespace {

constexpr uint8_t kD = 0x44;
constexpr uint8_t kE = 0x45;

Vec position_of(const RenderPath::Record& r) {
    return {record_float(r.data(), 0x30), record_float(r.data(), 0x34), record_float(r.data(), 0x38)};
}

// The nodes' positions as the saved path file holds them ("[node.N]" then
// "x = ...", "y = ...", "z = ...").
std::vector<Vec> nodes_in(const std::string& file) {
    std::vector<Vec> nodes;
    std::istringstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("[node.", 0) == 0) nodes.push_back({0, 0, 0});
        if (nodes.empty() || line.size() < 4 || line[1] != ' ' || line[2] != '=') continue;
        double v = std::strtod(line.c_str() + 4, nullptr);
        if (line[0] == 'x') nodes.back().x = v;
        if (line[0] == 'y') nodes.back().y = v;
        if (line[0] == 'z') nodes.back().z = v;
    }
    return nodes;
}

// Where the frames' positions, joined in order, come closest to `p`: how
// close, and when (between the two frames, by where along their join).
struct Pass {
    double distance = 1e9;
    double at = 0;
};
Pass closest(const std::vector<Session::Traced>& frames, size_t from, size_t to, Vec p) {
    Pass best;
    for (size_t i = from; i + 1 < to; ++i) {
        Vec a = position_of(frames[i].record), b = position_of(frames[i + 1].record);
        Vec ab = sub(b, a);
        double len2 = dot(ab, ab);
        double f = len2 > 0 ? dot(sub(p, a), ab) / len2 : 0;
        f = f < 0 ? 0 : f > 1 ? 1 : f;
        Vec q{a.x + ab.x * f, a.y + ab.y * f, a.z + ab.z * f};
        double d = length(sub(p, q));
        if (d < best.distance) best = {d, frames[i].at + (frames[i + 1].at - frames[i].at) * f};
    }
    return best;
}

}  // namespace

int camera_path(Rig& rig, Checks& checks) {
    const std::wstring mods = rig.folder() + L"\\mods";
    checks.check(CreateDirectoryW(mods.c_str(), nullptr) != 0, "a mods folder in the game folder");
    Session s(rig, checks);
    s.start_rendering();
    s.load_world();
    s.press(kF9);
    s.expect_line("free-camera: ON (pos=(100.0,200.0,30.0) fov=55.0 dual_hooks=true own_cam=false)");

    // Four nodes, the camera flown forward, to the side and up between them.
    const std::initializer_list<uint8_t> moves[3] = {{kW}, {kD}, {kW, kE}};
    for (int n = 0; n < 4; ++n) {
        if (n > 0) {
            s.keys(moves[n - 1]);
            s.frames(30);
            s.keys({});
            s.frames(30);
        }
        checks.check(s.queue("path_add_node"), "path_add_node is taken");
        s.frames(3);
    }
    for (int n = 1; n <= 4; ++n)
        checks.check(s.lines_starting("free-camera: path node " + std::to_string(n) + " added").size() == 1,
                     "node " + std::to_string(n) + " added");
    // Without easing, a second a segment: the nodes come at 0, 1, 2 and 3 s.
    s.queue("path_ease");
    s.frames(2);
    for (int i = 0; i < 4; ++i) {  // 3 s, then 5, 8, 13 and 1 s
        s.queue("path_segment_time");
        s.frames(2);
    }
    s.expect_line("free-camera: path timing: 1 s per segment, ease=false, loop=false");
    s.queue("path_save_1");
    s.frames(2);
    std::vector<Vec> nodes = nodes_in(read_file(mods + L"\\orvix-free-camera\\paths\\1.toml"));
    if (!checks.check(nodes.size() == 4, "the path saved with its four nodes", std::to_string(nodes.size())))
        return checks.finish();

    // Played: every frame the game renders until a while after its end.
    s.start_trace();
    checks.check(s.queue("path_play"), "path_play is taken");
    s.frames_for(3600);
    // A machine that kept the game's threads waiting may take longer: the
    // path plays by the clock, so it ends when its three seconds are over.
    for (int waited = 0; waited < 10000 && s.lines_starting("free-camera: path ended").empty(); waited += 100)
        s.frames_for(100);
    s.frames_for(200);
    std::vector<Session::Traced> trace = s.take_trace();
    s.expect_line("free-camera: path ended (3.0 s)");

    // The frames of the path: from the first that jumped away from the last
    // node (where the camera stood) to the first that is back there at the
    // path's end.
    Vec last = nodes[3];
    size_t first = 0;
    while (first < trace.size() && length(sub(position_of(trace[first].record), last)) < 1.0) ++first;
    size_t end = first;
    while (end < trace.size() && length(sub(position_of(trace[end].record), last)) >= 1e-4) ++end;
    if (!checks.check(first < trace.size() && end < trace.size(), "the path's frames are in the trace",
                      std::to_string(trace.size()) + " frames"))
        return checks.finish();
    ++end;  // the frame that reached the last node

    // At the render rate: each frame of the path a pose of its own. A frame
    // the render thread drew within a millisecond of the one before (catching
    // up after the machine kept it waiting) may show the same pose.
    size_t frames = end - first, moved = 0, apart = 0;
    for (size_t i = first + 1; i < end; ++i) {
        if (trace[i].at - trace[i - 1].at < 0.001) continue;
        ++apart;
        moved += length(sub(position_of(trace[i].record), position_of(trace[i - 1].record))) > 1e-5;
    }
    double span = trace[end - 1].at - trace[first].at;
    char rate[200];
    std::snprintf(rate, sizeof(rate), "%zu frames over %.3f s (%.0f Hz), %zu of the %zu drawn 1 ms or more apart moved on",
                  frames, span, span > 0 ? (frames - 1) / span : 0.0, moved, apart);
    checks.note(rate);
    checks.check(frames > 300 && moved == apart && apart + 10 >= frames,
                 "the path is shown at the render rate: every rendered frame moves on (a 16 ms tick would give "
                 "under 190)",
                 rate);

    // Through each node at its time: the frames pass within 2 cm of each
    // inner node, one second apart, and start at the first node.
    Pass second = closest(trace, first, end, nodes[1]);
    Pass third = closest(trace, first, end, nodes[2]);
    Pass fourth = closest(trace, first, end, nodes[3]);
    double start = second.at - 1.0;
    double lead = trace[first].at - start;
    Vec at_first = position_of(trace[first].record);
    char detail[400];
    std::snprintf(detail, sizeof(detail),
                  "first frame %.3f m from node 1, %.1f ms into the path; nodes 2 and 3 passed at %.4f m and %.4f m, "
                  "%.4f s apart; node 4 reached %.4f s after node 3",
                  length(sub(at_first, nodes[0])), lead * 1000, second.distance, third.distance,
                  third.at - second.at, fourth.at - third.at);
    checks.note(detail);
    checks.check(second.distance < 0.02 && third.distance < 0.02, "the record passes through nodes 2 and 3", detail);
    checks.check(std::fabs(third.at - second.at - 1.0) < 0.02, "node 3 one second after node 2", detail);
    checks.check(fourth.at - third.at > 0.98 && fourth.at - third.at < 1.04,
                 "node 4 one second after node 3 (shown at the first frame from then on)", detail);
    checks.check(lead > -0.02 && lead < 0.04 && length(sub(at_first, nodes[0])) < 0.25,
                 "the path starts at node 1 a second before node 2", detail);
    checks.check(length(sub(position_of(trace.back().record), last)) < 1e-4,
                 "after its end the camera stays at the last node");

    // Played again and stopped part-way: free flight goes on from there.
    s.queue("path_play");
    s.frames_for(1500);
    s.queue("path_stop");
    s.frames(5);
    Vec stopped = s.position();
    s.start_trace();
    s.frames(30);
    std::vector<Session::Traced> held = s.take_trace();
    bool stays = !held.empty();
    for (const Session::Traced& t : held) stays = stays && length(sub(position_of(t.record), stopped)) < 1e-5;
    Pass on_path = closest(trace, first, end, stopped);
    std::snprintf(detail, sizeof(detail), "stopped at (%.3f, %.3f, %.3f), %.4f m from the path's frames; %zu frames "
                  "after it", stopped.x, stopped.y, stopped.z, on_path.distance, held.size());
    checks.check(s.lines_starting("free-camera: path stopped at ").size() == 1, "the stop is logged");
    checks.check(on_path.distance < 0.02 && stays, "stopped, the camera stays where the path was", detail);
    Vec f = s.forward();
    s.start_trace();
    s.keys({kW});
    s.frames(30);
    s.keys({});
    std::vector<Session::Traced> flown = s.take_trace();
    double jump = 0;
    for (size_t i = 1; i < flown.size(); ++i) {
        double step = length(sub(position_of(flown[i].record), position_of(flown[i - 1].record)));
        if (step > jump) jump = step;
    }
    double along = dot(sub(s.position(), stopped), f);
    std::snprintf(detail, sizeof(detail), "%.3f m along forward from the stop, the largest step between frames %.4f m",
                  along, jump);
    checks.check(!flown.empty() && length(sub(position_of(flown[0].record), stopped)) < 0.05 && along > 1.0 &&
                     jump < 0.1,
                 "W then flies on from where the path stopped, without a jump", detail);

    s.press(kF9);
    s.expect_line("free-camera: OFF");
    s.stop_rendering();
    checks.check(rig.lib().unload() == 0, "the mod unloads");
    if (checks.failed() != 0) rig.keep_folder();
    return checks.finish();
}

}  // namespace wine_rig
