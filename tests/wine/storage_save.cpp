// The mod's settings saved under Windows, run against orvix_test_mod.dll (its
// "save" Action): the whole `mods\orvix-test-mod\settings.toml` put in
// place through the game's own MoveFileExW, and, without a `mods` folder, a
// failure that leaves the game folder as it was.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/wine/rig.h"

namespace wine_rig {
namespace {

uint64_t g_frames = 0;
uint64_t count_frame(uint64_t, uint64_t, uint64_t, uint64_t) { return ++g_frames; }
using Handler = decltype(&count_frame);

// What the library asked of the game's file imports, on their way to the
// real kernel32 functions.
struct Move {
    std::wstring from;
    std::wstring to;
    DWORD flags;
    BOOL result;
};
std::vector<std::wstring> g_folders_made;
std::vector<Move> g_moves;
std::vector<std::wstring> g_deleted;

BOOL WINAPI recorded_create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
    g_folders_made.emplace_back(path);
    return CreateDirectoryW(path, security);
}
BOOL WINAPI recorded_move(LPCWSTR from, LPCWSTR to, DWORD flags) {
    BOOL result = MoveFileExW(from, to, flags);
    g_moves.push_back(Move{from, to, flags, result});
    return result;
}
BOOL WINAPI recorded_delete(LPCWSTR path) {
    g_deleted.emplace_back(path);
    return DeleteFileW(path);
}

// The import cells `Rig::add_game_table` fills, with the three that change
// files passing through the recorders; `add_game_table` has already pointed
// the Game table at them.
void record_file_changes(Rig& rig) {
    const void* overrides[12] = {};
    overrides[1] = reinterpret_cast<const void*>(&recorded_create_directory);
    overrides[2] = reinterpret_cast<const void*>(&recorded_delete);
    overrides[3] = reinterpret_cast<const void*>(&recorded_move);
    rig.add_game_table(overrides);
}

std::string narrow(const std::wstring& w) {
    std::string out;
    for (wchar_t c : w) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// The bytes with the control characters spelled out, for a failure line.
std::string shown(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        if (c == '\n') out += "\\n\n    ";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else out.push_back(c);
    }
    return out;
}

// The names in a folder, sorted; "(no folder)" when it is missing.
std::vector<std::string> names_in(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return {"(no folder)"};
    std::vector<std::string> names;
    do {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(narrow(name));
    } while (FindNextFileW(h, &data));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}


// What the test mod's "save" writes: its note's section first (set first),
// then the camera's fifteen keys in the table's order, move_speed as set
// through the store and the rest at their defaults; the note's quote,
// backslash, tab and line end escaped and its carriage return gone.
const std::string kSavedText =
    "# Saved by the mod; read on the next start on top of the other settings. Edit freely.\n"
    "[mod.notes]\n"
    "label = \"say \\\"hi\\\" at C:\\\\cam\\tnow\\nnext\"\n"
    "\n"
    "[mod]\n"
    "pad_combo = \"LB+R3\"\n"
    "move_speed = \"12.50\"\n"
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

// The test library's first lines: its own name, so its own folder under
// `mods`.
const std::string kTestModBanner =
    "Orvix 0.2.27-beta.1 running orvix-test-mod 0.1.1 (mod 1 of 1); game timestamp 0x6af783d4";
const std::string kTestModLine =
    "mod: orvix-test-mod 0.1.1 by the Orvix free camera team (https://orvix.invalid/free-camera): "
    "The free camera's start-up with the Wine rig's test Actions and a menu of its own";

// One game folder with the test library started in it.
struct Session {
    Rig& rig;
    Checks& checks;
    Handler hook;
    std::wstring mods;
    std::wstring mod_folder;
    std::wstring saved;
    std::vector<std::string> startup_log;

    Session(Rig& r, Checks& c)
        : rig(r),
          checks(c),
          hook(reinterpret_cast<Handler>(r.lib().input_hook)),
          mods(r.folder() + L"\\mods"),
          mod_folder(mods + L"\\orvix-test-mod"),
          saved(mod_folder + L"\\settings.toml") {}

    void start() {
        rig.fill_cells(reinterpret_cast<uint64_t>(&count_frame));
        rig.add_game_table();
        record_file_changes(rig);
        rig.set_filled(1);
        // Start-up, then a first tick: the speech lines' election says who
        // draws before anything is saved.
        hook(1, 2, 3, 4);
        hook(1, 2, 3, 4);
        std::vector<std::string> want = {
            kTestModBanner,
            "config: embedded 0 bytes, orvix.toml not found",
            kTestModLine,
            // Start-up lists every Action with its binding.
            "action `save` (unbound)",
            "action `find_embedded` (unbound)",
            "action `menu` (unbound)",
            home_thread_line(),
            // Its one menu's entry, pad_host, pad_chord and speech_host.
            "bus: at 0x4f5256000000, mod slot 0 (generation 1), 4 export(s); 0 other mod(s) running",
            kElectedLine,
        };
        startup_log = log_texts(rig);
        checks.check(startup_log == want, "start-up of the test library logs its own name and the free camera's lines",
                     "got:" + joined(startup_log) + "\n  want:" + joined(want));
    }

    // Queues "save" as a Host does and lets one frame's tick run it.
    void save() {
        int32_t queued = rig.lib().queue_action("save", 4);
        checks.check(queued == 0, "queue_action(\"save\") is accepted", "got " + std::to_string(queued));
        uint64_t frames = g_frames;
        hook(1, 2, 3, 4);
        checks.check(g_frames == frames + 1, "the frame reached the game's handler");
    }

    void check_saved_file(const std::string& what) {
        std::string got = read_file(saved);
        checks.check(got == kSavedText, what,
                     "got:\n    " + shown(got) + "\n  want:\n    " + shown(kSavedText));
    }

    // Removes what a save made, unless something failed and it is worth a look.
    void tidy() {
        if (checks.failed() != 0) {
            rig.keep_folder();
            return;
        }
        DeleteFileW(saved.c_str());
        RemoveDirectoryW(mod_folder.c_str());
        RemoveDirectoryW(mods.c_str());
    }
};

std::string moves_shown() {
    std::string out;
    for (const Move& m : g_moves)
        out += " [" + narrow(m.from) + " -> " + narrow(m.to) + ", flags " + hex(m.flags) +
               (m.result ? ", done]" : ", failed]");
    return out.empty() ? " none" : out;
}

}  // namespace

int storage_save(Rig& rig, Checks& checks) {
    Session s(rig, checks);
    checks.check(CreateDirectoryW(s.mods.c_str(), nullptr) != 0, "the game folder has a mods folder");
    s.start();
    uint64_t opened = cell_calls(Cell::create_file);
    uint64_t written = cell_calls(Cell::write_file);
    uint64_t flushed = cell_calls(Cell::flush_file);
    size_t handles = rig.open_handles();

    int32_t queued = rig.lib().queue_action("save", 4);
    checks.check(queued == 0, "queue_action(\"save\") is accepted", "got " + std::to_string(queued));
    checks.check(names_in(s.mods).empty() && g_moves.empty(),
                 "queueing writes nothing: the Action waits for the tick");
    uint64_t frames = g_frames;
    s.hook(1, 2, 3, 4);
    checks.check(g_frames == frames + 1, "the frame reached the game's handler");

    s.check_saved_file("mods\\orvix-test-mod\\settings.toml holds exactly the saved text, LF only");
    std::vector<std::string> files = names_in(s.mod_folder);
    checks.check(files == std::vector<std::string>{"settings.toml"},
                 "the mod's folder holds settings.toml and nothing else (no settings.toml.tmp)",
                 "found:" + joined(files));
    checks.check(g_folders_made == std::vector<std::wstring>{s.mod_folder},
                 "the mod's folder was made through the game's CreateDirectoryW, once",
                 std::to_string(g_folders_made.size()) + " calls");
    const std::wstring tmp = s.saved + L".tmp";
    bool moved = g_moves.size() == 1 && g_moves[0].from == tmp && g_moves[0].to == s.saved && g_moves[0].result;
    checks.check(moved, "one MoveFileExW through the game's import put settings.toml.tmp in its place",
                 "moves:" + moves_shown());
    const DWORD replace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    checks.check(g_moves.size() == 1 && (g_moves[0].flags & replace) == replace,
                 "the move replaces an existing file and returns only once it is on disk", "moves:" + moves_shown());
    checks.check(g_deleted.empty(), "no DeleteFileW: the move did not fail over to writing in place",
                 std::to_string(g_deleted.size()) + " calls");
    checks.check(cell_calls(Cell::create_file) == opened + 1 && cell_calls(Cell::write_file) > written &&
                     cell_calls(Cell::flush_file) > flushed,
                 "the text went through the Host's create, write and flush cells (one file opened)",
                 "create_file +" + std::to_string(cell_calls(Cell::create_file) - opened));
    checks.check(rig.open_handles() == handles, "the temporary file's handle was closed",
                 std::to_string(rig.open_handles() - handles) + " more open");
    std::vector<std::string> log = log_texts(rig);
    checks.check(log == s.startup_log, "a save that worked logs nothing", "got:" + joined(log));

    // A second save over a file that is already there, as every save after
    // the first is: MoveFileExW must replace it, not fail and fall back.
    checks.check(write_file(s.saved, "stale = \"yes\"\r\n"), "settings.toml overwritten with other text");
    s.save();
    s.check_saved_file("a save over an existing settings.toml replaces it with exactly the saved text");
    checks.check(g_moves.size() == 2 && g_moves[1].from == tmp && g_moves[1].to == s.saved && g_moves[1].result &&
                     g_deleted.empty(),
                 "the second save also went through one MoveFileExW, with no DeleteFileW",
                 "moves:" + moves_shown() + "; " + std::to_string(g_deleted.size()) + " deletes");
    files = names_in(s.mod_folder);
    checks.check(files == std::vector<std::string>{"settings.toml"}, "still no settings.toml.tmp left",
                 "found:" + joined(files));
    log = log_texts(rig);
    checks.check(log == s.startup_log, "the second save logged nothing either", "got:" + joined(log));

    s.tidy();
    return checks.finish();
}

int storage_save_no_mods(Rig& rig, Checks& checks) {
    Session s(rig, checks);
    s.start();
    const std::vector<std::string> before = names_in(rig.folder());
    checks.check(before == std::vector<std::string>{"orvix.log"}, "the game folder holds only the log",
                 "found:" + joined(before));
    uint64_t opened = cell_calls(Cell::create_file);
    size_t handles = rig.open_handles();

    s.save();
    std::vector<std::string> want = s.startup_log;
    want.push_back("action `save` failed: file error: can't create the mod's folder");
    std::vector<std::string> log = log_texts(rig);
    checks.check(log == want, "the log ends with the Action's failure line",
                 "got:" + joined(log) + "\n  want:" + joined(want));
    std::vector<std::string> after = names_in(rig.folder());
    checks.check(after == before, "no folder and no file was made in the game folder", "found:" + joined(after));
    checks.check(g_moves.empty() && g_deleted.empty(), "nothing was moved or deleted",
                 "moves:" + moves_shown() + "; " + std::to_string(g_deleted.size()) + " deletes");
    checks.check(cell_calls(Cell::create_file) == opened && rig.open_handles() == handles,
                 "no file was opened for the save",
                 "create_file +" + std::to_string(cell_calls(Cell::create_file) - opened));

    // The failure leaves nothing behind that would stop a later save once
    // the player makes the folder.
    checks.check(CreateDirectoryW(s.mods.c_str(), nullptr) != 0, "a mods folder made after the failure");
    s.save();
    s.check_saved_file("the next save writes exactly the saved text");
    log = log_texts(rig);
    checks.check(log == want, "and logs no second failure", "got:" + joined(log));

    s.tidy();
    return checks.finish();
}

// The game in a folder of 400 units, deeper than Windows takes plain paths
// (Wine takes them, real Windows doesn't): the log and the save reach it
// through the "\\?\" form, which Windows passes on as it is.
int storage_save_long_folder(Rig& rig, Checks& checks) {
    std::wstring folder = rig.folder();
    bool made = true;
    while (folder.size() < 400) {
        folder += L"\\" + std::wstring(std::min<size_t>(60, 400 - folder.size()), L'd');
        made = made && CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr) != 0;
    }
    checks.check(made, "a game folder of " + std::to_string(folder.size()) + " units");
    rig.move_game_folder(folder);
    Session s(rig, checks);
    checks.check(CreateDirectoryW((L"\\\\?\\" + s.mods).c_str(), nullptr) != 0, "the game folder has a mods folder");
    s.start();
    s.save();
    s.check_saved_file("settings.toml in the long folder holds exactly the saved text");
    std::vector<std::string> files = names_in(s.mod_folder);
    checks.check(files == std::vector<std::string>{"settings.toml"}, "no settings.toml.tmp left",
                 "found:" + joined(files));

    const std::wstring prefixed = L"\\\\?\\" + folder + L"\\";
    std::vector<std::wstring> paths = rig.created_paths();
    for (const Move& m : g_moves) {
        paths.push_back(m.from);
        paths.push_back(m.to);
    }
    paths.insert(paths.end(), g_folders_made.begin(), g_folders_made.end());
    std::vector<std::string> plain;
    for (const std::wstring& p : paths)
        if (p.compare(0, prefixed.size(), prefixed) != 0) plain.push_back(narrow(p));
    checks.check(plain.empty() && !g_moves.empty() && !g_folders_made.empty(),
                 "create_file, CreateDirectoryW and MoveFileExW were all given \"\\\\?\\\" paths",
                 "plain:" + joined(plain));
    s.tidy();
    return checks.finish();
}

}  // namespace wine_rig
