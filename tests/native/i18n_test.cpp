// The runtime's translations and the game's language: choosing the menu
// language at start-up, the translation file format and its fallbacks,
// `Error`'s localized texts, every embedded file against the English one, and
// switching the game's own language through its settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>

#include "rt/utf.h"
#include "runtime/ui/i18n.h"
#include "sim/language.h"
#include "tests/native/support.h"

namespace orvix {
namespace {

namespace i18n = runtime::i18n;
using test::count;
using test::log_lines;

// Makes a missing text visible in a failure message and keeps it apart from a text that is present
// but empty.
std::string str(const std::optional<Text>& t) { return t ? std::string(t->view()) : std::string("<none>"); }

// One simulated process with the game's languages in place: start-up on the
// first frame at 1000 ms, then one frame per attempt, 500 ms apart.
struct Rig {
    // The world comes first because `game` is built from it, and it is destroyed last.
    sim::World w;
    test::TestMod mod;
    sim::GameLanguages game{w.game()};
    // Time of the latest counted frame, in milliseconds. `attempts` moves it on; `frame_at` alone
    // doesn't.
    u64 now = 1000;
    // Length of the log when start-up ended, the point from which `lines` reads.
    usize start_lines = 0;

    // Makes the link active before a test creates any `Text`, since those are allocated through
    // the Host.
    Rig() { host::set_active_link(&ORVIX_LINK); }

    // Stands in for the Host filling in the configuration. Clearing first leaves no tail of an
    // earlier, longer text, and the copy is cut at the field's size, in which case no zero byte
    // follows it.
    void host_text(const std::string& text) {
        std::memset(ORVIX_LINK.config_text, 0, sizeof(ORVIX_LINK.config_text));
        std::memcpy(ORVIX_LINK.config_text, text.data(), std::min(text.size(), sizeof(ORVIX_LINK.config_text)));
    }
    void frame_at(u64 ms) {
        w.host().set_time_us(ms * 1000);
        w.frame();
    }
    // The text must be in the link before the first frame, which is when the runtime reads it. The
    // log is measured after that frame, so start-up lines are left out of `lines`.
    void start_with(const std::string& text) {
        host_text(text);
        frame_at(now);
        start_lines = log_lines(w).size();
    }
    // The value goes into the quoted string unescaped, so a backslash in `game_language` is read
    // as the start of an escape.
    void start(const std::string& game_language) { start_with("game_language = \"" + game_language + "\"\n"); }
    // Time moves before the frame runs. After a start at 1000, the first attempt is at 1500 and
    // the 120th at 1000 + 120 * 500 = 61000.
    void attempts(int n) {
        for (int i = 0; i < n; ++i) {
            now += 500;
            frame_at(now);
        }
    }
    // The lines since start-up.
    // What the game language step wrote since start-up: the speech lines'
    // election in the first tick is no business of the language's.
    std::vector<std::string> lines() {
        std::vector<std::string> all = log_lines(w);
        std::vector<std::string> out;
        for (auto l = all.begin() + static_cast<long>(start_lines); l != all.end(); ++l)
            if (l->rfind("speech: ", 0) != 0) out.push_back(*l);
        return out;
    }
    // Searches the whole log, start-up included, so a test can show that no language line was
    // written at all. The menu language's line has the same prefix and is found too.
    std::vector<std::string> language_lines() {
        std::vector<std::string> out;
        for (const std::string& l : log_lines(w))
            if (l.rfind("language: ", 0) == 0) out.push_back(l);
        return out;
    }
};

// --- Choosing the menu language ------------------------------------------------

TEST(MenuLanguage, ChosenFromTheSettingAndReportedAfterTheSummary) {
    // One row gives the setting, the line expected in the log and the code of the chosen language.
    // The chosen row stays the player's language even where the menus fall back to English, as
    // with `ja`.
    struct Case {
        const char* value;
        const char* line;  // nullptr: English, nothing written
        const char* code;  // the chosen row's code
    };
    // Case, surrounding blanks, `_` for `-` and an encoding suffix make no difference. For Chinese
    // a script outweighs the region: `zh-Hans-TW` is Simplified, while `zh_TW` without a script is
    // Traditional. The older codes `iw` and `in` lead to `he` and `id`, and both `no` and `nn`
    // lead to `nb`.
    const Case cases[] = {
        {"de_DE.UTF-8", "language: German (de), menus in German", "de"},
        {"zh_Hant_HK", "language: Chinese (Traditional) (zh-TW), menus in English", "zh-TW"},
        {"pt", "language: Portuguese (Brazil) (pt-BR), menus in Portuguese (Brazil)", "pt-BR"},
        {"no", "language: Norwegian (nb), menus in Norwegian", "nb"},
        {"xx", nullptr, "en"},
        {"en_US", nullptr, "en"},
        {"  PT-br  ", "language: Portuguese (Brazil) (pt-BR), menus in Portuguese (Brazil)", "pt-BR"},
        {"zh-Hans-TW", "language: Chinese (Simplified) (zh-CN), menus in English", "zh-CN"},
        {"zh_TW", "language: Chinese (Traditional) (zh-TW), menus in English", "zh-TW"},
        {"zh-SG", "language: Chinese (Simplified) (zh-CN), menus in English", "zh-CN"},
        {"iw_IL", "language: Hebrew (he), menus in English", "he"},
        {"in", "language: Indonesian (id), menus in Indonesian", "id"},
        {"nn_NO", "language: Norwegian (nb), menus in Norwegian", "nb"},
        {"fr@euro", "language: French (fr), menus in French", "fr"},
        {"sr@latin", nullptr, "en"},
        {"ja_JP.eucJP", "language: Japanese (ja), menus in English", "ja"},
        {"", nullptr, "en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // A new process for each row, because the language is chosen at start-up and the log must
        // begin empty.
        Rig rig;
        rig.start_with(std::string("language = \"") + c.value + "\"\n");
        std::vector<std::string> lines = log_lines(rig.w);
        // The checks below index up to `lines[3]`, so a shorter log has to end the test here.
        ASSERT_GE(lines.size(), 4u);
        // Pins the order in the log: the configuration summary, then the language line if there is
        // one, then the mod's line.
        EXPECT_EQ(lines[1].rfind("config: embedded ", 0), 0u);
        if (c.line != nullptr) {
            EXPECT_EQ(lines[2], c.line);
            EXPECT_EQ(lines[3].rfind("mod: ", 0), 0u);
        } else {
            // For English the mod's line follows the summary directly, which shows that nothing
            // was written about the language.
            EXPECT_EQ(lines[2].rfind("mod: ", 0), 0u);
        }
        // `menu_language` gives a row number in `kLanguages`, not a code.
        EXPECT_EQ(i18n::kLanguages[i18n::menu_language()].code, c.code);
    }
}

TEST(MenuLanguage, TheLastValueCountsAndAStoppedRuntimeStillReportsIt) {
    Rig rig;
    // The file is read after the Host's text, so its `de` replaces `fr`. Its section and key are
    // spelled in another case and still count. The temporary stream closes at the end of this
    // statement, so the file is complete before start-up.
    std::ofstream(rig.w.host().folder() / "orvix.toml") << "[ORVIX]\nLanguage = \"de\"\n";
    // The switch that stops the runtime comes from the Host's text and isn't repeated in the file,
    // so it stays in force while the language is replaced.
    rig.start_with("language = \"fr\"\nenabled = false\n");
    std::vector<std::string> lines = log_lines(rig.w);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "language: German (de), menus in German");
    EXPECT_EQ(lines[3], "orvix.enabled = false: not running any actions");
}

TEST(MenuLanguage, LongValuesAreCutBeforeTheyAreLookedUp) {
    // At most 32 bytes are looked at: a code with a long region still reads
    // by its primary part, a long run of letters reads as nothing.
    // Rows of the language table: 4 German, 0 English.
    EXPECT_EQ(i18n::language_for("de-" + std::string(40, 'x')), 4u);
    // The 31 letters and the hyphen fill the 32 bytes, so `de` is cut off and can't be mistaken
    // for the language.
    EXPECT_EQ(i18n::language_for(std::string(31, 'x') + "-de"), 0u);
    // The cut leaves `d` and 31 times `e`; a prefix that looks like a code isn't enough.
    EXPECT_EQ(i18n::language_for("d" + std::string(40, 'e')), 0u);
}

TEST(MenuLanguage, AValueThatNamesNoLanguageIsToldFromEnglish) {
    // Rows: 0 English, 4 German, 24 Chinese (Traditional).
    EXPECT_EQ(i18n::find_language(" EN "), std::optional<usize>(0));
    // A real match on row 0. `language_for` also gives 0 when nothing matches, so callers that
    // must tell the two apart need `find_language`.
    EXPECT_EQ(i18n::find_language("en_GB.UTF-8"), std::optional<usize>(0));
    EXPECT_EQ(i18n::find_language("de_DE.UTF-8"), std::optional<usize>(4));
    EXPECT_EQ(i18n::find_language("zh_Hant_HK"), std::optional<usize>(24));
    // A language's English name isn't a code, and neither is `auto`. For each of these one
    // function says none and the other falls back to English.
    for (const char* none : {"xx", "English", "auto", "", "sr@latin"}) {
        EXPECT_EQ(i18n::find_language(none), std::nullopt) << none;
        EXPECT_EQ(i18n::language_for(none), 0u) << none;
    }
}

// --- The file format -----------------------------------------------------------

TEST(TranslationValue, QuotesAndEscapes) {
    Rig rig;  // the texts come from the Host's allocator
    // `raw` is what follows the equals sign in a translation file. An empty `want` is a valid
    // empty text, unlike nullptr.
    struct Case {
        const char* raw;
        const char* want;  // nullptr: invalid
    };
    const Case cases[] = {
        {R"("Search:")", "Search:"},
        {R"("a \"b\" c")", "a \"b\" c"},
        {R"("a\\b")", "a\\b"},
        {R"("one\ntwo\tthree")", "one\ntwo\tthree"},
        {R"("\u00e9\u00C9")", "\xC3\xA9\xC3\x89"},
        {R"("\U0001F600")", "\xF0\x9F\x98\x80"},
        {R"("\u0041\U00000042")", "AB"},
        {R"("\q")", "\\q"},
        {R"("\u12")", "\\u12"},
        {R"("\u12g4")", "\\u12g4"},
        {R"("\x41\")", nullptr},
        {R"("\uD800")", nullptr},
        {R"("\uDFFF")", nullptr},
        {R"("\U00110000")", nullptr},
        {R"("\U0010FFFF")", "\xF4\x8F\xBF\xBF"},
        {R"("done" and the rest # ignored)", "done"},
        {R"("no end)", nullptr},
        {R"("ends in a backslash\)", nullptr},
        {R"("")", ""},
        {R"('C:\path\n "as is"')", "C:\\path\\n \"as is\""},
        {R"('no end)", nullptr},
        {R"('')", ""},
        {"Buscar", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        std::optional<Text> got = i18n::read_value(c.raw);
        if (c.want == nullptr) {
            EXPECT_FALSE(got) << str(got);
        } else {
            EXPECT_EQ(str(got), c.want);
        }
    }
}

// Keys are looked up by their full name, section and key joined by a dot. The first line with that
// name decides, even if its value turns out to be invalid.
TEST(TranslationFile, LinesSectionsAndTheFirstMatch) {
    Rig rig;  // the texts come from the Host's allocator
    // Mixes line ends, blanks and malformed lines on purpose: a bad line must be skipped without
    // hiding the ones after it.
    const std::string file =
        "# comment = \"not an entry\"\r\n"
        "\n"
        "   plain = \"top level\"   \r\n"
        "no equals sign here\n"
        "\"quoted.key\" = \"quoted\"\n"
        "first = \"one\"\n"
        "first = \"two\"\n"
        "broken = Buscar\n"
        "broken = \"later\"\n"
        "[ menu ]\n"
        "search = \"Suche:\"\n"
        "  # indented comment\n"
        "[pad\n"
        "picker_title = 'Mods'\n"
        "[]\n"
        "bare = \"under an empty section\"\n";
    struct Case {
        const char* key;
        const char* want;  // nullptr: not found
    };
    // `broken` is not found although a valid line follows, because the search ends at the first
    // match. `[pad` opens its section without the closing bracket, and `[]` gives an empty name,
    // so its key is `.bare`. Section names are matched with their case, so `Menu.search` finds
    // nothing.
    const Case cases[] = {
        {"plain", "top level"},
        {"quoted.key", "quoted"},
        {"first", "one"},
        {"broken", nullptr},
        {"menu.search", "Suche:"},
        {"search", nullptr},
        {"Menu.search", nullptr},
        {"pad.picker_title", "Mods"},
        {".bare", "under an empty section"},
        {"comment", nullptr},
        {"no equals sign here", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        std::optional<Text> got = i18n::look_up(file, c.key);
        if (c.want == nullptr) {
            EXPECT_FALSE(got) << str(got);
        } else {
            EXPECT_EQ(str(got), c.want);
        }
    }
}

// --- Translate and its fallbacks -------------------------------------------------

embedded::File file(std::string_view name, std::string_view text) {
    // The result points into the caller's `text`, so the string behind it has to stay alive as
    // long as the file is in use.
    return {name, reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Chooses the menu language through a configuration entry of its own, without a start-up, so one
// test can go through several languages in turn.
void choose(const char* language) {
    std::vector<config::Entry> entries;
    entries.push_back({Text("orvix.language"), Text(language)});
    i18n::choose_language(entries);
}

TEST(Translate, FallsBackToEnglishThenToTheKey) {
    Rig rig;
    // The unquoted `Buscar` is an invalid value. It is there to show that a broken translation
    // falls back in the same way as a missing one.
    const std::string es = "menu.search = Buscar\nmenu.no_matches = \"Sin resultados\"\n";
    const std::string en = "menu.search = \"Search:\"\nmenu.no_matches = \"No matches\"\nonly.english = \"E\"\n";
    // The names are matched without regard to case, and the order of the files doesn't matter:
    // English is in the middle.
    const embedded::File files[] = {file("ES.txt", es), file("en.txt", en), file("ja.txt", "only.english = \"J\"")};
    i18n::set_files_for_tests(files);

    struct Case {
        const char* language;
        const char* key;
        const char* want;
    };
    // The order of fallback is the chosen language, then English, then the key itself, so a caller
    // gets some text to show in each of these rows.
    const Case cases[] = {
        {"es", "menu.no_matches", "Sin resultados"},  // the file's code in another case
        {"es", "menu.search", "Search:"},              // invalid there
        {"es", "only.english", "E"},                   // missing there
        {"es", "nowhere.at_all", "nowhere.at_all"},
        {"ja", "only.english", "E"},       // no menus in that script: English even with a file
        {"de", "menu.search", "Search:"},  // no file at all
        {"en", "nowhere.at_all", "nowhere.at_all"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.key);
        choose(c.language);
        EXPECT_EQ(std::string(i18n::translate(c.key).view()), c.want);
    }
}

TEST(Translate, EmbeddedTextsInTheMenuLanguage) {
    Rig rig;
    rig.start_with("language = \"de-AT\"\n");
    // Looked up as `DE` to show that the code's case doesn't matter here either; the setting
    // `de-AT` leads to the same file.
    std::optional<std::string_view> de = i18n::file_for("DE");
    ASSERT_TRUE(de) << "no German file embedded";
    // Compared with the file's own entry rather than a fixed German text, so a translator can
    // reword it without touching this test.
    EXPECT_EQ(str(i18n::translate("menu.search")), str(i18n::look_up(*de, "menu.search")));
    // Rules out that both sides agree merely because the English text was used.
    EXPECT_NE(std::string(i18n::translate("menu.search").view()), "Search:");
    EXPECT_EQ(std::string(i18n::translate("no.such_key").view()), "no.such_key");
}

// --- Error's localized text ---------------------------------------------------------

TEST(Localized, ErrorsInTheMenuLanguage) {
    Rig rig;
    // Before start-up hands the translations down, a key stands for itself.
    EXPECT_EQ(std::string(Error(Error::Kind::Busy).localized().view()), "error.busy");
    // The detail `abc` is lost here: the key itself serves as the text and has no `{what}` to put
    // it in.
    EXPECT_EQ(std::string(Error::unsupported("abc").localized().view()), "error.unsupported");

    // An empty configuration gives English, and from here on the errors have texts.
    rig.start_with("");
    struct Case {
        Error error;
        const char* want;
    };
    // A kind without a detail gives its text unchanged. An empty detail is still put in, which
    // leaves `File error: ` with its trailing blank.
    const Case cases[] = {
        {Error::unsupported("abc"), "Not supported in this game build yet: abc"},
        {Error(Error::Kind::Busy), "The other mod is busy, try again"},
        {Error(Error::Kind::NoSuchExport), "No such mod (or it isn't running)"},
        {Error::io(""), "File error: "},
        // The text goes in as it is, not searched for placeholders again.
        {Error::failed("{what} and {}"), "Failed: {what} and {}"},
    };
    for (const Case& c : cases) {
        // Labels the row with the error's `display` text, which doesn't depend on the translation
        // being tested.
        SCOPED_TRACE(std::string(c.error.display().view()));
        EXPECT_EQ(std::string(c.error.localized().view()), c.want);
    }

    // The placeholder comes twice and both must be filled; replacing just the first would leave
    // `{what}` in the brackets.
    const std::string de = "error.refused = \"{what}: abgelehnt ({what})\"\n";
    const embedded::File files[] = {file("de.txt", de)};
    i18n::set_files_for_tests(files);
    choose("de");
    EXPECT_EQ(std::string(Error::refused("x").localized().view()), "x: abgelehnt (x)");
    // No English file to fall back on either: the key.
    EXPECT_EQ(std::string(Error(Error::Kind::NotReady).localized().view()), "error.not_ready");
}

// --- Every embedded file ---------------------------------------------------------------

// The keys of every file and their English texts, in the English file's order.
const std::pair<const char*, const char*> kEnglish[] = {
    {"menu.search", "Search:"},
    {"menu.no_matches", "No matches"},
    {"pad.picker_title", "Orvix Mods"},
    {"prompt.ok", "OK"},
    {"prompt.cancel", "Cancel"},
    {"prompt.enter_accepts", "Enter accepts"},
    {"prompt.escape_cancels", "Escape cancels"},
    {"console.title", "Console"},
    {"console.done", "Console: done"},
    {"console.failed", "Console: failed"},
    {"console.command", "console"},
    {"console.result", "{name}: {result}"},
    {"console.result_failed", "{name} failed: {error}"},
    {"runtime.menu_unsupported", "Orvix: the menu can't be shown in this game build"},
    {"error.not_in_game", "Not in the game yet (no player)"},
    {"error.entity_gone", "It no longer exists"},
    {"error.unknown_model", "The game has no such model"},
    {"error.wrong_model_kind", "Wrong kind of model"},
    {"error.model_streaming", "The model is still loading"},
    {"error.model_not_loaded", "The model did not load in time"},
    {"error.unknown_weapon", "The game has no such weapon"},
    {"error.no_inventory", "No inventory"},
    {"error.not_found", "Nothing found"},
    {"error.invalid_argument", "Invalid value: {what}"},
    {"error.refused", "The game refused: {what}"},
    {"error.unsupported", "Not supported in this game build yet: {what}"},
    {"error.io", "File error: {what}"},
    {"error.no_such_export", "No such mod (or it isn't running)"},
    {"error.busy", "The other mod is busy, try again"},
    {"error.not_ready", "Not ready yet"},
    {"error.failed", "Failed: {what}"},
};

// The characters the menu movie's fonts hold.
bool menu_font_covers(u32 c) {
    // Both ends belong to a range, and a single character is written with equal ends. U+017F is
    // covered, for instance, while U+0180 falls into the gap behind it.
    static const std::pair<u32, u32> kRanges[] = {
        {0x0020, 0x007E}, {0x00A0, 0x017F}, {0x0192, 0x0192}, {0x01A0, 0x01A1}, {0x01AF, 0x01B0},
        {0x0218, 0x021B}, {0x02C6, 0x02C7}, {0x02D8, 0x02DD}, {0x0300, 0x0301}, {0x0303, 0x0303},
        {0x0309, 0x0309}, {0x0323, 0x0323}, {0x0384, 0x038A}, {0x038C, 0x038C}, {0x038E, 0x03A1},
        {0x03A3, 0x03CE}, {0x0400, 0x045F}, {0x0490, 0x0491}, {0x1EA0, 0x1EF9}, {0x2010, 0x2027},
        {0x2030, 0x2030}, {0x2039, 0x203A}, {0x20AC, 0x20AC}, {0x20B4, 0x20B4}, {0x20BD, 0x20BD},
        {0x2116, 0x2116}, {0x2122, 0x2122}, {0x2190, 0x2193},
    };
    for (const auto& [lo, hi] : kRanges)
        if (c >= lo && c <= hi) return true;
    return false;
}

// Decodes UTF-8 into character numbers. It doesn't check the encoding, so the text must be valid
// UTF-8, which its caller asserts first.
std::vector<u32> code_points(std::string_view s) {
    std::vector<u32> out;
    for (usize i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length of the sequence: below 0x80 one byte, below 0xE0 two,
        // below 0xF0 three, otherwise four.
        usize n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // The shift keeps the lead byte's payload bits. For C3 A9, n is 2 and the mask 0x1F, which
        // leaves 3; the next byte adds six bits: (3 << 6) | 0x29 = 0xE9.
        u32 c = n == 1 ? b : b & (0x7F >> n);
        // The bound on `i + k` keeps a sequence cut short at the end from being read beyond the
        // text.
        for (usize k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(c);
        i += n;
    }
    return out;
}

// Collects the placeholders with their braces. As a set it ignores order and repetition, so a
// translation may move `{error}` before `{name}` or use one twice.
std::set<std::string> placeholders(std::string_view s) {
    std::set<std::string> out;
    for (usize open = s.find('{'); open != std::string_view::npos; open = s.find('{', open + 1)) {
        usize close = s.find('}', open);
        // With no closing brace after this one, a later opening brace can't have one either.
        if (close == std::string_view::npos) break;
        out.insert(std::string(s.substr(open, close - open + 1)));
    }
    return out;
}

TEST(TranslationFiles, EnglishHoldsEveryKeyInItsGroups) {
    Rig rig;  // the texts come from the Host's allocator
    std::optional<std::string_view> en = i18n::file_for("en");
    ASSERT_TRUE(en);
    i18n::FileEntries entries(*en);
    std::vector<std::string> keys;
    while (entries.next()) keys.push_back(std::string(entries.full_key().view()));
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(keys.size(), std::size(kEnglish));
    for (usize i = 0; i < keys.size(); ++i) {
        // Compared by position, so the order of the keys in the file counts here, not just their
        // presence.
        EXPECT_EQ(keys[i], kEnglish[i].first);
        EXPECT_EQ(str(i18n::look_up(*en, kEnglish[i].first)), kEnglish[i].second);
    }
    // Every kind's key is among them, the error keys after their heading.
    usize heading = en->find("\n# Why something failed (Error::localized).\n");
    ASSERT_NE(heading, std::string_view::npos);
    // Goes through the kinds by number, so a new kind whose key isn't in the English file fails
    // without a change to this test.
    for (usize k = 0; k < Error::kKindCount; ++k) {
        std::string key(Error::translation_key(static_cast<Error::Kind>(k)));
        // The line break before and the ` =` after pin the whole key at the start of a line, so a
        // longer key that begins the same way isn't taken for it.
        usize at = en->find("\n" + key + " =");
        ASSERT_NE(at, std::string_view::npos) << key;
        EXPECT_GT(at, heading) << key;
    }
    // Also fails if the key is absent, because `npos` is larger than any position.
    EXPECT_LT(en->find("\nruntime.menu_unsupported ="), heading);
}

// Checks the embedded files one by one against the language table and the English keys, then
// checks the table against the files found.
TEST(TranslationFiles, EveryFileTranslatesEveryKeyFaithfully) {
    Rig rig;  // the texts come from the Host's allocator
    std::optional<std::string_view> en = i18n::file_for("en");
    ASSERT_TRUE(en);
    // Gathers the codes met in the loop, both to catch a second file for one language and for the
    // reverse check at the end.
    std::set<std::string> codes;
    for (const embedded::File& f : embedded::translations::files()) {
        std::string name(f.name);
        SCOPED_TRACE(name);
        ASSERT_TRUE(name.ends_with(".txt"));
        // Drops the four characters of `.txt`, which the assertion above made sure of: `pt-BR.txt`
        // gives `pt-BR`.
        std::string code = name.substr(0, name.size() - 4);
        std::optional<usize> row = i18n::find_code(code);
        ASSERT_TRUE(row) << "not a language code";
        // Needed besides the lookup, as a code could be found there in another spelling.
        EXPECT_EQ(i18n::kLanguages[*row].code, code) << "codes are written as in the language table";
        EXPECT_TRUE(i18n::kLanguages[*row].menus) << "menus can't be shown in this language";
        EXPECT_TRUE(codes.insert(code).second);
        // Stops the test on invalid text, because `code_points` below relies on a valid encoding.
        ASSERT_TRUE(utf::valid_utf8(f.text()));

        std::vector<std::string> keys;
        i18n::FileEntries entries(f.text());
        while (entries.next()) keys.push_back(std::string(entries.full_key().view()));
        // Sorting brings equal keys together for `adjacent_find`. A repeated key has to be caught
        // here: the set comparison below can't see it, and `look_up` would silently use the first.
        std::vector<std::string> sorted = keys;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a key comes twice";
        std::set<std::string> want;
        for (const auto& [key, text] : kEnglish) want.insert(key);
        // Equal sets rule out both a missing key and one that English doesn't have.
        EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), want);

        for (const auto& [key, english] : kEnglish) {
            SCOPED_TRACE(key);
            std::optional<Text> value = i18n::look_up(f.text(), key);
            // A null value must end the test before the dereference that follows.
            ASSERT_TRUE(value) << "missing or invalid";
            std::string_view v = value->view();
            // An empty text is a valid value, so it would be shown as it is instead of falling
            // back to English.
            EXPECT_FALSE(v.empty());
            // Whoever shows the text fills exactly the English placeholders.
            EXPECT_EQ(placeholders(v), placeholders(english));
            // The product name must survive translation wherever the English text has it.
            if (std::string_view(english).find("Orvix") != std::string_view::npos)
                EXPECT_NE(v.find("Orvix"), std::string_view::npos);
            // A character outside the fonts could not be drawn in the menu, so each one is tested
            // and named in the failure.
            for (u32 c : code_points(v)) EXPECT_TRUE(menu_font_covers(c)) << "U+" << std::hex << c;
        }
    }
    // And the other way round: a language whose menus are shown has its file,
    // or its players would read English without a word said about it.
    for (const i18n::Language& lang : i18n::kLanguages)
        if (lang.menus) EXPECT_TRUE(codes.count(std::string(lang.code))) << lang.code << " has no file";
    // Pins the number of translated languages, English included, so adding or removing a file
    // means changing this count.
    EXPECT_EQ(codes.size(), 21u);
}

// --- The game's own language -----------------------------------------------------

const std::string kTableMissing =
    "language: the game's language table did not show up (another game build?); `orvix.game_language` ignored";
// Expected on the 600th attempt if the settings can't be used by then.
const std::string kSettingsBusy = "language: the game's settings stayed busy; `orvix.game_language` ignored";
const std::string kCodeDiffers = "language: game code differs from the measured build; language switching stays off";
// `{}` is where `not_one_of` puts the value from the setting; the names in brackets are those of
// the simulated game's default list.
const std::string kNotOneOf =
    "language: `{}` is not one of the game's languages (american, french, german, japanese)";

// Fills the name in on a copy. The placeholder must be there, or `replace` would throw for a
// position out of range.
std::string not_one_of(const std::string& name) {
    std::string out = kNotOneOf;
    out.replace(out.find("{}"), 2, name);
    return out;
}

using Lines = std::vector<std::string>;

// Follows one switch from start to end: one attempt hands the game a changed settings block, and
// the next sees the new language running and reports it.
TEST(GameLanguage, SwitchesThroughTheSettingsThenReportsTheGameRunningInIt) {
    Rig rig;
    rig.start("French");
    rig.attempts(1);
    EXPECT_EQ(rig.lines(), Lines{"language: switching to French (fr-FR)"});
    // An assertion, since the recorded call is examined below and must exist.
    ASSERT_EQ(rig.game.applies(), 1);
    EXPECT_EQ(rig.game.last_self(), rig.game.settings());
    // The game's block with the language changed, in a zeroed buffer.
    const u8* block = rig.game.settings() + sim::GameLanguages::kBlock;
    // Rebuilds the buffer the game should have received: the simulated block, zeros up to the full
    // buffer size, and the language number 2 written at byte 1060.
    std::vector<u8> want(block, block + sim::GameLanguages::kBlockSize);
    want.resize(sim::GameLanguages::kBufferSize, 0);
    u32 french = 2;
    std::memcpy(want.data() + 1060, &french, 4);
    EXPECT_EQ(rig.game.last_buffer(), want);

    // The next attempt comes 500 ms later, not sooner, and settles it.
    rig.frame_at(rig.now + 499);
    // The attempt was at 1500 and this frame is at 1999. `frame_at` leaves `now` alone, so the
    // next attempt is at 2000, exactly 500 ms after the first.
    EXPECT_EQ(rig.lines().size(), 1u);
    // Six attempts, of which the first reports and the other five must stay silent and not apply
    // again.
    rig.attempts(6);
    EXPECT_EQ(rig.lines(), (Lines{"language: switching to French (fr-FR)", "language: the game runs in French (fr-FR)"}));
    EXPECT_EQ(rig.game.applies(), 1);
}

// A name has to match as a whole once blanks are trimmed and case is ignored, so `GERMAN.dat`
// fails although it begins with a valid name.
TEST(GameLanguage, TheFirstFourNamesIdentifyALanguageInAnyCase) {
    struct Case {
        const char* setting;
        std::string line;
    };
    // The last two rows show that the message repeats the value as it was set.
    const Case cases[] = {
        {"GERMAN", "language: switching to German (de-DE)"},
        {"german", "language: switching to German (de-DE)"},
        {"de-de", "language: switching to German (de-DE)"},
        {"  De  ", "language: switching to German (de-DE)"},
        {"GERMAN.dat", not_one_of("GERMAN.dat")},
        {"Deutsch", not_one_of("Deutsch")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        Rig rig;
        rig.start(c.setting);
        rig.attempts(1);
        EXPECT_EQ(rig.lines(), Lines{c.line});
    }
}

// When the game already runs in the wanted language there is nothing to apply. Ten attempts give a
// single line, so the step ends after its report.
TEST(GameLanguage, AlreadyInThatLanguage) {
    Rig rig;
    rig.start("en-us");
    rig.attempts(10);
    EXPECT_EQ(rig.lines(), Lines{"language: the game runs in English (en-US)"});
    EXPECT_EQ(rig.game.applies(), 0);
}

// An unknown name is final: the following attempts neither repeat the message nor touch the
// settings.
TEST(GameLanguage, AnUnknownNameListsTheGamesLanguagesOnce) {
    Rig rig;
    rig.start("klingon");
    rig.attempts(10);
    EXPECT_EQ(rig.lines(), Lines{not_one_of("klingon")});
    EXPECT_EQ(rig.game.applies(), 0);
}

// A language marked as foreign to this edition is switched to all the same; the line just says so.
TEST(GameLanguage, ALanguageOfAnotherEditionIsSaidSo) {
    Rig rig;
    rig.start("Japanese");
    rig.attempts(1);
    EXPECT_EQ(rig.lines(), Lines{"language: switching to Japanese (ja-JP), which this edition doesn't offer by itself"});
}

TEST(GameLanguage, WithoutTheSettingNothingIsTouched) {
    // White space around the value is trimmed before it is judged (each "\\t"
    // below is a tab once the quoted value is read).
    for (const char* setting : {"", "AUTO", " auto ", "   ", "\\tAuto\\t", " \\t "}) {
        SCOPED_TRACE(setting);
        Rig rig;
        // With a setting, the altered code would be reported. The silence shows that without one
        // the step doesn't even look at the game's code.
        rig.game.break_code(0);
        rig.start(setting);
        // Goes past the 120 attempts after which a missing table would be reported.
        rig.attempts(150);
        EXPECT_EQ(rig.language_lines(), Lines{});
        EXPECT_EQ(rig.game.applies(), 0);
    }
}

// Alters one code site at a time, so a check that leaves one out is noticed.
TEST(GameLanguage, DifferingCodeIsReportedOnceAndTheSwitchStaysOff) {
    for (int site = 0; site < sim::GameLanguages::kCodeSites; ++site) {
        SCOPED_TRACE(site);
        Rig rig;
        rig.game.break_code(site);
        rig.start("French");
        // The difference is reported once within these attempts. The table then stays out of
        // reach, so the 120th attempt adds the line about the missing table and ends the step.
        rig.attempts(119);
        EXPECT_EQ(rig.lines(), Lines{kCodeDiffers});
        rig.attempts(1);
        EXPECT_EQ(rig.lines(), (Lines{kCodeDiffers, kTableMissing}));
        // Past the limit nothing more is written and the game's settings remain untouched.
        rig.attempts(20);
        EXPECT_EQ(rig.lines().size(), 2u);
        EXPECT_EQ(rig.game.applies(), 0);
    }
}

TEST(GameLanguage, AListThatDoesNotShowUpIsGivenUpOnTheHundredAndTwentiethAttempt) {
    struct Case {
        const char* what;
        std::function<void(sim::GameLanguages&)> spoil;
    };
    // Counts of 0, 3 and 512 are all taken as no list yet. A pointer has to be non-null, aligned
    // and within the address range; the one ending in 4 isn't a multiple of 8.
    const Case cases[] = {
        {"no entries", [](sim::GameLanguages& g) { g.set_count(0); }},
        {"three entries", [](sim::GameLanguages& g) { g.set_count(3); }},
        {"512 entries", [](sim::GameLanguages& g) { g.set_count(512); }},
        {"entries pointer null", [](sim::GameLanguages& g) { g.set_entries_pointer(0); }},
        {"entries pointer unaligned", [](sim::GameLanguages& g) { g.set_entries_pointer(0x7FF0'0000'0004); }},
        {"entries pointer too high", [](sim::GameLanguages& g) { g.set_entries_pointer(0x7FFF'FFFF'0000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        c.spoil(rig.game);
        rig.start("French");
        // One attempt short of the limit, and still nothing in the log: an unusable list may yet
        // become ready.
        rig.attempts(119);
        EXPECT_EQ(rig.lines(), Lines{});
        // The first of these is the 120th attempt and gives up; the other ten show that the
        // message isn't repeated.
        rig.attempts(11);
        EXPECT_EQ(rig.lines(), Lines{kTableMissing});
        EXPECT_EQ(rig.game.applies(), 0);
    }
}

TEST(GameLanguage, AListThatShowsUpLateIsUsed) {
    Rig rig;
    rig.game.set_count(0);
    rig.start("French");
    // Still within the limit of 120, so the step is waiting and not finished.
    rig.attempts(100);
    EXPECT_EQ(rig.lines(), Lines{});
    rig.game.set_list(sim::GameLanguages::default_list());
    // The list is read again on each attempt, so the first one after it appears can already
    // switch.
    rig.attempts(1);
    EXPECT_EQ(rig.lines(), Lines{"language: switching to French (fr-FR)"});
}

TEST(GameLanguage, NamesAreReadAsPrintableAsciiOfAtMostSixtyFourCharacters) {
    Rig rig;
    std::vector<sim::GameLanguages::Language> list = sim::GameLanguages::default_list();
    // Three ways for a name to end early: the 70 letters are cut at 64, the control character ends
    // the second after `ger`, and the first byte outside ASCII ends the third after `japan`.
    list[1].names[0] = std::string(70, 'f');
    list[2].names[0] = "ger\x01man";
    list[3].names[0] = "japan\xC3\xA9se";
    rig.game.set_list(list);
    // An unknown name is used because its message prints the names just as they were read.
    rig.start("nope");
    rig.attempts(1);
    EXPECT_EQ(rig.lines(), Lines{"language: `nope` is not one of the game's languages (american, " +
                                 std::string(64, 'f') + ", ger, japan)"});
}

TEST(GameLanguage, NamesMayStartAtAnyByteButOnlyWithinTheAddressRange) {
    struct Case {
        const char* setting;
        std::string line;
    };
    // German's names are read at their odd addresses; the names whose
    // pointers lie outside the range are read as none.
    const Case cases[] = {
        {"German", "language: switching to German (de-DE)"},
        {"nope", "language: `nope` is not one of the game's languages (american, , german, )"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        Rig rig;
        // The simulated game packs its names as a string table does.
        ASSERT_NE(rig.game.name_pointer(0, 0) % 8, 0u);
        // Guards the premise: if the names happened to be aligned, the test would prove nothing
        // about odd addresses.
        ASSERT_NE(rig.game.name_pointer(2, 1) % 8, 0u);
        // One pointer is too low and the other below is too high. Both names read as empty, which
        // leaves the blanks in the message, yet neither keeps German from being found.
        rig.game.set_name_pointer(1, 0, 0xFFFF);
        rig.game.set_name_pointer(3, 0, 0x7FFF'FFFF'0000);
        rig.start(c.setting);
        rig.attempts(1);
        EXPECT_EQ(rig.lines(), Lines{c.line});
    }
}

// Settings that are busy and settings that don't look as expected are treated alike: the step
// waits for them, and after 600 attempts it gives up with one message.
TEST(GameLanguage, BusySettingsAreWaitedForSixHundredAttempts) {
    struct Case {
        const char* what;
        // Takes the game image as well, because some cases change the functions that the settings'
        // type points to.
        std::function<void(sim::GameLanguages&, sim::GameImage&)> spoil;
    };
    const Case cases[] = {
        {"first busy byte", [](sim::GameLanguages& g, sim::GameImage&) { g.set_busy(0, true); }},
        {"second busy byte", [](sim::GameLanguages& g, sim::GameImage&) { g.set_busy(1, true); }},
        {"no language id", [](sim::GameLanguages& g, sim::GameImage&) { g.set_settings_language(0); }},
        {"no settings object", [](sim::GameLanguages& g, sim::GameImage&) { g.set_settings_pointer(0); }},
        {"settings pointer unaligned",
         [](sim::GameLanguages& g, sim::GameImage&) {
             g.set_settings_pointer(reinterpret_cast<u64>(g.settings()) + 4);
         }},
        {"another type",
         [](sim::GameLanguages& g, sim::GameImage& game) { g.set_type(game.base() + 0x6194CC8); }},
        {"another apply function",
         [](sim::GameLanguages&, sim::GameImage& game) {
             game.put<u64>(sim::GameLanguages::kSettingsType + 64, game.base() + sim::GameLanguages::kApplyBody);
         }},
        {"another data function",
         [](sim::GameLanguages&, sim::GameImage& game) {
             game.put<u64>(sim::GameLanguages::kSettingsType + 72, game.base() + 0x5073A18);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        c.spoil(rig.game, rig.w.game());
        rig.start("French");
        // Nothing is logged up to the 599th attempt. Of the eleven that follow, the first gives up
        // and the rest stay silent.
        rig.attempts(599);
        EXPECT_EQ(rig.lines(), Lines{});
        rig.attempts(11);
        EXPECT_EQ(rig.lines(), Lines{kSettingsBusy});
        EXPECT_EQ(rig.game.applies(), 0);
    }
}

TEST(GameLanguage, SettingsThatFreeUpInTimeAreSwitched) {
    Rig rig;
    rig.game.set_busy(1, true);
    rig.start("German");
    // More than the 120 attempts allowed for the language list, so waiting for the settings must
    // have a count of its own.
    rig.attempts(300);
    EXPECT_EQ(rig.lines(), Lines{});
    rig.game.set_busy(1, false);
    // The first attempt applies the change and the second finds the game running in German.
    rig.attempts(2);
    EXPECT_EQ(rig.lines(), (Lines{"language: switching to German (de-DE)", "language: the game runs in German (de-DE)"}));
}

TEST(GameLanguage, TheCurrentLanguageComesFromTheDefaultWhenNeeded) {
    // The current language counts if the list has it, otherwise the default does. With 9 and 4, 9
    // is unknown, so Japanese decides; with 9 and 8 neither is known and no switch is possible.
    struct Case {
        const char* what;
        u32 current;
        u32 default_id;
        const char* line;
    };
    // The wording depends on the language the game is in: starting from Japanese, it is German
    // that this edition doesn't offer by itself.
    const char* other_edition = "language: switching to German (de-DE), which this edition doesn't offer by itself";
    const char* cannot = "language: can't switch on this game build; `orvix.game_language` ignored";
    // Japanese (another edition) is the current language, or stands in for
    // none or for one the list lacks.
    const Case cases[] = {
        {"current", 4, 1, other_edition},
        {"none yet", 0, 4, other_edition},
        {"unknown", 9, 4, other_edition},
        {"unknown, default known", 9, 1, "language: switching to German (de-DE)"},
        {"neither known", 9, 8, cannot},
        {"none and no default", 0, 8, cannot},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.game.set_current(c.current);
        rig.game.set_default(c.default_id);
        rig.start("German");
        rig.attempts(1);
        EXPECT_EQ(rig.lines(), Lines{c.line});
    }
}

TEST(GameLanguage, SettingsAlreadyNamingTheLanguageGoThroughTheDefault) {
    // The game runs in French while its settings already say German: the
    // block goes to the default language first, then to German.
    Rig rig;
    // The numbers follow the list: 1 is the default, 2 French and 3 German. Applying German at
    // once would leave the settings as they are, so the change has to pass through another
    // language.
    rig.game.set_current(2);
    rig.game.set_settings_language(3);
    rig.game.set_default(1);
    rig.start("German");
    rig.attempts(1);
    // The first call carries the default, 1, although the log line already names German as the
    // goal.
    ASSERT_EQ(rig.game.applies(), 1);
    u32 id;
    std::memcpy(&id, rig.game.last_buffer().data() + 1060, 4);
    EXPECT_EQ(id, 1u);
    // The settings now name another language, so this attempt can apply German, 3, as a real
    // change.
    rig.attempts(1);
    ASSERT_EQ(rig.game.applies(), 2);
    std::memcpy(&id, rig.game.last_buffer().data() + 1060, 4);
    EXPECT_EQ(id, 3u);
    // One attempt reports the language and the others add nothing, so the log holds one line for
    // each of the two applies and one for the result.
    rig.attempts(3);
    EXPECT_EQ(rig.lines(), (Lines{"language: switching to German (de-DE)", "language: switching to German (de-DE)",
                                  "language: the game runs in German (de-DE)"}));
}

}  // namespace
}  // namespace orvix
