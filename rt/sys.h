// File helpers over the Host's file cells and the game's own imports. None
// of them logs: each reports failure through its result.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "rt/error.h"
#include "rt/host.h"
#include "rt/text.h"

namespace orvix::sys {

inline constexpr u32 kGenericRead = 0x80000000u;
inline constexpr u32 kGenericWrite = 0x40000000u;
inline constexpr u32 kCreateAlways = 2;
inline constexpr u32 kOpenExisting = 3;
inline constexpr u32 kDirectoryBit = 0x10;
inline constexpr usize kModFileLimit = 16 * 1024 * 1024;

// The folder of the game executable with its final separator; empty when it
// can't be found (paths then stay relative to the process's folder).
WText game_folder();

// The game folder, the relative path in UTF-16, and one NUL unit. An
// absolute path of 248 units or more comes in the "\\?\" form Windows needs
// for it ("\\?\X:\..." or "\\?\UNC\server\share\...", separators "\").
WText path_in_game_folder(std::string_view relative);

std::optional<Handle> open(const WText& path, u32 access, u32 disposition);
void close(Handle file);

struct Attributes {
    bool found = false;
    u32 bits = 0;
};
Attributes exists(const WText& path);
bool make_folder(const WText& path);

std::optional<Vec<u8>> read_whole_file(const WText& path, usize limit);
// Writes through "{path}.tmp" moved over the target. Only when the whole
// ".tmp" was written and MoveFileExW is missing or refuses is the target
// written directly; a ".tmp" that can't be opened or written whole leaves
// the target untouched and fails.
bool replace_file(const WText& path, std::span<const u8> bytes);

std::optional<Vec<u8>> read_mod_file(std::string_view mod, std::string_view relative);
Status write_mod_file(std::string_view mod, std::string_view relative, std::span<const u8> bytes);

#if ORVIX_NATIVE
void reset_for_tests();
#endif

}  // namespace orvix::sys
