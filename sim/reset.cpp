/*
 * Runs the modules' own resets one after another, then has the simulated process install its
 * defaults. The order is part of the contract: resets that free memory need the Host's links, so
 * the host reset comes after theirs.
 */
#include "sim/reset.h"

#include "freecam/game_side.h"
#include "freecam/mouse.h"
#include "freecam/render.h"
#include "rt/bus.h"
#include "rt/host.h"
#include "rt/log.h"
#include "rt/pad.h"
#include "rt/sys.h"
#include "rt/win32.h"
#include "runtime/core.h"
#include "runtime/entry.h"
#include "runtime/ui/i18n.h"
#include "runtime/ui/menu.h"
#include "runtime/movie/movie_host.h"
#include "runtime/registry.h"
#include "sim/process.h"

namespace orvix::sim {

void reset_library_state() {
    // What owns memory goes back to the Host's allocator first, while the
    // link table still leads there.
    runtime::reset_entry_for_tests();
    runtime::action_queue::reset_for_tests();
    runtime::set_mod_for_tests(nullptr);
    runtime::i18n::reset_for_tests();
    runtime::movie::reset_for_tests();
    runtime::reset_menus_for_tests();
    log::reset_for_tests();
    sys::reset_for_tests();
    win32::reset_for_tests();
    bus::reset_for_tests();
    pad::reset_for_tests();
    freecam::mouse::reset_for_tests();
    freecam::reset_game_side_for_tests();
    freecam::reset_render_for_tests();
    host::reset_for_tests();
    // Comes last, so the process gets its defaults once the library's resets have finished with
    // the old setup.
    Process::get().install_default();
}

}  // namespace orvix::sim
