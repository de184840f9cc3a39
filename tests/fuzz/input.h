// A fuzz input read front to back: little-endian numbers, runs of bytes and
// short texts, each as much as is left of it (zeros past the end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace orvix::fuzz {

struct Input {
    const uint8_t* p;
    size_t left;

    uint64_t take(size_t n) {
        uint64_t v = 0;
        for (size_t i = 0; i < n && left > 0; ++i, ++p, --left) v |= uint64_t{*p} << (8 * i);
        return v;
    }
    // Up to `n` bytes into `out`; how many there were.
    size_t bytes(uint8_t* out, size_t n) {
        size_t k = n < left ? n : left;
        if (k != 0) std::memcpy(out, p, k);
        p += k;
        left -= k;
        return k;
    }
    // A length byte, then that many bytes.
    std::string text() {
        size_t n = take(1);
        if (n > left) n = left;
        std::string s(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
        return s;
    }
};

}  // namespace orvix::fuzz
