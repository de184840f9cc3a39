// Text formatting with "{}" placeholders, as the log lines and messages use
// them. Supported specs: fill/align ("<", ">", "^"), "+", "#", "0", width,
// ".precision", and the types "x", "X", "b", "o", "?" (debug) and "x?"/"X?".
//
//   {}        display form; floats in shortest round-trip form
//   {:#}      integers in lower-case hexadecimal with "0x"
//   {:#010x}  "0x" and eight digits
//   {:.2}     floats with two fractional digits, rounded half to even on the
//             exact binary value
//   {:02X?}   a byte list as "[0A, FF]"
//   {:?}      strings quoted and escaped; floats as "1.0"
//
// A template that the format cannot satisfy (too few arguments, a bad spec)
// is a broken invariant and fatal.
#pragma once

#include <span>
#include <string_view>
#include <type_traits>

#include "rt/text.h"
#include "rt/types.h"

namespace orvix::fmt {

// Where formatted bytes go.
class Sink {
public:
    using WriteFn = void (*)(void* ctx, const char* bytes, usize n);
    Sink(WriteFn fn, void* ctx) : fn_(fn), ctx_(ctx) {}
    void put(std::string_view s) {
        if (!s.empty()) fn_(ctx_, s.data(), s.size());
    }
    void put(char c) { fn_(ctx_, &c, 1); }

private:
    WriteFn fn_;
    void* ctx_;
};

// A sink over a fixed buffer that keeps what fits and counts the rest; used
// where allocating is not allowed (the fatal line).
class FixedSink {
public:
    FixedSink(char* buffer, usize capacity) : buf_(buffer), cap_(capacity) {}
    Sink sink() { return Sink(&FixedSink::write, this); }
    usize size() const { return len_; }
    bool overflowed() const { return total_ > len_; }
    std::string_view view() const { return {buf_, len_}; }

private:
    static void write(void* ctx, const char* bytes, usize n);
    char* buf_;
    usize cap_;
    usize len_ = 0;
    usize total_ = 0;
};

struct Spec {
    char fill = ' ';
    char align = 0;  // 0 (the type's default), '<', '>' or '^'
    bool plus = false;
    bool alternate = false;
    bool zero = false;
    bool debug = false;
    char type = 0;  // 0, 'x', 'X', 'b', 'o'
    u32 width = 0;
    i32 precision = -1;
};

struct Arg;
using CustomFn = void (*)(Sink& out, const Spec& spec, const void* value);

struct Arg {
    enum class Kind : u8 { signed_int, unsigned_int, boolean, character, f32, f64, str, bytes, custom };
    Kind kind;
    union {
        i64 i;
        u64 u;
        bool b;
        char32_t c;
        float f;
        double d;
        struct {
            const char* p;
            usize n;
        } s;
        struct {
            const u8* p;
            usize n;
        } bytes;
        struct {
            CustomFn fn;
            const void* value;
        } custom;
    };
};

// Types with their own display: declare `void format_value(fmt::Sink&, const
// fmt::Spec&, const T&)` in T's namespace.
template <class T>
concept HasFormatValue = requires(Sink& s, const Spec& spec, const T& v) { format_value(s, spec, v); };

template <class T>
Arg make_arg(const T& v) {
    Arg a{};
    using D = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<D, bool>) {
        a.kind = Arg::Kind::boolean;
        a.b = v;
    } else if constexpr (std::is_same_v<D, char> || std::is_same_v<D, char32_t>) {
        a.kind = Arg::Kind::character;
        a.c = static_cast<char32_t>(static_cast<std::make_unsigned_t<D>>(v));
    } else if constexpr (std::is_enum_v<D>) {
        return make_arg(static_cast<std::underlying_type_t<D>>(v));
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
        a.kind = Arg::Kind::signed_int;
        a.i = v;
    } else if constexpr (std::is_integral_v<D>) {
        a.kind = Arg::Kind::unsigned_int;
        a.u = v;
    } else if constexpr (std::is_same_v<D, float>) {
        a.kind = Arg::Kind::f32;
        a.f = v;
    } else if constexpr (std::is_same_v<D, double>) {
        a.kind = Arg::Kind::f64;
        a.d = v;
    } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
        std::string_view s = v;
        a.kind = Arg::Kind::str;
        a.s = {s.data(), s.size()};
    } else if constexpr (std::is_convertible_v<const D&, std::span<const u8>>) {
        std::span<const u8> b = v;
        a.kind = Arg::Kind::bytes;
        a.bytes = {b.data(), b.size()};
    } else if constexpr (std::is_pointer_v<D>) {
        a.kind = Arg::Kind::unsigned_int;
        a.u = reinterpret_cast<uptr>(v);
    } else {
        static_assert(HasFormatValue<D>, "no format_value for this type");
        a.kind = Arg::Kind::custom;
        a.custom.fn = [](Sink& out, const Spec& spec, const void* p) {
            format_value(out, spec, *static_cast<const D*>(p));
        };
        a.custom.value = &v;
    }
    return a;
}

void vformat(Sink& out, std::string_view tmpl, std::span<const Arg> args);

template <class... A>
void format_to(Sink& out, std::string_view tmpl, const A&... args) {
    if constexpr (sizeof...(A) == 0) {
        vformat(out, tmpl, {});
    } else {
        const Arg list[] = {make_arg(args)...};
        vformat(out, tmpl, list);
    }
}

// Appends to an owned text.
Sink text_sink(Text& out);

template <class... A>
void append(Text& out, std::string_view tmpl, const A&... args) {
    Sink s = text_sink(out);
    format_to(s, tmpl, args...);
}

template <class... A>
Text format(std::string_view tmpl, const A&... args) {
    Text out;
    append(out, tmpl, args...);
    return out;
}

// Writes one value with a spec, padding included; used by custom formatters
// that render parts of themselves.
void write_arg(Sink& out, const Spec& spec, const Arg& arg);
// A whole number's decimal digits (a '-' before a negative one), as "{}"
// writes it, without a format text to read: for callers that write many
// numbers in every frame.
void write_decimal(Sink& out, u64 v);
void write_decimal(Sink& out, i64 v);
// The decimal digits of `v` written backwards into a buffer, ending just
// before `end` (at most 20 of them); where they begin. The one digit writer
// under every decimal number the formatter writes, for a caller that puts a
// line of numbers together in room of its own.
char* decimal_digits(char* end, u64 v);
// The string forms, padding included.
void write_str(Sink& out, const Spec& spec, std::string_view s);
void write_debug_str(Sink& out, std::string_view s);

// The digits of a float's magnitude, without sign and without padding:
// `precision` < 0 gives the shortest digits that read back to the same value
// (display: no exponent, "1" for 1.0; debug: "1.0", and exponent form below
// 1e-4 or from 1e16 on); otherwise exactly `precision` fractional digits,
// rounded half to even on the exact binary value. "inf" and "NaN" as such.
void write_float_magnitude(Sink& out, double v, bool single, i32 precision, bool debug);

}  // namespace orvix::fmt
