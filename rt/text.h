// Owned UTF-8 text and owned UTF-16 text over the Host allocator.
#pragma once

#include <string_view>

#include "rt/vec.h"

namespace orvix {

class Text {
public:
    Text() = default;
    Text(std::string_view s) { append(s); }  // NOLINT: texts convert freely
    Text(const char* s) : Text(std::string_view(s)) {}

    std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
    operator std::string_view() const { return view(); }  // NOLINT
    const char* data() const { return bytes_.data(); }
    usize size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }

    void append(std::string_view s) {
        bytes_.append(std::span<const char>(s.data(), s.size()));
    }
    void push(char c) { bytes_.push(c); }
    void clear() { bytes_.clear(); }
    void reserve(usize n) { bytes_.reserve(n); }
    void truncate(usize n) { bytes_.truncate(n); }

    Text& operator+=(std::string_view s) {
        append(s);
        return *this;
    }
    friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
    friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }

private:
    Vec<char> bytes_;
};

// UTF-16 code units, as Windows takes paths and names.
using WText = Vec<u16>;

}  // namespace orvix
