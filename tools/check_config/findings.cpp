/*
 * Checks the texts a mod's settings come from and reports what a player should mend or know, each
 * finding with the text and line it came from. The texts are parsed again in the order Host,
 * orvix.toml, saved settings into one list of written entries, and a later entry for a key beats
 * an earlier one. Separate passes over that list then explain the library's warnings and add
 * findings of their own. Lines with bytes that are not UTF-8 are remembered from the raw bytes,
 * told along with the first problem that points at them, and swept up last if none did. Problems
 * from the warnings come first, the rest sorted by source and line.
 */
#include "tools/check_config/findings.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "rt/ascii.h"
#include "rt/buttons.h"
#include "rt/config.h"
#include "rt/keys.h"
#include "rt/sys.h"
#include "rt/utf.h"
#include "runtime/settings.h"
#include "runtime/storage.h"
#include "runtime/ui/i18n.h"

namespace orvix::checker {
namespace {

namespace fs = std::filesystem;

// Makes a copy, so the result may outlive a temporary `t`.
std::string str(const Text& t) { return std::string(t.view()); }

template <class T>
std::string shortest(T v) {
    return str(fmt::format("{}", v));
}

// substr stops at the end of `text`, so a text shorter than the prefix compares unequal instead of
// reading past its end.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items, std::string_view last = " and ") {
    std::string out;
    for (usize i = 0; i < items.size(); ++i) {
        // The last gap alone gets `last`: three items are joined by ", " and then " and ", while
        // two items have only the " and ".
        if (i > 0) out += i + 1 == items.size() ? std::string(last) : std::string(", ");
        out += items[i];
    }
    return out;
}

std::string file_name(From from) {
    switch (from) {
        case From::host: return "the Host's text";
        case From::orvix_toml: return std::string(runtime::kSettingsFile);
        case From::saved:
            return "mods\\" + std::string(runtime::this_mod().identity.name) + "\\" +
                   std::string(runtime::kSavedSettingsFile);
    }
    // Reached only by a value outside the enum; the switch has no default.
    return {};
}

std::string place(From from, usize line) { return file_name(from) + " line " + std::to_string(line); }
std::string place(const Written& w) { return place(w.from, w.line); }

// The part of a full key before its first full stop, and the rest.
std::string_view top_of(std::string_view key) { return key.substr(0, key.find('.')); }
// With "mod.a.b", top_of gives "mod", this gives "a.b" and section_of gives "mod.a". A key with no
// full stop has an empty rest and an empty section, while top_of returns it whole.
std::string_view sub_of(std::string_view key) {
    usize dot = key.find('.');
    return dot == std::string_view::npos ? std::string_view() : key.substr(dot + 1);
}
// The section a full key belongs to: all before its last full stop.
std::string_view section_of(std::string_view key) {
    usize dot = key.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : key.substr(0, dot);
}

// The first name between backquotes at or after `from`.
std::string_view quoted_name(std::string_view text, usize from = 0) {
    // An opening backquote with no closing one counts as no name, and the result is then empty.
    // The result is a view into `text`, so it lasts only as long as the message does.
    usize open = text.find('`', from);
    if (open == std::string_view::npos) return {};
    usize close = text.find('`', open + 1);
    if (close == std::string_view::npos) return {};
    return text.substr(open + 1, close - open - 1);
}

// --- A setting's row, for the player ------------------------------------------

template <class Row>
std::string range_of(const Row& row) {
    // A template because the tables of [orvix] and [speech] have row types of their own. `kind`
    // says which member of min and max holds the limits: `whole` for integers, `number` for
    // numbers.
    switch (row.kind) {
        case config::Kind::boolean: return "true or false (or yes/no, on/off, 1/0)";
        case config::Kind::integer: return shortest(row.min.whole) + " to " + shortest(row.max.whole);
        case config::Kind::number: return shortest(row.min.number) + " to " + shortest(row.max.number);
        case config::Kind::chord: return "two or more different buttons joined by +";
        case config::Kind::word: {
            std::vector<std::string> words;
            for (const config::Word& w : row.words) words.emplace_back(w.name);
            return listed(words, " or ");
        }
        case config::Kind::text: return "any text";
        case config::Kind::any: return "anything";
    }
    return {};
}

template <class Row>
std::string default_of(const Row& row) {
    switch (row.kind) {
        case config::Kind::boolean: return row.fallback.flag ? "true" : "false";
        case config::Kind::integer: return shortest(row.fallback.whole);
        case config::Kind::number: return shortest(row.fallback.number);
        // A chord's default is kept in the same `whole` field as an integer's, as a button mask of
        // 16 bits.
        case config::Kind::chord: return str(buttons::chord_text(static_cast<u16>(row.fallback.whole)));
        case config::Kind::word: return std::string(config::word_name(row.words, row.fallback.whole));
        case config::Kind::text:
        case config::Kind::any: return row.fallback_text.empty() ? "none" : std::string(row.fallback_text);
    }
    return {};
}

template <class Rows>
std::vector<std::string> keys_of(const Rows& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.emplace_back(row.key);
    return out;
}

// The text the camera would save for `row` of `settings`.
std::string camera_text(const freecam::CameraSettings& settings, const freecam::CameraRow& row) {
    return str(freecam::saved_text(settings, row));
}

// The button names a combo may use, each button's first name with the others after it.
std::string combo_buttons() {
    std::vector<std::string> all;
    for (const buttons::Button& b : buttons::kButtons) {
        std::string one(b.names[0]);
        std::vector<std::string> others;
        // `names` has a fixed size, so a button with fewer names leaves empty places, and these
        // are skipped.
        for (usize i = 1; i < std::size(b.names); ++i)
            if (!b.names[i].empty()) others.emplace_back(b.names[i]);
        if (!others.empty()) one += " (" + listed(others, ", ") + ")";
        all.push_back(one);
    }
    return listed(all, ", ");
}

// --- Bytes that are not UTF-8 ----------------------------------------------------

// A line with bytes that are not part of any UTF-8 character.
struct BadLine {
    // Counted from 1, and the key under which the finder files this line.
    usize line;
    // The line with each such byte shown as <FF>.
    std::string shown;
    // The bytes in hex, a run of them joined by spaces, runs by commas.
    std::string hex;
    // Counts single bytes, not runs; it chooses between "the byte" and "the bytes".
    usize count = 0;
};

// How many bytes a character starting with `lead` takes; 0 for a byte that
// starts none.
usize sequence_length(u8 lead) {
    // Looks at the first byte alone. 80 to BF only continue a character, C0 and C1 could start
    // only overlong forms, and F5 upwards would pass U+10FFFF, so all of these give 0. The bytes
    // that follow are left for the caller to check.
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

std::string bytes_phrase(const BadLine& bad) {
    return (bad.count == 1 ? "the byte " : "the bytes ") + bad.hex + (bad.count == 1 ? " is" : " are") +
           " not UTF-8";
}

// The replacement character the reading of a file puts for them.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The lines of `bytes` (counted as the settings reader counts them) that
// hold bytes that are not UTF-8. A line that is only a comment is left out
// unless `comments` asks for it: in a file, what it holds is never read.
std::vector<BadLine> lines_not_utf8(std::string_view bytes, bool comments = false) {
    // Tested before each piece is added, and a piece is at most four bytes long, so `shown` can
    // reach 123 bytes. The cut never falls inside a character. `hex` and `count` still cover the
    // whole line.
    constexpr usize kShownLimit = 120;
    std::vector<BadLine> out;
    usize number = 0;
    usize start = 0;
    for (;;) {
        usize end = bytes.find('\n', start);
        std::string_view line =
            bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Only a carriage return right before a line feed belongs to the line ending; one at the
        // very end of the text stays part of the last line.
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++number;
        BadLine bad{number, {}, {}, 0};
        bool in_run = false;
        bool cut = false;
        for (usize i = 0; i < line.size();) {
            usize n = sequence_length(static_cast<u8>(line[i]));
            // The length test comes first because a character may be broken off by the end of the
            // line. Its lead byte is then bad by itself, and each byte after it is judged anew.
            if (n != 0 && i + n <= line.size() && utf::valid_utf8(line.substr(i, n))) {
                if (bad.shown.size() < kShownLimit) {
                    bad.shown += line.substr(i, n);
                } else {
                    cut = true;
                }
                i += n;
                in_run = false;
                continue;
            }
            char hex[3];
            std::snprintf(hex, sizeof(hex), "%02X", static_cast<unsigned>(static_cast<u8>(line[i])));
            // A run goes on until a valid character ends it. The bytes "a", FF, FE, "b", FF give
            // hex "FF FE, FF", count 3 and shown "a<FF><FE>b<FF>".
            if (bad.count > 0) bad.hex += in_run ? " " : ", ";
            bad.hex += hex;
            ++bad.count;
            if (bad.shown.size() < kShownLimit) {
                bad.shown += std::string("<") + hex + ">";
            } else {
                cut = true;
            }
            in_run = true;
            // Moves on one byte only, so a valid character right after a bad byte is still found.
            ++i;
        }
        if (bad.count > 0) {
            // A byte order mark is valid UTF-8 and so was copied into `shown`. It has to come off
            // before the test for '#', or a comment on the first line would look like a setting.
            std::string_view shown = config::trim(bad.shown);
            while (starts_with(shown, "\xEF\xBB\xBF")) shown.remove_prefix(3);
            if (comments || shown.empty() || shown[0] != '#') {
                // `shown` is a view into bad.shown, so the new string is built in full before it
                // replaces the old one.
                bad.shown = std::string(config::trim(shown)) + (cut ? "..." : "");
                out.push_back(std::move(bad));
            }
        }
        // Tested after the line is handled, so a last line with no line feed is looked at too. An
        // empty text passes as one empty line and yields nothing.
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

// The error_code overload doesn't throw for a file it can't ask about; such a file gives nullopt,
// which callers treat as a size unknown.
std::optional<u64> size_of(const fs::path& path) {
    std::error_code ec;
    u64 size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    return size;
}

// A failure to ask counts as not there.
bool is_there(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// --- The finder ----------------------------------------------------------------------

class Finder {
public:
    // Keeps only a reference, so `in` must live until run() has returned.
    explicit Finder(const Inputs& in) : in_(in) {}

    // Call once: it moves the findings out. The order matters. index() needs the whole list of
    // entries, and the passes after it need the index. bytes_in_values() must be last, since it
    // reports just those lines that no earlier pass has marked in told_.
    Findings run() {
        read_sources();
        index();
        explain_warnings();
        repeats();
        overrides();
        camera_values();
        mod_keys();
        language();
        game_language();
        bytes_in_values();
        std::stable_sort(own_.begin(), own_.end(), [](const Own& a, const Own& b) {
            return a.from != b.from ? a.from < b.from : a.line < b.line;
        });
        // These are appended behind the problems that explain_warnings() put in out_ directly,
        // which therefore keep the order of the warnings.
        for (Own& o : own_) out_.problems.push_back(std::move(o.finding));
        return std::move(out_);
    }

private:
    struct Own {
        From from;
        usize line;  // 0 for the file as a whole
        Finding finding;
    };

    void problem(From from, usize line, std::string head, std::vector<std::string> details = {}) {
        own_.push_back(Own{from, line, Finding{std::move(head), std::move(details)}});
    }
    // Notes skip own_ and its sorting, and stay in the order they were made.
    void note(std::string text) { out_.notes.push_back(std::move(text)); }

    using Line = std::pair<From, usize>;

    // A line a problem points at: bytes on it that are not UTF-8 are told
    // with that problem.
    std::string locate(const Written& w) {
        // More than a way to get text: the line stays in located_ until the next tell_bytes(). Use
        // place() where no tell_bytes() follows, or the line's bytes would be told with some
        // later, unrelated problem.
        located_.push_back(Line{w.from, w.line});
        return place(w);
    }
    // The bytes that are not UTF-8 on the lines pointed at since the last call.
    void tell_bytes(std::vector<std::string>& details) {
        for (const Line& at : located_) {
            auto bad = bad_lines_.find(at);
            // The order of the two tests matters: a line goes into told_ only if it has bad bytes.
            // A second insert fails, so a line pointed at twice, in one problem or in two, is told
            // once.
            if (bad == bad_lines_.end() || !told_.insert(at).second) continue;
            details.push_back(place(at.first, at.second) + ": " + bytes_phrase(bad->second) + ", and the mod reads " +
                              (bad->second.count == 1 ? "it" : "each") + " as U+FFFD: " + bad->second.shown);
        }
        // Cleared even if nothing was told, so that each problem starts with no lines from the one
        // before.
        located_.clear();
    }

    // A saved file may be 16 MiB of lines: each key's lines are found once.
    void index() {
        // Goes through the entries in the order they were read, so each key's indexes rise and the
        // last is the entry that wins. Lines are stored as indexes into out_.written.
        for (usize i = 0; i < out_.written.size(); ++i) {
            const Written& w = out_.written[i];
            std::vector<usize>& lines = by_key_[w.key];
            // operator[] has just made an empty list for a new key, so empty here means the key is
            // seen for the first time.
            if (lines.empty()) keys_.push_back(w.key);
            lines.push_back(i);
            by_line_[Line{w.from, w.line}].push_back(i);
        }
    }
    // Returns a reference, so a key nobody wrote needs a list that outlives the call: the static
    // empty one. std::less<> lets the map be searched by a string_view without building a string.
    const std::vector<usize>& lines_of(std::string_view key) const {
        static const std::vector<usize> kNone;
        auto it = by_key_.find(key);
        return it == by_key_.end() ? kNone : it->second;
    }
    // The entry that wins for `key`, or null if no text gives it. The pointer stays good after
    // read_sources(), as out_.written grows only there.
    const Written* last_of(std::string_view key) const {
        const std::vector<usize>& lines = lines_of(key);
        return lines.empty() ? nullptr : &out_.written[lines.back()];
    }
    // Goes through locate(), so asking where a key stands also marks its line for tell_bytes().
    std::string where(std::string_view key) {
        const Written* w = last_of(key);
        return w ? locate(*w) : std::string("not written");
    }

    // --- What start-up reads ---

    void read_sources() {
        if (in_.host_text) {
            const std::string& text = *in_.host_text;
            // This text is taken whole or not at all, unlike the files, whose bad bytes are
            // replaced while the rest is read. With none of it read, it adds no entries for later
            // passes.
            if (utf::valid_utf8(text)) {
                add(From::host, text);
            } else {
                Finding f{"the Host's text is not UTF-8, so the mod reads none of it", {}};
                // One byte anywhere, a comment's included, loses the whole text.
                for (const BadLine& bad : lines_not_utf8(text, true))
                    f.details.push_back(place(From::host, bad.line) + ": " + bytes_phrase(bad) + ": " + bad.shown);
                own_.push_back(Own{From::host, 0, std::move(f)});
            }
        }

        const Served& orvix = in_.orvix_toml;
        if (in_.orvix_toml_read) {
            // Whether start-up read the file is taken from the inputs, not worked out again here.
            // A file that was neither read nor is there gives no finding.
            add_file(From::orvix_toml, orvix.bytes);
        } else if (is_there(orvix.path)) {
            // The size is asked for now, from the disk. If that fails, or the size is within the
            // limit, the reason falls back to "can't be read".
            std::optional<u64> size = size_of(orvix.path);
            std::string why = size && *size > runtime::kSettingsFileLimit
                                  ? std::to_string(*size) + " bytes, over the " +
                                        std::to_string(runtime::kSettingsFileLimit) + " the mod reads"
                                  : "there, but it can't be read";
            problem(From::orvix_toml, 0,
                    file_name(From::orvix_toml) + ": " + why +
                        ": it counts as not found, and none of its settings is used");
        }

        const Served& saved = in_.saved;
        // A file of exactly the limit is still read. Getting to the next branch with `opened` set
        // therefore means the file was too large, and without it that the file exists but didn't
        // open.
        if (saved.opened && saved.bytes.size() <= sys::kModFileLimit) {
            add_file(From::saved, saved.bytes);
        } else if (saved.opened || is_there(saved.path)) {
            std::optional<u64> size = size_of(saved.path);
            std::string why = saved.opened && size ? std::to_string(*size) + " bytes, over the " +
                                                         std::to_string(sys::kModFileLimit) + " the mod reads"
                                                   : "there, but it can't be read";
            problem(From::saved, 0, file_name(From::saved) + ": " + why + ": none of its saved settings is used");
        }
    }

    void add_file(From from, std::string_view bytes) {
        // Has to work on the raw bytes: after decoding, a bad byte is an ordinary U+FFFD, and
        // which byte it was is lost.
        for (BadLine& bad : lines_not_utf8(bytes)) bad_lines_[Line{from, bad.line}] = std::move(bad);
        // The decoded text is a temporary that lives until add() returns, which is enough because
        // add() copies each key and value it keeps.
        add(from, utf::decode_lossy(bytes).view());
    }

    // The entries of one text. The saved settings are read only in their
    // [mod...] and [keys] sections: an entry start-up kept is among the
    // store's saved ones, which nothing has changed yet.
    void add(From from, std::string_view text) {
        // Must be called for the texts in the order start-up lays them over each other, since
        // "last entry wins" rests on the order of out_.written.
        config::Document doc = config::read(text);
        std::set<std::string, std::less<>> saved;
        if (from == From::saved)
            for (const config::Entry& s : in_.rt.store.saved()) saved.emplace(s.key.view());
        for (const config::Entry& e : doc.entries) {
            Written w{from, e.line, str(e.key), str(e.value)};
            // Entries from the Host's text and orvix.toml are kept without a test; a saved one
            // only if the store has its key.
            if (from != From::saved || saved.count(w.key) != 0) {
                out_.written.push_back(std::move(w));
            } else {
                // emplace leaves an entry that is already there alone, so the first line of each
                // section stays. The section's name is copied into its own string before `w` is
                // moved from.
                ignored_.emplace(std::string(section_of(w.key)), std::move(w));
            }
        }
    }

    // --- The library's warnings, each with its place ---

    void explain_warnings() {
        for (const std::string& line : in_.warnings) {
            // Drops the first eight characters, so that details_of() can match on how the message
            // itself begins. A warning must be at least that long.
            std::vector<std::string> details = details_of(std::string_view(line).substr(8));
            // Called for each warning, so bytes are told with the warning whose details pointed at
            // their line.
            tell_bytes(details);
            out_.problems.push_back(Finding{line, std::move(details)});
        }
    }

    // Works by the exact wording of the library's messages, so a change of wording there must be
    // made here too. A message that fits no case gives no details, and its warning is still
    // reported. Some branches return no text but mark a line for tell_bytes().
    std::vector<std::string> details_of(std::string_view message) {
        std::string_view name = quoted_name(message);
        if (starts_with(message, "bad value for `")) return {bad_value(name)};
        if (starts_with(message, "unknown setting `")) return unknown_setting(name);
        if (starts_with(message, "unknown section `[")) {
            // The name comes with its brackets: "[abc]" becomes "abc".
            std::string_view top = name.substr(1, name.size() - 2);
            // Entries are in reading order, so this points at the first line of the section, in
            // the earliest text that has it.
            for (const Written& w : out_.written)
                if (top_of(w.key) == top) return {locate(w)};
            return {};
        }
        if (message.find(": section `[") != std::string_view::npos) {
            // Here the name is the full section, such as "mod.a", because ignored_ is filed by
            // section_of() and not by the first part alone.
            std::string_view section = name.substr(1, name.size() - 2);
            auto first = ignored_.find(section);
            if (first == ignored_.end()) return {};
            std::string line = locate(first->second);
            if (section == "orvix" || section == "speech")
                line += ": [" + std::string(section) + "] settings belong in orvix.toml";
            return {line};
        }
        if (starts_with(message, "`keys.")) return {keys_line(name, message)};
        if (ends_with(message, " share a hotkey; both will run")) {
            // The search for the second name starts after the closing backquote of the first. In
            // "`a` and `b` share..." the backquotes of the first name are at 0 and 2, so it starts
            // at 3 and finds "b".
            std::string_view second = quoted_name(message, message.find('`', message.find('`') + 1) + 1);
            return {hotkey_of(name), hotkey_of(second)};
        }
        // The reader's own problems name their file and line already.
        for (auto [from, prefix] : {std::pair{From::host, std::string_view("embedded config line ")},
                                    std::pair{From::orvix_toml, std::string_view("orvix.toml line ")},
                                    std::pair{From::saved, std::string_view("settings.toml line ")}}) {
            if (!starts_with(message, prefix)) continue;
            std::string_view number = message.substr(prefix.size(), message.find(':') - prefix.size());
            if (std::optional<u64> line = config::read_u64(number))
                located_.push_back(Line{from, static_cast<usize>(*line)});
        }
        return {};
    }

    std::string bad_value(std::string_view full) {
        std::string_view section = top_of(full);
        std::string_view key = sub_of(full);
        // where() gives the winning line, or "not written" if no text has the key; the text goes
        // on with the range and the default from the setting's row.
        std::string line = where(full) + ": " + std::string(key) + ": ";
        if (section == "orvix") {
            if (const runtime::OrvixRow* row = config::find_row(runtime::kOrvixSettings, key))
                return line + range_of(*row) + "; the default " + default_of(*row) + " stays";
        } else if (const speech::SpeechRow* row = config::find_row(speech::kSpeechSettings, key)) {
            return line + range_of(*row) + "; the default " + default_of(*row) + " stays";
        }
        // With no row for the key there is no range or default to tell, so only the place is
        // given.
        return where(full);
    }

    std::vector<std::string> unknown_setting(std::string_view full) {
        std::string_view section = top_of(full);
        std::string_view key = sub_of(full);
        std::vector<std::string> names =
            section == "orvix" ? keys_of(runtime::kOrvixSettings) : keys_of(speech::kSpeechSettings);
        // `names` lists the settings of the section the key was written in; the hint below adds
        // the section it belongs to, if one of the tables has it.
        std::vector<std::string> out = {where(full) + ": [" + std::string(section) + "] has " + listed(names)};
        // A setting put under the wrong header.
        if (config::find_row(freecam::kCameraSettings, key)) {
            out.push_back(std::string(key) + " is a setting of [mod]");
        } else if (section != "speech" && config::find_row(speech::kSpeechSettings, key)) {
            out.push_back(std::string(key) + " is a setting of [speech]");
        } else if (section != "orvix" && config::find_row(runtime::kOrvixSettings, key)) {
            out.push_back(std::string(key) + " is a setting of [orvix]");
        }
        return out;
    }

    std::string keys_line(std::string_view full, std::string_view message) {
        std::string_view action = sub_of(full);
        const runtime::Registry& registry = in_.rt.registry;
        // The same "keys." start covers two cases. For an unknown action the names to choose from
        // help; for any other fault the player is told which keys still work.
        if (ends_with(message, ": no action has that name")) {
            std::vector<std::string> names;
            for (usize i = 0; i < registry.size(); ++i)
                names.emplace_back(registry.at(static_cast<u32>(i)).name.view());
            return where(full) + ": the actions are " + listed(names);
        }
        for (usize i = 0; i < registry.size(); ++i) {
            const runtime::Action& a = registry.at(static_cast<u32>(i));
            if (a.name.view() != action) continue;
            // An action may have no default keys at all, which is told as "none".
            std::string keys = a.defaults.unbound() ? "none" : str(keys::binding_text(a.defaults));
            return where(full) + ": " + std::string(action) + " keeps its default, " + keys;
        }
        return where(full);
    }

    // A hotkey can clash without being written anywhere, so an action with no line of its own is
    // said to have it by default.
    std::string hotkey_of(std::string_view action) {
        std::string full = "keys." + std::string(action);
        if (const Written* w = last_of(full)) return locate(*w) + " binds " + std::string(action);
        return std::string(action) + " has it by default";
    }

    // --- What the library passes over without a word ---

    // A key given more than once in one text: the last one wins.
    void repeats() {
        for (const std::string& key : keys_) {
            // Counted for each text apart: the same key in two texts is one overriding the other,
            // which overrides() deals with.
            for (From from : {From::host, From::orvix_toml, From::saved}) {
                std::vector<const Written*> all;
                for (usize i : lines_of(key))
                    if (out_.written[i].from == from) all.push_back(&out_.written[i]);
                if (all.size() < 2) continue;
                // A key a file gives a thousand times needs no thousand numbers.
                constexpr usize kShownLines = 5;
                std::vector<std::string> lines;
                for (const Written* o : all)
                    if (lines.size() < kShownLines) lines.push_back(std::to_string(o->line));
                // Avoids "1 more", which would take as much room as the number itself. Six lines
                // are all shown, while seven show five and "2 more".
                if (all.size() > kShownLines + 1) {
                    lines.push_back(std::to_string(all.size() - kShownLines) + " more");
                } else if (all.size() == kShownLines + 1) {
                    lines.push_back(std::to_string(all.back()->line));
                }
                const Written& last = *all.back();
                // Filed under the first of the lines, which decides where it sorts; the text names
                // the line that wins.
                problem(from, all.front()->line,
                        file_name(from) + " lines " + listed(lines) + ": `" + key + "` is given " +
                            (all.size() == 2 ? std::string("twice") : std::to_string(all.size()) + " times") +
                            ": the " + (all.size() == 2 ? "later" : "last") + " one, " + last.value + " on line " +
                            std::to_string(last.line) + ", wins");
            }
        }
    }

    // A key of orvix.toml that the saved settings give again with another
    // effect: the player's line is not used. One the Host's text gives
    // before a file is what the files are for, and only noted.
    void overrides() {
        for (const std::string& key : keys_) {
            // Can't be null: keys_ holds only keys that index() found on some line.
            const Written& winner = *last_of(key);
            for (From from : {From::host, From::orvix_toml}) {
                // Rests on the values of From rising in the order the texts are read. A winner
                // from the Host's text has nothing below it, and one from orvix.toml can only beat
                // the Host's.
                if (from >= winner.from) continue;
                const Written* loser = nullptr;
                // Keeps the last match, the one entry of that text which would have counted;
                // earlier repeats are told by repeats().
                for (usize i : lines_of(key))
                    if (out_.written[i].from == from) loser = &out_.written[i];
                // Texts that agree in effect are passed over, as it makes no difference to the
                // player which one is used.
                if (loser == nullptr || effect(*loser) == effect(winner)) continue;
                std::string what = "`" + key + "` = " + loser->value;
                if (from == From::host) {
                    note(place(*loser) + ": " + what + " gives way to " + place(winner) + ", " + winner.value);
                } else {
                    problem(from, loser->line,
                            place(*loser) + ": " + what + " is not used: " + place(winner) + " gives " + winner.value +
                                ", and the saved settings are read on top",
                            {"change it in the mod's menu, or take that line out of " + file_name(From::saved)});
                }
            }
        }
    }

    // What a value comes to, so that two spellings of one value are one.
    std::string effect(const Written& w) const {
        if (starts_with(w.key, "mod.")) {
            if (const freecam::CameraRow* row = config::find_row(freecam::kCameraSettings, sub_of(w.key))) {
                // Runs the one entry through a store of its own and the camera's own reading, then
                // compares what would be saved. Values that the camera takes as the same setting
                // so compare equal, however they were written. The combo is compared by its mask.
                runtime::Storage store;
                Vec<config::Entry> one;
                one.push(config::Entry{Text(w.key), Text(w.value)});
                store.begin(runtime::this_mod().identity.name, std::move(one));
                freecam::CameraSettings read;
                read.read(store);
                return row->kind == config::Kind::text ? shortest(read.combo_mask) : camera_text(read, *row);
            }
        }
        if (starts_with(w.key, "keys.")) {
            // Writing a binding back out gives one spelling for it. One that can't be read falls
            // through and is compared as trimmed text.
            keys::BindingRead read = keys::read_binding(w.value);
            if (read.ok()) return str(keys::binding_text(read.binding));
        }
        return std::string(config::trim(w.value));
    }

    // The camera reads its settings without a word in the log.
    void camera_values() {
        for (const freecam::CameraRow& row : freecam::kCameraSettings) {
            // Only the winning line is judged, since a value that was overridden never reaches the
            // camera.
            const Written* w = last_of("mod." + std::string(row.key));
            if (w == nullptr) continue;
            std::optional<std::string> fault = camera_fault(row, w->value);
            if (!fault) continue;
            std::vector<std::string> details;
            if (row.kind == config::Kind::text &&
                freecam::read_combo(w->value).fault == freecam::ComboFault::unknown_button)
                details.push_back("the buttons: " + combo_buttons() + "; or None for no combo");
            // Built before tell_bytes(), because locate() in it marks the line whose bytes are to
            // be told.
            std::string head = locate(*w) + ": `" + w->key + "` = " + w->value + ": " + *fault;
            tell_bytes(details);
            problem(w->from, w->line, std::move(head), std::move(details));
        }
    }

    // Keys under [mod...] that are no setting of the camera. With several
    // mods loaded, one in the shared files may be another mod's.
    void mod_keys() {
        for (const std::string& key : keys_) {
            if (top_of(key) != "mod" || config::find_row(freecam::kCameraSettings, sub_of(key))) continue;
            const Written& last = *last_of(key);
            // The saved file lies in this mod's own folder, so a strange key there is a problem
            // even with several mods loaded.
            if (in_.mods > 1 && last.from != From::saved) {
                note(place(last) + ": `" + key + "` is not a setting of this mod; another mod may read it");
                continue;
            }
            problem(last.from, last.line,
                    place(last) + ": `" + key + "` is not a setting of this mod: it is ignored",
                    {"the camera's settings are " + listed(keys_of(freecam::kCameraSettings))});
        }
    }

    void language() {
        const Written* w = last_of("orvix.language");
        // An empty value is no fault, and neither is one that find_language() can place.
        if (w == nullptr || config::trim(w->value).empty() || runtime::i18n::find_language(w->value)) return;
        std::vector<std::string> codes;
        for (const runtime::i18n::Language& l : runtime::i18n::kLanguages) codes.emplace_back(l.code);
        std::string head = locate(*w) + ": `orvix.language` = " + w->value + " names none of the " +
                           std::to_string(runtime::i18n::kLanguages.size()) + " languages, so it means English";
        std::vector<std::string> details = {"the codes: " + listed(codes, ", ") +
                                            "; a locale name such as de_DE.UTF-8 or zh_Hant_TW counts as its language"};
        // A language written by its name.
        std::string_view written = config::trim(w->value);
        for (const runtime::i18n::Language& l : runtime::i18n::kLanguages) {
            // The English name matches in either case. The native name must match exactly, since
            // folding ASCII letters can't be relied on for other scripts.
            if (!ascii::iequal(written, l.english_name) && written != l.native_name) continue;
            details.push_back(std::string(l.english_name) + " is written " + std::string(l.code));
            break;
        }
        tell_bytes(details);
        problem(w->from, w->line, std::move(head), std::move(details));
    }

    // Only the game's own list of languages settles it, and only in the game.
    void game_language() {
        // Looks at the setting in use, not the written line, so nothing is noted when it is empty.
        if (in_.rt.settings.game_language.view().empty()) return;
        const Written* w = last_of("orvix.game_language");
        if (w == nullptr) return;
        note(place(*w) + ": `orvix.game_language` = " + w->value +
             ": only the game's own list of languages says whether it has that one; the `language:` line of "
             "the game's log will tell");
    }

    // Bytes that are not UTF-8 in a value no other problem told of: the mod
    // takes the value with U+FFFD in their place. Those in a comment after a
    // value, or after a header, change nothing.
    void bytes_in_values() {
        for (const auto& [at, bad] : bad_lines_) {
            auto on_line = by_line_.find(at);
            // Also skips lines that gave no entry, such as headers.
            if (told_.count(at) != 0 || on_line == by_line_.end()) continue;
            for (usize i : on_line->second) {
                const Written& w = out_.written[i];
                // U+FFFD in the value shows that a bad byte reached it; without one the bytes are
                // elsewhere on the line.
                if (w.value.find(kReplacement) == std::string::npos) continue;
                problem(w.from, w.line, place(w) + ": " + bytes_phrase(bad) + ", and the mod reads " +
                                            (bad.count == 1 ? "it" : "each") + " as U+FFFD: " + bad.shown);
                // One report covers the whole line, even if several entries stand on it.
                break;
            }
        }
    }

    const Inputs& in_;
    Findings out_;
    std::vector<Own> own_;
    // For each key, indexes into out_.written in reading order.
    std::map<std::string, std::vector<usize>, std::less<>> by_key_;
    // The keys in the order they first appear.
    std::vector<std::string> keys_;
    std::map<Line, std::vector<usize>> by_line_;
    std::map<Line, BadLine> bad_lines_;
    // Lines whose bytes have been told. tell_bytes() fills it and bytes_in_values() relies on it.
    std::set<Line> told_;
    // Filled by locate() and by details_of(), emptied by tell_bytes().
    std::vector<Line> located_;
    // The first line of each section of the saved settings that start-up
    // does not read there.
    std::map<std::string, Written, std::less<>> ignored_;
};

}  // namespace

// A new Finder for each call, since run() leaves it emptied.
Findings find(const Inputs& in) { return Finder(in).run(); }

std::optional<std::string> where_from(const std::vector<Written>& written, std::string_view key) {
    std::vector<std::string> others;
    const Written* winner = nullptr;
    for (const Written& w : written) {
        if (w.key != key) continue;
        if (winner != nullptr) others.push_back(place(*winner));
        winner = &w;
    }
    if (others.empty()) return std::nullopt;
    return place(*winner) + ", over " + listed(others);
}

// Gives nullopt when the camera takes the value as written, otherwise the fault and what the
// camera uses instead.
std::optional<std::string> camera_fault(const freecam::CameraRow& row, std::string_view written) {
    const freecam::CameraSettings defaults;
    switch (row.kind) {
        case config::Kind::number: {
            // Read with the widest limits a float has, not the row's, so that a number out of
            // range can be told apart from text that is no number. The two end differently: one is
            // brought into range, the other leaves the default.
            std::optional<float> v =
                config::read_f32(written, std::numeric_limits<float>::lowest(), std::numeric_limits<float>::max());
            if (!v) return "not a number, so the default " + camera_text(defaults, row) + " stays";
            if (*v >= row.min.number && *v <= row.max.number) return std::nullopt;
            // Starts from the defaults and sets just this field through the row's member pointer,
            // so the value is shown in the form the camera would save.
            freecam::CameraSettings taken;
            taken.*row.place.number = freecam::inside_range(row, *v);
            return "outside " + shortest(row.min.number) + " to " + shortest(row.max.number) +
                   ", so the camera takes " + camera_text(taken, row);
        }
        case config::Kind::boolean:
            if (config::read_bool(written)) return std::nullopt;
            return "not one of true/false, yes/no, on/off, 1/0, so the default " + camera_text(defaults, row) +
                   " stays";
        case config::Kind::text: {
            // The combo.
            freecam::ComboRead combo = freecam::read_combo(written);
            // The same ending serves each combo fault, because a combo with any of them is dropped
            // whole and not used in part.
            std::string none = ", so the camera has no controller toggle";
            switch (combo.fault) {
                case freecam::ComboFault::none: return std::nullopt;
                case freecam::ComboFault::unknown_button:
                    return "`" + std::string(combo.piece) + "` names no button" + none;
                case freecam::ComboFault::repeated:
                    return "`" + std::string(combo.piece) + "` names a button a second time" + none;
                case freecam::ComboFault::too_few: return "not two or more buttons joined by +" + none;
            }
            return std::nullopt;
        }
        // Kinds with no case here are never reported as faulty.
        default: return std::nullopt;
    }
}

}  // namespace orvix::checker
