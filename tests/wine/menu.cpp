// The mod menu of the real library under Windows, drawn by the simulated
// game's movie system: the opener among the start-up Actions and on the bus,
// the Free Camera page as the menu movie's root receives it, keys from the
// game's key table moving to Move Speed and selecting it, the saved file,
// the close, and a game whose UI is not up yet.
#include <algorithm>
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

// One argument the root received, spelled out: `"text"`, `null`, `int 7`.
std::string spelled(const MovieSystem::SeenArg& a) {
    switch (a.kind) {
        case kNull: return "null";
        case kInt: return "int " + std::to_string(a.integer);
        case kString: return "\"" + a.text + "\"";
        default: return "kind " + std::to_string(a.kind);
    }
}
std::vector<std::string> spelled(const MovieSystem::Invoke& call) {
    std::vector<std::string> out;
    for (const MovieSystem::SeenArg& a : call.args) out.push_back(spelled(a));
    return out;
}

// The Free Camera page as it opens with every setting at its default and
// both render hooks placed: the first ten of its sixteen rows.
const char* const kOpenedRows =
    "0\tFree Camera\t\n"
    "a\tController Toggle Combo\tL1 + R3 / LB + R3 (Default)\n"
    "1\tFreeze Player Controls\t\n"
    "0\tFollow Player Offset\t\n"
    "0\tHide HUD\t\n"
    "1\tMouse Look & Wheel Zoom\t\n"
    "0\tInvert Look Y\t\n"
    "a\tMove Speed\t8.0 m/s\n"
    "a\tSlow Modifier (L1 / Alt)\t0.25x\n"
    "a\tTurbo Modifier (R1 / Shift)\t3.5x";

// The whole settings.toml after one select on Move Speed: every setting of
// the camera, in its order, the speed one step up its cycle.
const char* const kSavedAfterSpeed =
    "# Saved by the mod; read on the next start on top of the other settings. Edit freely.\n"
    "[mod]\n"
    "pad_combo = \"LB+R3\"\n"
    "move_speed = \"15.00\"\n"
    "slow_mult = \"0.25\"\n"
    "fast_mult = \"3.50\"\n"
    "look_sens = \"1.00\"\n"
    "mouse_sens = \"1.00\"\n"
    "smoothing = \"0.35\"\n"
    "deadzone = \"0.15\"\n"
    "default_fov = \"50.0\"\n"
    "invert_y = \"false\"\n"
    "mouse_look = \"true\"\n"
    "freeze_player = \"true\"\n"
    "follow_player = \"false\"\n"
    "hide_hud = \"false\"\n"
    "hud_toasts = \"true\"\n";

// A session with the menu's updates and lines at hand.
class MenuSession : public Session {
public:
    using Session::Session;

    std::vector<MovieSystem::Invoke> sets() { return movies().invokes_of("root.orvix_set"); }
    // The counter of every update the root received so far.
    std::vector<std::string> counters() {
        std::vector<std::string> out;
        for (const MovieSystem::Invoke& call : sets()) {
            const std::string count = std::to_string(call.args.size());
            out.push_back(call.args.size() == 8 ? call.args[2].text : "(" + count + ")");
        }
        return out;
    }

    // The log's `menu` lines, in order.
    std::vector<std::string> menu_lines() const { return lines_starting("menu"); }
};

}  // namespace

// The opener in the start-up block and on the bus; the page through the
// menu movie's root; Down to Move Speed, Enter, the saved file; Escape.
int menu_page(Rig& rig, Checks& checks) {
    const std::wstring mods = rig.folder() + L"\\mods";
    checks.check(CreateDirectoryW(mods.c_str(), nullptr) != 0, "a mods folder in the game folder");
    MenuSession m(rig, checks);
    m.load_world();

    // The four Actions and the opener first; the second menu's opener and
    // the camera path's Actions after them.
    std::vector<std::string> want = {kBanner, "config: embedded 0 bytes, orvix.toml not found", kModLine};
    for (const std::string& l : camera_action_lines()) want.push_back(l);
    for (const std::string& l : {
             // The Host started it early, from no game frame.
             std::string("registered early, before the game's UI loads; actions run on the first "
                         "cheat-input call's thread"),
             std::string("bus: at 0x4f5256000000, mod slot 0 (generation 1), 5 export(s); 0 other mod(s) running"),
             "actions now run on thread " + std::to_string(GetCurrentThreadId()) +
                 " (the previous one stopped calling)"})
        want.push_back(l);
    std::vector<std::string> log = log_texts(rig);
    std::vector<std::string> block(log.begin(), log.begin() + std::min(log.size(), want.size()));
    checks.check(block == want,
                 "start-up: the four Actions and the opener unbound, then the Camera Path's; the bus counts the "
                 "exports",
                 "got:" + joined(log) + "\n  want:" + joined(want));
    checks.check(m.menu_lines().empty() && m.sets().empty(), "nothing of the menu before it is asked for",
                 joined(m.menu_lines()));

    checks.check(m.queue("menu"), "orvix_queue_action(\"menu\") is taken");
    m.frames(6);
    std::vector<MovieSystem::Invoke> sets = m.sets();
    checks.check(sets.size() == 1, "the opened page reaches the root once, when the movie is ready",
                 std::to_string(sets.size()) + " updates");
    if (sets.empty()) return checks.finish();
    std::vector<std::string> want_args = {
        "\"Free Camera\"",
        "null",
        "\"1/16\"",
        std::string("\"") + kOpenedRows + "\"",
        "int 0",
        "\"Mode: Dual 60-240 Hz Hooks. Toggle via F9 or LB+R3.\"",
        "\"Search:\"",
        "\"No matches\"",
    };
    checks.check(spelled(sets[0]) == want_args, "root.orvix_set gets the page's eight arguments",
                 "got:" + joined(spelled(sets[0])) + "\n  want:" + joined(want_args));
    checks.check(sets[0].lock_depth == 1, "under the UI manager's lock");
    // The controller part of the opening line is Wine's to say.
    std::vector<std::string> lines = m.menu_lines();
    bool opened = !lines.empty() && lines[0].rfind("menu opened; pad sources: xinput/bus ", 0) == 0;
    std::vector<std::string> rest(lines.begin() + std::min<size_t>(lines.size(), 1), lines.end());
    std::vector<std::string> want_rest = {
        "menu: movie loaded", "menu: on screen", "menu: shown",
        "menu: page \"Free Camera\" [en]: Free Camera | Controller Toggle Combo | Freeze Player Controls | "
        "Follow Player Offset"};
    checks.check(opened && rest == want_rest, "the menu's lines as it opens", joined(lines));
    checks.check(m.movies().misuse == 0, "the game's movie system took every call as it came",
                 joined(m.movies().misuse_notes));

    // Down seven times, one row each, to Move Speed.
    for (int i = 0; i < 7; ++i) m.press(kDown);
    std::vector<std::string> want_counters = {"1/16", "2/16", "3/16", "4/16", "5/16", "6/16", "7/16", "8/16"};
    checks.check(m.counters() == want_counters, "each Down moves one row", joined(m.counters()));
    sets = m.sets();
    std::vector<std::string> at_speed = spelled(sets.back());
    checks.check(at_speed.size() == 8 && at_speed[4] == "int 7" &&
                     at_speed[5] == "\"Base flight speed (Select to cycle 4 / 8 / 15 / 30 m/s).\"",
                 "Move Speed selected, with its description", joined(at_speed));

    const std::wstring saved = mods + L"\\orvix-free-camera\\settings.toml";
    checks.check(read_file(saved) == "(missing)", "nothing saved before the select");
    m.press(kEnter);
    std::string text = read_file(saved);
    checks.check(text == kSavedAfterSpeed, "Enter on Move Speed saves settings.toml as the store writes it",
                 "got:\n" + text);
    sets = m.sets();
    std::string rows = sets.back().args.size() == 8 ? sets.back().args[3].text : "";
    checks.check(rows.find("\na\tMove Speed\t15.0 m/s\n") != std::string::npos && sets.back().args[2].text == "8/16",
                 "the page shows the new speed with the selection where it was", rows);

    size_t updates = sets.size();
    m.press(kEscape);
    checks.check(m.movies().invokes_of("root.orvix_hide").size() == 1, "Escape hides the menu through root.orvix_hide");
    checks.check(m.count_line("menu: closed") == 1, "logged once: menu: closed", joined(m.menu_lines()));
    checks.check(m.sets().size() == updates, "no update after the close");
    checks.check(m.movies().misuse == 0, "still no call the game would not take", joined(m.movies().misuse_notes));
    if (checks.failed() != 0) rig.keep_folder();
    return checks.finish();
}

// The game's UI not up: the menu says why once; asked again while it is still
// not up it says so in the log and in the game's notification feed; once the
// UI is up the next open shows the page.
int menu_without_ui(Rig& rig, Checks& checks) {
    MenuSession m(rig, checks);
    m.movies().set_ui_up(false);
    m.load_world();
    auto& feed = m.game().feed;

    checks.check(m.queue("menu"), "orvix_queue_action(\"menu\") is taken");
    m.frames(3);
    checks.check(m.count_line("menu: can't be shown: the game's UI isn't up yet") == 1,
                 "logged once: menu: can't be shown: the game's UI isn't up yet", joined(m.menu_lines()));
    checks.check(feed.shown.empty(), "no notice the first time");

    checks.check(m.queue("menu"), "orvix_queue_action(\"menu\") is taken again");
    m.frames(3);
    checks.check(m.count_line("menu: not opened, it can't be shown (see the earlier `menu:` line)") == 1,
                 "logged once: menu: not opened, it can't be shown (see the earlier `menu:` line)",
                 joined(m.menu_lines()));
    std::vector<std::string> want_feed = {"Orvix: the menu can't be shown in this game build"};
    checks.check(feed.shown == want_feed, "the game's feed shows the translated notice", joined(feed.shown));
    checks.check(feed.misuse == 0, "through the game's own feed");
    checks.check(m.sets().empty() && m.movies().movies_made.empty(), "no movie was made and nothing reached a root");
    // Opened, given up and closed on its next frame; then only refused.
    std::vector<std::string> lines = m.menu_lines();
    bool opened = !lines.empty() && lines[0].rfind("menu opened; pad sources: xinput/bus ", 0) == 0;
    std::vector<std::string> rest(lines.begin() + std::min<size_t>(lines.size(), 1), lines.end());
    std::vector<std::string> want_rest = {"menu: can't be shown: the game's UI isn't up yet", "menu: closed",
                                          "menu: not opened, it can't be shown (see the earlier `menu:` line)"};
    checks.check(opened && rest == want_rest, "the menu's lines in order", joined(lines));

    m.movies().set_ui_up(true);
    checks.check(m.queue("menu"), "orvix_queue_action(\"menu\") is taken once the UI is up");
    m.frames(6);
    checks.check(m.sets().size() == 1 && m.count_line("menu: movie loaded") == 1 && m.count_line("menu: shown") == 1,
                 "the page reaches the movie's root", joined(m.menu_lines()));
    checks.check(m.movies().misuse == 0, "the game's movie system took every call as it came",
                 joined(m.movies().misuse_notes));
    return checks.finish();
}

}  // namespace wine_rig
