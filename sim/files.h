// The game's own file imports, over POSIX, for the simulated game image's
// import cells (paths as the simulated Host maps them).
#pragma once

#include <cstdint>

#include "rt/types.h"

namespace orvix::sim::files {

ORVIX_WINAPI uint32_t get_file_attributes(const uint16_t* path);
ORVIX_WINAPI int32_t create_directory(const uint16_t* path, void* security);
ORVIX_WINAPI int32_t delete_file(const uint16_t* path);
ORVIX_WINAPI int32_t move_file_ex(const uint16_t* from, const uint16_t* to, uint32_t flags);
ORVIX_WINAPI void* find_first_file(const uint16_t* path, void* find_data);
ORVIX_WINAPI int32_t find_next_file(void* find, void* find_data);
ORVIX_WINAPI int32_t find_close(void* find);

// Counters the tests read. DeleteFileW and MoveFileExW fail as the Host's
// file faults say (Host::fail_file_call), having done nothing.
struct Calls {
    uint64_t find_first = 0;
    uint64_t move = 0;
    uint64_t remove = 0;
};
Calls& calls();

}  // namespace orvix::sim::files
