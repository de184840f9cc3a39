// The settings reader against Python's tomllib on generated documents inside the part of TOML both read
// alike: headers, dotted and plain keys, basic and literal strings, integers, booleans and floats
// written plainly, comments, blank and indented lines, LF or CRLF. Keys must match (tomllib's tables
// flattened with '.', lower-cased, top-level plain keys under "orvix"); strings byte for byte; bare
// values as written, and read by the typed readings as tomllib reads them.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "rt/config.h"
#include "sim/world.h"

namespace orvix {
namespace {

// Draws documents from a seeded generator that also records which entries each one should give,
// then has Python's tomllib and the reader parse the same bytes. The three results meet again by
// document index, which names the file, heads its block in Python's output and selects its slot in
// every vector. All files must be written before the single Python run, and its output is sorted
// into maps before any comparison. Key sets are compared first, because the value checks look keys
// up without testing that they exist.
constexpr int kDocuments = 1500;

// tomllib's view of each document: "= <index>", then "<key hex> <tag> <payload>" per value, or
// "! <index> <error>" when it refuses the document.
constexpr const char* kFlatten = R"PY(
import sys, tomllib

def flatten(table, prefix, out):
    for k, v in table.items():
        key = prefix + "." + k if prefix else k
        if isinstance(v, dict):
            flatten(v, key, out)
            continue
        if "." not in key:
            key = "orvix." + key
        if isinstance(v, bool):
            item = "b " + ("true" if v else "false")
        elif isinstance(v, int):
            item = "i " + str(v)
        elif isinstance(v, float):
            item = "f " + repr(v)
        elif isinstance(v, str):
            item = "s " + v.encode().hex()
        else:
            item = "x " + type(v).__name__
        out.append(key.lower().encode().hex() + " " + item)

folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    with open(f"{folder}/{i}.toml", "rb") as f:
        text = f.read().decode()
    try:
        doc = tomllib.loads(text)
    except tomllib.TOMLDecodeError as e:
        print(f"! {i} {e}")
        continue
    out = []
    flatten(doc, "", out)
    print(f"= {i}")
    for line in out:
        print(line)
)PY";

// A fixed sequence on every platform, unlike the standard distributions.
class Rng {
public:
    // Equal seeds give equal sequences, because the state is the only input to next() and u64
    // arithmetic wraps by definition.
    explicit Rng(u64 seed) : state_(seed) {}
    u64 next() {
        u64 z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. n must be positive: zero would divide by zero, and a negative n would turn
    // into a huge u64.
    int below(int n) { return static_cast<int>(next() % static_cast<u64>(n)); }
    bool one_in(int n) { return below(n) == 0; }
    template <class T, size_t N>
    const T& pick(const T (&items)[N]) {
        // Each slot is equally likely, so listing an item twice in a table doubles its chance.
        return items[below(static_cast<int>(N))];
    }

private:
    u64 state_;
};

std::string lower(std::string s) {
    // Folds ASCII only, which is enough here because generated keys hold nothing else. Bytes of
    // longer UTF-8 characters would pass through unchanged.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

struct Expected {
    std::string value;  // as the reader keeps it
    // False for both kinds of quoted string. The test holds it against tomllib's tag, where 's' is
    // the one quoted kind.
    bool bare;
};

struct Generated {
    std::string text;
    std::map<std::string, Expected> entries;  // by full key
};

// One instance makes all the documents. The random state runs on from one to the next, while the
// header names start afresh, so the same header may turn up in two documents but not twice in one.
class Generator {
public:
    explicit Generator(u64 seed) : rng_(seed) {}

    Generated document() {
        Generated g;
        used_headers_.clear();
        // Chosen once per document, so LF and CRLF are not mixed within one text.
        const char* eol = rng_.one_in(4) ? "\r\n" : "\n";
        std::string section;
        int blocks = 1 + rng_.below(5);
        for (int b = 0; b < blocks; ++b) {
            // Later blocks need a header, since nothing in TOML leads back to the top level. The
            // first goes without one two times in three, which is where top-level keys come from.
            if (b > 0 || rng_.one_in(3)) {
                section = header_name();
                g.text += space() + "[" + space() + section + space() + "]" + space();
                if (rng_.one_in(4)) g.text += "# header " + comment_text();
                g.text += eol;
                // The text keeps the mixed case; from here on the name serves only to build
                // expected keys, which are lower case.
                section = lower(section);
            }
            // Zero lines leave an empty table. That gives no entry on either side, as flatten
            // prints nothing for it.
            int lines = rng_.below(7);
            for (int l = 0; l < lines; ++l) {
                filler(g.text, eol);
                key_line(g, section, eol);
            }
        }
        filler(g.text, eol);
        // Taken as a view so that a CRLF is removed as a whole. The text may be empty here, and
        // then ends_with is false and nothing is cut.
        std::string_view end(eol);
        // Sometimes a last line without a line end.
        if (rng_.one_in(3) && g.text.ends_with(end)) g.text.resize(g.text.size() - end.size());
        return g;
    }

private:
    // Key parts start with 'k', section parts with 's', tables of dotted keys with "kt": no value,
    // dotted-key table and header table can ever share a name, which TOML would refuse.
    std::string part(const char* start) {
        static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
        std::string s = start;
        // Only the first letter changes case, so the second still tells "kt" from "kv" and the
        // lower-cased prefixes stay distinct.
        if (rng_.one_in(2)) s[0] = static_cast<char>(s[0] - 'a' + 'A');
        int n = 1 + rng_.below(6);
        // The array also holds its terminating NUL; the - 1 keeps that out of the names.
        for (int i = 0; i < n; ++i) s += kChars[rng_.below(sizeof(kChars) - 1)];
        return s;
    }

    std::string header_name() {
        for (;;) {
            std::string name = part("s");
            int more = rng_.below(3);
            for (int i = 0; i < more; ++i) name += "." + part("s");
            // Compared in lower case, because two headers that differ only in case are separate
            // tables to TOML but one section to the reader. A taken name is thrown away and drawn
            // again.
            if (used_headers_.insert(lower(name)).second) return name;
        }
    }

    std::string space() {
        // The empty string stands twice, so two picks in six put no space at all.
        static const char* const kSpaces[] = {"", "", " ", "  ", "\t", " \t "};
        return rng_.pick(kSpaces);
    }

    std::string comment_text() {
        // These pieces would open a string, a header, a value or an escape elsewhere. After '#'
        // both parsers must pass over them.
        static const char* const kPieces[] = {"note", " ", "#",         "\"", "'",
                                              "=",    "[x]", "\xC3\xA9", "\t", "\\"};
        std::string s;
        int n = rng_.below(6);
        for (int i = 0; i < n; ++i) s += rng_.pick(kPieces);
        return s;
    }

    void filler(std::string& text, const char* eol) {
        // No filler at all half the time, otherwise zero to two lines.
        int n = rng_.one_in(2) ? 0 : rng_.below(3);
        for (int i = 0; i < n; ++i) {
            switch (rng_.below(3)) {
                case 0: text += eol; break;
                case 1: text += space() + "#" + comment_text() + eol; break;
                // A line of blanks only, or an empty one when both picks are empty.
                default: text += space() + space() + eol; break;
            }
        }
    }

    void key_line(Generated& g, const std::string& section, const char* eol) {
        std::string key;
        std::string full;
        // Draws until the full key is new, since TOML refuses a repeated key where the reader
        // would keep both entries.
        for (;;) {
            key = rng_.one_in(3) ? part("kt") + "." + part("kv") : part("kv");
            bool dotted = key.find('.') != std::string::npos;
            // At the top level "Kta.kvB" becomes "kta.kvb" while "kvB" becomes "orvix.kvb"; under
            // [sA] the plain key becomes "sa.kvb". The script's flatten applies the same rule on
            // its side.
            std::string prefix = !section.empty() ? section : dotted ? "" : "orvix";
            full = prefix.empty() ? lower(key) : prefix + "." + lower(key);
            if (!g.entries.count(full)) break;
        }
        auto [written, expected] = value();
        g.text += space() + key + space() + "=" + space() + written;
        // The '#' may follow the value directly, so a bare value has to end there even without a
        // space.
        if (rng_.one_in(4)) g.text += space() + (rng_.one_in(2) ? " " : "") + "#" + comment_text();
        else g.text += space();
        g.text += eol;
        g.entries[full] = expected;
    }

    std::pair<std::string, Expected> value() {
        // Strings take three of the six cases, two of them for basic strings, which have escapes
        // to get right.
        switch (rng_.below(6)) {
            case 0: {
                // Only the two spellings TOML knows. The reader's other words, such as "on" and
                // "yes", would make tomllib refuse the document.
                std::string v = rng_.one_in(2) ? "true" : "false";
                return {v, {v, true}};
            }
            case 1: return bare(integer());
            case 2: return bare(floating());
            case 3: case 4: return basic_string();
            default: return literal_string();
        }
    }

    static std::pair<std::string, Expected> bare(std::string v) { return {v, {v, true}}; }

    std::string digits(int n, bool leading_zero_ok) {
        std::string s;
        // TOML refuses leading zeros in integers and in the whole part of a float, but allows them
        // in a fraction. Callers say which of the two they are writing.
        for (int i = 0; i < n; ++i)
            s += static_cast<char>('0' + (i == 0 && !leading_zero_ok ? 1 + rng_.below(9) : rng_.below(10)));
        return s;
    }

    std::string integer() {
        switch (rng_.below(5)) {
            // "-0" is the awkward one: tomllib reports plain 0, while the reader's u64 refuses
            // anything with a minus.
            case 0: return rng_.one_in(2) ? "0" : rng_.one_in(2) ? "+0" : "-0";
            case 1: {  // hexadecimal, below 2^63
                static const char kHex[] = "0123456789abcdefABCDEF";
                std::string s = "0x";
                // At most fifteen digits, so sixty bits. No sign is added, because TOML allows
                // none on hexadecimal.
                int n = 1 + rng_.below(15);
                for (int i = 0; i < n; ++i) s += kHex[rng_.below(sizeof(kHex) - 1)];
                return s;
            }
            case 2: {  // underscores between digits
                std::string d = digits(2 + rng_.below(12), false);
                // The first digit is written alone and an underscore only ever comes just before a
                // later digit. So none can lead, trail or double: "1234" may become "1_23_4".
                std::string s(1, d[0]);
                for (size_t i = 1; i < d.size(); ++i) s += (rng_.one_in(3) ? "_" : "") + std::string(1, d[i]);
                return rng_.one_in(3) ? "-" + s : s;
            }
            default: {
                // Up to eighteen digits stays below 10^18, within the range of the stoll call that
                // checks negative numbers.
                std::string s = digits(1 + rng_.below(18), false);
                int sign = rng_.below(4);
                return sign == 0 ? "-" + s : sign == 1 ? "+" + s : s;
            }
        }
    }

    std::string floating() {
        std::string s;
        int sign = rng_.below(4);
        if (sign == 0) s += "-";
        if (sign == 1) s += "+";
        // A quarter of the non-zero whole parts may run to 25 digits, more than a double can hold
        // exactly.
        s += rng_.one_in(3) ? "0" : digits(1 + rng_.below(rng_.one_in(4) ? 25 : 8), false);
        bool frac = rng_.below(3) != 0;
        if (frac) s += "." + digits(1 + rng_.below(rng_.one_in(4) ? 30 : 9), true);
        // Without a fraction the exponent is compulsory, or TOML would read the number as an
        // integer.
        if (!frac || rng_.one_in(2)) {
            s += rng_.one_in(2) ? "e" : "E";
            // Gives -55 to 39.
            int e = rng_.below(95) - 55;  // the subnormals up to past the largest float
            if (e < 0) {
                s += "-";
            } else if (rng_.one_in(3)) {
                s += "+";
            }
            // A leading zero, as in "e05", is allowed in an exponent, unlike in the whole part.
            s += (rng_.one_in(5) ? "0" : "") + std::to_string(e < 0 ? -e : e);
        }
        return s;
    }

    // Contents never start with a quote or a backslash: the reader unwraps those, TOML does not.
    std::pair<std::string, Expected> basic_string() {
        // Each item is a whole character, so the file stays valid UTF-8, which the script's
        // decode() insists on. The double quote and the backslash are left to the escape table.
        static const char* const kRaw[] = {
            "a", "Z", "7", " ", "#", "'", "=", "[", "]", "{", "}", ",", ".", "~",
            "\t", "\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x8E\xA5"};
        static const char* const kEscaped[][2] = {
            {"\\\"", "\""}, {"\\\\", "\\"}, {"\\n", "\n"}, {"\\t", "\t"}};
        std::string written = "\"";
        std::string decoded;
        int n = rng_.below(10);
        for (int i = 0; i < n; ++i) {
            // Escapes wait until the second piece, because a leading \" would decode to a leading
            // quote and set off the unwrapping.
            if (i > 0 && rng_.one_in(4)) {
                const auto& e = rng_.pick(kEscaped);
                written += e[0];
                decoded += e[1];
            } else {
                std::string c = rng_.pick(kRaw);
                if (i == 0 && c == "'") c = "x";
                written += c;
                decoded += c;
            }
        }
        written += "\"";
        return {written, {decoded, false}};
    }

    std::pair<std::string, Expected> literal_string() {
        // No single quote, since it would close the string. "\\n" is a backslash and an n, and
        // must come through as those two bytes.
        static const char* const kRaw[] = {"a", "Q", "3", " ", "#", "\"", "\\", "\\n", "=", "[", "\t",
                                           "\xC3\xBC", "\xE2\x82\xAC", "C:\\x"};
        std::string body;
        int n = rng_.below(8);
        for (int i = 0; i < n; ++i) {
            std::string c = rng_.pick(kRaw);
            // Checks the first byte for a backslash, so the piece "\\n" is replaced at the front
            // as well as the lone backslash.
            if (i == 0 && (c == "\"" || c[0] == '\\')) c = "b";
            body += c;
        }
        return {"'" + body + "'", {body, false}};
    }

    Rng rng_;
    std::set<std::string> used_headers_;
};

std::string from_hex(const std::string& hex) {
    std::string out;
    // Takes two digits per byte. Empty input gives an empty string, which is how an empty TOML
    // string arrives. Hex keeps line feeds and spaces in strings from breaking up the line format.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

struct PyValue {
    // 'b', 'i', 'f' or 's' by type; 'x' marks a type the generator doesn't write, and the test
    // fails on it.
    char tag;
    std::string payload;
};

// tomllib's double as the reader's float must read it: the nearest float; on a tie between two (where
// rounding the decimal to a double may have lost which way it leans) either one; nothing where the
// nearest would be 2^128, past the largest float.
bool float_agrees(std::optional<float> got, double d) {
    constexpr float kMax = std::numeric_limits<float>::max();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const double past = std::ldexp(1.0, 128);
    double mag = std::fabs(d);
    float lo = static_cast<float>(mag);
    // The cast may have rounded up. Stepping back makes lo the largest float not above mag: for
    // 0.1 the cast gives about 0.1000000015, so lo becomes about 0.0999999940 and the cast's
    // result is the upper neighbour.
    if (static_cast<double>(lo) > mag) lo = std::nextafter(lo, 0.0f);
    double below = lo;
    double above = lo == kMax ? past : static_cast<double>(std::nextafter(lo, kInf));
    auto is = [&](double m) {
        // The sign is compared apart from the magnitude, so a lost minus on zero also counts as a
        // difference.
        if (m == past) return !got.has_value();
        return got && std::fabs(static_cast<double>(*got)) == m && std::signbit(*got) == std::signbit(d);
    };
    if (below == mag) return is(below);
    double mid = (below + above) / 2;  // exact: two neighbouring floats
    if (mag == mid) return is(below) || is(above);
    return is(mag < mid ? below : above);
}

class ConfigDiff : public ::testing::Test {
protected:
    void SetUp() override { host::set_active_link(&ORVIX_LINK); }
    sim::World w;
};

TEST_F(ConfigDiff, AgreesWithTomllibOnTheCommonSubset) {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvix-config-diff-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the writable buffer, and the folder path can
    // be taken only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    std::filesystem::path folder = pattern;

    Generator gen(0x5EED2026);
    std::vector<Generated> docs;
    for (int i = 0; i < kDocuments; ++i) {
        docs.push_back(gen.document());
        // Binary mode keeps the line ends as generated. The temporary stream closes at the end of
        // the statement, so the file is complete before Python opens it.
        std::ofstream(folder / (std::to_string(i) + ".toml"), std::ios::binary) << docs.back().text;
    }
    std::ofstream(folder / "flatten.py") << kFlatten;

    // Standard error joins the output, so a Python traceback shows up in the failure message
    // below.
    std::string command = "python3 '" + (folder / "flatten.py").string() + "' '" + folder.string() + "' " +
                          std::to_string(kDocuments) + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[65536];
    // Reads to the end before pclose; a child blocked on a full pipe would otherwise never finish.
    for (size_t n; (n = fread(buf, 1, sizeof(buf), pipe)) > 0;) output.append(buf, n);
    int status = pclose(pipe);
    // Removed before the status is checked, because a failed ASSERT leaves the function at once.
    std::filesystem::remove_all(folder);
    ASSERT_EQ(status, 0) << output.substr(0, 2000);

    std::vector<std::map<std::string, PyValue>> python(kDocuments);
    std::vector<bool> seen(kDocuments, false);
    int current = -1;
    size_t pos = 0;
    while (pos < output.size()) {
        size_t end = output.find('\n', pos);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty()) continue;
        // Value lines start with a hex digit, so '!' and '=' can't be confused with them. A
        // refused document is never marked as seen, and the loop over documents stops there.
        if (line[0] == '!') {
            int i = std::stoi(line.substr(2));
            ADD_FAILURE() << "tomllib refuses a generated document: " << line << "\n" << docs[i].text;
            continue;
        }
        if (line[0] == '=') {
            current = std::stoi(line.substr(2));
            seen[current] = true;
            continue;
        }
        ASSERT_GE(current, 0) << line;
        size_t a = line.find(' ');
        ASSERT_NE(a, std::string::npos) << line;
        // The tag is one character between two spaces: in "6b76 i 5" the first space is at 4, the
        // tag at 5 and the payload from 7. For an empty string the payload begins exactly at the
        // line's end, which substr allows.
        python[current][from_hex(line.substr(0, a))] = PyValue{line[a + 1], line.substr(a + 3)};
    }

    constexpr float kInf = std::numeric_limits<float>::infinity();
    int entries = 0;
    for (int i = 0; i < kDocuments; ++i) {
        ASSERT_TRUE(seen[i]) << i;
        const Generated& g = docs[i];
        config::Document doc = config::read(g.text);
        std::string context = "document " + std::to_string(i) + ":\n" + g.text;
        // Every document lies inside the shared subset, so a single problem is already a
        // disagreement.
        for (const config::Problem& p : doc.problems)
            ADD_FAILURE() << config::show(p).view() << "\n" << context;
        std::map<std::string, std::string> ours;
        for (const config::Entry& e : doc.entries)
            ours[std::string(e.key.view())] = std::string(e.value.view());
        // The map would silently merge repeated keys; comparing sizes brings them to light.
        ASSERT_EQ(ours.size(), doc.entries.size()) << context;

        std::vector<std::string> our_keys, py_keys, gen_keys;
        for (const auto& [k, v] : ours) our_keys.push_back(k);
        for (const auto& [k, v] : python[i]) py_keys.push_back(k);
        for (const auto& [k, v] : g.entries) gen_keys.push_back(k);
        // Maps iterate in key order, so the order of entries in the file plays no part. These must
        // be ASSERTs: below, operator[] would invent a missing Python value and at() would throw.
        ASSERT_EQ(our_keys, py_keys) << context;
        ASSERT_EQ(our_keys, gen_keys) << context;

        for (const auto& [key, value] : ours) {
            ++entries;
            const PyValue& py = python[i][key];
            const Expected& want = g.entries.at(key);
            EXPECT_EQ(value, want.value) << key << "\n" << context;
            EXPECT_EQ(want.bare, py.tag != 's') << key << "\n" << context;
            switch (py.tag) {
                case 's': EXPECT_EQ(value, from_hex(py.payload)) << key << "\n" << context; break;
                case 'b': {
                    EXPECT_EQ(value, py.payload) << key << "\n" << context;
                    EXPECT_EQ(config::read_bool(value), py.payload == "true") << key << "\n" << context;
                    break;
                }
                case 'i': {
                    // The value is tested as well as the payload because of "-0", which Python
                    // prints as "0".
                    if (py.payload[0] == '-' || value[0] == '-') {
                        // Negative numbers are no u64; the text still says what tomllib read.
                        EXPECT_FALSE(config::read_u64(value).has_value()) << key << "\n" << context;
                        std::string plain;
                        for (char c : value)
                            if (c != '_') plain += c;
                        // Underscores had to go first: stoll stops at one and would read "-1_234"
                        // as -1.
                        EXPECT_EQ(std::stoll(plain), std::stoll(py.payload)) << key << "\n" << context;
                    } else {
                        std::optional<u64> got = config::read_u64(value);
                        // Python prints integers in decimal, so this also checks the value of
                        // hexadecimal input.
                        EXPECT_EQ(got, std::optional<u64>(std::stoull(py.payload))) << key << "\n" << context;
                    }
                    break;
                }
                case 'f': {
                    double d = std::strtod(py.payload.c_str(), nullptr);
                    // Infinite bounds leave finiteness as the only limit, which is what
                    // float_agrees assumes when it expects nothing.
                    std::optional<float> got = config::read_f32(value, -kInf, kInf);
                    EXPECT_TRUE(float_agrees(got, d)) << key << " = " << value << " vs " << py.payload << "\n"
                                                      << context;
                    break;
                }
                default: ADD_FAILURE() << "unexpected tomllib value " << py.payload << "\n" << context;
            }
        }
    }
    // The generator makes documents with something in them.
    EXPECT_GT(entries, kDocuments * 3);
}

}  // namespace
}  // namespace orvix
