// Start-up from any Host text and any orvix.toml: whatever the bytes, the
// library starts (or declines for `enabled = false`, saying so), writes its
// lines and ticks without a fault, and unloads cleanly.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "runtime/core.h"
#include "rt/log.h"
#include "runtime/entry.h"
#include "sim/world.h"

namespace {

class NoOp : public orvix::runtime::ActionHandler {
public:
    orvix::Status run(orvix::runtime::Context&) override { return orvix::ok(); }
};

void register_actions(orvix::runtime::Registration& reg) {
    reg.add_action("toggle", orvix::keys::read_binding("F9").binding, orvix::mem::boxed<NoOp>());
    reg.add_action("reset_view", orvix::mem::boxed<NoOp>());
    reg.add_action("menu", orvix::mem::boxed<NoOp>());
}

const orvix::runtime::ModDefinition kMod{{"fuzz-mod", "1.0", "", "", ""}, &register_actions};

orvix::sim::World& world() {
    static orvix::sim::World* w = new orvix::sim::World();
    return *w;
}

// Whether the debugger output, which every log line reaches whatever
// `log_file` says, holds the line of a start-up switched off.
bool said_disabled(orvix::sim::World& w) {
    for (const std::string& entry : w.host().debug_output()) {
        std::string_view rest(entry);
        size_t stamp = rest.find("] ");
        if (rest.rfind("orvix: [", 0) != 0 || stamp == std::string_view::npos) continue;
        if (rest.substr(stamp + 2) == "orvix.enabled = false: not running any actions\r\n") return true;
    }
    return false;
}

}  // namespace

// The input is the Host's text, a 0xFF byte, then the file (no 0xFF: no file).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orvix::sim::World& w = world();
    // Back to a fresh copy of the runtime, keeping the simulated process:
    // rebuilding that for every input would be most of the work.
    orvix::host::set_active_link(&ORVIX_LINK);
    orvix::log::open(nullptr);  // closes the previous run's file
    orvix::runtime::reset_entry_for_tests();
    orvix::runtime::action_queue::reset_for_tests();
    orvix::log::reset_for_tests();
    orvix::host::reset_for_tests();
    std::memset(ORVIX_LINK.config_text, 0, sizeof(ORVIX_LINK.config_text));
    orvix::runtime::set_mod_for_tests(&kMod);

    const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data, 0xFF, size));
    size_t host_size = split != nullptr ? static_cast<size_t>(split - data) : size;
    std::memcpy(ORVIX_LINK.config_text, data, std::min(host_size, sizeof(ORVIX_LINK.config_text)));
    std::filesystem::path file = w.host().folder() / "orvix.toml";
    if (split != nullptr) {
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(split + 1), static_cast<std::streamsize>(size - host_size - 1));
    } else {
        std::filesystem::remove(file);
    }

    // Nothing the simulator recorded for the inputs before is kept: a long
    // run measures the library, not the records piling up.
    w.host().clear_records();
    for (int i = 0; i < 3; ++i) {
        w.host().advance_ms(16);
        w.frame();
    }
    // Nothing in the settings stops start-up but `enabled = false`, and that
    // says so: a copy that declined without the line, or ran with it, failed.
    bool running = orvix::runtime::state_tag() == orvix::runtime::StateTag::running &&
                   orvix::runtime::running() != nullptr;
    if (running == said_disabled(w)) __builtin_trap();

    orvix::i32 unloaded = orvix_unload();
    orvix::runtime::StateTag tag = orvix::runtime::state_tag();
    if (tag != orvix::runtime::StateTag::inactive || (unloaded != 0 && unloaded != 1)) __builtin_trap();
    return 0;
}
