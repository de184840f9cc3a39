// The owned containers, the allocation rule for over-aligned blocks, and the
// UTF-8/UTF-16 conversions.
#include <gtest/gtest.h>

#include <string>

#include "rt/mem.h"
#include "rt/text.h"
#include "rt/utf.h"
#include "rt/vec.h"
#include "sim/world.h"

namespace orvix {
namespace {

// GoogleTest builds a new fixture for each test, so `w` exists before SetUp runs and outlives the
// test body; the leak checks read its host's counters while it is still alive.
class Core : public ::testing::Test {
protected:
    void SetUp() override { host::set_active_link(&ORVIX_LINK); }
    sim::World w;
};

TEST_F(Core, OverAlignedBlocksKeepTheHostAddressJustBefore) {
    for (usize align : {usize{32}, usize{64}, usize{4096}}) {
        u64 before = w.host().counters().allocs;
        void* p = mem::allocate(100, align);
        EXPECT_EQ(reinterpret_cast<uptr>(p) % align, 0u) << align;
        // An over-aligned pointer lies inside a larger host block, and the pointer-sized slot just
        // before it holds that block's own address. The slot must fit inside the block too, so on
        // a 64-bit build raw + 8 may not pass p.
        void* raw = static_cast<void**>(p)[-1];
        EXPECT_LE(reinterpret_cast<uptr>(raw) + sizeof(void*), reinterpret_cast<uptr>(p));
        EXPECT_EQ(w.host().counters().allocs, before + 1);
        mem::release(p, align);
        EXPECT_EQ(w.host().counters().live, 0u);
    }
    void* plain = mem::allocate(24);
    EXPECT_EQ(reinterpret_cast<uptr>(plain) % 16, 0u);
    mem::release(plain);
}

TEST_F(Core, VecOwnsAndMovesItsElements) {
    {
        Vec<Text> v;
        for (int i = 0; i < 100; ++i) v.push(Text(std::to_string(i)));
        v.insert(0, Text("first"));
        EXPECT_EQ(v[0].view(), "first");
        EXPECT_EQ(v[1].view(), "0");
        Text removed = v.remove(1);
        EXPECT_EQ(removed.view(), "0");
        // After "0" is taken out, "first" and "1" to "99" remain, 100 elements. The two-character
        // ones are "10" to "99", which makes 90 removed and 10 left.
        EXPECT_EQ(v.remove_if([](const Text& t) { return t.size() == 2; }), 90u);
        EXPECT_EQ(v.size(), 10u);  // "first" and 1..9
        // The copy is made before take() empties `v`, so it must keep its own elements: index 0 is
        // "first", which puts "9" at index 9.
        Vec<Text> copy = v;
        Vec<Text> taken = v.take();
        EXPECT_TRUE(v.empty());
        EXPECT_EQ(taken.size(), copy.size());
        EXPECT_EQ(copy[9].view(), "9");
    }
    // Checked outside the inner block, once each Vec and Text in it has been destroyed; an element
    // lost while moving, removing or copying would still be counted here.
    EXPECT_EQ(w.host().counters().live, 0u);
}

TEST_F(Core, Utf8Validation) {
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"toggle", true},
        {"\xC3\xA9t\xC3\xA9", true},
        {"\xF0\x9F\x8E\xA5", true},   // U+1F3A5
        {"\xC3\x28", false},          // bad continuation
        {"\xFF", false},
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE2\x82", false},          // cut short
        {std::string("a\0b", 3), true},
    };
    for (const Case& c : cases) EXPECT_EQ(utf::valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

// A cut-short but so far valid prefix becomes one U+FFFD, as E2 82 does. After ED only 80 to 9F
// may follow, so in ED A0 80 no two bytes belong together and each gets its own replacement.
TEST_F(Core, LossyDecodingReplacesMaximalSubparts) {
    struct Case {
        std::string bytes;
        std::string want;
    } cases[] = {
        {"ok", "ok"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                   // one truncated sequence, one replacement
        {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // no valid prefix at all
        {"\xF0\x9F\x8E", "\xEF\xBF\xBD"},
        {"\xC3\xA9", "\xC3\xA9"},
    };
    for (const Case& c : cases) EXPECT_EQ(std::string(utf::decode_lossy(c.bytes).view()), c.want);
}

TEST_F(Core, Utf16RoundTrip) {
    WText w16;
    // Five ASCII units, one for U+00E9 and a surrogate pair for U+1F3A5 make 8 UTF-16 units.
    utf::append_utf16(w16, "mods\\\xC3\xA9\xF0\x9F\x8E\xA5");
    std::u16string want = u"mods\\\u00E9\U0001F3A5";
    ASSERT_EQ(w16.size(), want.size());
    for (usize i = 0; i < want.size(); ++i) EXPECT_EQ(w16[i], want[i]);
    EXPECT_EQ(std::string(utf::from_utf16(w16.span()).view()), "mods\\\xC3\xA9\xF0\x9F\x8E\xA5");
    // A high surrogate needs a low one after it; 'b' isn't one, so D800 alone is replaced and 'b'
    // survives.
    const u16 lone[] = {'a', 0xD800, 'b'};
    EXPECT_EQ(std::string(utf::from_utf16(lone).view()), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace orvix
