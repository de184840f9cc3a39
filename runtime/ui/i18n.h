// The runtime's own texts in the player's language, from the translation
// files carried inside the library, and the switch of the game's own
// language through its settings.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "embedded/translations.h"
#include "rt/config.h"
#include "rt/text.h"

namespace orvix::runtime::i18n {

struct Language {
    std::string_view code;
    std::string_view english_name;
    std::string_view native_name;
    // A translation file exists and the menu movie's font covers the script.
    bool menus;
};

inline constexpr usize kEnglish = 0;

inline constexpr std::array<Language, 29> kLanguages = {{
    {"en", "English", "English", true},
    {"es", "Spanish", "Español", true},
    {"pt-BR", "Portuguese (Brazil)", "Português (Brasil)", true},
    {"fr", "French", "Français", true},
    {"de", "German", "Deutsch", true},
    {"it", "Italian", "Italiano", true},
    {"ru", "Russian", "Русский", true},
    {"pl", "Polish", "Polski", true},
    {"tr", "Turkish", "Türkçe", true},
    {"uk", "Ukrainian", "Українська", true},
    {"nl", "Dutch", "Nederlands", true},
    {"cs", "Czech", "Čeština", true},
    {"sv", "Swedish", "Svenska", true},
    {"da", "Danish", "Dansk", true},
    {"nb", "Norwegian", "Norsk bokmål", true},
    {"fi", "Finnish", "Suomi", true},
    {"ro", "Romanian", "Română", true},
    {"hu", "Hungarian", "Magyar", true},
    {"el", "Greek", "Ελληνικά", true},
    {"id", "Indonesian", "Bahasa Indonesia", true},
    {"vi", "Vietnamese", "Tiếng Việt", true},
    {"ja", "Japanese", "日本語", false},
    {"ko", "Korean", "한국어", false},
    {"zh-CN", "Chinese (Simplified)", "简体中文", false},
    {"zh-TW", "Chinese (Traditional)", "繁體中文", false},
    {"th", "Thai", "ไทย", false},
    {"hi", "Hindi", "हिन्दी", false},
    {"ar", "Arabic", "العربية", false},
    {"he", "Hebrew", "עברית", false},
}};

// The row whose code equals `code`, ignoring ASCII letter case.
std::optional<usize> find_code(std::string_view code);

// --- Translation files -------------------------------------------------------

// The `key = value` lines of one translation file, in order: comments, blank
// lines and lines without "=" are skipped, "[name]" opens a section.
class FileEntries {
public:
    explicit FileEntries(std::string_view file) : rest_(file) {}

    // Moves to the next entry; false at the end of the file.
    bool next();

    // Whether the entry's full key (section, ".", key) equals `full`.
    bool matches(std::string_view full) const;
    Text full_key() const;
    // The value as written, trimmed, before quotes and escapes are read.
    std::string_view raw_value() const { return raw_value_; }

private:
    std::string_view rest_;
    std::optional<std::string_view> section_;
    std::string_view key_;
    std::string_view raw_value_;
};

// The text of a value as written after "=": a double-quoted basic string
// with its escapes, or a single-quoted literal. Nothing when it is neither,
// lacks its closing quote or escapes a code point that isn't a character.
std::optional<Text> read_value(std::string_view raw);

// The first entry of `file` with that full key decides: its text, or nothing
// when it is absent or its value is invalid.
std::optional<Text> look_up(std::string_view file, std::string_view key);

// The embedded translation file of a language code (ASCII case ignored).
std::optional<std::string_view> file_for(std::string_view code);

// --- Menu language -----------------------------------------------------------

// The row chosen at start-up. Its texts are shown only where its menus flag
// is on; elsewhere `translate` answers in English.
usize menu_language();

// The key's text in the menu language, else in English, else the key itself.
Text translate(std::string_view key);

// The row a `language` value names (a code or a locale name such as
// de_DE.UTF-8), or nothing when it names none.
std::optional<usize> find_language(std::string_view value);
// The same with English for a value that names none.
usize language_for(std::string_view value);

// Start-up: the menu language from the last "orvix.language" of the
// settings, reported with "language: ..." when it is not English. Also gives
// `Error` its localized texts.
void choose_language(std::span<const config::Entry> entries);

// --- The game's own language ---------------------------------------------------

// One step of the Frame tick while `game_language` is set: at most one
// attempt every 500 ms until the switch has settled.
void game_language_tick(std::string_view setting, u64 now_ms);

#if ORVIX_NATIVE
void reset_for_tests();
// Stands other files in for the embedded ones (until the reset).
void set_files_for_tests(std::span<const embedded::File> files);
#endif

}  // namespace orvix::runtime::i18n
