/*
 * Ends the process with a message. The three entry points pack their values into a stack array and
 * pass it with a template to `die`, which wraps location and message in one custom argument, gives
 * that to the log and aborts through the host.
 */
#include "rt/fatal.h"

#include "rt/format.h"
#include "rt/host.h"
#include "rt/log.h"

namespace orvix::fatal {
namespace {

[[noreturn]] void die(Location where, std::string_view tmpl, std::span<const fmt::Arg> message_args) {
    // "panicked at {file}:{line}:{col}:\n{message}", the message itself formatted
    // into the same fixed buffer by the log's fatal path.
    struct Message {
        Location where;
        std::string_view tmpl;
        // Views into the caller's frame, which stays valid because `die` never returns.
        std::span<const fmt::Arg> args;
    } m{where, tmpl, message_args};
    fmt::Arg a{};
    a.kind = fmt::Arg::Kind::custom;
    a.custom.value = &m;
    // Captures nothing, so it converts to a plain function pointer; its data arrives through `p`.
    a.custom.fn = [](fmt::Sink& out, const fmt::Spec&, const void* p) {
        const Message& msg = *static_cast<const Message*>(p);
        fmt::format_to(out, "panicked at {}:{}:{}:\n", std::string_view(msg.where.file), msg.where.line,
                       msg.where.column);
        fmt::vformat(out, msg.tmpl, msg.args);
    };
    const fmt::Arg list[] = {a};
    // Without a host the message is skipped, but the abort still runs.
    if (host::available()) log::write_fatal("{}", list);
    host::abort();
}

}  // namespace

void panic_at(Location where, std::string_view message) {
    fmt::Arg a = fmt::make_arg(message);
    const fmt::Arg list[] = {a};
    // The message goes in as an argument, not as the template, so braces in a quoted condition
    // print as they are.
    die(where, "{}", list);
}

void panic_index(Location where, usize index, usize len) {
    // Length first, to match the order of the placeholders.
    const fmt::Arg list[] = {fmt::make_arg(len), fmt::make_arg(index)};
    die(where, "index out of bounds: the len is {} but the index is {}", list);
}

void panic_alloc(usize size) {
    const fmt::Arg list[] = {fmt::make_arg(size)};
    die(ORVIX_HERE, "memory allocation of {} bytes failed", list);
}

}  // namespace orvix::fatal
