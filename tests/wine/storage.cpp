// The mod's saved settings under Windows: `mods\orvix-free-camera\settings.toml`
// read at start-up on top of the other settings, its messages in their place,
// and nothing written to the mod's folder until the mod saves.
#include <cstring>
#include <string>
#include <vector>

#include "tests/wine/rig.h"

namespace wine_rig {
namespace {

uint64_t g_frames = 0;
uint64_t count_frame(uint64_t, uint64_t, uint64_t, uint64_t) { return ++g_frames; }
using Handler = decltype(&count_frame);

// The game's own file imports, counted on their way to kernel32.
std::atomic<uint64_t> g_create_directory_calls{0};
std::atomic<uint64_t> g_move_calls{0};
std::atomic<uint64_t> g_delete_calls{0};
BOOL WINAPI counted_create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
    ++g_create_directory_calls;
    return CreateDirectoryW(path, security);
}
BOOL WINAPI counted_move(LPCWSTR from, LPCWSTR to, DWORD flags) {
    ++g_move_calls;
    return MoveFileExW(from, to, flags);
}
BOOL WINAPI counted_delete(LPCWSTR path) {
    ++g_delete_calls;
    return DeleteFileW(path);
}

// The game's twelve import cells as `Rig::add_game_table` fills them, with
// the three functions that change files counted.
void count_file_changes(Rig& rig) {
    const void* overrides[12] = {};
    overrides[1] = reinterpret_cast<const void*>(&counted_create_directory);
    overrides[2] = reinterpret_cast<const void*>(&counted_delete);
    overrides[3] = reinterpret_cast<const void*>(&counted_move);
    rig.add_game_table(overrides);
}

}  // namespace

int storage_read(Rig& rig, Checks& checks) {
    rig.fill_cells(reinterpret_cast<uint64_t>(&count_frame));
    rig.add_game_table();
    count_file_changes(rig);

    const std::wstring mod_folder = rig.folder() + L"\\mods\\orvix-free-camera";
    const std::wstring saved = mod_folder + L"\\settings.toml";
    bool made = CreateDirectoryW((rig.folder() + L"\\mods").c_str(), nullptr) &&
                CreateDirectoryW(mod_folder.c_str(), nullptr);
    const std::string text =
        "# Saved by the mod; read on the next start on top of the other settings. Edit freely.\r\n"
        "enabled = \"false\"\r\n"
        "[mod]\r\n"
        "move_speed = \"12.00\"\r\n"
        "pad_combo = \"lb + r3\"\r\n"
        "not a setting\r\n"
        "\r\n"
        "[mod.camera]\r\n"
        "fov = \"60\"\r\n"
        "\r\n"
        "[keys]\r\n"
        "toggle = \"F11\"\r\n";
    checks.check(made && write_file(saved, text), "a saved settings.toml in the mod's folder under mods");
    rig.set_filled(1);
    auto hook = reinterpret_cast<Handler>(rig.lib().input_hook);
    hook(1, 2, 3, 4);
    hook(1, 2, 3, 4);

    std::vector<std::string> want = {
        kBanner,
        "config: embedded 0 bytes, orvix.toml not found",
        "config: 4 saved setting(s) read from mods\\orvix-free-camera\\settings.toml",
        kModLine,
        "config: settings.toml line 6: expected `key = value`",
        "config: settings.toml: section `[orvix]` ignored (only [mod...] and [keys] are read there)",
    };
    // The saved [keys] entry moves the toggle.
    for (const std::string& line : camera_action_lines("F11")) want.push_back(line);
    want.push_back(home_thread_line());
    want.push_back(kFirstJoinLine);
    want.push_back(kElectedLine);
    std::vector<std::string> got = log_texts(rig);
    checks.check(got == want, "orvix.log holds exactly the expected lines in order",
                 "got:" + joined(got) + "\n  want:" + joined(want));
    checks.check(!got.empty() && got.size() == want.size(), "the runtime stayed enabled and ran to its end");
    checks.check(g_frames == 2, "the game's handler ran every frame");

    // Reading changes nothing on disk: only a save writes the file.
    checks.check(read_file(saved) == text, "settings.toml is byte for byte as it was");
    checks.check(GetFileAttributesW((saved + L".tmp").c_str()) == INVALID_FILE_ATTRIBUTES, "no settings.toml.tmp");
    checks.check(g_create_directory_calls == 0 && g_move_calls == 0 && g_delete_calls == 0,
                 "start-up made no folder and moved or deleted no file through the game's imports",
                 "CreateDirectoryW " + std::to_string(g_create_directory_calls) + ", MoveFileExW " +
                     std::to_string(g_move_calls) + ", DeleteFileW " + std::to_string(g_delete_calls));
    if (checks.failed() != 0) rig.keep_folder();
    return checks.finish();
}

}  // namespace wine_rig
