// Float digits by exact integer arithmetic. A double is m * 2^e with integer
// m and e, so every decision below (how many digits, which way to round) is
// a comparison of integers, never of approximations. The integers reach
// about 1110 bits (the smallest subnormal scaled by 10^324), so a fixed
// array of 32-bit limbs on the stack holds all of them.
#include <bit>

#include "rt/format.h"

namespace orvix::fmt {
namespace {

constexpr u32 limb_capacity = 40;
constexpr u32 pow10_limb[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

struct Big {
    u32 limb[limb_capacity];
    u32 size;  // limbs in use; the top one is nonzero, zero has size 0
};

void big_set(Big& a, u64 v) {
    a.size = 0;
    while (v != 0) {
        a.limb[a.size++] = static_cast<u32>(v);
        v >>= 32;
    }
}

void big_trim(Big& a) {
    while (a.size > 0 && a.limb[a.size - 1] == 0) --a.size;
}

bool big_is_zero(const Big& a) { return a.size == 0; }

// The arithmetic never needs more than the capacity; a carry past it would
// be a wrong proof, and dropping it keeps the damage to a wrong digit rather
// than a stack overwrite.
void big_push(Big& a, u32 v) {
    if (a.size < limb_capacity) a.limb[a.size++] = v;
}

void big_mul_small(Big& a, u32 f) {
    u64 carry = 0;
    for (u32 i = 0; i < a.size; ++i) {
        u64 p = static_cast<u64>(a.limb[i]) * f + carry;
        a.limb[i] = static_cast<u32>(p);
        carry = p >> 32;
    }
    if (carry != 0) big_push(a, static_cast<u32>(carry));
}

void big_mul_pow10(Big& a, u32 n) {
    while (n >= 9) {
        big_mul_small(a, pow10_limb[9]);
        n -= 9;
    }
    if (n > 0) big_mul_small(a, pow10_limb[n]);
}

void big_shl(Big& a, u32 bits) {
    if (a.size == 0 || bits == 0) return;
    u32 limbs = bits / 32;
    u32 sh = bits % 32;
    u32 n = a.size + limbs + 1;
    if (n > limb_capacity) n = limb_capacity;
    // From the top down so that the source is read before it is overwritten.
    for (u32 i = n; i-- > 0;) {
        u32 v = 0;
        if (i >= limbs) {
            u32 src = i - limbs;
            if (src < a.size) v = a.limb[src] << sh;
            if (sh != 0 && src >= 1 && src - 1 < a.size) v |= a.limb[src - 1] >> (32 - sh);
        }
        a.limb[i] = v;
    }
    a.size = n;
    big_trim(a);
}

void big_set_pow2(Big& a, u32 n) {
    big_set(a, 1);
    big_shl(a, n);
}

int big_cmp(const Big& a, const Big& b) {
    if (a.size != b.size) return a.size < b.size ? -1 : 1;
    for (u32 i = a.size; i-- > 0;) {
        if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
    }
    return 0;
}

// Compares a + b with c, without room for the sum.
int big_cmp_sum(const Big& a, const Big& b, const Big& c) {
    Big sum;
    const Big& big = a.size >= b.size ? a : b;
    const Big& small = a.size >= b.size ? b : a;
    u64 carry = 0;
    sum.size = big.size;
    for (u32 i = 0; i < big.size; ++i) {
        u64 s = static_cast<u64>(big.limb[i]) + (i < small.size ? small.limb[i] : 0) + carry;
        sum.limb[i] = static_cast<u32>(s);
        carry = s >> 32;
    }
    if (carry != 0) big_push(sum, static_cast<u32>(carry));
    return big_cmp(sum, c);
}

// a -= b, for a >= b.
void big_sub(Big& a, const Big& b) {
    i64 borrow = 0;
    for (u32 i = 0; i < a.size; ++i) {
        i64 d = static_cast<i64>(a.limb[i]) - (i < b.size ? b.limb[i] : 0) + borrow;
        a.limb[i] = static_cast<u32>(d);
        borrow = d < 0 ? -1 : 0;
    }
    big_trim(a);
}

// a -= q * b, for a >= q * b.
void big_sub_mul(Big& a, const Big& b, u32 q) {
    u64 carry = 0;
    i64 borrow = 0;
    for (u32 i = 0; i < a.size; ++i) {
        u64 p = (i < b.size ? static_cast<u64>(b.limb[i]) * q : 0) + carry;
        carry = p >> 32;
        i64 d = static_cast<i64>(a.limb[i]) - static_cast<u32>(p) + borrow;
        a.limb[i] = static_cast<u32>(d);
        borrow = d < 0 ? -1 : 0;
    }
    big_trim(a);
}

// Returns floor(r / s) and leaves the remainder in r, for r < 10 * s where
// the top limb of s has its high bit set: then the two top limbs of r over
// the top limb of s (plus one) are the quotient or one less.
u32 big_div_digit(Big& r, const Big& s) {
    u32 n = s.size;
    if (r.size < n) return 0;
    u64 top = r.limb[n - 1];
    if (r.size > n) top |= static_cast<u64>(r.limb[n]) << 32;
    u32 q = static_cast<u32>(top / (static_cast<u64>(s.limb[n - 1]) + 1));
    if (q != 0) big_sub_mul(r, s, q);
    if (big_cmp(r, s) >= 0) {
        big_sub(r, s);
        ++q;
    }
    return q;
}

// a /= d, returning the remainder.
u32 big_div_small(Big& a, u32 d) {
    u64 rem = 0;
    for (u32 i = a.size; i-- > 0;) {
        u64 cur = (rem << 32) | a.limb[i];
        a.limb[i] = static_cast<u32>(cur / d);
        rem = cur % d;
    }
    big_trim(a);
    return static_cast<u32>(rem);
}

u32 big_bit_length(const Big& a) {
    if (a.size == 0) return 0;
    return a.size * 32 - static_cast<u32>(std::countl_zero(a.limb[a.size - 1]));
}

// Bits [at, at + 30) of a, which are all of a above `at`; a keeps the rest.
u32 big_split_at(Big& a, u32 at) {
    u32 i = at / 32;
    u32 sh = at % 32;
    if (i >= a.size) return 0;
    u64 hi = a.limb[i];
    if (i + 1 < a.size) hi |= static_cast<u64>(a.limb[i + 1]) << 32;
    u32 above = static_cast<u32>(hi >> sh);
    a.limb[i] &= sh == 0 ? 0 : (1u << sh) - 1;
    a.size = i + 1;
    big_trim(a);
    return above;
}

// Batches characters so that the sink sees a few calls, not one per digit.
class Out {
public:
    explicit Out(Sink& sink) : sink_(sink) {}
    void put(char c) {
        if (n_ == sizeof(buf_)) flush();
        buf_[n_++] = c;
    }
    void put(std::string_view s) {
        for (char c : s) put(c);
    }
    void repeat(char c, u64 count) {
        while (count-- > 0) put(c);
    }
    void flush() {
        sink_.put(std::string_view(buf_, n_));
        n_ = 0;
    }

private:
    Sink& sink_;
    char buf_[128];
    usize n_ = 0;
};

// Writes v in decimal, returning the digit count; 0 is "0".
u32 u64_digits(u64 v, char (&buf)[20]) {
    char tmp[20];
    u32 n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (u32 i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
    return n;
}

// --- Fixed precision ---------------------------------------------------------

// Takes the digits of a fixed-point number one at a time and writes them,
// holding back the last digit that is not 9 and the run of 9s after it, the
// only digits a final round-up can still change. Index -1 is a leading zero
// that a carry out of the first digit turns into "1".
class Rounder {
public:
    Rounder(Out& out, i64 int_digits) : out_(out), int_digits_(int_digits) {}

    void digit(u32 d) {
        if (d == 9) {
            ++nines_;
        } else {
            release(pending_, '9');
            pending_ = d;
            pending_index_ = next_;
        }
        ++next_;
    }

    u32 last_digit() const { return nines_ > 0 ? 9 : pending_; }

    void finish(bool round_up) {
        if (round_up) {
            ++pending_;
            release(pending_, '0');
        } else {
            release(pending_, '9');
        }
    }

    // Exact zeros for the rest, once nothing is left to round.
    void zeros(u64 count) {
        for (; count > 0; --count) emit('0', next_++);
    }

private:
    void emit(char c, i64 index) {
        if (index == int_digits_) out_.put('.');
        out_.put(c);
    }

    void release(u32 d, char run) {
        if (pending_index_ >= 0 || d != 0) emit(static_cast<char>('0' + d), pending_index_);
        for (i64 i = 1; i <= nines_; ++i) emit(run, pending_index_ + i);
        nines_ = 0;
    }

    Out& out_;
    i64 int_digits_;
    i64 next_ = 0;
    u32 pending_ = 0;
    i64 pending_index_ = -1;
    i64 nines_ = 0;
};

void write_fixed(Out& out, u64 m, i32 e, u32 precision) {
    if (e >= 0) {
        // An integer: nothing to round.
        if (e <= 10) {
            char buf[20];
            out.put(std::string_view(buf, u64_digits(m << e, buf)));
        } else {
            Big n;
            big_set(n, m);
            big_shl(n, static_cast<u32>(e));
            // Nine digits a limb, least significant first; 2^1024 has 309.
            u32 chunk[36];
            u32 count = 0;
            while (!big_is_zero(n) && count < 36) chunk[count++] = big_div_small(n, pow10_limb[9]);
            char buf[20];
            out.put(std::string_view(buf, u64_digits(chunk[count - 1], buf)));
            for (u32 i = count - 1; i-- > 0;) {
                u32 c = chunk[i];
                for (u32 k = 9; k-- > 0;) {
                    buf[k] = static_cast<char>('0' + c % 10);
                    c /= 10;
                }
                out.put(std::string_view(buf, 9));
            }
        }
        if (precision > 0) {
            out.put('.');
            out.repeat('0', precision);
        }
        return;
    }

    u32 q = static_cast<u32>(-e);
    u64 whole = q < 64 ? m >> q : 0;
    u64 frac_bits = q < 64 ? m & ((u64{1} << q) - 1) : m;
    char buf[20];
    u32 int_digits = u64_digits(whole, buf);
    Rounder rounder(out, int_digits);
    for (u32 i = 0; i < int_digits; ++i) rounder.digit(static_cast<u32>(buf[i] - '0'));

    // The fraction is frac / 2^q; each step moves up to nine digits above
    // the binary point and takes them off.
    Big frac;
    big_set(frac, frac_bits);
    u32 left = precision;
    while (left > 0 && !big_is_zero(frac)) {
        u32 step = left < 9 ? left : 9;
        big_mul_small(frac, pow10_limb[step]);
        u32 c = big_split_at(frac, q);
        for (u32 k = step; k-- > 0;) rounder.digit(c / pow10_limb[k] % 10);
        left -= step;
    }
    if (big_is_zero(frac)) {
        rounder.finish(false);
        rounder.zeros(left);
        return;
    }
    // What is left, against one half (2^(q-1)), rounding a tie to even.
    bool up;
    u32 bits = big_bit_length(frac);
    if (bits < q) {
        up = false;
    } else {
        Big half;
        big_set_pow2(half, q - 1);
        int c = big_cmp(frac, half);
        up = c > 0 || (c == 0 && (rounder.last_digit() & 1) != 0);
    }
    rounder.finish(up);
}

// --- Shortest ----------------------------------------------------------------

struct Shortest {
    char digits[32];
    u32 count;
    i32 point;  // the value is 0.digits * 10^point
};

// floor(log10(2^n)) or one less, for |n| < 1200.
i32 floor_log10_pow2_estimate(i32 n) {
    i32 k = (n * 78913) >> 18;
    return n < 0 ? k - 1 : k;
}

// The shortest digits inside the interval of reals that round to m * 2^e,
// the closest of them to the value when there is a choice. The interval
// reaches half an ulp to either side, only a quarter below at a power of two
// (the ulp underneath is half the size), and includes its ends when m is
// even, since a tie reads back to the even mantissa.
void shortest(u64 m, i32 e, u32 mantissa_bits, i32 min_e, Shortest& out) {
    bool inclusive = (m & 1) == 0;
    u32 asym = (m == u64{1} << (mantissa_bits - 1) && e > min_e) ? 1 : 0;
    // The value is r / s, the interval (r - lo) / s .. (r + hi) / s.
    Big r, s, hi, lo;
    big_set(r, m);
    if (e >= 0) {
        big_shl(r, static_cast<u32>(e) + 1 + asym);
        big_set_pow2(s, 1 + asym);
        big_set_pow2(hi, static_cast<u32>(e) + asym);
        big_set_pow2(lo, static_cast<u32>(e));
    } else {
        big_shl(r, 1 + asym);
        big_set_pow2(s, static_cast<u32>(-e) + 1 + asym);
        big_set_pow2(hi, asym);
        big_set(lo, 1);
    }

    // Scale so that r / s is the value over 10^k, for an estimate of k that
    // is at most the number of digits before the point, then raise it until
    // the top of the interval is below 1.
    i32 top_bit = e + static_cast<i32>(64 - std::countl_zero(m)) - 1;
    i32 k = floor_log10_pow2_estimate(top_bit) + 1;
    if (k >= 0) {
        big_mul_pow10(s, static_cast<u32>(k));
    } else {
        big_mul_pow10(r, static_cast<u32>(-k));
        big_mul_pow10(hi, static_cast<u32>(-k));
        big_mul_pow10(lo, static_cast<u32>(-k));
    }
    for (;;) {
        int c = big_cmp_sum(r, hi, s);
        if (!(inclusive ? c >= 0 : c > 0)) break;
        big_mul_small(s, 10);
        ++k;
    }

    // Aligning s's top limb to its high bit lets big_div_digit estimate.
    u32 shift = static_cast<u32>(std::countl_zero(s.limb[s.size - 1]));
    big_shl(r, shift);
    big_shl(s, shift);
    big_shl(hi, shift);
    big_shl(lo, shift);

    out.count = 0;
    out.point = k;
    for (;;) {
        big_mul_small(r, 10);
        big_mul_small(hi, 10);
        big_mul_small(lo, 10);
        u32 d = big_div_digit(r, s);
        int cl = big_cmp(r, lo);
        int ch = big_cmp_sum(r, hi, s);
        bool low_ok = inclusive ? cl <= 0 : cl < 0;
        bool high_ok = inclusive ? ch >= 0 : ch > 0;
        if (!low_ok && !high_ok && out.count + 1 < sizeof(out.digits)) {
            out.digits[out.count++] = static_cast<char>('0' + d);
            continue;
        }
        if (low_ok && high_ok) {
            // Both d and d + 1 read back; take the nearer, the even one on a tie.
            int c = big_cmp_sum(r, r, s);
            if (c > 0 || (c == 0 && (d & 1) != 0)) ++d;
        } else if (high_ok) {
            ++d;
        }
        out.digits[out.count++] = static_cast<char>('0' + d);
        break;
    }
}

void write_positional(Out& out, const Shortest& sh, bool debug) {
    std::string_view digits(sh.digits, sh.count);
    i64 point = sh.point;
    i64 n = sh.count;
    if (point <= 0) {
        out.put("0.");
        out.repeat('0', static_cast<u64>(-point));
        out.put(digits);
    } else if (point < n) {
        // Not substr: it may throw, and the DLL has nothing to catch with.
        out.put(std::string_view(sh.digits, static_cast<usize>(point)));
        out.put('.');
        out.put(std::string_view(sh.digits + point, static_cast<usize>(n - point)));
    } else {
        out.put(digits);
        out.repeat('0', static_cast<u64>(point - n));
        if (debug) out.put(".0");
    }
}

void write_exponent(Out& out, const Shortest& sh) {
    out.put(sh.digits[0]);
    if (sh.count > 1) {
        out.put('.');
        out.put(std::string_view(sh.digits + 1, sh.count - 1));
    }
    out.put('e');
    i32 exp = sh.point - 1;
    if (exp < 0) {
        out.put('-');
        exp = -exp;
    }
    char buf[20];
    out.put(std::string_view(buf, u64_digits(static_cast<u64>(exp), buf)));
}

}  // namespace

void write_float_magnitude(Sink& sink, double v, bool single, i32 precision, bool debug) {
    if (v != v) {
        sink.put("NaN");
        return;
    }
    u64 bits = std::bit_cast<u64>(v) & ~(u64{1} << 63);
    if (bits == u64{0x7FF} << 52) {
        sink.put("inf");
        return;
    }

    // m * 2^e, exactly; for a single the f32's own fields, so that its
    // neighbours (and with them the shortest digits) are the f32 ones.
    u64 m;
    i32 e;
    u32 mantissa_bits;
    i32 min_e;
    if (single) {
        u32 fb = std::bit_cast<u32>(static_cast<float>(v)) & 0x7FFFFFFFu;
        u32 exp_field = fb >> 23;
        m = fb & 0x7FFFFFu;
        if (exp_field != 0) m |= 1u << 23;
        e = (exp_field != 0 ? static_cast<i32>(exp_field) : 1) - 150;
        mantissa_bits = 24;
        min_e = -149;
    } else {
        u32 exp_field = static_cast<u32>(bits >> 52);
        m = bits & ((u64{1} << 52) - 1);
        if (exp_field != 0) m |= u64{1} << 52;
        e = (exp_field != 0 ? static_cast<i32>(exp_field) : 1) - 1075;
        mantissa_bits = 53;
        min_e = -1074;
    }

    Out out(sink);
    if (precision >= 0) {
        if (m == 0) {
            out.put('0');
            if (precision > 0) {
                out.put('.');
                out.repeat('0', static_cast<u64>(precision));
            }
        } else {
            write_fixed(out, m, e, static_cast<u32>(precision));
        }
        out.flush();
        return;
    }
    if (m == 0) {
        out.put(debug ? "0.0" : "0");
        out.flush();
        return;
    }
    Shortest sh;
    shortest(m, e, mantissa_bits, min_e, sh);
    // The bounds of the exponent form are those of the value's own type.
    double lower = single ? static_cast<double>(1e-4f) : 1e-4;
    double upper = single ? static_cast<double>(1e16f) : 1e16;
    double magnitude = std::bit_cast<double>(bits);
    if (debug && (magnitude < lower || magnitude >= upper)) {
        write_exponent(out, sh);
    } else {
        write_positional(out, sh, debug);
    }
    out.flush();
}

}  // namespace orvix::fmt
