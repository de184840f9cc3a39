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

// Writes `n` bytes at `at` inside the range [protect_at, protect_at +
// protect_n) made writable for the write, puts the protection back as the
// system reported it, and flushes [flush_at, flush_at + flush_n). When the
// range can't be made writable nothing is written.
bool patch(const win32::Block& system, uptr protect_at, u64 protect_n, uptr at, const u8* bytes, usize n,
           uptr flush_at, u64 flush_n) {
    u32 old = 0;
    if (system.virtual_protect(as_pointer(protect_at), protect_n, kPageExecuteReadWrite, &old) == 0) return false;
    __builtin_memcpy(as_pointer(at), bytes, n);
    // The system insists on somewhere to report the previous protection.
    u32 ignored = 0;
    system.virtual_protect(as_pointer(protect_at), protect_n, old, &ignored);
    system.flush_instruction_cache(system.get_current_process(), as_pointer(flush_at), flush_n);
    return true;
}

// A relay page near the site holding a jump to the handler, made
// executable; the displacement from the site's E9 to it comes back too.
Result<uptr> prepare_relay(const win32::Block& system, uptr site, u64 handler, i32& displacement) {
    uptr page = ORVIX_TRY(find_relay_page(site, system));
    if (!relative_displacement(site, page, displacement))
        return Error::failed(fmt::format("relay {:#} out of rel32 range of {:#}", page, site).view());
    put_absolute_jump(static_cast<u8*>(as_pointer(page)), handler);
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
        if (!patch(system, site, kSiteBytes, site, code, kSiteBytes, site, kSiteBytes))
            return Error::failed("VirtualProtect(RWX fresh-ff25) failed");
        return kFreshAbsolute;
    }
    i32 displacement = 0;
    ORVIX_TRY(prepare_relay(system, site, request.handler, displacement));
    code[0] = kRelativeJumpOpcode;
    __builtin_memcpy(code + 1, &displacement, 4);
    for (usize i = kRelativeJumpBytes; i < kSiteBytes; ++i) code[i] = kNop;
    if (!patch(system, site, kSiteBytes, site, code, kSiteBytes, site, kSiteBytes))
        return Error::failed("VirtualProtect(RWX fresh-e9) failed");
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
            if (!patch(system, site, kRelativeJumpBytes, site + 1, reinterpret_cast<const u8*>(&displacement), 4,
                       site, kRelativeJumpBytes))
                return Error::failed("VirtualProtect(RWX chain-e9) failed");
            return kChainedRelay;
        }
    } else if (__builtin_memcmp(bytes, kAbsoluteJumpHead, sizeof(kAbsoluteJumpHead)) == 0) {
        u64 target;
        __builtin_memcpy(&target, bytes + sizeof(kAbsoluteJumpHead), 8);
        if (plausible_jump_target(target)) {
            set_continuation(request, target);
            const uptr cell = site + sizeof(kAbsoluteJumpHead);
            if (!patch(system, cell, 8, cell, reinterpret_cast<const u8*>(&request.handler), 8, site,
                       kAbsoluteJumpBytes))
                return Error::failed("VirtualProtect(RWX chain-ff25) failed");
            return kChainedAbsolute;
        }
    }
    return Error::failed(
        fmt::format("prologue mismatch at {:#} ({:02X?})", request.offset, std::span<const u8>(bytes, 8)).view());
}

}  // namespace orvix::freecam
