#include "runtime/events.h"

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

}  // namespace orvix::runtime
