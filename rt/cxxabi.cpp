// What compiled C++ references without a runtime library. The header-only
// standard pieces call strlen and memchr (string_view) and report a bad
// position through __throw_out_of_range_fmt; virtual destructors reference
// operator delete and abstract classes the pure-virtual trap. Nothing in the
// library deletes through operator delete (owned objects go back to the Host
// allocator explicitly), so reaching any of the traps is a broken invariant.
#include "rt/fatal.h"

#if ORVIX_WINDOWS
extern "C" {

// The loops must stay loops: the compiler would otherwise turn them back
// into calls of the very functions they define.
__attribute__((optimize("no-tree-loop-distribute-patterns"))) orvix::usize strlen(const char* s) {
    orvix::usize n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

__attribute__((optimize("no-tree-loop-distribute-patterns"))) void* memchr(const void* p, int c, orvix::usize n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (orvix::usize i = 0; i < n; ++i)
        if (b[i] == static_cast<unsigned char>(c)) return const_cast<unsigned char*>(b + i);
    return nullptr;
}

void __cxa_pure_virtual() { ORVIX_VERIFY_MSG(false, "pure virtual function called"); }
}

namespace std {
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) {
    ORVIX_VERIFY_MSG(false, "position out of range");
    __builtin_unreachable();
}
}  // namespace std

void operator delete(void*) noexcept { ORVIX_VERIFY_MSG(false, "operator delete called"); }
void operator delete(void*, orvix::usize) noexcept { ORVIX_VERIFY_MSG(false, "operator delete called"); }
#endif
