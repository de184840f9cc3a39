// The exported data: the Host link table (first in the writable data), the
// Game table slot and the toolchain's floating-point marker.
#include "rt/host.h"

extern "C" {

#if ORVIX_WINDOWS
__attribute__((section(".data.orvix_link"), used))
#endif
constinit orvix::HostLink ORVIX_LINK = {
    {'O', 'R', 'V', 'X', 'L', 'N', 'K', '1'},
    orvix::kLinkVersion,
    0, 0, 0, 0, 0, 0, {}, {},
};

constinit orvix::GameTable* ORVIX_GAME_TABLE = nullptr;

#if ORVIX_WINDOWS
constinit int _fltused = 0x9875;
#endif
}
