// Operating-system functions found at run time: the library has no import
// table. Modules are found in the process's loaded-module list, exports by
// reading PE images in memory; nothing here calls the system's own look-up
// functions, and nothing here writes to the log.
#pragma once

#include <atomic>
#include <optional>
#include <string_view>

#include "rt/host.h"
#include "rt/types.h"

namespace orvix::win32 {

// Every caller that can't get the Win32 block fails its own operation with
// this text.
inline constexpr std::string_view kUnavailable = "host Win32 APIs unavailable";

// The process environment block: `gs:[0x60]` on Windows; the native build
// links a seam that the simulator provides.
const void* current_peb();

// `name` is ASCII; matching folds A-Z only. Never loads anything.
std::optional<uptr> find_module(std::string_view name);
// `name` must equal an exported name exactly; forwarders are followed up to
// a depth of 5 (the fifth hop fails). Every table, name, forwarder text and
// function the image gives must lie inside its SizeOfImage, else nothing.
std::optional<uptr> find_export(uptr base, std::string_view name, u32 depth = 0);
// What the image at `base` imports from `module` (ASCII, matched ignoring
// case) by `ordinal`: the import address table's cell for it, as the loader
// filled it. Nothing when the image's headers or its import directory do
// not read, or lead outside the image.
std::optional<u64> find_import(uptr base, std::string_view module, u16 ordinal);
// `kernelbase.dll` first, then `kernel32.dll`.
std::optional<uptr> find_kernel_function(std::string_view name);

namespace fn {
using VirtualAlloc = void* ORVIX_WINAPI (*)(void* address, u64 size, u32 type, u32 protect);
using VirtualFree = i32 ORVIX_WINAPI (*)(void* address, u64 size, u32 type);
using VirtualProtect = i32 ORVIX_WINAPI (*)(void* address, u64 size, u32 protect, u32* old_protect);
using FlushInstructionCache = i32 ORVIX_WINAPI (*)(void* process, const void* address, u64 size);
using GetCurrentProcess = void* ORVIX_WINAPI (*)();
using GetCurrentProcessId = u32 ORVIX_WINAPI (*)();
using GetAsyncKeyState = i16 ORVIX_WINAPI (*)(i32 key);
using GetForegroundWindow = void* ORVIX_WINAPI (*)();
using GetWindowThreadProcessId = u32 ORVIX_WINAPI (*)(void* window, u32* process_id);
using GetWindowLongPtrW = i64 ORVIX_WINAPI (*)(void* window, i32 index);
using SetWindowLongPtrW = i64 ORVIX_WINAPI (*)(void* window, i32 index, i64 value);
using CallWindowProcW = i64 ORVIX_WINAPI (*)(void* proc, void* window, u32 msg, u64 wparam, i64 lparam);
using VirtualQueryEx = u64 ORVIX_WINAPI (*)(void* process, const void* address, void* info, u64 size);
using GetFileAttributesW = u32 ORVIX_WINAPI (*)(const u16* path);
using CreateDirectoryW = i32 ORVIX_WINAPI (*)(const u16* path, void* security);
using DeleteFileW = i32 ORVIX_WINAPI (*)(const u16* path);
using MoveFileExW = i32 ORVIX_WINAPI (*)(const u16* from, const u16* to, u32 flags);
using FindFirstFileW = void* ORVIX_WINAPI (*)(const u16* path, void* find_data);
using FindClose = i32 ORVIX_WINAPI (*)(void* find);
using GetModuleHandleExW = i32 ORVIX_WINAPI (*)(u32 flags, const void* name_or_address, void** module);
}  // namespace fn

struct Block {
    fn::VirtualAlloc virtual_alloc;
    fn::VirtualFree virtual_free;
    fn::VirtualProtect virtual_protect;
    fn::FlushInstructionCache flush_instruction_cache;
    fn::GetCurrentProcess get_current_process;
    fn::GetCurrentProcessId get_current_process_id;
    fn::GetAsyncKeyState get_async_key_state;
    fn::GetForegroundWindow get_foreground_window;
    fn::GetWindowThreadProcessId get_window_thread_process_id;
    fn::GetWindowLongPtrW get_window_long_ptr;
    fn::SetWindowLongPtrW set_window_long_ptr;
    fn::CallWindowProcW call_window_proc;
    // Taken when the system has it, never needed for the block: without it
    // this copy only stays unpinned.
    fn::GetModuleHandleExW get_module_handle_ex;
};

// Resolved once, on first use, by exactly one thread; null when it can't be
// built (then never tried again).
const Block* block();

// Pins the module this copy of the library was loaded as, the first time it
// is asked with a system that can: FreeLibrary no longer unmaps it, so that
// a jump we leave in the game's code never leads into freed memory. A copy
// mapped by hand rather than by the loader can't be pinned; its Host must
// keep it, and the refusal is left at that.
void pin_own_module(const Block& system);

// One of the twelve functions the game imports itself, read out of the
// game's import cells (Game table, or the built-in list of the measured
// build). Host unavailable, unknown name, or a zero cell: nothing.
std::optional<uptr> game_import_slot(std::string_view name);

// A caller's own memory of one game import: 0 not looked up, 1 unavailable,
// otherwise the address. While the Host is unavailable it stays untouched.
class ImportCache {
public:
    template <class Fn>
    Fn get(std::string_view name) {
        return reinterpret_cast<Fn>(resolve(name));
    }

private:
    uptr resolve(std::string_view name);
    std::atomic<uptr> word_{0};
};

struct Region {
    enum class State : u8 { committed, not_committed, undetermined };
    u64 base = 0;
    u64 size = 0;
    u32 protect = 0;
    State state = State::undetermined;
};
Region query_region(uptr address);

#if ORVIX_NATIVE
// Back to the state of a freshly mapped library: block untried, caches empty.
void reset_for_tests();
#endif

}  // namespace orvix::win32
