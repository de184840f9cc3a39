#include "rt/format.h"

#include "rt/fatal.h"

namespace orvix::fmt {
namespace {

// The callback behind text_sink; `ctx` has to be the Text that was given there.
void text_write(void* ctx, const char* bytes, usize n) {
    static_cast<Text*>(ctx)->append(std::string_view(bytes, n));
}

// A sink target that measures instead of writing. It counts the bytes that are not UTF-8
// continuation bytes (10xxxxxx), so a two-byte letter adds one. The count holds no matter how the
// output is split into writes, even in the middle of a sequence.
struct Counter {
    usize chars = 0;
    static void write(void* ctx, const char* bytes, usize n) {
        Counter& c = *static_cast<Counter*>(ctx);
        for (usize i = 0; i < n; ++i)
            if ((static_cast<u8>(bytes[i]) & 0xC0) != 0x80) ++c.chars;
    }
};

usize count_chars(std::string_view s) {
    Counter c;
    Counter::write(&c, s.data(), s.size());
    return c.chars;
}

// Sends the fill in blocks to keep sink calls few: 70 fills go out as 32, 32 and 6. Zero writes
// nothing.
void put_fill(Sink& out, char fill, usize n) {
    char chunk[32];
    for (char& c : chunk) c = fill;
    while (n > 0) {
        usize k = n < sizeof(chunk) ? n : sizeof(chunk);
        out.put(std::string_view(chunk, k));
        n -= k;
    }
}

// Pads `body` (already measured as `chars` characters) to the requested width; `body`
// writes itself through the callback so that nothing needs a buffer.
template <class Body>
void padded(Sink& out, const Spec& spec, char default_align, usize chars, Body&& body) {
    // Width is a minimum, so a longer body is written whole and never cut.
    if (spec.width <= chars) {
        body(out);
        return;
    }
    usize pad = spec.width - chars;
    char align = spec.align != 0 ? spec.align : default_align;
    // Centring gives the odd fill to the right: width 8 around 3 characters leaves 5, split as 2
    // before and 3 after.
    usize before = align == '>' ? pad : align == '^' ? pad / 2 : 0;
    put_fill(out, spec.fill, before);
    body(out);
    put_fill(out, spec.fill, pad - before);
}

// Sign-aware zero padding: sign and prefix first, zeros, then the digits.
void numeric(Sink& out, const Spec& spec, std::string_view sign, std::string_view prefix, std::string_view digits) {
    usize chars = sign.size() + prefix.size() + count_chars(digits);
    // The zero flag overrides alignment and fill. With "#010x", 255 has 4 characters ("0x" and
    // "ff"), so 6 zeros go between them: 0x000000ff.
    if (spec.zero) {
        out.put(sign);
        out.put(prefix);
        if (spec.width > chars) put_fill(out, '0', spec.width - chars);
        out.put(digits);
        return;
    }
    padded(out, spec, '>', chars, [&](Sink& s) {
        s.put(sign);
        s.put(prefix);
        s.put(digits);
    });
}

// "00" to "99": decimal numbers take two digits per division.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// `v` is already the magnitude; `negative` only selects the sign text.
void write_unsigned(Sink& out, const Spec& spec, u64 v, bool negative) {
    char type = spec.type;
    std::string_view prefix;
    // "{:#}" shows a number in hexadecimal, the way addresses and codes read.
    if (type == 0 && spec.alternate) type = 'x';
    unsigned base = 10;
    const char* digits = "0123456789abcdef";
    switch (type) {
        case 'x': base = 16; prefix = "0x"; break;
        case 'X': base = 16; prefix = "0x"; digits = "0123456789ABCDEF"; break;
        case 'b': base = 2; prefix = "0b"; break;
        case 'o': base = 8; prefix = "0o"; break;
        default: break;
    }
    // The switch sets a prefix for the type in any case; without '#' it is dropped again here.
    if (!spec.alternate) prefix = {};
    // Base 2 is the longest case: 64 digits for a full u64.
    char buf[64];
    char* end = buf + sizeof(buf);
    char* at = end;
    if (base == 10) {
        at = decimal_digits(end, v);
    } else {
        // Tests after the first digit so that zero still yields "0".
        do {
            *--at = digits[v % base];
            v /= base;
        } while (v != 0);
    }
    std::string_view sign = negative ? "-" : spec.plus ? "+" : "";
    numeric(out, spec, sign, prefix, std::string_view(at, static_cast<usize>(end - at)));
}

void write_signed(Sink& out, const Spec& spec, i64 v) {
    // In hexadecimal, binary and octal a negative number shows its bits.
    if (v < 0 && spec.type != 0) {
        // Passed as not negative because the bits already carry the sign. The value was widened to
        // i64 earlier, so -1 in hexadecimal shows sixteen f digits whatever its original type.
        write_unsigned(out, spec, static_cast<u64>(v), false);
        return;
    }
    // write_unsigned turns '#' without a type into hexadecimal, so this case has to show the bits
    // as well.
    if (v < 0 && spec.type == 0 && spec.alternate) {
        write_unsigned(out, spec, static_cast<u64>(v), false);
        return;
    }
    // Negating in unsigned arithmetic also works for the lowest i64, whose magnitude 2^63 does not
    // fit in an i64.
    u64 magnitude = v < 0 ? 0 - static_cast<u64>(v) : static_cast<u64>(v);
    write_unsigned(out, spec, magnitude, v < 0);
}

void write_float(Sink& out, const Spec& spec, double v, bool single) {
    bool nan = v != v;
    // The sign bit, not a comparison with zero, so that -0.0 keeps its '-'. NaN is shown without a
    // sign.
    bool negative = !nan && __builtin_signbit(v);
    double magnitude = negative ? -v : v;
    std::string_view sign = negative ? "-" : (spec.plus && !nan) ? "+" : "";
    Counter c;
    Sink counting(&Counter::write, &c);
    // The digits are generated an extra time just to be counted, so this is skipped when there is
    // no width. `chars` is then too small, which does no harm because nothing gets padded.
    if (spec.width > 0) write_float_magnitude(counting, magnitude, single, spec.precision, spec.debug);
    usize chars = sign.size() + c.chars;
    // Infinity and NaN take the ordinary padding below, since zeros in front of a word would make
    // no sense. For -1.5 with "08.2", the sign and "1.50" make 5 characters, giving -0001.50.
    if (spec.zero && !nan && magnitude != __builtin_inf()) {
        out.put(sign);
        if (spec.width > chars) put_fill(out, '0', spec.width - chars);
        write_float_magnitude(out, magnitude, single, spec.precision, spec.debug);
        return;
    }
    padded(out, spec, '>', chars, [&](Sink& s) {
        s.put(sign);
        write_float_magnitude(s, magnitude, single, spec.precision, spec.debug);
    });
}

// Picks the shortest UTF-8 form by range. U+20AC takes the three-byte branch and becomes E2 82 AC.
void put_char_utf8(Sink& out, char32_t c) {
    char b[4];
    usize n;
    if (c < 0x80) {
        b[0] = static_cast<char>(c);
        n = 1;
    } else if (c < 0x800) {
        b[0] = static_cast<char>(0xC0 | (c >> 6));
        b[1] = static_cast<char>(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        b[0] = static_cast<char>(0xE0 | (c >> 12));
        b[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        b[2] = static_cast<char>(0x80 | (c & 0x3F));
        n = 3;
    } else {
        b[0] = static_cast<char>(0xF0 | (c >> 18));
        b[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        b[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        b[3] = static_cast<char>(0x80 | (c & 0x3F));
        n = 4;
    }
    out.put(std::string_view(b, n));
}

// Escapes one character the way a debug string literal shows it.
void put_escaped(Sink& out, char32_t c, char quote) {
    switch (c) {
        case '\t': out.put("\\t"); return;
        case '\r': out.put("\\r"); return;
        case '\n': out.put("\\n"); return;
        case '\\': out.put("\\\\"); return;
        case '\0': out.put("\\0"); return;
        default: break;
    }
    // Only the quote that surrounds the text is escaped: an apostrophe stays plain inside a
    // string, and a double quote inside a character.
    if (c == static_cast<char32_t>(quote)) {
        out.put('\\');
        out.put(quote);
        return;
    }
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
        Spec hex;
        hex.type = 'x';
        out.put("\\u{");
        write_unsigned(out, hex, c, false);
        out.put('}');
        return;
    }
    put_char_utf8(out, c);
}

// Decodes one character from `s` at `i` (advancing it); a byte that does not
// start a valid sequence comes back as U+FFFD.
char32_t next_char(std::string_view s, usize& i) {
    // The caller guarantees i < s.size(). `cont` checks the bounds before it reads, so a sequence
    // cut off by the end of the text is simply not valid.
    u8 b0 = static_cast<u8>(s[i]);
    auto cont = [&](usize k) { return i + k < s.size() && (static_cast<u8>(s[i + k]) & 0xC0) == 0x80; };
    if (b0 < 0x80) {
        i += 1;
        return b0;
    }
    // Starts at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 < 0xE0 && cont(1)) {
        char32_t c = ((b0 & 0x1F) << 6) | (static_cast<u8>(s[i + 1]) & 0x3F);
        i += 2;
        return c;
    }
    if (b0 >= 0xE0 && b0 < 0xF0 && cont(1) && cont(2)) {
        char32_t c = ((b0 & 0x0F) << 12) | ((static_cast<u8>(s[i + 1]) & 0x3F) << 6) | (static_cast<u8>(s[i + 2]) & 0x3F);
        // Refuses overlong forms and the surrogate range, neither of which is valid UTF-8.
        if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
            i += 3;
            return c;
        }
    }
    if (b0 >= 0xF0 && b0 < 0xF5 && cont(1) && cont(2) && cont(3)) {
        char32_t c = ((b0 & 0x07) << 18) | ((static_cast<u8>(s[i + 1]) & 0x3F) << 12) |
                     ((static_cast<u8>(s[i + 2]) & 0x3F) << 6) | (static_cast<u8>(s[i + 3]) & 0x3F);
        // Refuses overlong forms and values past the last code point.
        if (c >= 0x10000 && c <= 0x10FFFF) {
            i += 4;
            return c;
        }
    }
    // Skips just one byte so that decoding can pick up again at the next one. A trailing E2 82
    // therefore gives two U+FFFD.
    i += 1;
    return 0xFFFD;
}

// The spec applies to the bytes one by one, not to the list: width 2 with the zero flag and 'X'
// gives [0A, FF]. An empty list gives [].
void write_bytes(Sink& out, const Spec& spec, const u8* p, usize n) {
    Spec element = spec;
    element.debug = false;
    out.put('[');
    for (usize i = 0; i < n; ++i) {
        if (i != 0) out.put(", ");
        write_unsigned(out, element, p[i], false);
    }
    out.put(']');
}

// Reads a decimal number; false when there is none.
bool read_number(std::string_view s, usize& i, u32& value) {
    usize start = i;
    u64 v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        v = v * 10 + static_cast<u64>(s[i] - '0');
        // Checked after every digit, so `v` stays small and cannot overflow however long the
        // number is.
        ORVIX_VERIFY_MSG(v <= 0xFFFF, "format width or precision too large");
        ++i;
    }
    value = static_cast<u32>(v);
    return i != start;
}

// The parts are read in one fixed order, and each is optional. A part out of order is left unread
// and fails the final check.
Spec parse_spec(std::string_view s) {
    Spec spec;
    usize i = 0;
    auto is_align = [](char c) { return c == '<' || c == '>' || c == '^'; };
    // The second character is tested first so that an alignment character can itself be the fill.
    // "*^8" reads as fill '*', centred, width 8.
    if (s.size() >= 2 && is_align(s[1])) {
        spec.fill = s[0];
        spec.align = s[1];
        i = 2;
    } else if (!s.empty() && is_align(s[0])) {
        spec.align = s[0];
        i = 1;
    }
    if (i < s.size() && s[i] == '+') {
        spec.plus = true;
        ++i;
    }
    if (i < s.size() && s[i] == '#') {
        spec.alternate = true;
        ++i;
    }
    // A leading zero is the flag, not part of the width: "08" means zero padding to width 8.
    if (i < s.size() && s[i] == '0' && !(i + 1 < s.size() && s[i + 1] == '$')) {
        spec.zero = true;
        ++i;
    }
    u32 n = 0;
    if (read_number(s, i, n)) spec.width = n;
    if (i < s.size() && s[i] == '.') {
        ++i;
        ORVIX_VERIFY_MSG(read_number(s, i, n), "format precision without digits");
        spec.precision = static_cast<i32>(n);
    }
    if (i < s.size() && (s[i] == 'x' || s[i] == 'X' || s[i] == 'b' || s[i] == 'o')) spec.type = s[i++];
    if (i < s.size() && s[i] == '?') {
        spec.debug = true;
        ++i;
    }
    // Everything has to be used up. An empty spec passes and keeps the defaults.
    ORVIX_VERIFY_MSG(i == s.size(), "unsupported format spec");
    return spec;
}

}  // namespace

// `total_` grows by the full size and `len_` only by what fits, and their difference is what
// overflowed() reports. With room for 4, writing "abc" and "def" keeps "abcd" and counts 6. The
// cut is made by bytes, not characters.
void FixedSink::write(void* ctx, const char* bytes, usize n) {
    FixedSink& f = *static_cast<FixedSink*>(ctx);
    f.total_ += n;
    usize room = f.cap_ - f.len_;
    usize k = n < room ? n : room;
    for (usize i = 0; i < k; ++i) f.buf_[f.len_ + i] = bytes[i];
    f.len_ += k;
}

// The sink holds a pointer to `out`, which has to outlive it.
Sink text_sink(Text& out) { return Sink(&text_write, &out); }

// Ends for malformed text too, since next_char moves on by at least one byte per call; such bytes
// appear as U+FFFD.
void write_debug_str(Sink& out, std::string_view s) {
    out.put('"');
    usize i = 0;
    while (i < s.size()) put_escaped(out, next_char(s, i), '"');
    out.put('"');
}

// The decimal digits of `v` written backwards, ending just before `end`;
// where they begin.
char* decimal_digits(char* end, u64 v) {
    // Works from the low end: 1234 stores "34", leaves 12, then stores "12" in front of it. The
    // caller has to provide 20 bytes before `end`, enough for the largest u64.
    while (v >= 100) {
        usize pair = static_cast<usize>(v % 100) * 2;
        v /= 100;
        *--end = kDigitPairs[pair + 1];
        *--end = kDigitPairs[pair];
    }
    // Below 100 here. A single digit is handled apart so that it gets no leading zero, and this is
    // also how 0 becomes "0".
    if (v >= 10) {
        *--end = kDigitPairs[v * 2 + 1];
        *--end = kDigitPairs[v * 2];
    } else {
        *--end = static_cast<char>('0' + v);
    }
    return end;
}

void write_decimal(Sink& out, u64 v) {
    // Exactly the 20 digits of the largest u64.
    char buf[20];
    char* end = buf + sizeof(buf);
    char* at = decimal_digits(end, v);
    out.put(std::string_view(at, static_cast<usize>(end - at)));
}

void write_decimal(Sink& out, i64 v) {
    if (v < 0) out.put('-');
    write_decimal(out, v < 0 ? 0 - static_cast<u64>(v) : static_cast<u64>(v));
}

void write_str(Sink& out, const Spec& spec, std::string_view s) {
    // The debug form ignores precision. Its width counts the quotes and escapes, hence the
    // measuring run below.
    if (spec.debug) {
        if (spec.width == 0) {
            write_debug_str(out, s);
            return;
        }
        Counter c;
        Sink counting(&Counter::write, &c);
        write_debug_str(counting, s);
        padded(out, spec, '<', c.chars, [&](Sink& o) { write_debug_str(o, s); });
        return;
    }
    if (spec.precision >= 0) {
        // At most `precision` characters.
        usize chars = 0;
        usize end = 0;
        while (end < s.size() && chars < static_cast<usize>(spec.precision)) {
            // Steps over a lead byte and then its continuation bytes, so the cut falls between
            // characters: precision 2 on "héllo" keeps 3 bytes.
            ++end;
            while (end < s.size() && (static_cast<u8>(s[end]) & 0xC0) == 0x80) ++end;
            ++chars;
        }
        s = s.substr(0, end);
    }
    if (spec.width == 0) {
        out.put(s);
        return;
    }
    padded(out, spec, '<', count_chars(s), [&](Sink& o) { o.put(s); });
}

void write_arg(Sink& out, const Spec& spec, const Arg& arg) {
    switch (arg.kind) {
        case Arg::Kind::signed_int: write_signed(out, spec, arg.i); return;
        case Arg::Kind::unsigned_int: write_unsigned(out, spec, arg.u, false); return;
        case Arg::Kind::boolean: {
            // Only fill, alignment and width carry over, so a precision cannot shorten "true" and
            // the debug flag cannot put quotes around it.
            Spec plain;
            plain.fill = spec.fill;
            plain.align = spec.align;
            plain.width = spec.width;
            write_str(out, plain, arg.b ? "true" : "false");
            return;
        }
        case Arg::Kind::character: {
            char buf[4];
            FixedSink f(buf, sizeof(buf));
            Sink s = f.sink();
            if (spec.debug) {
                Counter c;
                Sink counting(&Counter::write, &c);
                auto body = [&](Sink& o) {
                    o.put('\'');
                    put_escaped(o, arg.c, '\'');
                    o.put('\'');
                };
                body(counting);
                padded(out, spec, '<', c.chars, body);
                return;
            }
            put_char_utf8(s, arg.c);
            // The precision is cleared because write_str would otherwise apply it, and ".0" would
            // drop the character.
            Spec plain = spec;
            plain.precision = -1;
            write_str(out, plain, f.view());
            return;
        }
        case Arg::Kind::f32: write_float(out, spec, static_cast<double>(arg.f), true); return;
        case Arg::Kind::f64: write_float(out, spec, arg.d, false); return;
        case Arg::Kind::str: write_str(out, spec, std::string_view(arg.s.p, arg.s.n)); return;
        case Arg::Kind::bytes: write_bytes(out, spec, arg.bytes.p, arg.bytes.n); return;
        case Arg::Kind::custom: {
            if (spec.width == 0) {
                arg.custom.fn(out, spec, arg.custom.value);
                return;
            }
            // The width is taken out so that a formatter passing the spec on does not pad a second
            // time. The callback runs twice here, once to count and once to write, and has to give
            // the same output both times.
            Spec inner = spec;
            inner.width = 0;
            Counter c;
            Sink counting(&Counter::write, &c);
            arg.custom.fn(counting, inner, arg.custom.value);
            padded(out, spec, '<', c.chars, [&](Sink& o) { arg.custom.fn(o, inner, arg.custom.value); });
            return;
        }
    }
}

// `literal` marks the start of plain text not yet written; it goes out in one piece when a brace
// or the end is reached.
void vformat(Sink& out, std::string_view tmpl, std::span<const Arg> args) {
    usize next_arg = 0;
    usize i = 0;
    usize literal = 0;
    while (i < tmpl.size()) {
        char c = tmpl[i];
        if (c != '{' && c != '}') {
            ++i;
            continue;
        }
        out.put(tmpl.substr(literal, i - literal));
        // A doubled brace stands for one literal brace.
        if (i + 1 < tmpl.size() && tmpl[i + 1] == c) {
            out.put(c);
            i += 2;
            literal = i;
            continue;
        }
        ORVIX_VERIFY_MSG(c == '{', "unmatched `}` in format template");
        // The first '}' closes the placeholder, so a spec cannot use it as fill.
        usize close = tmpl.find('}', i);
        ORVIX_VERIFY_MSG(close != std::string_view::npos, "unterminated `{` in format template");
        std::string_view inside = tmpl.substr(i + 1, close - i - 1);
        usize colon = inside.find(':');
        std::string_view index_text = inside.substr(0, colon);
        std::string_view spec_text = colon == std::string_view::npos ? std::string_view() : inside.substr(colon + 1);
        // An explicit index does not advance the running one: "{} {0} {}" shows arguments 0, 0 and
        // 1.
        usize index = next_arg;
        if (!index_text.empty()) {
            usize k = 0;
            u32 n = 0;
            ORVIX_VERIFY_MSG(read_number(index_text, k, n) && k == index_text.size(), "bad argument index");
            index = n;
        } else {
            ++next_arg;
        }
        // Only too few arguments are fatal; surplus ones are ignored.
        ORVIX_VERIFY_MSG(index < args.size(), "format template needs more arguments");
        write_arg(out, parse_spec(spec_text), args[index]);
        i = close + 1;
        literal = i;
    }
    out.put(tmpl.substr(literal));
}

}  // namespace orvix::fmt
