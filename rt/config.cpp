// The settings reader. One pass over the lines; views into the input carry everything until an entry or
// a problem is kept, so the only allocations are the kept keys, values and messages (and the two lists).
#include "rt/config.h"

#include "rt/ascii.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace orvix::config {
namespace {

constexpr std::string_view kArraysOfTables = "arrays of tables (`[[...]]`) are not supported";
constexpr std::string_view kHeaderWithoutClose = "section header without `]`";
constexpr std::string_view kAfterHeader = "unexpected text after the section header";
constexpr std::string_view kBadSection = "bad section name";
constexpr std::string_view kNotKeyValue = "expected `key = value`";
constexpr std::string_view kBadKey = "bad key (use letters, digits, `_`, `-` and `.`)";
constexpr std::string_view kMissingValue = "missing value";
constexpr std::string_view kUnknownEscape = "unknown escape (use \\\" \\\\ \\n \\t)";
constexpr std::string_view kOpenBasic = "string without a closing `\\\"`";
constexpr std::string_view kOpenLiteral = "string without a closing `'`";
constexpr std::string_view kAfterQuote = "unexpected text after the closing quote";
constexpr std::string_view kArraysAndTables = "arrays and inline tables are not supported";

// Top-level keys without a section of their own belong to the framework.
constexpr std::string_view kDefaultSection = "orvix";

// Quoted values inside quoted values are unwrapped at most this many times.
constexpr int kUnwrapPasses = 16;

u8 byte_at(std::string_view s, usize i) { return static_cast<u8>(s[i]); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Searches by hand: the DLL has no memchr to fall back on.
usize find_char(std::string_view s, char c, usize from = 0) {
    for (usize i = from; i < s.size(); ++i)
        if (s[i] == c) return i;
    return std::string_view::npos;
}

// Byte order written out: the Host's memcmp only tells equal from different.
bool bytes_less(std::string_view a, std::string_view b) {
    usize n = a.size() < b.size() ? a.size() : b.size();
    for (usize i = 0; i < n; ++i)
        if (a[i] != b[i]) return byte_at(a, i) < byte_at(b, i);
    return a.size() < b.size();
}

// The length of the White_Space character `s` starts with, or 0. Only complete UTF-8 forms count, so
// a stray byte of a broken sequence is never taken for one.
usize space_at_start(std::string_view s) {
    if (s.empty()) return 0;
    u8 c = byte_at(s, 0);
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
    if (c == 0xC2) return s.size() >= 2 && (byte_at(s, 1) == 0x85 || byte_at(s, 1) == 0xA0) ? 2 : 0;
    if (s.size() < 3) return 0;
    u8 b = byte_at(s, 1);
    u8 d = byte_at(s, 2);
    if (c == 0xE1) return b == 0x9A && d == 0x80 ? 3 : 0;                      // U+1680
    if (c == 0xE3) return b == 0x80 && d == 0x80 ? 3 : 0;                      // U+3000
    if (c != 0xE2) return 0;
    if (b == 0x80) return (d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF ? 3 : 0;
    return b == 0x81 && d == 0x9F ? 3 : 0;                                      // U+205F
}

// The same from the end. Every multi-byte white space starts with a lead byte, which cannot be the
// middle of another character, so matching the last two or three bytes is enough.
usize space_at_end(std::string_view s) {
    if (s.empty()) return 0;
    if (space_at_start(s.substr(s.size() - 1)) == 1) return 1;
    if (s.size() >= 2 && space_at_start(s.substr(s.size() - 2)) == 2) return 2;
    if (s.size() >= 3 && space_at_start(s.substr(s.size() - 3)) == 3) return 3;
    return 0;
}

std::string_view trim_start(std::string_view s) {
    while (usize n = space_at_start(s)) s.remove_prefix(n);
    return s;
}

bool starts_with(std::string_view s, char c) { return !s.empty() && s[0] == c; }

// After a closing quote only a comment may follow.
bool only_comment_after(std::string_view rest) {
    rest = trim(rest);
    return rest.empty() || rest[0] == '#';
}

// A value as read: `text` views either the input or `owned`, which holds decoded escapes.
struct Value {
    std::string_view text;
    Text owned;
};

// Reads the basic string that `s` holds after its opening quote. With `virtual_close`, `s` is read as if
// a closing quote followed it: unwrapping reads a bare value this way without copying it between quotes.
std::string_view read_basic(std::string_view s, bool virtual_close, Value& out) {
    usize n = s.size() + (virtual_close ? 1 : 0);
    auto at = [&](usize i) { return i < s.size() ? s[i] : '"'; };
    // First the shape and the decoded length, so that a value is allocated once and only when kept.
    usize i = 0;
    usize decoded = 0;
    bool escapes = false;
    for (;;) {
        if (i == n) return kOpenBasic;
        char c = at(i);
        if (c == '"') break;
        if (c == '\\') {
            if (i + 1 == n) return kUnknownEscape;
            char e = at(i + 1);
            if (e != '"' && e != '\\' && e != 'n' && e != 't') return kUnknownEscape;
            escapes = true;
            i += 2;
        } else {
            ++i;
        }
        ++decoded;
    }
    if (i < s.size()) {
        std::string_view rest = s.substr(i + 1);
        // The imagined quote stays after the rest, so only a comment right after the real one is fine.
        bool fine = virtual_close ? starts_with(trim_start(rest), '#') : only_comment_after(rest);
        if (!fine) return kAfterQuote;
    }
    std::string_view body = s.substr(0, i < s.size() ? i : s.size());
    if (!escapes) {
        out.text = body;
        return {};
    }
    out.owned.clear();
    out.owned.reserve(decoded);
    for (usize k = 0; k < body.size(); ++k) {
        char c = body[k];
        if (c == '\\') {
            char e = body[++k];
            c = e == 'n' ? '\n' : e == 't' ? '\t' : e;
        }
        out.owned.push(c);
    }
    out.text = out.owned.view();
    return {};
}

// Reads a value (the trimmed text after '='). Returns the problem, empty when the value is fine.
std::string_view read_value(std::string_view s, Value& out) {
    if (s.empty()) return kMissingValue;
    if (s[0] == '"') return read_basic(s.substr(1), false, out);
    if (s[0] == '\'') {
        usize close = find_char(s, '\'', 1);
        if (close == std::string_view::npos) return kOpenLiteral;
        if (!only_comment_after(s.substr(close + 1))) return kAfterQuote;
        out.text = s.substr(1, close - 1);
        return {};
    }
    usize hash = find_char(s, '#');
    std::string_view bare = trim(s.substr(0, hash));
    if (bare.empty()) return kMissingValue;
    if (bare[0] == '[' || bare[0] == '{') return kArraysAndTables;
    out.text = bare;
    return {};
}

bool has_escaped_quote(std::string_view s) {
    for (usize i = 0; i + 1 < s.size(); ++i)
        if (s[i] == '\\' && s[i + 1] == '"') return true;
    return false;
}

// Hand-edited files often carry a value quoted once more than needed ("\"x\"" or a bare \"x\"); the
// setting meant is the inner one. Unwrapping stops where reading again fails or changes nothing.
void unwrap(Value& v) {
    for (int pass = 0; pass < kUnwrapPasses; ++pass) {
        std::string_view cur = v.text;
        if (cur.empty()) return;
        Value next;
        std::string_view problem;
        if (cur[0] == '"' || cur[0] == '\'') {
            problem = read_value(cur, next);
        } else if (cur[0] == '\\' && has_escaped_quote(cur)) {
            problem = read_basic(cur, true, next);
        } else {
            return;
        }
        if (!problem.empty() || next.text == cur) return;
        // Without escapes the result views the current value, whose storage must then stay.
        if (next.text.data() == next.owned.data() && !next.owned.empty()) v.owned = std::move(next.owned);
        v.text = next.text;
    }
}

void append_lower(Text& out, std::string_view s) {
    for (char c : s) out.push(ascii::lower(c));
}

class Reader {
public:
    explicit Reader(Document& doc) : doc_(doc) {}

    void line(std::string_view raw, usize number) {
        std::string_view s = trim(raw);
        while (s.size() >= 3 && byte_at(s, 0) == 0xEF && byte_at(s, 1) == 0xBB && byte_at(s, 2) == 0xBF)
            s.remove_prefix(3);
        if (s.empty() || s[0] == '#') return;
        if (s[0] == '[') {
            header(s, number);
        } else {
            key_value(s, number);
        }
    }

private:
    void problem(std::string_view message, usize number) {
        doc_.problems.push(Problem{Text(message), number});
    }

    void header(std::string_view s, usize number) {
        if (s.size() > 1 && s[1] == '[') return problem(kArraysOfTables, number);
        usize close = find_char(s, ']', 1);
        if (close == std::string_view::npos) return problem(kHeaderWithoutClose, number);
        if (!only_comment_after(s.substr(close + 1))) return problem(kAfterHeader, number);
        std::string_view name = trim(s.substr(1, close - 1));
        if (!valid_key(name)) return problem(kBadSection, number);
        // Kept as written; full keys lower-case it as they are built.
        section_ = name;
    }

    void key_value(std::string_view s, usize number) {
        usize eq = find_char(s, '=');
        if (eq == std::string_view::npos) return problem(kNotKeyValue, number);
        std::string_view key = trim(s.substr(0, eq));
        if (!valid_key(key)) return problem(kBadKey, number);
        Value value;
        std::string_view bad = read_value(trim(s.substr(eq + 1)), value);
        if (!bad.empty()) return problem(bad, number);
        unwrap(value);

        Entry& entry = doc_.entries.emplace();
        entry.line = number;
        std::string_view prefix = section_;
        if (prefix.empty() && find_char(key, '.') == std::string_view::npos) prefix = kDefaultSection;
        entry.key.reserve(prefix.size() + (prefix.empty() ? 0 : 1) + key.size());
        if (!prefix.empty()) {
            append_lower(entry.key, prefix);
            entry.key.push('.');
        }
        append_lower(entry.key, key);
        if (!value.owned.empty() && value.text.data() == value.owned.data() &&
            value.text.size() == value.owned.size()) {
            entry.value = std::move(value.owned);
        } else {
            entry.value = Text(value.text);
        }
    }

    Document& doc_;
    std::string_view section_;
};

// For each distinct key among `count` items, the index of its first and of its last appearance, in
// order of first appearance. Sorting indices keeps many repeated keys from costing quadratic time.
struct Appearance {
    usize first;
    usize last;
};

template <class KeyOf>
Vec<Appearance> appearances(usize count, KeyOf key_of) {
    Vec<usize> order;
    order.reserve(count);
    for (usize i = 0; i < count; ++i) order.push(i);
    std::sort(order.begin(), order.end(), [&](usize a, usize b) {
        std::string_view ka = key_of(a);
        std::string_view kb = key_of(b);
        if (ka == kb) return a < b;
        return bytes_less(ka, kb);
    });
    Vec<Appearance> out;
    for (usize g = 0; g < count;) {
        usize e = g + 1;
        while (e < count && key_of(order[e]) == key_of(order[g])) ++e;
        out.push(Appearance{order[g], order[e - 1]});
        g = e;
    }
    std::sort(out.begin(), out.end(),
              [](const Appearance& a, const Appearance& b) { return a.first < b.first; });
    return out;
}

// ---- Exact decimal to binary ------------------------------------------------------------------------
//
// A decimal D * 10^e lies between two floats; which one is nearer is decided by integer comparisons on
// D * 10^e scaled by a power of two, never by approximations. Past 200 significant digits only "more
// than zero" matters (no float or midpoint between two floats needs that many), so a nonzero tail is
// kept as one trailing 1. The integers then stay below about 1000 bits.

constexpr usize kLimbs = 48;
constexpr usize kMaxDigits = 200;

struct Big {
    u32 limb[kLimbs];
    usize size;  // limbs in use, the top one nonzero
};

void big_set(Big& a, u32 v) {
    a.size = v != 0 ? 1 : 0;
    a.limb[0] = v;
}

void big_mul_add(Big& a, u32 f, u32 add) {
    u64 carry = add;
    for (usize i = 0; i < a.size; ++i) {
        u64 p = static_cast<u64>(a.limb[i]) * f + carry;
        a.limb[i] = static_cast<u32>(p);
        carry = p >> 32;
    }
    if (carry != 0) {
        ORVIX_VERIFY(a.size < kLimbs);
        a.limb[a.size++] = static_cast<u32>(carry);
    }
}

void big_mul_pow10(Big& a, u32 n) {
    for (; n >= 9; n -= 9) big_mul_add(a, 1000000000u, 0);
    u32 f = 1;
    while (n-- > 0) f *= 10;
    big_mul_add(a, f, 0);
}

void big_shl(Big& a, u32 bits) {
    if (a.size == 0) return;
    usize limbs = bits / 32;
    u32 sh = bits % 32;
    ORVIX_VERIFY(a.size + limbs + 1 <= kLimbs);
    u32 top = sh != 0 ? a.limb[a.size - 1] >> (32 - sh) : 0;
    for (usize i = a.size; i-- > 0;) {
        u32 lo = sh != 0 && i > 0 ? a.limb[i - 1] >> (32 - sh) : 0;
        a.limb[i + limbs] = (a.limb[i] << sh) | lo;
    }
    for (usize i = 0; i < limbs; ++i) a.limb[i] = 0;
    a.size += limbs;
    if (top != 0) a.limb[a.size++] = top;
}

int big_cmp(const Big& a, const Big& b) {
    if (a.size != b.size) return a.size < b.size ? -1 : 1;
    for (usize i = a.size; i-- > 0;)
        if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
    return 0;
}

// a -= b, with a >= b.
void big_sub(Big& a, const Big& b) {
    i64 borrow = 0;
    for (usize i = 0; i < a.size; ++i) {
        i64 d = static_cast<i64>(a.limb[i]) - (i < b.size ? b.limb[i] : 0) - borrow;
        borrow = d < 0 ? 1 : 0;
        a.limb[i] = static_cast<u32>(d + (borrow << 32));
    }
    while (a.size > 0 && a.limb[a.size - 1] == 0) --a.size;
}

i64 big_bit_length(const Big& a) {
    if (a.size == 0) return 0;
    return static_cast<i64>(a.size - 1) * 32 + (32 - std::countl_zero(a.limb[a.size - 1]));
}

// floor(num * 2^shift / den) for a quotient below 2^26, with the remainder left in `rem` and the
// scaled divisor in `div`.
u32 scaled_quotient(const Big& num, const Big& den, i64 shift, Big& rem, Big& div) {
    rem = num;
    div = den;
    if (shift > 0) big_shl(rem, static_cast<u32>(shift));
    if (shift < 0) big_shl(div, static_cast<u32>(-shift));
    u32 q = 0;
    for (int bit = 25; bit >= 0; --bit) {
        Big part = div;
        big_shl(part, static_cast<u32>(bit));
        if (big_cmp(rem, part) >= 0) {
            big_sub(rem, part);
            q |= 1u << bit;
        }
    }
    ORVIX_VERIFY(big_cmp(rem, div) < 0);
    return q;
}

// The nearest f32 to digits * 10^e10 (digits as values 0..9, the first nonzero), or nothing on overflow.
std::optional<u32> nearest_f32_bits(const u8* digits, usize count, i64 e10) {
    // Outside these bounds the value is at least 1e39 (above every float) or below 1e-46 (nearer zero
    // than the smallest subnormal, 1.4e-45).
    if (static_cast<i64>(count) + e10 > 39) return std::nullopt;
    if (static_cast<i64>(count) + e10 <= -46) return 0u;
    Big num;
    Big den;
    big_set(num, 0);
    for (usize i = 0; i < count; ++i) big_mul_add(num, 10, digits[i]);
    big_set(den, 1);
    if (e10 > 0) big_mul_pow10(num, static_cast<u32>(e10));
    if (e10 < 0) big_mul_pow10(den, static_cast<u32>(-e10));

    // The value lies in (2^(b-1), 2^(b+1)); scaled by 2^shift its integer part gets 24 bits, which is
    // the float's significand when the exponent -shift is a normal one.
    i64 b = big_bit_length(num) - big_bit_length(den);
    i64 shift = 23 - b;
    Big rem;
    Big div;
    u32 q = scaled_quotient(num, den, shift, rem, div);
    if (q < (1u << 23)) q = scaled_quotient(num, den, ++shift, rem, div);
    // Below the normal range the exponent stays at the subnormals' and the significand gets shorter.
    constexpr i64 kSubnormalShift = 149;
    if (shift > kSubnormalShift) q = scaled_quotient(num, den, shift = kSubnormalShift, rem, div);

    big_shl(rem, 1);
    int half = big_cmp(rem, div);
    if (half > 0 || (half == 0 && (q & 1) != 0)) ++q;
    if (q == (1u << 24)) {
        q = 1u << 23;
        --shift;
    }
    i64 exponent = -shift;  // value = q * 2^exponent
    if (exponent > 104) return std::nullopt;
    // A subnormal (exponent -149, q below 2^23) encodes as q itself; for normal numbers the implicit bit
    // of q adds one to the exponent field.
    return static_cast<u32>(((exponent + 149) << 23) + q);
}

}  // namespace

std::string_view trim(std::string_view s) {
    s = trim_start(s);
    while (usize n = space_at_end(s)) s.remove_suffix(n);
    return s;
}

bool valid_key(std::string_view key) {
    if (key.empty() || key.front() == '.' || key.back() == '.') return false;
    for (usize i = 0; i < key.size(); ++i) {
        char c = key[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !is_digit(c) && c != '_' && c != '-' && c != '.') return false;
        if (c == '.' && key[i + 1] == '.') return false;  // the last char is no '.', so i + 1 is in range
    }
    return true;
}

Document read(std::string_view text) {
    Document doc;
    Reader reader(doc);
    usize number = 0;
    usize pos = 0;
    while (pos < text.size()) {
        usize lf = find_char(text, '\n', pos);
        std::string_view line;
        if (lf == std::string_view::npos) {
            line = text.substr(pos);
            pos = text.size();
        } else {
            line = text.substr(pos, lf - pos);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            pos = lf + 1;
        }
        reader.line(line, ++number);
    }
    return doc;
}

Text show(const Problem& problem) { return fmt::format("line {}: {}", problem.line, problem.message.view()); }

void format_value(fmt::Sink& out, const fmt::Spec&, const Problem& problem) {
    fmt::format_to(out, "line {}: {}", problem.line, problem.message.view());
}

Vec<Setting> section(std::span<const Entry> entries, std::string_view name) {
    Vec<Setting> found;
    for (const Entry& e : entries) {
        std::string_view key = e.key.view();
        if (key.size() > name.size() && key[name.size()] == '.' && key.substr(0, name.size()) == name)
            found.push(Setting{key.substr(name.size() + 1), e.value.view()});
    }
    Vec<Appearance> distinct = appearances(found.size(), [&](usize i) { return found[i].key; });
    Vec<Setting> out;
    out.reserve(distinct.size());
    for (const Appearance& a : distinct) out.push(Setting{found[a.first].key, found[a.last].value});
    return out;
}

Vec<Setting> flat_section(std::span<const Entry> entries, std::string_view name) {
    Vec<Setting> all = section(entries, name);
    all.remove_if([](const Setting& s) { return find_char(s.key, '.') != std::string_view::npos; });
    return all;
}

std::optional<std::string_view> last_value(std::span<const Entry> entries, std::string_view key) {
    for (usize i = entries.size(); i-- > 0;)
        if (ascii::iequal(entries[i].key.view(), key)) return entries[i].value.view();
    return std::nullopt;
}

Vec<std::string_view> sections(std::span<const Entry> entries) {
    Vec<std::string_view> prefixes;
    prefixes.reserve(entries.size());
    for (const Entry& e : entries) {
        std::string_view key = e.key.view();
        usize dot = std::string_view::npos;
        for (usize i = key.size(); i-- > 0;) {
            if (key[i] == '.') {
                dot = i;
                break;
            }
        }
        prefixes.push(dot == std::string_view::npos ? std::string_view() : key.substr(0, dot));
    }
    Vec<Appearance> distinct = appearances(prefixes.size(), [&](usize i) { return prefixes[i]; });
    Vec<std::string_view> out;
    out.reserve(distinct.size());
    for (const Appearance& a : distinct) out.push(prefixes[a.first]);
    return out;
}

std::optional<bool> read_bool(std::string_view value) {
    constexpr std::string_view kTrue[] = {"true", "yes", "on", "1"};
    constexpr std::string_view kFalse[] = {"false", "no", "off", "0"};
    std::string_view s = trim(value);
    for (std::string_view yes : kTrue)
        if (ascii::iequal(s, yes)) return true;
    for (std::string_view no : kFalse)
        if (ascii::iequal(s, no)) return false;
    return std::nullopt;
}

std::optional<u64> read_u64(std::string_view value) {
    std::string_view s = trim(value);
    u32 base = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    // Underscores go before anything else is looked at, so "_+1" reads like "+1".
    usize i = 0;
    while (i < s.size() && s[i] == '_') ++i;
    if (i < s.size() && s[i] == '+') ++i;
    constexpr u64 kMax = std::numeric_limits<u64>::max();
    u64 v = 0;
    bool digits = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == '_') continue;
        u32 d;
        if (is_digit(c)) {
            d = static_cast<u32>(c - '0');
        } else if (ascii::lower(c) >= 'a' && ascii::lower(c) <= 'f') {
            d = static_cast<u32>(ascii::lower(c) - 'a' + 10);
        } else {
            return std::nullopt;
        }
        if (d >= base || v > (kMax - d) / base) return std::nullopt;
        v = v * base + d;
        digits = true;
    }
    if (!digits) return std::nullopt;
    return v;
}

std::optional<float> read_f32(std::string_view value, float min, float max) {
    std::string_view s = trim(value);
    usize n = s.size();
    usize i = 0;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    usize whole_start = i;
    while (i < n && is_digit(s[i])) ++i;
    usize whole_end = i;
    usize frac_start = i;
    usize frac_end = i;
    if (i < n && s[i] == '.') {
        frac_start = frac_end = ++i;
        while (i < n && is_digit(s[i])) frac_end = ++i;
    }
    if (whole_end == whole_start && frac_end == frac_start) return std::nullopt;
    // Exponents beyond any float's reach saturate; the magnitude checks below settle them.
    constexpr i64 kExponentCap = 1000000000;
    i64 exponent = 0;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < n && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
        usize exp_start = i;
        for (; i < n && is_digit(s[i]); ++i)
            exponent = exponent >= kExponentCap ? kExponentCap : exponent * 10 + (s[i] - '0');
        if (i == exp_start) return std::nullopt;
        if (exp_negative) exponent = -exponent;
    }
    if (i != n) return std::nullopt;

    // The significant digits of whole and fraction together: value = digits * 10^e10.
    u8 digits[kMaxDigits + 1];
    usize kept = 0;
    usize significant = 0;
    bool tail = false;
    auto take = [&](usize from, usize to) {
        for (usize k = from; k < to; ++k) {
            u8 d = static_cast<u8>(s[k] - '0');
            if (significant == 0 && d == 0) continue;
            ++significant;
            if (kept < kMaxDigits) {
                digits[kept++] = d;
            } else if (d != 0) {
                tail = true;
            }
        }
    };
    take(whole_start, whole_end);
    take(frac_start, frac_end);
    i64 e10 = exponent - static_cast<i64>(frac_end - frac_start) + static_cast<i64>(significant - kept);
    if (tail) {
        digits[kept++] = 1;
        --e10;
    } else {
        while (kept > 0 && digits[kept - 1] == 0) {
            --kept;
            ++e10;
        }
    }
    u32 bits = 0;
    if (kept > 0) {
        std::optional<u32> nearest = nearest_f32_bits(digits, kept, e10);
        if (!nearest) return std::nullopt;
        bits = *nearest;
    }
    if (negative) bits |= 0x80000000u;
    float f = std::bit_cast<float>(bits);
    if (!(f >= min && f <= max)) return std::nullopt;
    return f;
}

}  // namespace orvix::config
