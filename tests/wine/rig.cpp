/*
 * Plays the process that hosts the library under test: it hands out counted system and C runtime
 * functions, maps the DLL, keeps the game folder and reports the checks. A run loads the library
 * first, then fills its link table, adds the game table and ends with set_filled; each of these
 * works on the copy lib_ names at that moment. A call from the library goes from a table slot to a
 * cell and from there to a host_ function, which counts it and passes it on. Counters, open
 * handles, debug lines and the reported module path are process-wide, so the mapped copies share
 * them.
 */
#include "tests/wine/rig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace wine_rig {
namespace {

// Indexed by cell_index and never reset, so a test that wants the calls of one step compares the
// values before and after it.
std::atomic<uint64_t> g_calls[kCellSlots];

// Relaxed order keeps the sum exact across threads but orders nothing else: seeing a count says
// nothing about what the counted call has done.
void count(Cell c) { g_calls[cell_index(c)].fetch_add(1, std::memory_order_relaxed); }

// Guards g_debug_lines, which one thread may extend while debug_lines copies it on another.
SRWLOCK g_debug_lock = SRWLOCK_INIT;
std::vector<std::string> g_debug_lines;
// What module_file_name reports: the game's executable in the fresh folder.
std::wstring g_module_path;
// Handles the library opened through create_file and has not closed.
std::vector<HANDLE> g_open_handles;
std::vector<std::wstring> g_created_paths;

// The Host's side of each cell: the real function, counted. Every one of
// them uses the Windows x64 convention, the default of this target.
void* host_alloc(uint64_t size) {
    // The three heap cells share the rig's C runtime heap, so a block from one may be resized or
    // freed through the others, even by another mapped copy. A null from malloc goes back as it
    // is.
    count(Cell::alloc);
    return std::malloc(size);
}
void host_free(void* block) {
    count(Cell::free);
    std::free(block);
}
void* host_realloc(void* block, uint64_t size) {
    count(Cell::realloc);
    return std::realloc(block, size);
}
void host_abort() {
    count(Cell::abort);
    std::fputs("the library called abort through the link table\n", stdout);
    // abort need not write out buffered output, so without this flush the reason could be lost
    // when stdout is a pipe or file.
    std::fflush(stdout);
    std::abort();
}
void* host_memcpy(void* d, const void* s, size_t n) {
    count(Cell::memcpy);
    return std::memcpy(d, s, n);
}
void* host_memmove(void* d, const void* s, size_t n) {
    count(Cell::memmove);
    return std::memmove(d, s, n);
}
void* host_memset(void* d, int v, size_t n) {
    count(Cell::memset);
    return std::memset(d, v, n);
}
// The cell promises zero exactly for equal bytes and nothing about order, as
// a Host's bcmp may: every difference answers -1, so that whatever orders
// bytes with it goes astray here. (With +1 a search over two names, as the
// movies are, would still happen to find both.)
int host_memcmp(const void* a, const void* b, size_t n) {
    count(Cell::memcmp);
    // "ab" against "aa" gives -1, and so does "aa" against "ab"; n = 0 gives 0.
    return std::memcmp(a, b, n) == 0 ? 0 : -1;
}
// Stands where the C++ frame handler would be: nothing in this rig throws.
EXCEPTION_DISPOSITION host_frame_handler(EXCEPTION_RECORD*, void*, CONTEXT*, void*) {
    count(Cell::frame_handler);
    // Declines the exception, so the search goes on to the next frame's handler.
    return ExceptionContinueSearch;
}
uint32_t host_thread_id() {
    count(Cell::thread_id);
    return GetCurrentThreadId();
}
void host_sleep(uint32_t ms) {
    count(Cell::sleep);
    Sleep(ms);
}
void host_lock(uint64_t* word) {
    count(Cell::lock);
    // An SRWLOCK is one pointer-sized word whose unlocked state is zero, so a zeroed 64-bit word
    // serves as a free lock. It is not recursive: a thread that takes the same word twice waits
    // forever.
    AcquireSRWLockExclusive(reinterpret_cast<SRWLOCK*>(word));
}
void host_unlock(uint64_t* word) {
    count(Cell::unlock);
    ReleaseSRWLockExclusive(reinterpret_cast<SRWLOCK*>(word));
}
int32_t host_perf_counter(int64_t* out) {
    count(Cell::perf_counter);
    // LARGE_INTEGER is a union around one signed 64-bit value, so the caller's int64_t can receive
    // the counter directly.
    return QueryPerformanceCounter(reinterpret_cast<LARGE_INTEGER*>(out));
}
int32_t host_perf_frequency(int64_t* out) {
    count(Cell::perf_frequency);
    return QueryPerformanceFrequency(reinterpret_cast<LARGE_INTEGER*>(out));
}
void host_debug_print(const char* text) {
    count(Cell::debug_print);
    OutputDebugStringA(text);
    AcquireSRWLockExclusive(&g_debug_lock);
    // Copies the text, so the caller may reuse its buffer at once; text must be a terminated
    // string.
    g_debug_lines.emplace_back(text);
    ReleaseSRWLockExclusive(&g_debug_lock);
}
HANDLE host_create_file(const wchar_t* path, uint32_t access, uint32_t share, SECURITY_ATTRIBUTES* security,
                        uint32_t disposition, uint32_t attributes, HANDLE tmpl) {
    count(Cell::create_file);
    // Recorded before the open, so attempts that fail are listed too, and a path opened twice
    // appears twice.
    g_created_paths.emplace_back(path);
    HANDLE h = CreateFileW(path, access, share, security, disposition, attributes, tmpl);
    if (h != INVALID_HANDLE_VALUE) g_open_handles.push_back(h);
    return h;
}
int32_t host_read_file(HANDLE file, void* buffer, uint32_t n, DWORD* done, OVERLAPPED* overlapped) {
    count(Cell::read_file);
    return ReadFile(file, buffer, n, done, overlapped);
}
int32_t host_write_file(HANDLE file, const void* buffer, uint32_t n, DWORD* done, OVERLAPPED* overlapped) {
    count(Cell::write_file);
    return WriteFile(file, buffer, n, done, overlapped);
}
int32_t host_flush_file(HANDLE file) {
    count(Cell::flush_file);
    return FlushFileBuffers(file);
}
int32_t host_close_handle(HANDLE file) {
    count(Cell::close_handle);
    // The entry goes before the handle is closed: a stale one would make the destructor close that
    // value a second time, and Windows may have given it to something else by then. A handle that
    // is not listed is closed all the same.
    for (size_t i = 0; i < g_open_handles.size(); ++i) {
        if (g_open_handles[i] != file) continue;
        g_open_handles.erase(g_open_handles.begin() + static_cast<ptrdiff_t>(i));
        break;
    }
    return CloseHandle(file);
}
// GetModuleFileNameW's contract for the game's own module: the length without
// the terminator, or the capacity when the name was cut short.
uint32_t host_module_file_name(HMODULE module, wchar_t* buffer, uint32_t capacity) {
    count(Cell::module_file_name);
    // Null stands for the process's own executable; for another module the answer is 0, the
    // function's sign of failure. Refusing capacity 0 also keeps capacity - 1 below from wrapping
    // around.
    if (module != nullptr || capacity == 0) return 0;
    size_t n = g_module_path.size();
    // A path of 20 characters needs capacity 21. With 20, the first 19 are copied, the last place
    // gets the terminator and 20 comes back; with 21 the whole path fits and 20 comes back as its
    // length, so a caller detects a cut by comparing the result with its capacity.
    if (n + 1 > capacity) {
        std::wmemcpy(buffer, g_module_path.data(), capacity - 1);
        buffer[capacity - 1] = 0;
        return capacity;
    }
    std::wmemcpy(buffer, g_module_path.c_str(), n + 1);
    return static_cast<uint32_t>(n);
}

// Drops the signature so that functions of different types fit one table. Nothing checks it
// afterwards: a host_ function's parameters must match what the library passes through that cell.
template <class F>
void* entry(F* f) {
    return reinterpret_cast<void*>(f);
}

std::wstring make_game_folder() {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    // GetTempPathW returns the length without the terminator, or the size it needs when the buffer
    // is too small; in that case temp holds no usable path.
    if (n == 0 || n > MAX_PATH) return {};
    std::wstring base(temp, n);
    if (base.back() != L'\\') base.push_back(L'\\');
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        wchar_t name[64];
        std::swprintf(name, 64, L"orvix-wine-%lu-%lu-%u", GetCurrentProcessId(), GetTickCount(), attempt);
        std::wstring folder = base + name;
        // Creating fails when the name exists, so success proves the folder is new and empty. The
        // attempt number alters the name for the next try; after 100 failures the empty result
        // makes Rig::load stop.
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    }
    return {};
}

std::string narrow(const std::wstring& w) {
    // With length -1 the count includes the terminator: one two-byte character gives n = 3 and a
    // string of size 2, and the second call's terminator lands on the string's own. Empty input
    // gives n = 1 and failure 0; both return an empty string.
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

// The first six are the names that Rig::load and Rig::load_copy look up. The bound is fixed: a
// name removed without lowering it leaves a null pointer at the end.
const char* const kExportNames[13] = {
    "ORVIX_LINK", "ORVIX_GAME_TABLE", "orvix_early_init", "orvix_input_hook", "orvix_queue_action",
    "orvix_unload", "memcpy", "memmove", "memset", "memcmp", "bcmp", "__CxxFrameHandler3", "_fltused"};

// Returns ok unchanged, so a caller can stop where the next step depends on this one. The detail
// is printed on failure only, but the caller builds it either way, so its expression must be valid
// on success too.
bool Checks::check(bool ok, std::string_view what, const std::string& detail) {
    if (ok) {
        ++passed_;
        std::printf("ok      %.*s\n", static_cast<int>(what.size()), what.data());
    } else {
        ++failed_;
        std::printf("FAILED  %.*s%s%s\n", static_cast<int>(what.size()), what.data(),
                    detail.empty() ? "" : ": ", detail.c_str());
    }
    // Flushed line by line, so that a crash in the library still leaves the checks before it in
    // the output.
    std::fflush(stdout);
    return ok;
}

void Checks::note(std::string_view text) {
    std::printf("        %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stdout);
}

int Checks::finish() {
    std::printf("%d passed, %d failed\n", passed_, failed_);
    std::fflush(stdout);
    // Serves as an exit code, 0 for success; a run that made no checks also gives 0.
    return failed_ == 0 ? 0 : 1;
}

uint64_t cell_calls(Cell c) { return g_calls[cell_index(c)].load(); }

uint64_t all_cell_calls() {
    uint64_t sum = 0;
    // The counters are read one after another, so while other threads call cells the sum is not a
    // snapshot of one moment.
    for (auto& c : g_calls) sum += c.load();
    return sum;
}

std::string hex(uint64_t v) {
    char buffer[24];
    // 4096 gives "0x1000", but 0 gives a plain "0", since # adds no prefix to zero. The longest
    // result, 18 characters and the terminator, fits the buffer.
    std::snprintf(buffer, sizeof(buffer), "%#llx", static_cast<unsigned long long>(v));
    return buffer;
}

uint64_t now_ms() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    // Multiplying first keeps the milliseconds that dividing first would cut off, and 128 bits
    // keep the product from overflowing. At 10,000,000 ticks a second, 25,000 ticks give
    // 25,000,000 / 10,000,000 = 2 ms, rounded down.
    unsigned __int128 product = static_cast<unsigned __int128>(static_cast<uint64_t>(counter.QuadPart)) * 1000u;
    return static_cast<uint64_t>(product / static_cast<uint64_t>(frequency.QuadPart));
}

bool Rig::load(const std::wstring& dll_path, Checks& checks) {
    folder_ = make_game_folder();
    // Remembered apart from folder_, which move_game_folder changes later: this is the folder the
    // destructor removes.
    fresh_folder_ = folder_;
    if (!checks.check(!folder_.empty(), "a fresh game folder under the temporary folder")) return false;
    checks.note("game folder: " + narrow(folder_));
    g_module_path = folder_ + L"\\game.exe";

    lib_.module = LoadLibraryW(dll_path.c_str());
    if (!checks.check(lib_.module != nullptr, "LoadLibraryW loads the library",
                      "error " + std::to_string(GetLastError()) + " for " + narrow(dll_path)))
        return false;
    // A missing export gives null and does not stop the lookups; the six results are judged
    // together in the check at the end.
    auto get = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(lib_.module, name)); };
    lib_.link = static_cast<HostLink*>(get("ORVIX_LINK"));
    lib_.game_table = static_cast<orvix::GameTable**>(get("ORVIX_GAME_TABLE"));
    lib_.input_hook = get("orvix_input_hook");
    lib_.early_init = reinterpret_cast<EntryVoid>(get("orvix_early_init"));
    lib_.queue_action = reinterpret_cast<QueueAction>(get("orvix_queue_action"));
    lib_.unload = reinterpret_cast<Unload>(get("orvix_unload"));
    return checks.check(lib_.link != nullptr && lib_.game_table != nullptr && lib_.input_hook != nullptr &&
                            lib_.early_init != nullptr && lib_.queue_action != nullptr &&
                            lib_.unload != nullptr,
                        "the entry points and the link table resolve");
}

// The new copy is collected in a local and becomes lib_ only when all its exports resolve, so
// after a failure the rig still drives the earlier one. A path that is already mapped would yield
// the same module again, so each copy needs a file of its own. The new link table is still
// unfilled on return, and the replaced copy is not freed.
bool Rig::load_copy(const std::wstring& dll_path, Checks& checks, Library& replaced) {
    HMODULE module = LoadLibraryW(dll_path.c_str());
    if (!checks.check(module != nullptr, "LoadLibraryW loads the copy",
                      "error " + std::to_string(GetLastError()) + " for " + narrow(dll_path)))
        return false;
    auto get = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); };
    Library next;
    next.module = module;
    next.link = static_cast<HostLink*>(get("ORVIX_LINK"));
    next.game_table = static_cast<orvix::GameTable**>(get("ORVIX_GAME_TABLE"));
    next.input_hook = get("orvix_input_hook");
    next.early_init = reinterpret_cast<EntryVoid>(get("orvix_early_init"));
    next.queue_action = reinterpret_cast<QueueAction>(get("orvix_queue_action"));
    next.unload = reinterpret_cast<Unload>(get("orvix_unload"));
    if (!checks.check(next.link != nullptr && next.game_table != nullptr && next.input_hook != nullptr &&
                          next.early_init != nullptr && next.queue_action != nullptr && next.unload != nullptr,
                      "the copy's entry points and link table resolve"))
        return false;
    replaced = lib_;
    lib_ = next;
    return true;
}

// Removes a folder and everything in it; scenarios leave settings files and
// mod folders behind, and the prefix's temporary folder must not fill up.
void remove_tree(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            // Following these two would recurse into the same folder or climb to its parent. The
            // continue jumps to the loop's condition, so FindNextFileW still advances.
            if (name == L"." || name == L"..") continue;
            std::wstring path = folder + L"\\" + name;
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                remove_tree(path);
            } else {
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(h, &data));
        // Closed before the removal below, because an open search handle can keep the directory in
        // use.
        FindClose(h);
    }
    // Removes empty folders only: if something inside could not be deleted, the folder stays and
    // no error is reported.
    RemoveDirectoryW(folder.c_str());
}

Rig::~Rig() {
    // The process ends here: what the library still holds open would keep
    // the folder from going.
    for (HANDLE h : g_open_handles) CloseHandle(h);
    g_open_handles.clear();
    // The empty case matters: when load never made a folder, remove_tree would search "\*", the
    // root of the current drive, and start deleting there.
    if (fresh_folder_.empty() || keep_folder_) return;
    remove_tree(fresh_folder_);
}

size_t Rig::open_handles() const { return g_open_handles.size(); }

std::vector<std::wstring> Rig::created_paths() const { return g_created_paths; }

void Rig::move_game_folder(const std::wstring& folder) {
    // No folder is created or moved. A library sees the change at its next module_file_name call;
    // one that asked before keeps the answer it got.
    folder_ = folder;
    g_module_path = folder_ + L"\\game.exe";
}

// Needs lib_.link from a successful load. Running it again for a later copy puts the same
// functions into cells_, so copies linked earlier keep working. It does not mark the table as
// filled; set_filled does that last.
void Rig::fill_cells(uint64_t game_handler) {
    auto set = [&](Cell c, void* f) { cells_[cell_index(c)] = f; };
    set(Cell::alloc, entry(host_alloc));
    set(Cell::free, entry(host_free));
    set(Cell::realloc, entry(host_realloc));
    set(Cell::abort, entry(host_abort));
    set(Cell::memcpy, entry(host_memcpy));
    set(Cell::memmove, entry(host_memmove));
    set(Cell::memset, entry(host_memset));
    set(Cell::memcmp, entry(host_memcmp));
    set(Cell::frame_handler, entry(host_frame_handler));
    set(Cell::thread_id, entry(host_thread_id));
    set(Cell::sleep, entry(host_sleep));
    set(Cell::lock, entry(host_lock));
    set(Cell::unlock, entry(host_unlock));
    set(Cell::perf_counter, entry(host_perf_counter));
    set(Cell::perf_frequency, entry(host_perf_frequency));
    set(Cell::debug_print, entry(host_debug_print));
    set(Cell::create_file, entry(host_create_file));
    set(Cell::read_file, entry(host_read_file));
    set(Cell::write_file, entry(host_write_file));
    set(Cell::flush_file, entry(host_flush_file));
    set(Cell::close_handle, entry(host_close_handle));
    set(Cell::module_file_name, entry(host_module_file_name));
    // The slot between the frame handler and the thread id names no function;
    // it still points at a (null) cell, as every slot of a real Host does.
    // Each slot is written at its offset from the table's start.
    HostLink& link = *lib_.link;
    for (size_t i = 0; i < kCellSlots; ++i) {
        // The slot receives the address of the cell, not of the function, so the library goes
        // through two pointers on each call and cells_ must stay in place while any copy may still
        // call. Slot 2, for example, lies at kFirstCell + 16 and points at cells_[2].
        void* const* cell = &cells_[i];
        std::memcpy(reinterpret_cast<char*>(&link) + kFirstCell + 8 * i, &cell, sizeof(cell));
    }
    game_.link(link);
    link.game_handler = game_handler;
    link.mod_slot = 0;
}

// Gives 47 lines: 6 listed here, 11 for paths, 10 for saving and loading paths, 20 for views. The
// order is fixed, with path_save_1 to path_save_5 before path_load_1; only toggle carries a key.
std::vector<std::string> camera_action_lines(const std::string& toggle_key) {
    std::vector<std::string> lines = {"action `toggle` on " + toggle_key, "action `reset_view` (unbound)",
                                      "action `toggle_follow` (unbound)", "action `toggle_hud` (unbound)",
                                      "action `menu` (unbound)", "action `menu_2` (unbound)"};
    for (const char* name : {"path_add_node", "path_remove_last", "path_clear", "path_play", "path_stop",
                             "path_pause", "path_timing", "path_segment_time", "path_speed", "path_ease",
                             "path_loop"})
        lines.push_back(std::string("action `") + name + "` (unbound)");
    for (const char* kind : {"path_save_", "path_load_"})
        for (int n = 1; n <= 5; ++n) lines.push_back("action `" + std::string(kind) + std::to_string(n) + "` (unbound)");
    for (const char* kind : {"view_save_", "view_go_"})
        for (int n = 1; n <= 10; ++n)
            lines.push_back("action `" + std::string(kind) + std::to_string(n) + "` (unbound)");
    return lines;
}

orvix::sim::SmallGame& Rig::small_game() {
    // Built on the first request; later calls return the same object.
    if (!small_game_) small_game_ = std::make_unique<orvix::sim::SmallGame>(game_);
    return *small_game_;
}

void Rig::add_game_table(const void* const* overrides) {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    // Position is the contract: overrides, when not null, must have 12 entries in this order, and
    // a null entry keeps the kernel32 function. A pointer in overrides[7], for instance, replaces
    // VirtualAlloc.
    static const char* const names[12] = {
        "GetFileAttributesW", "CreateDirectoryW",  "DeleteFileW",    "MoveFileExW",
        "FindFirstFileW",     "FindNextFileW",     "FindClose",      "VirtualAlloc",
        "VirtualQueryEx",     "GetCurrentProcess", "LoadLibraryExW", "LoadLibraryExA",
    };
    const void* functions[12];
    for (int i = 0; i < 12; ++i) {
        functions[i] = reinterpret_cast<const void*>(GetProcAddress(kernel, names[i]));
        if (overrides != nullptr && overrides[i] != nullptr) functions[i] = overrides[i];
    }
    game_.set_imports(functions);
    *lib_.game_table = game_.game_table();
}

// Call this after fill_cells and add_game_table, since their writes are what the fence puts ahead
// of the flag. The volatile access makes the compiler emit the store as written.
void Rig::set_filled(uint32_t value) {
    // Everything before it must be visible first.
    std::atomic_thread_fence(std::memory_order_release);
    *static_cast<volatile uint32_t*>(&lib_.link->filled) = value;
}

bool Rig::log_exists() const { return GetFileAttributesW(log_path().c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string Rig::read_log() const {
    // Sharing write and delete access lets the log be read while the library still has it open for
    // writing. A log that cannot be opened reads as empty, as an empty one does; log_exists tells
    // a missing log apart.
    HANDLE h =
        CreateFileW(log_path().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof(buffer), &got, nullptr) && got != 0) text.append(buffer, got);
    CloseHandle(h);
    return text;
}

std::vector<std::string> Rig::debug_lines() const {
    AcquireSRWLockShared(&g_debug_lock);
    // Copied under the lock, so the caller can walk the lines while the library prints more.
    std::vector<std::string> copy = g_debug_lines;
    ReleaseSRWLockShared(&g_debug_lock);
    return copy;
}

std::vector<std::string> split_lines(const std::string& text, bool& complete) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    // True when the text ends in "\r\n" or is empty. "a\r\nb" leaves start at 3 of 4 characters,
    // so complete is false and "b" is added as the last line; a lone "\n" does not split.
    complete = start == text.size();
    if (!complete) lines.push_back(text.substr(start));
    return lines;
}

const std::string kBanner =
    "Orvix 0.2.27-beta.1 running orvix-free-camera 0.1.1 (mod 1 of 1); game timestamp 0x6af783d4";
const std::string kModLine =
    "mod: orvix-free-camera 0.1.1 by the Orvix free camera team (https://orvix.invalid/free-camera): "
    "Zero-conflict standalone 60-240 Hz Free Camera with DualSense/Xbox & KB/M controls";

const std::string kFirstJoinLine =
    "bus: at 0x4f5256000000, mod slot 0 (generation 1), 5 export(s); 0 other mod(s) running";

const std::string kElectedLine = "speech: this mod draws every mod's speech lines";

std::string home_thread_line() {
    // Reads the caller's own thread id, so it must run on the thread that makes the first
    // cheat-input call.
    return "running actions on thread " + std::to_string(GetCurrentThreadId()) +
           " (the thread of the first cheat-input call)";
}

std::vector<std::string> log_texts(const Rig& rig) {
    bool complete = false;
    std::vector<std::string> out;
    for (const std::string& l : split_lines(rig.read_log(), complete)) {
        // Cuts after the first "] " only: "[a] b] c" becomes "b] c". A line without it stays
        // whole, and so does an unfinished last line, since complete is ignored here.
        size_t close = l.find("] ");
        out.push_back(close == std::string::npos ? l : l.substr(close + 2));
    }
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    // Each line starts on a new row, ready to follow a failed check's text. An empty list gives an
    // empty string, for which Checks::check leaves out the colon.
    for (const std::string& l : lines) out += "\n    " + l;
    return out;
}

bool write_file(const std::wstring& path, const std::string& text) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD done = 0;
    BOOL ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
    CloseHandle(f);
    // A short write counts as failure too. The size is cast to 32 bits, so the text must stay
    // below 4 GiB.
    return ok && done == text.size();
}

std::string read_file(const std::wstring& path) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    // Any failed open gives this marker, so it differs from an existing empty file. Only read
    // sharing is granted, so a file another handle holds open for writing also ends here, unlike
    // in Rig::read_log.
    if (f == INVALID_HANDLE_VALUE) return "(missing)";
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(f, buffer, sizeof(buffer), &got, nullptr) && got != 0) text.append(buffer, got);
    CloseHandle(f);
    return text;
}

}  // namespace wine_rig
