// The speech board: the drawer's book of who is talking. Other mods send
// lines as "orvix.speech" events; for every ped the board keeps the line it
// is saying, the lines waiting behind it and what it said lately, decides by
// fixed rules whether a new line starts, waits, interrupts or is refused, and
// moves every ped on from line to line as time passes. Of all the mods on
// the bus one, elected every second by the `speech_host` exports, keeps and
// shows lines; every other copy empties its board at every step.
//
// The board knows nothing of drawing: the drawing (runtime/speech/render.h)
// reads its current lines after the step, and keeps in each line what it
// needs there. The one thing of the game the board touches is the game's own
// subtitles, which the drawing falls back on and which must go when a line
// leaves the board.
//
// Everything here runs on the game thread inside the frame tick.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "rt/bus.h"
#include "rt/bus_values.h"
#include "rt/format.h"
#include "rt/text.h"
#include "rt/types.h"
#include "rt/vec.h"
#include "runtime/speech/render.h"
#include "runtime/speech/settings.h"

namespace orvix::speech {

// The name of the bus event that carries speech lines.
inline constexpr std::string_view kSpeechEvent = "orvix.speech";

// How the sender wants a line shown; the drawing decides.
enum class Request : u8 { automatic = 0, bubble = 1, subtitle = 2 };

// One line as sent; kept while it waits or is being said.
struct SpeechLine {
    Text text;
    // Shown above the text; may be empty.
    Text name;
    // The sending mod's name.
    Text mod;
    u64 ped = 0;
    // The ped's pool handle when the line was sent.
    i32 handle = 0;
    // Wanted display time in seconds; 0, negative or NaN is automatic.
    float secs = 0;
    float size = 1;
    // 24-bit RGB of the name.
    u32 colour = 0;
    // Drawn before the name; 0 for none.
    char32_t symbol = 0;
    Request request = Request::automatic;
    // 0 to 3; 0 is an ambient line.
    u8 priority = 1;
};

// The line a speaker is saying.
struct CurrentLine {
    SpeechLine line;
    u64 started = 0;
    // Started plus the duration.
    u64 ends = 0;
    // The id of the game subtitle the line is shown as, when it is.
    std::optional<u32> subtitle;
    // What the drawing keeps with the line; as new at the start.
    LineDrawing drawing;
};

struct RecentText {
    u32 hash;
    u64 expires;
};

// One ped that has a line, waiting lines or recent history.
struct Speaker {
    u64 ped = 0;
    i32 handle = 0;
    // Highest priority first, in arrival order within a priority.
    Vec<SpeechLine> queue;
    // Texts this ped started lately.
    Vec<RecentText> recent;
    std::optional<CurrentLine> current;
    // The next queued line may not start before this.
    u64 cooled = 0;
    // An ambient line is refused before this.
    u64 talked = 0;
};

// What `say` made of a line. The debug form is the log's: the variant's name,
// and for `Dropped` the reason in quotes and parentheses.
struct SayOutcome {
    enum class Kind : u8 { Started, Queued, Interrupted, Dropped };
    Kind kind = Kind::Dropped;
    // Only for `Dropped`.
    std::string_view reason;

    friend bool operator==(const SayOutcome&, const SayOutcome&) = default;
};
void format_value(fmt::Sink& out, const fmt::Spec& spec, const SayOutcome& outcome);

// One "orvix.speech" event as decoded; the sending mod is the event's sender.
struct SpeechCommand {
    enum class Kind : u8 { say, clear, clear_mod };
    Kind kind = Kind::say;
    // For `clear` the ped and handle; for `say` all of it but `mod`.
    SpeechLine line;
};
// The command an event's values carry, or none when they do not match: a
// value missing or of the wrong kind, the first not an integer of at least
// 1, a command the board does not know.
std::optional<SpeechCommand> decode_command(std::span<const bus::Value> values);

// The symbols a line may carry before its name, in their order.
inline constexpr char32_t kSymbols[17] = {
    U'\u2605', U'\u2665', U'\u2666', U'\u2660', U'\u2663', U'\u25CF', U'\u25A0', U'\u25B2', U'\u260E',
    U'\u26A0', U'\u2620', U'\u266A', U'\u2709', U'\u2713', U'\u2717', U'\u2691', U'\u2694',
};

// The board's rules.
inline constexpr usize kLongestQueue = 4;
inline constexpr u64 kPauseAfterLineMs = 350;
inline constexpr u64 kAmbientAfterLineMs = 25'000;
inline constexpr u64 kAmbientAfterClearMs = 5'000;
inline constexpr u64 kAmbientSpacingMs = 3'000;
inline constexpr u64 kJustSaidMs = 6'000;
inline constexpr usize kMostSpeakers = 48;
inline constexpr u64 kElectionMs = 1'000;
inline constexpr u32 kLogBudget = 60;

// The export by which the mods elect their drawer, and this runtime's value.
inline constexpr std::string_view kSpeechHostExport = "speech_host";
inline constexpr u8 kSpeechHostKind = 5;
inline constexpr std::string_view kSpeechHostValue = "1";

// How long a line of `text` with the wanted `secs` stays, in ms, given the
// board's `secs` setting.
u64 line_duration(std::string_view text, float secs, float board_secs);

// 32-bit FNV-1a over the bytes.
u32 text_hash(std::string_view text);

// What the step leaves to its caller.
enum class AfterStep : u8 {
    // This mod draws and speech is on: the drawing goes on with the board.
    draw,
    // The board was emptied: the speech movie gets the empty frame.
    drained,
};

class Board {
public:
    // Offers a line at `now` ms; logs the outcome while this mod draws.
    SayOutcome say(SpeechLine line, const SpeechSettings& settings, u64 now);
    // Stops the ped: its queue and current line go. The removed line, if any.
    std::optional<CurrentLine> clear(u64 ped, i32 handle, u64 now);
    // Drops every line `mod` sent; the removed current lines.
    Vec<CurrentLine> clear_mod(std::string_view mod, u64 now);

    // One "orvix.speech" event from the mod named `sender`, as the event
    // delivery hands it over. Nothing while speech is off, nothing for
    // values that do not match, and never a log line for them.
    void handle_event(std::string_view sender, std::span<const bus::Value> values,
                      const SpeechSettings& settings, u64 now);

    // The step of the frame tick, after the events were delivered: the
    // election (at the first step, then every second, and at once when this
    // copy's slot changed; `bus` is the region this copy found, none without
    // one, and `own_slot` the mod slot it holds there right now, none when it
    // holds none), lines that end and start, idle speakers dropped, and the
    // drain when speech is off or another mod draws.
    AfterStep speech_step(u64 now, std::optional<uptr> bus, std::optional<u32> own_slot,
                          const SpeechSettings& settings);

    // Every current line out, every speaker gone, their subtitles cleared.
    void drain();

    // A step at `now` would find nothing to do: no speaker, and the next
    // election not due yet.
    bool quiet(u64 now) const {
        return speakers_.empty() && ended_subtitles_.empty() && last_election_ && now < *last_election_ + kElectionMs;
    }

    // ---- What the drawing reads ----

    // In order of arrival.
    std::span<Speaker> speakers() { return speakers_.span(); }
    std::span<const Speaker> speakers() const { return speakers_.span(); }
    // Speakers with a current line, and lines waiting.
    usize talking() const;
    usize waiting() const;
    // Whether this mod draws every mod's speech lines.
    bool draws() const { return draws_; }
    // The `secs` setting as of the last step.
    float secs() const { return secs_; }

    // Spends one unit of the speech log budget, shared with the drawing;
    // false once it is used up (the line is then not written).
    bool spend_log();
    u32 log_budget() const { return log_budget_; }

private:
    Speaker* find(u64 ped, i32 handle);
    void start(Speaker& speaker, SpeechLine line, u64 now);
    void elect(u64 now, std::optional<uptr> bus, std::optional<u32> own_slot);

    Vec<Speaker> speakers_;
    std::optional<u64> last_ambient_;
    std::optional<u64> last_election_;
    // The slot this copy held at the last election.
    std::optional<u32> elected_with_;
    float secs_ = 0;
    bool draws_ = false;
    u32 log_budget_ = kLogBudget;
    // The subtitles of lines that ended in this step, cleared once every
    // speaker has moved on.
    Vec<u32> ended_subtitles_;
    // The bus's export table as the last election read it; its room is kept,
    // so that electing every second costs the game's frame no allocation.
    Vec<bus::ExportInfo> exports_;
};

// ---- The game's own subtitles ----

// Where the measured build keeps its subtitles: offsets from the image base.
struct SubtitleGame {
    // Pointer to the subtitle manager.
    u32 manager;
    // (record, kind, duration ms, text, 0, hash): fills a subtitle record.
    u32 build;
    // (manager, record, 1) -> id: puts it on screen.
    u32 add;
    // (manager, id, 0): takes it off.
    u32 remove;
    // u32 fields of the record set between the two calls.
    u32 record_state;
    u32 record_flags;
};
inline constexpr SubtitleGame kSubtitleGame{
    .manager = 0xAB7ECA0,
    .build = 0x2A91B50,
    .add = 0x1419460,
    .remove = 0x116F130,
    .record_state = 0x3C,
    .record_flags = 0x4C,
};
inline constexpr usize kSubtitleRecordSize = 96;
inline constexpr usize kSubtitleTextMax = 1000;

// Shows `text` for `duration_ms` as a game subtitle; its id, or none for an
// empty text or without the game's subtitle manager.
std::optional<u32> show_subtitle(std::string_view text, u64 duration_ms);
// Takes the game subtitle `id` off the screen.
void clear_subtitle(u32 id);

}  // namespace orvix::speech
