// Any text read as settings. Reading never fails badly; what it keeps has the shape full keys promise;
// entries written back as settings read back as the same entries, flat or under headers; the views
// agree with each other; the typed readings agree with the C library where both read a number.
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "rt/config.h"
#include "rt/fatal.h"
#include "rt/utf.h"
#include "sim/world.h"

using namespace orvix;

namespace {

// A value survives being written back unless unwrapping stopped at its pass limit, not because reading
// again changed nothing. Sixteen passes need the escapes of about fifteen nested strings, and those at
// least double the backslashes per level: no input below this size gets there.
constexpr size_t kUnwrapLimitInputSize = 8192;

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

void escape_basic(std::string& out, std::string_view v) {
    for (char c : v) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
}

// Every entry as a dotted key before any header; the full key is then the key itself.
std::string render_flat(const config::Document& doc) {
    std::string out;
    for (const config::Entry& e : doc.entries) {
        out += e.key.view();
        out += " = \"";
        escape_basic(out, e.value.view());
        out += "\"\n";
    }
    return out;
}

// Every entry under a header of its section, as a literal string where one can hold the value, with
// CRLF line ends and comments between.
std::string render_sectioned(const config::Document& doc) {
    std::string out = "\xEF\xBB\xBF# written back\r\n";
    for (const config::Entry& e : doc.entries) {
        std::string_view key = e.key.view();
        size_t dot = key.rfind('.');
        ORVIX_VERIFY(dot != std::string_view::npos);
        out += "  [ ";
        out += key.substr(0, dot);
        out += " ]  # header\r\n\r\n";
        out += key.substr(dot + 1);
        std::string_view v = e.value.view();
        if (v.find('\'') == std::string_view::npos && v.find('\n') == std::string_view::npos) {
            out += "\t=\t'";
            out += v;
            out += "' # literal\r\n";
        } else {
            out += "=\"";
            escape_basic(out, v);
            out += "\"\r\n";
        }
    }
    return out;
}

bool same_entries(const config::Document& a, const config::Document& b) {
    if (a.entries.size() != b.entries.size()) return false;
    for (usize i = 0; i < a.entries.size(); ++i)
        if (!(a.entries[i].key == b.entries[i].key && a.entries[i].value == b.entries[i].value)) return false;
    return true;
}

void check_round_trip(const config::Document& doc, const std::string& written, size_t input_size) {
    config::Document again = config::read(written);
    ORVIX_VERIFY(again.problems.empty());
    ORVIX_VERIFY(again.entries.size() == doc.entries.size());
    if (input_size < kUnwrapLimitInputSize) ORVIX_VERIFY(same_entries(doc, again));
    for (usize i = 0; i < doc.entries.size(); ++i) ORVIX_VERIFY(again.entries[i].key == doc.entries[i].key);
}

// The grammar read_f32 takes, written out again: sign, digits with at most one '.', exponent.
bool plain_decimal(std::string_view s) {
    size_t i = 0;
    auto digits = [&] {
        size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i - from;
    };
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t whole = digits();
    size_t frac = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        frac = digits();
    }
    if (whole == 0 && frac == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == s.size();
}

void check_typed(std::string_view v) {
    constexpr float kMax = std::numeric_limits<float>::max();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    std::string_view t = config::trim(v);

    if (std::optional<bool> b = config::read_bool(v)) {
        std::string lower;
        for (char c : t) lower += static_cast<char>(is_ascii_upper(c) ? c - 'A' + 'a' : c);
        bool yes = lower == "true" || lower == "yes" || lower == "on" || lower == "1";
        bool no = lower == "false" || lower == "no" || lower == "off" || lower == "0";
        ORVIX_VERIFY(*b ? yes : no);
    }

    // Integers, by the C library: after the prefix and without underscores, an optional '+' and digits.
    std::optional<u64> n = config::read_u64(v);
    bool hex = t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
    std::string digits;
    for (char c : hex ? t.substr(2) : t)
        if (c != '_') digits += c;
    size_t first = !digits.empty() && digits[0] == '+' ? 1 : 0;
    bool plain = digits.size() > first;
    for (size_t i = first; i < digits.size(); ++i) {
        char c = digits[i];
        bool dec = c >= '0' && c <= '9';
        bool hx = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        plain = plain && (dec || (hex && hx));
    }
    if (!plain) {
        ORVIX_VERIFY(!n);
    } else {
        errno = 0;
        unsigned long long want = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
        if (errno == ERANGE) {
            ORVIX_VERIFY(!n);
        } else {
            ORVIX_VERIFY(n && *n == want);
        }
    }

    std::optional<float> f = config::read_f32(v, -kInf, kInf);
    if (!plain_decimal(t)) {
        ORVIX_VERIFY(!f);
        return;
    }
    // What the grammar takes, the C library reads whole and rounds correctly too.
    std::string s(t);
    char* end = nullptr;
    float want = std::strtof(s.c_str(), &end);
    ORVIX_VERIFY(end == s.c_str() + s.size());
    if (!std::isfinite(want)) {
        ORVIX_VERIFY(!f);
        return;
    }
    ORVIX_VERIFY(f && std::bit_cast<u32>(*f) == std::bit_cast<u32>(want));
    // Within its own value as the range, and outside a range just above it.
    std::optional<float> exact = config::read_f32(v, *f, *f);
    ORVIX_VERIFY(exact && std::bit_cast<u32>(*exact) == std::bit_cast<u32>(*f));
    if (*f < kMax) ORVIX_VERIFY(!config::read_f32(v, std::nextafter(*f, kInf), kInf));
}

std::optional<std::string> only_value(const std::string& line) {
    config::Document doc = config::read(line);
    if (!doc.problems.empty()) return std::nullopt;
    ORVIX_VERIFY(doc.entries.size() == 1);
    return std::string(doc.entries[0].value.view());
}

// A value that starts with a backslash and holds an escaped quote reads, once unwrapped, as if it had
// been written between double quotes; where that reading fails it stays as it is.
void check_unwrap_as_quoted(std::string_view x) {
    if (x.empty() || x[0] != '\\' || x.find("\\\"") == std::string_view::npos) return;
    if (x.size() >= kUnwrapLimitInputSize) return;
    if (x.find('\'') != std::string_view::npos || x.find('\n') != std::string_view::npos) return;
    std::optional<std::string> literal = only_value("k = '" + std::string(x) + "'");
    ORVIX_VERIFY(literal.has_value());
    std::optional<std::string> quoted = only_value("k = \"" + std::string(x) + "\"");
    ORVIX_VERIFY(*literal == (quoted ? *quoted : std::string(x)));
}

void check_views(const config::Document& doc) {
    std::span<const config::Entry> entries = doc.entries.span();
    Vec<std::string_view> names = config::sections(entries);
    for (usize i = 0; i < names.size(); ++i)
        for (usize j = 0; j < i; ++j) ORVIX_VERIFY(!(names[i] == names[j]));
    for (const config::Entry& e : entries) {
        std::string_view key = e.key.view();
        ORVIX_VERIFY(names.contains(key.substr(0, key.rfind('.'))));
        // The last entry of a key is what the key reads as, whatever the case asked in.
        std::string upper(key);
        for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        std::optional<std::string_view> last = config::last_value(entries, upper);
        ORVIX_VERIFY(last.has_value());
        ORVIX_VERIFY(*last == *config::last_value(entries, key));
    }
    for (std::string_view name : names) {
        Vec<config::Setting> all = config::section(entries, name);
        Vec<config::Setting> flat = config::flat_section(entries, name);
        ORVIX_VERIFY(!all.empty());
        usize next_flat = 0;
        for (usize i = 0; i < all.size(); ++i) {
            for (usize j = 0; j < i; ++j) ORVIX_VERIFY(!(all[i].key == all[j].key));
            std::string full(name);
            full += '.';
            full += all[i].key;
            std::optional<std::string_view> last = config::last_value(entries, full);
            ORVIX_VERIFY(last && *last == all[i].value);
            if (all[i].key.find('.') == std::string_view::npos) {
                ORVIX_VERIFY(next_flat < flat.size());
                ORVIX_VERIFY(flat[next_flat].key == all[i].key && flat[next_flat].value == all[i].value);
                ++next_flat;
            }
        }
        ORVIX_VERIFY(next_flat == flat.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static sim::World world;
    host::set_active_link(&ORVIX_LINK);

    Text input = utf::decode_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
    std::string_view text = input.view();
    config::Document doc = config::read(text);

    usize lines = 0;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    if (!text.empty() && text.back() != '\n') ++lines;
    // A line gives at most one entry or one problem.
    ORVIX_VERIFY(doc.entries.size() + doc.problems.size() <= lines);
    usize previous = 1;
    for (const config::Problem& p : doc.problems) {
        ORVIX_VERIFY(p.line >= previous && p.line <= lines);
        ORVIX_VERIFY(!p.message.empty());
        previous = p.line;
    }
    for (const config::Entry& e : doc.entries) {
        std::string_view key = e.key.view();
        ORVIX_VERIFY(config::valid_key(key));
        ORVIX_VERIFY(key.find('.') != std::string_view::npos);
        for (char c : key) ORVIX_VERIFY(!is_ascii_upper(c));
        check_typed(e.value.view());
        check_unwrap_as_quoted(e.value.view());
    }

    check_round_trip(doc, render_flat(doc), size);
    check_round_trip(doc, render_sectioned(doc), size);
    check_views(doc);
    check_typed(text);
    check_unwrap_as_quoted(text);
    return 0;
}
