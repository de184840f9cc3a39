/*
 * Decides which speech line each ped has and when, for lines that mods send over the bus.
 * handle_event decodes a message and passes it to say, clear or clear_mod; say starts, queues or
 * drops the line. speech_step settles which copy draws, ends lines whose time is up, starts queued
 * ones and forgets speakers with nothing left to remember. A Speaker holds at most one current
 * line and a queue sorted by falling priority, with the times before which new lines must wait.
 * The last part has the game show or remove its own subtitles.
 */
#include "runtime/speech/board.h"

#include <algorithm>

#include "rt/bus.h"
#include "rt/command.h"
#include "rt/engine.h"
#include "rt/log.h"

namespace orvix::speech {

namespace {

using bus::Value;

// A whole number sent as a float counts as an integer while every integer
// up to its magnitude is exact in it.
constexpr double kLargestWholeNumber = 9e15;

// Takes an integer as it is and a float only when it is whole: 3.0 gives 3, 3.5 gives nothing. The
// range test must come before the cast, which is undefined for a value that does not fit.
std::optional<i64> as_integer(const Value& v) {
    if (v.tag == Value::Tag::integer) return v.integer;
    if (v.tag != Value::Tag::number) return std::nullopt;
    double x = v.number;
    // NaN fails both comparisons.
    if (!(x < kLargestWholeNumber && x > -kLargestWholeNumber)) return std::nullopt;
    i64 whole = static_cast<i64>(x);
    if (static_cast<double>(whole) != x) return std::nullopt;
    return whole;
}

std::optional<double> as_number(const Value& v) {
    if (v.tag == Value::Tag::number) return v.number;
    if (v.tag == Value::Tag::integer) return static_cast<double>(v.integer);
    return std::nullopt;
}

const Text* as_text(const Value& v) { return v.tag == Value::Tag::text ? &v.text : nullptr; }

// A peer's number as a line keeps it: beyond the float range it is that
// side's infinity, which the timing and the drawing clamp, rather than a
// conversion the language leaves undefined.
float as_float(double x) {
    // NaN passes both comparisons and stays NaN; line_duration then treats it as no length given.
    constexpr double kLargestFloat = 3.4028234663852886e38;
    if (x > kLargestFloat) return __builtin_inff();
    if (x < -kLargestFloat) return -__builtin_inff();
    return static_cast<float>(x);
}

// Pool handles are 32-bit words; a sender may write one as signed or not.
i32 handle_of(i64 v) { return static_cast<i32>(static_cast<u32>(static_cast<u64>(v))); }

// Priorities end up as 0 to 3, where 0 marks an ambient line. A negative number becomes 2 and
// anything above 3 becomes 3.
u8 priority_of(i64 v) {
    if (v < 0) return 2;
    if (v >= 3) return 3;
    return static_cast<u8>(v);
}

Request request_of(i64 v) {
    if (v == 1) return Request::bubble;
    if (v == 2) return Request::subtitle;
    return Request::automatic;
}

// The first character of valid UTF-8, or 0 for an empty text.
char32_t first_char(std::string_view s) {
    if (s.empty()) return 0;
    u8 lead = static_cast<u8>(s[0]);
    // The lead byte gives the length and its low bits start the value. For C3 A9, n is 2, C3 & 1F
    // is 3, and (3 << 6) | 29 makes E9.
    usize n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? lead : n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
    for (usize i = 1; i < n && i < s.size(); ++i) c = (c << 6) | (static_cast<u8>(s[i]) & 0x3F);
    return c;
}

// Only the first character counts, and only if kSymbols has it; 0 means no symbol.
char32_t symbol_of(std::string_view s) {
    char32_t c = first_char(s);
    for (char32_t allowed : kSymbols)
        if (c == allowed) return c;
    return 0;
}

// Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx), so accented text
// does not get a longer time on screen.
usize scalar_count(std::string_view s) {
    usize n = 0;
    for (char c : s)
        if ((static_cast<u8>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// A `speech_host` value: decimal digits after an optional "+"; anything else
// is 0, so a garbled export never outbids a well-formed one.
u32 host_level(std::string_view v) {
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    if (v.empty()) return 0;
    u64 level = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return 0;
        level = level * 10 + static_cast<u64>(c - '0');
        // Checked after each digit, so the level is at most 32 bits wide before the next
        // multiplication and the u64 cannot wrap.
        if (level > 0xFFFF'FFFF) return 0;
    }
    return static_cast<u32>(level);
}

SayOutcome dropped(std::string_view reason) { return {SayOutcome::Kind::Dropped, reason}; }

constexpr std::string_view kAmbientOff = "ambient lines are off";
constexpr std::string_view kAmbientTooSoon = "another ambient line just started";
constexpr std::string_view kTooManySpeakers = "too many speakers";
constexpr std::string_view kJustSaid = "the ped just said that";
constexpr std::string_view kTalkedLately = "the ped talked lately";
constexpr std::string_view kQueueFull = "the ped's queue is full";

// The game subtitle a line leaving the board was shown as goes with it.
void retire(CurrentLine& line) {
    if (line.subtitle) clear_subtitle(*line.subtitle);
    line.subtitle.reset();
}

bool idle(const Speaker& s) { return !s.current && s.queue.empty(); }

}  // namespace

void format_value(fmt::Sink& out, const fmt::Spec&, const SayOutcome& outcome) {
    switch (outcome.kind) {
        case SayOutcome::Kind::Started: out.put("Started"); return;
        case SayOutcome::Kind::Queued: out.put("Queued"); return;
        case SayOutcome::Kind::Interrupted: out.put("Interrupted"); return;
        case SayOutcome::Kind::Dropped:
            out.put("Dropped(\"");
            out.put(outcome.reason);
            out.put("\")");
            return;
    }
}

// Turns the bus values into a command, or nothing if a needed value is absent or of the wrong
// type. The order is tag, command, ped, handle, then the fields of a `say`. The sender's name is
// not among them; handle_event fills it in.
std::optional<SpeechCommand> decode_command(std::span<const bus::Value> values) {
    if (values.size() < 2) return std::nullopt;
    std::optional<i64> tag = as_integer(values[0]);
    if (!tag || *tag < 1) return std::nullopt;
    const Text* command_text = as_text(values[1]);
    if (command_text == nullptr) return std::nullopt;
    std::string_view command = *command_text;

    SpeechCommand out;
    if (command == "clear_mod") {
        out.kind = SpeechCommand::Kind::clear_mod;
        return out;
    }
    bool say = command == "say";
    if (!say && command != "clear") return std::nullopt;
    // `clear` needs values 0 to 3 and `say` needs 0 to 10. The size is checked before values[2]
    // and later are touched; extra values are ignored.
    if (values.size() < (say ? 11u : 4u)) return std::nullopt;
    std::optional<i64> ped = as_integer(values[2]);
    std::optional<i64> handle = as_integer(values[3]);
    if (!ped || !handle) return std::nullopt;
    out.line.ped = static_cast<u64>(*ped);
    out.line.handle = handle_of(*handle);
    if (!say) {
        out.kind = SpeechCommand::Kind::clear;
        return out;
    }

    const Text* text = as_text(values[4]);
    std::optional<double> secs = as_number(values[5]);
    const Text* name = as_text(values[6]);
    std::optional<i64> colour = as_integer(values[7]);
    std::optional<i64> request = as_integer(values[8]);
    std::optional<i64> priority = as_integer(values[9]);
    std::optional<double> size = as_number(values[10]);
    if (text == nullptr || !secs || name == nullptr || !colour || !request || !priority || !size)
        return std::nullopt;
    const Text* symbol = nullptr;
    // The symbol is an optional twelfth value, so a shorter `say` is still accepted. If it is
    // there it must be text, or the whole command is refused.
    if (values.size() > 11) {
        symbol = as_text(values[11]);
        if (symbol == nullptr) return std::nullopt;
    }
    out.kind = SpeechCommand::Kind::say;
    out.line.text = *text;
    out.line.name = *name;
    out.line.secs = as_float(*secs);
    out.line.size = as_float(*size);
    // Keeps the low 24 bits, so a colour sent with a higher byte, or as a negative number, still
    // gives a value of that width.
    out.line.colour = static_cast<u32>(static_cast<u64>(*colour)) & 0xFFFFFF;
    out.line.request = request_of(*request);
    out.line.priority = priority_of(*priority);
    out.line.symbol = symbol != nullptr ? symbol_of(*symbol) : 0;
    return out;
}

// Gives the time in milliseconds. Without a positive `secs` it grows with the text: 10 characters
// give 2.05 s, 100 give 7 s, and the automatic time stays within 2 to 9 s. `board_secs` is a lower
// bound, not a replacement: 1 s asked with 4 s set gives 4000.
u64 line_duration(std::string_view text, float secs, float board_secs) {
    double n = static_cast<double>(scalar_count(text));
    double automatic = std::min(9.0, std::max(2.0, 1.5 + 0.055 * n));
    double d = secs > 0 ? static_cast<double>(secs) : automatic;
    // A NaN setting is no setting.
    if (board_secs == board_secs) d = std::max(d, static_cast<double>(board_secs));
    // Applies to asked and automatic times alike; an infinite `secs` from as_float ends up as 30 s
    // here.
    d = std::clamp(d, 0.5, 30.0);
    return static_cast<u64>(d * 1000.0);
}

// FNV-1a over the bytes. The recent list keeps this hash instead of the text, so two different
// texts with the same hash would count as a repeat.
u32 text_hash(std::string_view text) {
    u32 h = 0x811C9DC5;
    for (char c : text) {
        h ^= static_cast<u8>(c);
        h *= 16777619u;
    }
    return h;
}

// The result points into speakers_, so use it before a speaker is added or removed.
Speaker* Board::find(u64 ped, i32 handle) {
    for (Speaker& s : speakers_)
        if (s.ped == ped && s.handle == handle) return &s;
    return nullptr;
}

// Makes `line` the speaker's current one, replacing any other, and notes its text as recently
// said. It checks no priority, pause or queue; the callers have done so.
void Board::start(Speaker& speaker, SpeechLine line, u64 now) {
    // An interrupted line's subtitle would otherwise stay up beside the new
    // line's for the rest of its time.
    if (speaker.current) retire(*speaker.current);
    // The hash, the priority and the duration are read here because `line` is moved from below.
    u32 hash = text_hash(line.text);
    bool ambient = line.priority == 0;
    u64 duration = line_duration(line.text, line.secs, secs_);
    speaker.current.emplace();
    CurrentLine& c = *speaker.current;
    c.line = std::move(line);
    c.started = now;
    c.ends = now + duration;
    speaker.recent.push(RecentText{hash, now + kJustSaidMs});
    if (ambient) last_ambient_ = now;
}

SayOutcome Board::say(SpeechLine line, const SpeechSettings& settings, u64 now) {
    // Copied out because `line` may have been moved into the speaker by the time the outcome is
    // logged.
    u64 ped = line.ped;
    i32 handle = line.handle;
    bool logs = draws_ && log_budget_ > 0;
    Text mod = logs ? line.mod : Text{};

    // Wrapping the decision in a lambda gives its many returns one exit, so a dropped line is
    // logged like a started one.
    SayOutcome outcome = [&]() -> SayOutcome {
        u8 priority = line.priority;
        if (priority == 0) {
            if (!settings.ambient) return dropped(kAmbientOff);
            if (last_ambient_ && now < *last_ambient_ + kAmbientSpacingMs) return dropped(kAmbientTooSoon);
            // An ambient line never pushes out another speaker. At the limit it goes on only if
            // this ped already has an entry.
            if (speakers_.size() >= kMostSpeakers && find(ped, handle) == nullptr) return dropped(kTooManySpeakers);
        }

        Speaker* s = find(ped, handle);
        if (s == nullptr) {
            if (speakers_.size() >= kMostSpeakers) {
                usize i = 0;
                while (i < speakers_.size() && !idle(speakers_[i])) ++i;
                // At the limit the first speaker with no current or queued line gives up its
                // place, and with it the memory of what it said. If all are busy, the new line is
                // dropped.
                if (i == speakers_.size()) return dropped(kTooManySpeakers);
                (void)speakers_.remove(i);
            }
            Speaker& fresh = speakers_.emplace();
            fresh.ped = ped;
            fresh.handle = handle;
            s = &fresh;
        }

        // Expired entries go first, so the test below blocks a text only within kJustSaidMs of its
        // start.
        s->recent.remove_if([now](const RecentText& r) { return r.expires <= now; });
        u32 h = text_hash(line.text);
        for (const RecentText& r : s->recent)
            if (r.hash == h) return dropped(kJustSaid);
        // The hash entry can expire while a long line is still up, so the current text is compared
        // as well.
        if (s->current && s->current->line.text == line.text) return dropped(kJustSaid);
        for (const SpeechLine& q : s->queue)
            if (q.text == line.text) return dropped(kJustSaid);

        bool queue = false;
        if (priority > 0) {
            if (s->current) {
                // Only a strictly higher priority interrupts: 2 over a current 1 starts at once, 2
                // over a current 2 waits. The interrupted line is not put back in the queue.
                if (s->current->line.priority >= priority) {
                    queue = true;
                } else {
                    start(*s, std::move(line), now);
                    return {SayOutcome::Kind::Interrupted, {}};
                }
            } else if (!s->queue.empty() || now < s->cooled) {
                // With no current line, a line still waits behind those already queued and until
                // the pause after the last one is over.
                queue = true;
            }
        } else {
            if (s->current || !s->queue.empty() || now < s->talked) return dropped(kTalkedLately);
            // An ambient line can still be queued here: clear_mod moves `cooled` but not `talked`,
            // so the pause can be running while the ambient wait is over.
            queue = now < s->cooled;
        }
        if (!queue) {
            start(*s, std::move(line), now);
            return {SayOutcome::Kind::Started, {}};
        }

        if (s->queue.size() >= kLongestQueue) {
            // The queue is sorted by falling priority, so the back is the lowest. A full queue
            // gives up that line only for a higher one.
            if (s->queue.back().priority >= priority) return dropped(kQueueFull);
            (void)s->queue.pop();
        }
        // Goes past equal priorities, so lines of one priority keep their order of arrival. Adding
        // a 2 to 3, 2, 1 puts it at index 2.
        usize at = 0;
        while (at < s->queue.size() && s->queue[at].priority >= priority) ++at;
        s->queue.insert(at, std::move(line));
        return {SayOutcome::Kind::Queued, {}};
    }();

    if (logs && spend_log()) log::line("speech: line from {} on ped {:#}/{}: {}", mod, ped, handle, outcome);
    return outcome;
}

// Empties the ped's queue and ends its current line, whichever mod sent them. The line is returned
// without its subtitle, which retire has removed. The recent texts stay, so clearing does not
// allow an immediate repeat.
std::optional<CurrentLine> Board::clear(u64 ped, i32 handle, u64 now) {
    Speaker* s = find(ped, handle);
    if (s == nullptr) return std::nullopt;
    s->queue.clear();
    if (!s->current) return std::nullopt;
    CurrentLine line = std::move(*s->current);
    s->current.reset();
    s->cooled = now + kPauseAfterLineMs;
    // The test for 0 keeps the unsigned subtraction from wrapping to a huge time.
    u64 before = now == 0 ? 0 : now - 1;
    s->talked = std::max(before, line.started) + kAmbientAfterClearMs;
    retire(line);
    return line;
}

// Removes one mod's lines from every speaker. Lines that other mods queued stay, and can start
// once the pause set here is over.
Vec<CurrentLine> Board::clear_mod(std::string_view mod, u64 now) {
    Vec<CurrentLine> removed;
    for (Speaker& s : speakers_) {
        s.queue.remove_if([mod](const SpeechLine& q) { return q.mod == mod; });
        if (s.current && s.current->line.mod == mod) {
            CurrentLine line = std::move(*s.current);
            s.current.reset();
            s.cooled = now + kPauseAfterLineMs;
            retire(line);
            removed.push(std::move(line));
        }
    }
    return removed;
}

void Board::handle_event(std::string_view sender, std::span<const bus::Value> values,
                         const SpeechSettings& settings, u64 now) {
    if (!settings.enabled) return;
    std::optional<SpeechCommand> command = decode_command(values);
    if (!command) return;
    switch (command->kind) {
        case SpeechCommand::Kind::say:
            // The name comes from the bus sender, not from the message, and is what clear_mod
            // later matches.
            command->line.mod = sender;
            (void)say(std::move(command->line), settings, now);
            return;
        case SpeechCommand::Kind::clear: (void)clear(command->line.ped, command->line.handle, now); return;
        case SpeechCommand::Kind::clear_mod: (void)clear_mod(sender, now); return;
    }
}

// Decides whether this copy draws the lines of all mods. Without a bus it draws; with one, the
// live export of the highest level wins, and this copy draws only if that export's owner slot is
// its own.
void Board::elect(u64 now, std::optional<uptr> bus, std::optional<u32> own_slot) {
    last_election_ = now;
    elected_with_ = own_slot;
    bool draws = true;
    if (bus) {
        bus::read_exports(*bus, now, exports_);
        const bus::ExportInfo* winner = nullptr;
        u32 best = 0;
        for (const bus::ExportInfo& e : exports_) {
            if (e.kind != kSpeechHostKind || e.name != kSpeechHostExport || !e.owner_alive) continue;
            u32 level = host_level(e.value);
            // Of equal levels the first in table order keeps it.
            if (winner == nullptr || level > best) {
                winner = &e;
                best = level;
            }
        }
        // The winner is a slot, not a name: a copy whose slot the next copy
        // of the same mod took back bears that mod's name as well, and holds
        // no slot to win with.
        draws = winner != nullptr && own_slot && winner->owner_slot == *own_slot;
    }
    if (draws != draws_)
        log::line("speech: {}", draws ? "this mod draws every mod's speech lines" : "another mod draws speech lines");
    draws_ = draws;
}

AfterStep Board::speech_step(u64 now, std::optional<uptr> bus, std::optional<u32> own_slot,
                             const SpeechSettings& settings) {
    // Elects on the first step, after each kElectionMs, and at once when this copy's slot has
    // changed, since the last result was judged against the old slot.
    if (!last_election_ || now >= *last_election_ + kElectionMs || own_slot != elected_with_)
        elect(now, bus, own_slot);
    // Set before the loop, because start uses it for the duration of queued lines that begin in
    // this step.
    secs_ = settings.secs;

    for (Speaker& s : speakers_) {
        if (s.current && now >= s.current->ends) {
            // The waits count from the planned end, not from this tick. A line due to end at 4000
            // but seen at 4600 has its pause counted from 4000, so the next line may start in this
            // same step.
            u64 ends = s.current->ends;
            if (s.current->subtitle) ended_subtitles_.push(*s.current->subtitle);
            s.current.reset();
            s.cooled = ends + kPauseAfterLineMs;
            s.talked = ends + kAmbientAfterLineMs;
        }
        if (!s.current && !s.queue.empty() && now >= s.cooled) start(s, s.queue.remove(0), now);
    }
    // An idle speaker is kept while its ambient wait or a recent text still counts; removing it
    // earlier would let the ped repeat itself.
    speakers_.remove_if([now](const Speaker& s) {
        if (!idle(s) || now < s.talked) return false;
        for (const RecentText& r : s.recent)
            if (r.expires > now) return false;
        return true;
    });
    for (u32 id : ended_subtitles_) clear_subtitle(id);
    ended_subtitles_.clear();

    // A copy that does not draw, or has speech turned off, drops its lines at each step, so none
    // pile up to appear later.
    if (settings.enabled && draws_) return AfterStep::draw;
    drain();
    return AfterStep::drained;
}

void Board::drain() {
    // Only current lines can have a subtitle on screen, so queued ones need no clean-up before the
    // list is emptied.
    for (Speaker& s : speakers_)
        if (s.current) retire(*s.current);
    speakers_.clear();
}

usize Board::talking() const {
    usize n = 0;
    for (const Speaker& s : speakers_)
        if (s.current) ++n;
    return n;
}

usize Board::waiting() const {
    usize n = 0;
    for (const Speaker& s : speakers_) n += s.queue.size();
    return n;
}

bool Board::spend_log() {
    // Stopping at 0 keeps the unsigned count from wrapping round to a full budget.
    if (log_budget_ == 0) return false;
    --log_budget_;
    return true;
}

// ---- The game's own subtitles ----

namespace {

// The manager, when the game has one to ask.
std::optional<u64> subtitle_manager() {
    // The link is checked before the address is read, and the pointer read there is checked before
    // callers hand it to the game.
    if (!game::link_valid()) return std::nullopt;
    u64 manager = game::read<u64>(game::game_address(kSubtitleGame.manager));
    if (!game::plausible(manager)) return std::nullopt;
    return manager;
}

constexpr u32 kSubtitleKind = 7;
constexpr u32 kSubtitleHash = 0xB5EE7624;
constexpr u32 kSubtitleState = 1;
constexpr u32 kSubtitleFlags = 0x4200;
constexpr u64 kLongestSubtitleMs = 0x7FFF'FFFF;

}  // namespace

// Shows the text as a game subtitle and returns the identifier that clear_subtitle takes, or
// nothing for an empty text or when there is no manager.
std::optional<u32> show_subtitle(std::string_view text, u64 duration_ms) {
    if (text.empty()) return std::nullopt;
    std::optional<u64> manager = subtitle_manager();
    if (!manager) return std::nullopt;

    // The game reads the text up to its NUL: a NUL inside would cut it.
    char copy[kSubtitleTextMax + 1];
    // `n` counts bytes kept and `i` bytes read; they differ once a NUL has been skipped. The array
    // has one byte more than the limit for the closing NUL.
    usize n = 0;
    usize i = 0;
    for (; i < text.size() && n < kSubtitleTextMax; ++i)
        if (text[i] != '\0') copy[n++] = text[i];
    while (i < text.size() && text[i] == '\0') ++i;
    // Cut where a character begins, never inside one.
    if (i < text.size() && (static_cast<u8>(text[i]) & 0xC0) == 0x80) {
        while (n > 0 && (static_cast<u8>(copy[n - 1]) & 0xC0) == 0x80) --n;
        // The loop has dropped the continuation bytes of the split character; this drops its lead
        // byte. With E2 82 copied and AC left over, both E2 and 82 go.
        if (n > 0) --n;
    }
    copy[n] = '\0';

    alignas(16) u8 record[kSubtitleRecordSize] = {};
    u64 record_at = reinterpret_cast<u64>(&record[0]);
    // The cap comes before the cast: a longer time would otherwise lose its high bits and could
    // turn into a short one.
    u32 duration = static_cast<u32>(std::min(duration_ms, kLongestSubtitleMs));
    // The fifth and sixth arguments are 8-byte stack slots: both go whole.
    game::call<void>(kSubtitleGame.build, record_at, kSubtitleKind, duration, static_cast<const char*>(copy),
                     u64{0}, u64{kSubtitleHash});
    // Written after the build call has filled the record and before the add call reads it; the
    // order matters.
    __builtin_memcpy(record + kSubtitleGame.record_state, &kSubtitleState, sizeof(u32));
    __builtin_memcpy(record + kSubtitleGame.record_flags, &kSubtitleFlags, sizeof(u32));
    return game::call<u32>(kSubtitleGame.add, *manager, record_at, u32{1});
}

// Does nothing when there is no manager, so callers may drop their identifier either way.
void clear_subtitle(u32 id) {
    std::optional<u64> manager = subtitle_manager();
    if (!manager) return;
    game::call<void>(kSubtitleGame.remove, *manager, id, u32{0});
}

}  // namespace orvix::speech
