/*
 * Converts between UTF-8 and UTF-16 and checks UTF-8, holding no state between calls. The three
 * readers of UTF-8 step through their input with one shared decoder, which returns the length of a
 * well-formed sequence or, on failure, how many bytes to skip. The checker stops at the first
 * failure, while the converters put U+FFFD in place of the bad bytes and go on, so they cannot
 * fail on malformed text.
 */
#include "rt/utf.h"

namespace orvix::utf {
namespace {

// Length of the well-formed sequence at `i`, or 0 with `bad` set to the
// length of the maximal invalid subpart to replace.
usize sequence_at(std::string_view s, usize i, char32_t& c, usize& bad) {
    auto byte = [&](usize k) { return static_cast<u8>(s[i + k]); };
    u8 b0 = byte(0);
    bad = 1;
    if (b0 < 0x80) {
        c = b0;
        return 1;
    }
    usize need;
    u8 lo = 0x80;
    u8 hi = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        c = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        c = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (usize k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        u8 b = byte(k);
        if (b < lo || b > hi) return 0;
        // The narrowed range applies to the second byte alone; later ones take the full
        // 0x80..0xBF.
        lo = 0x80;
        hi = 0xBF;
        c = (c << 6) | (b & 0x3F);
        // Accepted bytes join the bad run: in E2 82 41 the third byte fails with `bad` at 2, so
        // one U+FFFD replaces E2 82 and 41 is read afresh.
        bad = k + 1;
    }
    return need + 1;
}


}  // namespace

bool valid_utf8(std::string_view bytes) {
    usize i = 0;
    while (i < bytes.size()) {
        if (static_cast<u8>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t c;
        usize bad;
        usize n = sequence_at(bytes, i, c, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

Text decode_lossy(std::string_view bytes) {
    Text out;
    out.reserve(bytes.size());
    usize i = 0;
    while (i < bytes.size()) {
        char32_t c;
        usize bad;
        usize n = sequence_at(bytes, i, c, bad);
        if (n == 0) {
            out.append("\xEF\xBF\xBD");
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

void append_utf16(WText& out, std::string_view utf8) {
    // Enough for any input, as no sequence yields more units than it has bytes.
    out.reserve(out.size() + utf8.size());
    usize i = 0;
    while (i < utf8.size()) {
        char32_t c;
        usize bad;
        usize n = sequence_at(utf8, i, c, bad);
        if (n == 0) {
            c = 0xFFFD;
            n = bad;
        }
        i += n;
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600 here, giving the pair D83D DE00.
            c -= 0x10000;
            out.push(static_cast<u16>(0xD800 + (c >> 10)));
            out.push(static_cast<u16>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push(static_cast<u16>(c));
        }
    }
}

Text from_utf16(std::span<const u16> units) {
    Text out;
    for (usize i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        // A high half without a low half after it falls through to U+FFFD, and the unit after it
        // is still read on its own.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        append_utf8(out, c);
    }
    return out;
}

// Doesn't check `c`: the caller keeps out surrogates and values above U+10FFFF, as from_utf16
// does. U+20AC becomes E2 82 AC.
void append_utf8(Text& out, char32_t c) {
    if (c < 0x80) {
        out.push(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push(static_cast<char>(0xC0 | (c >> 6)));
        out.push(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push(static_cast<char>(0xE0 | (c >> 12)));
        out.push(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push(static_cast<char>(0xF0 | (c >> 18)));
        out.push(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace orvix::utf
