/*
 * Reads and writes a shared bus region at the fixed offsets of bus_layout, so that a test can act
 * as one more mod there. Words go through atomic operations, and bytes are copied plainly before
 * the word that announces them. Choosing a free slot or export record and sending an event happen
 * under the region lock. A peer needs join or occupy first: slot_ places its heartbeat and entry
 * function, and slot_ + 1 marks its exports and events. Calls from other mods land in a
 * process-wide table of recorders, which the peer reads back.
 */
#include "sim/bus_peer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include "rt/host.h"
#include "sim/process.h"
#endif

namespace orvix::sim {
namespace {

using namespace bus_layout;

// Pairs with the release store in write: whoever reads the new word also sees the bytes copied
// before it was stored. The field must be aligned for T.
template <class T>
T read(uintptr_t region, size_t offset) {
    return __atomic_load_n(reinterpret_cast<T*>(region + offset), __ATOMIC_ACQUIRE);
}
template <class T>
void write(uintptr_t region, size_t offset, T value) {
    __atomic_store_n(reinterpret_cast<T*>(region + offset), value, __ATOMIC_RELEASE);
}

void* at(uintptr_t region, size_t offset) { return reinterpret_cast<void*>(region + offset); }

// A zero-filled text field of `size` bytes holding at most `limit` of `text`.
void put_text(uintptr_t region, size_t offset, size_t size, const std::string& text, size_t limit) {
    // Clearing first removes the tail of a longer earlier text. With a limit of size - 1 a NUL
    // always remains: a 60-character name in the 48-byte slot field keeps 47.
    std::memset(at(region, offset), 0, size);
    std::memcpy(at(region, offset), text.data(), std::min(text.size(), limit));
}

// The region lock, taken as every mod takes it: through the Host's lock
// cells, which the Wine rig's Host fills with the system's slim locks.
#if defined(_WIN32)
class RegionLock {
public:
    // The lock lives in the region itself. Fresh pages are zero, which is an unlocked slim lock,
    // so create_region has nothing to set up for it.
    explicit RegionLock(uintptr_t region) : lock_(reinterpret_cast<SRWLOCK*>(region + kLockAt)) {
        AcquireSRWLockExclusive(lock_);
    }
    ~RegionLock() { ReleaseSRWLockExclusive(lock_); }
    // A copy would release the same lock a second time.
    RegionLock(const RegionLock&) = delete;
    RegionLock& operator=(const RegionLock&) = delete;

private:
    SRWLOCK* lock_;
};
#else
class RegionLock {
public:
    explicit RegionLock(uintptr_t region) : guard_(reinterpret_cast<u64*>(region + kLockAt)) {}

private:
    host::LockGuard guard_;
};
#endif

void* allocate_at(uintptr_t address) {
#if defined(_WIN32)
    return VirtualAlloc(reinterpret_cast<void*>(address), kRegionSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
#else
    return kernel::virtual_alloc(reinterpret_cast<void*>(address), kRegionSize,
                                 kernel::kMemCommit | kernel::kMemReserve, kernel::kPageReadWrite);
#endif
}

}  // namespace

// ---- The entry function ----

// Plain functions hold no peer: each of the four looks its recorder up in
// its own place.
constexpr int kEntries = 4;

// Owned by the peer and its copies, while g_entries[index] points here without owning; the
// destructor empties that place for the next peer.
struct BusPeer::Entry {
    int index;
    int32_t answer;
    // Written on the thread that calls, read by the test between frames:
    // both are the thread that drives the frames.
    std::vector<EntryCall> calls;
    ~Entry();
};

namespace {

// Null means the place is free, and makes its entry function answer kNotRunning.
BusPeer::Entry* g_entries[kEntries] = {};

// The name is taken by its length, without relying on a NUL. For the arguments only the address is
// recorded, so a test can read them only while the caller's memory lives. The output buffer is
// never written.
template <int kIndex>
ORVIX_WINAPI int32_t entry_function(uint32_t op, const char* name, uint64_t name_len, const uint8_t* args,
                                    uint64_t args_len, uint8_t*, uint64_t out_capacity, uint64_t* out_len) {
    constexpr int32_t kNotRunning = -4;
    // Set before the lookup, so the caller finds an empty output on both return paths.
    if (out_len != nullptr) *out_len = 0;
    BusPeer::Entry* entry = g_entries[kIndex];
    if (entry == nullptr) return kNotRunning;
    entry->calls.push_back(BusPeer::EntryCall{op, std::string(name, name_len), reinterpret_cast<uintptr_t>(args),
                                              args_len, out_capacity});
    return entry->answer;
}

using EntryFunction = decltype(&entry_function<0>);
// Position i must hold entry_function<i>, since answer_calls uses one index for both this table
// and g_entries.
constexpr EntryFunction kEntryFunctions[kEntries] = {entry_function<0>, entry_function<1>, entry_function<2>,
                                                     entry_function<3>};

}  // namespace

BusPeer::Entry::~Entry() { g_entries[index] = nullptr; }

// The first call takes a free place; later ones keep it and the calls recorded so far, and change
// only the answer. The peer must have its slot already.
void BusPeer::answer_calls(int32_t result) {
    if (!entry_) {
        int index = 0;
        while (index < kEntries && g_entries[index] != nullptr) ++index;
        // All four places are taken.
        if (index == kEntries) std::abort();
        // The temporary Entry is destroyed at the end of this statement and its destructor nulls
        // g_entries[index], so the place can be filled only afterwards.
        entry_ = std::make_shared<Entry>(Entry{index, result, {}});
        g_entries[index] = entry_.get();
    }
    entry_->answer = result;
    // Stored once the recorder is in place, so a mod that finds the function also reaches the
    // recorder.
    write<uint64_t>(region_, bus_layout::slot(slot_) + kSlotEntryAt,
                    reinterpret_cast<uint64_t>(kEntryFunctions[entry_->index]));
}

// Does nothing before answer_calls has made a recorder.
void BusPeer::set_answer(int32_t result) {
    if (entry_) entry_->answer = result;
}

std::vector<BusPeer::EntryCall> BusPeer::calls() const { return entry_ ? entry_->calls : std::vector<EntryCall>{}; }

// ---- The region ----

bool BusPeer::create_region(uintptr_t address, bool ready) {
    void* got = allocate_at(address);
    // A failed allocation gives null, which differs from `address` too, so one comparison covers
    // every failure.
    if (reinterpret_cast<uintptr_t>(got) != address) return false;
    std::memcpy(at(address, kMagicAt), "ORVXBUS1", 8);
    write<uint32_t>(address, kVersionAt, 1);
    write<uint32_t>(address, kSizeAt, 0x40000);
    // Starting at 1 keeps the first event apart from an unused ring record, whose sequence word is
    // 0.
    write<uint64_t>(address, kNextEventAt, 1);
    // Last, so that a mod seeing the ready word also sees the header fields written above.
    if (ready) set_ready(address);
    return true;
}

void BusPeer::set_ready(uintptr_t region) { write<uint32_t>(region, kReadyAt, 1); }

BusPeer::BusPeer(uintptr_t region, std::string name, std::string version)
    : region_(region), name_(std::move(name)), version_(std::move(version)) {}

// Generation 0 marks a free slot. The lock spans the search and the filling, so two joining peers
// cannot pick the same one.
bool BusPeer::join(uint64_t now_ms) {
    RegionLock guard(region_);
    for (uint32_t i = 0; i < kSlotCount; ++i) {
        if (slot_generation(region_, i) != 0) continue;
        occupy(i, 1, now_ms);
        return true;
    }
    return false;
}

// Takes no lock and does not look at who holds the slot; join calls it with the lock held.
void BusPeer::occupy(uint32_t slot, uint32_t generation, uint64_t heartbeat_ms) {
    slot_ = slot;
    size_t base = bus_layout::slot(slot);
    put_text(region_, base, kSlotNameSize, name_, kSlotNameSize - 1);
    put_text(region_, base + kSlotVersionAt, kSlotVersionSize, version_, kSlotVersionSize - 1);
    write<uint64_t>(region_, base + kSlotHeartbeatAt, heartbeat_ms);
    // Last, because a nonzero generation makes the slot count as taken: its name, version and
    // heartbeat must be there by then.
    write<uint32_t>(region_, base + kSlotGenerationAt, generation);
}

void BusPeer::heartbeat(uint64_t now_ms) {
    write<uint64_t>(region_, bus_layout::slot(slot_) + kSlotHeartbeatAt, now_ms);
}

std::string BusPeer::slot_name(uintptr_t region, uint32_t slot) {
    const char* p = static_cast<const char*>(at(region, bus_layout::slot(slot)));
    // The bound stops the read at the field's end when a name fills all 48 bytes.
    return std::string(p, strnlen(p, kSlotNameSize));
}

uint32_t BusPeer::slot_generation(uintptr_t region, uint32_t slot) {
    return read<uint32_t>(region, bus_layout::slot(slot) + kSlotGenerationAt);
}

uint64_t BusPeer::slot_heartbeat(uintptr_t region, uint32_t slot) {
    return read<uint64_t>(region, bus_layout::slot(slot) + kSlotHeartbeatAt);
}

uint64_t BusPeer::slot_entry(uintptr_t region, uint32_t slot) {
    return read<uint64_t>(region, bus_layout::slot(slot) + kSlotEntryAt);
}

// `word` must be 0 to 3: word 4 would be the time at 0x20. Slot 1, word 2 is read at 0x3E880 + 16
// = 0x3E890.
uint64_t BusPeer::held_word(uintptr_t region, uint32_t slot, uint32_t word) {
    return read<uint64_t>(region, held_record(slot) + 8 * size_t{word});
}

uint64_t BusPeer::held_time(uintptr_t region, uint32_t slot) {
    return read<uint64_t>(region, held_record(slot) + kHeldTimeAt);
}

void BusPeer::mark_held_area(uintptr_t region) { std::memcpy(at(region, kHeldAt), "ORVXCHM1", 8); }

// The atomic or keeps keys already held, even if another thread adds some meanwhile. Nothing here
// clears a bit.
void BusPeer::hold(uintptr_t region, uint32_t slot, uint32_t word, uint64_t bits, uint64_t now_ms) {
    __atomic_fetch_or(reinterpret_cast<uint64_t*>(region + held_record(slot) + 8 * size_t{word}), bits,
                      __ATOMIC_ACQ_REL);
    write<uint64_t>(region, held_record(slot) + kHeldTimeAt, now_ms);
}

// Eight bytes exactly: the literal's NUL would fall on the owner of claim record 0, at 0x3E008.
void BusPeer::mark_claim_area(uintptr_t region) { std::memcpy(at(region, kClaimsAt), "ORVXPRM1", 8); }

void BusPeer::write_claim(uintptr_t region, uint32_t k, uint16_t owner, uint8_t fill) {
    // The fill covers the owner's two bytes as well, so the owner has to be written after it.
    std::memset(at(region, claim_record(k)), fill, kClaimSize);
    write<uint16_t>(region, claim_record(k), owner);
}

uint16_t BusPeer::claim_owner(uintptr_t region, uint32_t k) { return read<uint16_t>(region, claim_record(k)); }

void BusPeer::write_controller(uintptr_t region, uint64_t now_ms, uint16_t buttons) {
    // The time takes the upper 48 bits and the buttons the lower 16: 1000 ms with 0x1000 gives
    // 0x3E81000. One store keeps the pair consistent for readers.
    write<uint64_t>(region, kControllerAt, now_ms << 16 | buttons);
}

void BusPeer::write_export(uintptr_t region, uint32_t record, uint16_t owner, uint8_t kind,
                           const std::string& name, const std::string& value) {
    size_t base = export_record(record);
    // Also zeroes the owner, so the record counts as free until the last line claims it. No lock
    // is taken here; publish holds it around the call.
    std::memset(at(region, base), 0, kExportSize);
    *static_cast<uint8_t*>(at(region, base + kExportKindAt)) = kind;
    std::memcpy(at(region, base + kExportNameAt), name.data(), std::min(name.size(), kExportNameSize));
    std::memcpy(at(region, base + kExportValueAt), value.data(), std::min(value.size(), kExportValueSize));
    write<uint16_t>(region, base, owner);
}

// The owner is the slot plus one because 0 means free, so the peer in slot 0 writes 1. Names are
// not compared: publishing one twice uses two records.
bool BusPeer::publish(uint8_t kind, const std::string& name, const std::string& value) {
    RegionLock guard(region_);
    for (uint32_t r = 0; r < kExportCount; ++r) {
        if (export_owner(region_, r) != 0) continue;
        write_export(region_, r, static_cast<uint16_t>(slot_ + 1), kind, name, value);
        return true;
    }
    return false;
}

bool BusPeer::publish_menu(const std::string& entry, const std::string& title) { return publish(3, entry, title); }

bool BusPeer::publish_pad(const std::string& level, const std::string& chord) {
    // Two separate lock periods: another mod may publish in between, and if only the second fails,
    // the first record stays.
    return publish(4, "pad_host", level) && publish(4, "pad_chord", chord);
}

void BusPeer::raise_hold_back(uintptr_t region, uint64_t deadline_ms) {
    auto* cell = reinterpret_cast<uint64_t*>(region + kHoldBackAt);
    uint64_t seen = __atomic_load_n(cell, __ATOMIC_ACQUIRE);
    // A failed exchange reloads `seen`. Raising 500 to 800 while another mod stores 900 fails,
    // sees 900 and stops, leaving the later deadline. The weak form may also fail without cause,
    // which the loop absorbs.
    while (seen < deadline_ms &&
           !__atomic_compare_exchange_n(cell, &seen, deadline_ms, true, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    }
}

uint64_t BusPeer::hold_back(uintptr_t region) { return read<uint64_t>(region, kHoldBackAt); }
uint64_t BusPeer::controller(uintptr_t region) { return read<uint64_t>(region, kControllerAt); }
void BusPeer::set_controller(uintptr_t region, uint64_t field) { write<uint64_t>(region, kControllerAt, field); }

uint16_t BusPeer::export_owner(uintptr_t region, uint32_t record) {
    return read<uint16_t>(region, export_record(record));
}

void BusPeer::send(const std::string& name, const std::vector<uint8_t>& payload, int length) {
    send_raw(region_, static_cast<uint16_t>(slot_ + 1), name, payload, length);
}

void BusPeer::send_raw(uintptr_t region, uint16_t sender, const std::string& name,
                       const std::vector<uint8_t>& payload, int length) {
    RegionLock guard(region);
    // Read under the lock, so two senders never get the same sequence number.
    uint64_t seq = next_event(region);
    // The ring wraps: event 257 lands in record 1 and overwrites event 1.
    size_t base = event_record(seq);
    std::memset(at(region, base), 0, kEventSize);
    write<uint64_t>(region, base, seq);
    write<uint16_t>(region, base + kEventSenderAt, sender);
    // Independent of the bytes stored below: at most 448 payload bytes fit, yet a longer payload
    // still claims its full size, cut to 16 bits.
    write<uint16_t>(region, base + kEventLengthAt,
                    static_cast<uint16_t>(length < 0 ? payload.size() : static_cast<size_t>(length)));
    std::memcpy(at(region, base + kEventNameAt), name.data(), std::min(name.size(), kEventNameSize));
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!payload.empty())
        std::memcpy(at(region, base + kEventPayloadAt), payload.data(),
                    std::min(payload.size(), kEventSize - kEventPayloadAt));
    // Raised last, so a reader that sees the new number finds the record complete.
    write<uint64_t>(region, kNextEventAt, seq + 1);
}

uint64_t BusPeer::next_event(uintptr_t region) { return read<uint64_t>(region, kNextEventAt); }
void BusPeer::set_next_event(uintptr_t region, uint64_t next) { write<uint64_t>(region, kNextEventAt, next); }

// ---- Speech events ----

namespace {
constexpr const char* kSpeechEvent = "orvix.speech";
}  // namespace

void BusPeer::say(const SpeechLine& line) {
    BusValues v;
    // Values carry no names, only their position, so the order of these calls is the event's
    // format.
    v.integer(1).text("say").integer(static_cast<int64_t>(line.ped)).integer(line.handle).text(line.text);
    v.number(line.secs).text(line.name).integer(line.colour).integer(line.request).integer(line.priority);
    v.number(line.size);
    if (!line.symbol.empty()) v.text(line.symbol);
    send(kSpeechEvent, v.bytes());
}

void BusPeer::clear_speech(uint64_t ped, int32_t handle) {
    BusValues v;
    v.integer(1).text("clear").integer(static_cast<int64_t>(ped)).integer(handle);
    send(kSpeechEvent, v.bytes());
}

// The event names no mod; only the sender number that send adds tells whose lines are meant.
void BusPeer::clear_mod_speech() {
    BusValues v;
    v.integer(1).text("clear_mod");
    send(kSpeechEvent, v.bytes());
}

// ---- Bus values ----

void BusValues::little(uint64_t v, int n) {
    // Lowest byte first whatever the machine's own order: 0x1234 with n = 2 gives 0x34, 0x12.
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

BusValues& BusValues::integer(int64_t v) {
    bytes_.push_back(1);
    // Negative values travel as two's complement: -1 becomes the tag and eight 0xFF bytes.
    little(static_cast<uint64_t>(v), 8);
    return *this;
}

BusValues& BusValues::number(double v) {
    uint64_t bits;
    // Copies the bit pattern unconverted: 1.0 ends in the bytes 0xF0, 0x3F.
    std::memcpy(&bits, &v, sizeof bits);
    bytes_.push_back(2);
    little(bits, 8);
    return *this;
}

BusValues& BusValues::boolean(bool v) {
    bytes_.push_back(3);
    bytes_.push_back(v ? 1 : 0);
    return *this;
}

BusValues& BusValues::text(const std::string& s) {
    bytes_.push_back(4);
    // The length has 16 bits, so `s` must stay within 65535 bytes. "hi" becomes 4, 2, 0, 'h', 'i'.
    little(s.size(), 2);
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
}

// Plain copies without the lock, so call it while no other thread is writing the record.
ExportRecord read_export(uintptr_t region, uint32_t record) {
    using namespace bus_layout;
    const char* at = reinterpret_cast<const char*>(region + export_record(record));
    ExportRecord out;
    std::memcpy(&out.owner, at, 2);
    out.kind = static_cast<uint8_t>(at[kExportKindAt]);
    out.name = std::string(at + kExportNameAt, strnlen(at + kExportNameAt, kExportNameSize));
    out.value = std::string(at + kExportValueAt, strnlen(at + kExportValueAt, kExportValueSize));
    return out;
}

}  // namespace orvix::sim
