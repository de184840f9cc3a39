// The files carried inside the library, found by name under Windows, run
// against orvix_test_mod.dll (its "find_embedded" Action). The rig's memcmp
// cell tells equal from different and nothing more, as a Host's may, so a
// look-up that orders names with it misses files here.
#include <string>
#include <vector>

#include "tests/wine/rig.h"

namespace wine_rig {
namespace {

uint64_t g_frames = 0;
uint64_t count_frame(uint64_t, uint64_t, uint64_t, uint64_t) { return ++g_frames; }
using Handler = decltype(&count_frame);

bool starts_with(const std::string& s, const std::string& start) { return s.compare(0, start.size(), start) == 0; }

}  // namespace

int embedded_lookup(Rig& rig, Checks& checks) {
    rig.fill_cells(reinterpret_cast<uint64_t>(&count_frame));
    rig.add_game_table();
    rig.set_filled(1);
    auto hook = reinterpret_cast<Handler>(rig.lib().input_hook);
    hook(1, 2, 3, 4);

    int32_t queued = rig.lib().queue_action("find_embedded", 13);
    checks.check(queued == 0, "queue_action(\"find_embedded\") is accepted", "got " + std::to_string(queued));
    uint64_t frames = g_frames;
    hook(1, 2, 3, 4);
    checks.check(g_frames == frames + 1, "the frame reached the game's handler");

    std::vector<std::string> lines;
    for (const std::string& l : log_texts(rig))
        if (starts_with(l, "embedded: ")) lines.push_back(l);
    std::vector<std::string> missed;
    for (const std::string& l : lines)
        if (l.size() < 7 || l.compare(l.size() - 7, 7, "` found") != 0) missed.push_back(l);
    checks.check(missed.empty() && !lines.empty(), "every embedded file is found by its own name",
                 "not found:" + joined(missed));
    for (const char* line : {"embedded: movies `menu.gfx` found", "embedded: movies `speech.gfx` found",
                             "embedded: translations `en.txt` found"}) {
        bool seen = false;
        for (const std::string& l : lines) seen = seen || l == line;
        checks.check(seen, std::string("the log says \"") + line + "\"", "embedded lines:" + joined(lines));
    }
    return checks.finish();
}

}  // namespace wine_rig
