// The log: one time-stamped line at a time, to the log file in the game's
// folder and to the debugger output. Any thread may write.
#pragma once

#include <span>
#include <string_view>

#include "rt/format.h"
#include "rt/types.h"

namespace orvix::log {

// Starts the clock of the time stamps and, with a path (UTF-16, NUL at the
// end), creates the file afresh. Without a path only the debugger output is
// written. A file that was open before is closed.
void open(const u16* path);

// Where a mod's log goes: "orvix.log" for a single mod; "mods\{name}.log"
// with several, falling back on "orvix-{name}.log" (or "orvix.log" for the
// first mod); no file when `log_file` is false.
void open_for_mod(bool log_file, u32 mod_slot, std::string_view mod_name);

bool file_open();

// One entry; the text may hold line breaks and zero bytes. A line formats
// into room on the writer's stack and allocates nothing; only one longer
// than that room is formatted into texts of its own.
void write_line(std::string_view text);
// The same for a template and its arguments, formatted as the line is written.
void write_formatted(std::string_view tmpl, std::span<const fmt::Arg> args);

template <class... A>
void line(std::string_view tmpl, const A&... args) {
    if constexpr (sizeof...(A) == 0) {
        write_line(tmpl);
    } else {
        const fmt::Arg list[] = {fmt::make_arg(args)...};
        write_formatted(tmpl, list);
    }
}

// The fatal line: "orvix: FATAL: {message}\r\n", cut at 511 bytes, without
// allocating; to the debugger output first, then to the open file.
void write_fatal(std::string_view tmpl, std::span<const fmt::Arg> args);

#if ORVIX_NATIVE
void reset_for_tests();
#endif

}  // namespace orvix::log
