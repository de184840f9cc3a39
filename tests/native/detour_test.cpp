/*
 * Exercises the hook engine on executable memory in a simulated game image: place_hook rewrites
 * the code at a site, and calling the site then shows by its return value which way control went.
 * Success gives a label for the form used, failure an error text, and the address to chain to
 * lands in g_continuation, which the handler reads. Recording system functions log allocations,
 * protection changes and flushes so that their order can be checked, and one test traps single
 * stores to see what another thread could fetch in between. Site and slot must be reset before
 * each new hook, since a jump left there would count as a predecessor.
 */
#include "freecam/detour.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/game.h"
#include "sim/host.h"
#include "sim/process.h"

namespace orvix::freecam {
namespace {

namespace kernel = sim::kernel;

// Both are offsets from the image base, not addresses. They are 0x430 bytes apart, well within
// reach of a 32-bit relative jump, and lie on different pages, so protecting the site's page
// leaves the predecessor's stub alone.
constexpr u32 kSite = 0x5DB2BD0;
constexpr u32 kPredecessor = 0x5DB3000;

// The site: a whole function, `mov eax, 1; ret`, padded with int3.
constexpr std::array<u8, kSiteBytes> kSiteCode = {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3, 0xCC, 0xCC,
                                                  0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};

// The continuation slot: place_hook gets its address in the request and stores where to go on, or
// 0 when the site held the expected code and there is nothing to chain to.
u64 g_continuation = 0;

using Function = int ORVIX_WINAPI (*)();

// The return values tell the paths apart: 1 is the unhooked site, 7 the predecessor alone, 2 the
// handler with nothing to chain to, and 107 the handler going on to the predecessor (100 + 7).
ORVIX_WINAPI int predecessor() { return 7; }
// Reached through the hook: chains when told to, so that a call shows which way it went.
ORVIX_WINAPI int handler() {
    u64 next = __atomic_load_n(&g_continuation, __ATOMIC_ACQUIRE);
    return next != 0 ? 100 + reinterpret_cast<Function>(next)() : 2;
}

// Runs whatever code is at the address now, so it must hold a complete function or a jump to one
// that takes no arguments and returns an int.
int call(uptr address) { return reinterpret_cast<Function>(address)(); }

// ---- System functions that record what the engine asks of them ----

struct Call {
    // Says which fields carry meaning: `old` is filled for protect alone, and a flush leaves
    // `protect` at 0.
    enum class Kind { alloc, protect, flush } kind;
    uptr address;
    u64 size;
    u32 protect;  // asked for
    u32 old;      // reported (protect)
    // Copied when the call is recorded, so a test can tell afterwards whether the site had already
    // changed at that point.
    std::array<u8, kSiteBytes> site;  // the site's bytes at the time
    u64 continuation;                 // the slot at the time
};

// The log behind the rec_ functions. `site` must point at kSiteBytes of readable memory before the
// first call is noted, because each note copies from there.
struct Recorder {
    uptr site = 0;
    bool refuse_alloc = false;
    u32 refuse_protect = 0;  // a protection the system refuses to give
    std::vector<Call> calls;

    // Overwrites the empty `site` and `continuation` the callers pass, so that both snapshots are
    // taken in one place at the moment of the call.
    void note(Call c) {
        std::memcpy(c.site.data(), reinterpret_cast<const void*>(site), kSiteBytes);
        c.continuation = g_continuation;
        calls.push_back(c);
    }
    std::vector<Call> of(Call::Kind kind) const {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.kind == kind) out.push_back(c);
        return out;
    }
};
Recorder g_rec;

// Notes the attempt before deciding its outcome, so refused allocations are in the log too. The
// search test depends on that: it refuses them all and reads back the addresses tried.
ORVIX_WINAPI void* rec_alloc(void* address, u64 size, u32 type, u32 protect) {
    g_rec.note({Call::Kind::alloc, reinterpret_cast<uptr>(address), size, protect, 0, {}, 0});
    return g_rec.refuse_alloc ? nullptr : kernel::virtual_alloc(address, size, type, protect);
}
ORVIX_WINAPI i32 rec_protect(void* address, u64 size, u32 protect, u32* old) {
    // A refused change returns failure and is not recorded, so the log holds only requests passed
    // on to the simulated system. 0 is no valid page protection, so the default refuses nothing.
    if (protect == g_rec.refuse_protect) return 0;
    i32 r = kernel::virtual_protect(address, size, protect, old);
    // Recorded after the call, because the previous protection is known only once `old` has been
    // written.
    g_rec.note({Call::Kind::protect, reinterpret_cast<uptr>(address), size, protect, *old, {}, 0});
    return r;
}
ORVIX_WINAPI i32 rec_flush(void* process, const void* address, u64 size) {
    g_rec.note({Call::Kind::flush, reinterpret_cast<uptr>(address), size, 0, 0, {}, 0});
    return kernel::flush_instruction_cache(process, address, size);
}

// Each entry works on the simulated kernel, so hooks placed through this block really take effect.
// `b` starts zeroed, which leaves any function not named here null.
win32::Block recording_block() {
    win32::Block b{};
    b.virtual_alloc = &rec_alloc;
    b.virtual_free = &kernel::virtual_free;
    b.virtual_protect = &rec_protect;
    b.flush_instruction_cache = &rec_flush;
    b.get_current_process = &kernel::get_current_process;
    return b;
}

u32 protection_of(uptr address) {
    u32 old = 0;
    EXPECT_NE(kernel::virtual_protect(reinterpret_cast<void*>(address), 1, kernel::kPageExecuteRead, &old), 0);
    kernel::virtual_protect(reinterpret_cast<void*>(address), 1, old, &old);
    return old;
}

std::array<u8, kSiteBytes> bytes_at(uptr address) {
    std::array<u8, kSiteBytes> b;
    std::memcpy(b.data(), reinterpret_cast<const void*>(address), kSiteBytes);
    return b;
}

// Builds E9 with a 32-bit displacement counted from the end of the five-byte instruction. From
// kSite to kPredecessor that is 0x5DB3000 - 0x5DB2BD5 = 0x42B, giving E9 2B 04 00 00. The distance
// must fit in a signed 32-bit value.
std::array<u8, 5> relative_jump(uptr from, uptr to) {
    std::array<u8, 5> j = {0xE9};
    i32 d = static_cast<i32>(static_cast<i64>(to) - static_cast<i64>(from + 5));
    std::memcpy(j.data() + 1, &d, 4);
    return j;
}

// The inverse of relative_jump. It doesn't look at the opcode, so the caller checks for E9 first;
// a negative displacement is sign-extended and reaches below the site.
uptr relative_target(uptr site) {
    i32 d;
    std::memcpy(&d, reinterpret_cast<const void*>(site + 1), 4);
    return site + 5 + d;
}

// Reads the target of a jump of the form FF 25 00 00 00 00: with displacement 0 the eight-byte
// address follows directly, at offset 6, for 14 bytes in all.
u64 absolute_target(uptr at) {
    u64 t;
    std::memcpy(&t, reinterpret_cast<const void*>(at + 6), 8);
    return t;
}

// Several tests call SetUp and TearDown again for each round of a loop. `game_` belongs to the
// fixture, not to SetUp, so the image and its base stay the same across those rounds.
class DetourTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Host::get().install();
        host::set_active_link(&ORVIX_LINK);
        // A case before may have left the site's page execute-read, as the game has it.
        u32 old;
        // This must come before put_bytes, which writes into the page.
        kernel::virtual_protect(game_.at(kSite), kSiteBytes, kernel::kPageExecuteReadWrite, &old);
        game_.put_bytes(kSite, kSiteCode.data(), kSiteBytes);
        game_.place_stub(kPredecessor, reinterpret_cast<const void*>(&predecessor));
        // A value that no outcome produces: a test can tell a slot left alone (0xDEAD) from one
        // set to "no predecessor" (0).
        g_continuation = 0xDEAD;
        // Clears the refusals as well as the log, so a test that wants one has to set it after
        // SetUp.
        g_rec = Recorder{};
        g_rec.site = site();
    }
    void TearDown() override {
        sim::Host::get().reset_library();
        std::error_code ignored;
        std::filesystem::remove_all(sim::Host::get().folder(), ignored);
    }

    uptr site() const { return game_.base() + kSite; }
    // `image_base` and `offset` together name the site, and kSiteCode is what the engine expects
    // to find there. The request holds pointers to static data, so it can be copied and changed
    // freely by a test.
    HookRequest request(FreshForm form) const {
        return {game_.base(), kSite, kSiteCode.data(), reinterpret_cast<u64>(&handler), &g_continuation, form};
    }

    sim::GameImage game_;
};

// ---- Fresh hooks ----

TEST_F(DetourTest, AnExpectedSiteIsHookedFreshInTheFormAskedAndCallsLandInTheHandler) {
    struct Case {
        FreshForm form;
        std::string_view label;
    };
    for (const Case c : {Case{FreshForm::relay, "fresh-e9"}, Case{FreshForm::absolute, "fresh-ff25"}}) {
        SCOPED_TRACE(std::string(c.label));
        SetUp();
        {  // what the simulated process holds goes before the process does
        // Shows that the site runs as the plain function first, so the 2 at the end can only come
        // from the hook.
        ASSERT_EQ(call(site()), 1);
        u64 before = sim::Process::get().flush_calls();

        Result<std::string_view> r = place_hook(request(c.form));
        ASSERT_TRUE(r.ok()) << r.error().what();
        EXPECT_EQ(r.value(), c.label);
        // The slot is written even with nothing to chain to: 0xDEAD has to become 0, or the
        // handler would jump to it.
        EXPECT_EQ(g_continuation, 0u);
        EXPECT_GT(sim::Process::get().flush_calls(), before);

        std::array<u8, kSiteBytes> b = bytes_at(site());
        if (c.form == FreshForm::relay) {
            EXPECT_EQ(b[0], 0xE9);
            // The jump takes five bytes and the remaining ten become NOPs, so nothing is left of
            // the function that was there.
            for (usize i = 5; i < kSiteBytes; ++i) EXPECT_EQ(b[i], 0x90) << i;
            // Five bytes reach only about 2 GiB, so the site jumps to a relay page nearby, and
            // that page starts with an absolute jump which can reach the handler anywhere.
            uptr page = relative_target(site());
            EXPECT_EQ(page % 4096, 0u);
            EXPECT_EQ(bytes_at(page)[0], 0xFF);
            EXPECT_EQ(absolute_target(page), reinterpret_cast<u64>(&handler));
            EXPECT_EQ(protection_of(page), kernel::kPageExecuteRead);
        } else {
            const u8 head[6] = {0xFF, 0x25, 0, 0, 0, 0};
            EXPECT_EQ(std::memcmp(b.data(), head, 6), 0);
            EXPECT_EQ(absolute_target(site()), reinterpret_cast<u64>(&handler));
            // The absolute jump fills bytes 0 to 13 of the 15, leaving one to pad.
            EXPECT_EQ(b[14], 0x90);
        }
        EXPECT_EQ(call(site()), 2);
        }
        TearDown();
    }
}

// ---- Chaining behind someone else's jump ----

TEST_F(DetourTest, AnEarlierRelativeJumpIsChainedThroughARelayPageWhateverFormWasAsked) {
    // The requested form only matters for a fresh site. Behind a five-byte jump there is room for
    // five bytes, so both rounds must give the same result.
    for (FreshForm form : {FreshForm::relay, FreshForm::absolute}) {
        SCOPED_TRACE(static_cast<int>(form));
        SetUp();
        {  // what the simulated process holds goes before the process does
        std::array<u8, 5> jump = relative_jump(site(), game_.base() + kPredecessor);
        game_.put_bytes(kSite, jump.data(), jump.size());
        std::array<u8, kSiteBytes> before = bytes_at(site());

        Result<std::string_view> r = place_hook(request(form));
        ASSERT_TRUE(r.ok()) << r.error().what();
        EXPECT_EQ(r.value(), "chained-e9");
        // The slot gets the address the old jump led to, which is the stub inside the image and
        // not the predecessor function behind it.
        EXPECT_EQ(g_continuation, game_.base() + kPredecessor);
        std::array<u8, kSiteBytes> after = bytes_at(site());
        EXPECT_EQ(after[0], 0xE9);
        // Unlike a fresh hook, chaining must not pad: the bytes after the five-byte jump are the
        // earlier owner's and stay as they were.
        EXPECT_TRUE(std::equal(after.begin() + 5, after.end(), before.begin() + 5));
        EXPECT_EQ(absolute_target(relative_target(site())), reinterpret_cast<u64>(&handler));
        EXPECT_EQ(call(site()), 107);
        }
        TearDown();
    }
}

TEST_F(DetourTest, AnEarlierAbsoluteJumpIsChainedInPlaceChangingOnlyItsAddress) {
    // The stub is an absolute jump with its address inline, the form the engine recognises by FF
    // 25 and a zero displacement.
    game_.place_stub(kSite, reinterpret_cast<const void*>(&predecessor));
    std::array<u8, kSiteBytes> before = bytes_at(site());
    win32::Block system = recording_block();

    Result<std::string_view> r = place_hook(request(FreshForm::relay), system);
    ASSERT_TRUE(r.ok()) << r.error().what();
    EXPECT_EQ(r.value(), "chained-ff25");
    EXPECT_EQ(g_continuation, reinterpret_cast<u64>(&predecessor));
    // The eight-byte address field already reaches any handler, so no relay page is asked for,
    // even though the relay form was requested.
    EXPECT_TRUE(g_rec.of(Call::Kind::alloc).empty());
    std::array<u8, kSiteBytes> after = bytes_at(site());
    // Bytes 6 to 13 are the address; the opcode and displacement before it and the byte after it
    // must be as they were.
    for (usize i = 0; i < kSiteBytes; ++i)
        if (i < 6 || i >= 14) EXPECT_EQ(after[i], before[i]) << i;
    EXPECT_EQ(absolute_target(site()), reinterpret_cast<u64>(&handler));
    EXPECT_EQ(call(site()), 107);
}

// ---- Mismatches ----

TEST_F(DetourTest, SitesWithoutTheExpectedBytesOrAPlausibleJumpAreMismatchesLeftAlone) {
    // A low site, so that relative jumps can reach below 0x10000 or wrap.
    constexpr uptr kLowBase = 0x200000;
    // The error text gives this offset and not the absolute address, hence "0x100" in each
    // expected message.
    constexpr u32 kOffset = 0x100;
    void* low = kernel::virtual_alloc(reinterpret_cast<void*>(kLowBase), 0x1000,
                                      kernel::kMemReserve | kernel::kMemCommit, kernel::kPageExecuteReadWrite);
    ASSERT_EQ(reinterpret_cast<uptr>(low), kLowBase);
    const uptr at = kLowBase + kOffset;
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        const char* text;
    };
    // The displacement is 0x8000 - 0x200105 = -0x1F8105, stored as FB 7E E0 FF. The target is
    // below 0x10000, which no real module's code is, so the jump isn't believed.
    std::array<u8, 5> to_low = relative_jump(at, 0x8000);
    std::array<u8, 5> wrapped = relative_jump(at, 0);
    // Aims at -0x1000: the displacement -0x201105 is stored as FB EE DF FF, and the sum wraps to
    // the top of the address space. A check for low targets alone would let it through.
    i32 below_zero = -static_cast<i32>(at + 5 + 0x1000);
    std::memcpy(wrapped.data() + 1, &below_zero, 4);
    const Case cases[] = {
        {"E9 below 0x10000", {to_low.begin(), to_low.end()},
         "prologue mismatch at 0x100 ([E9, FB, 7E, E0, FF, CC, CC, CC])"},
        {"E9 wrapping below 0", {wrapped.begin(), wrapped.end()},
         "prologue mismatch at 0x100 ([E9, FB, EE, DF, FF, CC, CC, CC])"},
        {"FF25 to null", {0xFF, 0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "prologue mismatch at 0x100 ([FF, 25, 00, 00, 00, 00, 00, 00])"},
        {"other code", {0x48, 0x89, 0x5C, 0x24, 0x08, 0x57, 0xab, 0x0c},
         "prologue mismatch at 0x100 ([48, 89, 5C, 24, 08, 57, AB, 0C])"},
    };
    win32::Block system = recording_block();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases differ in length, so the site is filled with int3 first. That also fixes the
        // last three of the eight bytes shown for the five-byte jumps.
        std::memset(reinterpret_cast<void*>(at), 0xCC, kSiteBytes);
        std::memcpy(reinterpret_cast<void*>(at), c.bytes.data(), c.bytes.size());
        std::array<u8, kSiteBytes> before = bytes_at(at);
        g_rec = Recorder{};
        g_rec.site = at;
        g_continuation = 0xDEAD;

        HookRequest req = request(FreshForm::relay);
        // The rest of the request still describes the usual site: the expected code is the same
        // and only the place to look for it moves.
        req.image_base = kLowBase;
        req.offset = kOffset;
        Result<std::string_view> r = place_hook(req, system);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().what(), c.text);
        EXPECT_EQ(bytes_at(at), before);
        EXPECT_EQ(g_continuation, 0xDEADu);
        // The site is judged by reading alone: a mismatch must be found before any page is
        // allocated or protection changed.
        EXPECT_TRUE(g_rec.calls.empty());
    }
}

// ---- Relay pages ----

TEST_F(DetourTest, WithNoFreePageNearbyTheSiteStaysUnchanged) {
    // Can be built once for both rounds, since the image base doesn't change between them.
    std::array<u8, 5> jump = relative_jump(site(), game_.base() + kPredecessor);
    for (bool chained : {false, true}) {
        SCOPED_TRACE(chained);
        SetUp();
        {  // what the simulated process holds goes before the process does
        if (chained) game_.put_bytes(kSite, jump.data(), jump.size());
        std::array<u8, kSiteBytes> before = bytes_at(site());
        // Set after SetUp, which replaces g_rec.
        g_rec.refuse_alloc = true;
        win32::Block system = recording_block();

        Result<std::string_view> r = place_hook(request(FreshForm::relay), system);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().what(), fmt::format("no free relay page within 2 GiB of {:#}", site()).view());
        EXPECT_EQ(bytes_at(site()), before);
        // The relay page has to be in hand before the site is opened for writing; otherwise a
        // failed search would leave half-finished work behind.
        EXPECT_TRUE(g_rec.of(Call::Kind::protect).empty());
        EXPECT_TRUE(g_rec.of(Call::Kind::flush).empty());
        // The site must still run as before: through the earlier jump to 7, or as the plain
        // function to 1.
        EXPECT_EQ(call(site()), chained ? 7 : 1);
        }
        TearDown();
    }
}

// Allocation addresses are multiples of 64 KiB, so the search steps by that much. 1 GiB holds
// 16384 such granules, hence 32768 tries over both sides. For the site at 0x3'0010 only 0x2'0000
// and 0x1'0000 lie below, so the sides stop alternating after those and 16384 + 2 remain.
TEST_F(DetourTest, TheRelaySearchTriesGranulesNearestFirstBelowBeforeAboveWithin1GiB) {
    struct Case {
        uptr site;
        std::vector<uptr> first;
        usize tries;
    };
    const Case cases[] = {
        // Unaligned: the granule the site lives in is never tried.
        {0x7F00'1234'5678, {0x7F00'1233'0000, 0x7F00'1235'0000, 0x7F00'1232'0000, 0x7F00'1236'0000}, 32768},
        // Aligned: the first one above is the site's own granule.
        {0x7F00'1234'0000, {0x7F00'1233'0000, 0x7F00'1234'0000, 0x7F00'1232'0000, 0x7F00'1235'0000}, 32768},
        // Near the bottom: nothing below 0x10000.
        {0x3'0010, {0x2'0000, 0x4'0000, 0x1'0000, 0x5'0000, 0x6'0000}, 16384 + 2},
    };
    win32::Block system = recording_block();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.site);
        g_rec = Recorder{};
        // The recorder copies bytes from here on each call, so it needs the mapped site; the
        // addresses in the cases are only numbers for the search.
        g_rec.site = site();
        // With each attempt refused the search runs to its end, and the log shows the complete
        // order.
        g_rec.refuse_alloc = true;
        Result<uptr> r = find_relay_page(c.site, system);
        ASSERT_FALSE(r.ok());
        std::vector<Call> tries = g_rec.of(Call::Kind::alloc);
        ASSERT_EQ(tries.size(), c.tries);
        for (usize i = 0; i < c.first.size(); ++i) EXPECT_EQ(tries[i].address, c.first[i]) << i;
        for (const Call& t : tries) {
            EXPECT_EQ(t.address % 0x10000, 0u);
            EXPECT_GE(t.address, 0x10000u);
            // The extra 0x1'0000 allows for the site's place within its granule: counting 16384
            // granules down from 0x7F00'1234'0000 ends 0x4000'5678 below 0x7F00'1234'5678. The
            // larger address comes first in the subtraction because both are unsigned.
            EXPECT_LE(t.address > c.site ? t.address - c.site : c.site - t.address, 0x4001'0000u);
            EXPECT_EQ(t.size, 4096u);
            EXPECT_EQ(t.protect, kernel::kPageReadWrite);
        }
    }
}

// ---- Protection, flushing and the order of the writes ----

TEST_F(DetourTest, EveryCodeWriteIsFlushedUnderRestoredProtectionAfterTheSlotIsSet) {
    struct Case {
        const char* name;
        FreshForm form;
        bool e9_predecessor;
        bool ff25_predecessor;
        usize site_patch;   // bytes made writable at the site
        usize site_flush;
        u64 slot;           // 1: the predecessor's address
    };
    const Case cases[] = {
        {"fresh-e9", FreshForm::relay, false, false, 15, 15, 0},
        {"fresh-ff25", FreshForm::absolute, false, false, 15, 15, 0},
        {"chained-e9", FreshForm::absolute, true, false, 5, 5, 1},
        // The whole jump: its first bytes take the spin while the address
        // that follows them changes.
        {"chained-ff25", FreshForm::relay, false, true, 14, 14, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        {  // what the simulated process holds goes before the process does
        if (c.e9_predecessor) {
            std::array<u8, 5> jump = relative_jump(site(), game_.base() + kPredecessor);
            game_.put_bytes(kSite, jump.data(), jump.size());
        }
        if (c.ff25_predecessor) game_.place_stub(kSite, reinterpret_cast<const void*>(&predecessor));
        // The two kinds of predecessor leave different addresses: a relative jump leads to the
        // stub in the image, an absolute one straight to the function.
        u64 slot = c.slot == 0 ? 0
                   : c.e9_predecessor ? game_.base() + kPredecessor
                                      : reinterpret_cast<u64>(&predecessor);
        // The game's code as the system maps it: not writable.
        u32 ignored;
        // Done after the predecessor is written, which needs a writable page. It also gives the
        // engine a known old protection to put back.
        ASSERT_NE(kernel::virtual_protect(reinterpret_cast<void*>(site()), kSiteBytes, kernel::kPageExecuteRead,
                                          &ignored),
                  0);
        std::array<u8, kSiteBytes> before = bytes_at(site());
        win32::Block system = recording_block();

        Result<std::string_view> r = place_hook(request(c.form), system);
        ASSERT_TRUE(r.ok()) << r.error().what();
        EXPECT_EQ(r.value(), c.name);
        std::array<u8, kSiteBytes> after = bytes_at(site());
        EXPECT_EQ(protection_of(site()), kernel::kPageExecuteRead);

        // The relay page, when there is one, is finished before the site is touched.
        uptr page = 0;
        // Earlier attempts may have failed, but the search ends with the first that succeeds, so
        // the last address asked for is the page in use.
        for (const Call& a : g_rec.of(Call::Kind::alloc)) page = a.address;
        const std::vector<Call>& calls = g_rec.calls;
        bool site_opened = false;
        for (usize i = 0; i < calls.size(); ++i) {
            const Call& k = calls[i];
            // Picks out the opening of the site: the relay page is allocated read-write and then
            // only turned execute-read, so it never asks for this protection.
            if (k.kind != Call::Kind::protect || k.protect != kernel::kPageExecuteReadWrite) continue;
            SCOPED_TRACE(i);
            site_opened = true;
            EXPECT_EQ(k.site, before) << "the site changed before it was made writable";
            // The log holds the slot's value as it was during this call, which is what makes the
            // order visible afterwards.
            EXPECT_EQ(k.continuation, slot) << "the slot must be set before the site changes";
            EXPECT_EQ(k.size, c.site_patch);
            EXPECT_EQ(k.old, kernel::kPageExecuteRead);
            // Each step of the write flushed over the whole jump, then the
            // protection put back as reported, last of all.
            ASSERT_GE(calls.size(), i + 3);
            // Stops one short of the last entry, which is the restoring call checked below.
            // Anything other than a flush of the site in between would be a step out of order.
            for (usize j = i + 1; j + 1 < calls.size(); ++j) {
                EXPECT_EQ(calls[j].kind, Call::Kind::flush) << j;
                EXPECT_EQ(calls[j].address, site()) << j;
                EXPECT_EQ(calls[j].size, c.site_flush) << j;
            }
            EXPECT_EQ(calls[calls.size() - 2].site, after) << "the finished jump is flushed";
            const Call& restore = calls.back();
            EXPECT_EQ(restore.kind, Call::Kind::protect);
            EXPECT_EQ(restore.address, k.address);
            EXPECT_EQ(restore.protect, k.old) << "protection put back as reported";
            EXPECT_EQ(restore.site, after);
        }
        EXPECT_TRUE(site_opened);
        // True for the two forms that go through a relay page: relay was asked for and no absolute
        // jump is there to reuse, or a relative jump is being chained. For "fresh-e9" the first
        // branch gives true, for "chained-ff25" false; "chained-e9" gets true from the second.
        if (c.form == FreshForm::relay ? !c.ff25_predecessor : c.e9_predecessor) {
            ASSERT_NE(page, 0u);
            std::vector<Call> protects = g_rec.of(Call::Kind::protect);
            std::vector<Call> flushes = g_rec.of(Call::Kind::flush);
            // One change makes the relay page executable, and two open and close the site.
            ASSERT_EQ(protects.size(), 3u);
            EXPECT_EQ(protects[0].address, page);
            EXPECT_EQ(protects[0].protect, kernel::kPageExecuteRead);
            // The relay page's flush must come first: once the site jumps there, a thread may run
            // it at once.
            ASSERT_EQ(flushes.size(), 2u);
            EXPECT_EQ(flushes[0].address, page);
            EXPECT_EQ(flushes[0].size, 64u);
        } else {
            EXPECT_EQ(page, 0u);
            EXPECT_EQ(g_rec.of(Call::Kind::flush).size(), 1u);
        }
        EXPECT_EQ(call(site()), c.slot == 0 ? 2 : 107);
        }
        TearDown();
    }
}

// Refusing only the writable-and-executable request lets the relay page be finished as usual and
// fails the step that opens the site. The slot isn't checked, because it is set before that step.
TEST_F(DetourTest, ARefusedProtectionChangeLeavesTheSiteUnchanged) {
    struct Case {
        FreshForm form;
        bool ff25_predecessor;
        const char* text;
    };
    // The error for an absolute predecessor says "chain-ff25", while the label on success is
    // "chained-ff25"; the texts have to be matched as they are.
    const Case cases[] = {
        {FreshForm::relay, false, "VirtualProtect(RWX fresh-e9) failed"},
        {FreshForm::absolute, false, "VirtualProtect(RWX fresh-ff25) failed"},
        {FreshForm::relay, true, "VirtualProtect(RWX chain-ff25) failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SetUp();
        {  // what the simulated process holds goes before the process does
        if (c.ff25_predecessor) game_.place_stub(kSite, reinterpret_cast<const void*>(&predecessor));
        std::array<u8, kSiteBytes> before = bytes_at(site());
        g_rec.refuse_protect = kernel::kPageExecuteReadWrite;
        win32::Block system = recording_block();
        Result<std::string_view> r = place_hook(request(c.form), system);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().what(), c.text);
        EXPECT_EQ(bytes_at(site()), before);
        }
        TearDown();
    }
}

TEST_F(DetourTest, WithoutTheSystemFunctionsNothingIsTried) {
    win32::Block system = recording_block();
    // One missing function is enough. It is the last one needed in a run, so an engine that looked
    // only when calling it would already have changed the site.
    system.flush_instruction_cache = nullptr;
    std::array<u8, kSiteBytes> before = bytes_at(site());
    Result<std::string_view> r = place_hook(request(FreshForm::absolute), system);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().what(), win32::kUnavailable);
    EXPECT_EQ(bytes_at(site()), before);
    EXPECT_TRUE(g_rec.calls.empty());
}


// ---- Patching code that another thread may be running ----

// Watches every store into one page of the game's code while the engine
// patches it. The page stays execute-read for real, whatever protection the
// engine asks for: each store faults, is let through alone (one instruction
// under the trap flag), and the site's bytes before and after it are kept.
// What a thread fetching the site at the same time could see follows from
// the processor's rules: a locked instruction's store is seen whole; any
// other store is seen whole only within each aligned quadword, so the
// quadwords it changes may appear one without the other.
struct Store {
    std::array<u8, kSiteBytes> before;
    std::array<u8, kSiteBytes> after;
    bool locked;
    usize flushes_before;  // flushes of the site made before this store
};

// Shared between the test and the signal handlers, which take no argument of their own. The stores
// sit in a fixed array because a handler must not allocate memory.
struct Watch {
    uptr page = 0;
    uptr site = 0;
    u32 asked = kernel::kPageExecuteRead;  // what the engine was told the page is
    usize flushes = 0;
    usize unprotected = 0;  // stores while the engine had not asked for writing
    usize count = 0;
    Store stores[64];
    struct sigaction old_segv {};
    struct sigaction old_bus {};
    struct sigaction old_trap {};
};
Watch g_watch;

// Whether the instruction at `code` stores under a lock: a LOCK prefix, or
// xchg with memory, which always locks.
bool locked_instruction(const u8* code) {
    bool lock = false;
    for (;; ++code) {
        u8 b = *code;
        if (b == 0xF0) {
            lock = true;
        } else if (b != 0x66 && b != 0x67 && b != 0xF2 && b != 0xF3 && b != 0x2E && b != 0x36 && b != 0x3E &&
                   b != 0x26 && b != 0x64 && b != 0x65) {
            break;
        }
    }
    if ((*code & 0xF0) == 0x40) ++code;
    return lock || *code == 0x86 || *code == 0x87;
}

void on_store_fault(int sig, siginfo_t* info, void* context) {
    uptr at = reinterpret_cast<uptr>(info->si_addr);
    // Returning with the old handlers back in place runs the faulting instruction again, and the
    // second fault goes to them.
    if (at < g_watch.page || at >= g_watch.page + 4096) {
        // Not ours: the fault goes where it would have gone.
        sigaction(SIGSEGV, &g_watch.old_segv, nullptr);
        sigaction(SIGBUS, &g_watch.old_bus, nullptr);
        (void)sig;
        return;
    }
    auto* uc = static_cast<ucontext_t*>(context);
    // Past 64 stores the last entry is overwritten instead of running off the array, while `count`
    // keeps growing, so the test's limit of 64 still fails.
    Store& s = g_watch.stores[g_watch.count < 64 ? g_watch.count : 63];
    std::memcpy(s.before.data(), reinterpret_cast<const void*>(g_watch.site), kSiteBytes);
    // A fault leaves the instruction pointer at the instruction that caused it, so its bytes can
    // be read there before it runs again.
    s.locked = locked_instruction(reinterpret_cast<const u8*>(uc->uc_mcontext.gregs[REG_RIP]));
    s.flushes_before = g_watch.flushes;
    if (g_watch.asked != kernel::kPageExecuteReadWrite && g_watch.asked != kernel::kPageReadWrite)
        ++g_watch.unprotected;
    // Opens the page for real, whatever the engine asked for, because the store is repeated when
    // the handler returns.
    mprotect(reinterpret_cast<void*>(g_watch.page), 4096, PROT_READ | PROT_WRITE | PROT_EXEC);
    // 0x100 is the trap flag: the processor raises SIGTRAP after one instruction, which brings
    // control to on_step before a second store can pass unseen.
    uc->uc_mcontext.gregs[REG_EFL] |= 0x100;
}

// Second half of one store. The trap flag must be cleared in the saved context, or each later
// instruction would trap too. `count` moves on only here, so both handlers fill the same entry,
// and closing the page again makes the next store fault.
void on_step(int, siginfo_t*, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    uc->uc_mcontext.gregs[REG_EFL] &= ~greg_t{0x100};
    Store& s = g_watch.stores[g_watch.count < 64 ? g_watch.count : 63];
    std::memcpy(s.after.data(), reinterpret_cast<const void*>(g_watch.site), kSiteBytes);
    ++g_watch.count;
    mprotect(reinterpret_cast<void*>(g_watch.page), 4096, PROT_READ | PROT_EXEC);
}

bool touches_watched_page(const void* address, u64 size) {
    uptr at = reinterpret_cast<uptr>(address);
    // Two half-open ranges overlap when each starts before the other ends, so a range that merely
    // ends where the page begins doesn't count.
    return at < g_watch.page + 4096 && at + size > g_watch.page;
}

// For the watched page this only keeps the books: it reports the last protection asked for and
// notes the new one, while the real page stays closed so that stores keep faulting. Other pages,
// such as a relay page, get the real change.
ORVIX_WINAPI i32 watch_protect(void* address, u64 size, u32 protect, u32* old) {
    if (!touches_watched_page(address, size)) return kernel::virtual_protect(address, size, protect, old);
    if (old == nullptr) return 0;
    *old = g_watch.asked;
    g_watch.asked = protect;
    return 1;
}
ORVIX_WINAPI i32 watch_flush(void* process, const void* address, u64 size) {
    // Counted as it happens, so each store can note how many flushes came before it.
    if (touches_watched_page(address, size)) ++g_watch.flushes;
    return kernel::flush_instruction_cache(process, address, size);
}

class LivePatch : public DetourTest {
protected:
    void start_watch(uptr at) {
        g_watch = Watch{};
        // The masking gives the start of the 4096-byte page; the site's 15 bytes must lie within
        // that one page, since only it is watched.
        g_watch.page = at & ~uptr{4095};
        g_watch.site = at;
        u32 ignored;
        ASSERT_NE(kernel::virtual_protect(reinterpret_cast<void*>(g_watch.page), 4096, kernel::kPageExecuteRead,
                                          &ignored),
                  0);
        // SA_SIGINFO is what hands the handlers the fault address and the register context they
        // change. SIGBUS is caught as well because some systems report a store to a protected page
        // that way.
        struct sigaction a {};
        a.sa_flags = SA_SIGINFO;
        sigemptyset(&a.sa_mask);
        a.sa_sigaction = &on_store_fault;
        sigaction(SIGSEGV, &a, &g_watch.old_segv);
        sigaction(SIGBUS, &a, &g_watch.old_bus);
        a.sa_sigaction = &on_step;
        sigaction(SIGTRAP, &a, &g_watch.old_trap);
    }
    // Puts the handlers back and then makes the page writable, so that ordinary writes to the
    // image work again without being trapped.
    void stop_watch() {
        sigaction(SIGSEGV, &g_watch.old_segv, nullptr);
        sigaction(SIGBUS, &g_watch.old_bus, nullptr);
        sigaction(SIGTRAP, &g_watch.old_trap, nullptr);
        u32 ignored;
        kernel::virtual_protect(reinterpret_cast<void*>(g_watch.page), 4096, kernel::kPageExecuteReadWrite,
                                &ignored);
    }
};

// Every state a thread fetching the site's bytes could see during one
// store: the bytes before with any of the changed quadwords applied, or the
// bytes after alone for a locked store.
std::vector<std::array<u8, kSiteBytes>> visible_states(const Store& s, uptr site) {
    // The state before needs no entry: it is either the old code or what an earlier store left.
    if (s.locked) return {s.after};
    std::vector<uptr> quadwords;
    // The bytes are visited in address order, so comparing with the last quadword found is enough
    // to list each one once.
    for (usize i = 0; i < kSiteBytes; ++i) {
        if (s.before[i] == s.after[i]) continue;
        uptr q = (site + i) & ~uptr{7};
        if (quadwords.empty() || quadwords.back() != q) quadwords.push_back(q);
    }
    std::vector<std::array<u8, kSiteBytes>> out;
    // Each bit chooses whether one changed quadword has arrived. Mask 0 is left out, being the
    // state before. Fifteen bytes touch at most three quadwords, which gives up to 7 states; a
    // store that changes nothing gives none.
    for (u32 mask = 1; mask < (1u << quadwords.size()); ++mask) {
        std::array<u8, kSiteBytes> state = s.before;
        for (usize i = 0; i < kSiteBytes; ++i)
            for (usize k = 0; k < quadwords.size(); ++k)
                if ((mask >> k & 1) != 0 && ((site + i) & ~uptr{7}) == quadwords[k]) state[i] = s.after[i];
        out.push_back(state);
    }
    return out;
}

std::string shown(const std::array<u8, kSiteBytes>& b) {
    std::string out;
    for (u8 x : b) out += fmt::format("{:02X} ", x).view();
    return out;
}

TEST_F(LivePatch, AThreadArrivingAtTheSiteSeesTheOldJumpASpinOrTheNewJump) {
    enum class Before { expected, e9, ff25 };
    struct Form {
        const char* name;
        FreshForm form;
        Before before;
    };
    const Form forms[] = {
        {"fresh-e9", FreshForm::relay, Before::expected},
        {"fresh-ff25", FreshForm::absolute, Before::expected},
        {"chained-e9", FreshForm::relay, Before::e9},
        {"chained-ff25", FreshForm::absolute, Before::ff25},
    };
    // Sites at every kind of place relative to quadwords and 16-byte blocks.
    const u32 offsets[] = {0x5DB2BD0, 0x5DB2BD8, 0x5DB2BD3, 0x5DB2BD7, 0x5DB2BDE, 0x5DB2BDF, 0xA81B08};
    for (u32 offset : offsets) {
        for (const Form& f : forms) {
            SCOPED_TRACE(fmt::format("{} at {:#}", f.name, offset).view());
            const uptr at = game_.base() + offset;
            u32 ignored;
            ASSERT_NE(kernel::virtual_protect(reinterpret_cast<void*>(at & ~uptr{4095}), 4096,
                                              kernel::kPageExecuteReadWrite, &ignored),
                      0);
            // Rewrites all 15 bytes first, which removes the hook of the round before; the
            // predecessor's jump then goes on top.
            game_.put_bytes(offset, kSiteCode.data(), kSiteBytes);
            if (f.before == Before::e9) {
                std::array<u8, 5> jump = relative_jump(at, game_.base() + kPredecessor);
                game_.put_bytes(offset, jump.data(), jump.size());
            }
            if (f.before == Before::ff25) game_.place_stub(offset, reinterpret_cast<const void*>(&predecessor));
            const std::array<u8, kSiteBytes> old_code = bytes_at(at);

            win32::Block system = recording_block();
            // Only these two are replaced. Allocation still goes through the recorder, so a relay
            // page is real memory and can be run afterwards.
            system.virtual_protect = &watch_protect;
            system.flush_instruction_cache = &watch_flush;
            HookRequest req = request(f.form);
            req.offset = offset;
            // The watch covers nothing but place_hook, because any other write to this page would
            // be recorded as one of the engine's.
            start_watch(at);
            Result<std::string_view> r = place_hook(req, system);
            Watch seen = g_watch;
            stop_watch();
            ASSERT_TRUE(r.ok()) << r.error().what();
            EXPECT_EQ(r.value(), f.name);
            const std::array<u8, kSiteBytes> new_code = bytes_at(at);
            // If both were equal, the check of the states below would prove nothing.
            ASSERT_NE(new_code, old_code);
            EXPECT_EQ(call(at), f.before == Before::expected ? 2 : 107);

            EXPECT_EQ(seen.unprotected, 0u) << "written without asking for a writable page";
            EXPECT_EQ(seen.asked, kernel::kPageExecuteRead) << "the protection is put back";
            ASSERT_GT(seen.count, 0u);
            ASSERT_LE(seen.count, 64u);
            for (usize i = 0; i < seen.count; ++i) {
                const Store& store = seen.stores[i];
                for (const auto& state : visible_states(store, at)) {
                    // EB FE is a short jump to itself. A thread that fetches it stays there until
                    // the bytes change, so what follows it may be half-written.
                    bool spin = state[0] == 0xEB && state[1] == 0xFE;
                    EXPECT_TRUE(state == old_code || spin || state == new_code)
                        << "store " << i << " of " << seen.count << " can show " << shown(state) << "\n  old "
                        << shown(old_code) << "\n  new " << shown(new_code);
                }
                // The spin and the finished jump each reach the processor
                // before anything else is written.
                bool now_spin = store.after[0] == 0xEB && store.after[1] == 0xFE;
                bool was_spin = store.before[0] == 0xEB && store.before[1] == 0xFE;
                // Flushes made after store `i` show up in the count noted by the next store; for
                // the last store the final total takes its place.
                usize flushes_after = i + 1 < seen.count ? seen.stores[i + 1].flushes_before : seen.flushes;
                // Asked only of the store that brings the spin in; later stores leave it standing
                // while they change the bytes behind it.
                if (now_spin && !was_spin) EXPECT_GT(flushes_after, store.flushes_before) << "store " << i;
            }
            EXPECT_EQ(seen.stores[seen.count - 1].after, new_code);
            EXPECT_GT(seen.flushes, seen.stores[seen.count - 1].flushes_before) << "the last store is flushed";
        }
    }
}

// ---- Keeping the copy mapped ----

// An address of the library's code.
const void* own_code() {
    // The pointer's type picks the one-argument overload of place_hook; a plain `&place_hook`
    // would be ambiguous with the one that takes the system functions.
    Result<std::string_view> (*f)(const HookRequest&) = &place_hook;
    return reinterpret_cast<const void*>(f);
}

TEST_F(DetourTest, TheFirstHookPlacedPinsTheModuleItLeadsInto) {
    // Two addresses belong to the same loaded library or program when dladdr reports the same base
    // for both.
    auto same_object = [](uptr a, const void* b) {
        Dl_info x{}, y{};
        return dladdr(reinterpret_cast<const void*>(a), &x) != 0 && dladdr(b, &y) != 0 &&
               x.dli_fbase == y.dli_fbase;
    };
    sim::Process& process = sim::Process::get();
    ASSERT_TRUE(process.module_handle_calls().empty());

    // Not placed: nothing pinned.
    std::array<u8, kSiteBytes> other = kSiteCode;
    // One changed byte is enough for a mismatch, and 48 starts neither kind of jump.
    other[0] = 0x48;
    game_.put_bytes(kSite, other.data(), kSiteBytes);
    ASSERT_FALSE(place_hook(request(FreshForm::absolute)).ok());
    EXPECT_TRUE(process.module_handle_calls().empty());

    // This copy isn't in the simulated loader's list, as one mapped by hand
    // isn't: the pin is refused and the hook stands all the same.
    game_.put_bytes(kSite, kSiteCode.data(), kSiteBytes);
    Result<std::string_view> r = place_hook(request(FreshForm::absolute));
    ASSERT_TRUE(r.ok()) << r.error().what();
    EXPECT_EQ(call(site()), 2);
    std::vector<sim::Process::ModuleHandleCall> calls = process.module_handle_calls();
    ASSERT_EQ(calls.size(), 1u);
    // GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN.
    EXPECT_EQ(calls[0].flags, 0x5u);
    EXPECT_TRUE(same_object(calls[0].name, own_code()))
        << "the address must lie inside the library's own image";

    // A pin lasts: later hooks don't ask again.
    SetUp();
    ASSERT_TRUE(place_hook(request(FreshForm::relay)).ok());
    EXPECT_EQ(process.module_handle_calls().size(), 1u);
}

TEST_F(DetourTest, ALoadedCopyIsPinned) {
    // The library as the loader lists it: an image around the address given.
    sim::Process& process = sim::Process::get();
    Dl_info own{};
    ASSERT_NE(dladdr(own_code(), &own), 0);
    const uptr base = reinterpret_cast<uptr>(own.dli_fbase);
    sim::LoaderEntry* self = process.add_module(u"orvix_free_camera.dll", base);
    // Stretches the listed image far past its base so that the library's code address falls inside
    // it, whatever the real size.
    self->size_of_image = 0xFFFF'0000;
    ASSERT_TRUE(place_hook(request(FreshForm::absolute)).ok());
    ASSERT_EQ(process.module_handle_calls().size(), 1u);
    // The pin is asked for by an address somewhere in the code, and the simulated loader has to
    // trace it back to the module at this base.
    EXPECT_TRUE(process.pinned(base));
}

}  // namespace
}  // namespace orvix::freecam
