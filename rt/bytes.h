// Byte order of texts, written out. The memcmp the Host lends us (and the
// `string_view` comparisons built on it) promises only zero for equal bytes:
// whatever sorts or searches by order compares here instead.
#pragma once

#include <string_view>

#include "rt/types.h"

namespace orvix::bytes {

// Negative, zero or positive as `a` comes before, equals or follows `b`:
// bytes compared as unsigned values, a proper prefix first.
constexpr int compare(std::string_view a, std::string_view b) {
    usize n = a.size() < b.size() ? a.size() : b.size();
    for (usize i = 0; i < n; ++i) {
        u8 x = static_cast<u8>(a[i]);
        u8 y = static_cast<u8>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

constexpr bool before(std::string_view a, std::string_view b) { return compare(a, b) < 0; }

}  // namespace orvix::bytes
