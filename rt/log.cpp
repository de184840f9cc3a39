#include "rt/log.h"

#include <atomic>

#include "rt/host.h"
#include "rt/sys.h"
#include "rt/text.h"

namespace orvix::log {
namespace {

struct State {
    u64 lock_word;
    bool file_open;
    Handle file;
    u64 start_ms;
};
constinit State g_log{0, false, nullptr, 0};

// What the debugger output puts before every line.
constexpr std::string_view kDebugPrefix = "orvix: ";
// The room of one line: most lines are a tenth of it.
constexpr usize kLineRoom = 512;
// The thread that holds the lock while it formats and writes a line, so that
// a fatal error raised there (memory ran out) still reaches the file instead
// of waiting for a lock its own thread holds.
constinit std::atomic<u32> g_writer{0};

class WriterGuard {
public:
    WriterGuard() : lock_(&g_log.lock_word) { g_writer.store(host::thread_id(), std::memory_order_relaxed); }
    ~WriterGuard() { g_writer.store(0, std::memory_order_relaxed); }

private:
    host::LockGuard lock_;
};

void write_file_bytes(const char* bytes, usize n) {
    u32 done = 0;
    i32 ok = host::cell<host_fn::ReadWrite>(Cell::write_file)(g_log.file, const_cast<char*>(bytes),
                                                              static_cast<u32>(n), &done, nullptr);
    if (ok != 0 && done == n && n <= 0xFFFFFFFFu) {
        host::cell<host_fn::HandleOp>(Cell::flush_file)(g_log.file);
        return;
    }
    // A failed write closes the file for the rest of the run: a disk that
    // comes back later does not get half a log.
    host::cell<host_fn::HandleOp>(Cell::close_handle)(g_log.file);
    g_log.file_open = false;
    g_log.file = nullptr;
}

}  // namespace

void open(const u16* path) {
    if (!host::available()) return;
    host::LockGuard guard(&g_log.lock_word);
    g_log.start_ms = host::clock_ms();
    // Without a path the file that was open is closed all the same: the
    // caller asked for the debugger output alone.
    Handle h = nullptr;
    if (path != nullptr)
        h = host::cell<host_fn::CreateFile>(Cell::create_file)(path, sys::kGenericWrite, 7, nullptr,
                                                                sys::kCreateAlways, 0x80, nullptr);
    if (g_log.file_open) host::cell<host_fn::HandleOp>(Cell::close_handle)(g_log.file);
    bool opened = h != nullptr && h != reinterpret_cast<Handle>(~uptr{0});
    g_log.file_open = opened;
    g_log.file = opened ? h : nullptr;
}

void open_for_mod(bool log_file, u32 mod_slot, std::string_view mod_name) {
    if (!log_file) {
        open(nullptr);
        return;
    }
    host::ModSlot slot = host::mod_slot(mod_slot);
    if (slot.count <= 1) {
        open(sys::path_in_game_folder("orvix.log").data());
        return;
    }
    (void)sys::make_folder(sys::path_in_game_folder("mods"));
    open(sys::path_in_game_folder(fmt::format("mods\\{}.log", mod_name)).data());
    if (file_open()) return;
    if (slot.index != 0) {
        open(sys::path_in_game_folder(fmt::format("orvix-{}.log", mod_name)).data());
    } else {
        open(sys::path_in_game_folder("orvix.log").data());
    }
}

bool file_open() {
    if (!host::available()) return false;
    host::LockGuard guard(&g_log.lock_word);
    return g_log.file_open;
}

void write_line(std::string_view text) {
    const fmt::Arg args[] = {fmt::make_arg(text)};
    write_formatted("{}", args);
}

void write_formatted(std::string_view tmpl, std::span<const fmt::Arg> args) {
    if (!host::available()) return;
    // The debugger copy's prefix, then the line as the file gets it, then
    // room for the copy's closing zero. On the stack rather than in the log:
    // the copy goes out after the lock is given back.
    char room[kLineRoom];
    __builtin_memcpy(room, kDebugPrefix.data(), kDebugPrefix.size());
    char* const at = room + kDebugPrefix.size();
    fmt::FixedSink fixed(at, kLineRoom - kDebugPrefix.size() - 1);
    Text longer;
    std::string_view line;
    {
        WriterGuard guard;
        u64 now = host::clock_ms();
        u64 elapsed = now > g_log.start_ms ? now - g_log.start_ms : 0;
        auto write = [&](fmt::Sink& s) {
            fmt::format_to(s, "[{:>6}.{:03}] ", elapsed / 1000, elapsed % 1000);
            fmt::vformat(s, tmpl, args);
            s.put("\r\n");
        };
        fmt::Sink s = fixed.sink();
        write(s);
        if (!fixed.overflowed()) {
            line = fixed.view();
        } else {
            // A line longer than the room, as every line was written before.
            longer.reserve(2 * kLineRoom);
            fmt::Sink t = fmt::text_sink(longer);
            write(t);
            line = longer.view();
        }
        if (g_log.file_open) write_file_bytes(line.data(), line.size());
    }
    if (line.data() == at) {
        // Zero bytes left out where the line stands, which only ever moves
        // bytes towards its start.
        char* end = at;
        for (char c : line)
            if (c != '\0') *end++ = c;
        *end = '\0';
        host::debug_print(room);
        return;
    }
    Text debug;
    debug.reserve(line.size() + kDebugPrefix.size() + 1);
    debug.append(kDebugPrefix);
    for (char c : line)
        if (c != '\0') debug.push(c);
    debug.push('\0');
    host::debug_print(debug.data());
}

void write_fatal(std::string_view tmpl, std::span<const fmt::Arg> args) {
    if (!host::available()) return;
    char buffer[512];
    fmt::FixedSink fixed(buffer, sizeof(buffer) - 1);
    fmt::Sink s = fixed.sink();
    s.put("orvix: FATAL: ");
    fmt::vformat(s, tmpl, args);
    s.put("\r\n");
    usize n = fixed.size();
    buffer[n] = '\0';
    host::debug_print(buffer);
    auto write = [&] {
        if (!g_log.file_open) return;
        u32 done = 0;
        host::cell<host_fn::ReadWrite>(Cell::write_file)(g_log.file, buffer, static_cast<u32>(n), &done, nullptr);
        host::cell<host_fn::HandleOp>(Cell::flush_file)(g_log.file);
    };
    if (g_writer.load(std::memory_order_relaxed) == host::thread_id()) {
        write();
        return;
    }
    host::LockGuard guard(&g_log.lock_word);
    write();
}

#if ORVIX_NATIVE
void reset_for_tests() {
    g_log = State{0, false, nullptr, 0};
    g_writer.store(0);
}
#endif

}  // namespace orvix::log
