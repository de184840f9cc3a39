// Float digits by exact integer arithmetic. A double is m * 2^e with integer
// m and e, so every decision below (how many digits, which way to round) is
// a comparison of integers, never of approximations. The integers stay below
// about 1110 bits (a subnormal's 1074 fraction bits with nine digits above
// them), so a fixed array of 32-bit limbs on the stack holds all of them.
#include <bit>

#include "rt/format.h"

namespace orvix::fmt {
namespace {

constexpr u32 limb_capacity = 40;
constexpr u32 pow10_limb[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
constexpr u32 pow5_limb[14] = {1,       5,        25,        125,        625,      3125,      15625,
                               78125,   390625,   1953125,   9765625,    48828125, 244140625, 1220703125};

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
    if (f == 0) {
        a.size = 0;
        return;
    }
    u64 carry = 0;
    for (u32 i = 0; i < a.size; ++i) {
        u64 p = static_cast<u64>(a.limb[i]) * f + carry;
        a.limb[i] = static_cast<u32>(p);
        carry = p >> 32;
    }
    if (carry != 0) big_push(a, static_cast<u32>(carry));
}

void big_shl(Big& a, u32 bits) {
    if (a.size == 0 || bits == 0) return;
    u32 limbs = bits / 32;
    u32 sh = bits % 32;
    u32 old = a.size;
    // The capacity is never reached; the clamps only keep a wrong proof
    // inside the array.
    if (old + limbs >= limb_capacity) {
        limbs = old >= limb_capacity ? 0 : limb_capacity - 1 - old;
    }
    // From the top down so that the source is read before it is overwritten.
    if (sh == 0) {
        for (u32 i = old; i-- > 0;) a.limb[i + limbs] = a.limb[i];
        a.size = old + limbs;
    } else {
        u32 top = a.limb[old - 1] >> (32 - sh);
        for (u32 i = old - 1; i > 0; --i) {
            a.limb[i + limbs] = (a.limb[i] << sh) | (a.limb[i - 1] >> (32 - sh));
        }
        a.limb[limbs] = a.limb[0] << sh;
        a.size = old + limbs;
        if (top != 0) big_push(a, top);
    }
    for (u32 i = 0; i < limbs; ++i) a.limb[i] = 0;
}

void big_copy(Big& to, const Big& from) {
    for (u32 i = 0; i < from.size; ++i) to.limb[i] = from.limb[i];
    to.size = from.size;
}

// 5^(27 i) for i up to 12, built by the compiler: 10^-k for the smallest
// subnormal needs 5^324, and copying an entry and multiplying by at most two
// limbs is far cheaper than 25 multiplications of a growing number.
struct Pow5Table {
    static constexpr u32 step = 27;
    static constexpr u32 entries = 13;
    u32 limb[200] = {};
    u32 offset[entries + 1] = {};
};

constexpr Pow5Table make_pow5_table() {
    Pow5Table t;
    u32 value[limb_capacity] = {1};
    u32 size = 1;
    u32 at = 0;
    for (u32 i = 0; i < Pow5Table::entries; ++i) {
        t.offset[i] = at;
        for (u32 j = 0; j < size; ++j) t.limb[at++] = value[j];
        for (u32 j = 0; j < Pow5Table::step; ++j) {
            u64 carry = 0;
            for (u32 x = 0; x < size; ++x) {
                u64 p = static_cast<u64>(value[x]) * 5 + carry;
                value[x] = static_cast<u32>(p);
                carry = p >> 32;
            }
            if (carry != 0) value[size++] = static_cast<u32>(carry);
        }
    }
    t.offset[Pow5Table::entries] = at;
    return t;
}

constexpr Pow5Table pow5_table = make_pow5_table();
static_assert(pow5_table.offset[Pow5Table::entries] <= sizeof(pow5_table.limb) / sizeof(u32));

// a = 5^n, for n < 27 * 13.
void big_set_pow5(Big& a, u32 n) {
    u32 i = n / Pow5Table::step;
    if (i >= Pow5Table::entries) i = Pow5Table::entries - 1;
    a.size = pow5_table.offset[i + 1] - pow5_table.offset[i];
    for (u32 j = 0; j < a.size; ++j) a.limb[j] = pow5_table.limb[pow5_table.offset[i] + j];
    n -= i * Pow5Table::step;
    while (n >= 13) {
        big_mul_small(a, pow5_limb[13]);
        n -= 13;
    }
    if (n > 0) big_mul_small(a, pow5_limb[n]);
}

void big_add(Big& a, const Big& b) {
    u64 carry = 0;
    u32 n = a.size > b.size ? a.size : b.size;
    for (u32 i = 0; i < n; ++i) {
        u64 sum = (i < a.size ? static_cast<u64>(a.limb[i]) : 0) + (i < b.size ? b.limb[i] : 0) + carry;
        a.limb[i] = static_cast<u32>(sum);
        carry = sum >> 32;
    }
    a.size = n;
    if (carry != 0) big_push(a, static_cast<u32>(carry));
    big_trim(a);
}

void big_mul_u64(Big& a, u64 f) {
    if (f >> 32 == 0) {
        big_mul_small(a, static_cast<u32>(f));
        return;
    }
    Big high;
    big_copy(high, a);
    big_mul_small(a, static_cast<u32>(f));
    big_mul_small(high, static_cast<u32>(f >> 32));
    big_shl(high, 32);
    big_add(a, high);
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

// Compares a + b with c: the sign of c - a - b, from one pass that keeps
// the borrow and whether any limb of the difference was nonzero.
int big_cmp_sum(const Big& a, const Big& b, const Big& c) {
    u32 n = a.size > b.size ? a.size : b.size;
    if (n > c.size) return 1;
    if (c.size > n + 1) return -1;
    n = c.size;
    if (n >= 2) {
        // The top 63 bits of each at the same place: the sum is decided
        // unless the parts cut off could still carry it past c.
        auto top = [n](const Big& x) {
            u64 hi = n - 1 < x.size ? x.limb[n - 1] : 0;
            u64 lo = n - 2 < x.size ? x.limb[n - 2] : 0;
            return hi << 31 | lo >> 1;
        };
        u64 sum = top(a) + top(b);
        u64 ct = top(c);
        if (sum > ct) return 1;
        if (sum + 2 <= ct) return -1;
    }
    i64 borrow = 0;
    bool nonzero = false;
    for (u32 i = 0; i < n; ++i) {
        i64 d = static_cast<i64>(i < c.size ? c.limb[i] : 0) - (i < a.size ? a.limb[i] : 0) -
                (i < b.size ? b.limb[i] : 0) + borrow;
        // d is in (-2^33, 2^32): the low 32 bits are the limb, the rest a
        // borrow of 0, -1 or -2.
        nonzero |= static_cast<u32>(d) != 0;
        borrow = d >> 32;
    }
    if (borrow < 0) return 1;
    return nonzero ? -1 : 0;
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

u32 big_bit_length(const Big& a) {
    if (a.size == 0) return 0;
    return a.size * 32 - static_cast<u32>(std::countl_zero(a.limb[a.size - 1]));
}

// Bits [at, at + 64) of a.
u64 big_bits_at(const Big& a, u32 at) {
    u32 i = at / 32;
    u32 sh = at % 32;
    u64 v = 0;
    for (u32 k = 0; k < 3 && i + k < a.size; ++k) {
        u64 limb = a.limb[i + k];
        if (k == 0) v |= limb >> sh;
        else if (32 * k - sh < 64) v |= limb << (32 * k - sh);
    }
    return v;
}

// A divisor with its top 32 bits: those of the dividend at the same place,
// over them plus one, are the quotient or one less when it is below 2^30.
// A divisor of 32 bits or fewer divides exactly.
struct Divisor {
    explicit Divisor(const Big& s) : big(s) {
        u32 bits = big_bit_length(s);
        at = bits > 32 ? bits - 32 : 0;
        top = big_bits_at(s, at) + (bits > 32 ? 1 : 0);
    }
    const Big& big;
    u32 at;
    u64 top;
};

// Returns floor(r / s) and leaves the remainder in r, for a quotient below 2^30.
u32 big_div_quotient(Big& r, const Divisor& s) {
    u32 q = static_cast<u32>(big_bits_at(r, s.at) / s.top);
    if (q != 0) big_sub_mul(r, s.big, q);
    while (big_cmp(r, s.big) >= 0) {
        big_sub(r, s.big);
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
        while (!s.empty()) {
            if (n_ == sizeof(buf_)) flush();
            usize k = sizeof(buf_) - n_ < s.size() ? sizeof(buf_) - n_ : s.size();
            __builtin_memcpy(buf_ + n_, s.data(), k);
            n_ += k;
            s = std::string_view(s.data() + k, s.size() - k);
        }
    }
    void repeat(char c, u64 count) {
        while (count > 0) {
            if (n_ == sizeof(buf_)) flush();
            usize k = sizeof(buf_) - n_ < count ? sizeof(buf_) - n_ : static_cast<usize>(count);
            __builtin_memset(buf_ + n_, c, k);
            n_ += k;
            count -= k;
        }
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
        for (; count > 0 && next_ <= int_digits_; --count) emit('0', next_++);
        out_.repeat('0', count);
        next_ += static_cast<i64>(count);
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

// floor(n log10(2)) for |n| < 1200: no such n but 0 brings n log10(2)
// within 4e-4 of an integer, far more than the constant's error of 2e-7.
i32 floor_log10_pow2(i32 n) { return static_cast<i32>((static_cast<i64>(n) * 1292913986) >> 32); }

// The shortest digits inside the interval of reals that round to m * 2^e,
// the closest of them to the value when there is a choice. The interval
// reaches half an ulp to either side, only a quarter below at a power of two
// (the ulp underneath is half the size), and includes its ends when m is
// even, since a tie reads back to the even mantissa.
void shortest(u64 m, i32 e, u32 mantissa_bits, i32 min_e, Shortest& out) {
    bool inclusive = (m & 1) == 0;
    bool asym = m == u64{1} << (mantissa_bits - 1) && e > min_e;
    i32 a = asym ? 1 : 0;

    // The value is r / s, the interval (r - lo) / s .. (r + hi) / s, scaled
    // by 10^-k for an estimate of k that is at most the number of digits
    // before the point. Each is a power of two, times m for r, times 5^|k|
    // for s (k >= 0) or the other three; the power of two they share goes,
    // which keeps them about a third shorter.
    i32 top_bit = e + static_cast<i32>(64 - std::countl_zero(m)) - 1;
    i32 k = floor_log10_pow2(top_bit) + 1;
    i32 r2 = e >= 0 ? e + 1 + a : 1 + a;
    i32 s2 = e >= 0 ? 1 + a : -e + 1 + a;
    i32 hi2 = e >= 0 ? e + a : a;
    i32 lo2 = e >= 0 ? e : 0;
    if (k >= 0) {
        s2 += k;
    } else {
        r2 -= k;
        hi2 -= k;
        lo2 -= k;
    }
    i32 common = r2;
    for (i32 x : {s2, hi2, lo2}) common = x < common ? x : common;
    Big r, s, hi, lo;
    if (k >= 0) {
        big_set_pow5(s, static_cast<u32>(k));
        big_set(hi, 1);
        big_set(lo, 1);
        big_set(r, m);
    } else {
        big_set_pow5(hi, static_cast<u32>(-k));
        big_copy(lo, hi);
        big_copy(r, hi);
        big_mul_u64(r, m);
        big_set(s, 1);
    }
    big_shl(r, static_cast<u32>(r2 - common));
    big_shl(s, static_cast<u32>(s2 - common));
    big_shl(hi, static_cast<u32>(hi2 - common));
    big_shl(lo, static_cast<u32>(lo2 - common));
    for (;;) {
        int c = big_cmp_sum(r, hi, s);
        if (!(inclusive ? c >= 0 : c > 0)) break;
        big_mul_small(s, 10);
        ++k;
    }

    // Nine digits at a time: r becomes the next nine digits d times s plus a
    // remainder, and hi and lo (scaled alike) quotients and remainders by s.
    // Stopping after digit j of the nine leaves the value's rest as
    // (d mod 10^(9-j)) * s + r out of 10^(9-j) * s, so each test is one of
    // small integers, and the remainders decide only when those are equal.
    // A double needs at most 17 digits, two rounds.
    out.count = 0;
    out.point = k;
    u64 hi_q = 0;
    u64 lo_q = 0;
    Divisor div(s);
    for (u32 round = 0; round < 2; ++round) {
        big_mul_small(r, pow10_limb[9]);
        u32 d = big_div_quotient(r, div);
        big_mul_small(hi, pow10_limb[9]);
        hi_q = hi_q * pow10_limb[9] + big_div_quotient(hi, div);
        if (asym) {
            big_mul_small(lo, pow10_limb[9]);
            lo_q = lo_q * pow10_limb[9] + big_div_quotient(lo, div);
        } else {
            lo_q = hi_q;
        }
        const Big& lo_rem = asym ? lo : hi;
        // The remainder comparisons matter only where the digit tests tie,
        // at the last digit if at all: worked out when first needed.
        int c_lo = 2;
        int c_hi = 2;
        for (u32 j = 1; j <= 9; ++j) {
            u64 b = pow10_limb[9 - j];
            u64 rest = d % b;
            u32 digit = d / static_cast<u32>(b) % 10;
            bool low_ok = rest < lo_q;
            if (rest == lo_q) {
                if (c_lo == 2) c_lo = big_cmp(r, lo_rem);
                low_ok = inclusive ? c_lo <= 0 : c_lo < 0;
            }
            bool high_ok = rest + hi_q > b;
            if (!high_ok && rest + hi_q + 1 >= b) {
                // r + hi as carry * s + part, 0 <= part < s.
                if (c_hi == 2) c_hi = big_cmp_sum(r, hi, s);
                u64 above = rest + hi_q + (c_hi >= 0 ? 1 : 0);
                bool part = c_hi > 0 || (c_hi < 0 && !(big_is_zero(r) && big_is_zero(hi)));
                high_ok = inclusive ? above >= b : (above > b || (above == b && part));
            }
            if (!low_ok && !high_ok) {
                out.digits[out.count++] = static_cast<char>('0' + digit);
                continue;
            }
            if (low_ok && high_ok) {
                // Both digit and digit + 1 read back; take the nearer, the
                // even one on a tie. 2r as carry * s + part as above.
                int c = big_cmp_sum(r, r, s);
                u64 twice = 2 * rest + (c >= 0 ? 1 : 0);
                bool part = c > 0 || (c < 0 && !big_is_zero(r));
                if (twice > b || (twice == b && (part || (digit & 1) != 0))) ++digit;
            } else if (high_ok) {
                ++digit;
            }
            out.digits[out.count++] = static_cast<char>('0' + digit);
            return;
        }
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
