// The movies the library carries: the files the build packed, in the form
// the game's movie system reads, and the speech movie's build-time hash.
#include "runtime/movie/movies.h"

#include <gtest/gtest.h>

#include <cstring>

namespace orvix::runtime {
namespace {

u32 fnv1a(std::span<const u8> bytes) {
    u32 h = 0x811C9DC5u;
    for (u8 b : bytes) h = (h ^ b) * 0x01000193u;
    return h;
}

u32 le32(std::span<const u8> b, usize at) {
    return u32(b[at]) | u32(b[at + 1]) << 8 | u32(b[at + 2]) << 16 | u32(b[at + 3]) << 24;
}

TEST(Movies, EachIsAnUncompressedMovieWithTheExporterTagFirst) {
    struct Case {
        const char* name;
        std::span<const u8> bytes;
    } cases[] = {{"menu", menu_movie()}, {"speech", speech_movie()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::span<const u8> m = c.bytes;
        ASSERT_GT(m.size(), 64u);
        EXPECT_EQ(std::memcmp(m.data(), "GFX", 3), 0);
        EXPECT_EQ(m[3], 10);
        EXPECT_EQ(le32(m, 4), m.size());
        // The frame rectangle takes 17 bits per value: 10 bytes, then the
        // frame rate and count, then the first tag.
        EXPECT_EQ(m[8] >> 3, 17);
        usize tag = 8 + 10 + 4;
        EXPECT_EQ((u32(m[tag]) | u32(m[tag + 1]) << 8) >> 6, 1000u);
    }
}

TEST(Movies, SpeechHashIsTheFnv1aOfTheCarriedMovie) {
    // The reference itself, on the published test vectors.
    const u8 a[] = {'a'};
    EXPECT_EQ(fnv1a({}), 0x811C9DC5u);
    EXPECT_EQ(fnv1a(a), 0xE40C292Cu);

    EXPECT_EQ(speech_movie_hash, fnv1a(speech_movie()));
    EXPECT_NE(fnv1a(menu_movie()), speech_movie_hash);
}

}  // namespace
}  // namespace orvix::runtime
