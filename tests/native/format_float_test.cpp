// The float digits against the C library: glibc's printf("%.*f") prints the
// exact binary value rounded half to even, and libstdc++'s std::to_chars in
// scientific form the shortest round-trip digits, the closest of them to the
// value, so both are references for every value. The random sweeps use
// fixed seeds so that a failure reproduces; each stops at its tenth failure.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "rt/format.h"

namespace orvix::fmt {
namespace {

void append_to_string(void* ctx, const char* bytes, usize n) {
    static_cast<std::string*>(ctx)->append(bytes, n);
}

std::string magnitude(double v, bool single, i32 precision, bool debug) {
    std::string s;
    Sink sink(&append_to_string, &s);
    write_float_magnitude(sink, v, single, precision, debug);
    return s;
}

// The sweeps write into a fixed buffer: millions of strings would spend more
// time in the allocator than in the code under test.
struct Buffer {
    char data[2048];
    usize len = 0;
    bool overflow = false;
    std::string_view view() const { return {data, len}; }
    const char* c_str() const { return data; }
};

void append_to_buffer(void* ctx, const char* bytes, usize n) {
    Buffer& b = *static_cast<Buffer*>(ctx);
    if (b.len + n >= sizeof(b.data)) {
        b.overflow = true;
        return;
    }
    std::memcpy(b.data + b.len, bytes, n);
    b.len += n;
    b.data[b.len] = 0;
}

std::string_view write(Buffer& b, double v, bool single, i32 precision, bool debug) {
    b.len = 0;
    b.data[0] = 0;
    b.overflow = false;
    Sink sink(&append_to_buffer, &b);
    write_float_magnitude(sink, v, single, precision, debug);
    return b.overflow ? std::string_view("<overflow>") : b.view();
}

std::string describe(double v) {
    char buf[96];
    std::snprintf(buf, sizeof(buf), "bits 0x%016llx (%a, %.17g)",
                  static_cast<unsigned long long>(std::bit_cast<u64>(v)), v, v);
    return buf;
}

std::string describe(float f) {
    char buf[96];
    double d = static_cast<double>(f);
    std::snprintf(buf, sizeof(buf), "f32 bits 0x%08x (%a, %.9g)", std::bit_cast<u32>(f), d, d);
    return buf;
}

// Runs `count` checks, stopping at the tenth failure so that a broken build
// reports a few values instead of millions.
template <class Check>
void sweep(const char* what, usize count, Check&& check) {
    int failures = 0;
    for (usize i = 0; i < count; ++i) {
        ::testing::AssertionResult r = check(i);
        if (!r) {
            ADD_FAILURE() << what << " #" << i << ": " << r.message();
            if (++failures == 10) return;
        }
    }
}

// Also checks the debug form, which must not change fixed output; the large
// sweeps leave that to the edge values.
::testing::AssertionResult fixed_matches_printf(double v, int precision, bool single = false,
                                                bool with_debug = false) {
    static char expected[2048];
    static Buffer got;
    std::snprintf(expected, sizeof(expected), "%.*f", precision, v);
    if (write(got, v, single, precision, false) != expected) {
        return ::testing::AssertionFailure() << describe(v) << " .{" << precision << "}: got \"" << got.view()
                                             << "\", printf \"" << expected << "\"";
    }
    if (with_debug && write(got, v, single, precision, true) != expected) {
        return ::testing::AssertionFailure() << describe(v) << " .{" << precision << "}: debug form \""
                                             << got.view() << "\", printf \"" << expected << "\"";
    }
    return ::testing::AssertionSuccess();
}

// A decimal reduced to its significant digits and the place of the point:
// the value is 0.digits * 10^point, zero has no digits. Reads to_chars'
// scientific form, "1.2345e+16" or "5e-324".
struct Normal {
    char digits[40];
    int count = 0;
    int point = 0;
};

Normal normalise_scientific(std::string_view s) {
    Normal n;
    usize e = s.find('e');
    for (usize i = 0; i < e; ++i)
        if (s[i] != '.') n.digits[n.count++] = s[i];
    while (n.count > 0 && n.digits[n.count - 1] == '0') --n.count;
    n.point = n.count == 0 ? 0 : 1 + std::atoi(std::string(s.substr(e + 1)).c_str());
    return n;
}

// The texts the reference digits make in either form, laid out
// independently of the code under test.
void put(Buffer& b, std::string_view s) {
    std::memcpy(b.data + b.len, s.data(), s.size());
    b.len += s.size();
    b.data[b.len] = 0;
}

void put_zeros(Buffer& b, int n) {
    std::memset(b.data + b.len, '0', static_cast<usize>(n));
    b.len += static_cast<usize>(n);
    b.data[b.len] = 0;
}

std::string_view expected_text(Buffer& b, const Normal& n, bool debug, bool exponent) {
    b.len = 0;
    std::string_view digits(n.digits, static_cast<usize>(n.count));
    if (n.count == 0) {
        put(b, debug ? "0.0" : "0");
    } else if (exponent) {
        put(b, digits.substr(0, 1));
        if (n.count > 1) {
            put(b, ".");
            put(b, digits.substr(1));
        }
        put(b, "e");
        put(b, std::to_string(n.point - 1));
    } else if (n.point <= 0) {
        put(b, "0.");
        put_zeros(b, -n.point);
        put(b, digits);
    } else if (n.point < n.count) {
        put(b, digits.substr(0, static_cast<usize>(n.point)));
        put(b, ".");
        put(b, digits.substr(static_cast<usize>(n.point)));
    } else {
        put(b, digits);
        put_zeros(b, n.point - n.count);
        if (debug) put(b, ".0");
    }
    return b.view();
}

// Display (and if asked, debug) form of one value against the text the
// reference digits make; both read back to the same bits.
template <class F>
::testing::AssertionResult shortest_matches(F v, bool with_debug = true) {
    constexpr bool single = std::is_same_v<F, float>;
    using Bits = std::conditional_t<single, u32, u64>;
    // Scientific: in its plain form to_chars writes an integer's exact
    // digits when they are no longer than the shortest ones with zeros.
    char ref[64];
    char* ref_end = std::to_chars(ref, ref + sizeof(ref), v, std::chars_format::scientific).ptr;
    std::string_view ref_view(ref, static_cast<usize>(ref_end - ref));
    Normal digits = normalise_scientific(ref_view);
    static Buffer got;
    static Buffer expected;
    auto fail = [&](const char* form) {
        return ::testing::AssertionFailure() << describe(v) << ": " << form << " \"" << got.view()
                                             << "\", expected \"" << expected.view() << "\" from to_chars \""
                                             << ref_view << "\"";
    };
    auto reads_back = [&]() {
        F back = single ? std::strtof(got.c_str(), nullptr) : std::strtod(got.c_str(), nullptr);
        return std::bit_cast<Bits>(back) == std::bit_cast<Bits>(v);
    };
    double wide = static_cast<double>(v);
    if (write(got, wide, single, -1, false) != expected_text(expected, digits, false, false)) {
        return fail("display");
    }
    if (!reads_back()) return fail("display reads back differently:");
    if (!with_debug) return ::testing::AssertionSuccess();
    bool exponent = v != 0 && (v < F(1e-4) || v >= F(1e16));
    if (write(got, wide, single, -1, true) != expected_text(expected, digits, true, exponent)) {
        return fail("debug");
    }
    if (!reads_back()) return fail("debug reads back differently:");
    return ::testing::AssertionSuccess();
}

double from_bits(u64 b) { return std::bit_cast<double>(b); }

// A finite, non-negative double from random bits, every exponent alike.
double random_double(std::mt19937_64& rng) {
    for (;;) {
        double v = from_bits(rng() & ~(u64{1} << 63));
        if (std::isfinite(v)) return v;
    }
}

float random_float(std::mt19937_64& rng) {
    for (;;) {
        float f = std::bit_cast<float>(static_cast<u32>(rng()) & 0x7FFFFFFFu);
        if (std::isfinite(f)) return f;
    }
}

// Values where the neighbours, the boundaries or the digit count change:
// powers of two and ten, the extremes and their neighbours.
std::vector<double> edge_doubles() {
    std::vector<double> out = {0.0, 5e-324, 1e-323, 2.2250738585072009e-308, 2.2250738585072014e-308,
                               1.7976931348623157e308, 1.0, 0.5, 0.1, 0.2, 0.3, 2.5, 9007199254740992.0,
                               9007199254740993.0, 18014398509481984.0, 1e23, 8.41e21, 5.0e-310};
    for (int e = -1074; e <= 1023; ++e) out.push_back(std::ldexp(1.0, e));
    for (int e = -323; e <= 308; ++e) {
        double p = std::strtod(("1e" + std::to_string(e)).c_str(), nullptr);
        out.push_back(p);
        out.push_back(std::nextafter(p, 0.0));
        out.push_back(std::nextafter(p, HUGE_VAL));
    }
    std::vector<double> finite;
    for (double v : out)
        if (std::isfinite(v)) finite.push_back(v);
    return finite;
}

struct Case {
    double value;
    bool single;
    i32 precision;
    bool debug;
    std::string expected;
};

TEST(FormatFloat, ExactStrings) {
    const double f64_max = 1.7976931348623157e308;
    const std::string max_digits = "17976931348623157" + std::string(292, '0');
    const Case cases[] = {
        // Display: shortest digits, positional.
        {1.0, false, -1, false, "1"},
        {0.5, false, -1, false, "0.5"},
        {0.0, false, -1, false, "0"},
        {-0.0, false, -1, false, "0"},
        {0.3, false, -1, false, "0.3"},
        {123.456, false, -1, false, "123.456"},
        {1e20, false, -1, false, "100000000000000000000"},
        {1e23, false, -1, false, "100000000000000000000000"},
        {1e-7, false, -1, false, "0.0000001"},
        {5e-324, false, -1, false, "0." + std::string(323, '0') + "5"},
        {f64_max, false, -1, false, max_digits},
        {9007199254740993.0, false, -1, false, "9007199254740992"},
        {9007199254740994.0, false, -1, false, "9007199254740994"},
        {0.1f, true, -1, false, "0.1"},
        {0.1f, false, -1, false, "0.10000000149011612"},
        {16777216.0f, true, -1, false, "16777216"},
        {16777217.0f, true, -1, false, "16777216"},
        {3.4028235e38f, true, -1, false, "340282350000000000000000000000000000000"},
        {1e-45f, true, -1, false, "0.000000000000000000000000000000000000000000001"},
        // Debug: always a fractional part, exponent form outside [1e-4, 1e16).
        {1.0, false, -1, true, "1.0"},
        {0.0, false, -1, true, "0.0"},
        {100.0, false, -1, true, "100.0"},
        {0.3, false, -1, true, "0.3"},
        {1e-4, false, -1, true, "0.0001"},
        {9.9999999999999991e-5, false, -1, true, "9.999999999999999e-5"},
        {1.5e-5, false, -1, true, "1.5e-5"},
        {1e-7, false, -1, true, "1e-7"},
        {9999999999999998.0, false, -1, true, "9999999999999998.0"},
        {1e16, false, -1, true, "1e16"},
        {1.2345e17, false, -1, true, "1.2345e17"},
        {1e23, false, -1, true, "1e23"},
        {f64_max, false, -1, true, "1.7976931348623157e308"},
        {5e-324, false, -1, true, "5e-324"},
        {3.4028235e38f, true, -1, true, "3.4028235e38"},
        {16777216.0f, true, -1, true, "16777216.0"},
        {1e-4f, true, -1, true, "0.0001"},
        {1e16f, true, -1, true, "1e16"},
        {1e-45f, true, -1, true, "1e-45"},
        // Fixed: the exact binary value, ties to even.
        {2.5, false, 0, false, "2"},
        {3.5, false, 0, false, "4"},
        {0.5, false, 0, false, "0"},
        {1.5, false, 0, false, "2"},
        {0.125, false, 2, false, "0.12"},
        {0.375, false, 2, false, "0.38"},
        {0.3, false, 17, false, "0.29999999999999999"},
        {1.005, false, 2, false, "1.00"},
        {9.96, false, 1, false, "10.0"},
        {0.96, false, 1, false, "1.0"},
        {999.9996, false, 3, false, "1000.000"},
        {0.0, false, 3, false, "0.000"},
        {0.0, false, 0, false, "0"},
        {1.0, false, 1, true, "1.0"},
        {1e20, false, 1, true, "100000000000000000000.0"},
        {1e-7, false, 3, true, "0.000"},
        {0.1f, true, 10, false, "0.1000000015"},
        {5e-324, false, 324, false, "0." + std::string(323, '0') + "5"},
        {5e-324, false, 330, false, "0." + std::string(323, '0') + "4940656"},
        {f64_max, false, 0, false,
         "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558"
         "632766878171540458953514382464234321326889464182768467546703537516986049910576551282076245"
         "490090389328944075868508455133942304583236903222948165808559332123348274797826204144723168"
         "738177180919299881250404026184124858368"},
        // Neither form changes inf and NaN.
        {HUGE_VAL, false, -1, false, "inf"},
        {HUGE_VAL, false, -1, true, "inf"},
        {HUGE_VAL, false, 2, false, "inf"},
        {HUGE_VALF, true, -1, true, "inf"},
        {std::nan(""), false, -1, false, "NaN"},
        {std::nan(""), false, -1, true, "NaN"},
        {std::nan(""), false, 3, false, "NaN"},
        {static_cast<double>(std::nanf("")), true, -1, false, "NaN"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(magnitude(c.value, c.single, c.precision, c.debug), c.expected)
            << describe(c.value) << " single " << c.single << " precision " << c.precision << " debug "
            << c.debug;
    }
}

TEST(FormatFloat, FixedMatchesPrintfOnRandomBits) {
    std::mt19937_64 rng(0x5EED0001);
    const int precisions[] = {0, 1, 2, 3, 6, 17};
    // From 2^53 up a double is an integer and the precision only adds
    // zeros: one precision is enough there.
    sweep("random bits", 150000, [&](usize) {
        double v = random_double(rng);
        if (v >= 0x1p53) return fixed_matches_printf(v, precisions[rng() % std::size(precisions)]);
        for (int p : precisions) {
            if (auto r = fixed_matches_printf(v, p); !r) return r;
        }
        return ::testing::AssertionSuccess();
    });
    // Values of ordinary size, where the digits left of the point and the
    // rounding position meet.
    sweep("moderate", 500000, [&](usize) {
        double v = from_bits((u64{0x3C0} + rng() % 0x80) << 52 | (rng() & ((u64{1} << 52) - 1)));
        int p = static_cast<int>(rng() % 20);
        return fixed_matches_printf(v, p);
    });
    sweep("subnormal", 100000, [&](usize) {
        double v = from_bits(rng() & ((u64{1} << 52) - 1));
        return fixed_matches_printf(v, static_cast<int>(rng() % 18));
    });
    sweep("f32", 200000, [&](usize) {
        float f = random_float(rng);
        return fixed_matches_printf(static_cast<double>(f), static_cast<int>(rng() % 12), true);
    });
}

TEST(FormatFloat, FixedMatchesPrintfNearTies) {
    std::mt19937_64 rng(0x5EED0002);
    // At precision p the ties are exactly u / 2^(p+1) for odd u; around them
    // u / 2^n for nearby n are one bit either side of a tie.
    sweep("dyadic", 300000, [&](usize) {
        int p = static_cast<int>(rng() % 24);
        int n = p + 1 + static_cast<int>(rng() % 5) - 2;
        u64 u = (rng() >> (11 + rng() % 53)) | 1;
        double v = std::ldexp(static_cast<double>(u), -n);
        return fixed_matches_printf(v, p);
    });
    // Decimals that end in 5 one place past the precision: the nearest double
    // is just above or just below the tie, and only its exact value decides.
    sweep("x.xx5", 200000, [&](usize) {
        int p = static_cast<int>(rng() % 18);
        int int_digits = static_cast<int>(rng() % 18);
        char s[48];
        int n = 0;
        s[n++] = int_digits == 0 ? '0' : static_cast<char>('1' + rng() % 9);
        for (int i = 1; i < int_digits; ++i) s[n++] = static_cast<char>('0' + rng() % 10);
        s[n++] = '.';
        for (int i = 0; i < p; ++i) s[n++] = static_cast<char>('0' + rng() % 10);
        s[n++] = '5';
        s[n] = 0;
        double v = std::strtod(s, nullptr);
        for (double w : {v, std::nextafter(v, 0.0), std::nextafter(v, HUGE_VAL)}) {
            if (auto r = fixed_matches_printf(w, p); !r) return r;
        }
        return ::testing::AssertionSuccess();
    });
}

TEST(FormatFloat, FixedMatchesPrintfOnEdgesAndLargePrecisions) {
    const std::vector<double> edges = edge_doubles();
    sweep("edges", edges.size(), [&](usize i) {
        for (int p : {0, 1, 2, 3, 6, 17, 30}) {
            if (auto r = fixed_matches_printf(edges[i], p, false, true); !r) return r;
        }
        return ::testing::AssertionSuccess();
    });
    // Every digit of the smallest values, and past them.
    const int large[] = {50, 100, 324, 330, 767, 1074, 1100};
    sweep("edges, large precision", edges.size(), [&](usize i) {
        for (int p : large) {
            if (auto r = fixed_matches_printf(edges[i], p); !r) return r;
        }
        return ::testing::AssertionSuccess();
    });
    std::mt19937_64 rng(0x5EED0003);
    sweep("random bits, large precision", 6000, [&](usize) {
        double v = random_double(rng);
        return fixed_matches_printf(v, large[rng() % std::size(large)]);
    });
}

TEST(FormatFloat, ShortestF64MatchesToChars) {
    const std::vector<double> edges = edge_doubles();
    sweep("edges", edges.size(), [&](usize i) { return shortest_matches(edges[i]); });
    std::mt19937_64 rng(0x5EED0004);
    // The debug form shares the digits; a quarter of the values suffice for
    // its layout.
    sweep("random bits", 500000, [&](usize i) { return shortest_matches(random_double(rng), i % 4 == 0); });
    // Short decimals, whose shortest digits are the ones written.
    sweep("short decimals", 100000, [&](usize) {
        char buf[48];
        std::snprintf(buf, sizeof(buf), "%llue%d", static_cast<unsigned long long>(rng() % 100000000),
                      static_cast<int>(rng() % 630) - 330);
        return shortest_matches(std::strtod(buf, nullptr), false);
    });
    sweep("subnormal", 50000, [&](usize i) {
        return shortest_matches(from_bits(rng() & ((u64{1} << 52) - 1)), i % 4 == 0);
    });
}

TEST(FormatFloat, ShortestF32MatchesToChars) {
    std::vector<float> edges = {0.0f,          1e-45f, 1.1754942e-38f, 1.17549435e-38f,
                                3.4028235e38f, 0.1f,   16777216.0f};
    for (int e = -149; e <= 127; ++e) edges.push_back(std::ldexp(1.0f, e));
    for (int e = -45; e <= 38; ++e) {
        float p = std::strtof(("1e" + std::to_string(e)).c_str(), nullptr);
        for (float f : {p, std::nextafter(p, 0.0f), std::nextafter(p, HUGE_VALF)})
            if (std::isfinite(f)) edges.push_back(f);
    }
    sweep("edges", edges.size(), [&](usize i) { return shortest_matches(edges[i]); });
    std::mt19937_64 rng(0x5EED0005);
    sweep("random bits", 600000, [&](usize i) { return shortest_matches(random_float(rng), i % 4 == 0); });
}

}  // namespace
}  // namespace orvix::fmt
