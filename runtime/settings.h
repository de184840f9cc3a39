// The runtime's own settings: the Host's configuration text and `orvix.toml`
// in the game's folder, read into one list of entries (the file's after the
// Host's, so the file wins), with `[orvix]` and `[speech]` applied and every
// problem worded for the log.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "rt/buttons.h"
#include "rt/config.h"
#include "rt/keys.h"
#include "rt/settings_table.h"
#include "rt/text.h"
#include "rt/vec.h"
#include "runtime/speech/settings.h"

namespace orvix::runtime {

using speech::SpeechMode;

// What start-up hands on to the parts that use these values. Every field
// starts at its default whether or not its section exists.
struct StartupSettings {
    // Every field at its default from `kOrvixSettings` (and the speech lines'
    // from theirs).
    StartupSettings();

    bool enabled{};
    bool log_file{};
    u64 model_wait_ms{};
    bool update{};
    u64 profile_ms{};
    bool profile_actions{};
    bool pad_menu{};
    u64 pad_menu_hold_ms{};
    u16 pad_menu_chord{};
    // Empty when the game's own language is kept.
    Text game_language;

    using Speech = speech::SpeechSettings;
    Speech speech;
};

using OrvixRow = config::SettingRow<StartupSettings>;

// The `[orvix]` keys, which also take every key written before the first
// header. `runtime` is accepted without effect in this library, and the
// translations read `language` themselves.
inline constexpr OrvixRow kOrvixSettings[] = {
    OrvixRow::boolean("enabled", true, &StartupSettings::enabled),
    OrvixRow::boolean("log_file", true, &StartupSettings::log_file),
    OrvixRow::integer("model_wait_ms", 5000, 0, 60000, &StartupSettings::model_wait_ms),
    OrvixRow::boolean("update", true, &StartupSettings::update),
    OrvixRow::integer("profile_ms", 0, 0, ~u64{0}, &StartupSettings::profile_ms),
    OrvixRow::boolean("profile_actions", false, &StartupSettings::profile_actions),
    OrvixRow::boolean("pad_menu", true, &StartupSettings::pad_menu),
    OrvixRow::integer("pad_menu_hold_ms", 600, 0, 5000, &StartupSettings::pad_menu_hold_ms),
    OrvixRow::chord("pad_menu_chord", buttons::kView | buttons::kDPadDown, &StartupSettings::pad_menu_chord),
    // Trimmed; empty or "auto", ASCII case aside, keep the game's own.
    OrvixRow::text("game_language", "", &StartupSettings::game_language),
    OrvixRow::any("runtime"),
    OrvixRow::any("language"),
};

inline StartupSettings::StartupSettings() { config::set_defaults(*this, kOrvixSettings); }

struct RuntimeConfig {
    StartupSettings settings;
    // The Host's entries, then the file's.
    Vec<config::Entry> entries;
    // Messages in the order they were found, written later as "config: {}".
    Vec<Text> messages;
    // The Host's text up to its first NUL, in bytes, valid or not.
    usize embedded_bytes = 0;
    bool file_read = false;
};

inline constexpr std::string_view kSettingsFile = "orvix.toml";
inline constexpr usize kSettingsFileLimit = 65536;

// `host_text` is the Host's bytes up to the first NUL (at most 4096); it
// counts as empty unless it is valid UTF-8. `file` is `orvix.toml` as read,
// or nothing when it was missing, unreadable or too large.
RuntimeConfig read_runtime_config(std::string_view host_text, const std::optional<Vec<u8>>& file);

// The Host's configuration text as the link table holds it.
std::string_view host_config_text();

// Binds each Action's hotkeys from `[keys]` (or its defaults) into
// `hotkeys`, one per Action name in order; appends the messages. `only_mod`
// says this library is the only mod loaded, so a `[keys]` entry naming no
// Action of this mod can be reported.
void bind_keys(std::span<const config::Entry> entries, std::span<const Text> action_names,
               std::span<const keys::Binding> defaults, bool only_mod, Vec<keys::HotkeyState>& hotkeys,
               Vec<Text>& messages);

}  // namespace orvix::runtime
