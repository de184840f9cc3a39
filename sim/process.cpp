#include "sim/process.h"

namespace orvix::sim {

Process& Process::get() {
    static Process* process = new Process();
    return *process;
}

void Process::install_default() {}

}  // namespace orvix::sim

// Until the module list is built the process shows no thread block.
extern "C" const void* orvix_native_peb() { return nullptr; }
