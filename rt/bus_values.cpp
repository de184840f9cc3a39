/*
 * Turns lists of tagged values into a flat byte string and back. encode appends one tag byte per
 * value and then its payload, with numbers in little-endian order; decode walks the same layout
 * from the front and rebuilds the values through the of_ makers. There is no count or terminator,
 * so the end of the bytes ends the list, and a change to one payload's layout must be made on both
 * sides.
 */
#include "rt/bus_values.h"

#include "rt/utf.h"

namespace orvix::bus {
namespace {

void put_le(Vec<u8>& out, u64 v, usize bytes) {
    for (usize i = 0; i < bytes; ++i) out.push(static_cast<u8>(v >> (8 * i)));
}

u64 get_le(const u8* p, usize bytes) {
    u64 v = 0;
    // The byte is widened to u64 before the shift, since shifting a promoted int by up to 56 bits
    // would be undefined.
    for (usize i = 0; i < bytes; ++i) v |= u64{p[i]} << (8 * i);
    return v;
}

// At most `limit` bytes, never ending inside a UTF-8 sequence.
std::string_view cut(std::string_view text, usize limit) {
    if (text.size() <= limit) return text;
    // text[end] is the first byte dropped. While it is a continuation byte the cut would split a
    // character, so end steps back to that character's lead byte: with limit 4, "abcé" (5 bytes)
    // goes from 4 to 3 and gives "abc".
    usize end = limit;
    while (end > 0 && (static_cast<u8>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

Value Value::of_integer(i64 v) {
    Value out;
    out.tag = Tag::integer;
    out.integer = v;
    return out;
}
Value Value::of_number(double v) {
    Value out;
    out.tag = Tag::number;
    out.number = v;
    return out;
}
Value Value::of_boolean(bool v) {
    Value out;
    out.tag = Tag::boolean;
    out.boolean = v;
    return out;
}
Value Value::of_text(std::string_view v) {
    Value out;
    out.tag = Tag::text;
    out.text = v;
    return out;
}
Value Value::of_vector(u32 x, u32 y, u32 z) {
    Value out;
    out.tag = Tag::vector;
    out.vector[0] = x;
    out.vector[1] = y;
    out.vector[2] = z;
    return out;
}

bool operator==(const Value& a, const Value& b) {
    if (a.tag != b.tag) return false;
    switch (a.tag) {
    case Value::Tag::integer: return a.integer == b.integer;
    // Compares bits, not values: a NaN equals a NaN of the same bits, while 0.0 and -0.0 differ.
    case Value::Tag::number: return __builtin_bit_cast(u64, a.number) == __builtin_bit_cast(u64, b.number);
    case Value::Tag::boolean: return a.boolean == b.boolean;
    case Value::Tag::text: return a.text == b.text;
    case Value::Tag::vector:
        return a.vector[0] == b.vector[0] && a.vector[1] == b.vector[1] && a.vector[2] == b.vector[2];
    }
    return false;
}

void encode(Vec<u8>& out, std::span<const Value> values) {
    for (const Value& v : values) {
        out.push(static_cast<u8>(v.tag));
        switch (v.tag) {
        case Value::Tag::integer: put_le(out, static_cast<u64>(v.integer), 8); break;
        case Value::Tag::number: put_le(out, __builtin_bit_cast(u64, v.number), 8); break;
        case Value::Tag::boolean: out.push(v.boolean ? 1 : 0); break;
        case Value::Tag::text: {
            // Overlong text is shortened silently. Cutting at a character boundary matters because
            // decode refuses the whole list over one invalid UTF-8 text.
            std::string_view t = cut(v.text.view(), kValueTextMax);
            // The length takes two bytes, so kValueTextMax must stay below 65536. "hi" is written
            // as the tag, 02 00, then its two bytes.
            put_le(out, t.size(), 2);
            out.append(std::span<const u8>(reinterpret_cast<const u8*>(t.data()), t.size()));
            break;
        }
        case Value::Tag::vector:
            for (u32 word : v.vector) put_le(out, word, 4);
            break;
        }
    }
}

// All or nothing: an unknown tag, a short payload or invalid UTF-8 discards the values already
// read. Empty input gives an empty list, not nullopt.
std::optional<Vec<Value>> decode(std::span<const u8> bytes) {
    Vec<Value> out;
    usize at = 0;
    const usize end = bytes.size();
    // Every read is checked against what is left, never past the end.
    auto left = [&](usize want) { return end - at >= want; };
    while (at < end) {
        u8 tag = bytes[at++];
        // The case numbers must match the Value::Tag values that encode writes.
        switch (tag) {
        case 1:
            if (!left(8)) return std::nullopt;
            out.push(Value::of_integer(static_cast<i64>(get_le(&bytes[at], 8))));
            at += 8;
            break;
        case 2:
            if (!left(8)) return std::nullopt;
            out.push(Value::of_number(__builtin_bit_cast(double, get_le(&bytes[at], 8))));
            at += 8;
            break;
        case 3:
            if (!left(1)) return std::nullopt;
            out.push(Value::of_boolean(bytes[at] != 0));
            at += 1;
            break;
        case 4: {
            if (!left(2)) return std::nullopt;
            usize len = static_cast<usize>(get_le(&bytes[at], 2));
            at += 2;
            // The length comes from the input, so it is checked before the view over those bytes
            // is formed.
            if (!left(len)) return std::nullopt;
            std::string_view t(reinterpret_cast<const char*>(bytes.data() + at), len);
            if (!utf::valid_utf8(t)) return std::nullopt;
            out.push(Value::of_text(t));
            at += len;
            break;
        }
        case 5:
            if (!left(12)) return std::nullopt;
            out.push(Value::of_vector(static_cast<u32>(get_le(&bytes[at], 4)),
                                      static_cast<u32>(get_le(&bytes[at + 4], 4)),
                                      static_cast<u32>(get_le(&bytes[at + 8], 4))));
            at += 12;
            break;
        default: return std::nullopt;
        }
    }
    return out;
}

}  // namespace orvix::bus
