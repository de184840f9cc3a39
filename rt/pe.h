// The headers of a PE32+ image mapped in memory, as the module walk and the
// game's import directory read them.
#pragma once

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

template <class T>
T read(uptr address) {
    T value;
    __builtin_memcpy(&value, reinterpret_cast<const void*>(address), sizeof(T));
    return value;
}

// The optional header of the PE32+ image at `base`, or 0 when the headers
// are not those of one.
inline uptr optional_header(uptr base) {
    if (read<u16>(base) != kDosMagic) return 0;
    uptr pe = base + read<u32>(base + kDosNewHeader);
    if (read<u32>(pe) != kSignature) return 0;
    uptr optional = pe + kOptionalHeader;
    if (read<u16>(optional) != kPe32PlusMagic) return 0;
    return optional;
}

// The RVA and size of data directory `index` (the caller checks the count).
inline uptr directory_entry(uptr optional, u32 index) { return optional + kDataDirectories + 8 * index; }

}  // namespace orvix::pe
