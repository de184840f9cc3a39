// The library's two exported data for the Windows checker, which is a
// program and not the DLL: the C runtime it links brings its own
// floating-point marker, so the library's rt/link_table.cpp (which defines
// one for the DLL) stays out, and the tables it holds are defined here.
// The checker fills the link table itself before the start-up runs.
#include "rt/host.h"

extern "C" {
constinit orvix::HostLink ORVIX_LINK = {
    {'O', 'R', 'V', 'X', 'L', 'N', 'K', '1'},
    orvix::kLinkVersion,
    0, 0, 0, 0, 0, 0, {}, {},
};

constinit orvix::GameTable* ORVIX_GAME_TABLE = nullptr;
}
