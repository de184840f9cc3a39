#include "runtime/events.h"

#include "rt/bus_values.h"
#include "rt/log.h"
#include "runtime/core.h"

namespace orvix::runtime {

namespace {
constexpr u8 kSpeechHostKind = 5;
}  // namespace

Vec<bus::Export> own_exports(const Runtime& rt) {
    (void)rt;
    Vec<bus::Export> out;
    // Every copy can draw the speech lines of the others.
    out.push(bus::Export{kSpeechHostKind, "speech_host", "1"});
    return out;
}

void deliver_events(Runtime& rt) {
    if (!rt.bus.joined) return;
    bus::EventBatch batch = bus::read_events(rt.bus);
    if (batch.lost != 0)
        log::line("events: {} event(s) from other mods were overwritten before this mod read them", batch.lost);
    for (const bus::Event& event : batch.events) {
        // A payload that does not decode is dropped without a word: the
        // sender is another mod, and the log is not its to fill.
        std::optional<Vec<bus::Value>> values = bus::decode(event.payload.span());
        if (!values) continue;
        // "orvix.speech" goes to the speech board once this copy has one;
        // every other name is read and dropped.
    }
}

}  // namespace orvix::runtime
