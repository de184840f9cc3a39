// The Wine test Host: loads the library, fills its link table the way a real
// Host does (two-level cells over the real C runtime and Windows functions,
// each counted), and reports checks in a form CTest shows on failure.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rt/host.h"
#include "sim/game.h"
#include "sim/small_game.h"

namespace wine_rig {

using orvix::HostLink;

// The function cells at their offsets in the link table, as a Host knows
// them; 0x078 names no function but has a slot like the others.
enum class Cell : uint32_t {
    alloc = 0x030,
    free = 0x038,
    realloc = 0x040,
    abort = 0x048,
    memcpy = 0x050,
    memmove = 0x058,
    memset = 0x060,
    memcmp = 0x068,
    frame_handler = 0x070,
    thread_id = 0x080,
    sleep = 0x088,
    lock = 0x090,
    unlock = 0x098,
    perf_counter = 0x0A0,
    perf_frequency = 0x0A8,
    debug_print = 0x0B0,
    create_file = 0x0B8,
    read_file = 0x0C0,
    write_file = 0x0C8,
    flush_file = 0x0D0,
    close_handle = 0x0D8,
    module_file_name = 0x0E0,
};
inline constexpr uint32_t kFirstCell = 0x030;
inline constexpr size_t kCellSlots = (0x0E0 - 0x030) / 8 + 1;

// One line per check; the closing line counts them.
class Checks {
public:
    bool check(bool ok, std::string_view what, const std::string& detail = {});
    void note(std::string_view text);
    int finish();
    int failed() const { return failed_; }

private:
    int passed_ = 0;
    int failed_ = 0;
};

// Every cell's calls, counted by the Host-side wrappers.
inline constexpr size_t cell_index(Cell c) { return (static_cast<uint32_t>(c) - kFirstCell) / 8; }
uint64_t cell_calls(Cell c);
uint64_t all_cell_calls();

// The exports, resolved with GetProcAddress.
using QueueAction = int32_t (*)(const char* name, uint64_t length);
using EntryVoid = void (*)();
using Unload = int32_t (*)();

struct Library {
    HMODULE module = nullptr;
    HostLink* link = nullptr;
    orvix::GameTable** game_table = nullptr;
    void* input_hook = nullptr;
    EntryVoid early_init = nullptr;
    QueueAction queue_action = nullptr;
    Unload unload = nullptr;
};

// The thirteen exported names, in the .def file's order.
extern const char* const kExportNames[13];

class Rig {
public:
    // Loads the library (a Unix path is taken as Wine maps it) and makes a
    // fresh game folder; false when the library does not load.
    bool load(const std::wstring& dll_path, Checks& checks);
    ~Rig();

    Library& lib() { return lib_; }
    // A further copy of the library, mapped into the same game as a
    // hot-reloading Host maps a fresh build under another file name: it
    // takes lib()'s place for fill_cells, add_game_table and set_filled, and
    // the copy it replaces is handed back (still mapped). On failure lib()
    // stays as it was.
    bool load_copy(const std::wstring& dll_path, Checks& checks, Library& replaced);
    orvix::sim::GameImage& game() { return game_; }
    // The rest of the game the free camera meets, laid into the image on
    // first use.
    orvix::sim::SmallGame& small_game();

    // Every cell slot pointed at a Host cell holding a counting wrapper; the
    // game's base, time stamp and handler; `filled` stays as it is.
    void fill_cells(uint64_t game_handler);
    // Also a Game table and the game's own import cells; `overrides`, when
    // given, replaces some of the twelve functions (null keeps the real one).
    void add_game_table(const void* const* overrides = nullptr);
    // The last store of a Host's fill.
    void set_filled(uint32_t value);

    // The pointer-sized cell behind a slot, for retargeting.
    void** host_cell(Cell c) { return &cells_[cell_index(c)]; }
    // The slot itself, at its offset in the library's link table.
    void* const*& link_slot(Cell c) {
        return *reinterpret_cast<void* const**>(reinterpret_cast<char*>(lib_.link) + static_cast<uint32_t>(c));
    }

    // The game folder the module_file_name cell reports, and the log in it.
    const std::wstring& folder() const { return folder_; }
    // Moves the game to `folder` (made by the caller, inside the fresh one,
    // which still goes at the end).
    void move_game_folder(const std::wstring& folder);
    std::wstring log_path() const { return folder_ + L"\\orvix.log"; }
    bool log_exists() const;
    // The whole log, read while the library may hold it open.
    std::string read_log() const;
    // The text of every debug_print call, in order.
    std::vector<std::string> debug_lines() const;
    // Files the library opened through create_file and has not closed.
    size_t open_handles() const;
    // Every path the library passed to create_file, in order.
    std::vector<std::wstring> created_paths() const;
    // Keeps the game folder for a look after a failed run.
    void keep_folder() { keep_folder_ = true; }

private:
    Library lib_;
    orvix::sim::GameImage game_;
    std::unique_ptr<orvix::sim::SmallGame> small_game_;
    void* cells_[kCellSlots] = {};
    std::wstring folder_;
    std::wstring fresh_folder_;
    bool keep_folder_ = false;
};

// Splits a log on "\r\n"; `complete` is false when the text does not end
// with one.
std::vector<std::string> split_lines(const std::string& text, bool& complete);

// The log's lines without their time stamps.
std::vector<std::string> log_texts(const Rig& rig);
// Lines one below the other, indented, for a check's detail.
std::string joined(const std::vector<std::string>& lines);
// Whole files through the real Windows functions; a missing file reads as
// "(missing)".
bool write_file(const std::wstring& path, const std::string& text);
std::string read_file(const std::wstring& path);

// The first lines the real mod writes at start-up.
extern const std::string kBanner;
extern const std::string kModLine;
// The thread line of a start-up from the first hook call on this thread, and
// the bus line of the only mod in the process.
std::string home_thread_line();
// The free camera's action lines at start-up, its toggle on `toggle_key`:
// the four Actions and the first menu's opener, then the second menu's and
// the camera path's.
std::vector<std::string> camera_action_lines(const std::string& toggle_key = "F9");
// The real library's join line, alone on the bus.
extern const std::string kFirstJoinLine;
// The speech election of the first tick of a mod alone on the bus.
extern const std::string kElectedLine;

std::string hex(uint64_t v);
// The clock the library reads through the Host's cells, in milliseconds.
uint64_t now_ms();

// The short session tools/run-sim shows (demo.cpp).
int demo(Rig& rig, Checks& checks);
// The free camera flying in the simulated game (camera.cpp).
int camera_flight(Rig& rig, Checks& checks);
int camera_single_hook(Rig& rig, Checks& checks);
int camera_script_fallback(Rig& rig, Checks& checks);
int camera_hooks_return(Rig& rig, Checks& checks);
// A camera path laid down, played and stopped (camera_path.cpp).
int camera_path(Rig& rig, Checks& checks);
// Start-up from the Host's text and orvix.toml (settings.cpp).
int settings_faults(Rig& rig, Checks& checks);
int settings_disabled(Rig& rig, Checks& checks);
// The mod's saved settings.toml read at start-up (storage.cpp).
int storage_read(Rig& rig, Checks& checks);
// The mod menu drawn by the simulated movie system (menu.cpp).
int menu_page(Rig& rig, Checks& checks);
int menu_without_ui(Rig& rig, Checks& checks);
// The pad menu's chord between framework mods on the bus (pad_menu.cpp).
int pad_menu_two_mods(Rig& rig, Checks& checks);
int pad_menu_older_peer(Rig& rig, Checks& checks);
int pad_menu_alone(Rig& rig, Checks& checks);
// Another mod's speech lines drawn by the simulated speech movie, or
// shown as the game's subtitles (speech.cpp).
int speech_lines(Rig& rig, Checks& checks);
int speech_without_ui(Rig& rig, Checks& checks);
// Hot reload with three copies of the library in one game, and with two
// that overlap; an unloaded copy stays mapped (reload.cpp).
int reload_three_copies(Rig& rig, Checks& checks);
int reload_overlapping_copies(Rig& rig, Checks& checks);
int unload_keeps_the_copy_mapped(Rig& rig, Checks& checks);

}  // namespace wine_rig
