#include "rt/host.h"


namespace orvix::host {

constinit std::atomic<HostLink*> detail::g_active_link{nullptr};

namespace {

using detail::g_active_link;
constinit std::atomic<const GameTable*> g_game_table{nullptr};

// One word compare: every cell call and game read asks for the magic.
bool same8(const char* a, const char* b) {
    u64 x, y;
    __builtin_memcpy(&x, a, 8);
    __builtin_memcpy(&y, b, 8);
    return x == y;
}

}  // namespace

void set_active_link(HostLink* link) { g_active_link.store(link, std::memory_order_release); }

void accept_game_table() {
    // A volatile read: the Host writes the slot behind the compiler's back.
    GameTable* table = *static_cast<GameTable* volatile*>(&ORVIX_GAME_TABLE);
    if (table == nullptr) return;
    if (!same8(table->magic, kGameTableMagic)) return;
    if (table->version != kGameTableVersion) return;
    g_game_table.store(table, std::memory_order_release);
}

const GameTable* game_table() { return g_game_table.load(std::memory_order_acquire); }

void* alloc(u64 size) { return cell<host_fn::Alloc>(Cell::alloc)(size); }
void free(void* block) { cell<host_fn::Free>(Cell::free)(block); }
void* realloc(void* block, u64 size) { return cell<host_fn::Realloc>(Cell::realloc)(block, size); }

void abort() {
    if (available()) cell<host_fn::Abort>(Cell::abort)();
    // The Host's abort must not return; if it does, nothing may run on.
    __builtin_trap();
}

u32 thread_id() { return cell<host_fn::ThreadId>(Cell::thread_id)(); }
void sleep(u32 ms) { cell<host_fn::Sleep>(Cell::sleep)(ms); }
void lock(u64* word) { cell<host_fn::Lock>(Cell::lock)(word); }
void unlock(u64* word) { cell<host_fn::Lock>(Cell::unlock)(word); }
void debug_print(const char* text) { cell<host_fn::DebugPrint>(Cell::debug_print)(text); }

u64 clock_us() {
    if (!available()) return 0;
    i64 counter = 0;
    i64 frequency = 0;
    cell<host_fn::PerfQuery>(Cell::perf_counter)(&counter);
    cell<host_fn::PerfQuery>(Cell::perf_frequency)(&frequency);
    if (frequency <= 0) return 0;
    // The counter is taken as the unsigned bits the Host stored. Whole
    // seconds and the remainder apart, so that no 128-bit division runs in
    // every frame: the same result as counter × 10⁶ / frequency (to 64 bits)
    // as long as the remainder × 10⁶ fits, which any real counter's
    // frequency allows; a stranger one takes the long way.
    const u64 c = static_cast<u64>(counter);
    const u64 f = static_cast<u64>(frequency);
    constexpr u64 kMicro = 1'000'000u;
    // The frequency nearly every machine reports since Windows 10: ten
    // counts a microsecond, a division by a constant, which compiles to a
    // multiplication. Exact: c × 10⁶ / 10⁷ is c / 10.
    constexpr u64 kTenMegahertz = 10'000'000u;
    if (f == kTenMegahertz) return c / (kTenMegahertz / kMicro);
    if (f <= ~u64{0} / kMicro) return c / f * kMicro + c % f * kMicro / f;
    unsigned __int128 product = static_cast<unsigned __int128>(c) * kMicro;
    return static_cast<u64>(product / f);
}

ModSlot mod_slot(u32 raw) {
    u16 count = static_cast<u16>(raw >> 16);
    return {static_cast<u16>(raw & 0xFFFF), count == 0 ? u16{1} : count};
}

#if ORVIX_NATIVE
void reset_for_tests() {
    g_active_link.store(nullptr);
    g_game_table.store(nullptr);
}
#endif

}  // namespace orvix::host
