// The values a movie's root hands back, as the game writes them into the
// result record: any kind word (the managed bit included), any payload, and
// for strings a pointer into text the game keeps, a null one, or a value
// outside the address range. The movie host turns each into the variant its
// low six bits name, reads a string up to its NUL or 4096 bytes and makes it
// UTF-8 (bytes that were UTF-8 already come through unchanged), gives a
// managed value back to the game once, and refuses a call that did not
// happen; the string argument of a call reaches the game without its NULs.
//
// The input: the kind (4 bytes), a byte of flags, the payload or the text's
// offset (8 bytes), then the game's text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rt/fatal.h"
#include "runtime/movie/movie_host.h"
#include "sim/hud.h"
#include "sim/movies.h"
#include "sim/world.h"
#include "tests/fuzz/utf8.h"

using namespace orvix;
namespace movie = orvix::runtime::movie;
using Kind = movie::Value::Kind;

namespace {

// The game's kind numbers and its managed bit; the longest text taken.
constexpr uint32_t kManaged = 0x40;
constexpr size_t kLongest = 4096;
// Below and at or above the range any game text can lie in.
constexpr uint64_t kLowest = 0x10000;
constexpr uint64_t kAbove = 0x7FFFFFFF0000;

struct Game {
    Game() {
        host::set_active_link(&ORVIX_LINK);
        // A movie whose script names a root function, loaded and ready.
        static const std::string bytes = std::string("GFX\x0a\x40\x00\x00\x00", 8) + "....orvix_set....orvix_hide....";
        std::string_view failed = movie::load_movie(
            {reinterpret_cast<const u8*>(bytes.data()), bytes.size()}, "fuzz_movie", 0x4F525658, handle);
        ORVIX_VERIFY(failed.empty());
        sys.advance_frames(3);
        ORVIX_VERIFY(movie::ready(handle));
    }
    sim::World w;
    sim::UiMovies ui{w.game()};
    sim::MovieSystem sys{w.game(), ui};
    movie::Handle handle;
};

uint64_t take(const uint8_t*& p, size_t& left, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n && left > 0; ++i, ++p, --left) v |= uint64_t{*p} << (8 * i);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Game* g = new Game();
    host::set_active_link(&ORVIX_LINK);
    g->w.host().clear_records();
    g->sys.reads.clear();
    g->sys.invokes.clear();
    g->sys.released_values.clear();

    const uint8_t* p = data;
    size_t left = size;
    uint32_t kind = static_cast<uint32_t>(take(p, left, 4));
    uint8_t flags = static_cast<uint8_t>(take(p, left, 1));
    uint64_t raw = take(p, left, 8);

    // The game's text: the rest of the input, laid down `repeat` times so
    // that texts past the longest one are made, then its NUL.
    static std::vector<char> text;
    size_t repeat = 1 + (flags >> 4);
    text.assign(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(p) + left);
    for (size_t r = 1; r < repeat; ++r) text.insert(text.end(), p, p + left);
    text.push_back('\0');

    bool is_text = (kind & 63) == 6;
    uint64_t payload = raw;
    std::string_view expected;  // for a text
    bool in_buffer = false;
    switch (flags & 3) {
        case 0:
            // Any payload, but a text's only where no game text can lie.
            if (is_text) payload = raw % kLowest;
            break;
        case 1: {
            size_t offset = raw % text.size();
            payload = reinterpret_cast<uint64_t>(text.data() + offset);
            size_t n = 0;
            while (n < kLongest && text[offset + n] != '\0') ++n;
            expected = std::string_view(text.data() + offset, n);
            in_buffer = true;
            break;
        }
        case 2: payload = 0; break;
        case 3: payload = kAbove + raw % 0x10000; break;
    }
    bool happened = (flags & 4) == 0;
    bool calling = (flags & 8) != 0;

    sim::MovieSystem::Answer answer;
    answer.happened = happened;
    answer.kind = kind;
    answer.payload = payload;
    std::string path = calling ? "root.scripted_call" : "root.scripted_value";
    g->sys.answer(path, answer);

    Result<movie::Value> got = Error(Error::Kind::NotReady);
    std::string argument(text.data(), text.size() - 1);
    if (calling) {
        const movie::Arg args[] = {movie::Arg::text(argument), movie::Arg::integer(static_cast<i32>(raw))};
        got = movie::call(g->handle.game_movie, g->handle.game_ui, path, args);
        ORVIX_VERIFY(g->sys.invokes.size() == 1 && g->sys.invokes[0].args.size() == 2);
        std::string without_nuls;
        for (char c : argument)
            if (c != '\0') without_nuls += c;
        ORVIX_VERIFY(g->sys.invokes[0].args[0].kind == 6 && g->sys.invokes[0].args[0].text == without_nuls);
        ORVIX_VERIFY(g->sys.invokes[0].args[1].kind == 3 &&
                     g->sys.invokes[0].args[1].integer == static_cast<i32>(raw));
    } else {
        got = movie::read_variable(g->handle.game_movie, g->handle.game_ui, path);
        ORVIX_VERIFY(g->sys.reads.size() == 1);
    }
    ORVIX_VERIFY(g->sys.misuse == 0);

    // A value the game manages goes back to it once, whether or not the
    // call happened.
    if ((kind & kManaged) != 0) {
        ORVIX_VERIFY(g->sys.released_values.size() == 1);
        ORVIX_VERIFY(g->sys.released_values[0].payload == payload);
    } else {
        ORVIX_VERIFY(g->sys.released_values.empty());
    }
    if (!happened) {
        ORVIX_VERIFY(!got && got.error() == Error::failed("the movie has no such function or variable"));
        return 0;
    }
    ORVIX_VERIFY(got.ok());
    const movie::Value& v = got.value();
    switch (kind & 63) {
        case 0: ORVIX_VERIFY(v.kind == Kind::Undefined); break;
        case 1: ORVIX_VERIFY(v.kind == Kind::Null); break;
        case 2: ORVIX_VERIFY(v.kind == Kind::Bool && v.b == ((payload & 0xFF) != 0)); break;
        case 3: ORVIX_VERIFY(v.kind == Kind::Int && v.i == static_cast<i32>(static_cast<uint32_t>(payload))); break;
        case 4: ORVIX_VERIFY(v.kind == Kind::UInt && v.u == static_cast<uint32_t>(payload)); break;
        case 5: {
            uint64_t bits;
            std::memcpy(&bits, &v.num, 8);
            ORVIX_VERIFY(v.kind == Kind::Num && bits == payload);
            break;
        }
        case 6:
            ORVIX_VERIFY(v.kind == Kind::Str);
            ORVIX_VERIFY(fuzz::utf8(v.str.data(), v.str.size()));
            if (!in_buffer) {
                ORVIX_VERIFY(v.str.empty());
            } else if (fuzz::utf8(expected.data(), expected.size())) {
                ORVIX_VERIFY(v.str.view() == expected);
            } else {
                // Each byte that starts no character is one U+FFFD at most.
                ORVIX_VERIFY(v.str.size() <= 3 * expected.size());
            }
            break;
        default: ORVIX_VERIFY(v.kind == Kind::Other && v.other == (kind & 63)); break;
    }
    return 0;
}
