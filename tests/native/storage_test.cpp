// The mod's settings store: the saved settings.toml read at start-up with its
// messages, look-ups, changes with the key check, and the saved file's form,
// through whole start-ups and restarts of the simulated game.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "sim/files.h"
#include "tests/native/support.h"

namespace orvix {
namespace {

namespace fs = std::filesystem;
using test::log_lines;

// Saved texts are compared byte for byte, so this has to match what `save()` writes, down to the
// single `\n`. The reader takes it as a comment: after a save and a restart it adds nothing to the
// count of settings.
const std::string kHeader = "# Saved by the mod; read on the next start on top of the other settings. Edit freely.\n";
const std::string kKeyText = "a setting key (letters, digits, `_`, `-`, dots between sections)";

// `n` counts the entries that were taken, not those the file holds: the start-up test saves six
// `key = value` lines, three of them in ignored sections, and expects 3 here.
std::string saved_line(size_t n) {
    return "config: " + std::to_string(n) + " saved setting(s) read from mods\\test-mod\\settings.toml";
}

// Copies keys and values out of the store, so a list taken before a change can be compared with
// one taken after it. The order is kept because the tests check it too.
std::vector<std::pair<std::string, std::string>> pairs(const Vec<config::Entry>& entries) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const config::Entry& e : entries) out.emplace_back(std::string(e.key.view()), std::string(e.value.view()));
    return out;
}

class Storage : public ::testing::Test {
protected:
    // The runtime calls `on_register` during the first frame, not here. The lambda therefore looks
    // at `extra` late, and a test can still fill it in before `start()`.
    void SetUp() override {
        fresh_world();
        mod.on_register = [this](runtime::Registration& reg) {
            reg.add_action("toggle", keys::read_binding("F9").binding,
                           test::action([](runtime::Context&) -> Status { return ok(); }));
            if (extra) extra(reg);
        };
    }

    // A new game folder and the library as freshly mapped, with the test mod.
    void fresh_world() {
        // The old world is gone before the next is built, so the two never exist at once. The link
        // and the mod are then set again, ahead of the first frame that starts the runtime.
        w.reset();
        w.emplace();
        host::set_active_link(&ORVIX_LINK);
        runtime::set_mod_for_tests(&mod.definition);
    }
    void host_text_is(const std::string& text) {
        std::memset(ORVIX_LINK.config_text, 0, sizeof(ORVIX_LINK.config_text));
        std::memcpy(ORVIX_LINK.config_text, text.data(), std::min(text.size(), sizeof(ORVIX_LINK.config_text)));
    }
    fs::path folder() { return w->host().folder(); }
    fs::path saved_path() { return folder() / "mods" / "test-mod" / "settings.toml"; }
    void make_mods_folder() { fs::create_directories(folder() / "mods"); }
    // Makes `mods` as well, so a test that starts from a saved file can save without
    // `make_mods_folder()`. Binary mode keeps `\r\n` as given, and the temporary stream closes at
    // the end of the statement, before the runtime reads the file.
    void write_saved(const std::string& text) {
        fs::create_directories(saved_path().parent_path());
        std::ofstream(saved_path(), std::ios::binary) << text;
    }
    std::string saved_text() { return sim::read_file(saved_path()); }

    // One frame is enough to start the runtime and the mod. `store()` may be used from here on,
    // since it goes through `runtime::running()`.
    std::vector<std::string> start() {
        w->frame();
        EXPECT_NE(runtime::running(), nullptr);
        return log_lines(*w);
    }
    // Another start of the game with the same saved file (a fresh folder).
    std::vector<std::string> restart() {
        // The text has to be copied before `fresh_world()`, after which `saved_path()` points into
        // the new folder. The optional keeps a missing file apart from an empty one. An
        // `orvix.toml` is not carried over.
        std::optional<std::string> kept;
        if (fs::exists(saved_path())) kept = saved_text();
        fresh_world();
        if (kept) write_saved(*kept);
        return start();
    }
    runtime::Storage& store() { return runtime::running()->store; }
    // The "config: ..." lines after the summary.
    std::vector<std::string> config_lines() {
        std::vector<std::string> out;
        for (const std::string& l : log_lines(*w))
            if (l.rfind("config: ", 0) == 0 && l.rfind("config: embedded ", 0) != 0) out.push_back(l);
        return out;
    }

    std::optional<sim::World> w;
    test::TestMod mod;
    std::function<void(runtime::Registration&)> extra;
};

// `Move.Speed` is put in lower case behind `mod.`, giving `mod.move.speed`. On saving, the last
// dot divides it into section `[mod.move]` and key `speed`, and look-ups ignore case.
TEST_F(Storage, ADottedKeyIsSavedUnderItsSectionAndReadBackTheSame) {
    make_mods_folder();
    start();
    ASSERT_TRUE(store().set("Move.Speed", "12.5").ok());
    EXPECT_EQ(pairs(store().saved()), (std::vector<std::pair<std::string, std::string>>{{"mod.move.speed", "12.5"}}));
    ASSERT_TRUE(store().save().ok());
    EXPECT_EQ(saved_text(), kHeader + "[mod.move]\nspeed = \"12.5\"\n");

    std::vector<std::string> lines = restart();
    EXPECT_EQ(test::count(lines, saved_line(1)), 1);
    EXPECT_EQ(pairs(store().saved()), (std::vector<std::pair<std::string, std::string>>{{"mod.move.speed", "12.5"}}));
    EXPECT_EQ(store().look_up("MOVE.speed"), "12.5");
}

TEST_F(Storage, ABadKeyChangesNothing) {
    host_text_is("[mod]\nspeed = 3\n");
    write_saved("[mod]\nfov = 60\n");
    start();
    ASSERT_TRUE(store().set("kept", "1").ok());
    auto saved_before = pairs(store().saved());
    auto entries_before = pairs(store().entries());
    // Some have an empty part: `a..b` has nothing between its dots, `.a` nothing before its dot.
    // The rest hold a space, a slash or a byte outside ASCII.
    for (const char* key : {"a..b", ".a", "a.", "move speed", "", ".", "a/b", "caf\xC3\xA9", "a.b c"}) {
        Status s = store().set(key, "x");
        ASSERT_FALSE(s.ok()) << key;
        EXPECT_EQ(s.error(), Error::invalid_argument(kKeyText)) << key;
        EXPECT_EQ(pairs(store().saved()), saved_before) << key;
        EXPECT_EQ(pairs(store().entries()), entries_before) << key;
    }
    for (const char* key : {"a-b", "A_1.b-2.C", "9"}) EXPECT_TRUE(store().set(key, "y").ok()) << key;
}

// Setting a key takes out its old entry and appends the new one: speed, fov, then `Speed` leaves
// fov, speed. The saved file lists them in that same order.
TEST_F(Storage, TheLastChangeOfAKeyWinsAndMovesToTheEnd) {
    make_mods_folder();
    start();
    ASSERT_TRUE(store().set("speed", "1").ok());
    ASSERT_TRUE(store().set("fov", "60").ok());
    ASSERT_TRUE(store().set("Speed", "2").ok());  // the same key, ignoring case
    EXPECT_EQ(store().look_up("speed"), "2");
    EXPECT_EQ(pairs(store().saved()),
              (std::vector<std::pair<std::string, std::string>>{{"mod.fov", "60"}, {"mod.speed", "2"}}));
    ASSERT_TRUE(store().save().ok());
    EXPECT_EQ(saved_text(), kHeader + "[mod]\nfov = \"60\"\nspeed = \"2\"\n");
}

TEST_F(Storage, ValuesComeBackAfterASaveAndTheNextStart) {
    // Three stages of one value: as set, as the saved line, and as read back. `back` differs from
    // `value` in two rows, the carriage returns and the doubled quotes.
    struct Case {
        std::string value;
        std::string line;  // as saved
        std::string back;  // as read at the next start
    } cases[] = {
        {"a\\b\"c\td\ne", "v = \"a\\\\b\\\"c\\td\\ne\"", "a\\b\"c\td\ne"},
        // There is no escape for a carriage return: it is dropped.
        {"one\r\ntwo\r", "v = \"one\\ntwo\"", "one\ntwo"},
        // Quoted once more than needed, as hand-edited files often are: the reader unwraps it.
        {"\"quoted\"", "v = \"\\\"quoted\\\"\"", "quoted"},
        {"  # not a comment = ", "v = \"  # not a comment = \"", "  # not a comment = "},
        {"", "v = \"\"", ""},
        {"caf\xC3\xA9 \xE2\x9C\x93", "v = \"caf\xC3\xA9 \xE2\x9C\x93\"", "caf\xC3\xA9 \xE2\x9C\x93"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        fresh_world();
        make_mods_folder();
        start();
        ASSERT_TRUE(store().set("v", c.value).ok());
        // Before the save the value is still exact, carriage returns included; what is lost is
        // lost in writing and reading the file.
        EXPECT_EQ(store().look_up("v"), c.value);
        ASSERT_TRUE(store().save().ok());
        EXPECT_EQ(saved_text(), kHeader + "[mod]\n" + c.line + "\n");
        restart();
        EXPECT_TRUE(config_lines() == std::vector<std::string>{saved_line(1)});
        EXPECT_EQ(store().look_up("v"), c.back);
    }
}

TEST_F(Storage, StartUpReadsOnlyModAndKeysSectionsWithEveryMessageInItsPlace) {
    std::ofstream(folder() / "orvix.toml", std::ios::binary) << "bogus = 1\n";
    // `enabled` stands before any header and so counts as `[orvix]`, which is why it is ignored
    // and the mod stays enabled. `not a line` is the sixth line of the text. `fov`, `speed` and
    // `toggle = F11` make up the three settings counted.
    write_saved("enabled = false\n"
                "[keys.extra]\ntoggle = F1\n"
                "[mod.camera]\nfov = 60\n"
                "not a line\n"
                "[mod]\nspeed = 3\n"
                "[keys]\ntoggle = F11\n"
                "[speech]\nsize = 2\n");
    // `Bad` is registered after `toggle`, yet its message comes before the `toggle` line: the
    // binding lines follow the messages of the registration.
    extra = [](runtime::Registration& reg) {
        reg.add_action("Bad", test::action([](runtime::Context&) -> Status { return ok(); }));
    };
    std::vector<std::string> lines = start();
    std::vector<std::string> want = {
        "Orvix 0.2.27-beta.1 running test-mod 1.2.3 (mod 1 of 1); game timestamp 0x6af783d4",
        "config: embedded 0 bytes, orvix.toml read",
        saved_line(3),
        "mod: test-mod 1.2.3",
        "config: unknown setting `orvix.bogus`",
        "config: settings.toml line 6: expected `key = value`",
        "config: settings.toml: section `[orvix]` ignored (only [mod...] and [keys] are read there)",
        "config: settings.toml: section `[keys.extra]` ignored (only [mod...] and [keys] are read there)",
        "config: settings.toml: section `[speech]` ignored (only [mod...] and [keys] are read there)",
        "config: action name `Bad` is not lower-case letters, digits and `_`; not registered",
        "action `toggle` on F11",
    };
    ASSERT_GE(lines.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + want.size()), want);
    EXPECT_TRUE(runtime::running()->settings.enabled);
    EXPECT_EQ(pairs(store().saved()), (std::vector<std::pair<std::string, std::string>>{
                                          {"mod.camera.fov", "60"}, {"mod.speed", "3"}, {"keys.toggle", "F11"}}));
    EXPECT_EQ(store().look_up("camera.fov"), "60");
}

TEST_F(Storage, NoSavedSettingsLineWithoutSavedSettings) {
    struct Case {
        const char* what;
        std::optional<std::string> file;
    } cases[] = {
        {"missing", std::nullopt},
        {"comments only", "# nothing here\n\n   # still nothing\r\n"},
        {"a header without entries", "[mod]\n"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_world();
        if (c.file) write_saved(*c.file);
        start();
        EXPECT_TRUE(config_lines().empty());
        EXPECT_TRUE(store().saved().empty());
    }
}

TEST_F(Storage, SavedValuesWinOverOrvixTomlAndTheHost) {
    // `speed` and `toggle` are set in all three places and `fov` by the host alone. The saved file
    // beats the others, 3 over 2 and 1, while `fov` still falls through to 40.
    host_text_is("[mod]\nspeed = 1\nfov = 40\n[keys]\ntoggle = F6\n");
    std::ofstream(folder() / "orvix.toml", std::ios::binary) << "[mod]\nspeed = 2\n[keys]\ntoggle = F10\n";
    write_saved("[mod]\nspeed = 3\n[keys]\ntoggle = F11\n");
    std::vector<std::string> lines = start();
    EXPECT_EQ(store().look_up("speed"), "3");
    EXPECT_EQ(store().look_up("fov"), "40");
    EXPECT_EQ(test::count(lines, "action `toggle` on F11"), 1);
    // Only what the saved file held is saved again.
    EXPECT_EQ(pairs(store().saved()),
              (std::vector<std::pair<std::string, std::string>>{{"mod.speed", "3"}, {"keys.toggle", "F11"}}));
}

TEST_F(Storage, ASavedKeysEntryIsKeptByTheNextSave) {
    // The text is in the order that `save()` keeps: `move_speed` joins the existing `[mod]`, and
    // `camera.fov` opens a new section after it. `12.00` stays as typed because values are text,
    // not numbers.
    write_saved("[keys]\ntoggle = \"Ctrl+F5\"\n\n[mod]\ninvert_y = \"true\"\n");
    start();
    ASSERT_TRUE(store().set("move_speed", "12.00").ok());
    ASSERT_TRUE(store().set("camera.fov", "60").ok());
    ASSERT_TRUE(store().save().ok());
    EXPECT_EQ(saved_text(), kHeader +
                                "[keys]\ntoggle = \"Ctrl+F5\"\n\n"
                                "[mod]\ninvert_y = \"true\"\nmove_speed = \"12.00\"\n\n"
                                "[mod.camera]\nfov = \"60\"\n");
    EXPECT_EQ(saved_text().find('\r'), std::string::npos);
}

TEST_F(Storage, WithoutTheModsFolderASaveFailsAndKeepsEverythingForTheNext) {
    // A fresh game folder has no `mods`, and a save makes the mod's own folder but not the one
    // above it. The pending change stays in the store, so the second save needs no new `set()`.
    start();
    ASSERT_TRUE(store().set("speed", "4").ok());
    Status s = store().save();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), Error::io("can't create the mod's folder"));
    EXPECT_FALSE(fs::exists(folder() / "mods"));
    EXPECT_EQ(pairs(store().saved()), (std::vector<std::pair<std::string, std::string>>{{"mod.speed", "4"}}));

    make_mods_folder();
    ASSERT_TRUE(store().save().ok());
    EXPECT_EQ(saved_text(), kHeader + "[mod]\nspeed = \"4\"\n");
}

TEST_F(Storage, ASaveOnAFullDiskKeepsTheSavedFileWhole) {
    const std::string file = kHeader + "[mod]\nspeed = \"3\"\nfov = \"70\"\n";
    write_saved(file);
    start();
    ASSERT_TRUE(store().set("speed", "4").ok());
    // Room for a few bytes of the temporary file, not for all of it.
    w->host().set_free_space(8);
    Status s = store().save();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), Error::io("can't write the file"));
    // The temporary file takes the failed write and is removed again, so the settings of the last
    // good save remain.
    EXPECT_EQ(saved_text(), file);
    EXPECT_FALSE(fs::exists(saved_path().string() + ".tmp"));

    // With room again the change the failed save held goes out.
    w->host().set_free_space(-1);
    ASSERT_TRUE(store().save().ok());
    EXPECT_EQ(saved_text(), kHeader + "[mod]\nfov = \"70\"\nspeed = \"4\"\n");
}

TEST_F(Storage, NothingReachesTheDiskBeforeASave) {
    const std::string file = "[mod]\nspeed = 3\r\n";
    write_saved(file);
    uint64_t moves = sim::files::calls().move;
    start();
    ASSERT_TRUE(store().set("speed", "5").ok());
    EXPECT_EQ(saved_text(), file);
    EXPECT_EQ(sim::files::calls().move, moves);
    EXPECT_FALSE(fs::exists(saved_path().string() + ".tmp"));
    ASSERT_TRUE(store().save().ok());
    EXPECT_EQ(sim::files::calls().move, moves + 1);
    EXPECT_FALSE(fs::exists(saved_path().string() + ".tmp"));
}

TEST_F(Storage, InvalidUtf8InTheSavedFileBecomesReplacementCharacters) {
    // The literal is split because `\xFF` followed by `b` would be read as one longer hex escape.
    // The stray byte becomes U+FFFD, `EF BF BD` in UTF-8, and the text around it is kept.
    write_saved("[mod]\nname = \"a\xFF" "b\"\n");
    start();
    EXPECT_EQ(store().look_up("name"), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace orvix
