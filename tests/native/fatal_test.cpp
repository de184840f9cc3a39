// Broken invariants and failed allocations end the process through the
// Host's abort cell, after one fatal line.
#include <gtest/gtest.h>

#include <string>

#include "rt/fatal.h"
#include "rt/log.h"
#include "rt/vec.h"
#include "sim/world.h"

namespace orvix {
namespace {

void started(sim::World& w) {
    (void)w;
    host::set_active_link(&ORVIX_LINK);
    log::open(nullptr);
}

TEST(FatalDeathTest, FailedCheckNamesItsPlace) {
    EXPECT_DEATH(
        {
            sim::World w;
            started(w);
            ORVIX_VERIFY_MSG(1 + 1 == 3, "arithmetic broke");
        },
        "orvix: FATAL: panicked at tests/native/fatal_test.cpp:[0-9]+:[0-9]+:\narithmetic broke\r\n");
}

TEST(FatalDeathTest, IndexOutOfRange) {
    EXPECT_DEATH(
        {
            sim::World w;
            started(w);
            Vec<int> v;
            for (int i = 0; i < 3; ++i) v.push(i);
            (void)v[3];
        },
        "panicked at rt/vec.h:[0-9]+:[0-9]+:\nindex out of bounds: the len is 3 but the index is 3");
}

TEST(FatalDeathTest, FailedAllocationNamesTheSizeAskedFor) {
    // Blocks aligned beyond the Host's 16 bytes are padded before the Host
    // is asked; the message still gives what the caller wanted.
    struct Case {
        usize size;
        usize align;
        const char* message;
    } cases[] = {
        {4096, 16, "memory allocation of 4096 bytes failed"},
        {100, 64, "memory allocation of 100 bytes failed"},
        {24, 4096, "memory allocation of 24 bytes failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_DEATH(
            {
                sim::World w;
                started(w);
                w.host().fail_alloc_after(0);
                (void)mem::allocate(c.size, c.align);
            },
            c.message);
    }
}

TEST(FatalDeathTest, FailedAllocationWhileALineIsWrittenStillReachesTheFile) {
    // The log's own lock is held when formatting runs out of memory (a line
    // longer than the log's room gets a text of its own); the fatal line
    // must not wait for it.
    sim::World w;
    std::u16string path = sim::Host::to_windows(w.host().folder() / "orvix.log");
    const std::string longer(600, 'x');
    EXPECT_DEATH(
        {
            started(w);
            log::open(reinterpret_cast<const u16*>(path.c_str()));
            log::line("first");
            w.host().fail_alloc_after(0);  // the longer line's text
            log::line("{}", std::string_view(longer));
        },
        "memory allocation of");
    std::string text = sim::read_file(w.host().folder() / "orvix.log");
    // The child wrote into the same folder before it ended.
    EXPECT_NE(text.find("orvix: FATAL: panicked at "), std::string::npos) << text;
}

}  // namespace
}  // namespace orvix
