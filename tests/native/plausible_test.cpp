// What a value read from the game must be before it is followed: an object
// pointer lies in the user-mode range and is a multiple of 8; a code address
// or a pointer to text need only lie in the range.
#include <gtest/gtest.h>

#include "rt/command.h"

namespace orvix {
namespace {

TEST(AddressRange, CodeAndTextNeedTheRangeAloneObjectsAlsoTheAlignment) {
    struct Case {
        u64 value;
        bool in_range;
        bool object;
    } cases[] = {
        {0, false, false},
        {0x8, false, false},
        {0xFFFF, false, false},
        {0x10000, true, true},
        {0x10001, true, false},
        {0x10002, true, false},
        {0x10004, true, false},
        {0x10008, true, true},
        {0x1'4000'1235, true, false},
        {0x7FFF'FFFE'FFF8, true, true},
        {0x7FFF'FFFE'FFFF, true, false},
        {0x7FFF'FFFF'0000, false, false},
        {0x7FFF'FFFF'0001, false, false},
        {0x8000'0000'0000, false, false},
        {0xFFFF'FFFF'FFFF'FFF8, false, false},
        {0xFFFF'FFFF'FFFF'FFFF, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(game::in_address_range(c.value), c.in_range) << std::hex << c.value;
        EXPECT_EQ(game::plausible(c.value), c.object) << std::hex << c.value;
    }
}

}  // namespace
}  // namespace orvix
