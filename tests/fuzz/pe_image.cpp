// Modules as a packed or damaged one may leave them in the process: up to
// three images of any bytes, under any loaded names, walked for an export
// (forwarders included, loops and all), for a module by name, and for an
// import by ordinal. Each image is mapped as the loader maps one, SizeOfImage
// bytes from a page boundary (its first page at least); every byte the walk
// may not read is poisoned, and the pages after it are inaccessible: what a
// walk may read is the image up to its SizeOfImage, and its headers in the
// first page before it knows that size. An export found lies inside one of
// the images; a module found is one of them.
//
// The input: the number of images (1 to 3), then for each its length (2
// bytes) and bytes, and its loaded name (a length, the units as bytes, a byte
// whose low bit makes the name's byte length odd); then the export wanted,
// the module wanted and the imported module wanted (a length and bytes
// each), and the ordinal (2 bytes).
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "rt/fatal.h"
#include "rt/win32.h"
#include "sim/process.h"
#include "sim/world.h"
#include "tests/fuzz/input.h"

using namespace orvix;
using fuzz::Input;

namespace {

constexpr size_t kPage = 0x1000;
// The largest image the target maps; a larger SizeOfImage is written down
// to it.
constexpr size_t kMaxImage = 0x40000;
constexpr size_t kGuard = 0x10000;
constexpr size_t kImages = 3;


uint32_t u32_at(const uint8_t* bytes, size_t size, size_t at) {
    uint32_t v = 0;
    if (at <= size && size - at >= 4) std::memcpy(&v, bytes + at, 4);
    return v;
}

struct Slot {
    uint8_t* base = nullptr;
    size_t mapped = 0;
    sim::LoaderEntry* entry = nullptr;
    std::vector<char16_t> name;
    uint64_t size = 0;
};

Slot* slots() {
    static Slot s[kImages];
    static bool made = false;
    if (!made) {
        made = true;
        sim::Process::get().clear_modules();
        for (Slot& slot : s) {
            void* p = ::mmap(nullptr, kMaxImage + kGuard, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) __builtin_trap();
            slot.base = static_cast<uint8_t*>(p);
            slot.entry = sim::Process::get().add_module(u"x", reinterpret_cast<uintptr_t>(p));
        }
    }
    return s;
}

// Maps `bytes` as an image and poisons what a walk may not read.
void place(Slot& slot, const uint8_t* bytes, size_t length) {
    // The first page at least, zero past the input, as it will be mapped.
    std::vector<uint8_t> image(bytes, bytes + length);
    if (image.size() < kPage) image.resize(kPage, 0);
    uint32_t at = u32_at(image.data(), image.size(), 0x3C);
    size_t size_field = size_t{at} + 24 + 0x38;
    uint64_t size = u32_at(image.data(), image.size(), size_field);
    if (size > kMaxImage) {
        size = kMaxImage;
        uint32_t capped = static_cast<uint32_t>(size);
        std::memcpy(image.data() + size_field, &capped, 4);
    }
    // The headers, read before the size is known: the DOS header, and the
    // PE headers up to the import directory's entry when they lie in the
    // first page.
    size_t headers = 0x40;
    if (at <= kPage - 0x98) headers = std::max<size_t>(headers, size_t{at} + 0x98);
    size_t readable = std::max<size_t>(size, headers);
    size_t mapped = (std::max({readable, image.size(), kPage}) + kPage - 1) & ~(kPage - 1);
    if (mapped > kMaxImage) mapped = kMaxImage;
    if (::mprotect(slot.base, mapped, PROT_READ | PROT_WRITE) != 0) __builtin_trap();
    std::memset(slot.base, 0, mapped);
    if (!image.empty()) std::memcpy(slot.base, image.data(), std::min(image.size(), mapped));
    if (readable < mapped) ASAN_POISON_MEMORY_REGION(slot.base + readable, mapped - readable);
    slot.mapped = mapped;
    slot.size = size;
}

void unplace(Slot& slot) {
    if (slot.mapped == 0) return;
    ASAN_UNPOISON_MEMORY_REGION(slot.base, slot.mapped);
    ::mprotect(slot.base, slot.mapped, PROT_NONE);
    slot.mapped = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static sim::World world;
    host::set_active_link(&ORVIX_LINK);
    world.host().clear_records();
    Slot* s = slots();

    Input in{data, size};
    size_t count = in.take(1) % kImages + 1;
    for (size_t i = 0; i < kImages; ++i) {
        Slot& slot = s[i];
        if (i >= count) {
            // Listed without an image: the walk skips a null base.
            slot.entry->dll_base = nullptr;
            slot.entry->base_dll_name.length = 0;
            continue;
        }
        size_t length = in.take(2);
        if (length > in.left) length = in.left;
        place(slot, in.p, length);
        in.p += length;
        in.left -= length;
        std::string name = in.text();
        bool odd = (in.take(1) & 1) != 0;
        slot.name.assign(name.begin(), name.end());
        slot.entry->dll_base = slot.base;
        slot.entry->base_dll_name.buffer = slot.name.empty() ? nullptr : slot.name.data();
        slot.entry->base_dll_name.length = static_cast<uint16_t>(slot.name.size() * 2 - (odd && !name.empty()));
    }
    std::string wanted = in.text();
    std::string module = in.text();
    std::string imported = in.text();
    uint16_t ordinal = static_cast<uint16_t>(in.take(2));

    auto inside_an_image = [&](uint64_t address, bool whole_image) {
        for (size_t i = 0; i < count; ++i) {
            uint64_t base = reinterpret_cast<uintptr_t>(s[i].base);
            if (address == base) return true;
            if (!whole_image && address > base && address - base < s[i].size) return true;
        }
        return false;
    };
    std::optional<uptr> found = win32::find_export(reinterpret_cast<uintptr_t>(s[0].base), wanted);
    ORVIX_VERIFY(!found || inside_an_image(*found, false));
    std::optional<uptr> loaded = win32::find_module(module);
    ORVIX_VERIFY(!loaded || inside_an_image(*loaded, true));
    for (size_t i = 0; i < count; ++i) (void)win32::find_import(reinterpret_cast<uintptr_t>(s[i].base), imported, ordinal);

    for (size_t i = 0; i < kImages; ++i) unplace(s[i]);
    return 0;
}
