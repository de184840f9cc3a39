// Another framework mod in the same simulated process, as a test drives it:
// it makes or formats a bus region, holds its own slot and beats its own
// heartbeat, publishes its menus with or without a pad-host level, holds the
// game's controls back for its menu and answers calls through an entry
// function of its own, all by writing the region directly, the way a second
// copy of the library would. The layout below is the one every mod of a
// process agrees on, written out here on its own so that the library's
// reading of it is checked rather than repeated.
//
// Builds for Linux (over the simulated process) and for Windows (the Wine
// rig, over the real VirtualAlloc and slim locks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rt/types.h"

namespace orvix::sim {

namespace bus_layout {

// The four addresses, in the order every mod tries them.
inline constexpr uintptr_t kCandidates[4] = {0x4F5256000000, 0x4F5266000000, 0x4F5276000000, 0x4F5286000000};
inline constexpr size_t kRegionSize = 0x40000;

// The region's header.
inline constexpr size_t kMagicAt = 0x00;
inline constexpr size_t kVersionAt = 0x08;
inline constexpr size_t kSizeAt = 0x0C;
inline constexpr size_t kLockAt = 0x10;
inline constexpr size_t kReadyAt = 0x18;
inline constexpr size_t kNextEventAt = 0x20;
inline constexpr size_t kHoldBackAt = 0x28;
inline constexpr size_t kControllerAt = 0x30;

// Mod slots: 64 of 88 bytes from 0x40.
inline constexpr uint32_t kSlotCount = 64;
inline constexpr size_t kSlotNameSize = 48;
inline constexpr size_t kSlotGenerationAt = 0x30;
inline constexpr size_t kSlotHeartbeatAt = 0x38;
inline constexpr size_t kSlotEntryAt = 0x40;
inline constexpr size_t kSlotVersionAt = 0x48;
inline constexpr size_t kSlotVersionSize = 16;
inline constexpr size_t slot(uint32_t i) { return 0x40 + 88 * size_t{i}; }

// Export table: 512 records of 176 bytes from 0x1640.
inline constexpr uint32_t kExportCount = 512;
inline constexpr size_t kExportSize = 176;
inline constexpr size_t kExportKindAt = 0x02;
inline constexpr size_t kExportNameAt = 0x08;
inline constexpr size_t kExportNameSize = 48;
inline constexpr size_t kExportValueAt = 0x38;
inline constexpr size_t kExportValueSize = 120;
inline constexpr size_t export_record(uint32_t r) { return 0x1640 + kExportSize * r; }

// Event ring: 256 records of 512 bytes from 0x17640, by sequence number.
inline constexpr size_t kEventSize = 512;
inline constexpr size_t kEventSenderAt = 0x08;
inline constexpr size_t kEventLengthAt = 0x0A;
inline constexpr size_t kEventNameAt = 0x10;
inline constexpr size_t kEventNameSize = 48;
inline constexpr size_t kEventPayloadAt = 0x40;
inline constexpr size_t event_record(uint64_t sequence) { return 0x17640 + kEventSize * (sequence % 256); }

// Prompt claims: a magic, then 16 records of 88 bytes.
inline constexpr size_t kClaimsAt = 0x3E000;
inline constexpr uint32_t kClaimCount = 16;
inline constexpr size_t kClaimSize = 88;
inline constexpr size_t claim_record(uint32_t k) { return 0x3E008 + kClaimSize * k; }

// Held keys: a magic and 56 zero bytes, then one 64-byte record per slot
// (four words of key bits, the time of the last change at 0x20).
inline constexpr size_t kHeldAt = 0x3E800;
inline constexpr size_t kHeldTimeAt = 0x20;
inline constexpr size_t held_record(uint32_t i) { return 0x3E840 + 64 * size_t{i}; }

}  // namespace bus_layout

// One export record as the table holds it, for a test checking what the mods
// of the process have published: owner (slot + 1, 0 for a free record),
// kind, name and value up to their first NUL.
struct ExportRecord {
    uint16_t owner = 0;
    uint8_t kind = 0;
    std::string name;
    std::string value;
    bool operator==(const ExportRecord&) const = default;
};
ExportRecord read_export(uintptr_t region, uint32_t record);

class BusPeer {
public:
    // Allocates the region at `address` through the simulated VirtualAlloc and
    // formats it; with `ready` false the creator has not finished yet.
    // Returns false when the address is taken.
    static bool create_region(uintptr_t address, bool ready = true);
    static void set_ready(uintptr_t region);

    BusPeer(uintptr_t region, std::string name, std::string version = "1.0.0");

    // Takes the first free slot under the region lock; false when none is free.
    bool join(uint64_t now_ms);
    // Takes exactly `slot` with `generation`, as a mod that joined earlier.
    void occupy(uint32_t slot, uint32_t generation, uint64_t heartbeat_ms);
    void heartbeat(uint64_t now_ms);
    uint32_t slot() const { return slot_; }

    // What a slot holds.
    static std::string slot_name(uintptr_t region, uint32_t slot);
    static uint32_t slot_generation(uintptr_t region, uint32_t slot);
    static uint64_t slot_heartbeat(uintptr_t region, uint32_t slot);
    static uint64_t slot_entry(uintptr_t region, uint32_t slot);
    // One of the four words of a slot's held-key bits, and its change time.
    static uint64_t held_word(uintptr_t region, uint32_t slot, uint32_t word);
    static uint64_t held_time(uintptr_t region, uint32_t slot);
    // The held-key area given its magic, as the first mod to hold a key does.
    static void mark_held_area(uintptr_t region);
    // Keys held by the mod in `slot`: bits or-ed into word `word`, and the
    // change time.
    static void hold(uintptr_t region, uint32_t slot, uint32_t word, uint64_t bits, uint64_t now_ms);

    // Prompt claims: the area given its magic, and record `k` claimed by
    // `owner` (slot index plus one) with the rest of the record `fill`.
    static void mark_claim_area(uintptr_t region);
    static void write_claim(uintptr_t region, uint32_t k, uint16_t owner, uint8_t fill);
    static uint16_t claim_owner(uintptr_t region, uint32_t k);

    // The pad host's controller field: its frame time and the buttons it saw.
    static void write_controller(uintptr_t region, uint64_t now_ms, uint16_t buttons);

    // Writes export record `record` as a mod would, bytes as given: `name`
    // and `value` are not cut or terminated, so a test can write fields that
    // fill their whole size.
    static void write_export(uintptr_t region, uint32_t record, uint16_t owner, uint8_t kind,
                             const std::string& name, const std::string& value);
    // This peer's export in the first free record; false when none is free.
    bool publish(uint8_t kind, const std::string& name, const std::string& value);
    static uint16_t export_owner(uintptr_t region, uint32_t record);

    // A menu entry (kind 3) of this peer: the name another mod asks it to
    // open by, and the title pickers show.
    bool publish_menu(const std::string& entry, const std::string& title);
    // `pad_host` and `pad_chord` as a runtime that knows the pad menu
    // publishes them after its menus (both text, kind 4); an older runtime
    // publishes neither.
    bool publish_pad(const std::string& level, const std::string& chord);

    // The hold-back deadline, raised as a mod with an open menu raises it:
    // never lowered.
    static void raise_hold_back(uintptr_t region, uint64_t deadline_ms);
    static uint64_t hold_back(uintptr_t region);
    static uint64_t controller(uintptr_t region);
    static void set_controller(uintptr_t region, uint64_t field);

    // One call of this peer's entry function.
    struct EntryCall {
        uint32_t op;
        std::string name;
        uintptr_t args;
        uint64_t args_len;
        uint64_t out_capacity;
    };
    // Puts an entry function (the Windows calling convention) into this
    // peer's slot that writes each call down and answers `result` (0: the
    // request was taken). Up to four peers at a time have one.
    void answer_calls(int32_t result);
    void set_answer(int32_t result);
    std::vector<EntryCall> calls() const;

    // Writes an event as a mod does: the record of the region's next event,
    // then the next event raised, under the region lock. `length` is what
    // the record claims, by default the payload's size.
    void send(const std::string& name, const std::vector<uint8_t>& payload, int length = -1);
    static void send_raw(uintptr_t region, uint16_t sender, const std::string& name,
                         const std::vector<uint8_t>& payload, int length = -1);
    static uint64_t next_event(uintptr_t region);
    static void set_next_event(uintptr_t region, uint64_t next);

    // A speech line as a mod offers one: the "say" of an "orvix.speech"
    // event, its values in the order the event carries them.
    struct SpeechLine {
        uint64_t ped = 0;
        int32_t handle = 0;
        std::string text;
        double secs = 0;
        std::string name;
        int64_t colour = 0xFFFFFF;
        int64_t request = 0;  // 0 automatic, 1 bubble, 2 subtitle
        int64_t priority = 1;
        double size = 1;
        // Sent as the optional twelfth value when not empty.
        std::string symbol;
    };
    // The three speech commands as events of this peer.
    void say(const SpeechLine& line);
    void clear_speech(uint64_t ped, int32_t handle);
    void clear_mod_speech();

    // What the entry function records into.
    struct Entry;

private:
    uintptr_t region_;
    std::string name_;
    std::string version_;
    uint32_t slot_ = 0;
    // Shared by copies of this peer; the function stops recording when the
    // last copy goes, and then answers as an unloaded copy would.
    std::shared_ptr<Entry> entry_;
};

// Values as a mod encodes them for an event's payload or a call's arguments:
// a tag byte each (1 integer, 2 number, 3 boolean, 4 text), then its data,
// little-endian, one value after the other.
class BusValues {
public:
    BusValues& integer(int64_t v);
    BusValues& number(double v);
    BusValues& boolean(bool v);
    // A u16 length, then the bytes as given (a test may send broken UTF-8).
    BusValues& text(const std::string& s);
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    void little(uint64_t v, int n);
    std::vector<uint8_t> bytes_;
};

}  // namespace orvix::sim
