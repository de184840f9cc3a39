// A section of settings as data: one row per setting with its key, what its
// value reads as, its default and range, the values a Select on its menu row
// steps through, how a save writes it, and where it lives in the section's
// record. The section's reader, its record's defaults, its menu page, the
// documents' test and the settings checker all take what they need from the
// one table, so a setting is described once.
//
// The tables are constant data (no constructor runs for them) and a record
// takes its defaults from its table in its own constructor.
#pragma once

#include <span>
#include <string_view>
#include <type_traits>

#include "rt/text.h"
#include "rt/types.h"

namespace orvix::config {

// What a setting's value reads as.
enum class Kind : u8 {
    boolean,  // the boolean words of `read_bool`
    integer,  // an unsigned whole number within the range
    number,   // a decimal number within the range
    chord,    // controller buttons in the chord grammar, kept as their mask
    word,     // one of the setting's words, ASCII case aside
    text,     // any text
    any,      // anything: accepted and not looked at
};

// How a save writes a setting: not at all, as its text, with two or with one
// decimal, or as "true" or "false".
enum class Saved : u8 { never, text, two_decimals, one_decimal, boolean };

// One of the words of a `word` setting and the value it stands for. A value
// may have several words; the first is the one it is shown as.
struct Word {
    std::string_view name;
    u8 value;
};

// A default or one end of a range, in the member the setting's kind uses:
// `flag` for a boolean, `number` for a number, `whole` for an integer, the
// buttons of a chord and the value of a word. Only that member is read.
union Value {
    u64 whole = 0;
    float number;
    bool flag;
};

// Where a setting lives in its section's record `R`, by its kind; `W` is the
// record's type of a word setting's value.
template <class R, class W>
union Place {
    bool R::*flag;
    u64 R::*whole;
    u16 R::*mask;
    float R::*number;
    Text R::*text;
    W R::*word;
    // `any`: nowhere.
    bool none;
};

template <class R, class W = u8>
struct SettingRow {
    using WordType = W;

    std::string_view key;
    Kind kind = Kind::any;
    Saved saved = Saved::never;
    Value fallback;
    // Both ends included; integers and numbers only.
    Value min;
    Value max;
    // A text's default as written; empty for none.
    std::string_view fallback_text;
    // The values a Select steps through (empty for none); numbers only.
    std::span<const float> cycle;
    // The words a `word` setting takes.
    std::span<const Word> words;
    Place<R, W> place{.none = false};

    static constexpr SettingRow boolean(std::string_view key, bool fallback, bool R::*field,
                                        Saved saved = Saved::never) {
        SettingRow r = start(key, Kind::boolean, saved);
        r.fallback.flag = fallback;
        r.place = {.flag = field};
        return r;
    }
    static constexpr SettingRow integer(std::string_view key, u64 fallback, u64 min, u64 max, u64 R::*field) {
        SettingRow r = start(key, Kind::integer);
        r.fallback.whole = fallback;
        r.min.whole = min;
        r.max.whole = max;
        r.place = {.whole = field};
        return r;
    }
    static constexpr SettingRow number(std::string_view key, float fallback, float min, float max, float R::*field,
                                       std::span<const float> cycle = {}, Saved saved = Saved::never) {
        SettingRow r = start(key, Kind::number, saved);
        r.fallback.number = fallback;
        r.min.number = min;
        r.max.number = max;
        r.cycle = cycle;
        r.place = {.number = field};
        return r;
    }
    static constexpr SettingRow chord(std::string_view key, u16 fallback, u16 R::*field) {
        SettingRow r = start(key, Kind::chord);
        r.fallback.whole = fallback;
        r.place = {.mask = field};
        return r;
    }
    static constexpr SettingRow word(std::string_view key, W fallback, std::span<const Word> words, W R::*field) {
        SettingRow r = start(key, Kind::word);
        r.fallback.whole = static_cast<u64>(fallback);
        r.words = words;
        r.place = {.word = field};
        return r;
    }
    // `meaning` is what the default text stands for where the record keeps
    // that too (the buttons a combo names); 0 otherwise.
    static constexpr SettingRow text(std::string_view key, std::string_view fallback, Text R::*field,
                                     Saved saved = Saved::never, u64 meaning = 0) {
        SettingRow r = start(key, Kind::text, saved);
        r.fallback_text = fallback;
        r.fallback.whole = meaning;
        r.place = {.text = field};
        return r;
    }
    static constexpr SettingRow any(std::string_view key) { return start(key, Kind::any); }

private:
    static constexpr SettingRow start(std::string_view key, Kind kind, Saved saved = Saved::never) {
        SettingRow r;
        r.key = key;
        r.kind = kind;
        r.saved = saved;
        return r;
    }
};

// Every setting of `record` at its row's default.
template <class R, class Rows>
void set_defaults(R& record, const Rows& rows) {
    for (const auto& row : rows) {
        using W = typename std::remove_cvref_t<decltype(row)>::WordType;
        switch (row.kind) {
            case Kind::boolean: record.*row.place.flag = row.fallback.flag; break;
            case Kind::integer: record.*row.place.whole = row.fallback.whole; break;
            case Kind::number: record.*row.place.number = row.fallback.number; break;
            case Kind::chord: record.*row.place.mask = static_cast<u16>(row.fallback.whole); break;
            case Kind::word: record.*row.place.word = static_cast<W>(row.fallback.whole); break;
            case Kind::text: record.*row.place.text = Text(row.fallback_text); break;
            case Kind::any: break;
        }
    }
}

// The row of `key` (bytes compared exactly), or null.
template <class Rows>
constexpr auto find_row(const Rows& rows, std::string_view key) -> decltype(&rows[0]) {
    for (const auto& row : rows)
        if (row.key == key) return &row;
    return nullptr;
}

// The first word that shows `value`; empty when none does.
constexpr std::string_view word_name(std::span<const Word> words, u64 value) {
    for (const Word& w : words)
        if (w.value == value) return w.name;
    return {};
}

}  // namespace orvix::config
