// Our own byte order of texts, and the embedded files' look-up that rests on
// it: the build sorts the names by their bytes, the search must agree.
#include <gtest/gtest.h>

#include <string_view>

#include "embedded/movies.h"
#include "embedded/translations.h"
#include "rt/bytes.h"

namespace orvix {
namespace {

using namespace std::string_view_literals;

TEST(Bytes, OrderIsThatOfUnsignedBytesWithAPrefixFirst) {
    struct Case {
        std::string_view a;
        std::string_view b;
        int order;
    } cases[] = {
        {"", "", 0},
        {"en.txt", "en.txt", 0},
        {"", "a", -1},
        {"menu", "menu.gfx", -1},
        {"menu.gfx", "speech.gfx", -1},
        {"Z", "a", -1},
        // Bytes from 0x80 on come after ASCII, though `char` is signed here.
        {"z", "\xC3\xA9", -1},
        {"\x7F", "\x80", -1},
        {"a\xFF", "b", -1},
        {"a\0b"sv, "a\0c"sv, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.a << "\" vs \"" << c.b << '"');
        EXPECT_EQ(bytes::compare(c.a, c.b), c.order);
        EXPECT_EQ(bytes::compare(c.b, c.a), -c.order);
        EXPECT_EQ(bytes::before(c.a, c.b), c.order < 0);
        EXPECT_EQ(bytes::before(c.b, c.a), c.order > 0);
    }
}

TEST(Bytes, EveryEmbeddedFileIsFoundByItsOwnName) {
    for (const embedded::File& f : embedded::movies::files()) EXPECT_EQ(embedded::movies::find(f.name), &f) << f.name;
    for (const embedded::File& f : embedded::translations::files())
        EXPECT_EQ(embedded::translations::find(f.name), &f) << f.name;
    EXPECT_NE(embedded::movies::find("menu.gfx"), nullptr);
    EXPECT_NE(embedded::translations::find("en.txt"), nullptr);
    for (std::string_view missing : {""sv, "en"sv, "en.txt2"sv, "menu.gfy"sv, "zz.txt"sv, "\xFF"sv})
        EXPECT_EQ(embedded::translations::find(missing), nullptr) << missing;
}

}  // namespace
}  // namespace orvix
