// The `[speech]` settings as the speech lines use them, and their table. The
// runtime's settings reader fills them at start-up; every field starts at
// its default whether or not the section exists.
#pragma once

#include "rt/settings_table.h"
#include "rt/types.h"

namespace orvix::speech {

enum class SpeechMode : u8 { automatic, bubbles, subtitles };

struct SpeechSettings {
    // Every field at its default from `kSpeechSettings`.
    SpeechSettings();

    bool enabled{};
    SpeechMode mode{};
    float size{};
    float secs{};
    float distance{};
    bool ambient{};
};

// The words of `mode`, ASCII case and white space around them aside; each
// mode is shown as its first.
inline constexpr config::Word kSpeechModes[] = {
    {"auto", static_cast<u8>(SpeechMode::automatic)},  {"bubbles", static_cast<u8>(SpeechMode::bubbles)},
    {"bubble", static_cast<u8>(SpeechMode::bubbles)},  {"subtitles", static_cast<u8>(SpeechMode::subtitles)},
    {"subtitle", static_cast<u8>(SpeechMode::subtitles)},
};

using SpeechRow = config::SettingRow<SpeechSettings, SpeechMode>;

inline constexpr SpeechRow kSpeechSettings[] = {
    SpeechRow::boolean("enabled", true, &SpeechSettings::enabled),
    SpeechRow::word("mode", SpeechMode::automatic, kSpeechModes, &SpeechSettings::mode),
    SpeechRow::number("size", 1.0f, 0.5f, 2.0f, &SpeechSettings::size),
    SpeechRow::number("secs", 0.0f, 0.0f, 30.0f, &SpeechSettings::secs),
    SpeechRow::number("distance", 25.0f, 2.0f, 100.0f, &SpeechSettings::distance),
    SpeechRow::boolean("ambient", true, &SpeechSettings::ambient),
};

inline SpeechSettings::SpeechSettings() { config::set_defaults(*this, kSpeechSettings); }

}  // namespace orvix::speech
