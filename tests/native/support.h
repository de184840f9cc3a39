// Shared helpers of the native tests: a test mod whose registration the test
// chooses, handlers built from lambdas, and the log read back as lines.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "runtime/core.h"
#include "runtime/entry.h"
#include "sim/world.h"

namespace orvix::test {

// The mod the runtime starts in a test; `on_register` runs at start-up.
struct TestMod {
    std::function<void(runtime::Registration&)> on_register;
    runtime::ModDefinition definition{};

    TestMod();
    ~TestMod();
};

template <class Base, class Fn>
class LambdaHandler : public Base {
public:
    explicit LambdaHandler(Fn fn) : fn_(std::move(fn)) {}
    Status run(runtime::Context& ctx) override { return fn_(ctx); }

private:
    Fn fn_;
};

template <class Fn>
mem::Box<runtime::ActionHandler> action(Fn fn) {
    return mem::Box<runtime::ActionHandler>(mem::boxed<LambdaHandler<runtime::ActionHandler, Fn>>(std::move(fn)));
}
template <class Fn>
mem::Box<runtime::StartHook> start_hook(Fn fn) {
    return mem::Box<runtime::StartHook>(mem::boxed<LambdaHandler<runtime::StartHook, Fn>>(std::move(fn)));
}
template <class Fn>
mem::Box<runtime::UnloadHook> unload_hook(Fn fn) {
    return mem::Box<runtime::UnloadHook>(mem::boxed<LambdaHandler<runtime::UnloadHook, Fn>>(std::move(fn)));
}

template <class Fn>
class LambdaTimer : public runtime::TimerHandler {
public:
    explicit LambdaTimer(Fn fn) : fn_(std::move(fn)) {}
    runtime::TimerAnswer run(runtime::Context& ctx, u64 now) override { return fn_(ctx, now); }

private:
    Fn fn_;
};
template <class Fn>
mem::Box<runtime::TimerHandler> timer(Fn fn) {
    return mem::Box<runtime::TimerHandler>(mem::boxed<LambdaTimer<Fn>>(std::move(fn)));
}

// The log file's lines, without their time stamps and line ends.
std::vector<std::string> log_lines(const sim::World& w, const std::string& file = "orvix.log");
// The log file's raw text.
std::string log_text(const sim::World& w, const std::string& file = "orvix.log");
// How many lines equal `line`.
int count(const std::vector<std::string>& lines, const std::string& line);
// Lines after the first one equal to `after` (all lines when empty).
std::vector<std::string> lines_after(const std::vector<std::string>& lines, const std::string& after);

i32 queue(std::string_view name);

// Puts a USER32 in the simulated process whose GetAsyncKeyState records every
// code it is asked for in `key_state_asks()` (cleared here) and answers as
// the simulator's does.
void record_key_state_asks();
std::vector<i32>& key_state_asks();

}  // namespace orvix::test
