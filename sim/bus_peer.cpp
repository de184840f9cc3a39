#include "sim/bus_peer.h"

#include <cstring>

#include "rt/bus.h"
#include "rt/host.h"
#include "sim/process.h"

namespace orvix::sim {
namespace {

template <class T>
T read(uintptr_t region, size_t offset) {
    return __atomic_load_n(reinterpret_cast<T*>(region + offset), __ATOMIC_ACQUIRE);
}
template <class T>
void write(uintptr_t region, size_t offset, T value) {
    __atomic_store_n(reinterpret_cast<T*>(region + offset), value, __ATOMIC_RELEASE);
}

}  // namespace

bool BusPeer::create_region(uintptr_t address, bool ready) {
    void* got = kernel::virtual_alloc(reinterpret_cast<void*>(address), bus::kRegionSize,
                                      kernel::kMemCommit | kernel::kMemReserve, kernel::kPageReadWrite);
    if (reinterpret_cast<uintptr_t>(got) != address) return false;
    std::memcpy(reinterpret_cast<void*>(address), bus::kMagic, 8);
    write<uint32_t>(address, bus::kVersionAt, bus::kVersion);
    write<uint32_t>(address, bus::kSizeAt, static_cast<uint32_t>(bus::kRegionSize));
    write<uint64_t>(address, bus::kNextEventAt, 1);
    if (ready) set_ready(address);
    return true;
}

void BusPeer::set_ready(uintptr_t region) { write<uint32_t>(region, bus::kReadyAt, 1); }

BusPeer::BusPeer(uintptr_t region, std::string name, std::string version)
    : region_(region), name_(std::move(name)), version_(std::move(version)) {}

bool BusPeer::join(uint64_t now_ms) {
    host::LockGuard guard(reinterpret_cast<u64*>(region_ + bus::kLockAt));
    for (uint32_t i = 0; i < bus::kSlotCount; ++i) {
        if (slot_generation(region_, i) != 0) continue;
        occupy(i, 1, now_ms);
        return true;
    }
    return false;
}

void BusPeer::occupy(uint32_t slot, uint32_t generation, uint64_t heartbeat_ms) {
    slot_ = slot;
    size_t base = bus::slot_offset(slot);
    std::memset(reinterpret_cast<void*>(region_ + base), 0, bus::kNameSize);
    std::memcpy(reinterpret_cast<void*>(region_ + base), name_.data(),
                std::min(name_.size(), bus::kNameSize - 1));
    std::memset(reinterpret_cast<void*>(region_ + base + bus::kVersionTextAt), 0, bus::kVersionTextSize);
    std::memcpy(reinterpret_cast<void*>(region_ + base + bus::kVersionTextAt), version_.data(),
                std::min(version_.size(), bus::kVersionTextSize - 1));
    write<uint64_t>(region_, base + bus::kHeartbeatAt, heartbeat_ms);
    write<uint32_t>(region_, base + bus::kGenerationAt, generation);
}

void BusPeer::heartbeat(uint64_t now_ms) {
    write<uint64_t>(region_, bus::slot_offset(slot_) + bus::kHeartbeatAt, now_ms);
}

std::string BusPeer::slot_name(uintptr_t region, uint32_t slot) {
    const char* p = reinterpret_cast<const char*>(region + bus::slot_offset(slot));
    return std::string(p, strnlen(p, bus::kNameSize));
}

uint32_t BusPeer::slot_generation(uintptr_t region, uint32_t slot) {
    return read<uint32_t>(region, bus::slot_offset(slot) + bus::kGenerationAt);
}

uint64_t BusPeer::slot_heartbeat(uintptr_t region, uint32_t slot) {
    return read<uint64_t>(region, bus::slot_offset(slot) + bus::kHeartbeatAt);
}

uint64_t BusPeer::held_word(uintptr_t region, uint32_t slot, uint32_t word) {
    return read<uint64_t>(region, bus::held_offset(slot) + 8 * word);
}

uint64_t BusPeer::held_time(uintptr_t region, uint32_t slot) {
    return read<uint64_t>(region, bus::held_offset(slot) + 0x20);
}

void BusPeer::write_export(uintptr_t region, uint32_t record, uint16_t owner, uint8_t kind,
                           const std::string& name, const std::string& value) {
    size_t base = bus::export_offset(record);
    std::memset(reinterpret_cast<void*>(region + base), 0, bus::kExportSize);
    *reinterpret_cast<uint8_t*>(region + base + bus::kExportKindAt) = kind;
    std::memcpy(reinterpret_cast<void*>(region + base + bus::kExportNameAt), name.data(),
                std::min(name.size(), bus::kExportNameSize));
    std::memcpy(reinterpret_cast<void*>(region + base + bus::kExportValueAt), value.data(),
                std::min(value.size(), bus::kExportValueSize));
    write<uint16_t>(region, base, owner);
}

bool BusPeer::publish(uint8_t kind, const std::string& name, const std::string& value) {
    host::LockGuard guard(reinterpret_cast<u64*>(region_ + bus::kLockAt));
    for (uint32_t r = 0; r < bus::kExportCount; ++r) {
        if (export_owner(region_, r) != 0) continue;
        write_export(region_, r, static_cast<uint16_t>(slot_ + 1), kind, name, value);
        return true;
    }
    return false;
}

uint16_t BusPeer::export_owner(uintptr_t region, uint32_t record) {
    return read<uint16_t>(region, bus::export_offset(record));
}

void BusPeer::send(const std::string& name, const std::vector<uint8_t>& payload, int length) {
    send_raw(region_, static_cast<uint16_t>(slot_ + 1), name, payload, length);
}

void BusPeer::send_raw(uintptr_t region, uint16_t sender, const std::string& name,
                       const std::vector<uint8_t>& payload, int length) {
    host::LockGuard guard(reinterpret_cast<u64*>(region + bus::kLockAt));
    uint64_t seq = next_event(region);
    size_t base = bus::event_offset(seq);
    std::memset(reinterpret_cast<void*>(region + base), 0, bus::kEventSize);
    write<uint64_t>(region, base, seq);
    write<uint16_t>(region, base + bus::kEventSenderAt, sender);
    write<uint16_t>(region, base + bus::kEventLengthAt,
                    static_cast<uint16_t>(length < 0 ? payload.size() : static_cast<size_t>(length)));
    std::memcpy(reinterpret_cast<void*>(region + base + bus::kEventNameAt), name.data(),
                std::min(name.size(), bus::kEventNameSize));
    if (!payload.empty())
        std::memcpy(reinterpret_cast<void*>(region + base + bus::kEventPayloadAt), payload.data(),
                    std::min(payload.size(), bus::kEventSize - bus::kEventPayloadAt));
    write<uint64_t>(region, bus::kNextEventAt, seq + 1);
}

uint64_t BusPeer::next_event(uintptr_t region) { return read<uint64_t>(region, bus::kNextEventAt); }
void BusPeer::set_next_event(uintptr_t region, uint64_t next) { write<uint64_t>(region, bus::kNextEventAt, next); }

}  // namespace orvix::sim
