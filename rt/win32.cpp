#include "rt/win32.h"

#include "rt/ascii.h"

#include <new>

#include "rt/once.h"
#include "rt/pe.h"
#include "rt/utf.h"

#if ORVIX_NATIVE
// The simulator's process environment stands in for the thread block.
extern "C" const void* orvix_native_peb();
#endif

namespace orvix::win32 {
namespace {

// Where the loader keeps its module list, relative to the structures the
// system documents: PEB.Ldr, PEB_LDR_DATA.InMemoryOrderModuleList, and the
// fields of LDR_DATA_TABLE_ENTRY seen from its InMemoryOrderLinks.
constexpr uptr kPebLoaderData = 0x18;
constexpr uptr kLoaderMemoryOrderList = 0x20;
// The list links point into the middle of an entry, 0x10 past its start, so these offsets are the
// 64-bit structure's own less 0x10: DllBase at 0x30 becomes 0x20, and BaseDllName at 0x58 becomes
// 0x48 with its buffer pointer 8 bytes on.
constexpr uptr kLinkDllBase = 0x20;
constexpr uptr kLinkBaseNameLength = 0x48;
constexpr uptr kLinkBaseNameBuffer = 0x50;
// A damaged or cyclic list must not keep the walk going for ever.
constexpr u32 kMaxModuleLinks = 4096;

// The export directory's fields.
constexpr uptr kExportFunctionCount = 0x14;
constexpr uptr kExportNameCount = 0x18;
constexpr uptr kExportFunctions = 0x1C;
constexpr uptr kExportNames = 0x20;
constexpr uptr kExportOrdinals = 0x24;
// A forwarder that has gone round more hops than this is taken as a loop.
constexpr u32 kMaxForwarderDepth = 5;
constexpr usize kMaxForwarderText = 256;
// The directory's fields, from its flags to AddressOfNameOrdinals.
constexpr u64 kExportDirectorySize = 40;

// The import directory: 20-byte descriptors, each with its lookup table,
// module name and first thunk (the import address table).
constexpr u64 kDescriptorSize = 20;
constexpr u64 kDescriptorName = 12;
constexpr u64 kDescriptorFirstThunk = 16;
constexpr u64 kOrdinalFlag = u64{1} << 63;
// A damaged directory must not keep the walks going for ever.
constexpr u32 kMaxDescriptors = 4096;
constexpr u32 kMaxThunks = 65536;


constexpr u32 kMemCommit = 0x1000;
constexpr u32 kQueryRecordSize = 48;
// BaseAddress .. State: the shortest answer that says all the caller needs.
constexpr u64 kQueryMinimumAnswer = 40;

// Copying the bytes allows any alignment. The address itself is not checked, so callers must test
// pointers and RVAs for zero first.
template <class T>
T read(uptr address) {
    T value;
    __builtin_memcpy(&value, reinterpret_cast<const void*>(address), sizeof(T));
    return value;
}

bool same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (usize i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The loader's name is `stem` followed by `suffix`; the two are taken apart
// so that a forwarder's module needs no copy to gain its ".dll".
bool name_matches(uptr buffer, usize units, std::string_view stem, std::string_view suffix) {
    if (units != stem.size() + suffix.size()) return false;
    for (usize i = 0; i < units; ++i) {
        u16 unit = read<u16>(buffer + i * 2);
        // Rejected before the narrowing to char below, which would otherwise turn 0x0161 into 0x61
        // and match it as 'a'.
        if (unit >= 0x80) return false;
        char wanted = i < stem.size() ? stem[i] : suffix[i - stem.size()];
        if (ascii::lower(static_cast<char>(unit)) != ascii::lower(wanted)) return false;
    }
    return true;
}

// Walks the circular module list from its head and returns the base of the first entry whose name
// matches. Only modules already in the list can be found.
std::optional<uptr> find_module_named(std::string_view stem, std::string_view suffix) {
    uptr peb = reinterpret_cast<uptr>(current_peb());
    if (peb == 0) return std::nullopt;
    uptr loader = read<uptr>(peb + kPebLoaderData);
    if (loader == 0) return std::nullopt;
    // The head lies in the loader data, not in a module entry, so meeting it again ends the walk
    // before any entry fields are read from it.
    uptr head = loader + kLoaderMemoryOrderList;
    uptr link = read<uptr>(head);
    for (u32 seen = 0; seen < kMaxModuleLinks && link != 0 && link != head; ++seen, link = read<uptr>(link)) {
        uptr base = read<uptr>(link + kLinkDllBase);
        u16 length = read<u16>(link + kLinkBaseNameLength);
        uptr buffer = read<uptr>(link + kLinkBaseNameBuffer);
        // Skipping an entry still advances the link. The length counts bytes, so anything below 2
        // holds no UTF-16 unit.
        if (base == 0 || buffer == 0 || length < 2) continue;
        if (name_matches(buffer, length / 2, stem, suffix)) return base;
    }
    return std::nullopt;
}

// The export name at `rva` is exactly `wanted`. A wanted name holding a NUL
// can never be an export name; stopping at the image's NUL keeps the
// comparison inside the string, and a name that would need the bytes past
// the image's end to match has no end there.
bool export_name_is(uptr base, u64 image_size, u64 rva, std::string_view wanted) {
    if (!pe::inside(image_size, rva, u64{wanted.size()} + 1)) return false;
    uptr at = base + rva;
    for (usize i = 0; i < wanted.size(); ++i) {
        char c = read<char>(at + i);
        if (c != wanted[i] || c == '\0') return false;
    }
    return read<char>(at + wanted.size()) == '\0';
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() &&
           same(std::string_view(s.data() + s.size() - suffix.size(), suffix.size()), suffix);
}

// `room` is what is left of the image from the text on.
std::optional<uptr> follow_forwarder(uptr text, u64 room, u32 depth) {
    const char* forwarder = reinterpret_cast<const char*>(text);
    usize limit = room < kMaxForwarderText ? static_cast<usize>(room) : kMaxForwarderText;
    usize length = 0;
    while (length < limit && forwarder[length] != '\0') ++length;
    // The image ends before the text does.
    if (length == limit && limit < kMaxForwarderText) return std::nullopt;
    if (!utf::valid_utf8(std::string_view(forwarder, length))) return std::nullopt;
    usize dot = length;
    while (dot > 0 && forwarder[dot - 1] != '.') --dot;
    if (dot == 0) return std::nullopt;
    std::string_view module(forwarder, dot - 1);
    std::string_view function(forwarder + dot, length - dot);
    // "#N" names an export by ordinal, which nothing here looks up.
    if (module.empty() || function.empty() || function[0] == '#') return std::nullopt;
    // Forwarders name the module without its suffix, as the loader does.
    constexpr std::string_view kSuffix = ".dll";
    bool has_suffix = ends_with(module, ".dll") || ends_with(module, ".DLL");
    std::string_view suffix = has_suffix ? std::string_view{} : kSuffix;
    std::optional<uptr> target = find_module_named(module, suffix);
    if (!target) return std::nullopt;
    return find_export(*target, function, depth + 1);
}

// kernel32 is tried both when kernelbase is not loaded and when it lacks the name or its forwarder
// leads nowhere.
std::optional<uptr> kernel_function(std::optional<uptr> kernelbase, std::optional<uptr> kernel32,
                                    std::string_view name) {
    if (kernelbase) {
        if (std::optional<uptr> f = find_export(*kernelbase, name)) return f;
    }
    if (kernel32) return find_export(*kernel32, name);
    return std::nullopt;
}

// Leaves the field as it was when there is no address, so a missing optional function keeps its
// null.
template <class Fn>
bool take(Fn& field, std::optional<uptr> address) {
    if (!address) return false;
    field = reinterpret_cast<Fn>(*address);
    return true;
}

// Fills a local block and copies it out only when every required function was found, so a failed
// attempt leaves the output unchanged. The chain of && stops at the first missing function.
bool build_block(Block& out) {
    std::optional<uptr> kernelbase = find_module("kernelbase.dll");
    std::optional<uptr> kernel32 = find_module("kernel32.dll");
    std::optional<uptr> user32 = find_module("user32.dll");
    // Nothing is loaded on demand, so the build fails if user32 is not yet in the process.
    if (!user32) return false;
    // Zeroed so that get_module_handle_ex reads as null when absent, which pin_own_module tests.
    Block b{};
    auto kernel = [&](auto& field, std::string_view name) {
        return take(field, kernel_function(kernelbase, kernel32, name));
    };
    auto user = [&](auto& field, std::string_view name) { return take(field, find_export(*user32, name)); };
    bool ok = kernel(b.virtual_alloc, "VirtualAlloc") && kernel(b.virtual_free, "VirtualFree") &&
              kernel(b.virtual_protect, "VirtualProtect") &&
              kernel(b.flush_instruction_cache, "FlushInstructionCache") &&
              kernel(b.get_current_process, "GetCurrentProcess") &&
              kernel(b.get_current_process_id, "GetCurrentProcessId") &&
              user(b.get_async_key_state, "GetAsyncKeyState") &&
              user(b.get_foreground_window, "GetForegroundWindow") &&
              user(b.get_window_thread_process_id, "GetWindowThreadProcessId") &&
              user(b.get_window_long_ptr, "GetWindowLongPtrW") &&
              user(b.set_window_long_ptr, "SetWindowLongPtrW") && user(b.call_window_proc, "CallWindowProcW");
    if (!ok) return false;
    // The result is ignored on purpose: this one function may be missing.
    kernel(b.get_module_handle_ex, "GetModuleHandleExW");
    out = b;
    return true;
}

constinit Once g_block_state;
constinit Block g_block{};

// GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN.
constexpr u32 kModuleFromAddress = 0x4;
constexpr u32 kModulePin = 0x1;
constinit std::atomic<bool> g_pin_asked{false};

// The order of the Game table's `import_cells`.
constexpr std::string_view kGameTableImportNames[12] = {
    "GetFileAttributesW", "CreateDirectoryW",  "DeleteFileW",    "MoveFileExW",
    "FindFirstFileW",     "FindNextFileW",     "FindClose",      "VirtualAlloc",
    "VirtualQueryEx",     "GetCurrentProcess", "LoadLibraryExW", "LoadLibraryExA",
};

// Where the one measured game build keeps its import cells, for Hosts that
// give no Game table.
constexpr u32 kMeasuredBuildTimestamp = 0x6AF783D4;
// Cells are matched by function name alone, so a function must not appear twice under different
// modules.
struct ImportCell {
    std::string_view module;
    std::string_view function;
    u32 offset;
};
// Offsets count from the game's image base. Unlike the name list above, the order here carries no
// meaning.
constexpr ImportCell kMeasuredBuildImportCells[] = {
    {"api-ms-win-core-file-l1-1-0.dll", "GetFileAttributesW", 0x6793950},
    {"api-ms-win-core-file-l1-1-0.dll", "CreateDirectoryW", 0x67938F8},
    {"api-ms-win-core-file-l1-1-0.dll", "DeleteFileW", 0x6793908},
    {"api-ms-win-core-file-l2-1-0.dll", "MoveFileExW", 0x6793D88},
    {"api-ms-win-core-file-l1-1-0.dll", "FindFirstFileW", 0x6793920},
    {"api-ms-win-core-file-l1-1-0.dll", "FindNextFileW", 0x6793928},
    {"api-ms-win-core-file-l1-1-0.dll", "FindClose", 0x6793918},
    {"api-ms-win-core-memory-l1-1-0.dll", "VirtualAlloc", 0x6793A68},
    {"api-ms-win-core-memory-l1-1-0.dll", "VirtualQueryEx", 0x6793A78},
    {"api-ms-win-core-processthreads-l1-1-0.dll", "GetCurrentProcess", 0x67934A8},
    {"api-ms-win-core-libraryloader-l1-2-0.dll", "LoadLibraryExW", 0x6793540},
    {"api-ms-win-core-libraryloader-l1-2-0.dll", "LoadLibraryExA", 0x6793538},
};

// A Game table, when present, is the only source: an unknown name or a zero entry in it does not
// fall back to the measured build's list.
std::optional<u32> game_cell_offset(std::string_view name) {
    if (const GameTable* table = host::game_table()) {
        for (usize i = 0; i < 12; ++i) {
            if (!same(kGameTableImportNames[i], name)) continue;
            u32 offset = table->import_cells[i];
            if (offset == 0) return std::nullopt;
            return offset;
        }
        return std::nullopt;
    }
    // The built-in offsets hold for that one build; in another they would point at unrelated
    // memory.
    if (host::link().game_timestamp != kMeasuredBuildTimestamp) return std::nullopt;
    for (const ImportCell& cell : kMeasuredBuildImportCells)
        if (same(cell.function, name)) return cell.offset;
    return std::nullopt;
}

// Each cache holds one address and ignores the name once filled, so every function needs a cache
// of its own.
constinit ImportCache g_virtual_query_ex{};
constinit ImportCache g_get_current_process{};

}  // namespace

const void* current_peb() {
#if ORVIX_NATIVE
    return orvix_native_peb();
#else
    const void* peb;
    __asm__("movq %%gs:0x60, %0" : "=r"(peb));
    return peb;
#endif
}

// With an empty suffix the name has to match in full, ".dll" included.
std::optional<uptr> find_module(std::string_view name) { return find_module_named(name, {}); }

std::optional<uptr> find_export(uptr base, std::string_view name, u32 depth) {
    if (base == 0 || depth >= kMaxForwarderDepth) return std::nullopt;
    std::optional<pe::Headers> headers = pe::headers(base);
    if (!headers) return std::nullopt;
    u64 size = headers->image_size;
    if (read<u32>(headers->optional + pe::kRvaCount) == 0) return std::nullopt;
    u32 dir_rva = read<u32>(pe::directory_entry(headers->optional, pe::kExportDirectory));
    u32 dir_size = read<u32>(pe::directory_entry(headers->optional, pe::kExportDirectory) + 4);
    if (dir_rva == 0 || dir_size == 0 || !pe::inside(size, dir_rva, kExportDirectorySize)) return std::nullopt;
    uptr dir = base + dir_rva;
    u32 function_count = read<u32>(dir + kExportFunctionCount);
    u32 name_count = read<u32>(dir + kExportNameCount);
    u32 functions = read<u32>(dir + kExportFunctions);
    u32 names = read<u32>(dir + kExportNames);
    u32 ordinals = read<u32>(dir + kExportOrdinals);
    if (function_count == 0 || name_count == 0 || functions == 0 || names == 0 || ordinals == 0)
        return std::nullopt;
    // The three tables as the counts give them, whole inside the image.
    if (!pe::inside(size, functions, u64{function_count} * 4) || !pe::inside(size, names, u64{name_count} * 4) ||
        !pe::inside(size, ordinals, u64{name_count} * 2))
        return std::nullopt;

    for (u32 i = 0; i < name_count; ++i) {
        u32 name_rva = read<u32>(base + names + uptr{i} * 4);
        if (name_rva == 0 || !export_name_is(base, size, name_rva, name)) continue;
        u16 ordinal = read<u16>(base + ordinals + uptr{i} * 2);
        if (ordinal >= function_count) return std::nullopt;
        u32 rva = read<u32>(base + functions + uptr{ordinal} * 4);
        // Nothing to call at no offset, nor past the image's end.
        if (rva == 0 || rva >= size) return std::nullopt;
        if (rva >= dir_rva && u64{rva} < u64{dir_rva} + dir_size)
            return follow_forwarder(base + rva, size - rva, depth);
        return base + rva;
    }
    return std::nullopt;
}

std::optional<u64> find_import(uptr base, std::string_view module, u16 ordinal) {
    std::optional<pe::Headers> headers = pe::headers(base);
    if (!headers) return std::nullopt;
    u64 size = headers->image_size;
    if (read<u32>(headers->optional + pe::kRvaCount) < pe::kImportDirectory + 1) return std::nullopt;
    // Every offset the directory gives must stay inside the image; none is 0.
    auto inside = [&](u64 rva, u64 bytes) { return rva != 0 && pe::inside(size, rva, bytes); };
    u32 directory = read<u32>(pe::directory_entry(headers->optional, pe::kImportDirectory));
    if (!inside(directory, kDescriptorSize)) return std::nullopt;
    for (u32 d = 0; d < kMaxDescriptors; ++d) {
        u64 descriptor = directory + u64{d} * kDescriptorSize;
        if (!inside(descriptor, kDescriptorSize)) return std::nullopt;
        u32 lookup = read<u32>(base + descriptor);
        u32 name = read<u32>(base + descriptor + kDescriptorName);
        u32 first_thunk = read<u32>(base + descriptor + kDescriptorFirstThunk);
        if (name == 0 && first_thunk == 0) return std::nullopt;
        if (!inside(first_thunk, 8)) continue;
        // The name and its zero, inside the image: a name the image ends in
        // has no end.
        if (!inside(name, u64{module.size()} + 1) || read<char>(base + name + module.size()) != 0) continue;
        if (!ascii::iequal(std::string_view(reinterpret_cast<const char*>(base + name), module.size()), module))
            continue;
        u32 table = lookup != 0 ? lookup : first_thunk;
        for (u32 t = 0; t < kMaxThunks; ++t) {
            u64 entry_rva = table + u64{t} * 8;
            u64 cell_rva = first_thunk + u64{t} * 8;
            if (!inside(entry_rva, 8) || !inside(cell_rva, 8)) break;
            u64 entry = read<u64>(base + entry_rva);
            if (entry == 0) break;
            if ((entry & kOrdinalFlag) == 0 || (entry & 0xFFFF) != ordinal) continue;
            return read<u64>(base + cell_rva);
        }
    }
    return std::nullopt;
}

// Looks both modules up again on each call and remembers nothing.
std::optional<uptr> find_kernel_function(std::string_view name) {
    return kernel_function(find_module("kernelbase.dll"), find_module("kernel32.dll"), name);
}

const Block* block() { return g_block_state.get([] { return build_block(g_block); }) ? &g_block : nullptr; }

// Returns what the cell contains, the imported function's address, and not the address of the
// cell.
std::optional<uptr> game_import_slot(std::string_view name) {
    if (!host::available()) return std::nullopt;
    std::optional<u32> offset = game_cell_offset(name);
    if (!offset) return std::nullopt;
    uptr game_base = host::link().game_base;
    // A Host that has not said where the game is mapped has no cells to read.
    if (game_base == 0) return std::nullopt;
    u64 address = read<u64>(game_base + *offset);
    if (address == 0) return std::nullopt;
    return address;
}

void pin_own_module(const Block& system) {
    // Tested before the flag is set, so a block without the function does not use up the one
    // attempt.
    if (system.get_module_handle_ex == nullptr) return;
    // A pin lasts until the process ends; asking again would change nothing.
    if (g_pin_asked.exchange(true, std::memory_order_relaxed)) return;
    void* module = nullptr;
    // Any address inside our own image names it.
    system.get_module_handle_ex(kModuleFromAddress | kModulePin, reinterpret_cast<const void*>(&pin_own_module),
                                &module);
}

// The Host is checked before the cache, so even a remembered address is withheld while the Host is
// unavailable. A failed look-up with the Host available is remembered as 1 and not repeated.
uptr ImportCache::resolve(std::string_view name) {
    if (!host::available()) return 0;
    uptr word = word_.load(std::memory_order_relaxed);
    if (word == 1) return 0;
    if (word != 0) return word;
    std::optional<uptr> address = game_import_slot(name);
    // Two threads that both look up store the same answer.
    word_.store(address ? *address : 1, std::memory_order_relaxed);
    return address ? *address : 0;
}

// Any failure returns the default region, whose state is undetermined, so callers can tell "could
// not ask" from "not committed".
Region query_region(uptr address) {
    Region region;
    auto query = g_virtual_query_ex.get<fn::VirtualQueryEx>("VirtualQueryEx");
    auto current_process = g_get_current_process.get<fn::GetCurrentProcess>("GetCurrentProcess");
    if (query == nullptr || current_process == nullptr) return region;
    alignas(8) u8 info[kQueryRecordSize] = {};
    u64 answered = query(current_process(), reinterpret_cast<const void*>(address), info, kQueryRecordSize);
    // State occupies 0x20 to 0x23 and Protect 0x24 to 0x27, so 40 bytes cover every field copied
    // below.
    if (answered < kQueryMinimumAnswer) return region;
    __builtin_memcpy(&region.base, info + 0x00, 8);
    __builtin_memcpy(&region.size, info + 0x18, 8);
    __builtin_memcpy(&region.protect, info + 0x24, 4);
    u32 state;
    __builtin_memcpy(&state, info + 0x20, 4);
    // Reserved and free memory both count as not committed.
    region.state = state == kMemCommit ? Region::State::committed : Region::State::not_committed;
    return region;
}

#if ORVIX_NATIVE
void reset_for_tests() {
    g_block_state.reset_for_tests();
    g_block = Block{};
    g_pin_asked.store(false);
    // The atomic member makes the cache non-assignable, so it is destroyed and built again in
    // place.
    g_virtual_query_ex.~ImportCache();
    new (&g_virtual_query_ex) ImportCache{};
    g_get_current_process.~ImportCache();
    new (&g_get_current_process) ImportCache{};
}
#endif

}  // namespace orvix::win32
