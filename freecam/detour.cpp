#include "freecam/detour.h"

#include <span>

#include "rt/format.h"

namespace orvix::freecam {
namespace {

constexpr u32 kMemCommit = 0x1000;
constexpr u32 kMemReserve = 0x2000;
constexpr u32 kPageReadWrite = 0x04;
constexpr u32 kPageExecuteRead = 0x20;
constexpr u32 kPageExecuteReadWrite = 0x40;

constexpr u64 kRelayPageSize = 4096;
// The relay code is one absolute jump; only the line that holds it is flushed.
constexpr u64 kRelayFlushBytes = 64;
// Reservations start on the allocation granularity.
constexpr u64 kGranule = 0x10000;
constexpr u64 kSearchSteps = 16384;
constexpr u64 kLowestPage = 0x10000;
constexpr u64 kFarthestPage = 0x7000'0000;

constexpr usize kAbsoluteJumpBytes = 14;
constexpr usize kRelativeJumpBytes = 5;
constexpr u8 kAbsoluteJumpHead[6] = {0xFF, 0x25, 0x00, 0x00, 0x00, 0x00};
constexpr u8 kRelativeJumpOpcode = 0xE9;
constexpr u8 kNop = 0x90;

constexpr std::string_view kFreshRelay = "fresh-e9";
constexpr std::string_view kFreshAbsolute = "fresh-ff25";
constexpr std::string_view kChainedRelay = "chained-e9";
constexpr std::string_view kChainedAbsolute = "chained-ff25";

bool complete(const win32::Block* system) {
    return system != nullptr && system->virtual_alloc != nullptr && system->virtual_protect != nullptr &&
           system->flush_instruction_cache != nullptr && system->get_current_process != nullptr;
}

void* as_pointer(uptr address) { return reinterpret_cast<void*>(address); }

void put_absolute_jump(u8* out, u64 target) {
    __builtin_memcpy(out, kAbsoluteJumpHead, sizeof(kAbsoluteJumpHead));
    __builtin_memcpy(out + sizeof(kAbsoluteJumpHead), &target, 8);
}

// The displacement of an E9 at `site` that lands on `target`, when it reaches.
bool relative_displacement(uptr site, uptr target, i32& displacement) {
    if (site > ~uptr{0} - kRelativeJumpBytes) return false;
    uptr end = site + kRelativeJumpBytes;
    if (target >= end) {
        if (target - end > 0x7FFF'FFFFu) return false;
        displacement = static_cast<i32>(target - end);
    } else {
        if (end - target > 0x8000'0000u) return false;
        displacement = static_cast<i32>(-static_cast<i64>(end - target));
    }
    return true;
}

// ---- Stores into code ----
//
// The render thread may be running the code we replace. The processor makes
// a store atomic only when it lies within one aligned quadword, or when it is
// a locked instruction (lock cmpxchg16b over an aligned 16-byte block), so
// that is all this file ever stores into code.

constexpr uptr kQuadword = 8;
constexpr uptr kBlock = 16;
// `jmp $`: a thread that arrives while a jump is half written waits here.
constexpr u8 kSpin[2] = {0xEB, 0xFE};

bool within(uptr at, usize n, uptr unit) { return (at & ~(unit - 1)) == ((at + n - 1) & ~(unit - 1)); }

void replace_bytes(u8* word, uptr offset, const u8* bytes, usize n) {
    for (usize i = 0; i < n; ++i) word[offset + i] = bytes[i];
}

// Replaces the `n` bytes at `at` with one atomic store, the other bytes of
// the unit it writes keeping their values. `n` is at least 1; [at, at + n)
// lies within one aligned 16-byte block, or is two bytes that straddle one.
void write_code(uptr at, const u8* bytes, usize n) {
    if (within(at, n, kQuadword)) {
        u64* cell = static_cast<u64*>(as_pointer(at & ~(kQuadword - 1)));
        u64 word = __atomic_load_n(cell, __ATOMIC_RELAXED);
        replace_bytes(reinterpret_cast<u8*>(&word), at & (kQuadword - 1), bytes, n);
        __atomic_store_n(cell, word, __ATOMIC_RELEASE);
        return;
    }
    if (within(at, n, kBlock)) {
        u64* cell = static_cast<u64*>(as_pointer(at & ~(kBlock - 1)));
        u64 lo = __atomic_load_n(cell, __ATOMIC_RELAXED);
        u64 hi = __atomic_load_n(cell + 1, __ATOMIC_RELAXED);
        for (;;) {
            u64 want[2] = {lo, hi};
            replace_bytes(reinterpret_cast<u8*>(want), at & (kBlock - 1), bytes, n);
            bool done;
            // On failure the instruction leaves the block's current value in
            // rdx:rax, and the merge is made again over it.
            __asm__ __volatile__("lock cmpxchg16b %1"
                                 : "=@ccz"(done), "+m"(*reinterpret_cast<unsigned __int128*>(cell)), "+a"(lo),
                                   "+d"(hi)
                                 : "b"(want[0]), "c"(want[1])
                                 : "memory");
            if (done) return;
        }
    }
    // Two bytes across a 16-byte boundary: a locked operation is atomic
    // whatever its alignment. The processor locks the bus for it, which is
    // slow and happens once.
    u16 value;
    __builtin_memcpy(&value, bytes, 2);
    // xchg with memory always locks.
    __asm__ __volatile__("xchgw %w0, %1"
                         : "+r"(value), "+m"(*static_cast<u8(*)[2]>(as_pointer(at)))
                         :
                         : "memory");
}

// [at, at + n) one aligned quadword at a time, for bytes that no thread can
// reach while they are written.
void write_code_pieces(uptr at, const u8* bytes, usize n) {
    while (n > 0) {
        usize piece = kQuadword - (at & (kQuadword - 1));
        if (piece > n) piece = n;
        write_code(at, bytes, piece);
        at += piece;
        bytes += piece;
        n -= piece;
    }
}

// How many bytes from `at` one store can replace: up to the end of its
// 16-byte block, and always the two that hold a thread spinning at `at`.
usize head_bytes(uptr at, usize n) {
    usize head = kBlock - (at & (kBlock - 1));
    if (head < sizeof(kSpin)) head = sizeof(kSpin);
    return head < n ? head : n;
}

// Lays `code` over the `n` bytes at `site` while another thread may be
// running them, so that a thread arriving at the site runs either the old
// jump or the new one, never a mix. When the bytes that change fit one store,
// that store is all; otherwise the site first becomes a jump to itself, the
// bytes behind the head follow, and the head goes in with one store, which
// lets the spinning thread through into the finished code. A thread already
// inside the old bytes past their first two is the one risk left, and no
// writer can remove it. Each step is flushed before the next.
//
// The site is made writable and executable for the writes, and put back as
// the system reported it; when it can't be made writable nothing is
// written.
bool patch_live(const win32::Block& system, uptr site, const u8* code, usize n) {
    u32 old = 0;
    if (system.virtual_protect(as_pointer(site), n, kPageExecuteReadWrite, &old) == 0) return false;
    // Before the game has a way into this copy, the copy is made to stay.
    win32::pin_own_module(system);
    void* process = system.get_current_process();
    auto flush = [&] { system.flush_instruction_cache(process, as_pointer(site), n); };
    const u8* now = static_cast<const u8*>(as_pointer(site));
    usize first = 0;
    usize end = n;
    while (first < n && now[first] == code[first]) ++first;
    while (end > first && now[end - 1] == code[end - 1]) --end;
    if (first == end) {
        flush();
    } else if (within(site + first, end - first, kBlock)) {
        write_code(site + first, code + first, end - first);
        flush();
    } else {
        write_code(site, kSpin, sizeof(kSpin));
        flush();
        usize head = head_bytes(site, n);
        write_code_pieces(site + head, code + head, n - head);
        flush();
        write_code(site, code, head);
        flush();
    }
    // The system insists on somewhere to report the previous protection.
    u32 ignored = 0;
    system.virtual_protect(as_pointer(site), n, old, &ignored);
    return true;
}

// A relay page near the site holding a jump to the handler, made
// executable; the displacement from the site's E9 to it comes back too.
Result<uptr> prepare_relay(const win32::Block& system, uptr site, u64 handler, i32& displacement) {
    uptr page = ORVIX_TRY(find_relay_page(site, system));
    if (!relative_displacement(site, page, displacement))
        return Error::failed(fmt::format("relay {:#} out of rel32 range of {:#}", page, site).view());
    // Nothing jumps to the page before the site does, so its bytes go in
    // one piece after another.
    u8 jump[kAbsoluteJumpBytes];
    put_absolute_jump(jump, handler);
    write_code_pieces(page, jump, sizeof(jump));
    u32 old = 0;
    if (system.virtual_protect(as_pointer(page), kRelayPageSize, kPageExecuteRead, &old) == 0)
        return Error::failed("VirtualProtect(RX relay) failed");
    system.flush_instruction_cache(system.get_current_process(), as_pointer(page), kRelayFlushBytes);
    return page;
}

void set_continuation(const HookRequest& request, u64 value) {
    // A handler on another thread may read it as soon as the site changes.
    if (request.continuation != nullptr) __atomic_store_n(request.continuation, value, __ATOMIC_RELEASE);
}

Result<std::string_view> place_fresh(const HookRequest& request, const win32::Block& system, uptr site) {
    set_continuation(request, 0);
    u8 code[kSiteBytes];
    if (request.form == FreshForm::absolute) {
        put_absolute_jump(code, request.handler);
        code[kAbsoluteJumpBytes] = kNop;
        if (!patch_live(system, site, code, kSiteBytes)) return Error::failed("VirtualProtect(RWX fresh-ff25) failed");
        return kFreshAbsolute;
    }
    i32 displacement = 0;
    ORVIX_TRY(prepare_relay(system, site, request.handler, displacement));
    code[0] = kRelativeJumpOpcode;
    __builtin_memcpy(code + 1, &displacement, 4);
    for (usize i = kRelativeJumpBytes; i < kSiteBytes; ++i) code[i] = kNop;
    if (!patch_live(system, site, code, kSiteBytes)) return Error::failed("VirtualProtect(RWX fresh-e9) failed");
    return kFreshRelay;
}

}  // namespace

Result<uptr> find_relay_page(uptr site) {
    const win32::Block* system = win32::block();
    if (!complete(system)) return Error::failed(win32::kUnavailable);
    return find_relay_page(site, *system);
}

Result<uptr> find_relay_page(uptr site, const win32::Block& system) {
    // Candidates sit on the allocation granularity, where the system places
    // a reservation anyway; below the site that is the site's own granule
    // minus whole steps, which never tries the granule the site lives in.
    const uptr down = site & ~(kGranule - 1);
    const bool has_up = site <= ~uptr{0} - (kGranule - 1);
    const uptr up = has_up ? (site + kGranule - 1) & ~(kGranule - 1) : 0;
    auto try_at = [&](uptr candidate) -> uptr {
        if (candidate < kLowestPage) return 0;
        uptr distance = candidate > site ? candidate - site : site - candidate;
        if (distance > kFarthestPage) return 0;
        void* got = system.virtual_alloc(as_pointer(candidate), kRelayPageSize, kMemReserve | kMemCommit,
                                         kPageReadWrite);
        return reinterpret_cast<uptr>(got);
    };
    for (u64 i = 0; i < kSearchSteps; ++i) {
        u64 below = (i + 1) * kGranule;
        if (below <= down) {
            if (uptr page = try_at(down - below); page != 0) return page;
        }
        u64 above = i * kGranule;
        if (has_up && above <= ~uptr{0} - up) {
            if (uptr page = try_at(up + above); page != 0) return page;
        }
    }
    return Error::failed(fmt::format("no free relay page within 2 GiB of {:#}", site).view());
}

Result<std::string_view> place_hook(const HookRequest& request) {
    const win32::Block* system = win32::block();
    if (!complete(system)) return Error::failed(win32::kUnavailable);
    return place_hook(request, *system);
}

Result<std::string_view> place_hook(const HookRequest& request, const win32::Block& system) {
    if (!complete(&system)) return Error::failed(win32::kUnavailable);
    const uptr site = request.image_base + request.offset;
    const u8* bytes = static_cast<const u8*>(as_pointer(site));
    if (__builtin_memcmp(bytes, request.expected, kSiteBytes) == 0) return place_fresh(request, system, site);

    if (bytes[0] == kRelativeJumpOpcode) {
        i32 old_displacement;
        __builtin_memcpy(&old_displacement, bytes + 1, 4);
        // Wrapping arithmetic: a displacement that leaves the address space
        // gives an implausible target.
        u64 target = static_cast<u64>(site) + kRelativeJumpBytes + static_cast<u64>(static_cast<i64>(old_displacement));
        if (plausible_jump_target(target)) {
            i32 displacement = 0;
            ORVIX_TRY(prepare_relay(system, site, request.handler, displacement));
            set_continuation(request, target);
            u8 code[kRelativeJumpBytes] = {kRelativeJumpOpcode};
            __builtin_memcpy(code + 1, &displacement, 4);
            if (!patch_live(system, site, code, kRelativeJumpBytes))
                return Error::failed("VirtualProtect(RWX chain-e9) failed");
            return kChainedRelay;
        }
    } else if (__builtin_memcmp(bytes, kAbsoluteJumpHead, sizeof(kAbsoluteJumpHead)) == 0) {
        u64 target;
        __builtin_memcpy(&target, bytes + sizeof(kAbsoluteJumpHead), 8);
        if (plausible_jump_target(target)) {
            set_continuation(request, target);
            // Only the address changes, but the jump is rewritten whole: the
            // address crosses a quadword boundary wherever the site isn't
            // two bytes past one, and the spin takes the jump's first bytes.
            u8 code[kAbsoluteJumpBytes];
            put_absolute_jump(code, request.handler);
            if (!patch_live(system, site, code, kAbsoluteJumpBytes))
                return Error::failed("VirtualProtect(RWX chain-ff25) failed");
            return kChainedAbsolute;
        }
    }
    return Error::failed(
        fmt::format("prologue mismatch at {:#} ({:02X?})", request.offset, std::span<const u8>(bytes, 8)).view());
}

}  // namespace orvix::freecam
