// Settings text. Every configuration file goes through this one reader: a small line-oriented part of
// TOML (section headers, `key = value` lines, comments) whose values all come out as text. Typed
// readings are separate, so a value that reads badly as a number still shows up where it was written.
//
// The reader never stops at a bad line: it records the problem with its physical line number and goes on
// with the next line, so one typo costs one setting, not the file.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "rt/format.h"
#include "rt/text.h"
#include "rt/vec.h"

namespace orvix::config {

// One `key = value` line as read. The full key is lower-case: the section and the key joined by '.'.
struct Entry {
    Text key;
    Text value;
    // The 1-based line it was read from, as problems count them; 0 for an entry made in code.
    usize line = 0;
};

struct Problem {
    Text message;
    usize line;  // 1-based; blank and comment lines count
};

// Entries and problems in line order. Repeated keys are all kept; the views below decide which wins.
struct Document {
    Vec<Entry> entries;
    Vec<Problem> problems;
};

// Reads UTF-8 text (callers decode the file's bytes first).
Document read(std::string_view utf8);

// "line {}: {}", as the log shows a problem.
Text show(const Problem& problem);
void format_value(fmt::Sink& out, const fmt::Spec& spec, const Problem& problem);

// A key and value seen through one of the views below; both point into the entries they were made from.
struct Setting {
    std::string_view key;
    std::string_view value;
};

// Every entry whose full key starts with `name` and a '.' (bytes compared exactly), under the rest of
// its key. A sub-key that comes again keeps its first position and takes the later value.
Vec<Setting> section(std::span<const Entry> entries, std::string_view name);
// `section` without the sub-keys that contain a '.' (those belong to deeper sections).
Vec<Setting> flat_section(std::span<const Entry> entries, std::string_view name);
// The value of the last entry whose full key equals `key` ignoring ASCII case.
std::optional<std::string_view> last_value(std::span<const Entry> entries, std::string_view key);
// The distinct sections of the entries (each full key up to its last '.'; "" without one), in order
// of first appearance.
Vec<std::string_view> sections(std::span<const Entry> entries);

// Not empty, no '.' at either end, no "..", only ASCII letters, digits, '_', '-' and '.'. Holds for
// section names and keys alike.
bool valid_key(std::string_view key);

// Without the Unicode White_Space characters at both ends.
std::string_view trim(std::string_view text);

// The typed readings trim first and never record problems; nothing means the text does not read.
// "true", "yes", "on", "1" and "false", "no", "off", "0", in any ASCII case.
std::optional<bool> read_bool(std::string_view value);
// Decimal, or hexadecimal after "0x"/"0X"; '_' anywhere is ignored and one leading '+' allowed.
std::optional<u64> read_u64(std::string_view value);
// A plain decimal number with optional fraction and exponent, correctly rounded to the nearest f32, and
// only when finite and within [min, max].
std::optional<float> read_f32(std::string_view value, float min, float max);

}  // namespace orvix::config
