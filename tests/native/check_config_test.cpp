// tools/check-config as a player runs it over a game folder: the `config:`
// lines it prints are the ones the library logs for the same files, its exit
// status says whether there were any, and the folder is left as it was: the
// player's last orvix.log above all, which the library itself would empty.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A game folder of the test's own, gone afterwards.
class Folder {
public:
    Folder() {
        // mkdtemp replaces the six X's in place and creates the folder, so the pattern has to be a
        // writable string. Two Folders in one test therefore get different roots.
        std::string pattern = (fs::temp_directory_path() / "orvix-check-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
    }
    ~Folder() {
        // With an error code passed in, a failed removal is ignored instead of throwing, which in
        // a destructor would end the whole test run.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }
    // The parent folders come first because a file stream does not create them. Binary mode keeps
    // carriage returns and zero bytes as given, and the unnamed stream is closed at the end of its
    // statement, so the bytes are written out before a later check() starts the program.
    void write(const std::string& relative, const std::string& bytes) const {
        fs::path p = root_ / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // Every file below the folder with its bytes, and every folder.
    std::map<std::string, std::string> contents() const {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(root_)) {
            std::string name = fs::relative(e.path(), root_).string();
            if (e.is_directory()) {
                // The trailing slash keeps folders apart from files, and lets a comparison notice
                // a new folder even when it is empty. The map sorts by name, so the order in which
                // the file system lists entries does not matter.
                out[name + "/"] = "";
            } else {
                std::ifstream in(e.path(), std::ios::binary);
                std::stringstream s;
                s << in.rdbuf();
                out[name] = s.str();
            }
        }
        return out;
    }

private:
    fs::path root_;
};

// What one run left behind. The status stays -1 when the program could not be started or did not
// exit by itself, so it cannot pass for one of the exit codes 0, 1 and 2 the tests expect. The
// output is standard output alone, and config_lines are its lines beginning with "config: ", in
// printed order.
struct Outcome {
    int status = -1;
    std::string output;
    std::vector<std::string> config_lines;
};

// Makes one shell word of an argument. Inside single quotes only the quote itself is special, so
// each one closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the program through the shell and waits for its end. The pipe is read until it is empty
// before pclose, so a long output cannot leave the program stuck on a full pipe.
Outcome check(const std::vector<std::string>& args) {
    std::string command = quoted(ORVIX_CHECK_CONFIG_PROGRAM);
    for (const std::string& a : args) command += " " + quoted(a);
    Outcome run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.output.append(buffer, n);
    // pclose returns a wait status, not the exit code: it must be unpacked before comparing, and
    // an end by a signal becomes -1.
    int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("config: ", 0) == 0) run.config_lines.push_back(line);
    return run;
}

const std::string kSettings = "mods/orvix-free-camera/settings.toml";

// The player's own file of the Wine start-up scenario, cut down to three of
// its faults, byte-order mark and carriage returns kept.
const std::string kThreeFaults =
    "\xEF\xBB\xBF# the player's own settings\r\n"
    "pad_menu_hold_ms = 5000\r\n"
    "pad_menu_chord = View + View\r\n"
    "[Orvix]\r\n"
    "colour = blue\r\n"
    "[keys]\r\n"
    "toggle = Ctrl+Nope\r\n";

TEST(CheckConfig, ThreeFaultsGiveTheThreeLinesTheLibraryLogsAndExitOne) {
    Folder game;
    game.write("orvix.toml", kThreeFaults);
    game.write("orvix.log", "[     0.000] the last run's log\r\n");
    // Taken after both files are written and before the run, so the comparison at the end covers
    // the old log's bytes as well as any file or folder added.
    auto before = game.contents();

    Outcome run = check({game.root().string()});
    EXPECT_EQ(run.status, 1) << run.output;
    // Comparing whole vectors fixes the order and the number of lines, so an extra or repeated
    // warning fails too.
    EXPECT_EQ(run.config_lines, (std::vector<std::string>{
                                    "config: bad value for `orvix.pad_menu_chord`: View + View (a button is named twice)",
                                    "config: unknown setting `orvix.colour`",
                                    "config: `keys.toggle` = Ctrl+Nope: unknown key name; keeping the default",
                                }))
        << run.output;
    // What the mod starts with: the good value taken, the bad ones at their defaults.
    EXPECT_NE(run.output.find("\npad_menu_hold_ms = 5000\n"), std::string::npos) << run.output;
    // The line breaks on both sides make the search match a whole line, not the tail of a longer
    // name or the start of a longer value.
    EXPECT_NE(run.output.find("\npad_menu_chord = \"View + DPadDown\"\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\ntoggle = \"F9\"\n"), std::string::npos) << run.output;
    EXPECT_EQ(game.contents(), before);
}

TEST(CheckConfig, ACleanFolderExitsZeroAndShowsTheSettings) {
    Folder game;
    // The keys are written in lower case here and expected back as Ctrl+F9, so the output shows
    // the parsed binding, not a copy of the text.
    game.write("orvix.toml", "[orvix]\npad_menu_hold_ms = 800\n[keys]\ntoggle = ctrl+f9, F10\n");
    game.write(kSettings, "# Saved by the mod\n[mod]\nmove_speed = \"12.00\"\nhide_hud = \"true\"\n");
    Outcome run = check({game.root().string()});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.config_lines.empty()) << run.output;
    for (const char* want : {"\npad_menu_hold_ms = 800\n", "\ntoggle = \"Ctrl+F9, F10\"\n", "\nmove_speed = \"12.00\"\n",
                             "\nhide_hud = \"true\"\n", "2 saved setting(s)"})
        EXPECT_NE(run.output.find(want), std::string::npos) << want << "\n" << run.output;

    // Having no files at all is no fault: the status is 0 and nothing gets created.
    Folder empty;
    run = check({empty.root().string()});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.config_lines.empty()) << run.output;
    EXPECT_NE(run.output.find("# orvix.toml: not found"), std::string::npos) << run.output;
    EXPECT_TRUE(empty.contents().empty());
}

// A file as the library reads it: bytes that are not UTF-8, a missing file,
// and the 64 KiB limit of orvix.toml.
TEST(CheckConfig, FilesReadAsTheLibraryReadsThem) {
    std::string padded_fault = "colour = blue\n";
    // The fault takes 14 bytes, then come 65521 number signs and a line break, 65536 in all. The
    // padding is a comment, so the fault at the top is the only thing to report, and its line
    // shows whether the file was read.
    padded_fault += std::string(65536 - padded_fault.size() - 1, '#') + "\n";
    ASSERT_EQ(padded_fault.size(), 65536u);
    struct Case {
        const char* what;
        std::string orvix_toml;  // empty: no file
        std::string settings_toml;
        std::vector<std::string> lines;
    };
    // In the third case the file has 65537 bytes and is dropped whole, not cut at the limit, so
    // even the fault in its first line goes unreported. In the fourth, the key above any header
    // counts as part of `[orvix]`.
    const Case cases[] = {
        {"a byte that is not UTF-8 reads as U+FFFD",
         "pad_menu_chord = View+\xFF\n",
         "",
         {"config: bad value for `orvix.pad_menu_chord`: View+\xEF\xBF\xBD (unknown button (use A B X Y LB RB L3 R3 "
          "View Menu DPadUp/Down/Left/Right))"}},
        {"an orvix.toml of exactly 65536 bytes is read", padded_fault, "", {"config: unknown setting `orvix.colour`"}},
        {"one byte more and it counts as not found", padded_fault + "#", "", {}},
        {"no orvix.toml, and a saved file with a section it may not hold",
         "",
         "enabled = false\n[mod]\nmove_speed = 3\n",
         {"config: settings.toml: section `[orvix]` ignored (only [mod...] and [keys] are read there)"}},
        {"a saved file with a broken line", "", "[mod]\nmove_speed = \"8\n",
         {"config: settings.toml line 2: string without a closing `\\\"`"}},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so that no file of the case before is still there.
        Folder game;
        if (!c.orvix_toml.empty()) game.write("orvix.toml", c.orvix_toml);
        if (!c.settings_toml.empty()) game.write(kSettings, c.settings_toml);
        Outcome run = check({game.root().string()});
        EXPECT_EQ(run.config_lines, c.lines) << c.what << "\n" << run.output;
        EXPECT_EQ(run.status, c.lines.empty() ? 0 : 1) << c.what;
    }
}

TEST(CheckConfig, FilesGivenByNameAndTheHostsText) {
    Folder game;
    Folder elsewhere;
    elsewhere.write("mine.toml", "[keys]\nanother_mods_action = F5\n");
    elsewhere.write("saved.toml", "[mod.deeper]\nx = 1\n[extra]\ny = 2\n");
    // The zero byte is added as a separate character because a literal passed as a C string would
    // end there. The text behind it would be an unknown setting if it were read; no line is
    // expected for it, so reading stops at the zero.
    elsewhere.write("host.txt", std::string("model_wait_ms = 60001\n") + '\0' + "after the end = 1\n");
    std::vector<std::string> args = {game.root().string(), "--orvix-toml", (elsewhere.root() / "mine.toml").string(),
                                     "--settings-toml", (elsewhere.root() / "saved.toml").string(), "--host-text",
                                     (elsewhere.root() / "host.txt").string()};
    Outcome run = check(args);
    EXPECT_EQ(run.status, 1);
    // The host's text is reported first, then the saved settings, then the keys. `[mod.deeper]`
    // passes as one of the `[mod...]` sections and gives no line.
    EXPECT_EQ(run.config_lines, (std::vector<std::string>{
                                    "config: bad value for `orvix.model_wait_ms`: 60001",
                                    "config: settings.toml: section `[extra]` ignored (only [mod...] and [keys] are read there)",
                                    "config: `keys.another_mods_action`: no action has that name",
                                }))
        << run.output;

    // With other mods loaded the same file may name their Actions.
    args.push_back("--mods");
    args.push_back("3");
    run = check(args);
    // Only the line about the unknown action goes away; the other two faults do not depend on the
    // number of mods.
    EXPECT_EQ(run.config_lines, (std::vector<std::string>{
                                    "config: bad value for `orvix.model_wait_ms`: 60001",
                                    "config: settings.toml: section `[extra]` ignored (only [mod...] and [keys] are read there)",
                                }))
        << run.output;
    // Several mods log under mods\: the checker makes no folder for it.
    EXPECT_TRUE(game.contents().empty());
}

TEST(CheckConfig, AModSwitchedOffLogsNoWarning) {
    Folder game;
    // The second line would be reported as an unknown setting, with status 1, if the mod were
    // enabled.
    game.write("orvix.toml", "enabled = false\ncolour = blue\n");
    Outcome run = check({game.root().string()});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.config_lines.empty()) << run.output;
    EXPECT_NE(run.output.find("orvix.enabled = false: not running any actions"), std::string::npos) << run.output;
}

TEST(CheckConfig, WhatTheCameraMakesOfItsValuesIsShown) {
    Folder game;
    game.write("orvix.toml", "[mod]\nmove_speed = 200\ninvert_y = maybe\npad_combo = LB\nmove_sped = 3\n");
    Outcome run = check({game.root().string()});
    // The camera reads its own settings without a word in the log.
    EXPECT_EQ(run.status, 0) << run.output;
    // Each pattern starts at a line's beginning but is open at its end, since the note after the
    // value goes on. The number is pulled to the nearest bound, 200 to 50.00, while the unknown
    // word and the single button give "false" and "None".
    for (const char* want : {"\nmove_speed = \"50.00\"  # written \"200\": outside 1 to 50",
                             "\ninvert_y = \"false\"  # written \"maybe\": not one of",
                             "\npad_combo = \"None\"  # written \"LB\": not two or more", "`mod.move_sped` is not a setting"})
        EXPECT_NE(run.output.find(want), std::string::npos) << want << "\n" << run.output;
}

// Status 2 keeps a run that could not be carried out apart from status 1, which means faults were
// found in the files.
TEST(CheckConfig, AWrongCommandLineExitsTwo) {
    Folder game;
    EXPECT_EQ(check({(game.root() / "nothing-here").string()}).status, 2);
    EXPECT_EQ(check({game.root().string(), "--mods", "0"}).status, 2);
    EXPECT_EQ(check({game.root().string(), "--colour"}).status, 2);
    // Asking for help needs no folder and counts as success.
    EXPECT_EQ(check({"--help"}).status, 0);
}

}  // namespace
