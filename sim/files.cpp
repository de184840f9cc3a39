/*
 * Answers Windows file calls from the POSIX file system. Each path first goes through the Host's
 * translation, and a refused path fails the call before the disk is touched. Deleting and moving
 * also count the attempt and ask the Host for an injected fault before they look at their paths.
 */
#include "sim/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "sim/host.h"

namespace orvix::sim::files {
namespace {

// The path as Windows would take it, or nothing where it refuses the path
// (too long without the "\\?\" prefix, or malformed with it).
std::optional<std::string> posix(const uint16_t* path, size_t plain_limit = Host::kMaxPath) {
    return Host::posix_for_call(reinterpret_cast<const char16_t*>(path), plain_limit);
}

constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;
// A search here yields one entry at most and holds no state, so one fixed value serves as the
// handle of every search.
constexpr uintptr_t kFindHandle = 0x5EA7C400;

}  // namespace

Calls& calls() {
    static Calls c;
    return c;
}

ORVIX_WINAPI uint32_t get_file_attributes(const uint16_t* path) {
    std::optional<std::string> p = posix(path);
    struct stat st {};
    if (!p || ::stat(p->c_str(), &st) != 0) return kInvalidAttributes;
    // The Windows attribute bits: 0x10 for a directory, 0x80 for a normal file.
    return S_ISDIR(st.st_mode) ? 0x10u : 0x80u;
}

ORVIX_WINAPI int32_t create_directory(const uint16_t* path, void*) {
    // Windows allows a plain directory path less length than a file path, hence the separate
    // limit.
    std::optional<std::string> p = posix(path, Host::kMaxDirectoryPath);
    return p && ::mkdir(p->c_str(), 0755) == 0 ? 1 : 0;
}

ORVIX_WINAPI int32_t delete_file(const uint16_t* path) {
    calls().remove++;
    if (Host::get().file_call_fails(Host::FileCall::delete_file)) return 0;
    std::optional<std::string> p = posix(path);
    return p && ::unlink(p->c_str()) == 0 ? 1 : 0;
}

ORVIX_WINAPI int32_t move_file_ex(const uint16_t* from, const uint16_t* to, uint32_t flags) {
    calls().move++;
    if (Host::get().file_call_fails(Host::FileCall::move_file)) return 0;
    std::optional<std::string> source = posix(from);
    std::optional<std::string> target = posix(to);
    if (!source || !target) return 0;
    struct stat st {};
    // Bit 0 is MOVEFILE_REPLACE_EXISTING. POSIX rename replaces an existing file silently, so
    // without the bit an existing target has to be refused here.
    if ((flags & 1u) == 0 && ::stat(target->c_str(), &st) == 0) return 0;
    return std::rename(source->c_str(), target->c_str()) == 0 ? 1 : 0;
}

ORVIX_WINAPI void* find_first_file(const uint16_t* path, void* find_data) {
    calls().find_first++;
    std::optional<std::string> p = posix(path);
    struct stat st {};
    if (!p || ::stat(p->c_str(), &st) != 0) return reinterpret_cast<void*>(~uintptr_t{0});
    // WIN32_FIND_DATAW: attributes at 0, size high at 0x1C, size low at 0x20.
    auto* bytes = static_cast<uint8_t*>(find_data);
    // Clears the whole structure, so the fields not set below, names and times among them, read as
    // zero.
    std::memset(bytes, 0, 592);
    uint32_t attributes = S_ISDIR(st.st_mode) ? 0x10u : 0x80u;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    // A 5 GiB file gives high 1 and low 0x40000000.
    uint32_t high = static_cast<uint32_t>(size >> 32);
    uint32_t low = static_cast<uint32_t>(size);
    std::memcpy(bytes, &attributes, 4);
    std::memcpy(bytes + 0x1C, &high, 4);
    std::memcpy(bytes + 0x20, &low, 4);
    return reinterpret_cast<void*>(kFindHandle);
}

ORVIX_WINAPI int32_t find_next_file(void*, void*) { return 0; }

ORVIX_WINAPI int32_t find_close(void* find) { return reinterpret_cast<uintptr_t>(find) == kFindHandle ? 1 : 0; }

}  // namespace orvix::sim::files
