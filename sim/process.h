// The simulated process environment: a process environment block whose
// loader data holds the loaded-module list, in-memory PE32+ images of the
// system modules the library reads, and the system functions behind their
// exports, over POSIX.
//
// The structures have the layout Windows documents for x64, so the library
// walks them exactly as it walks the real ones. Exported functions are
// 14-byte absolute jumps inside an image that land in the Windows-convention
// functions below: calling an address the library found runs the simulator.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "rt/types.h"

namespace orvix::sim {

// ---- The loader's structures, as Windows lays them out on x64 ----

struct ListEntry {
    ListEntry* flink;
    ListEntry* blink;
};

struct UnicodeString {
    uint16_t length;  // bytes, no terminator counted
    uint16_t maximum_length;
    uint32_t padding;
    char16_t* buffer;
};

struct LoaderEntry {
    ListEntry in_load_order;
    ListEntry in_memory_order;
    ListEntry in_initialization_order;
    void* dll_base;
    void* entry_point;
    uint32_t size_of_image;
    uint32_t padding;
    UnicodeString full_dll_name;
    UnicodeString base_dll_name;
};
static_assert(offsetof(LoaderEntry, in_memory_order) == 0x10);
static_assert(offsetof(LoaderEntry, dll_base) - offsetof(LoaderEntry, in_memory_order) == 0x20);
static_assert(offsetof(LoaderEntry, base_dll_name) - offsetof(LoaderEntry, in_memory_order) == 0x48);
static_assert(offsetof(LoaderEntry, base_dll_name) + offsetof(UnicodeString, buffer) -
                  offsetof(LoaderEntry, in_memory_order) ==
              0x50);

struct LoaderData {
    uint32_t length;
    uint8_t initialized;
    uint8_t padding[3];
    void* ss_handle;
    ListEntry in_load_order;
    ListEntry in_memory_order;
    ListEntry in_initialization_order;
};
static_assert(offsetof(LoaderData, in_memory_order) == 0x20);

struct Peb {
    uint8_t header[0x18];
    LoaderData* ldr;
    uint8_t rest[0x7C8 - 0x20];
};
static_assert(offsetof(Peb, ldr) == 0x18);

// ---- In-memory PE32+ images ----

// A mapped image: headers and the export section are writable so that tests
// can damage them; the jump stubs sit on their own executable pages.
class Image {
public:
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image();

    uintptr_t base() const { return base_; }
    size_t size() const { return size_; }

    template <class T>
    void put(uint32_t rva, T value) {
        __builtin_memcpy(reinterpret_cast<void*>(base_ + rva), &value, sizeof(T));
    }
    template <class T>
    T get(uint32_t rva) const {
        T value;
        __builtin_memcpy(&value, reinterpret_cast<const void*>(base_ + rva), sizeof(T));
        return value;
    }

    // Where the parts sit, for tests that damage one of them.
    uint32_t pe_header() const { return pe_header_; }
    uint32_t optional_header() const { return pe_header_ + 4 + 20; }
    uint32_t export_directory() const { return export_rva_; }
    uint32_t export_directory_size() const { return export_size_; }

    // The address a named export's function slot holds as base + RVA (its
    // stub for a function, its text for a forwarder); 0 when not exported.
    // The first export of that name counts.
    uintptr_t slot_address(std::string_view name) const;

private:
    friend class ImageBuilder;
    Image() = default;
    uintptr_t base_ = 0;
    size_t size_ = 0;
    uint32_t pe_header_ = 0;
    uint32_t export_rva_ = 0;
    uint32_t export_size_ = 0;
    std::vector<std::pair<std::string, uint32_t>> slots_;
};

// Lays out an image with an export directory. Each `function`, `forwarder`
// or `raw` call adds one function slot (its ordinal is the order of the
// calls) and one name; `name_only` and `null_name` add a name alone.
class ImageBuilder {
public:
    explicit ImageBuilder(std::string dll_name);

    // An export that jumps to `target`.
    ImageBuilder& function(std::string name, const void* target);
    // An export whose slot points at `text` inside the export directory.
    ImageBuilder& forwarder(std::string name, std::string text);
    // An export whose slot holds `rva` as it is (0 makes an empty slot).
    ImageBuilder& raw(std::string name, uint32_t rva);
    // A name that points at any ordinal, valid or not.
    ImageBuilder& name_only(std::string name, uint16_t ordinal);
    // A name table entry whose name offset is zero.
    ImageBuilder& null_name();
    // Linkers sort the name table; `unsorted` keeps the order of the calls.
    ImageBuilder& unsorted();
    // The PE header at another offset than the usual 0x80.
    ImageBuilder& pe_header_at(uint32_t offset);
    // No export directory at all.
    ImageBuilder& no_exports();

    std::shared_ptr<Image> build() const;

private:
    struct Slot {
        enum class Kind { function, forwarder, raw } kind;
        const void* target;
        std::string text;
        uint32_t rva;
    };
    struct Name {
        bool null;
        std::string name;
        uint16_t ordinal;
    };
    std::string dll_name_;
    std::vector<Slot> slots_;
    std::vector<Name> names_;
    bool sorted_ = true;
    bool exports_ = true;
    uint32_t pe_header_ = 0x80;
};

// ---- The process ----

class Process {
public:
    // The one simulated process; built with the default modules.
    static Process& get();

    // A freshly started game process: PEB and loader data present, the
    // module list ntdll.dll, KERNEL32.DLL, KERNELBASE.dll, USER32.dll with
    // new default images, no loadable modules, the fakes at their defaults,
    // and every region VirtualAlloc made released.
    void install_default();

    // Appends a module at the end of the load and memory orders. The name is
    // kept exactly as given (in a buffer of exactly that many units, with no
    // terminator). The entry stays owned here; tests may change its fields.
    LoaderEntry* add_module(std::u16string_view base_name, uintptr_t dll_base);
    LoaderEntry* add_module(std::u16string_view base_name, std::shared_ptr<Image> image);
    // Unlinks the first module whose name equals `base_name` ignoring ASCII
    // case; false when none does.
    bool remove_module(std::u16string_view base_name);
    // Unlinks every module.
    void clear_modules();
    // The first module whose name equals `base_name` ignoring ASCII case.
    LoaderEntry* module(std::u16string_view base_name) const;
    // The image a module was added with (the default ones included).
    std::shared_ptr<Image> image(std::u16string_view base_name) const;

    // The list head the walk starts and ends at.
    ListEntry* memory_order_head() { return &loader_.in_memory_order; }

    // Without a PEB the seam answers null; without loader data PEB.Ldr is null.
    void remove_peb() { peb_present_ = false; }
    void remove_loader_data() { peb_.ldr = nullptr; }
    // Called on every read of the PEB through the seam (null: nothing).
    std::function<void()> on_peb_read;
    uint64_t peb_reads() const { return peb_reads_; }

    // A module LoadLibraryW and its kin may load; loading appends it to the
    // module list. Nothing else is loadable.
    void make_loadable(std::u16string base_name, std::shared_ptr<Image> image);
    uint64_t load_library_calls() const { return load_library_calls_; }

    // GetModuleHandleExW's calls, in order, and the modules pinned by them
    // (by base). Only a module in the list, with the size of its image
    // set, contains an address; anything else fails as a copy that was
    // mapped by hand does.
    struct ModuleHandleCall {
        uint32_t flags;
        uintptr_t name;  // the address, or the name's text
    };
    std::vector<ModuleHandleCall> module_handle_calls() const;
    bool pinned(uintptr_t dll_base) const;

    // Input and windows.
    void set_key_state(int key, int16_t state);
    void set_foreground_window(void* window) { foreground_ = window; }
    // A window of `thread` in `process`; its long values start at zero.
    void add_window(void* window, uint32_t thread, uint32_t process);
    static void* default_window() { return reinterpret_cast<void*>(uintptr_t{0x10010}); }
    uint64_t window_proc_calls() const { return window_proc_calls_; }
    uint64_t flush_calls() const { return flush_calls_; }
    // GetForegroundWindow's calls: each is a trip into the window manager.
    uint64_t foreground_calls() const { return foreground_calls_; }

    // Memory the simulated system knows as its own, as VirtualQueryEx
    // reports it (besides what VirtualAlloc made): e.g. a mapped image.
    void register_region(uintptr_t base, uint64_t size, uint32_t protect, uint32_t type);

    const void* peb_for_seam();

private:
    friend struct Kernel;
    friend struct User;
    Process();

    struct Module {
        LoaderEntry entry{};
        std::unique_ptr<char16_t[]> name;
        std::u16string full_name;
        std::shared_ptr<Image> image;
    };
    struct Page {
        uint32_t state;
        uint32_t protect;
    };
    struct Allocation {
        uintptr_t base;
        uint64_t size;
        uint32_t allocation_protect;
        uint32_t type;
        bool owned;  // made by VirtualAlloc, unmapped on release
        std::vector<Page> pages;
    };
    struct Window {
        uint32_t thread;
        uint32_t process;
        std::map<int32_t, int64_t> longs;
    };

    Module* find(std::u16string_view base_name) const;
    void release_all();

    Peb peb_{};
    LoaderData loader_{};
    bool peb_present_ = true;
    std::atomic<uint64_t> peb_reads_{0};
    std::vector<std::unique_ptr<Module>> modules_;
    // Unlinked modules stay mapped until the next install: the library may
    // still hold addresses inside them.
    std::vector<std::unique_ptr<Module>> retired_;
    std::vector<std::pair<std::u16string, std::shared_ptr<Image>>> loadable_;
    std::atomic<uint64_t> load_library_calls_{0};
    mutable std::mutex module_handle_mutex_;
    std::vector<ModuleHandleCall> module_handle_calls_;
    std::vector<uintptr_t> pinned_;

    std::atomic<int16_t> keys_[256] = {};
    std::atomic<void*> foreground_{nullptr};
    std::mutex windows_mutex_;
    std::map<uintptr_t, Window> windows_;
    std::atomic<uint64_t> window_proc_calls_{0};
    std::atomic<uint64_t> foreground_calls_{0};
    std::atomic<uint64_t> flush_calls_{0};

    std::mutex regions_mutex_;
    std::map<uintptr_t, Allocation> regions_;
};

// ---- The system functions behind the exports ----
// The lead's game image puts VirtualAlloc, VirtualQueryEx and
// GetCurrentProcess in its import cells from here.

namespace kernel {
inline constexpr uint32_t kMemCommit = 0x1000;
inline constexpr uint32_t kMemReserve = 0x2000;
inline constexpr uint32_t kMemDecommit = 0x4000;
inline constexpr uint32_t kMemRelease = 0x8000;
inline constexpr uint32_t kMemFree = 0x10000;
inline constexpr uint32_t kMemPrivate = 0x20000;
inline constexpr uint32_t kMemMapped = 0x40000;
inline constexpr uint32_t kMemImage = 0x1000000;
inline constexpr uint32_t kPageNoAccess = 0x01;
inline constexpr uint32_t kPageReadOnly = 0x02;
inline constexpr uint32_t kPageReadWrite = 0x04;
inline constexpr uint32_t kPageExecute = 0x10;
inline constexpr uint32_t kPageExecuteRead = 0x20;
inline constexpr uint32_t kPageExecuteReadWrite = 0x40;

ORVIX_WINAPI void* virtual_alloc(void* address, uint64_t size, uint32_t type, uint32_t protect);
ORVIX_WINAPI int32_t virtual_free(void* address, uint64_t size, uint32_t type);
ORVIX_WINAPI int32_t virtual_protect(void* address, uint64_t size, uint32_t protect, uint32_t* old_protect);
ORVIX_WINAPI int32_t flush_instruction_cache(void* process, const void* address, uint64_t size);
ORVIX_WINAPI void* get_current_process();
ORVIX_WINAPI uint32_t get_current_process_id();
ORVIX_WINAPI uint64_t virtual_query_ex(void* process, const void* address, void* info, uint64_t size);
ORVIX_WINAPI void* load_library_w(const char16_t* name);
ORVIX_WINAPI void* load_library_ex_w(const char16_t* name, void* file, uint32_t flags);
ORVIX_WINAPI void* load_library_ex_a(const char* name, void* file, uint32_t flags);
ORVIX_WINAPI int32_t get_module_handle_ex_w(uint32_t flags, const void* name, void** module);
}  // namespace kernel

namespace user {
ORVIX_WINAPI int16_t get_async_key_state(int32_t key);
ORVIX_WINAPI void* get_foreground_window();
ORVIX_WINAPI uint32_t get_window_thread_process_id(void* window, uint32_t* process_id);
ORVIX_WINAPI int64_t get_window_long_ptr_w(void* window, int32_t index);
ORVIX_WINAPI int64_t set_window_long_ptr_w(void* window, int32_t index, int64_t value);
ORVIX_WINAPI int64_t call_window_proc_w(void* proc, void* window, uint32_t msg, uint64_t wparam,
                                        int64_t lparam);
}  // namespace user

}  // namespace orvix::sim
