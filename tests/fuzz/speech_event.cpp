// Any bytes as the payload of an "orvix.speech" event another mod wrote:
// decoded as the bus's values, handed to the speech board as the event
// delivery does, then the board's step. Whatever arrives, the board keeps
// to its bounds (speakers, queues, its log budget) and every line it holds
// carries valid UTF-8 it can draw.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "rt/bus_values.h"
#include "rt/fatal.h"
#include "rt/utf.h"
#include "runtime/settings.h"
#include "runtime/speech/board.h"
#include "sim/world.h"

using namespace orvix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static sim::World world;
    host::set_active_link(&ORVIX_LINK);
    world.host().clear_records();

    std::optional<Vec<bus::Value>> values = bus::decode(std::span<const u8>(data, size));
    if (!values) return 0;

    runtime::StartupSettings::Speech settings;
    speech::Board board;
    // Twice from one sender and once from another, a second apart: queues,
    // repeats and a second speaker all get their turn.
    u64 now = 10'000;
    for (std::string_view sender : {"peer", "peer", "other"}) {
        board.handle_event(sender, values->span(), settings, now);
        (void)board.speech_step(now, std::nullopt, "orvix-free-camera", settings);
        now += 1000;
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
    return 0;
}
