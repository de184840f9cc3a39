// Start-up from the Host's configuration text and orvix.toml in the game
// folder, as the real library writes it: every line in its place.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/wine/rig.h"

namespace wine_rig {
namespace {

// Runs the library's start-up twice over, once with faulty settings and once switched off, and
// compares the whole log with an expected list. Both scenarios point the cells at a counting
// handler and put their configuration text in place before they call the input hook, because the
// hook's first call is what starts the library. The counter is shared and never reset, while each
// scenario checks an absolute total, so each needs a process of its own: run second,
// settings_disabled would count 5 frames instead of 3.
uint64_t g_frames = 0;
uint64_t count_frame(uint64_t, uint64_t, uint64_t, uint64_t) { return ++g_frames; }
using Handler = decltype(&count_frame);

void write_settings_file(const Rig& rig, const std::string& text) {
    write_file(rig.folder() + L"\\orvix.toml", text);
}

void set_host_text(Rig& rig, const std::string& text) {
    // Zeroes the whole buffer first because the copy below brings no terminator and would leave
    // the tail of a longer, earlier text behind. The text must fit in config_text.
    std::memset(rig.lib().link->config_text, 0, sizeof(rig.lib().link->config_text));
    std::memcpy(rig.lib().link->config_text, text.data(), text.size());
}

}  // namespace

int settings_faults(Rig& rig, Checks& checks) {
    rig.fill_cells(reinterpret_cast<uint64_t>(&count_frame));
    rig.add_game_table();
    const std::string host_text =
        "log_file = true\n"
        "model_wait_ms = 60001\n"
        "[orvix\n"
        "[speech]\n"
        "size = 0.49\n";
    set_host_text(rig, host_text);
    // The byte order mark, the CRLF line ends and the hold time of 5000 must draw no complaint.
    // `[Orvix]` has to count as `[orvix]`, since colour is reported as `orvix.colour`, and
    // `[extra.deep]` and `[extra]` share one unknown-section line.
    write_settings_file(rig,
                        "\xEF\xBB\xBF# the player's own settings\r\n"
                        "pad_menu_hold_ms = 5000\r\n"
                        "pad_menu_chord = View + View\r\n"
                        "[Orvix]\r\n"
                        "colour = blue\r\n"
                        "[extra.deep]\r\n"
                        "a = 1\r\n"
                        "[extra]\r\n"
                        "b = \"unterminated\r\n"
                        "[keys]\r\n"
                        "toggle = Ctrl+Nope\r\n");
    rig.set_filled(1);
    auto hook = reinterpret_cast<Handler>(rig.lib().input_hook);
    hook(1, 2, 3, 4);
    // The first call starts the library; the second gives it a tick, without which the election
    // line at the end of the list would be missing.
    hook(1, 2, 3, 4);

    std::vector<std::string> want = {
        kBanner,
        "config: embedded " + std::to_string(host_text.size()) + " bytes, orvix.toml read",
        kModLine,
        "config: embedded config line 3: section header without `]`",
        "config: orvix.toml line 9: string without a closing `\\\"`",
        // In the order the keys first appear: the Host's text before the file.
        "config: bad value for `orvix.model_wait_ms`: 60001",
        "config: bad value for `orvix.pad_menu_chord`: View + View (a button is named twice)",
        "config: unknown setting `orvix.colour`",
        "config: unknown section `[extra]` (known: [orvix], [keys], [mod], [speech])",
        "config: bad value for `speech.size`: 0.49",
        "config: `keys.toggle` = Ctrl+Nope: unknown key name; keeping the default",
    };
    // The usual start-up lines must still follow the complaints: a bad setting is reported but
    // doesn't stop the start.
    for (const std::string& line : camera_action_lines()) want.push_back(line);
    want.push_back(home_thread_line());
    want.push_back(kFirstJoinLine);
    want.push_back(kElectedLine);
    std::vector<std::string> got = log_texts(rig);
    checks.check(got == want, "orvix.log holds exactly the expected lines in order",
                 "got:" + joined(got) + "\n  want:" + joined(want));
    checks.check(g_frames == 2, "the game's handler ran every frame");
    // Called after the log was read, so nothing it logs can upset the comparison above. The 4 is
    // the name's length.
    int32_t queued = rig.lib().queue_action("nope", 4);
    checks.check(queued == -1, "queue_action of a name no Action has gives -1", "got " + std::to_string(queued));
    if (checks.failed() != 0) rig.keep_folder();
    return checks.finish();
}

int settings_disabled(Rig& rig, Checks& checks) {
    rig.fill_cells(reinterpret_cast<uint64_t>(&count_frame));
    rig.add_game_table();
    // The broken line and the unknown key would each be reported in an enabled start; here the
    // expected log has no line for either.
    const std::string host_text = "enabled = false\nbroken line\n[keys]\ntoggle = Nope\n";
    set_host_text(rig, host_text);
    rig.set_filled(1);
    auto hook = reinterpret_cast<Handler>(rig.lib().input_hook);
    // The calls after the declined start must still reach the game's handler, hence three frames
    // counted below.
    for (int i = 0; i < 3; ++i) hook(1, 2, 3, 4);
    std::vector<std::string> want = {
        kBanner,
        "config: embedded " + std::to_string(host_text.size()) + " bytes, orvix.toml not found",
        "orvix.enabled = false: not running any actions",
    };
    std::vector<std::string> got = log_texts(rig);
    checks.check(got == want, "only the banner, the summary and the disabled line",
                 "got:" + joined(got) + "\n  want:" + joined(want));
    checks.check(g_frames == 3, "the game's handler still ran every frame");
    int32_t queued = rig.lib().queue_action("toggle", 6);
    checks.check(queued == -2, "queue_action after a declined start-up gives -2", "got " + std::to_string(queued));
    int32_t unloaded = rig.lib().unload();
    checks.check(unloaded == 1, "unload has nothing to do", "got " + std::to_string(unloaded));
    if (checks.failed() != 0) rig.keep_folder();
    return checks.finish();
}

}  // namespace wine_rig
