// The mod's own settings: what the Host's text and `orvix.toml` gave under
// `[mod...]`, the mod's saved `settings.toml` read on top at start-up, and
// every change made since. Only a save writes the file; nothing watches it.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "rt/config.h"
#include "rt/error.h"
#include "rt/text.h"
#include "rt/vec.h"

namespace orvix::runtime {

inline constexpr std::string_view kSavedSettingsFile = "settings.toml";
inline constexpr std::string_view kSavedSettingsHeader =
    "# Saved by the mod; read on the next start on top of the other settings. Edit freely.\n";

class Storage {
public:
    // Takes the entries of the Host's text and `orvix.toml`; the saved file
    // joins them with `read_saved`.
    void begin(std::string_view mod_name, Vec<config::Entry> entries);

    // Reads "mods\{mod}\settings.toml" and appends its `[mod...]` and
    // `[keys]` entries after the others, so they win; they also become what
    // the next save writes. Problems and ignored sections are appended to
    // `messages`; the count of saved entries is logged at once.
    void read_saved(Vec<Text>& messages);
    // The same from the file's bytes (nothing when it was missing).
    void read_saved_bytes(const std::optional<Vec<u8>>& file, Vec<Text>& messages);

    // The value of "mod.{key}", the last merged entry winning, ASCII case
    // ignored; the key is not checked.
    std::optional<std::string_view> look_up(std::string_view key) const;

    // Stores "mod.{key}" (letters lower-cased) = value for look-ups and the
    // next save. A key that is not dot-separated pieces of letters, digits,
    // `_` and `-` changes nothing.
    Status set(std::string_view key, std::string_view value);
    Status set_switch(std::string_view key, bool on) { return set(key, on ? "true" : "false"); }

    // Writes the saved entries to the mod's folder as a whole file.
    Status save() const;

    // Every entry, later ones winning: what `[keys]` and the mod read.
    const Vec<config::Entry>& entries() const { return merged_; }
    // What the next save writes: one entry per full key, changed ones last.
    const Vec<config::Entry>& saved() const { return saved_; }
    std::string_view mod_name() const { return mod_name_.view(); }

private:
    Text mod_name_;
    Vec<config::Entry> merged_;
    Vec<config::Entry> saved_;
};

// The text a save writes for `saved`: the header line, then each section's
// `key = "value"` lines, sections parted by a blank line, LF only.
Text saved_file_text(std::span<const config::Entry> saved);

// The setting-key check of `Storage::set`.
bool valid_setting_key(std::string_view key);

}  // namespace orvix::runtime
