// Any bytes as the payload of an "orvix.speech" event another mod wrote:
// decoded as the bus's values, handed to the speech board as the event
// delivery does, then a second of the board's steps with the drawing after
// each, in a game with a fixed UI (its own scene of 1920 by 1080) and a fixed
// camera (at the origin, looking along +y), two peds in view and the speech
// movie set up: what a peer sends is fuzzed all the way to the frame text.
// The event's ped and handle, when the ped is an integer, name one of the two
// peds or, as sent, one the game does not have (by the ped's value modulo 3).
//
// Whatever arrives, the board keeps to its bounds (speakers, queues, its log
// budget), every line it holds carries valid UTF-8, and every frame the movie
// takes is UTF-8 with eleven fields a box, at most eight bubbles and two
// subtitles, each box's scale a multiple of 5 from 25 to 400.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "rt/bus_values.h"
#include "rt/fatal.h"
#include "rt/utf.h"
#include "runtime/game/entities.h"
#include "runtime/movie/movie_host.h"
#include "runtime/settings.h"
#include "runtime/speech/board.h"
#include "runtime/speech/render.h"
#include "sim/crowd.h"
#include "sim/small_game.h"
#include "sim/world.h"

using namespace orvix;
namespace movie = orvix::runtime::movie;

namespace {

struct Game {
    Game() {
        host::set_active_link(&ORVIX_LINK);
        g.camera.first = {{0, 0, 0}, {0, 0, 0}, 50.0f};
        const float at[2][2] = {{0, 10}, {3, 12}};
        for (int i = 0; i < 2; ++i) {
            peds[i] = crowd.stand(at[i][0], at[i][1]);
            std::optional<runtime::EntityRef> ref = runtime::entity_at(runtime::PoolKind::ped, peds[i]);
            ORVIX_VERIFY(ref.has_value());
            handles[i] = static_cast<i32>(ref->handle);
        }
        ORVIX_VERIFY(movie::get_speech_movie(kept).empty());
        g.movie_system.advance_frames(3);
        ORVIX_VERIFY(movie::show(kept).empty());
    }
    sim::World w;
    sim::SmallGame g{w.game()};
    sim::Crowd crowd{w.game(), g.commands};
    u64 peds[2] = {};
    i32 handles[2] = {};
    // The speech movie, loaded and shown once; each input's drawing borrows it.
    movie::Handle kept;
};

// The frame as the movie reads it.
void check_frame(std::string_view frame) {
    ORVIX_VERIFY(utf::valid_utf8(frame));
    if (frame.empty()) return;
    usize bubbles = 0, subtitles = 0;
    while (!frame.empty()) {
        usize end = frame.find('\n');
        std::string_view line = frame.substr(0, end);
        frame = end == std::string_view::npos ? std::string_view() : frame.substr(end + 1);
        usize tabs = 0;
        for (char c : line) tabs += c == '\t';
        ORVIX_VERIFY(tabs == 10);
        ORVIX_VERIFY(line.size() > 2 && (line[0] == 'b' || line[0] == 's') && line[1] == '\t');
        (line[0] == 'b' ? bubbles : subtitles) += 1;
        // The fourth field: the scale in percent.
        std::string_view rest = line;
        for (int field = 0; field < 3; ++field) rest = rest.substr(rest.find('\t') + 1);
        u32 scale = 0;
        usize digits = 0;
        for (; digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && digits < 4; ++digits)
            scale = scale * 10 + static_cast<u32>(rest[digits] - '0');
        ORVIX_VERIFY(digits > 0 && rest[digits] == '\t');
        ORVIX_VERIFY(scale >= 25 && scale <= 400 && scale % 5 == 0);
    }
    ORVIX_VERIFY(bubbles <= 8 && subtitles <= 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Game* game = new Game();
    host::set_active_link(&ORVIX_LINK);
    game->w.host().clear_records();
    game->g.commands.forget_calls();
    game->crowd.rays.forget_rays();
    game->g.movie_system.invokes.clear();
    game->g.movie_system.reads.clear();
    game->g.movie_system.released_values.clear();
    game->crowd.subtitles.shown.clear();
    game->crowd.subtitles.removed.clear();

    std::optional<Vec<bus::Value>> values = bus::decode(std::span<const u8>(data, size));
    if (!values) return 0;
    if (values->size() > 3 && (*values)[2].tag == bus::Value::Tag::integer) {
        u64 which = static_cast<u64>((*values)[2].integer) % 3;
        if (which < 2) {
            (*values)[2] = bus::Value::of_integer(static_cast<i64>(game->peds[which]));
            (*values)[3] = bus::Value::of_integer(game->handles[which]);
        }
    }

    runtime::StartupSettings::Speech settings;
    speech::Board board;
    speech::DrawState draw;
    draw.movie = static_cast<movie::Handle&&>(game->kept);
    draw.set_up = true;
    // Twice from one sender and once from another, a second apart, with a
    // frame every 250 ms: queues, repeats, a second speaker, fading and the
    // line's end all get their turn.
    u64 now = 10'000;
    for (std::string_view sender : {"peer", "peer", "other"}) {
        board.handle_event(sender, values->span(), settings, now);
        for (int frame = 0; frame < 4; ++frame) {
            game->g.timer.advance(250);
            game->g.movie_system.advance_frame();
            if (board.speech_step(now, std::nullopt, std::nullopt, settings) == speech::AfterStep::draw)
                speech::speech_draw(board, draw, settings, now);
            else
                speech::send_frame(draw, "", board);
            check_frame(draw.last_frame.view());
            now += 250;
        }
    }
    ORVIX_VERIFY(board.speakers().size() <= 48);
    for (const speech::Speaker& s : board.speakers()) {
        ORVIX_VERIFY(s.queue.size() <= 4);
        if (s.current) {
            ORVIX_VERIFY(utf::valid_utf8(s.current->line.text.view()));
            ORVIX_VERIFY(utf::valid_utf8(s.current->line.name.view()));
        }
    }
    ORVIX_VERIFY(board.log_budget() <= 60);
    board.drain();
    ORVIX_VERIFY(board.speakers().empty());
    speech::send_frame(draw, "", board);
    game->kept = static_cast<movie::Handle&&>(draw.movie);
    return 0;
}
