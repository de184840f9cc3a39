// The tagged values that travel between mods: event payloads, and the
// arguments and results of calls through a mod's entry function. Each value
// is a tag byte followed directly by its little-endian data.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "rt/text.h"
#include "rt/types.h"
#include "rt/vec.h"

namespace orvix::bus {

// The longest text a value can carry: its length is a u16.
inline constexpr usize kValueTextMax = 0xFFFF;

struct Value {
    enum class Tag : u8 { integer = 1, number = 2, boolean = 3, text = 4, vector = 5 };

    Tag tag = Tag::integer;
    i64 integer = 0;
    double number = 0;
    bool boolean = false;
    Text text;
    // Three 32-bit words, as the sender wrote them (usually three floats).
    u32 vector[3] = {};

    static Value of_integer(i64 v);
    static Value of_number(double v);
    static Value of_boolean(bool v);
    static Value of_text(std::string_view v);
    static Value of_vector(u32 x, u32 y, u32 z);

    friend bool operator==(const Value& a, const Value& b);
};

// Appends the encoding of `values`; a text longer than `kValueTextMax` bytes
// is cut back to a character boundary at or below it.
void encode(Vec<u8>& out, std::span<const Value> values);

// All the values of `bytes`, or none when anything in it is not a value: an
// unknown tag, data running past the end, text that is not UTF-8.
std::optional<Vec<Value>> decode(std::span<const u8> bytes);

}  // namespace orvix::bus
