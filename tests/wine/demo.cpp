// The run tools/run-sim shows: the library in the simulated game for a short
// session, the way a Host and the game drive it — the world loads, the player
// presses F9, flies forward for a second with W, presses F9 again, opens the
// mod menu, goes down to Move Speed, selects it and closes the menu; then
// another mod on the bus makes two peds talk, one line as a bubble over a ped
// in view, one as a subtitle; then the player switches the camera on again,
// lays down a small camera path of four nodes while flying, looks at it in
// the Camera Path menu, plays it and saves the view where it ends — and then
// the menu's, the speech and the camera path's lines of the log, the frame
// text the speech movie took, the settings.toml the select saved, the path
// and views files and the whole log it wrote.
//
// When ORVIX_DEMO_MENU_VIEWS names a file, the last update the menu movie's
// root received before the close goes there as JSON, for the player to draw
// (tests/movies/draw_menu.mjs): {"views": [{"name": ..., "args": [...]}]},
// texts as strings, a null as null, an int as {"int": n}; the Camera Path
// page as the second view. When ORVIX_DEMO_SPEECH_FRAME names a file, the
// last frame the speech movie's root received goes there the same way
// (tests/movies/draw_speech.mjs): {"frame": "b\t...\ns\t..."}. When
// ORVIX_DEMO_PATH names a file, the path's nodes and every frame rendered
// while it played go there: {"nodes": [[x, y, z], ...], "frames": [[t, x, y,
// z, fx, fy], ...]}, t in seconds from the first frame, (fx, fy) the
// forward vector's ground part.
#include <cstdio>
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

// The bus region as the library maps it, where the second mod joins.
constexpr uintptr_t kRegion = 0x4F5256000000;

// Virtual keys, as Windows numbers them.
constexpr uint8_t kEnter = 0x0D;
constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kDown = 0x28;

// The game's value kinds as the movie's root reads its arguments.
constexpr uint32_t kNull = 1;
constexpr uint32_t kInt = 3;
constexpr uint32_t kString = 6;

using orvix::sim::json_arg;
using orvix::sim::json_string;

// One argument for a reader: texts quoted with their tabs and line breaks
// shown (a text of several lines goes on over lines of its own), `null`,
// `int 7`.
std::string spelled(const MovieSystem::SeenArg& a) {
    switch (a.kind) {
        case kNull: return "null";
        case kInt: return "int " + std::to_string(a.integer);
        case kString: {
            std::string out = "\"";
            for (char c : a.text) {
                if (c == '\t') out += "\\t";
                else if (c == '\n') out += "\\n\n     ";
                else out.push_back(c);
            }
            return out + "\"";
        }
        default: return "kind " + std::to_string(a.kind);
    }
}

// The Free Camera page opened by its `menu` Action, seven Downs to Move
// Speed, Enter, Escape. Returns the last update the root received while the
// menu was open (no arguments if none came).
MovieSystem::Invoke menu_walk(Session& s, Checks& checks) {
    MovieSystem& movies = s.movies();
    std::printf("---- the menu: its Action, Down seven times to Move Speed, Enter, Escape\n");
    checks.check(s.queue("menu"), "orvix_queue_action(\"menu\") is taken");
    s.frames(6);
    checks.check(!movies.invokes_of("root.orvix_set").empty(), "the menu movie's root shows the page");
    for (int i = 0; i < 7; ++i) s.press(kDown);
    s.press(kEnter);
    std::vector<MovieSystem::Invoke> sets = movies.invokes_of("root.orvix_set");
    MovieSystem::Invoke last{};
    if (!sets.empty()) last = sets.back();
    s.press(kEscape);

    checks.check(last.args.size() == 8 && last.args[2].text == "8/16" &&
                     last.args[3].text.find("\na\tMove Speed\t15.0 m/s\n") != std::string::npos,
                 "Move Speed selected and one step up its cycle");
    checks.check(movies.invokes_of("root.orvix_hide").size() == 1, "Escape hid the menu");
    checks.check(s.logged("menu: closed"), "the menu closed");
    checks.check(movies.misuse == 0, "the game's movie system took every call as it came");
    std::printf("root.orvix_set, the last update before the close:\n");
    for (size_t i = 0; i < last.args.size(); ++i) std::printf("  %zu: %s\n", i + 1, spelled(last.args[i]).c_str());
    return last;
}

// The updates as the player harness takes them, in the file the run names.
void write_views(const std::vector<std::pair<std::string, MovieSystem::Invoke>>& views, Checks& checks) {
    wchar_t path[1024];
    DWORD n = GetEnvironmentVariableW(L"ORVIX_DEMO_MENU_VIEWS", path, 1024);
    if (n == 0 || n >= 1024) return;
    std::string json = "{\"views\": [\n";
    bool ok = true;
    for (size_t v = 0; v < views.size(); ++v) {
        const MovieSystem::Invoke& call = views[v].second;
        json += "  {\"name\": " + json_string(views[v].first) + ", \"args\": [";
        ok = ok && call.args.size() == 8;
        for (size_t i = 0; ok && i < call.args.size(); ++i) {
            if (i != 0) json += ", ";
            ok = json_arg(call.args[i], json);
        }
        json += v + 1 == views.size() ? "]}\n" : "]},\n";
    }
    json += "]}\n";
    checks.check(ok && write_file(path, json), "the menus' last updates written for the player");
}

Vec position_of(const RenderPath::Record& r) {
    return {record_float(r.data(), 0x30), record_float(r.data(), 0x34), record_float(r.data(), 0x38)};
}

// The camera switched on at the origin, four nodes laid down while flying
// forward, to the side and up, the Camera Path menu opened on them (its
// update returned), the path played (each frame rendered meanwhile
// returned) and the view where it ended saved in slot 1.
struct PathRun {
    std::vector<Vec> nodes;
    std::vector<Session::Traced> frames;
    MovieSystem::Invoke page;
};
PathRun path_flight(Session& s, Checks& checks) {
    PathRun run;
    std::printf("---- a camera path: four nodes laid down while flying, played, the view at its end saved\n");
    s.start_rendering();
    s.press(kF9);
    const std::initializer_list<uint8_t> moves[3] = {{kW}, {0x41 /* A */}, {kW, 0x45 /* E */}};
    for (int n = 0; n < 4; ++n) {
        if (n > 0) {
            s.keys(moves[n - 1]);
            s.frames(40);
            s.keys({});
            s.frames(30);
        }
        checks.check(s.queue("path_add_node"), "path_add_node is taken");
        s.frames(3);
        Vec p = s.position();
        run.nodes.push_back(p);
        std::printf("path node %d at (%.2f, %.2f, %.2f)\n", n + 1, p.x, p.y, p.z);
    }
    // Two seconds a segment.
    for (int i = 0; i < 5; ++i) {  // 3 s, then 5, 8, 13, 1 and 2 s
        s.queue("path_segment_time");
        s.frames(2);
    }
    checks.check(s.logged("free-camera: path timing: 2 s per segment, ease=true, loop=false"),
                 "two seconds a segment, eased");

    MovieSystem& movies = s.movies();
    checks.check(s.queue("menu_2"), "orvix_queue_action(\"menu_2\") is taken");
    s.frames(6);
    std::vector<MovieSystem::Invoke> sets = movies.invokes_of("root.orvix_set");
    if (!sets.empty()) run.page = sets.back();
    checks.check(run.page.args.size() == 8 && run.page.args[0].text == "Camera Path" &&
                     run.page.args[3].text.find("\na\tNodes\t4 / 64\n") != std::string::npos,
                 "the Camera Path menu shows the four nodes", run.page.args.size() > 3 ? run.page.args[3].text : "");
    s.press(kEscape);
    s.frames(30);

    s.start_trace();
    checks.check(s.queue("path_play"), "path_play is taken");
    s.frames_for(8300);
    run.frames = s.take_trace();
    checks.check(s.logged("free-camera: path ended (8.0 s)"), "the path played to its end");
    s.queue("view_save_1");
    s.frames(2);
    checks.check(!s.lines_starting("free-camera: view 1 saved").empty(), "the view at its end saved in slot 1");
    s.press(kF9);
    s.stop_rendering();
    size_t moved = 0;
    for (size_t i = 1; i < run.frames.size(); ++i)
        moved += length(sub(position_of(run.frames[i].record), position_of(run.frames[i - 1].record))) > 1e-5;
    std::printf("path: %zu frames rendered while it played, %zu of them a step on from the one before\n",
                run.frames.size(), moved);
    return run;
}

// The nodes and the frames for the picture, in the file the run names.
void write_path(const PathRun& run, Checks& checks) {
    wchar_t path[1024];
    DWORD n = GetEnvironmentVariableW(L"ORVIX_DEMO_PATH", path, 1024);
    if (n == 0 || n >= 1024) return;
    std::string json = "{\"nodes\": [";
    char number[160];
    for (size_t i = 0; i < run.nodes.size(); ++i) {
        std::snprintf(number, sizeof(number), "%s[%.4f, %.4f, %.4f]", i == 0 ? "" : ", ", run.nodes[i].x,
                      run.nodes[i].y, run.nodes[i].z);
        json += number;
    }
    json += "],\n \"frames\": [";
    double t0 = run.frames.empty() ? 0 : run.frames[0].at;
    for (size_t i = 0; i < run.frames.size(); ++i) {
        const RenderPath::Record& r = run.frames[i].record;
        Vec p = position_of(r);
        std::snprintf(number, sizeof(number), "%s[%.5f, %.4f, %.4f, %.4f, %.4f, %.4f]", i == 0 ? "" : ",\n  ",
                      run.frames[i].at - t0, p.x, p.y, p.z, record_float(r.data(), 0x10),
                      record_float(r.data(), 0x14));
        json += number;
    }
    json += "]}\n";
    checks.check(!run.frames.empty() && write_file(path, json), "the path's frames written for the picture");
}

// The game's camera at the origin looking along +y; the second mod joins
// the bus and has Ada, 10 m ahead, say a line in a bubble and Bo, beside
// her, one as a subtitle; frames run until both boxes have faded in.
// Returns the last frame the speech movie's root received.
std::string speech_talk(Session& s, orvix::sim::Crowd& crowd, BusPeer& peer, Checks& checks) {
    MovieSystem& movies = s.movies();
    std::printf("---- speech: another mod on the bus, Ada in a bubble, Bo in a subtitle\n");
    s.game().camera.first = {{0, 0, 0}, {0, 0, 0}, 50.0f};
    checks.check(peer.join(now_ms()), "the second mod joins the bus");
    const uint64_t ada = crowd.stand(0, 10);
    const uint64_t bo = crowd.stand(3, 12);

    peer.say(ada_line(ada));
    peer.say(bo_line(bo));

    // The movie turns ready a few frames after it is loaded; both boxes
    // fade in within 250 ms.
    s.frames_for(800);

    std::vector<MovieSystem::Invoke> calls = movies.invokes_of("root.speech_frame");
    std::string frame;
    if (!calls.empty() && calls.back().args.size() == 1) frame = calls.back().args[0].text;
    checks.check(frame.rfind("b\t", 0) == 0 && frame.find("\ns\t") != std::string::npos &&
                     frame.find('\n') == frame.rfind('\n'),
                 "the speech movie took a bubble and a subtitle", frame);
    checks.check(crowd.subtitles.shown.empty(), "nothing went to the game's subtitles");
    checks.check(movies.misuse == 0, "the game's movie system took every call", joined(movies.misuse_notes));
    std::printf("root.speech_frame, the last of %zu frames:\n", calls.size());
    if (!calls.empty() && calls.back().args.size() == 1)
        std::printf("  %s\n", spelled(calls.back().args[0]).c_str());
    return frame;
}

// The frame as the player harness takes it, in the file the run names.
void write_speech_frame(const std::string& frame, Checks& checks) {
    wchar_t path[1024];
    DWORD n = GetEnvironmentVariableW(L"ORVIX_DEMO_SPEECH_FRAME", path, 1024);
    if (n == 0 || n >= 1024) return;
    checks.check(!frame.empty() && write_file(path, "{\"frame\": " + json_string(frame) + "}\n"),
                 "the speech movie's last frame written for the player");
}

}  // namespace

int demo(Rig& rig, Checks& checks) {
    // The mod saves its settings.toml in its own folder under mods\.
    const std::wstring mods = rig.folder() + L"\\mods";
    checks.check(CreateDirectoryW(mods.c_str(), nullptr) != 0, "a mods folder in the game folder");
    Session s(rig, checks);
    // The peds that will talk, and the second mod that makes them.
    orvix::sim::Crowd crowd(rig.game(), s.game().commands);
    BusPeer talker(kRegion, "talker");
    s.start_rendering();
    s.load_world();

    std::printf("---- F9, then W held for a second while the game renders at %d Hz\n", kRenderHz);
    s.press(kF9);
    Vec start = s.position();
    std::printf("camera at (%.2f, %.2f, %.2f)\n", start.x, start.y, start.z);
    s.keys({kW});
    for (int i = 0; i < 4; ++i) {
        s.frames(15);
        Vec p = s.position();
        std::printf("camera at (%.2f, %.2f, %.2f)\n", p.x, p.y, p.z);
    }
    s.keys({});
    Vec end = s.position();
    s.press(kF9);
    s.stop_rendering();

    checks.check(s.logged("free-camera: ON (pos=(100.0,200.0,30.0) fov=55.0 dual_hooks=true own_cam=false)"),
                 "F9 switched the camera on with both render hooks");
    checks.check(length(sub(end, start)) > 2.0, "the camera flew");
    checks.check(s.logged("free-camera: OFF"), "F9 switched it off again");
    checks.check(s.render().final_copy() == s.render().source(), "the game's own camera is back");

    MovieSystem::Invoke move_speed = menu_walk(s, checks);
    std::string saved = read_file(mods + L"\\orvix-free-camera\\settings.toml");
    checks.check(saved.find("\nmove_speed = \"15.00\"\n") != std::string::npos, "settings.toml holds the new speed");

    write_speech_frame(speech_talk(s, crowd, talker, checks), checks);

    PathRun path = path_flight(s, checks);
    write_views({{"move-speed", move_speed}, {"camera-path", path.page}}, checks);
    write_path(path, checks);
    s.queue("path_save_1");
    s.frames(2);
    std::string path_file = read_file(mods + L"\\orvix-free-camera\\paths\\1.toml");
    std::string views = read_file(mods + L"\\orvix-free-camera\\views.toml");
    checks.check(path_file.find("nodes = 4") != std::string::npos, "paths\\1.toml holds the four nodes");
    checks.check(views.find("[view.1]") != std::string::npos, "views.toml holds view 1");

    int32_t unloaded = rig.lib().unload();
    checks.check(unloaded == 0, "the mod unloads", "got " + std::to_string(unloaded));

    std::printf("---- the menu's lines of orvix.log\n");
    for (const std::string& line : log_texts(rig))
        if (line.rfind("menu", 0) == 0) std::printf("%s\n", line.c_str());
    std::printf("---- the speech lines of orvix.log\n");
    for (const std::string& line : log_texts(rig))
        if (line.rfind("speech: ", 0) == 0) std::printf("%s\n", line.c_str());
    std::printf("---- the camera path's lines of orvix.log\n");
    for (const std::string& line : log_texts(rig))
        if (line.rfind("free-camera: path", 0) == 0 || line.rfind("free-camera: view", 0) == 0)
            std::printf("%s\n", line.c_str());
    std::printf("---- mods\\orvix-free-camera\\settings.toml (%zu bytes)\n", saved.size());
    std::fwrite(saved.data(), 1, saved.size(), stdout);
    if (!saved.empty() && saved.back() != '\n') std::printf("\n");
    std::printf("---- mods\\orvix-free-camera\\paths\\1.toml (%zu bytes)\n", path_file.size());
    std::fwrite(path_file.data(), 1, path_file.size(), stdout);
    std::printf("---- mods\\orvix-free-camera\\views.toml (%zu bytes)\n", views.size());
    std::fwrite(views.data(), 1, views.size(), stdout);
    std::string log = rig.read_log();
    std::printf("---- orvix.log (%zu bytes)\n", log.size());
    bool complete = false;
    for (const std::string& line : split_lines(log, complete)) std::printf("%s\n", line.c_str());
    std::printf("----\n");
    if (checks.failed() != 0) rig.keep_folder();
    return checks.finish();
}

}  // namespace wine_rig
