// The bus region: one block of shared process memory at one of four fixed
// addresses where the framework mods of one process meet. Each mod holds a
// slot there (name, generation, heartbeat, entry function, version) and the
// keys of its held hotkeys. The first mod to start allocates and formats the
// block; the others find it through the memory query. Every copy of the
// library must use the same addresses in the same order.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "rt/keys.h"
#include "rt/text.h"
#include "rt/types.h"
#include "rt/vec.h"

namespace orvix::bus {

inline constexpr uptr kCandidates[4] = {0x4F5256000000, 0x4F5266000000, 0x4F5276000000, 0x4F5286000000};
inline constexpr u64 kRegionSize = 0x40000;
inline constexpr char kMagic[8] = {'O', 'R', 'V', 'X', 'B', 'U', 'S', '1'};
inline constexpr char kHeldMagic[8] = {'O', 'R', 'V', 'X', 'C', 'H', 'M', '1'};
inline constexpr char kClaimMagic[8] = {'O', 'R', 'V', 'X', 'P', 'R', 'M', '1'};
inline constexpr u32 kVersion = 1;

// Region layout, offsets from its start.
inline constexpr usize kMagicAt = 0x00;
inline constexpr usize kVersionAt = 0x08;
inline constexpr usize kSizeAt = 0x0C;
inline constexpr usize kLockAt = 0x10;
inline constexpr usize kReadyAt = 0x18;
inline constexpr usize kNextEventAt = 0x20;
inline constexpr usize kHoldBackAt = 0x28;
// The pad host's frame time shifted left by 16, or-ed with 16 button bits.
inline constexpr usize kControllerAt = 0x30;
inline constexpr usize kSlotsAt = 0x40;
inline constexpr usize kExportsAt = 0x1640;
inline constexpr usize kExportSize = 176;
inline constexpr u32 kExportCount = 512;
inline constexpr usize kClaimsAt = 0x3E000;
inline constexpr usize kClaimSize = 88;
inline constexpr u32 kClaimCount = 16;
inline constexpr usize kHeldAt = 0x3E800;
inline constexpr usize kHeldRecordSize = 64;

// Mod slots.
inline constexpr u32 kSlotCount = 64;
inline constexpr usize kSlotSize = 88;
inline constexpr usize kNameSize = 48;
inline constexpr usize kGenerationAt = 0x30;
inline constexpr usize kHeartbeatAt = 0x38;
inline constexpr usize kEntryAt = 0x40;
inline constexpr usize kVersionTextAt = 0x48;
inline constexpr usize kVersionTextSize = 16;

// A slot whose heartbeat is this old or older belongs to a mod that stopped.
inline constexpr u64 kAliveMs = 5000;
// Reads of a found region's magic and ready flag, 1 ms apart, before the
// joiner gives up on its creator.
inline constexpr u32 kReadyReads = 50;

inline constexpr usize slot_offset(u32 slot) { return kSlotsAt + kSlotSize * slot; }
inline constexpr usize held_offset(u32 slot) { return kHeldAt + 0x40 + kHeldRecordSize * slot; }

enum class Unavailable : u8 { NoImports, NoAddress };
std::string_view unavailable_name(Unavailable reason);

// One loaded copy's place on the bus. The slot stays this copy's only while
// it holds the generation taken: the next copy of the same mod takes the
// slot back with a higher one, maybe before this copy is unloaded, and from
// then on this copy counts itself as no longer joined and writes nothing
// there.
struct Membership {
    bool joined = false;
    uptr region = 0;
    u32 slot = 0;
    u32 generation = 0;
    // The slot was an earlier copy's of this mod when this one took it back:
    // that copy may have left things in the game for this one to take over.
    bool took_over = false;
    // The sequence number of the next event this copy has not seen.
    u64 event_read = 0;
};

// Whether the next copy of this mod has taken this copy's slot back since it
// joined: read afresh from the slot, so that it holds on any thread at any
// moment. False for a copy that never held a slot.
bool superseded(const Membership& m);

// Exports: short named texts a mod offers the others.
inline constexpr usize kExportNameSize = 48;
inline constexpr usize kExportValueAt = 0x38;
inline constexpr usize kExportValueSize = 120;
inline constexpr usize kExportKindAt = 0x02;
inline constexpr usize kExportNameAt = 0x08;
inline constexpr usize export_offset(u32 record) { return kExportsAt + kExportSize * record; }

struct Export {
    u8 kind;
    Text name;
    Text value;
};

struct JoinOutcome {
    enum class Kind : u8 { joined, not_available, full };
    Kind kind = Kind::not_available;
    Unavailable reason = Unavailable::NoAddress;
    // Published, of `asked`.
    u32 exports = 0;
    u32 asked = 0;
    u32 others = 0;
};

// Finds or creates the region and takes this mod's slot (its old one when a
// copy of the same name held it before). `entry` is the address other mods
// call; 0 while there is none.
JoinOutcome join(Membership& m, std::string_view name, std::string_view version, uptr entry, u64 now_ms);
// The same, publishing `exports` once the slot is held.
JoinOutcome join(Membership& m, std::string_view name, std::string_view version, uptr entry, u64 now_ms,
                 std::span<const Export> exports);

// Under the region lock: this mod's earlier records are freed first, so a
// republished list never competes with itself; then each export takes the
// first free record. Returns how many fitted (0 when not joined).
u32 publish_exports(Membership& m, std::span<const Export> exports);
inline void withdraw_exports(Membership& m) { publish_exports(m, {}); }

struct ExportInfo {
    u32 owner_slot;
    // The name in the owner's mod slot.
    Text owner;
    u8 kind;
    Text name;
    Text value;
    bool owner_alive;
};
// Every record with an owner from 1 to 64, in table order.
Vec<ExportInfo> read_exports(uptr region, u64 now_ms);
// The same into `out`, reusing the room of its elements: a reader that keeps
// `out` from one look to the next reads the table without allocating once
// it has seen it at its largest.
void read_exports(uptr region, u64 now_ms, Vec<ExportInfo>& out);

// The event ring: record of sequence number s at kEventsAt + kEventSize * (s mod kEventCount).
inline constexpr usize kEventsAt = 0x17640;
inline constexpr usize kEventSize = 512;
inline constexpr u32 kEventCount = 256;
inline constexpr usize kEventSenderAt = 0x08;
inline constexpr usize kEventLengthAt = 0x0A;
inline constexpr usize kEventNameAt = 0x10;
inline constexpr usize kEventNameSize = 48;
inline constexpr usize kEventPayloadAt = 0x40;
inline constexpr usize kEventPayloadMax = 448;
inline constexpr usize event_offset(u64 sequence) { return kEventsAt + kEventSize * (sequence % kEventCount); }

struct Event {
    // The name in the sender's mod slot; empty when the sender names none.
    Text sender;
    Text name;
    Vec<u8> payload;
};
struct EventBatch {
    Vec<Event> events;
    // Overwritten before this mod came to read them.
    u64 lost = 0;
};
// The events written since the last read, at most the ring's newest
// kEventCount; moves the read position to the region's next event.
EventBatch read_events(Membership& m);
// The same into `out`, reusing the room of its events: a reader that keeps
// `out` from one read to the next allocates only for more events, or longer
// ones, than it has seen.
void read_events(Membership& m, EventBatch& out);
// Whether an event was written since the last read: looked at without the
// lock, which a writer holds until its event is whole, so a reader that
// finds none has nothing to read yet. Nearly every frame finds none.
bool events_waiting(const Membership& m);

// The one log line of a join's outcome.
Text outcome_line(const JoinOutcome& outcome, const Membership& m);
// The line before it when not every export fitted, else none.
std::optional<Text> shortfall_line(const JoinOutcome& outcome);

// The entry function's op that queues an Action by name; any other op runs
// a command.
inline constexpr u32 kOpQueueAction = 3;

// Another mod's bus entry function, as recorded in its slot.
using EntryFn = i32(ORVIX_WINAPI*)(u32 op, const char* name, u64 name_len, const u8* args, u64 args_len,
                                   u8* out, u64 out_capacity, u64* out_len);

struct CallOutcome {
    // False when the target is not alive, has no entry, or its entry is not
    // in executable memory: nothing was called.
    bool made = false;
    i32 result = 0;
    Vec<u8> output;
};
// Calls the entry function of the mod named `target` with an output buffer of
// `capacity` bytes, after the region lock is given back.
CallOutcome call_mod(uptr region, std::string_view target, u32 op, std::string_view name,
                     std::span<const u8> args, usize capacity, u64 now_ms);

// The region's address, cached once found; never waits for a creator.
std::optional<uptr> find_bus();

// No mod holds the game's controls back further ahead than this: each one
// raises the deadline 350 ms past its frame at a time, for as long as its
// menu stays open. A deadline beyond it was set by none (a stray store, a
// time of another clock) and holds nothing back: since the deadline is only
// ever raised, it would otherwise hold every mod back for good.
inline constexpr u64 kHoldBackHorizonMs = 60'000;

// Raises the hold-back deadline of the game's controls in the region found
// to `deadline_ms`, unless a later one is there already: a compare-and-swap
// loop that keeps the larger, so no mod ever cuts another's hold-back short.
// Nothing without a region: there is nobody to tell.
void raise_hold_back(u64 deadline_ms);

// The pad host's controller field in the region found, whether this copy
// holds a slot there or found every slot taken; null without a region.
const u64* controller_field();

struct ModInfo {
    u32 slot;
    Text name;
    Text version;
    bool alive;
};
// Every slot in use, in slot order.
Vec<ModInfo> list_mods(uptr region, u64 now_ms);
bool alive(u32 generation, u64 heartbeat_ms, u64 now_ms);

// A plain store of the frame time into this copy's slot.
void heartbeat(Membership& m, u64 now_ms);

// Marks the keys of the run list's hotkeys that are down as held by this
// mod, and clears the marks of keys released since. `run_list` holds indices
// into `hotkeys`.
void held_keys_upkeep(Membership& m, std::span<const keys::HotkeyState> hotkeys,
                      std::span<const u32> run_list, const keys::Snapshot& keyboard, u64 now_ms);

// Before unload: this slot's prompt claims, exports and held keys go; the
// slot itself stays for the next copy.
void leave(Membership& m);

// ---- What the pad menu reads and writes ----

// Whether the region's hold-back deadline lies after `now_ms`, and no
// further ahead than the horizon; false without a region.
bool holds_back(u64 now_ms);

// Stores the frame time shifted left by 16, or-ed with `buttons`, into the
// region's controller field: the pad host forwards there what mods without
// a controller source of their own can't see. Nothing without a region.
void write_controller(u64 now_ms, u16 buttons);

// A mod's name as its slot holds it: at most 47 bytes, cut back to a
// character boundary.
std::string_view slot_name(std::string_view name);

// Under the region lock: this mod's first export of `kind` trades places
// with the table's first export of that kind (whole records), so that
// readers in table order meet it first. True when it moved; false when it
// was first already, or this copy is not joined or has no such export.
bool move_first(Membership& m, u8 kind);

#if ORVIX_NATIVE
// The cached region address and import forgotten.
void reset_for_tests();
#endif

}  // namespace orvix::bus
