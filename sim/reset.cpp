#include "sim/reset.h"

#include "rt/host.h"
#include "rt/log.h"
#include "rt/sys.h"
#include "rt/win32.h"
#include "runtime/core.h"
#include "runtime/entry.h"
#include "runtime/registry.h"
#include "sim/process.h"

namespace orvix::sim {

void reset_library_state() {
    host::reset_for_tests();
    log::reset_for_tests();
    sys::reset_for_tests();
    win32::reset_for_tests();
    runtime::reset_entry_for_tests();
    runtime::action_queue::reset_for_tests();
    runtime::set_mod_for_tests(nullptr);
    Process::get().install_default();
}

}  // namespace orvix::sim
