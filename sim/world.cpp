/*
 * Sets up one simulated process: the game image, the link table and the game's imports. The
 * destructor resets the library and deletes the host's folder, and `frame` drives the library by
 * calling its input hook directly.
 */
#include "sim/world.h"

#include "runtime/entry.h"
#include "sim/files.h"
#include "sim/process.h"

namespace orvix::sim {
namespace {

ORVIX_WINAPI uint64_t game_handler_stub(uint64_t, uint64_t, uint64_t, uint64_t) { return 0; }

}  // namespace

const void* const* World::default_imports() {
    // Static because the returned pointer is used after the call ends. The entries are matched to
    // import cells by position, so a new one must take the same place here as in
    // `GameImage::kImportCells`.
    static const void* const imports[12] = {
        reinterpret_cast<const void*>(&files::get_file_attributes),
        reinterpret_cast<const void*>(&files::create_directory),
        reinterpret_cast<const void*>(&files::delete_file),
        reinterpret_cast<const void*>(&files::move_file_ex),
        reinterpret_cast<const void*>(&files::find_first_file),
        reinterpret_cast<const void*>(&files::find_next_file),
        reinterpret_cast<const void*>(&files::find_close),
        reinterpret_cast<const void*>(&kernel::virtual_alloc),
        reinterpret_cast<const void*>(&kernel::virtual_query_ex),
        reinterpret_cast<const void*>(&kernel::get_current_process),
        reinterpret_cast<const void*>(&kernel::load_library_ex_w),
        reinterpret_cast<const void*>(&kernel::load_library_ex_a),
    };
    return imports;
}

World::World(bool fill_link) : game_(std::make_unique<GameImage>()) {
    if (fill_link) {
        host().install();
        game_->link(ORVIX_LINK);
        ORVIX_LINK.game_handler = reinterpret_cast<uint64_t>(&game_handler_stub);
    } else {
        // The Host sets the game's handler before it redirects the game to
        // the hook, whether or not it fills the rest.
        host().prepare();
        ORVIX_LINK.game_handler = reinterpret_cast<uint64_t>(&game_handler_stub);
    }
    game_->set_imports(default_imports());
}

World::~World() {
    host().reset_library();
    std::error_code ignored;
    // With an error code, a failed removal is dropped instead of thrown; an exception leaving the
    // destructor would end the program.
    std::filesystem::remove_all(host().folder(), ignored);
}

void World::frame() {
    using Hook = ORVIX_WINAPI uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t);
    // The hook is cast to the four-argument handler signature that `game_handler_stub` also has,
    // and its result is discarded.
    reinterpret_cast<Hook>(&orvix_input_hook)(0, 0, 0, 0);
}

}  // namespace orvix::sim
