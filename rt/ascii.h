// ASCII letter case, the only case the settings, names and module lists
// fold: other characters compare as they are.
#pragma once

#include <string_view>

#include "rt/types.h"

namespace orvix::ascii {

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (usize i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace orvix::ascii
