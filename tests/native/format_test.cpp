// The formatter's placeholders as log lines and messages use them.
#include <gtest/gtest.h>

#include <string>

#include "rt/format.h"
#include "sim/host.h"

namespace orvix {
namespace {

// Each test starts with the simulated host installed and the active link pointing at ORVIX_LINK,
// so no test depends on what an earlier one left there.
class Format : public ::testing::Test {
protected:
    void SetUp() override { sim::Host::get().install(); host::set_active_link(&ORVIX_LINK); }
};

template <class... A>
std::string f(std::string_view tmpl, const A&... args) {
    // The result is copied out of the Text into a std::string, so that a test can keep and compare
    // it after t is gone.
    Text t = fmt::format(tmpl, args...);
    return std::string(t.view());
}

TEST_F(Format, IntegersAndPadding) {
    // A width is a minimum and counts everything written, prefix and sign included: 0x1F under
    // #010x is "0x" plus eight digits, and -7 under 03 is "-07". A longer value is never cut.
    // Padding counts characters, not bytes, so the two-byte "ü" still gets three spaces in a width
    // of four.
    struct Case {
        std::string got;
        std::string want;
    } cases[] = {
        {f("{}", 42), "42"},
        {f("{}", -42), "-42"},
        {f("{:#}", 255u), "0xff"},
        {f("{:#}", u64{0xAB56E38}), "0xab56e38"},
        {f("{:#010x}", u32{0x6AF783D4}), "0x6af783d4"},
        {f("{:#010x}", u32{0x1F}), "0x0000001f"},
        {f("{:>6}", 83), "    83"},
        {f("{:>6}", 1234567), "1234567"},
        {f("{:03}", 42), "042"},
        {f("{:03}", 7), "007"},
        {f("{:03}", -7), "-07"},
        {f("{:<28}|", "action:toggle"), "action:toggle               |"},
        {f("{:^7}|", "ab"), "  ab   |"},
        {f("{:*>5}", 1), "****1"},
        {f("{:x}", 0xBEEFu), "beef"},
        {f("{:X}", 0xBEEFu), "BEEF"},
        {f("{}", u64{18446744073709551615ull}), "18446744073709551615"},
        {f("{}", i64{-9223372036854775807ll - 1}), "-9223372036854775808"},
        {f("{} {}", true, false), "true false"},
        {f("{{}} {}", 1), "{} 1"},
        {f("{1}{0}", 'a', 'b'), "ba"},
        {f("{:>4}", "ü"), "   ü"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// The plain decimal writer, and "{}" through the same digits: every digit
// count, both ends of the ranges.
TEST_F(Format, DecimalDigitsOfEveryLength) {
    // Calls the decimal writer directly on a sink, with no template to parse, so a wrong digit can
    // be told from a wrong placeholder.
    auto plain = [](auto v) {
        Text t;
        fmt::Sink s = fmt::text_sink(t);
        fmt::write_decimal(s, v);
        return std::string(t.view());
    };
    struct Case {
        u64 v;
        const char* want;
    } cases[] = {{0, "0"},          {7, "7"},           {10, "10"},           {99, "99"},
                 {100, "100"},      {909, "909"},       {1000, "1000"},       {12345, "12345"},
                 {4294967295u, "4294967295"},          {18446744073709551615ull, "18446744073709551615"}};
    for (const Case& c : cases) {
        EXPECT_EQ(plain(c.v), c.want);
        EXPECT_EQ(f("{}", c.v), c.want);
    }
    EXPECT_EQ(plain(i64{-1}), "-1");
    EXPECT_EQ(plain(i64{-120}), "-120");
    // The smallest i64 has a magnitude that does not fit in an i64, so a writer that simply
    // negated the value would overflow here. The literal is spelled as a subtraction for the same
    // reason.
    EXPECT_EQ(plain(i64{-9223372036854775807ll - 1}), "-9223372036854775808");
}

TEST_F(Format, ByteListsAndDebugStrings) {
    const u8 bytes[] = {0x48, 0x8B, 0x05, 0xFF};
    // The format applies to each element, not to the list as a whole: 0x05 becomes "05". The round
    // brackets are plain template text, the square ones come from the list.
    EXPECT_EQ(f("({:02X?})", std::span<const u8>(bytes)), "([48, 8B, 05, FF])");
    EXPECT_EQ(f("{:?}", std::span<const u8>(bytes)), "[72, 139, 5, 255]");
    EXPECT_EQ(f("{:?}", "a\"b\\c\n\t\r"), R"("a\"b\\c\n\t\r")");
    // The length is given as 3 because the text ends in a nul byte, which a view made from the
    // bare literal would leave out.
    EXPECT_EQ(f("{:?}", std::string_view("\x01z\0", 3)), R"("\u{1}z\0")");
    EXPECT_EQ(f("{:?}", "it's ü"), "\"it's ü\"");
}

TEST_F(Format, FixedSinkKeepsWhatFits) {
    char buf[8];
    fmt::FixedSink fixed(buf, sizeof(buf));
    fmt::Sink s = fixed.sink();
    // The full text "abcdef-12345" has 12 characters for 8 places: "abcdef-" takes seven and the
    // first digit the last one. The rest is dropped and only remembered as an overflow.
    fmt::format_to(s, "{}-{}", "abcdef", 12345);
    EXPECT_EQ(fixed.view(), "abcdef-1");
    EXPECT_TRUE(fixed.overflowed());
}

}  // namespace
}  // namespace orvix
