/*
 * Looks up the two movies by file name in the embedded data and returns views of their bytes,
 * empty when absent.
 */
#include "runtime/movie/movies.h"

#include "embedded/movies.h"

namespace orvix::runtime {
namespace {

std::span<const u8> movie(std::string_view name) {
    const embedded::File* f = embedded::movies::find(name);
    if (f == nullptr) return {};
    return f->bytes();
}

}  // namespace

std::span<const u8> menu_movie() { return movie("menu.gfx"); }

std::span<const u8> speech_movie() { return movie("speech.gfx"); }

}  // namespace orvix::runtime
