// The simulated process environment: the loaded-module list and the system
// images the library finds in it.
#pragma once

namespace orvix::sim {

class Process {
public:
    static Process& get();
    // Rebuilds the module list of a freshly started game process.
    void install_default();

private:
    Process() = default;
};

}  // namespace orvix::sim
