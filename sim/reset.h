// Returns every piece of the library's own state to what a freshly mapped
// copy holds. Each module that keeps library-wide state gives a
// `reset_for_tests()` and is listed in reset.cpp.
#pragma once

namespace orvix::sim {
void reset_library_state();
}
