// The event ring read over any region bytes another mod may have left:
// any next-event number and read position, records whose sequence matches,
// lags behind or lies ahead, any sender, any claimed length, names without
// their zero. The reader takes exactly the events of the window the layout
// gives, each as the record holds it, counts what the ring overwrote, moves
// its position to the next event, and never reads outside the region; each
// payload then goes through the value decoder, as the tick delivers it.
//
// The input: the next event (8 bytes), a number and a byte of flags that
// place the read position, names for mod slots 0 to 3 (8 bytes each), then
// records: ring position, flags, sender, length, name length and name,
// payload length and payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "rt/bus.h"
#include "rt/bus_values.h"
#include "rt/fatal.h"
#include "sim/world.h"
#include "tests/fuzz/input.h"

using namespace orvix;
using fuzz::Input;

namespace {

// The layout as every mod of a process writes it.
constexpr size_t kRegionSize = 0x40000;
constexpr size_t kNextEventAt = 0x20;
constexpr size_t kSlotsAt = 0x40;
constexpr size_t kSlotSize = 88;
constexpr size_t kRingAt = 0x17640;
constexpr size_t kRecordSize = 512;
constexpr uint64_t kRing = 256;
constexpr size_t kPayloadAt = 0x40;
constexpr size_t kPayloadMax = 448;


uint8_t* region() {
    static uint8_t* r = static_cast<uint8_t*>(std::aligned_alloc(4096, kRegionSize));
    return r;
}

template <class T>
T at(size_t offset) {
    T v;
    std::memcpy(&v, region() + offset, sizeof v);
    return v;
}

std::string_view field(size_t offset, size_t size) {
    const char* p = reinterpret_cast<const char*>(region() + offset);
    size_t n = 0;
    while (n < size && p[n] != 0) ++n;
    return {p, n};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static sim::World world;
    host::set_active_link(&ORVIX_LINK);
    world.host().clear_records();
    // Only the parts a previous input wrote need clearing.
    static std::vector<size_t> written;
    static bool first = true;
    if (first) {
        std::memset(region(), 0, kRegionSize);
        first = false;
    }
    for (size_t offset : written) std::memset(region() + offset, 0, kRecordSize);
    written.clear();
    std::memset(region(), 0, kSlotsAt + 4 * kSlotSize);

    Input in{data, size};
    uint64_t next = in.take(8);
    uint64_t d = in.take(8);
    uint8_t flags = static_cast<uint8_t>(in.take(1));
    uint64_t read = (flags & 1) ? next - d % 1024 : (flags & 2) ? next + d % 8 : d;
    for (size_t s = 0; s < 4; ++s) in.bytes(region() + kSlotsAt + kSlotSize * s, 8);
    std::memcpy(region() + kNextEventAt, &next, 8);

    while (in.left > 0) {
        uint8_t pos = static_cast<uint8_t>(in.take(1));
        uint8_t how = static_cast<uint8_t>(in.take(1));
        size_t base = kRingAt + kRecordSize * pos;
        written.push_back(base);
        // The newest sequence number that lands here, one lap older, or one
        // that is not due yet.
        uint64_t newest = next - 1 - ((next - 1 - pos) % kRing);
        uint64_t seq = (how & 3) == 0 ? newest : (how & 3) == 1 ? newest - kRing : next + pos;
        std::memcpy(region() + base, &seq, 8);
        uint16_t sender = static_cast<uint16_t>(in.take(2));
        uint16_t length = static_cast<uint16_t>(in.take(2));
        std::memcpy(region() + base + 0x08, &sender, 2);
        std::memcpy(region() + base + 0x0A, &length, 2);
        size_t name_length = in.take(1) % 49;
        in.bytes(region() + base + 0x10, name_length);
        size_t payload_length = in.take(1);
        if (how & 4) payload_length = payload_length * 2;
        in.bytes(region() + base + kPayloadAt, payload_length < kPayloadMax ? payload_length : kPayloadMax);
    }

    bus::Membership m;
    m.joined = (flags & 0x80) == 0;
    m.region = reinterpret_cast<uptr>(region());
    m.event_read = read;
    bus::EventBatch batch = bus::read_events(m);
    if (!m.joined) {
        ORVIX_VERIFY(batch.events.empty() && batch.lost == 0 && m.event_read == read);
        return 0;
    }

    // The window: the newest 256 at most, the rest counted as lost; nothing
    // when the read position is not behind.
    uint64_t start = read;
    uint64_t lost = 0;
    if (next > read && next - read > kRing) {
        start = next - kRing;
        lost = start - read;
    }
    ORVIX_VERIFY(batch.lost == lost);
    ORVIX_VERIFY(m.event_read == next);
    size_t i = 0;
    for (uint64_t s = start; s < next; ++s) {
        size_t base = kRingAt + kRecordSize * (s % kRing);
        if (at<uint64_t>(base) != s) continue;
        ORVIX_VERIFY(i < batch.events.size());
        const bus::Event& e = batch.events[i++];
        uint16_t sender = at<uint16_t>(base + 0x08);
        std::string_view sender_name = sender >= 1 && sender <= 64 ? field(kSlotsAt + kSlotSize * (sender - 1), 48) : "";
        ORVIX_VERIFY(e.sender.view() == sender_name);
        ORVIX_VERIFY(e.name.view() == field(base + 0x10, 48));
        size_t length = at<uint16_t>(base + 0x0A);
        if (length > kPayloadMax) length = kPayloadMax;
        ORVIX_VERIFY(e.payload.size() == length);
        ORVIX_VERIFY(length == 0 || std::memcmp(e.payload.data(), region() + base + kPayloadAt, length) == 0);
        (void)bus::decode(e.payload.span());
    }
    ORVIX_VERIFY(i == batch.events.size());
    return 0;
}
