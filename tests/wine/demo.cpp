// The run tools/run-sim shows: the library in the simulated game for a short
// session, the way a Host and the game drive it — the world loads, the player
// presses F9, flies forward for a second with W, presses F9 again, opens the
// mod menu, goes down to Move Speed, selects it and closes the menu — and
// then the menu's lines of the log, the settings.toml the select saved and
// the whole log it wrote.
//
// When ORVIX_DEMO_MENU_VIEWS names a file, the last update the menu movie's
// root received before the close goes there as JSON, for the player to draw
// (tests/movies/draw_menu.mjs): {"views": [{"name": ..., "args": [...]}]},
// texts as strings, a null as null, an int as {"int": n}.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/wine/session.h"

namespace wine_rig {
namespace {

using orvix::sim::MovieSystem;

// Virtual keys, as Windows numbers them.
constexpr uint8_t kEnter = 0x0D;
constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kDown = 0x28;

// The game's value kinds as the movie's root reads its arguments.
constexpr uint32_t kNull = 1;
constexpr uint32_t kInt = 3;
constexpr uint32_t kString = 6;

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    out += esc;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out + "\"";
}

// One argument as the player harness takes it; false for a kind it can't.
bool json_arg(const MovieSystem::SeenArg& a, std::string& out) {
    switch (a.kind) {
        case kNull: out += "null"; return true;
        case kInt: out += "{\"int\": " + std::to_string(a.integer) + "}"; return true;
        case kString: out += json_string(a.text); return true;
        default: return false;
    }
}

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

// Game frames that also move the game's movie system on, as the game's own
// frame does: a loaded movie turns ready a few frames later.
void menu_frames(Session& s, int n) {
    for (int i = 0; i < n; ++i) {
        s.game().movie_system.advance_frame();
        s.frames(1);
    }
}
// Down for four frames, up for six: one press in the game's key table.
void menu_press(Session& s, uint8_t key) {
    s.keys({key});
    menu_frames(s, 4);
    s.keys({});
    menu_frames(s, 6);
}

// The Free Camera page opened by its `menu` Action, seven Downs to Move
// Speed, Enter, Escape. Returns the last update the root received while the
// menu was open (no arguments if none came).
MovieSystem::Invoke menu_walk(Rig& rig, Session& s, Checks& checks) {
    MovieSystem& movies = s.game().movie_system;
    std::printf("---- the menu: its Action, Down seven times to Move Speed, Enter, Escape\n");
    checks.check(rig.lib().queue_action("menu", 4) == 0, "orvix_queue_action(\"menu\") is taken");
    menu_frames(s, 6);
    checks.check(!movies.invokes_of("root.orvix_set").empty(), "the menu movie's root shows the page");
    for (int i = 0; i < 7; ++i) menu_press(s, kDown);
    menu_press(s, kEnter);
    std::vector<MovieSystem::Invoke> sets = movies.invokes_of("root.orvix_set");
    MovieSystem::Invoke last{};
    if (!sets.empty()) last = sets.back();
    menu_press(s, kEscape);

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

// The update as the player harness takes it, in the file the run names.
void write_views(const MovieSystem::Invoke& call, Checks& checks) {
    wchar_t path[1024];
    DWORD n = GetEnvironmentVariableW(L"ORVIX_DEMO_MENU_VIEWS", path, 1024);
    if (n == 0 || n >= 1024) return;
    std::string json = "{\"views\": [\n  {\"name\": \"move-speed\", \"args\": [";
    bool ok = call.args.size() == 8;
    for (size_t i = 0; ok && i < call.args.size(); ++i) {
        if (i != 0) json += ", ";
        ok = json_arg(call.args[i], json);
    }
    json += "]}\n]}\n";
    checks.check(ok && write_file(path, json), "the menu's last update written for the player");
}

}  // namespace

int demo(Rig& rig, Checks& checks) {
    // The mod saves its settings.toml in its own folder under mods\.
    const std::wstring mods = rig.folder() + L"\\mods";
    checks.check(CreateDirectoryW(mods.c_str(), nullptr) != 0, "a mods folder in the game folder");
    Session s(rig, checks);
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

    write_views(menu_walk(rig, s, checks), checks);
    std::string saved = read_file(mods + L"\\orvix-free-camera\\settings.toml");
    checks.check(saved.find("\nmove_speed = \"15.00\"\n") != std::string::npos, "settings.toml holds the new speed");

    int32_t unloaded = rig.lib().unload();
    checks.check(unloaded == 0, "the mod unloads", "got " + std::to_string(unloaded));

    std::printf("---- the menu's lines of orvix.log\n");
    for (const std::string& line : log_texts(rig))
        if (line.rfind("menu", 0) == 0) std::printf("%s\n", line.c_str());
    std::printf("---- mods\\orvix-free-camera\\settings.toml (%zu bytes)\n", saved.size());
    std::fwrite(saved.data(), 1, saved.size(), stdout);
    if (!saved.empty() && saved.back() != '\n') std::printf("\n");
    std::string log = rig.read_log();
    std::printf("---- orvix.log (%zu bytes)\n", log.size());
    bool complete = false;
    for (const std::string& line : split_lines(log, complete)) std::printf("%s\n", line.c_str());
    std::printf("----\n");
    if (checks.failed() != 0) rig.keep_folder();
    return checks.finish();
}

}  // namespace wine_rig
