// Fixed-width names used across the library, and the calling convention of
// every Windows and game function pointer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvix {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i8 = std::int8_t;
using i16 = std::int16_t;
using i32 = std::int32_t;
using i64 = std::int64_t;
using usize = std::size_t;
using uptr = std::uintptr_t;

}  // namespace orvix

// Windows and the game call with the Windows x64 convention. Spelling it out
// on every pointer lets the native build (SysV by default) call the simulator's
// stand-ins exactly as the DLL calls the real functions.
#define ORVIX_WINAPI __attribute__((ms_abi))

#if defined(_WIN32)
#define ORVIX_WINDOWS 1
#else
#define ORVIX_WINDOWS 0
#endif
