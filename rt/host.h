// The boundary with the Host: the exported link table, the Game table slot,
// and typed calls through the link table's two-level function cells.
//
// Every cell is read at every call: the Host may retarget a cell at any time,
// so nothing here caches an entry point.
#pragma once

#include <atomic>
#include <string_view>

#include "rt/types.h"

namespace orvix {

inline constexpr char kLinkMagic[8] = {'O', 'R', 'V', 'X', 'L', 'N', 'K', '1'};
inline constexpr char kGameTableMagic[8] = {'O', 'R', 'V', 'X', 'G', 'T', 'B', '1'};
inline constexpr u32 kLinkVersion = 2;
inline constexpr u32 kGameTableVersion = 1;
inline constexpr usize kConfigTextSize = 4096;

// Offsets of the function cells inside the link table.
enum class Cell : u32 {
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

inline constexpr usize kFirstCell = 0x030;
inline constexpr usize kCellCount = (0x0E0 - 0x030) / 8 + 1;

struct HostLink {
    char magic[8];
    u32 version;
    u32 filled;
    u64 game_base;
    u64 game_handler;
    u64 reserved;
    u32 game_timestamp;
    u32 mod_slot;
    // Each slot holds the address of a pointer-sized cell that holds the entry.
    void* const* cells[kCellCount];
    char config_text[kConfigTextSize];
};
static_assert(sizeof(HostLink) == 0x10E8);
static_assert(offsetof(HostLink, filled) == 0x00C);
static_assert(offsetof(HostLink, game_base) == 0x010);
static_assert(offsetof(HostLink, game_handler) == 0x018);
static_assert(offsetof(HostLink, game_timestamp) == 0x028);
static_assert(offsetof(HostLink, mod_slot) == 0x02C);
static_assert(offsetof(HostLink, cells) == kFirstCell);
static_assert(offsetof(HostLink, config_text) == 0x0E8);

struct GameTable {
    char magic[8];
    u32 version;
    u8 unread[0xD8];
    u32 import_cells[12];
};
static_assert(offsetof(GameTable, import_cells) == 0xE4);

// Windows handle as the file cells pass it.
using Handle = void*;

namespace host_fn {
using Alloc = void* ORVIX_WINAPI (*)(u64 size);
using Free = void ORVIX_WINAPI (*)(void* block);
using Realloc = void* ORVIX_WINAPI (*)(void* block, u64 size);
using Abort = void ORVIX_WINAPI (*)();
using ThreadId = u32 ORVIX_WINAPI (*)();
using Sleep = void ORVIX_WINAPI (*)(u32 ms);
using Lock = void ORVIX_WINAPI (*)(u64* word);
using PerfQuery = i32 ORVIX_WINAPI (*)(i64* out);
using DebugPrint = void ORVIX_WINAPI (*)(const char* text);
using CreateFile = Handle ORVIX_WINAPI (*)(const u16* path, u32 access, u32 share, void* security,
                                           u32 disposition, u32 attributes, Handle tmpl);
using ReadWrite = i32 ORVIX_WINAPI (*)(Handle file, void* buffer, u32 count, u32* done, void* overlapped);
using HandleOp = i32 ORVIX_WINAPI (*)(Handle file);
using ModuleFileName = u32 ORVIX_WINAPI (*)(void* module, u16* buffer, u32 capacity);
}  // namespace host_fn

}  // namespace orvix

extern "C" {
// The link table sits at the very start of the library's writable data.
extern orvix::HostLink ORVIX_LINK;
// Set by the Host to an `orvix::GameTable`, or left null.
extern orvix::GameTable* ORVIX_GAME_TABLE;
}

namespace orvix::host {

namespace detail {
// Behind `active_link`; defined in host.cpp.
extern std::atomic<HostLink*> g_active_link;
}  // namespace detail

// The link table that start-up adopted, or null before the first start-up.
// Inline, with the tests below: every cell call and every read of the game
// makes them first, many times in each frame.
inline HostLink* active_link() { return detail::g_active_link.load(std::memory_order_acquire); }
void set_active_link(HostLink* link);

// Reads `ORVIX_GAME_TABLE` and adopts it when it is well formed; called at the
// top of every frame entry and early init.
void accept_game_table();
const GameTable* game_table();

// The three tests every caller of a cell or of `game_base` makes first.
inline bool available() {
    const HostLink* l = active_link();
    if (l == nullptr) return false;
    // One word compare for the magic.
    u64 magic, expected;
    __builtin_memcpy(&magic, l->magic, 8);
    __builtin_memcpy(&expected, kLinkMagic, 8);
    if (magic != expected) return false;
    return static_cast<const volatile u32&>(l->filled) != 0;
}

// Only valid when `available()`.
inline const HostLink& link() { return *active_link(); }

template <class Fn>
Fn cell(Cell which) {
    void* const* slot = link().cells[(static_cast<u32>(which) - kFirstCell) / 8];
    return reinterpret_cast<Fn>(*slot);
}

// Typed calls; each assumes `available()` and reads its cell afresh.
void* alloc(u64 size);
void free(void* block);
void* realloc(void* block, u64 size);
[[noreturn]] void abort();
u32 thread_id();
void sleep(u32 ms);
void lock(u64* word);
void unlock(u64* word);
void debug_print(const char* text);

// Holds a lock word through the Host's `lock`/`unlock` cells.
class LockGuard {
public:
    explicit LockGuard(u64* word) : word_(word) { lock(word_); }
    ~LockGuard() { unlock(word_); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    u64* word_;
};

// Microseconds from the performance counter; 0 when the frequency is not
// positive or the Host is unavailable.
u64 clock_us();
inline u64 clock_ms() { return clock_us() / 1000; }

// The two numbers of `mod_slot`: zero-based index and count (0 read as 1).
struct ModSlot {
    u16 index;
    u16 count;
};
ModSlot mod_slot(u32 raw);

#if ORVIX_NATIVE
void reset_for_tests();
#endif

}  // namespace orvix::host
