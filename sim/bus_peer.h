// Another framework mod in the same simulated process, as a test drives it:
// it makes or formats a bus region, holds its own slot and beats its own
// heartbeat, all by writing the region directly, the way a second copy of
// the library would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvix::sim {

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
    // One of the four words of a slot's held-key bits, and its change time.
    static uint64_t held_word(uintptr_t region, uint32_t slot, uint32_t word);
    static uint64_t held_time(uintptr_t region, uint32_t slot);

    // Writes export record `record` as a mod would, bytes as given: `name`
    // and `value` are not cut or terminated, so a test can write fields that
    // fill their whole size.
    static void write_export(uintptr_t region, uint32_t record, uint16_t owner, uint8_t kind,
                             const std::string& name, const std::string& value);
    // This peer's export in the first free record; false when none is free.
    bool publish(uint8_t kind, const std::string& name, const std::string& value);
    static uint16_t export_owner(uintptr_t region, uint32_t record);

    // Writes an event as a mod does: the record of the region's next event,
    // then the next event raised, under the region lock. `length` is what
    // the record claims, by default the payload's size.
    void send(const std::string& name, const std::vector<uint8_t>& payload, int length = -1);
    static void send_raw(uintptr_t region, uint16_t sender, const std::string& name,
                         const std::vector<uint8_t>& payload, int length = -1);
    static uint64_t next_event(uintptr_t region);
    static void set_next_event(uintptr_t region, uint64_t next);

private:
    uintptr_t region_;
    std::string name_;
    std::string version_;
    uint32_t slot_ = 0;
};

}  // namespace orvix::sim
