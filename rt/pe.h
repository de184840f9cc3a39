// The headers of a PE32+ image mapped in memory, as the export walk and the
// game's import directory read them. Nothing in an image is trusted to stay
// inside it: a packed or damaged module says what it likes, so every offset
// read from one is held to the image's own SizeOfImage before it is followed.
#pragma once

#include <optional>

#include "rt/types.h"

namespace orvix::pe {

inline constexpr u16 kDosMagic = 0x5A4D;  // "MZ"
inline constexpr uptr kDosNewHeader = 0x3C;
inline constexpr u32 kSignature = 0x00004550;  // "PE\0\0"
// The optional header follows the signature and the 20-byte file header.
inline constexpr uptr kOptionalHeader = 4 + 20;
inline constexpr u16 kPe32PlusMagic = 0x20B;
// Fields of the PE32+ optional header.
inline constexpr uptr kSizeOfImage = 0x38;
inline constexpr uptr kRvaCount = 0x6C;
inline constexpr uptr kDataDirectories = 0x70;
inline constexpr u32 kExportDirectory = 0;
inline constexpr u32 kImportDirectory = 1;
// Every image that is mapped has its first page, which holds the headers:
// they are read only there, up to the import directory's entry, before the
// image's size is known.
inline constexpr uptr kHeaderPage = 0x1000;
inline constexpr uptr kHeadersRead = kOptionalHeader + kDataDirectories + 8 * (kImportDirectory + 1);

template <class T>
T read(uptr address) {
    T value;
    __builtin_memcpy(&value, reinterpret_cast<const void*>(address), sizeof(T));
    return value;
}

struct Headers {
    uptr optional;
    // SizeOfImage: every RVA the image gives must stay below it.
    u64 image_size;
};

// The headers of the PE32+ image at `base`; none when they are not those of
// one, or lie outside the image's first page or its size.
inline std::optional<Headers> headers(uptr base) {
    if (read<u16>(base) != kDosMagic) return std::nullopt;
    u32 at = read<u32>(base + kDosNewHeader);
    if (at > kHeaderPage - kHeadersRead) return std::nullopt;
    if (read<u32>(base + at) != kSignature) return std::nullopt;
    uptr optional = base + at + kOptionalHeader;
    if (read<u16>(optional) != kPe32PlusMagic) return std::nullopt;
    u64 image_size = read<u32>(optional + kSizeOfImage);
    if (image_size < at + kHeadersRead) return std::nullopt;
    return Headers{optional, image_size};
}

// `size` bytes from `rva` lie inside an image of `image_size` bytes.
inline bool inside(u64 image_size, u64 rva, u64 size) { return rva <= image_size && size <= image_size - rva; }

// The RVA and size of data directory `index` (the caller checks the count).
inline uptr directory_entry(uptr optional, u32 index) { return optional + kDataDirectories + 8 * index; }

}  // namespace orvix::pe
