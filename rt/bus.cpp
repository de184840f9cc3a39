/*
 * Lets the mods of one process meet in a shared block of memory, where they find mod slots,
 * exports, an event ring, held keys and a few single fields at fixed offsets. Joining creates or
 * finds the block, takes a slot under the region lock and records slot and generation in a
 * Membership. Later writes under that slot first compare the generation, so a copy whose slot was
 * taken back stops writing. Slot lookup, exports and event reads go under the region lock, while
 * heartbeats, key marks, the hold-back deadline and the controller field rely on atomic access
 * alone. Functions that take neither a region nor a Membership reach the block through a cached
 * address.
 */
#include "rt/bus.h"

#include <atomic>
#include <new>

#include "rt/format.h"
#include "rt/host.h"
#include "rt/win32.h"

namespace orvix::bus {
namespace {

// Commit (0x1000) and reserve (0x2000) together, so the pages can be written as soon as the
// allocation returns.
constexpr u32 kMemCommitReserve = 0x3000;
constexpr u32 kMemRelease = 0x8000;
constexpr u32 kPageReadWrite = 0x04;
// Touching a guard page raises an exception, so such regions are turned down before anything in
// them is read.
constexpr u32 kPageGuard = 0x100;
// Read-write, write-copy, execute-read-write, execute-write-copy.
constexpr u32 kWritable = 0x04 | 0x08 | 0x40 | 0x80;
// Follows the four 64-bit key words of a held record: 4 * 8 = 0x20.
constexpr usize kHeldTimeAt = 0x20;
// Execute, execute-read, execute-read-write, execute-write-copy.
constexpr u32 kExecutable = 0x10 | 0x20 | 0x40 | 0x80;

constinit win32::ImportCache g_virtual_alloc;
// The region once found or made; 0 while unknown.
constinit std::atomic<uptr> g_region{0};

// Nothing is checked here: the caller keeps the offset inside the region.
u8* at(uptr region, usize offset) { return reinterpret_cast<u8*>(region + offset); }

// Acquire pairs with the release in store: a reader that sees a flag also sees what was written
// before it. The offset must be aligned for T.
template <class T>
T load(uptr region, usize offset) {
    return __atomic_load_n(reinterpret_cast<T*>(at(region, offset)), __ATOMIC_ACQUIRE);
}
template <class T>
void store(uptr region, usize offset, T value) {
    __atomic_store_n(reinterpret_cast<T*>(at(region, offset)), value, __ATOMIC_RELEASE);
}

// Copied bytewise, so the characters need no 8-byte alignment and the word has the same byte order
// as the one stored in the region.
u64 magic_word(const char (&magic)[8]) {
    u64 word;
    __builtin_memcpy(&word, magic, 8);
    return word;
}

u64* lock_word(uptr region) { return reinterpret_cast<u64*>(at(region, kLockAt)); }

// At most `limit` bytes, never ending inside a UTF-8 sequence.
std::string_view cut(std::string_view text, usize limit) {
    if (text.size() <= limit) return text;
    // text[end] is the first byte dropped; if it is a continuation byte, the cut would split a
    // character. With limit 47 and a two-byte character at 46 and 47, end steps back to 46 and the
    // whole character goes.
    usize end = limit;
    while (end > 0 && (static_cast<u8>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// A zero-filled field of `size` bytes up to its first zero byte.
std::string_view field_text(uptr region, usize offset, usize size) {
    // The view points into shared memory, so it is to be compared or copied while the region lock
    // is held. A field with no zero byte gives all of its `size` bytes.
    const char* p = reinterpret_cast<const char*>(at(region, offset));
    usize len = 0;
    while (len < size && p[len] != 0) ++len;
    return {p, len};
}

// The text must not be longer than `size`. Callers cut it to size - 1, which leaves a closing
// zero, and the fill beforehand removes the tail of a longer earlier text.
void put_field(uptr region, usize offset, usize size, std::string_view text) {
    __builtin_memset(at(region, offset), 0, size);
    __builtin_memcpy(at(region, offset), text.data(), text.size());
}

// The region must begin exactly at the candidate address and hold the whole layout; only after
// this check may the fields be read.
bool usable(const win32::Region& r, uptr address) {
    return r.state == win32::Region::State::committed && (r.protect & kPageGuard) == 0 &&
           (r.protect & kWritable) != 0 && r.base == address && r.size >= kRegionSize;
}

// A single look without waiting, for find_bus. It reads the memory directly, so usable must have
// passed first.
bool formatted(uptr region) {
    return load<u64>(region, kMagicAt) == magic_word(kMagic) && load<u32>(region, kReadyAt) == 1 &&
           load<u32>(region, kVersionAt) == kVersion;
}

// `next` sends join on to the following candidate, while `no_query` ends the search, since without
// the memory query no address can be judged.
enum class Probe : u8 { accepted, next, no_query };

// A region someone else allocated: accepted once its creator has finished.
Probe wait_for_creator(uptr address) {
    win32::Region r = win32::query_region(address);
    if (r.state == win32::Region::State::undetermined) return Probe::no_query;
    if (!usable(r, address)) return Probe::next;
    // A zero magic or an unset ready flag means the creator may still be writing, so the loop
    // reads again: 50 reads with 49 sleeps between them. A foreign magic ends the wait at once.
    for (u32 read = 1; read <= kReadyReads; ++read) {
        u64 magic = load<u64>(address, kMagicAt);
        if (magic != 0 && magic != magic_word(kMagic)) return Probe::next;
        // The version is read only after ready is seen as 1, because the creator stores it before
        // that flag.
        if (magic != 0 && load<u32>(address, kReadyAt) == 1)
            return load<u32>(address, kVersionAt) == kVersion ? Probe::accepted : Probe::next;
        if (read < kReadyReads) host::sleep(1);
    }
    return Probe::next;
}

// Makes the region at `address`; false when the address is taken.
bool create(uptr address) {
    auto alloc = g_virtual_alloc.get<win32::fn::VirtualAlloc>("VirtualAlloc");
    if (alloc == nullptr) return false;
    // Reserving fails where the address is already taken, so of two mods starting together only
    // one becomes the creator. Fresh pages are zero, which leaves the lock, slots, exports and
    // ring records empty without further work.
    void* got = alloc(reinterpret_cast<void*>(address), kRegionSize, kMemCommitReserve, kPageReadWrite);
    if (got == nullptr) return false;
    if (reinterpret_cast<uptr>(got) != address) {
        // Memory placed elsewhere is no bus; it goes back rather than leak.
        const win32::Block* block = win32::block();
        // A release must pass size 0 and frees the whole allocation.
        if (block != nullptr) block->virtual_free(got, 0, kMemRelease);
        return false;
    }
    store<u64>(address, kMagicAt, magic_word(kMagic));
    store<u32>(address, kVersionAt, kVersion);
    store<u32>(address, kSizeAt, static_cast<u32>(kRegionSize));
    // Sequence numbers start at 1, so an unwritten ring record, whose number is 0, can't pass for
    // an event.
    store<u64>(address, kNextEventAt, 1);
    // Last: joiners that see ready see everything above.
    store<u32>(address, kReadyAt, 1);
    return true;
}

bool held_area_present(uptr region) { return load<u64>(region, kHeldAt) == magic_word(kHeldMagic); }

// Whether the slot still holds the generation this copy took. When the next
// copy of the same mod has taken it back, the slot and everything filed
// under it are that copy's: this one stops being on the bus, without a word.
bool still_ours(Membership& m) {
    // Under the region lock the answer holds until the lock is given back, since join changes
    // generations under the same lock. Without the lock it holds only for the moment of the read.
    if (!m.joined || m.slot >= kSlotCount) return false;
    if (load<u32>(m.region, slot_offset(m.slot) + kGenerationAt) == m.generation) return true;
    m.joined = false;
    return false;
}

// Clears the four key words only; the time of the last change stays as it was.
void clear_held(uptr region, u32 slot) {
    if (!held_area_present(region)) return;
    for (usize w = 0; w < 4; ++w) store<u64>(region, held_offset(slot) + 8 * w, 0);
}

// A modifier key stands for its whole group: generic, left, right.
constexpr u8 kGroups[3][3] = {{0x10, 0xA0, 0xA1}, {0x11, 0xA2, 0xA3}, {0x12, 0xA4, 0xA5}};

// Gives the three keys of the group `vk` belongs to, or null for any other key: 0xA2 gives 0x11,
// 0xA2, 0xA3.
const u8* group_of(u8 vk) {
    for (const auto& group : kGroups)
        for (u8 k : group)
            if (k == vk) return group;
    return nullptr;
}

// The upper bits of the code pick the word and the low six the bit: 0xA0 is 160, so word 2, bit
// 32. A modifier sets all three bits of its group, so a reader may test whichever code it knows.
void mark(u64 (&bits)[4], u8 vk) {
    if (const u8* group = group_of(vk)) {
        for (usize i = 0; i < 3; ++i) bits[group[i] >> 6] |= u64{1} << (group[i] & 63);
    } else {
        bits[vk >> 6] |= u64{1} << (vk & 63);
    }
}

// Counterpart of mark: a group counts as down while one of its keys is, so its three marks go
// together. Letting go of left shift while right shift is down keeps them.
bool still_down(u8 vk, const keys::Snapshot& keyboard) {
    if (const u8* group = group_of(vk)) {
        for (usize i = 0; i < 3; ++i)
            if (keyboard.down(group[i])) return true;
        return false;
    }
    return keyboard.down(vk);
}

}  // namespace

std::string_view unavailable_name(Unavailable reason) {
    return reason == Unavailable::NoImports ? "NoImports" : "NoAddress";
}

bool alive(u32 generation, u64 heartbeat_ms, u64 now_ms) {
    // A heartbeat later than `now_ms` counts as age 0 instead of wrapping to a huge number. At now
    // 9000 a heartbeat of 4001 is alive (age 4999) and one of 4000 is not.
    u64 age = now_ms > heartbeat_ms ? now_ms - heartbeat_ms : 0;
    return generation != 0 && age < kAliveMs;
}

JoinOutcome join(Membership& m, std::string_view name, std::string_view version, uptr entry, u64 now_ms) {
    return join(m, name, version, entry, now_ms, {});
}

JoinOutcome join(Membership& m, std::string_view name, std::string_view version, uptr entry, u64 now_ms,
                 std::span<const Export> exports) {
    JoinOutcome outcome;
    outcome.asked = static_cast<u32>(exports.size());
    uptr region = 0;
    // Creation is tried first at each address and the probe follows when it fails. Even a mod that
    // can't allocate may thus join a region another mod made.
    for (uptr address : kCandidates) {
        if (create(address)) {
            region = address;
            break;
        }
        Probe probe = wait_for_creator(address);
        if (probe == Probe::no_query) {
            outcome.reason = Unavailable::NoImports;
            return outcome;
        }
        if (probe == Probe::accepted) {
            region = address;
            break;
        }
    }
    if (region == 0) {
        outcome.reason = Unavailable::NoAddress;
        return outcome;
    }
    // Cached before a slot is sought, so a mod that finds every slot taken can still use the
    // hold-back and controller fields.
    g_region.store(region, std::memory_order_release);

    // Slots hold the cut name, so the search has to compare the cut name too; names equal in their
    // first 47 bytes may therefore share a slot.
    std::string_view own_name = cut(name, kNameSize - 1);
    std::optional<u32> slot;
    u32 generation = 0;
    bool took_over = false;
    {
        host::LockGuard guard(lock_word(region));
        // The mod's own earlier slot comes first, whether or not its copy still runs; only then
        // the first slot never used. One name thus keeps to one slot.
        for (u32 i = 0; i < kSlotCount && !slot; ++i)
            if (load<u32>(region, slot_offset(i) + kGenerationAt) != 0 &&
                field_text(region, slot_offset(i), kNameSize) == own_name)
                slot = i;
        for (u32 i = 0; i < kSlotCount && !slot; ++i)
            if (load<u32>(region, slot_offset(i) + kGenerationAt) == 0) slot = i;
        if (!slot) {
            outcome.kind = JoinOutcome::Kind::full;
            return outcome;
        }
        usize base = slot_offset(*slot);
        u32 old = load<u32>(region, base + kGenerationAt);
        took_over = old != 0;
        // 0 marks a slot never used, so the count goes from 0xFFFFFFFF to 1.
        generation = old == 0xFFFFFFFF ? 1 : old + 1;
        put_field(region, base, kNameSize, own_name);
        put_field(region, base + kVersionTextAt, kVersionTextSize, cut(version, kVersionTextSize - 1));
        store<u64>(region, base + kHeartbeatAt, now_ms);
        store<u64>(region, base + kEntryAt, entry);
        // From this store on, the earlier copy's still_ours fails and it stops writing here.
        store<u32>(region, base + kGenerationAt, generation);
    }
    m.region = region;
    m.slot = *slot;
    m.generation = generation;
    m.took_over = took_over;
    m.joined = true;
    // An earlier copy may have left key marks in this slot's record, which would now count as this
    // copy's.
    clear_held(region, *slot);
    // Needs the Membership filled in above, and takes the region lock itself. Records left by an
    // earlier copy in this slot are freed there even when `exports` is empty.
    outcome.exports = publish_exports(m, exports);

    for (const ModInfo& mod : list_mods(region, now_ms))
        if (mod.alive && mod.name.view() != own_name) ++outcome.others;
    {
        host::LockGuard guard(lock_word(region));
        // Reading starts at the next event to come, so events from before the join are not
        // delivered.
        m.event_read = load<u64>(region, kNextEventAt);
    }
    outcome.kind = JoinOutcome::Kind::joined;
    return outcome;
}

Text outcome_line(const JoinOutcome& outcome, const Membership& m) {
    switch (outcome.kind) {
    case JoinOutcome::Kind::joined:
        return fmt::format("bus: at {:#}, mod slot {} (generation {}), {} export(s); {} other mod(s) running",
                           static_cast<u64>(m.region), m.slot, m.generation, outcome.exports, outcome.others);
    case JoinOutcome::Kind::full:
        return "bus: every mod slot is taken; events and exports stay inside this mod";
    case JoinOutcome::Kind::not_available:
        break;
    }
    return fmt::format("bus: not available ({}); events and exports stay inside this mod",
                       unavailable_name(outcome.reason));
}

std::optional<Text> shortfall_line(const JoinOutcome& outcome) {
    if (outcome.kind != JoinOutcome::Kind::joined || outcome.exports >= outcome.asked) return std::nullopt;
    return fmt::format("bus: only {} of {} exports fit", outcome.exports, outcome.asked);
}

u32 publish_exports(Membership& m, std::span<const Export> exports) {
    if (!m.joined || m.slot >= kSlotCount) return 0;
    // Slots are numbered from 0 but owners from 1, because owner 0 marks a free record.
    u16 owner = static_cast<u16>(m.slot + 1);
    u32 written = 0;
    host::LockGuard guard(lock_word(m.region));
    // The owner field names the slot, not the copy: records of a successor
    // in the same slot carry the same owner.
    if (!still_ours(m)) return 0;
    // Zeroing the owner is enough to free a record; its old texts are overwritten when it is next
    // filled.
    for (u32 r = 0; r < kExportCount; ++r)
        if (load<u16>(m.region, export_offset(r)) == owner) store<u16>(m.region, export_offset(r), 0);
    // Never goes back: under the lock the records behind it stay taken, so the exports land in the
    // table in list order.
    u32 record = 0;
    for (const Export& e : exports) {
        while (record < kExportCount && load<u16>(m.region, export_offset(record)) != 0) ++record;
        if (record == kExportCount) break;
        usize base = export_offset(record);
        *at(m.region, base + kExportKindAt) = e.kind;
        put_field(m.region, base + kExportNameAt, kExportNameSize, cut(e.name.view(), kExportNameSize - 1));
        put_field(m.region, base + kExportValueAt, kExportValueSize, cut(e.value.view(), kExportValueSize - 1));
        // The owner goes in last, so the record counts as taken only once its fields are whole.
        store<u16>(m.region, base, owner);
        ++written;
        ++record;
    }
    return written;
}

void read_exports(uptr region, u64 now_ms, Vec<ExportInfo>& out) {
    // Counts the elements filled this time; those already in `out` are overwritten before new ones
    // are added, and the rest are cut off at the end.
    usize n = 0;
    auto assign = [](Text& t, std::string_view v) {
        t.clear();
        t.append(v);
    };
    host::LockGuard guard(lock_word(region));
    // Most of the 512 records are empty, owner 0: looked at eight at a time.
    constexpr u32 kGroup = 8;
    static_assert(kExportCount % kGroup == 0);
    for (u32 first = 0; first < kExportCount; first += kGroup) {
        // Address of the group's first record, whose owner field is at its start, so steps of
        // kExportSize meet the eight owner fields.
        const uptr group = region + export_offset(first);
        u16 any = 0;
#pragma GCC unroll 8
        for (u32 k = 0; k < kGroup; ++k) any = static_cast<u16>(any | load<u16>(group, k * kExportSize));
        // The or-ed value is 0 only when all eight owners are 0, so no record in use is passed
        // over.
        if (any == 0) continue;
        for (u32 r = first; r < first + kGroup; ++r) {
            usize base = export_offset(r);
            u16 owner = load<u16>(region, base);
            // Anything else in the owner field names no slot.
            if (owner == 0 || owner > kSlotCount) continue;
            u32 slot = owner - 1u;
            usize slot_base = slot_offset(slot);
            if (n == out.size()) out.emplace();
            ExportInfo& e = out[n++];
            e.owner_slot = slot;
            assign(e.owner, field_text(region, slot_base, kNameSize));
            e.kind = *at(region, base + kExportKindAt);
            assign(e.name, field_text(region, base + kExportNameAt, kExportNameSize));
            assign(e.value, field_text(region, base + kExportValueAt, kExportValueSize));
            // Exports of a stopped mod are still listed; this flag lets the caller tell them
            // apart.
            e.owner_alive = alive(load<u32>(region, slot_base + kGenerationAt),
                                  load<u64>(region, slot_base + kHeartbeatAt), now_ms);
        }
    }
    out.truncate(n);
}

Vec<ExportInfo> read_exports(uptr region, u64 now_ms) {
    Vec<ExportInfo> out;
    read_exports(region, now_ms, out);
    return out;
}

// Tests for a difference, not for a larger number, so a next event that lies behind the read
// position also leads read_events to reset it.
bool events_waiting(const Membership& m) { return m.joined && load<u64>(m.region, kNextEventAt) != m.event_read; }

// For a copy that is not joined, or when nothing is waiting, `out` comes back empty with lost 0.
void read_events(Membership& m, EventBatch& out) {
    usize n = 0;
    out.lost = 0;
    auto assign = [](Text& t, std::string_view v) {
        t.clear();
        t.append(v);
    };
    if (events_waiting(m)) {
        host::LockGuard guard(lock_word(m.region));
        u64 next = load<u64>(m.region, kNextEventAt);
        u64 start = m.event_read;
        // A next event behind the read position was never ours to read:
        // nothing is new, and reading starts again from there.
        if (next > m.event_read && next - m.event_read > kEventCount) {
            // The ring holds the newest 256 events. With event_read 10 and next 300, reading
            // starts at 44 and 34 events are counted as lost.
            start = next - kEventCount;
            out.lost = start - m.event_read;
        }
        for (u64 s = start; s < next; ++s) {
            usize base = event_offset(s);
            // Overwritten meanwhile.
            if (load<u64>(m.region, base) != s) continue;
            u16 sender = load<u16>(m.region, base + kEventSenderAt);
            usize length = load<u16>(m.region, base + kEventLengthAt);
            // The length comes from shared memory; without the bound a larger value would read on
            // into the next record.
            if (length > kEventPayloadMax) length = kEventPayloadMax;
            if (n == out.events.size()) out.events.emplace();
            Event& event = out.events[n++];
            event.sender.clear();
            if (sender >= 1 && sender <= kSlotCount)
                assign(event.sender, field_text(m.region, slot_offset(sender - 1u), kNameSize));
            assign(event.name, field_text(m.region, base + kEventNameAt, kEventNameSize));
            event.payload.clear();
            event.payload.append(std::span<const u8>(at(m.region, base + kEventPayloadAt), length));
        }
        m.event_read = next;
    }
    out.events.truncate(n);
}

EventBatch read_events(Membership& m) {
    EventBatch batch;
    read_events(m, batch);
    return batch;
}

CallOutcome call_mod(uptr region, std::string_view target, u32 op, std::string_view name,
                     std::span<const u8> args, usize capacity, u64 now_ms) {
    CallOutcome outcome;
    uptr entry = 0;
    {
        // Held for the lookup only: the entry function runs after the lock is given back, so it
        // may use bus calls that take the lock.
        host::LockGuard guard(lock_word(region));
        for (u32 i = 0; i < kSlotCount && entry == 0; ++i) {
            usize base = slot_offset(i);
            u32 generation = load<u32>(region, base + kGenerationAt);
            if (generation == 0 || field_text(region, base, kNameSize) != target) continue;
            // A name has one slot, so a match that has stopped ends the search.
            if (!alive(generation, load<u64>(region, base + kHeartbeatAt), now_ms)) return outcome;
            entry = load<u64>(region, base + kEntryAt);
            if (entry == 0) return outcome;
        }
    }
    if (entry == 0) return outcome;
    // A copy that went away may have taken its code with it.
    win32::Region r = win32::query_region(entry);
    if (r.state != win32::Region::State::committed || (r.protect & kPageGuard) != 0 ||
        (r.protect & kExecutable) == 0)
        return outcome;
    outcome.output.reserve(capacity);
    // Gives the buffer its full length beforehand, since the callee writes through a plain
    // pointer.
    for (usize i = 0; i < capacity; ++i) outcome.output.push(0);
    // Stays 0 when the callee sets no length, and the output is then empty.
    u64 written = 0;
    outcome.result = reinterpret_cast<EntryFn>(entry)(op, name.data(), name.size(), args.data(), args.size(),
                                                      outcome.output.data(), capacity, &written);
    // The callee's word on the length is believed only within the buffer.
    outcome.output.truncate(written < capacity ? static_cast<usize>(written) : capacity);
    outcome.made = true;
    return outcome;
}

// Only a found address is cached. Without one, each call queries the candidates again and so
// notices a bus made later.
std::optional<uptr> find_bus() {
    uptr cached = g_region.load(std::memory_order_acquire);
    if (cached != 0) return cached;
    for (uptr address : kCandidates) {
        win32::Region r = win32::query_region(address);
        if (r.state == win32::Region::State::undetermined) return std::nullopt;
        if (usable(r, address) && formatted(address)) {
            g_region.store(address, std::memory_order_release);
            return address;
        }
    }
    return std::nullopt;
}

Vec<ModInfo> list_mods(uptr region, u64 now_ms) {
    Vec<ModInfo> out;
    host::LockGuard guard(lock_word(region));
    for (u32 i = 0; i < kSlotCount; ++i) {
        usize base = slot_offset(i);
        u32 generation = load<u32>(region, base + kGenerationAt);
        // Generation 0 means never used. Stopped mods keep their generation and are listed with
        // alive false.
        if (generation == 0) continue;
        out.push(ModInfo{i, field_text(region, base, kNameSize),
                         field_text(region, base + kVersionTextAt, kVersionTextSize),
                         alive(generation, load<u64>(region, base + kHeartbeatAt), now_ms)});
    }
    return out;
}

bool superseded(const Membership& m) {
    // `joined` is left out on purpose: still_ours and leave clear it, while the slot and
    // generation they keep still answer the question.
    if (m.generation == 0 || m.region == 0 || m.slot >= kSlotCount) return false;
    return load<u32>(m.region, slot_offset(m.slot) + kGenerationAt) != m.generation;
}

void heartbeat(Membership& m, u64 now_ms) {
    // Without the lock: the generation is compared just before the store.
    if (!still_ours(m)) return;
    // Relaxed is enough, as no other data is published through this time.
    __atomic_store_n(reinterpret_cast<u64*>(at(m.region, slot_offset(m.slot) + kHeartbeatAt)), now_ms,
                     __ATOMIC_RELAXED);
}

void held_keys_upkeep(Membership& m, std::span<const keys::HotkeyState> hotkeys,
                      std::span<const u32> run_list, const keys::Snapshot& keyboard, u64 now_ms) {
    // Without the lock, like the heartbeat: a successor's keys are not ours
    // to mark or to release.
    if (!still_ours(m)) return;
    u64* area = reinterpret_cast<u64*>(at(m.region, kHeldAt));
    // Marked once; a locked exchange on the shared region every frame
    // would only find the mark there.
    if (__atomic_load_n(area, __ATOMIC_ACQUIRE) == 0) {
        u64 expected = 0;
        __atomic_compare_exchange_n(area, &expected, magic_word(kHeldMagic), false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE);
    }
    // Another layout in its place is not ours to write into.
    if (!held_area_present(m.region)) return;
    u64* bits = reinterpret_cast<u64*>(at(m.region, held_offset(m.slot)));
    u64* changed = reinterpret_cast<u64*>(at(m.region, held_offset(m.slot) + kHeldTimeAt));

    // Collected locally first, so each shared word gets at most one atomic write for marking,
    // however many hotkeys are down.
    u64 add[4] = {};
    bool any = false;
    for (u32 index : run_list) {
        if (index >= hotkeys.size()) continue;
        for (const keys::Combo& combo : hotkeys[index].binding.combos) {
            // The range check comes first because combo.key indexes kKeys below.
            if (combo.key >= keys::kKeyCount || !keys::combo_down(combo, keyboard)) continue;
            mark(add, keys::kKeys[combo.key].vk);
            if (combo.ctrl) mark(add, 0x11);
            if (combo.shift) mark(add, 0x10);
            if (combo.alt) mark(add, 0x12);
            any = true;
        }
    }
    if (any) {
        // Or-ing keeps earlier marks. If Ctrl of a held Ctrl+K is let go, the combo is no longer
        // down, yet K stays marked until K itself is up.
        for (usize w = 0; w < 4; ++w)
            if (add[w] != 0) __atomic_fetch_or(&bits[w], add[w], __ATOMIC_ACQ_REL);
        __atomic_store_n(changed, now_ms, __ATOMIC_RELEASE);
    }

    u64 words[4];
    // Read after the marking above, so this frame's marks and those of earlier frames are checked
    // alike.
    for (usize w = 0; w < 4; ++w) words[w] = __atomic_load_n(&bits[w], __ATOMIC_ACQUIRE);
    // Most frames no key is marked held.
    if ((words[0] | words[1] | words[2] | words[3]) == 0) return;
    bool cleared = false;
    for (usize w = 0; w < 4; ++w) {
        u64 word = words[w];
        u64 released = 0;
        // Only the keys marked held are looked at: most frames none is.
        for (u64 rest = word; rest != 0; rest &= rest - 1) {
            // Lowest set bit of `rest`, which the loop step then removes. Bit 32 of word 2 turns
            // back into key 2 * 64 + 32 = 0xA0.
            u32 b = static_cast<u32>(__builtin_ctzll(rest));
            if (!still_down(static_cast<u8>(w * 64 + b), keyboard)) released |= u64{1} << b;
        }
        if (released != 0) {
            // Only the released bits are taken out, so a bit set in the word since it was read is
            // kept.
            __atomic_fetch_and(&bits[w], ~released, __ATOMIC_ACQ_REL);
            cleared = true;
        }
    }
    if (cleared) __atomic_store_n(changed, now_ms, __ATOMIC_RELEASE);
}

void leave(Membership& m) {
    if (!m.joined || m.slot >= kSlotCount) return;
    u16 owner = static_cast<u16>(m.slot + 1);
    {
        host::LockGuard guard(lock_word(m.region));
        // A successor that took the slot owns the claims, exports and keys
        // filed under it now.
        if (!still_ours(m)) return;
        const u8* claims = at(m.region, kClaimsAt);
        // The claims area is its 8-byte mark plus 16 records of 88 bytes. If all of it is zero the
        // mark is written; if another mark stands there, the area is left untouched.
        bool empty = true;
        for (usize i = 0; i < 8 + kClaimSize * kClaimCount && empty; ++i) empty = claims[i] == 0;
        if (empty) store<u64>(m.region, kClaimsAt, magic_word(kClaimMagic));
        if (load<u64>(m.region, kClaimsAt) == magic_word(kClaimMagic)) {
            for (u32 k = 0; k < kClaimCount; ++k) {
                usize record = kClaimsAt + 8 + kClaimSize * k;
                if (load<u16>(m.region, record) == owner) __builtin_memset(at(m.region, record), 0, kClaimSize);
            }
        }
        for (u32 r = 0; r < kExportCount; ++r) {
            usize record = kExportsAt + kExportSize * r;
            if (load<u16>(m.region, record) == owner) __builtin_memset(at(m.region, record), 0, kExportSize);
        }
        clear_held(m.region, m.slot);
    }
    // Region, slot and generation stay in `m`, so superseded still works after leaving. The slot
    // keeps its last heartbeat and reads as alive until that is 5000 ms old.
    m.joined = false;
}

#if ORVIX_NATIVE
// Rebuilds the import cache in place and drops the cached address; the region's memory stays
// allocated and formatted.
void reset_for_tests() {
    g_virtual_alloc.~ImportCache();
    new (&g_virtual_alloc) win32::ImportCache();
    g_region.store(0, std::memory_order_relaxed);
}
#endif

const u64* controller_field() {
    std::optional<uptr> region = find_bus();
    if (!region) return nullptr;
    // Points into the shared region, so the value may change between two reads.
    return reinterpret_cast<const u64*>(*region + kControllerAt);
}

void raise_hold_back(u64 deadline_ms) {
    std::optional<uptr> region = find_bus();
    if (!region) return;
    u64* cell = reinterpret_cast<u64*>(at(*region, kHoldBackAt));
    // If the cell holds 1000 and the new deadline is 1350, the exchange stores 1350. Should
    // another mod store 1400 first, the exchange fails, `seen` becomes 1400 and the loop ends.
    u64 seen = __atomic_load_n(cell, __ATOMIC_ACQUIRE);
    // A failed exchange leaves the value it met in `seen`.
    while (seen < deadline_ms &&
           !__atomic_compare_exchange_n(cell, &seen, deadline_ms, true, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    }
}

// ---- What the pad menu reads and writes ----

bool holds_back(u64 now_ms) {
    std::optional<uptr> region = find_bus();
    if (!region) return false;
    u64 deadline = load<u64>(*region, kHoldBackAt);
    // The first test keeps the subtraction from wrapping. At now 1000, deadlines from 1001 to
    // 61000 hold back; 61001 does not.
    return deadline > now_ms && deadline - now_ms <= kHoldBackHorizonMs;
}

void write_controller(u64 now_ms, u16 buttons) {
    std::optional<uptr> region = find_bus();
    if (!region) return;
    // The time keeps its low 48 bits: time 5 with buttons 3 gives 5 * 65536 + 3 = 327683.
    store<u64>(*region, kControllerAt, now_ms << 16 | buttons);
}

// The same cut join makes, so the result can be compared with names read from slots.
std::string_view slot_name(std::string_view name) { return cut(name, kNameSize - 1); }

bool move_first(Membership& m, u8 kind) {
    if (!m.joined || m.slot >= kSlotCount) return false;
    u16 owner = static_cast<u16>(m.slot + 1);
    host::LockGuard guard(lock_word(m.region));
    if (!still_ours(m)) return false;
    std::optional<u32> first;
    std::optional<u32> ours;
    // The scan stops at this mod's record, and `first` is set no later than `ours`, so it has a
    // value whenever `ours` does.
    for (u32 r = 0; r < kExportCount && !ours; ++r) {
        u16 holder = load<u16>(m.region, export_offset(r));
        if (holder == 0 || holder > kSlotCount || *at(m.region, export_offset(r) + kExportKindAt) != kind) continue;
        if (!first) first = r;
        if (holder == owner) ours = r;
    }
    if (!ours || *ours == *first) return false;
    u8* a = at(m.region, export_offset(*first));
    u8* b = at(m.region, export_offset(*ours));
    // The owner field moves along with the rest, so both exports keep their owners; the other one
    // takes this mod's old place.
    for (usize i = 0; i < kExportSize; ++i) {
        u8 t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
    return true;
}

}  // namespace orvix::bus
