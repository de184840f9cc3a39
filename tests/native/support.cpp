/*
 * Gives the native tests a mod to start and the log to read back. Constructing a `TestMod` makes
 * it the current one and hands its definition to the runtime; at start-up the runtime calls a
 * plain function, which passes on to the current mod's `on_register`. The log is read from the
 * simulated game folder and cut into lines that a test can compare whole. For key tests, a
 * replacement USER32 notes the asked key codes before the simulator answers.
 */
#include "tests/native/support.h"

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "sim/process.h"

namespace orvix::test {
namespace {

// `register_mod` is given a plain function, which carries no state, so the mod is found through
// this pointer.
TestMod* g_current = nullptr;

void register_current(runtime::Registration& reg) {
    if (g_current != nullptr && g_current->on_register) g_current->on_register(reg);
}

}  // namespace

TestMod::TestMod() {
    definition.identity = {"test-mod", "1.2.3", "", "", ""};
    definition.register_mod = &register_current;
    g_current = this;
    runtime::set_mod_for_tests(&definition);
}

TestMod::~TestMod() {
    runtime::set_mod_for_tests(nullptr);
    g_current = nullptr;
}

std::string log_text(const sim::World& w, const std::string& file) {
    return sim::read_file(sim::Host::get().folder() / file);
    (void)w;
}

std::vector<std::string> log_lines(const sim::World& w, const std::string& file) {
    std::string text = log_text(w, file);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        // A last line without `\r\n` still counts: `end` becomes the text's size and `at` then
        // passes it, which ends the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        // "[     0.000] " is 13 characters while the seconds fit six columns.
        size_t close = line.find("] ");
        if (!line.empty() && line[0] == '[' && close != std::string::npos) line = line.substr(close + 2);
        lines.push_back(line);
        at = end + 2;
    }
    return lines;
}

int count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

std::vector<std::string> lines_after(const std::vector<std::string>& lines, const std::string& after) {
    if (after.empty()) return lines;
    auto it = std::find(lines.begin(), lines.end(), after);
    // A missing `after` gives an empty list, the same as one found on the last line.
    if (it == lines.end()) return {};
    return std::vector<std::string>(it + 1, lines.end());
}

i32 queue(std::string_view name) { return orvix_queue_action(name.data(), name.size()); }

namespace {

std::vector<i32> g_key_state_asks;

ORVIX_WINAPI i16 asking_key_state(i32 key) {
    g_key_state_asks.push_back(key);
    return sim::user::get_async_key_state(key);
}

}  // namespace

std::vector<i32>& key_state_asks() { return g_key_state_asks; }

void record_key_state_asks() {
    g_key_state_asks.clear();
    std::shared_ptr<sim::Image> user32 =
        sim::ImageBuilder("USER32.dll")
            .function("GetAsyncKeyState", reinterpret_cast<const void*>(&asking_key_state))
            .function("GetForegroundWindow", reinterpret_cast<const void*>(&sim::user::get_foreground_window))
            .function("GetWindowThreadProcessId",
                      reinterpret_cast<const void*>(&sim::user::get_window_thread_process_id))
            .function("GetWindowLongPtrW", reinterpret_cast<const void*>(&sim::user::get_window_long_ptr_w))
            .function("SetWindowLongPtrW", reinterpret_cast<const void*>(&sim::user::set_window_long_ptr_w))
            .function("CallWindowProcW", reinterpret_cast<const void*>(&sim::user::call_window_proc_w))
            .build();
    // The old module goes first because the new one takes the same name. A failed ASSERT leaves
    // just this function, not the test that called it.
    ASSERT_TRUE(sim::Process::get().remove_module(u"USER32.dll"));
    sim::Process::get().add_module(u"USER32.dll", user32);
}

}  // namespace orvix::test
