/*
 * Builds a small Windows process out of Linux memory: PE images with working exports, the loader's
 * module lists behind the PEB, and the memory, module, key and window functions those images
 * export. ImageBuilder::build() plans and maps an image; its stubs jump to the wrappers in
 * `kernel` and `user`, which hand over to Kernel and User, and these work on the state of the
 * single Process. Allocations and protection changes are carried out with mmap and mprotect, while
 * a per-page record beside them remembers what Windows would report. install_default() sets the
 * whole state up and may be called again to start afresh.
 */
#include "sim/process.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvix::sim {
namespace {

// Windows commits and protects memory in 4 KB pages but starts reservations on 64 KB boundaries.
// alloc() therefore rounds lengths to the first size and base addresses to the second, which mmap
// doesn't do by itself.
constexpr uint64_t kPage = 0x1000;
constexpr uint64_t kGranularity = 0x10000;
// One past the highest address a 64-bit Windows process can use.
constexpr uintptr_t kUserEnd = 0x7FFFFFFF0000;
// MEM_TOP_DOWN is accepted by alloc() but has no influence on where the memory lands.
constexpr uint32_t kMemTopDown = 0x100000;
constexpr uint32_t kMbiSize = 48;

// The headers get one page to themselves, so this is both their size and the RVA at which the
// export section begins.
constexpr uint32_t kHeaderPage = 0x1000;
// Inaccessible pages after every image: a walk that reads past an image's
// end faults there rather than finding whatever the process mapped next.
constexpr uint64_t kImageGuard = 0x10000;
// These sizes are fixed by the 64-bit PE format. The optional header is 0x70 bytes of fields plus
// 16 data directories of 8 bytes: 0x70 + 0x80 = 0xF0.
constexpr uint32_t kFileHeaderSize = 20;
constexpr uint32_t kOptionalHeaderSize = 0xF0;
constexpr uint32_t kSectionHeaderSize = 40;
// A stub takes 14 bytes; the spacing of 16 keeps each one aligned.
constexpr uint32_t kStubSpacing = 16;

// Both helpers need `to` to be a power of two, since they work by masking the low bits. With
// 0x1000, 0x1001 rounds down to 0x1000 and up to 0x2000, while 0x1000 stays as it is either way.
uint64_t round_down(uint64_t v, uint64_t to) { return v & ~(to - 1); }
uint64_t round_up(uint64_t v, uint64_t to) { return (v + to - 1) & ~(to - 1); }

// Folds ASCII letters only; other characters compare by their exact value.
char16_t fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool same_ignoring_case(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// The Windows protection as POSIX sees it; false for what the simulator
// doesn't model (guard pages, write-copy, combinations).
bool posix_protection(uint32_t protect, int& out) {
    switch (protect) {
        case kernel::kPageNoAccess: out = PROT_NONE; return true;
        case kernel::kPageReadOnly: out = PROT_READ; return true;
        case kernel::kPageReadWrite: out = PROT_READ | PROT_WRITE; return true;
        case kernel::kPageExecute: out = PROT_EXEC; return true;
        case kernel::kPageExecuteRead: out = PROT_READ | PROT_EXEC; return true;
        case kernel::kPageExecuteReadWrite: out = PROT_READ | PROT_WRITE | PROT_EXEC; return true;
        default: return false;
    }
}

// One line of /proc/self/maps: memory the simulated system didn't make but
// the process has, as Windows would show any memory a process can touch.
struct Mapping {
    // The range is half open: `end` is the first address past the mapping.
    uintptr_t start;
    uintptr_t end;
    bool read, write, exec;
    bool file;
};

// Reads the list anew on each call, because any mmap or mprotect may have changed it. The kernel
// lists mappings by rising address, and protect() and query() depend on that order. If the list
// can't be opened the result is empty, which callers treat as no memory being there.
std::vector<Mapping> read_mappings() {
    std::vector<Mapping> out;
    std::FILE* f = std::fopen("/proc/self/maps", "r");
    if (f == nullptr) return out;
    char line[1024];
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        unsigned long start = 0, end = 0, offset = 0, inode = 0;
        char perms[8] = {};
        char dev[32] = {};
        // The line `400000-401000 r-xp 00000000 08:01 1234 /bin/x` yields the range 0x400000 to
        // 0x401000, readable and executable, and counts as a file because its inode isn't 0.
        // Anonymous memory has inode 0. The path is left unread, so its absence doesn't matter.
        if (std::sscanf(line, "%lx-%lx %7s %lx %31s %lu", &start, &end, perms, &offset, dev, &inode) < 6)
            continue;
        out.push_back({start, end, perms[0] == 'r', perms[1] == 'w', perms[2] == 'x', inode != 0});
    }
    std::fclose(f);
    return out;
}

// Windows has no write-only page protection, so a writable mapping is reported as readable too,
// whatever `m.read` says.
uint32_t windows_protection(const Mapping& m) {
    if (m.exec)
        return m.write  ? kernel::kPageExecuteReadWrite
               : m.read ? kernel::kPageExecuteRead
                        : kernel::kPageExecute;
    if (m.write) return kernel::kPageReadWrite;
    return m.read ? kernel::kPageReadOnly : kernel::kPageNoAccess;
}

// MEMORY_BASIC_INFORMATION as 64-bit Windows writes it.
struct BasicInformation {
    uint64_t base_address;
    uint64_t allocation_base;
    uint32_t allocation_protect;
    uint16_t partition_id;
    uint16_t padding1;
    uint64_t region_size;
    uint32_t state;
    uint32_t protect;
    uint32_t type;
    uint32_t padding2;
};
// query() copies this struct out byte for byte, so a field at another offset would give callers
// wrong values. The padding members fill the gaps at 0x16 and 0x2C, which brings the total to 48
// bytes.
static_assert(sizeof(BasicInformation) == kMbiSize);
static_assert(offsetof(BasicInformation, region_size) == 0x18);
static_assert(offsetof(BasicInformation, state) == 0x20);
static_assert(offsetof(BasicInformation, protect) == 0x24);
static_assert(offsetof(BasicInformation, type) == 0x28);

template <class T>
void put(std::vector<uint8_t>& bytes, size_t at, T value) {
    // Copying the bytes works for any type and alignment. The vector must already reach past `at +
    // sizeof(T)`; build() sizes the section before it writes to it.
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

}  // namespace

// ---- Images ----

Image::~Image() {
    // The guard was mapped in the same call as the image, so it has to be unmapped with it. A base
    // of 0 means there is no mapping to give back.
    if (base_ != 0) ::munmap(reinterpret_cast<void*>(base_), size_ + kImageGuard);
}

// Returns 0 for an unknown name and also for a slot whose RVA is 0; adding the base to the latter
// would give the address of the image's header instead.
uintptr_t Image::slot_address(std::string_view name) const {
    for (const auto& [slot_name, rva] : slots_)
        if (slot_name == name) return rva == 0 ? 0 : base_ + rva;
    return 0;
}

ImageBuilder::ImageBuilder(std::string dll_name) : dll_name_(std::move(dll_name)) {}

// The name takes slots_.size() as its ordinal before the slot is added, so it holds the zero-based
// index of its own slot: 0 for the first export, 1 for the second. Adding the slot first would
// leave the name pointing one too far. forwarder() and raw() keep the same order.
ImageBuilder& ImageBuilder::function(std::string name, const void* target) {
    names_.push_back({false, std::move(name), static_cast<uint16_t>(slots_.size())});
    slots_.push_back({Slot::Kind::function, target, {}, 0});
    return *this;
}

ImageBuilder& ImageBuilder::forwarder(std::string name, std::string text) {
    names_.push_back({false, std::move(name), static_cast<uint16_t>(slots_.size())});
    slots_.push_back({Slot::Kind::forwarder, nullptr, std::move(text), 0});
    return *this;
}

// The RVA goes into the function table unchanged and unchecked, so an export can be made to point
// anywhere, 0 included.
ImageBuilder& ImageBuilder::raw(std::string name, uint32_t rva) {
    names_.push_back({false, std::move(name), static_cast<uint16_t>(slots_.size())});
    slots_.push_back({Slot::Kind::raw, nullptr, {}, rva});
    return *this;
}

// Adds no slot. The ordinal is a zero-based index into the function table and isn't checked: it
// can give an existing slot a second name or lie past the end of the table.
ImageBuilder& ImageBuilder::name_only(std::string name, uint16_t ordinal) {
    names_.push_back({false, std::move(name), ordinal});
    return *this;
}

// Ends up as an RVA of 0 in the name table. Its string is empty, so sorting moves it to the front.
ImageBuilder& ImageBuilder::null_name() {
    names_.push_back({true, {}, 0});
    return *this;
}

// Keeps the names in the order they were added. Export names are normally sorted so that they can
// be searched by halves, and such a search may miss names here.
ImageBuilder& ImageBuilder::unsorted() {
    sorted_ = false;
    return *this;
}

// The offset is checked in build(), not here.
ImageBuilder& ImageBuilder::pe_header_at(uint32_t offset) {
    pe_header_ = offset;
    return *this;
}

ImageBuilder& ImageBuilder::no_exports() {
    exports_ = false;
    return *this;
}

// Works out each RVA first and only then maps and fills the memory, because the tables at the
// front refer to strings and stubs placed behind them. The headers lie at 0, the export section at
// 0x1000 and the stubs on the next free page. The builder itself isn't changed, so a second call
// gives another image at another base.
std::shared_ptr<Image> ImageBuilder::build() const {
    const uint32_t sections = 2;
    // The field at 0x3C that holds this offset ends at 0x40, so the PE header can't start before
    // that. Signature, headers and both section headers take 4 + 20 + 240 + 80 = 344 bytes, which
    // leaves 0xEA8 as the highest offset that still fits the header page.
    if (pe_header_ < 0x40 ||
        pe_header_ + 4 + kFileHeaderSize + kOptionalHeaderSize + sections * kSectionHeaderSize > kHeaderPage)
        std::abort();

    // A copy is sorted, since names_ must keep the order of adding for the slot list further down.
    // The comparison goes by character value, which puts upper-case names before lower-case ones.
    std::vector<Name> names = names_;
    if (sorted_) {
        std::stable_sort(names.begin(), names.end(), [](const Name& a, const Name& b) {
            return std::string_view(a.name) < std::string_view(b.name);
        });
    }

    // The export section: directory, the three arrays, then every string
    // (forwarder texts included), as linkers lay it out.
    const uint32_t export_rva = kHeaderPage;
    // The export directory itself takes 40 bytes. With two slots and three names, the functions
    // start at 40, the names at 40 + 8 = 48, the ordinals at 48 + 12 = 60 and the strings at 60 +
    // 6 = 66.
    const uint32_t functions_at = 40;
    const uint32_t names_at = functions_at + 4 * static_cast<uint32_t>(slots_.size());
    const uint32_t ordinals_at = names_at + 4 * static_cast<uint32_t>(names.size());
    std::vector<uint8_t> section(ordinals_at + 2 * names.size(), 0);
    // Appends the string with its terminator and returns its RVA, not its offset in the section.
    // The vector may move as it grows, so the code keeps numbers rather than pointers into it.
    auto add_string = [&](std::string_view s) {
        uint32_t at = static_cast<uint32_t>(section.size());
        section.insert(section.end(), s.begin(), s.end());
        section.push_back(0);
        return export_rva + at;
    };
    uint32_t dll_name_rva = add_string(dll_name_);
    std::vector<uint32_t> name_rvas;
    for (const Name& n : names) name_rvas.push_back(n.null ? 0 : add_string(n.name));
    std::vector<uint32_t> forwarder_rvas(slots_.size(), 0);
    for (size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].kind == Slot::Kind::forwarder) forwarder_rvas[i] = add_string(slots_[i].text);
    // Taken after the last string, so that the range covers the forwarder texts. A PE loader takes
    // an export whose RVA lies inside the export directory's range for a forwarder, and one
    // outside it for code.
    const uint32_t export_size = exports_ ? static_cast<uint32_t>(section.size()) : 0;

    uint32_t stub_count = 0;
    for (const Slot& s : slots_)
        if (s.kind == Slot::Kind::function) ++stub_count;
    // The minimum of 1 keeps a page for each section even when it is empty, so the two never share
    // one. An export section of 0x1234 bytes ends at 0x2234 and puts the stubs at 0x3000.
    const uint32_t text_rva =
        static_cast<uint32_t>(round_up(export_rva + std::max<uint32_t>(export_size, 1), kPage));
    const uint32_t text_size =
        static_cast<uint32_t>(round_up(std::max<uint32_t>(stub_count * kStubSpacing, 1), kPage));
    const uint32_t image_size = text_rva + text_size;

    // Only functions use up stub space: with the stubs at 0x2000, two functions get 0x2000 and
    // 0x2010 even if a forwarder stands between them.
    std::vector<uint32_t> slot_rvas(slots_.size(), 0);
    uint32_t next_stub = text_rva;
    for (size_t i = 0; i < slots_.size(); ++i) {
        switch (slots_[i].kind) {
            case Slot::Kind::function:
                slot_rvas[i] = next_stub;
                next_stub += kStubSpacing;
                break;
            case Slot::Kind::forwarder: slot_rvas[i] = forwarder_rvas[i]; break;
            case Slot::Kind::raw: slot_rvas[i] = slots_[i].rva; break;
        }
    }
    for (size_t i = 0; i < slots_.size(); ++i) put<uint32_t>(section, functions_at + 4 * i, slot_rvas[i]);
    for (size_t i = 0; i < names.size(); ++i) {
        put<uint32_t>(section, names_at + 4 * i, name_rvas[i]);
        put<uint16_t>(section, ordinals_at + 2 * i, names[i].ordinal);
    }
    // With an ordinal base of 1, the function in slot 0 is exported as ordinal 1, while the
    // ordinals array written above holds the bare index 0. Adding the base there as well would
    // shift each name by one slot.
    put<uint32_t>(section, 0x0C, dll_name_rva);
    put<uint32_t>(section, 0x10, 1);  // ordinal base
    put<uint32_t>(section, 0x14, static_cast<uint32_t>(slots_.size()));
    put<uint32_t>(section, 0x18, static_cast<uint32_t>(names.size()));
    put<uint32_t>(section, 0x1C, export_rva + functions_at);
    put<uint32_t>(section, 0x20, export_rva + names_at);
    put<uint32_t>(section, 0x24, export_rva + ordinals_at);

    // Image and guard are mapped together so that the guard directly follows the image; mprotect
    // then opens the image part and leaves the rest inaccessible.
    void* p = ::mmap(nullptr, image_size + kImageGuard, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED || ::mprotect(p, image_size, PROT_READ | PROT_WRITE) != 0) std::abort();
    std::shared_ptr<Image> image(new Image());
    image->base_ = reinterpret_cast<uintptr_t>(p);
    image->size_ = image_size;
    image->pe_header_ = pe_header_;
    image->export_rva_ = exports_ ? export_rva : 0;
    image->export_size_ = export_size;
    // Records one name per slot for slot_address(): the first that was added, since names_ is
    // still unsorted. A further name for the same slot is exported but can't be looked up there,
    // and a slot without a name is left out.
    for (size_t i = 0; i < slots_.size(); ++i) {
        for (const Name& n : names_) {
            if (!n.null && n.ordinal == i) {
                image->slots_.emplace_back(n.name, slot_rvas[i]);
                break;
            }
        }
    }

    Image& im = *image;
    // The two signatures are stored low byte first: 0x5A4D appears in memory as "MZ" and
    // 0x00004550 as "PE" followed by two zeros.
    im.put<uint16_t>(0, 0x5A4D);
    im.put<uint32_t>(0x3C, pe_header_);
    const uint32_t pe = pe_header_;
    im.put<uint32_t>(pe, 0x00004550);
    im.put<uint16_t>(pe + 4, 0x8664);  // Machine
    im.put<uint16_t>(pe + 6, static_cast<uint16_t>(sections));
    im.put<uint16_t>(pe + 4 + 16, static_cast<uint16_t>(kOptionalHeaderSize));
    im.put<uint16_t>(pe + 4 + 18, 0x2022);  // executable, large-address aware, DLL
    const uint32_t opt = im.optional_header();
    // 0x20B marks the 64-bit form of the optional header. It decides the offsets below: the image
    // base takes 8 bytes at 0x18 and the data directories begin at 0x70.
    im.put<uint16_t>(opt + 0x00, 0x20B);
    im.put<uint32_t>(opt + 0x04, text_size);  // SizeOfCode
    im.put<uint32_t>(opt + 0x14, text_rva);   // BaseOfCode
    im.put<uint64_t>(opt + 0x18, im.base());  // loaded where it wanted to be
    // Sections are aligned to pages in memory and to 0x200 bytes in a file; the raw sizes in the
    // section headers are rounded to the latter.
    im.put<uint32_t>(opt + 0x20, static_cast<uint32_t>(kPage));
    im.put<uint32_t>(opt + 0x24, 0x200);
    im.put<uint16_t>(opt + 0x28, 10);
    im.put<uint16_t>(opt + 0x30, 10);
    im.put<uint32_t>(opt + 0x38, image_size);
    im.put<uint32_t>(opt + 0x3C, kHeaderPage);
    im.put<uint16_t>(opt + 0x44, 3);
    im.put<uint16_t>(opt + 0x46, 0x4160);
    // The number of data directories, which must agree with the size given for the optional
    // header. The export directory is the first; without exports it stays zero, as fresh mappings
    // are.
    im.put<uint32_t>(opt + 0x6C, 16);
    if (exports_) {
        im.put<uint32_t>(opt + 0x70, export_rva);
        im.put<uint32_t>(opt + 0x74, export_size);
    }
    // The name parameter accepts an array of exactly 8 characters, the width of the field. The
    // literals below are therefore padded by hand: ".rdata" has 6, one written zero makes 7 and
    // the literal's own terminator makes 8. Another length wouldn't compile.
    auto section_header = [&](uint32_t index, const char(&name)[8], uint32_t rva, uint32_t size,
                              uint32_t flags) {
        uint32_t at = opt + kOptionalHeaderSize + index * kSectionHeaderSize;
        std::memcpy(reinterpret_cast<void*>(im.base() + at), name, 8);
        im.put<uint32_t>(at + 8, size);
        im.put<uint32_t>(at + 12, rva);
        im.put<uint32_t>(at + 16, static_cast<uint32_t>(round_up(size, 0x200)));
        im.put<uint32_t>(at + 36, flags);
    };
    // In the flags, 0x40000000 stands for readable, 0x20000000 for executable, 0x40 for
    // initialised data and 0x20 for code.
    section_header(0, ".rdata\0", export_rva, std::max<uint32_t>(export_size, 1), 0x40000040);
    section_header(1, ".text\0\0", text_rva, std::max<uint32_t>(stub_count * kStubSpacing, 1), 0x60000020);

    if (exports_)
        std::memcpy(reinterpret_cast<void*>(im.base() + export_rva), section.data(), section.size());
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].kind != Slot::Kind::function) continue;
        // FF 25 with a displacement of 0 jumps to the address stored right behind the instruction.
        // The 8-byte target fits any address, whereas a relative jump reaches only about 2 GB each
        // way and the simulator's functions may lie further off.
        uint8_t stub[14] = {0xFF, 0x25, 0, 0, 0, 0};
        uint64_t target = reinterpret_cast<uint64_t>(slots_[i].target);
        std::memcpy(stub + 6, &target, 8);
        std::memcpy(reinterpret_cast<void*>(im.base() + slot_rvas[i]), stub, sizeof(stub));
    }
    // This has to follow the copying of the stubs, since it takes write access from them. The
    // headers and the export section stay writable.
    if (::mprotect(reinterpret_cast<void*>(im.base() + text_rva), text_size, PROT_READ | PROT_EXEC) != 0)
        std::abort();
    return image;
}

// ---- The process ----

namespace {

// All functions are held here directly, so the KERNELBASE forwarders in default_kernel32() lead to
// a real entry after one step.
std::shared_ptr<Image> default_kernelbase() {
    return ImageBuilder("KERNELBASE.dll")
        .function("VirtualAlloc", reinterpret_cast<const void*>(&kernel::virtual_alloc))
        .function("VirtualFree", reinterpret_cast<const void*>(&kernel::virtual_free))
        .function("VirtualProtect", reinterpret_cast<const void*>(&kernel::virtual_protect))
        .function("FlushInstructionCache", reinterpret_cast<const void*>(&kernel::flush_instruction_cache))
        .function("GetCurrentProcess", reinterpret_cast<const void*>(&kernel::get_current_process))
        .function("GetCurrentProcessId", reinterpret_cast<const void*>(&kernel::get_current_process_id))
        .function("VirtualQueryEx", reinterpret_cast<const void*>(&kernel::virtual_query_ex))
        .function("LoadLibraryW", reinterpret_cast<const void*>(&kernel::load_library_w))
        .function("LoadLibraryExW", reinterpret_cast<const void*>(&kernel::load_library_ex_w))
        .function("LoadLibraryExA", reinterpret_cast<const void*>(&kernel::load_library_ex_a))
        .function("GetModuleHandleExW", reinterpret_cast<const void*>(&kernel::get_module_handle_ex_w))
        .build();
}

// Like the real one: some functions of its own, some forwarded to the
// module that holds them and some to api-set names, which are no loaded
// modules at all.
std::shared_ptr<Image> default_kernel32() {
    return ImageBuilder("KERNEL32.dll")
        .function("VirtualAlloc", reinterpret_cast<const void*>(&kernel::virtual_alloc))
        .function("VirtualFree", reinterpret_cast<const void*>(&kernel::virtual_free))
        .function("VirtualProtect", reinterpret_cast<const void*>(&kernel::virtual_protect))
        .forwarder("FlushInstructionCache", "api-ms-win-core-processthreads-l1-1-0.FlushInstructionCache")
        .function("GetCurrentProcess", reinterpret_cast<const void*>(&kernel::get_current_process))
        .function("GetCurrentProcessId", reinterpret_cast<const void*>(&kernel::get_current_process_id))
        .forwarder("VirtualQueryEx", "api-ms-win-core-memory-l1-1-0.VirtualQueryEx")
        .forwarder("LoadLibraryW", "KERNELBASE.LoadLibraryW")
        .function("LoadLibraryExW", reinterpret_cast<const void*>(&kernel::load_library_ex_w))
        .function("LoadLibraryExA", reinterpret_cast<const void*>(&kernel::load_library_ex_a))
        .forwarder("GetModuleHandleExW", "KERNELBASE.GetModuleHandleExW")
        .build();
}

std::shared_ptr<Image> default_user32() {
    return ImageBuilder("USER32.dll")
        .function("GetAsyncKeyState", reinterpret_cast<const void*>(&user::get_async_key_state))
        .function("GetForegroundWindow", reinterpret_cast<const void*>(&user::get_foreground_window))
        .function("GetWindowThreadProcessId",
                  reinterpret_cast<const void*>(&user::get_window_thread_process_id))
        .function("GetWindowLongPtrW", reinterpret_cast<const void*>(&user::get_window_long_ptr_w))
        .function("SetWindowLongPtrW", reinterpret_cast<const void*>(&user::set_window_long_ptr_w))
        .function("CallWindowProcW", reinterpret_cast<const void*>(&user::call_window_proc_w))
        .build();
}

// An empty list is a head linked to itself, which spares append() and remove_link() a special
// case.
void self_link(ListEntry& e) { e.flink = e.blink = &e; }

// The old tail must be read from head.blink before the last line replaces it. In an empty list the
// tail is the head itself, so the third line sets head.flink and the fourth head.blink, and both
// then point at `e`.
void append(ListEntry& head, ListEntry& e) {
    e.flink = &head;
    e.blink = head.blink;
    head.blink->flink = &e;
    head.blink = &e;
}

// The entry is left linked to itself, so removing it a second time changes no list.
void remove_link(ListEntry& e) {
    e.blink->flink = e.flink;
    e.flink->blink = e.blink;
    self_link(e);
}

}  // namespace

// The object is never deleted, so it can still answer calls made while static objects are being
// destroyed at exit.
Process& Process::get() {
    static Process* process = new Process();
    return *process;
}

Process::Process() { install_default(); }

// Gives back the old state before building the new one. Images held by nobody else are unmapped
// here, retired ones included, so addresses inside them must not be used after this call. The list
// heads are linked to themselves once the old modules are gone, because their links pointed into
// those entries, and the default modules come last because add_module() appends to these lists.
void Process::install_default() {
    release_all();
    modules_.clear();
    retired_.clear();
    loadable_.clear();

    std::memset(&peb_, 0, sizeof(peb_));
    std::memset(&loader_, 0, sizeof(loader_));
    loader_.length = 0x58;
    loader_.initialized = 1;
    self_link(loader_.in_load_order);
    self_link(loader_.in_memory_order);
    self_link(loader_.in_initialization_order);
    peb_.ldr = &loader_;
    peb_present_ = true;
    on_peb_read = nullptr;
    peb_reads_ = 0;
    load_library_calls_ = 0;
    {
        std::lock_guard<std::mutex> g(module_handle_mutex_);
        module_handle_calls_.clear();
        pinned_.clear();
    }

    for (auto& k : keys_) k = 0;
    {
        std::lock_guard<std::mutex> g(windows_mutex_);
        windows_.clear();
        // The default window belongs to the thread that makes this call and to this process, so
        // its owner matches what get_current_process_id() returns.
        windows_[reinterpret_cast<uintptr_t>(default_window())] = {
            static_cast<uint32_t>(::syscall(SYS_gettid)), static_cast<uint32_t>(::getpid()), {}};
    }
    foreground_ = default_window();
    window_proc_calls_ = 0;
    flush_calls_ = 0;
    foreground_calls_ = 0;

    // The order of these calls is the order in which a walk of the loader's lists meets the
    // modules. The names keep the case given here, so a search for "kernel32.dll" has to ignore
    // case.
    add_module(u"ntdll.dll", ImageBuilder("ntdll.dll").build());
    add_module(u"KERNEL32.DLL", default_kernel32());
    add_module(u"KERNELBASE.dll", default_kernelbase());
    add_module(u"USER32.dll", default_user32());
}

void Process::release_all() {
    std::lock_guard<std::mutex> g(regions_mutex_);
    // Registered regions are only recorded, and whoever mapped them still owns them, so just the
    // memory that alloc() made is unmapped.
    for (auto& [base, a] : regions_)
        if (a.owned) ::munmap(reinterpret_cast<void*>(a.base), a.size);
    regions_.clear();
}

// The loader's lists point into the Module, which is on the heap so that the entry, its links and
// its name stay where they are when modules_ grows.
LoaderEntry* Process::add_module(std::u16string_view base_name, uintptr_t dll_base) {
    auto m = std::make_unique<Module>();
    // Exactly the units of the name and no terminator, so that reading past
    // the length is caught.
    m->name.reset(new char16_t[base_name.size()]);
    std::copy(base_name.begin(), base_name.end(), m->name.get());
    m->full_name = u"C:\\Windows\\System32\\";
    m->full_name += base_name;
    LoaderEntry& e = m->entry;
    e.dll_base = reinterpret_cast<void*>(dll_base);
    // These lengths count bytes, not characters: the 9 characters of "ntdll.dll" give 18. The base
    // name's maximum is the same because its buffer has no terminator; the full name's is 2 larger
    // for the one its string keeps.
    e.base_dll_name.length = static_cast<uint16_t>(base_name.size() * 2);
    e.base_dll_name.maximum_length = e.base_dll_name.length;
    e.base_dll_name.buffer = m->name.get();
    e.full_dll_name.length = static_cast<uint16_t>(m->full_name.size() * 2);
    e.full_dll_name.maximum_length = static_cast<uint16_t>(m->full_name.size() * 2 + 2);
    e.full_dll_name.buffer = m->full_name.data();
    append(loader_.in_load_order, e.in_load_order);
    append(loader_.in_memory_order, e.in_memory_order);
    // The entry isn't added to the initialization-order list, which stays empty; its own links
    // still get valid values.
    self_link(e.in_initialization_order);
    modules_.push_back(std::move(m));
    return &e;
}

// The other overload has just put the new module at the back of modules_, so the image is stored
// there. The size must be set for module_handle() to find the module from an address inside it.
LoaderEntry* Process::add_module(std::u16string_view base_name, std::shared_ptr<Image> image) {
    LoaderEntry* e = add_module(base_name, image->base());
    e->size_of_image = static_cast<uint32_t>(image->size());
    modules_.back()->image = std::move(image);
    return e;
}

// Returns the first match in load order. The length is taken from the entry, as the name's buffer
// has no terminator to stop at.
Process::Module* Process::find(std::u16string_view base_name) const {
    for (const auto& m : modules_)
        if (same_ignoring_case(std::u16string_view(m->name.get(), m->entry.base_dll_name.length / 2),
                               base_name))
            return m.get();
    return nullptr;
}

bool Process::remove_module(std::u16string_view base_name) {
    for (auto it = modules_.begin(); it != modules_.end(); ++it) {
        Module& m = **it;
        if (!same_ignoring_case(std::u16string_view(m.name.get(), m.entry.base_dll_name.length / 2),
                                base_name))
            continue;
        // Just the two lists that add_module() appended to; the third was never joined.
        remove_link(m.entry.in_load_order);
        remove_link(m.entry.in_memory_order);
        // The library may still hold addresses inside the image.
        retired_.push_back(std::move(*it));
        // The element is an empty pointer by now. Erasing it invalidates the iterator, so the
        // function has to return here rather than go on looping.
        modules_.erase(it);
        return true;
    }
    return false;
}

// Only the heads are reset. The retired entries keep their links to one another and back to the
// heads, so a walk that is already under way still reaches its end.
void Process::clear_modules() {
    self_link(loader_.in_load_order);
    self_link(loader_.in_memory_order);
    for (auto& m : modules_) retired_.push_back(std::move(m));
    modules_.clear();
}

LoaderEntry* Process::module(std::u16string_view base_name) const {
    Module* m = find(base_name);
    return m == nullptr ? nullptr : &m->entry;
}

std::shared_ptr<Image> Process::image(std::u16string_view base_name) const {
    Module* m = find(base_name);
    return m == nullptr ? nullptr : m->image;
}

// The callback runs before the result is chosen, so what it changes in the process already shows
// in this very read.
const void* Process::peb_for_seam() {
    ++peb_reads_;
    if (on_peb_read) on_peb_read();
    return peb_present_ ? &peb_ : nullptr;
}

// The image doesn't appear in the module lists until Kernel::load() is asked for it by name.
void Process::make_loadable(std::u16string base_name, std::shared_ptr<Image> image) {
    loadable_.emplace_back(std::move(base_name), std::move(image));
}

// Returns a copy made under the lock, so the caller can go through it while further calls are
// being recorded.
std::vector<Process::ModuleHandleCall> Process::module_handle_calls() const {
    std::lock_guard<std::mutex> g(module_handle_mutex_);
    return module_handle_calls_;
}

bool Process::pinned(uintptr_t dll_base) const {
    std::lock_guard<std::mutex> g(module_handle_mutex_);
    return std::find(pinned_.begin(), pinned_.end(), dll_base) != pinned_.end();
}

// Keys outside 0 to 255 are ignored here and read as 0 in User::key(), which keeps the index
// within the array.
void Process::set_key_state(int key, int16_t state) {
    if (key >= 0 && key < 256) keys_[key] = state;
}

// Adding a window that is already known replaces its owner and drops the values stored for it.
void Process::add_window(void* window, uint32_t thread, uint32_t process) {
    std::lock_guard<std::mutex> g(windows_mutex_);
    windows_[reinterpret_cast<uintptr_t>(window)] = {thread, process, {}};
}

// Records how memory that was mapped elsewhere should look to query(), without changing its real
// protection. The range grows to whole pages: base 0x10010 with size 0x1000 covers 0x10000 to
// 0x12000, two pages. As it isn't owned, alloc() and free() refuse to commit or release it, but
// protect() works on it. A region with the same first page is replaced.
void Process::register_region(uintptr_t base, uint64_t size, uint32_t protect, uint32_t type) {
    std::lock_guard<std::mutex> g(regions_mutex_);
    uint64_t lo = round_down(base, kPage);
    uint64_t hi = round_up(base + size, kPage);
    Allocation a{lo, hi - lo, protect, type, false, {}};
    a.pages.assign((hi - lo) / kPage, Page{kernel::kMemCommit, protect});
    regions_[lo] = std::move(a);
}

// ---- The system functions ----

struct Kernel {
    using Allocation = Process::Allocation;
    using Page = Process::Page;

    static Process& p() { return Process::get(); }

    // The allocation holding all of [lo, hi), with the regions lock held.
    static Allocation* containing(uintptr_t lo, uintptr_t hi) {
        // Regions don't overlap, so the only candidate is the last one that starts at or below
        // `lo`, just before upper_bound(). In a region from 0x10000 to 0x14000, the range 0x12000
        // to 0x14000 fits but one ending at 0x15000 doesn't, even if another region follows
        // directly. The test `hi <= lo` turns away empty ranges and sums that wrapped round.
        auto& regions = p().regions_;
        auto it = regions.upper_bound(lo);
        if (it == regions.begin()) return nullptr;
        --it;
        Allocation& a = it->second;
        if (lo < a.base || hi > a.base + a.size || hi <= lo) return nullptr;
        return &a;
    }

    // `lo` and `hi` must be page-aligned and lie inside the allocation, as containing() has
    // checked for the callers; the index into `pages` counts from the allocation's base.
    static bool set_pages(Allocation& a, uintptr_t lo, uintptr_t hi, Page page) {
        for (uintptr_t at = lo; at < hi; at += kPage) a.pages[(at - a.base) / kPage] = page;
        return true;
    }

    // Takes one of three ways: commit pages inside an earlier reservation, reserve at a given
    // address, or reserve wherever there is room. The last two can commit in the same call. A
    // failure returns null and leaves no new record behind.
    static void* alloc(void* address, uint64_t size, uint32_t type, uint32_t protect) {
        bool reserve = (type & kernel::kMemReserve) != 0;
        bool commit = (type & kernel::kMemCommit) != 0;
        int prot = 0;
        // Rejects a call that asks for neither step, has a type bit outside the three known ones,
        // or names a protection with no POSIX match. posix_protection() also fills `prot` here,
        // which the mprotect calls below need.
        if ((!reserve && !commit) ||
            (type & ~(kernel::kMemReserve | kernel::kMemCommit | kMemTopDown)) != 0 || size == 0 ||
            !posix_protection(protect, prot))
            return nullptr;
        uintptr_t at = reinterpret_cast<uintptr_t>(address);
        // `at` is tested first so that the subtraction can't wrap. After this line `at + size`
        // can't overflow or go past the end of user addresses.
        if (at >= kUserEnd || size > kUserEnd - at) return nullptr;
        std::lock_guard<std::mutex> g(p().regions_mutex_);
        // Committing at no address reserves as well.
        if (at == 0) reserve = true;
        if (!reserve) {
            // Whole pages are committed wherever the range touches them: address 0x10FFF with size
            // 2 gives 0x10000 to 0x12000, two pages. The address returned is the rounded one.
            // Pages already committed keep their contents, as only their protection changes.
            uintptr_t lo = round_down(at, kPage);
            uintptr_t hi = round_up(at + size, kPage);
            Allocation* a = containing(lo, hi);
            if (a == nullptr || !a->owned) return nullptr;
            if (::mprotect(reinterpret_cast<void*>(lo), hi - lo, prot) != 0) return nullptr;
            set_pages(*a, lo, hi, {kernel::kMemCommit, protect});
            return reinterpret_cast<void*>(lo);
        }

        uintptr_t base = 0;
        uint64_t length = 0;
        // MAP_NORESERVE lets a large reservation take address space without setting swap space
        // aside for it.
        int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
        if (at != 0) {
            // An exact address is honoured or the call fails; it never moves.
            base = round_down(at, kGranularity);
            // The length is measured from the rounded base, so that the end of the request stays
            // covered: 0x12345 with size 0x100 gives base 0x10000 and length 0x3000.
            length = round_up(at + size, kPage) - base;
            void* got =
                ::mmap(reinterpret_cast<void*>(base), length, PROT_NONE, flags | MAP_FIXED_NOREPLACE, -1, 0);
            if (got == MAP_FAILED) return nullptr;
            // A kernel that doesn't know MAP_FIXED_NOREPLACE takes the address as a mere hint and
            // may map elsewhere; such a mapping is undone and counts as a failure.
            if (reinterpret_cast<uintptr_t>(got) != base) {
                ::munmap(got, length);
                return nullptr;
            }
        } else {
            length = round_up(size, kPage);
            // mmap aligns only to pages, so this maps 64 KB too much and trims both ends. For a
            // length of 0x2000 mapped at 0x7F0000003000, the base becomes 0x7F0000010000; 0xD000
            // bytes are cut off in front and 0x3000 behind.
            void* got = ::mmap(nullptr, length + kGranularity, PROT_NONE, flags, -1, 0);
            if (got == MAP_FAILED) return nullptr;
            uintptr_t raw = reinterpret_cast<uintptr_t>(got);
            base = round_up(raw, kGranularity);
            if (base > raw) ::munmap(got, base - raw);
            uintptr_t tail = base + length;
            if (raw + length + kGranularity > tail)
                ::munmap(reinterpret_cast<void*>(tail), raw + length + kGranularity - tail);
        }
        Allocation a{base, length, protect, kernel::kMemPrivate, true, {}};
        // The pages start out reserved with protection 0, matching the inaccessible mapping. The
        // protection asked for is kept in the allocation all the same, and query() reports it as
        // the allocation's own.
        a.pages.assign(length / kPage, Page{kernel::kMemReserve, 0});
        if (commit) {
            // The record is added only after this has worked, so a failure just has to unmap the
            // memory.
            if (::mprotect(reinterpret_cast<void*>(base), length, prot) != 0) {
                ::munmap(reinterpret_cast<void*>(base), length);
                return nullptr;
            }
            set_pages(a, base, base + length, {kernel::kMemCommit, protect});
        }
        p().regions_[base] = std::move(a);
        return reinterpret_cast<void*>(base);
    }

    static int32_t free(void* address, uint64_t size, uint32_t type) {
        uintptr_t at = reinterpret_cast<uintptr_t>(address);
        std::lock_guard<std::mutex> g(p().regions_mutex_);
        auto& regions = p().regions_;
        if (type == kernel::kMemRelease) {
            // Releasing needs the exact base address and a size of 0, and gives back the whole
            // allocation; an address further inside finds no entry.
            auto it = regions.find(at);
            if (size != 0 || it == regions.end() || !it->second.owned) return 0;
            ::munmap(reinterpret_cast<void*>(it->second.base), it->second.size);
            regions.erase(it);
            return 1;
        }
        if (type != kernel::kMemDecommit) return 0;
        uintptr_t lo = round_down(at, kPage);
        // Looked up by its first page alone, because with a size of 0 the end of the range is
        // known only once the allocation has been found.
        Allocation* whole = containing(lo, lo + kPage);
        if (whole == nullptr || !whole->owned) return 0;
        // A size of 0 means the whole allocation, which is allowed from its base address only.
        if (size == 0 && at != whole->base) return 0;
        uintptr_t hi = size == 0 ? whole->base + whole->size : round_up(at + size, kPage);
        // This second look-up makes sure that the end lies inside the allocation too, before any
        // page is replaced.
        Allocation* a = containing(lo, hi);
        if (a == nullptr) return 0;
        // Fresh inaccessible pages: a later commit reads zeros, as on Windows.
        void* got = ::mmap(reinterpret_cast<void*>(lo), hi - lo, PROT_NONE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
        if (got == MAP_FAILED) return 0;
        // From here protect() refuses these pages until they are committed again.
        set_pages(*a, lo, hi, {kernel::kMemReserve, 0});
        return 1;
    }

    static int32_t protect(void* address, uint64_t size, uint32_t protect, uint32_t* old_protect) {
        int prot = 0;
        if (old_protect == nullptr || size == 0 || !posix_protection(protect, prot)) return 0;
        uintptr_t at = reinterpret_cast<uintptr_t>(address);
        uintptr_t lo = round_down(at, kPage);
        uintptr_t hi = round_up(at + size, kPage);
        std::lock_guard<std::mutex> g(p().regions_mutex_);
        if (Allocation* a = containing(lo, hi)) {
            // All pages are checked before any is changed, so a range with a reserved page in it
            // fails and stays as it was.
            for (uintptr_t page = lo; page < hi; page += kPage)
                if (a->pages[(page - a->base) / kPage].state != kernel::kMemCommit) return 0;
            if (::mprotect(reinterpret_cast<void*>(lo), hi - lo, prot) != 0) return 0;
            *old_protect = a->pages[(lo - a->base) / kPage].protect;
            // The old protection has to be read before this overwrites it. It is that of the first
            // page even if the others differ, so putting it back gives the whole range that one
            // protection.
            set_pages(*a, lo, hi, {kernel::kMemCommit, protect});
            return 1;
        }
        // Memory the process has but the simulated system didn't make (the
        // game image, the heap): committed, as Windows would see it.
        std::vector<Mapping> maps = read_mappings();
        // Follows the mappings from `lo` upwards as long as they touch. For 0x5000 to 0x8000 over
        // mappings 0x4000 to 0x6000 and 0x6000 to 0x9000, `covered` goes from 0x5000 to 0x6000 to
        // 0x9000 and the range is complete. The protection reported is that of the mapping holding
        // `lo`.
        uintptr_t covered = lo;
        uint32_t first = 0;
        for (const Mapping& m : maps) {
            if (m.start <= covered && covered < m.end) {
                if (covered == lo) first = windows_protection(m);
                covered = m.end;
                if (covered >= hi) break;
            }
        }
        // `covered` stops at the first gap, so a range with a hole in it fails before anything is
        // changed.
        if (covered < hi) return 0;
        if (::mprotect(reinterpret_cast<void*>(lo), hi - lo, prot) != 0) return 0;
        *old_protect = first;
        return 1;
    }

    static uint64_t query(void* process, const void* address, void* info, uint64_t size) {
        // The pseudo-handle is the only handle this process has to itself.
        if (process != reinterpret_cast<void*>(~uintptr_t{0}) || info == nullptr || size < kMbiSize) return 0;
        uintptr_t at = reinterpret_cast<uintptr_t>(address);
        // Returning 0 here ends a walk that steps upwards from region to region.
        if (at >= kUserEnd) return 0;
        uintptr_t page = round_down(at, kPage);
        BasicInformation mbi{};
        mbi.base_address = page;

        std::lock_guard<std::mutex> g(p().regions_mutex_);
        auto& regions = p().regions_;
        if (Allocation* a = containing(page, page + kPage)) {
            // The answer runs from the page asked about, not from where its run of equal pages
            // begins. In an allocation of five pages, two committed and three reserved, asking
            // about the fourth gives a reserved region of two pages, 0x2000 bytes.
            size_t first = (page - a->base) / kPage;
            size_t last = first;
            while (last + 1 < a->pages.size() && a->pages[last + 1].state == a->pages[first].state &&
                   a->pages[last + 1].protect == a->pages[first].protect)
                ++last;
            mbi.allocation_base = a->base;
            mbi.allocation_protect = a->allocation_protect;
            mbi.region_size = (last - first + 1) * kPage;
            mbi.state = a->pages[first].state;
            // Pages that are only reserved have no protection of their own, so 0 is reported for
            // them.
            mbi.protect = a->pages[first].state == kernel::kMemCommit ? a->pages[first].protect : 0;
            mbi.type = a->type;
        } else {
            // The known regions around the address bound what the process's
            // own mappings say.
            uintptr_t below = 0;
            uintptr_t above = kUserEnd;
            auto next = regions.upper_bound(page);
            if (next != regions.end()) above = next->first;
            // The region before this one ends at or below `page`, as containing() would have found
            // it otherwise; so `below` never passes the page.
            if (next != regions.begin()) {
                auto prev = std::prev(next);
                below = prev->second.base + prev->second.size;
            }
            std::vector<Mapping> maps = read_mappings();
            const Mapping* hit = nullptr;
            for (const Mapping& m : maps) {
                if (m.start <= page && page < m.end) {
                    hit = &m;
                    break;
                }
                // Remembers the nearest mapping above the page, which limits the free region if
                // nothing holds the page. The comparison keeps a recorded region that lies nearer.
                if (m.start > page && m.start < above) above = m.start;
            }
            if (hit != nullptr) {
                uint32_t protect = windows_protection(*hit);
                // A mapping without any access counts as reserved, such as the guard behind an
                // image.
                bool reserved = !hit->read && !hit->write && !hit->exec;
                // The kernel may show adjacent anonymous mappings as one, so a hit can run into
                // recorded regions and is cut back to the space between them. For a mapping from
                // 0x10000 to 0x50000 with recorded regions ending at 0x20000 and starting at
                // 0x40000, page 0x30000 gets allocation base 0x20000 and size 0x10000.
                mbi.allocation_base = std::max<uintptr_t>(hit->start, below);
                mbi.allocation_protect = reserved ? kernel::kPageNoAccess : protect;
                mbi.region_size = std::min<uintptr_t>(hit->end, above) - page;
                mbi.state = reserved ? kernel::kMemReserve : kernel::kMemCommit;
                mbi.protect = reserved ? 0 : protect;
                mbi.type = hit->file ? kernel::kMemMapped : kernel::kMemPrivate;
            } else {
                // The free region reaches to the next mapping or recorded region, or to the end of
                // user addresses, so a search for room can step over the whole gap at once.
                mbi.region_size = above - page;
                mbi.state = kernel::kMemFree;
                mbi.protect = kernel::kPageNoAccess;
            }
        }
        std::memcpy(info, &mbi, kMbiSize);
        return kMbiSize;
    }

    static int32_t flush() {
        ++p().flush_calls_;
        return 1;
    }

    // GET_MODULE_HANDLE_EX_FLAG_PIN, _UNCHANGED_REFCOUNT and _FROM_ADDRESS.
    static int32_t module_handle(uint32_t flags, const void* name, void** module) {
        constexpr uint32_t kPin = 0x1, kUnchanged = 0x2, kFromAddress = 0x4;
        Process& pr = p();
        std::lock_guard<std::mutex> g(pr.module_handle_mutex_);
        // Recorded before the arguments are checked, so failed calls are in the list too.
        pr.module_handle_calls_.push_back({flags, reinterpret_cast<uintptr_t>(name)});
        if (module == nullptr) return 0;
        *module = nullptr;
        // Pinning a module and leaving its reference count alone exclude each other, so both flags
        // together fail, as does any unknown flag.
        if ((flags & ~(kPin | kUnchanged | kFromAddress)) != 0 || (flags & (kPin | kUnchanged)) == (kPin | kUnchanged))
            return 0;
        const Process::Module* found = nullptr;
        for (const auto& m : pr.modules_) {
            if ((flags & kFromAddress) != 0) {
                uintptr_t at = reinterpret_cast<uintptr_t>(name);
                uintptr_t base = reinterpret_cast<uintptr_t>(m->entry.dll_base);
                // The first test keeps the subtraction from wrapping. A module whose size is 0
                // matches no address.
                if (at >= base && at - base < m->entry.size_of_image) found = m.get();
            } else if (name != nullptr) {
                std::u16string_view wanted(static_cast<const char16_t*>(name));
                std::u16string_view have(m->name.get(), m->entry.base_dll_name.length / 2);
                if (same_ignoring_case(have, wanted)) found = m.get();
            }
            if (found != nullptr) break;
        }
        if (found == nullptr) return 0;
        uintptr_t base = reinterpret_cast<uintptr_t>(found->entry.dll_base);
        if ((flags & kPin) != 0) pr.pinned_.push_back(base);
        *module = found->entry.dll_base;
        return 1;
    }

    // Finds an image by its full name or by the name without ".dll": "foo" matches "foo.dll"
    // because 3 + 4 = 7 characters and both parts agree. The length is compared first, so the
    // substr() calls stay in range. The call is counted even if nothing matches, which returns
    // null.
    static void* load(std::u16string_view name) {
        Process& pr = p();
        ++pr.load_library_calls_;
        for (auto& [loadable, image] : pr.loadable_) {
            if (!same_ignoring_case(loadable, name) &&
                !(loadable.size() == name.size() + 4 &&
                  same_ignoring_case(loadable.substr(0, name.size()), name) &&
                  same_ignoring_case(loadable.substr(name.size()), u".dll")))
                continue;
            // A module already in the lists isn't added again, and the same base is returned as
            // before.
            if (pr.find(loadable) == nullptr) pr.add_module(loadable, image);
            return reinterpret_cast<void*>(image->base());
        }
        return nullptr;
    }
};

struct User {
    static Process& p() { return Process::get(); }

    // Reading doesn't change the state, so a key gives the same value until set_key_state() sets
    // another.
    static int16_t key(int32_t key) { return key < 0 || key >= 256 ? 0 : p().keys_[key].load(); }
    static void* foreground() {
        ++p().foreground_calls_;
        return p().foreground_;
    }

    static int64_t call(void* proc, void* window, uint32_t msg, uint64_t wparam, int64_t lparam) {
        // Counted before the null check, so a call without a procedure counts as well.
        ++p().window_proc_calls_;
        if (proc == nullptr) return 0;
        using WindowProc = int64_t ORVIX_WINAPI (*)(void*, uint32_t, uint64_t, int64_t);
        return reinterpret_cast<WindowProc>(proc)(window, msg, wparam, lparam);
    }

    static uint32_t thread_process(void* window, uint32_t* process_id) {
        std::lock_guard<std::mutex> g(p().windows_mutex_);
        auto it = p().windows_.find(reinterpret_cast<uintptr_t>(window));
        // An unknown window gives 0 and leaves `process_id` as it was.
        if (it == p().windows_.end()) return 0;
        if (process_id != nullptr) *process_id = it->second.process;
        return it->second.thread;
    }

    static int64_t get_long(void* window, int32_t index) {
        std::lock_guard<std::mutex> g(p().windows_mutex_);
        auto it = p().windows_.find(reinterpret_cast<uintptr_t>(window));
        if (it == p().windows_.end()) return 0;
        auto value = it->second.longs.find(index);
        // 0 can mean an unknown window or a value that was never set.
        return value == it->second.longs.end() ? 0 : value->second;
    }

    static int64_t set_long(void* window, int32_t index, int64_t value) {
        std::lock_guard<std::mutex> g(p().windows_mutex_);
        auto it = p().windows_.find(reinterpret_cast<uintptr_t>(window));
        if (it == p().windows_.end()) return 0;
        // The look-up creates a missing value as 0, so the first call for an index returns 0 and
        // later ones return what was stored before.
        int64_t& slot = it->second.longs[index];
        int64_t previous = slot;
        slot = value;
        return previous;
    }
};

namespace kernel {

// The stubs in the images jump here with registers and stack as the caller left them, so these
// wrappers must have the Windows calling convention. The work itself is done in Kernel.
ORVIX_WINAPI void* virtual_alloc(void* address, uint64_t size, uint32_t type, uint32_t protect) {
    return Kernel::alloc(address, size, type, protect);
}
ORVIX_WINAPI int32_t virtual_free(void* address, uint64_t size, uint32_t type) {
    return Kernel::free(address, size, type);
}
ORVIX_WINAPI int32_t virtual_protect(void* address, uint64_t size, uint32_t protect, uint32_t* old_protect) {
    return Kernel::protect(address, size, protect, old_protect);
}
ORVIX_WINAPI int32_t flush_instruction_cache(void*, const void*, uint64_t) {
    // x86 keeps instruction fetches coherent; the call only has to succeed.
    return Kernel::flush();
}
// All bits set is the pseudo-handle for the current process, and the one handle query() accepts.
ORVIX_WINAPI void* get_current_process() { return reinterpret_cast<void*>(~uintptr_t{0}); }
ORVIX_WINAPI uint32_t get_current_process_id() { return static_cast<uint32_t>(::getpid()); }
ORVIX_WINAPI uint64_t virtual_query_ex(void* process, const void* address, void* info, uint64_t size) {
    return Kernel::query(process, address, info, size);
}
ORVIX_WINAPI void* load_library_w(const char16_t* name) {
    if (name == nullptr) return nullptr;
    return Kernel::load(name);
}
// The handle and the flags are ignored, so a load takes the same course whatever they ask for.
ORVIX_WINAPI void* load_library_ex_w(const char16_t* name, void*, uint32_t) {
    if (name == nullptr) return nullptr;
    return Kernel::load(name);
}
ORVIX_WINAPI int32_t get_module_handle_ex_w(uint32_t flags, const void* name, void** module) {
    return Kernel::module_handle(flags, name, module);
}
ORVIX_WINAPI void* load_library_ex_a(const char* name, void*, uint32_t) {
    if (name == nullptr) return nullptr;
    std::u16string wide;
    // The step through unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE9
    // becomes 0x00E9 and not 0xFFE9.
    for (const char* c = name; *c != 0; ++c) wide += static_cast<char16_t>(static_cast<unsigned char>(*c));
    return Kernel::load(wide);
}

}  // namespace kernel

namespace user {

ORVIX_WINAPI int16_t get_async_key_state(int32_t key) { return User::key(key); }
ORVIX_WINAPI void* get_foreground_window() { return User::foreground(); }
ORVIX_WINAPI uint32_t get_window_thread_process_id(void* window, uint32_t* process_id) {
    return User::thread_process(window, process_id);
}
ORVIX_WINAPI int64_t get_window_long_ptr_w(void* window, int32_t index) {
    return User::get_long(window, index);
}
ORVIX_WINAPI int64_t set_window_long_ptr_w(void* window, int32_t index, int64_t value) {
    return User::set_long(window, index, value);
}
ORVIX_WINAPI int64_t call_window_proc_w(void* proc, void* window, uint32_t msg, uint64_t wparam,
                                        int64_t lparam) {
    return User::call(proc, window, msg, wparam, lparam);
}

}  // namespace user

}  // namespace orvix::sim

// The library's view of the thread block, answered by the simulated process.
extern "C" const void* orvix_native_peb() { return orvix::sim::Process::get().peb_for_seam(); }
