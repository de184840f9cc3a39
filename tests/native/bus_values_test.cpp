// The values mods exchange: their byte layout, the cut of long texts at a
// character boundary, and payloads that are refused whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rt/bus_values.h"
#include "sim/host.h"

namespace orvix {
namespace {

using bus::Value;

// Pins the byte form of exchanged values from both sides: the exact bytes encode writes, the
// values decode gives back, and the payloads decode turns down. The tests go through two helpers
// that convert between standard vectors and the library's own containers, so expected bytes can
// stand as plain lists. The simulated host is installed and the active link set before each test.
class BusValues : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Host::get().install();
        host::set_active_link(&ORVIX_LINK);
    }
};

std::vector<u8> encoded(std::initializer_list<Value> values) {
    Vec<Value> list;
    for (const Value& v : values) list.push(v);
    Vec<u8> out;
    bus::encode(out, list.span());
    return std::vector<u8>(out.begin(), out.end());
}

std::optional<Vec<Value>> decoded(const std::vector<u8>& bytes) {
    return bus::decode(std::span<const u8>(bytes.data(), bytes.size()));
}

// Fields wider than a byte are written lowest byte first. The integer -2 is FE followed by seven
// FF, and the double 1.0, 0x3FF0000000000000, ends in F0 3F.
TEST_F(BusValues, EachTagHasItsLayout) {
    EXPECT_EQ(encoded({Value::of_integer(-2)}),
              (std::vector<u8>{1, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(encoded({Value::of_number(1.0)}), (std::vector<u8>{2, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    EXPECT_EQ(encoded({Value::of_boolean(true), Value::of_boolean(false)}), (std::vector<u8>{3, 1, 3, 0}));
    // The length after tag 4 counts bytes, not characters: these two characters take three bytes,
    // so it reads 3, 0.
    EXPECT_EQ(encoded({Value::of_text("h\xC3\xA9")}), (std::vector<u8>{4, 3, 0, 'h', 0xC3, 0xA9}));
    EXPECT_EQ(encoded({Value::of_vector(0x3F800000, 2, 0x01020304)}),
              (std::vector<u8>{5, 0, 0, 0x80, 0x3F, 2, 0, 0, 0, 4, 3, 2, 1}));
}

TEST_F(BusValues, ASequenceDecodesBackInOrder) {
    std::vector<u8> bytes = encoded({Value::of_text("orvix"), Value::of_integer(1), Value::of_number(-0.5),
                                     Value::of_boolean(true), Value::of_vector(1, 2, 3), Value::of_text("")});
    std::optional<Vec<Value>> back = decoded(bytes);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), 6u);
    EXPECT_EQ((*back)[0], Value::of_text("orvix"));
    EXPECT_EQ((*back)[1], Value::of_integer(1));
    EXPECT_EQ((*back)[2], Value::of_number(-0.5));
    EXPECT_EQ((*back)[3], Value::of_boolean(true));
    EXPECT_EQ((*back)[4], Value::of_vector(1, 2, 3));
    EXPECT_EQ((*back)[5], Value::of_text(""));
    // Any non-zero byte is true.
    std::optional<Vec<Value>> seven = decoded({3, 7});
    ASSERT_TRUE(seven.has_value());
    EXPECT_EQ((*seven)[0], Value::of_boolean(true));
    // No bytes are no values, not a failure.
    std::optional<Vec<Value>> none = decoded({});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

// The length field has two bytes, so 65535 is the most a text can keep. With 65534 letters and a
// two-byte character, a plain cut at 65535 would leave half the character, so the cut moves back
// to 65534.
TEST_F(BusValues, LongTextsAreCutAtACharacterBoundary) {
    struct Case {
        std::string text;
        usize kept;
    };
    const Case cases[] = {
        {std::string(65535, 'a'), 65535},
        {std::string(65536, 'a'), 65535},
        // A two-byte character across the limit goes whole.
        {std::string(65534, 'a') + "\xC3\xA9", 65534},
        // A four-byte character ending exactly at the limit stays.
        {std::string(65531, 'a') + "\xF0\x9F\x98\x80" + "b", 65535},
        {std::string(65533, 'a') + "\xF0\x9F\x98\x80", 65533},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text.size() << " bytes");
        std::vector<u8> bytes = encoded({Value::of_text(c.text)});
        // The 3 is the tag and the two length bytes. Stopping here on a mismatch keeps the
        // indexing below within the vector.
        ASSERT_EQ(bytes.size(), 3 + c.kept);
        EXPECT_EQ(bytes[1] | bytes[2] << 8, static_cast<int>(c.kept));
        std::optional<Vec<Value>> back = decoded(bytes);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ((*back)[0].text.view(), std::string_view(c.text).substr(0, c.kept));
    }
}

// Each bad tail follows a complete boolean, so a decoder that handed back the values read before
// the fault would fail here.
TEST_F(BusValues, ABadValueRefusesTheWholePayload) {
    const std::vector<u8> good = {3, 1};
    struct Case {
        const char* what;
        std::vector<u8> tail;
    };
    // The last three tails have correct lengths and fail on their UTF-8 alone: C0 AF spells a
    // slash in two bytes where one is enough, and ED A0 80 would be U+D800.
    const Case cases[] = {
        {"tag 0", {0}},
        {"tag 6", {6, 1}},
        {"short integer", {1, 1, 2, 3, 4, 5, 6, 7}},
        {"short number", {2, 0}},
        {"boolean without its byte", {3}},
        {"text without its length", {4, 1}},
        {"text longer than what is left", {4, 3, 0, 'a', 'b'}},
        {"text length near the top", {4, 0xFF, 0xFF, 'a'}},
        {"short vector", {5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"lone continuation byte", {4, 1, 0, 0x80}},
        {"overlong form", {4, 2, 0, 0xC0, 0xAF}},
        {"surrogate", {4, 3, 0, 0xED, 0xA0, 0x80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> bytes = good;
        bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
        EXPECT_FALSE(decoded(bytes).has_value());
    }
}

}  // namespace
}  // namespace orvix
