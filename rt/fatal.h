// Broken invariants end the process. The message goes to the debugger
// output and the open log as "orvix: FATAL: panicked at {file}:{line}:{col}:\n{message}",
// then the Host's abort cell ends the process.
#pragma once

#if !defined(__clang__)
#include <source_location>
#endif
#include <string_view>

#include "rt/types.h"

namespace orvix::fatal {

struct Location {
    const char* file;
    u32 line;
    u32 column;
};

[[noreturn]] void panic_at(Location where, std::string_view message);
[[noreturn]] void panic_index(Location where, usize index, usize len);
[[noreturn]] void panic_alloc(usize size);

}  // namespace orvix::fatal

// The column of the check: clang has a builtin, GCC only std::source_location.
#if defined(__clang__)
#define ORVIX_COLUMN() __builtin_COLUMN()
#else
#define ORVIX_COLUMN() std::source_location::current().column()
#endif

#define ORVIX_HERE                                                          \
    (::orvix::fatal::Location{__FILE__, static_cast<::orvix::u32>(__LINE__), \
                              static_cast<::orvix::u32>(ORVIX_COLUMN())})

#define ORVIX_VERIFY(cond)                                                   \
    do {                                                                     \
        if (!(cond)) [[unlikely]]                                            \
            ::orvix::fatal::panic_at(ORVIX_HERE, "assertion failed: " #cond); \
    } while (0)

#define ORVIX_VERIFY_MSG(cond, msg)                          \
    do {                                                     \
        if (!(cond)) [[unlikely]]                            \
            ::orvix::fatal::panic_at(ORVIX_HERE, (msg));     \
    } while (0)

#define ORVIX_VERIFY_INDEX(index, len)                                        \
    do {                                                                      \
        if ((index) >= (len)) [[unlikely]]                                    \
            ::orvix::fatal::panic_index(ORVIX_HERE, (index), (len));          \
    } while (0)
