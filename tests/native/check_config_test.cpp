// tools/check-config as a player runs it over a game folder: the `config:`
// lines it prints are the ones the library logs for the same files, each with
// the file and line it comes from; what the library passes over without a
// word (the camera's values, a key given twice, a value the saved settings
// override, a language that names none, bytes that are not UTF-8, a file it
// does not read) is a problem of its own; its first line counts them and its
// exit status says whether there were any; and the folder is left as it was:
// the player's last orvix.log above all, which the library itself would empty.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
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
    // Makes a fresh, empty directory under the system's temporary folder, so two Folders in one
    // test never share files. The object then owns that directory until it is destroyed.
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "orvix-check-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place and returns the same buffer, so the
        // pattern has to be a writable string that outlives the call, not a literal or a
        // temporary.
        root_ = mkdtemp(pattern.data());
    }
    ~Folder() {
        // The overload that takes an error_code reports a failed removal instead of throwing. An
        // exception leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }
    // Creates the parent folders first, so a nested path such as kSettings can be written into an
    // empty folder. A file already there is replaced. The bytes go out unchanged: binary mode
    // keeps "\r\n", and a string is written by its length, so a NUL inside it does not cut it
    // short.
    void write(const std::string& relative, const std::string& bytes) const {
        fs::path p = root_ / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // Every file below the folder with its bytes, and every folder.
    std::map<std::string, std::string> contents() const {
        // The map sorts by name, so two snapshots compare equal whatever order the directory
        // iterator gives. Paths are relative to the root, which keeps the temporary directory's
        // random name out of them.
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(root_)) {
            std::string name = fs::relative(e.path(), root_).string();
            if (e.is_directory()) {
                // A folder gets an entry of its own, its name ending in "/" and its text empty.
                // Without it, a run that only created an empty "mods" folder would leave the
                // snapshot unchanged and go unnoticed.
                out[name + "/"] = "";
            } else {
                std::ifstream in(e.path(), std::ios::binary);
                std::stringstream s;
                // For an empty file this copies nothing and sets the fail bit on s, yet s.str()
                // still gives the empty text, which is the right content.
                s << in.rdbuf();
                out[name] = s.str();
            }
        }
        return out;
    }

private:
    fs::path root_;
};

// What one run of the program gave: its exit status, its whole standard output, that output split
// into lines, and those lines that begin with "config: ", in the order printed. The status stays
// -1 when the program could not be started or did not exit normally, a value no test expects.
struct Outcome {
    int status = -1;
    std::string output;
    std::vector<std::string> lines;
    std::vector<std::string> config_lines;

    // Compares whole lines, so extra words at the end of a line make it a different one; has_start
    // is the looser check.
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    bool has_start(const std::string& start) const {
        for (const std::string& l : lines)
            if (l.rfind(start, 0) == 0) return true;
        return false;
    }
    // The indented lines that explain the problem on `line`.
    std::vector<std::string> details(const std::string& line) const {
        // Finds the first line equal to `line` and gathers the lines right after it that start
        // with two spaces, stopping at the first that does not. An empty result therefore means
        // the line is there and has no explanation.
        std::vector<std::string> out;
        auto at = std::find(lines.begin(), lines.end(), line);
        // A missing line gives one made-up entry rather than an empty list. Otherwise a test
        // expecting no details would pass although the problem was never printed.
        if (at == lines.end()) return {"(no line " + line + ")"};
        for (++at; at != lines.end() && at->rfind("  ", 0) == 0; ++at) out.push_back(*at);
        return out;
    }
    std::string first_line() const { return lines.empty() ? std::string() : lines[0]; }
};

// Puts an argument in single quotes for the shell, where nothing but the quote itself is special.
// Each quote inside closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string quoted(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the checker through the shell that popen starts, with every argument quoted, and collects
// its standard output. Standard error is not captured, so text printed there never reaches the
// Outcome.
Outcome check(const std::vector<std::string>& args) {
    std::string command = quoted(ORVIX_CHECK_CONFIG_PROGRAM);
    for (const std::string& a : args) command += " " + quoted(a);
    Outcome run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.output.append(buffer, n);
    // pclose waits for the child and returns a wait status, not an exit code, so it has to be
    // unpacked. It comes after the loop has read to the end of the output, since the pipe is gone
    // afterwards. A shell that cannot find the program exits with 127, which also matches none of
    // the expected statuses.
    int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        run.lines.push_back(line);
        // Only lines with "config: " at their very start are taken. The indented explanations, the
        // "# note: " lines and the count on the first line stay out, so config_lines can be
        // compared directly with what the log would hold.
        if (line.rfind("config: ", 0) == 0) run.config_lines.push_back(line);
    }
    return run;
}

const char* const kNoProblems = "# No problems: the mod takes every setting as written.";
// The singular heading, for exactly one problem. Tests with more spell out their own count with
// "problems", so a comparison with this text also proves that nothing else was counted.
const char* const kOneProblem =
    "# 1 problem with these settings (the game's log shows only the `config:` lines among them):";

// Relative to the game folder and with forward slashes, for writing the file. The checker prints
// the same path with backslashes, which is why the expected messages spell it differently.
const std::string kSettings = "mods/orvix-free-camera/settings.toml";

// The files of a game folder (an empty text: no file), the Host's text (empty:
// none given) and more options.
struct Files {
    std::string orvix_toml;
    std::string settings_toml;
    std::string host_text;
    // Goes at the end of the command line. A case that leaves this member out of its braces gets
    // an empty list.
    std::vector<std::string> options;
};

// A game folder with those files, and the command line that checks it.
class Checked {
public:
    // args_ starts with the path of game, and members are initialised in the order they are
    // declared, so game has to stay declared above args_. The arguments end up as the folder, then
    // --host-text with its file if there is one, then the options.
    explicit Checked(const Files& files) : args_{game.root().string()} {
        if (!files.orvix_toml.empty()) game.write("orvix.toml", files.orvix_toml);
        if (!files.settings_toml.empty()) game.write(kSettings, files.settings_toml);
        if (!files.host_text.empty()) {
            // The Host's text goes into a second folder, so a snapshot of game holds just the
            // files the mod itself would find there.
            elsewhere_.write("host.txt", files.host_text);
            args_.push_back("--host-text");
            args_.push_back((elsewhere_.root() / "host.txt").string());
        }
        args_.insert(args_.end(), files.options.begin(), files.options.end());
    }
    Outcome run() const { return check(args_); }

    Folder game;

private:
    Folder elsewhere_;
    std::vector<std::string> args_;
};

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
    // Taken once both files are in place and before the run, so the later comparison covers the
    // log's text as well as the settings.
    auto before = game.contents();

    Outcome run = check({game.root().string()});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.config_lines, (std::vector<std::string>{
                                    "config: bad value for `orvix.pad_menu_chord`: View + View (a button is named twice)",
                                    "config: unknown setting `orvix.colour`",
                                    "config: `keys.toggle` = Ctrl+Nope: unknown key name; keeping the default",
                                }))
        << run.output;
    // What the mod starts with: the good value taken, the bad ones at their defaults.
    EXPECT_NE(run.output.find("\npad_menu_hold_ms = 5000\n"), std::string::npos) << run.output;
    // The newline on each side of the searched text pins a whole line of the list. A longer value
    // or a trailing remark would not match.
    EXPECT_NE(run.output.find("\npad_menu_chord = \"View + DPadDown\"\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\ntoggle = \"F9\"\n"), std::string::npos) << run.output;
    EXPECT_EQ(game.contents(), before);

    // Each with where it stands and what the setting takes.
    EXPECT_EQ(run.first_line(),
              "# 3 problems with these settings (the game's log shows only the `config:` lines among them):");
    EXPECT_EQ(run.details("config: bad value for `orvix.pad_menu_chord`: View + View (a button is named twice)"),
              (std::vector<std::string>{"  orvix.toml line 3: pad_menu_chord: two or more different buttons joined "
                                        "by +; the default View + DPadDown stays"}));
    EXPECT_EQ(run.details("config: unknown setting `orvix.colour`"),
              (std::vector<std::string>{"  orvix.toml line 5: [orvix] has enabled, log_file, model_wait_ms, update, "
                                        "profile_ms, profile_actions, pad_menu, pad_menu_hold_ms, pad_menu_chord, "
                                        "game_language, runtime and language"}));
    EXPECT_EQ(run.details("config: `keys.toggle` = Ctrl+Nope: unknown key name; keeping the default"),
              (std::vector<std::string>{"  orvix.toml line 7: toggle keeps its default, F9"}));
}

TEST(CheckConfig, ACleanFolderExitsZeroAndShowsTheSettings) {
    Folder game;
    // The binding is written in lower case on purpose. It has to be accepted without a problem and
    // shown in its normal spelling, so "ctrl+f9, F10" is listed as "Ctrl+F9, F10".
    game.write("orvix.toml", "[orvix]\npad_menu_hold_ms = 800\n[keys]\ntoggle = ctrl+f9, F10\n");
    // The two keys under [mod] are what "2 saved setting(s)" counts further down.
    game.write(kSettings, "# Saved by the mod\n[mod]\nmove_speed = \"12.00\"\nhide_hud = \"true\"\n");
    Outcome run = check({game.root().string()});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.first_line(), kNoProblems) << run.output;
    EXPECT_TRUE(run.config_lines.empty()) << run.output;
    for (const char* want : {"\npad_menu_hold_ms = 800\n", "\ntoggle = \"Ctrl+F9, F10\"\n", "\nmove_speed = \"12.00\"\n",
                             "\nhide_hud = \"true\"\n", "2 saved setting(s)"})
        EXPECT_NE(run.output.find(want), std::string::npos) << want << "\n" << run.output;

    // With neither file present there is nothing to complain of: the run still exits 0, says that
    // orvix.toml was not found, and creates neither file nor folder.
    Folder empty;
    run = check({empty.root().string()});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.first_line(), kNoProblems) << run.output;
    EXPECT_TRUE(run.config_lines.empty()) << run.output;
    EXPECT_NE(run.output.find("# orvix.toml: not found"), std::string::npos) << run.output;
    EXPECT_TRUE(empty.contents().empty());
}

TEST(CheckConfig, TheExampleSettingsOfTheDocumentsHaveNoProblem) {
    std::ifstream in(std::string(ORVIX_SOURCE_DIR) + "/docs/orvix.toml", std::ios::binary);
    std::stringstream example;
    example << in.rdbuf();
    // If the example could not be opened, its text would be empty and an empty orvix.toml would
    // pass every check below. Stopping here keeps the test from succeeding without having looked
    // at the example.
    ASSERT_FALSE(example.str().empty());
    Folder game;
    game.write("orvix.toml", example.str());
    auto before = game.contents();
    Outcome run = check({game.root().string()});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.first_line(), kNoProblems) << run.output;
    // Notes change neither the first line nor the exit status, so the checks above would let one
    // through. The example has to be free of them too.
    EXPECT_FALSE(run.has_start("# note: ")) << run.output;
    EXPECT_EQ(game.contents(), before);
}

// A file as the library reads it: bytes that are not UTF-8, a missing file,
// and the 64 KiB limit of orvix.toml.
TEST(CheckConfig, FilesReadAsTheLibraryReadsThem) {
    // The fault comes first and one long comment fills the rest: 14 bytes of setting, 65521 '#'
    // and a newline make 65536. The fault is thus reported only if the file is read, which tells
    // the file at the limit from the one a byte longer.
    std::string padded_fault = "colour = blue\n";
    padded_fault += std::string(65536 - padded_fault.size() - 1, '#') + "\n";
    ASSERT_EQ(padded_fault.size(), 65536u);
    struct Case {
        const char* what;
        std::string orvix_toml;  // empty: no file
        std::string settings_toml;
        std::vector<std::string> lines;
        // A line of the checker's own that must be there.
        std::string own = "";
    };
    // The `lines` of a case are all the `config:` lines expected, in order, so an unexpected extra
    // one fails it too. In the case without orvix.toml, `enabled = false` stands above any header
    // and so belongs to [orvix]. The saved file may not hold that section, so the line is ignored
    // with a warning and the mod is not switched off.
    const Case cases[] = {
        {"a byte that is not UTF-8 reads as U+FFFD",
         "pad_menu_chord = View+\xFF\n",
         "",
         {"config: bad value for `orvix.pad_menu_chord`: View+\xEF\xBF\xBD (unknown button (use A B X Y LB RB L3 R3 "
          "View Menu DPadUp/Down/Left/Right))"},
         "  orvix.toml line 1: the byte FF is not UTF-8, and the mod reads it as U+FFFD: pad_menu_chord = View+<FF>"},
        {"an orvix.toml of exactly 65536 bytes is read", padded_fault, "", {"config: unknown setting `orvix.colour`"}},
        // The log says nothing of it, so the checker does.
        {"one byte more and it counts as not found",
         padded_fault + "#",
         "",
         {},
         "orvix.toml: 65537 bytes, over the 65536 the mod reads: it counts as not found, and none of its settings is "
         "used"},
        {"no orvix.toml, and a saved file with a section it may not hold",
         "",
         "enabled = false\n[mod]\nmove_speed = 3\n",
         {"config: settings.toml: section `[orvix]` ignored (only [mod...] and [keys] are read there)"}},
        {"a saved file with a broken line", "", "[mod]\nmove_speed = \"8\n",
         {"config: settings.toml line 2: string without a closing `\\\"`"}},
    };
    for (const Case& c : cases) {
        Folder game;
        // An empty text leaves the file out instead of writing an empty one, so the case really
        // runs without it.
        if (!c.orvix_toml.empty()) game.write("orvix.toml", c.orvix_toml);
        if (!c.settings_toml.empty()) game.write(kSettings, c.settings_toml);
        Outcome run = check({game.root().string()});
        EXPECT_EQ(run.config_lines, c.lines) << c.what << "\n" << run.output;
        // Either kind of finding makes the status 1: a line the log would show, or one only the
        // checker prints.
        EXPECT_EQ(run.status, c.lines.empty() && c.own.empty() ? 0 : 1) << c.what;
        if (!c.own.empty()) EXPECT_TRUE(run.has(c.own)) << c.what << "\n" << run.output;
    }
}

TEST(CheckConfig, FilesGivenByNameAndTheHostsText) {
    Folder game;
    Folder elsewhere;
    elsewhere.write("mine.toml", "[keys]\nanother_mods_action = F5\n");
    // Shows both sides of the rule for saved files: [mod.deeper] is accepted as a kind of [mod]
    // section, while [extra] gives the warning.
    elsewhere.write("saved.toml", "[mod.deeper]\nx = 1\n[extra]\ny = 2\n");
    // The NUL is joined on as a character because a literal holding it would be cut off there when
    // turned into a string. The setting after it is unknown, yet no line about it is expected
    // below: the Host's text ends at its first NUL.
    elsewhere.write("host.txt", std::string("model_wait_ms = 60001\n") + '\0' + "after the end = 1\n");
    std::vector<std::string> args = {game.root().string(), "--orvix-toml", (elsewhere.root() / "mine.toml").string(),
                                     "--settings-toml", (elsewhere.root() / "saved.toml").string(), "--host-text",
                                     (elsewhere.root() / "host.txt").string()};
    Outcome run = check(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.config_lines, (std::vector<std::string>{
                                    "config: bad value for `orvix.model_wait_ms`: 60001",
                                    "config: settings.toml: section `[extra]` ignored (only [mod...] and [keys] are read there)",
                                    "config: `keys.another_mods_action`: no action has that name",
                                }))
        << run.output;

    // With other mods loaded the same file may name their Actions.
    args.push_back("--mods");
    // Three mods loaded instead of one. Only the line about `another_mods_action` goes away, since
    // another mod may own that Action; the other two faults do not depend on how many mods there
    // are.
    args.push_back("3");
    run = check(args);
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
    // Here `colour` would be an unknown setting, as other tests show, but with `enabled = false`
    // it goes unmentioned and the status stays 0.
    game.write("orvix.toml", "enabled = false\ncolour = blue\n");
    Outcome run = check({game.root().string()});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.first_line(),
              "# No problems: orvix.enabled = false switches the mod off, and it reads no other setting.");
    EXPECT_TRUE(run.config_lines.empty()) << run.output;
    EXPECT_NE(run.output.find("orvix.enabled = false: not running any actions"), std::string::npos) << run.output;
}

TEST(CheckConfig, WhatTheCameraMakesOfItsValuesIsShown) {
    Folder game;
    // Shows the different outcomes for a [mod] value: a number out of range is moved to the
    // nearest limit, so 200 becomes 50.00, a switch that cannot be read falls back to its default,
    // and a combo of one button becomes None. The misspelt key changes nothing and is reported by
    // name.
    game.write("orvix.toml", "[mod]\nmove_speed = 200\ninvert_y = maybe\npad_combo = LB\nmove_sped = 3\n");
    Outcome run = check({game.root().string()});
    // The camera reads its own settings without a word in the log: each is
    // a problem of the checker's own, and its line of the list says it too.
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.config_lines.empty()) << run.output;
    EXPECT_EQ(run.first_line(),
              "# 4 problems with these settings (the game's log shows only the `config:` lines among them):");
    // The first three texts start with a newline but end in mid-line, because the checker adds its
    // reason after the value. They pin the value taken and the start of that reason, not the full
    // wording.
    for (const char* want : {"\nmove_speed = \"50.00\"  # written \"200\": outside 1 to 50",
                             "\ninvert_y = \"false\"  # written \"maybe\": not one of",
                             "\npad_combo = \"None\"  # written \"LB\": not two or more", "`mod.move_sped` is not a setting"})
        EXPECT_NE(run.output.find(want), std::string::npos) << want << "\n" << run.output;
}

// Each of these the game's log says nothing of: one problem, the first line
// counts it, the exit status is 1, and the folder stays as it was.
TEST(CheckConfig, WhatTheModTakesWithoutAWordIsAProblem) {
    // The setting inside is valid, so the size is the only thing that can be reported. One byte
    // over the limit is enough for the whole file to be left unused.
    std::string big = "[mod]\nmove_speed = 3\n";
    big += std::string(65537 - big.size() - 1, '#') + "\n";
    ASSERT_EQ(big.size(), 65537u);
    std::string big_saved = "[mod]\n";
    // The saved file has a far higher limit, 16777216 bytes or 16 MiB, and this text is padded
    // with a comment to one byte more.
    big_saved += std::string(16777217 - big_saved.size() - 1, '#') + "\n";
    ASSERT_EQ(big_saved.size(), 16777217u);
    // Shared by the cases with an unknown [mod] key and with a key in a dotted section. A setting
    // added to the camera has to be added here too, in the order the checker prints them.
    const std::string kCameraKeys =
        "  the camera's settings are pad_combo, move_speed, slow_mult, fast_mult, look_sens, mouse_sens, smoothing, "
        "deadzone, default_fov, invert_y, mouse_look, freeze_player, follow_player, hide_hud and hud_toasts";
    // The 29 codes listed here are the 29 that the language messages count, so the list and that
    // number change together.
    const std::string kLanguageCodes =
        "  the codes: en, es, pt-BR, fr, de, it, ru, pl, tr, uk, nl, cs, sv, da, nb, fi, ro, hu, el, id, vi, ja, ko, "
        "zh-CN, zh-TW, th, hi, ar, he; a locale name such as de_DE.UTF-8 or zh_Hant_TW counts as its language";
    struct Case {
        const char* what;
        Files files;
        std::string head;
        std::vector<std::string> details;
    };
    const Case cases[] = {
        {"an orvix.toml over the limit", {big, "", ""},
         "orvix.toml: 65537 bytes, over the 65536 the mod reads: it counts as not found, and none of its settings is "
         "used",
         {}},
        {"a saved settings.toml over its limit", {"", big_saved, ""},
         "mods\\orvix-free-camera\\settings.toml: 16777217 bytes, over the 16777216 the mod reads: none of its saved "
         "settings is used",
         {}},
        {"a [mod] value that is not a number", {"", "[mod]\nmove_speed = \"fast\"\n", ""},
         "mods\\orvix-free-camera\\settings.toml line 2: `mod.move_speed` = fast: not a number, so the default 8.00 "
         "stays",
         {}},
        {"a [mod] number out of range", {"[mod]\nmove_speed = 200\n", "", ""},
         "orvix.toml line 2: `mod.move_speed` = 200: outside 1 to 50, so the camera takes 50.00", {}},
        {"a [mod] switch that is none", {"[mod]\n\ninvert_y = maybe\n", "", ""},
         "orvix.toml line 3: `mod.invert_y` = maybe: not one of true/false, yes/no, on/off, 1/0, so the default false "
         "stays",
         {}},
        {"a combo naming no button", {"[mod]\npad_combo = LB+Foo\n", "", ""},
         "orvix.toml line 2: `mod.pad_combo` = LB+Foo: `Foo` names no button, so the camera has no controller toggle",
         {"  the buttons: View (Back, Select, Share, Create), Menu (Start, Options), DPadUp (Up, DUp), DPadDown (Down, "
          "DDown), DPadLeft (Left, DLeft), DPadRight (Right, DRight), LB (L1), RB (R1), L3 (LS, LeftThumb, "
          "LeftStick), R3 (RS, RightThumb, RightStick), A (Cross), B (Circle), X (Square), Y (Triangle); or None for "
          "no combo"}},
        {"a combo of one button", {"[mod]\npad_combo = LB\n", "", ""},
         "orvix.toml line 2: `mod.pad_combo` = LB: not two or more buttons joined by +, so the camera has no "
         "controller toggle",
         {}},
        {"a combo naming a button twice", {"[mod]\npad_combo = LB + L1\n", "", ""},
         "orvix.toml line 2: `mod.pad_combo` = LB + L1: `L1` names a button a second time, so the camera has no "
         "controller toggle",
         {}},
        {"an unknown [mod] key", {"[mod]\nmove_sped = 3\n", "", ""},
         "orvix.toml line 2: `mod.move_sped` is not a setting of this mod: it is ignored",
         {kCameraKeys}},
        {"a key of a dotted [mod] section", {"", "[mod.deeper]\nx = 1\n", ""},
         "mods\\orvix-free-camera\\settings.toml line 2: `mod.deeper.x` is not a setting of this mod: it is ignored",
         {kCameraKeys}},
        {"a key given twice", {"pad_menu_hold_ms = 100\n[orvix]\npad_menu_hold_ms = 200\n", "", ""},
         "orvix.toml lines 1 and 3: `orvix.pad_menu_hold_ms` is given twice: the later one, 200 on line 3, wins", {}},
        {"a key given three times",
         {"", "[mod]\nsmoothing = 0.1\nsmoothing = 0.2\n[keys]\n[mod]\nsmoothing = 0.3\n", ""},
         "mods\\orvix-free-camera\\settings.toml lines 2, 3 and 6: `mod.smoothing` is given 3 times: the last one, 0.3 "
         "on line 6, wins",
         {}},
        {"a key given nine times",
         {"[mod]\ndeadzone = 0.1\ndeadzone = 0.1\ndeadzone = 0.1\ndeadzone = 0.1\ndeadzone = 0.1\ndeadzone = 0.1\n"
          "deadzone = 0.1\ndeadzone = 0.1\ndeadzone = 0.2\n",
          "", ""},
         "orvix.toml lines 2, 3, 4, 5, 6 and 4 more: `mod.deadzone` is given 9 times: the last one, 0.2 on line 10, "
         "wins",
         {}},
        {"a language that names none", {"language = Klingon\n", "", ""},
         "orvix.toml line 1: `orvix.language` = Klingon names none of the 29 languages, so it means English",
         {kLanguageCodes}},
        {"a language by its name", {"[orvix]\nlanguage = \"Deutsch\"\n", "", ""},
         "orvix.toml line 2: `orvix.language` = Deutsch names none of the 29 languages, so it means English",
         {kLanguageCodes,
          "  German is written de"}},
        {"a value the saved settings override", {"[mod]\nmove_speed = 12\n", "[mod]\nmove_speed = \"8.00\"\n", ""},
         "orvix.toml line 2: `mod.move_speed` = 12 is not used: mods\\orvix-free-camera\\settings.toml line 2 gives "
         "8.00, and the saved settings are read on top",
         {"  change it in the mod's menu, or take that line out of mods\\orvix-free-camera\\settings.toml"}},
        {"a key binding the saved settings override", {"[keys]\ntoggle = F10\n", "[keys]\ntoggle = \"F9\"\n", ""},
         "orvix.toml line 2: `keys.toggle` = F10 is not used: mods\\orvix-free-camera\\settings.toml line 2 gives F9, "
         "and the saved settings are read on top",
         {"  change it in the mod's menu, or take that line out of mods\\orvix-free-camera\\settings.toml"}},
        {"bytes that are not UTF-8 in a value", {"runtime = \"caf\xE9 \xFF\xFE\"\n", "", ""},
         "orvix.toml line 1: the bytes E9, FF FE are not UTF-8, and the mod reads each as U+FFFD: runtime = "
         "\"caf<E9> <FF><FE>\"",
         {}},
        {"a Host's text that is not UTF-8", {"", "", "model_wait_ms = 100\n# caf\xE9\n"},
         "the Host's text is not UTF-8, so the mod reads none of it",
         {"  the Host's text line 2: the byte E9 is not UTF-8: # caf<E9>"}},
    };
    for (const Case& c : cases) {
        // Adds the case's name to each failure below, as the checks themselves print only the
        // output.
        SCOPED_TRACE(c.what);
        Checked folder(c.files);
        auto before = folder.game.contents();
        Outcome run = folder.run();
        EXPECT_EQ(run.status, 1) << run.output;
        // The exact singular heading means one problem and no more, so a case must not contain a
        // second fault by accident.
        EXPECT_EQ(run.first_line(), kOneProblem) << run.output;
        EXPECT_TRUE(run.config_lines.empty()) << run.output;
        // For a case without details this still proves that the problem line was printed, because
        // details() returns a non-empty list when it finds no such line.
        EXPECT_EQ(run.details(c.head), c.details) << run.output;
        EXPECT_EQ(folder.game.contents(), before);
    }
}

// The library's own lines name no file or line, nor what the setting takes.
TEST(CheckConfig, EachLogLineSaysWhereAndWhatTheSettingTakes) {
    Folder game;
    game.write("orvix.toml",
               "model_wait_ms = 60001\n"   // 1
               "move_speed = 3\n"          // 2
               "[speech]\n"                // 3
               "size = 0.49\n"             // 4
               "mode = loud\n"             // 5
               "enabled = maybe\n"         // 6
               "[extra.deeper]\n"          // 7
               "x = 1\n"                   // 8
               "[keys]\n"                  // 9
               "toggle = F8\n"             // 10
               "menu = F8\n"               // 11
               "nope = F5\n"               // 12
               "reset_view = Ctrl+Nope\n"  // 13
               "[mod\n");                  // 14
    // Were this `enabled = false` obeyed, the mod would be off and none of the other faults
    // reported. It is ignored because a saved file may not hold [orvix], and that is one of the 11
    // problems.
    game.write(kSettings, "[orvix]\n# saved by hand\nenabled = false\n");
    Outcome run = check({game.root().string()});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.first_line(),
              "# 11 problems with these settings (the game's log shows only the `config:` lines among them):")
        << run.output;
    struct Want {
        const char* line;
        std::vector<std::string> details;
    };
    const Want wants[] = {
        {"config: orvix.toml line 14: section header without `]`", {}},
        {"config: bad value for `orvix.model_wait_ms`: 60001",
         {"  orvix.toml line 1: model_wait_ms: 0 to 60000; the default 5000 stays"}},
        {"config: unknown setting `orvix.move_speed`",
         {"  orvix.toml line 2: [orvix] has enabled, log_file, model_wait_ms, update, profile_ms, profile_actions, "
          "pad_menu, pad_menu_hold_ms, pad_menu_chord, game_language, runtime and language",
          "  move_speed is a setting of [mod]"}},
        {"config: unknown section `[extra]` (known: [orvix], [keys], [mod], [speech])", {"  orvix.toml line 8"}},
        {"config: bad value for `speech.size`: 0.49", {"  orvix.toml line 4: size: 0.5 to 2; the default 1 stays"}},
        {"config: bad value for `speech.mode`: loud",
         {"  orvix.toml line 5: mode: auto, bubbles, bubble, subtitles or subtitle; the default auto stays"}},
        {"config: bad value for `speech.enabled`: maybe",
         {"  orvix.toml line 6: enabled: true or false (or yes/no, on/off, 1/0); the default true stays"}},
        {"config: settings.toml: section `[orvix]` ignored (only [mod...] and [keys] are read there)",
         {"  mods\\orvix-free-camera\\settings.toml line 3: [orvix] settings belong in orvix.toml"}},
        {"config: `keys.reset_view` = Ctrl+Nope: unknown key name; keeping the default",
         {"  orvix.toml line 13: reset_view keeps its default, none"}},
        {"config: `keys.nope`: no action has that name",
         {"  orvix.toml line 12: the actions are toggle, reset_view, toggle_follow, toggle_hud, menu, menu_2, "
          "path_add_node, path_remove_last, path_clear, path_play, path_stop, path_pause, path_timing, "
          "path_segment_time, path_speed, path_ease, path_loop, path_save_1, path_save_2, path_save_3, path_save_4, "
          "path_save_5, path_load_1, path_load_2, path_load_3, path_load_4, path_load_5, view_save_1, view_save_2, "
          "view_save_3, view_save_4, view_save_5, view_save_6, view_save_7, view_save_8, view_save_9, view_save_10, "
          "view_go_1, view_go_2, view_go_3, view_go_4, view_go_5, view_go_6, view_go_7, view_go_8, view_go_9 and "
          "view_go_10"}},
        {"config: `toggle` and `menu` share a hotkey; both will run",
         {"  orvix.toml line 10 binds toggle", "  orvix.toml line 11 binds menu"}},
    };
    std::vector<std::string> lines;
    for (const Want& w : wants) {
        lines.push_back(w.line);
        EXPECT_EQ(run.details(w.line), w.details) << w.line << "\n" << run.output;
    }
    // Compares the whole list, so the order, a missing line and an extra one are all checked; the
    // loop above looks only at what follows each line.
    EXPECT_EQ(run.config_lines, lines) << run.output;
}

// What is worth knowing but no fault of the files, and what only looks like one.
TEST(CheckConfig, NotesAndLookalikesAreNoProblem) {
    struct Case {
        const char* what;
        Files files;
        std::vector<std::string> notes;
    };
    // Values are compared by meaning, not by spelling: 8 and "8.00" agree, as do "lb + r3" and
    // "LB+R3", so the saved file overrides nothing here. Bad bytes in a comment of orvix.toml are
    // harmless, whereas in the Host's text even a comment with one makes the mod drop the whole
    // text.
    const Case cases[] = {
        {"a game language, which only the game's own list settles", {"game_language = Deutsch\n", "", "", {}},
         {"# note: orvix.toml line 1: `orvix.game_language` = Deutsch: only the game's own list of languages says "
          "whether it has that one; the `language:` line of the game's log will tell"}},
        {"a game language of auto means none", {"game_language = AUTO\n", "", "", {}}, {}},
        {"a value of the Host's text that the file overrides",
         {"model_wait_ms = 200\n", "", "model_wait_ms = 100\n", {}},
         {"# note: the Host's text line 1: `orvix.model_wait_ms` = 100 gives way to orvix.toml line 1, 200"}},
        {"a [mod] key of another mod, with several mods loaded",
         {"[mod]\nother_mods_speed = 3\n", "", "", {"--mods", "2"}},
         {"# note: orvix.toml line 2: `mod.other_mods_speed` is not a setting of this mod; another mod may read it"}},
        {"the saved settings giving the same value again",
         {"[mod]\nmove_speed = 8\npad_combo = lb + r3\n",
          "[mod]\nmove_speed = \"8.00\"\npad_combo = \"LB+R3\"\n",
          "",
          {}},
         {}},
        {"bytes that are not UTF-8 in comments only",
         {"# caf\xE9\n[mod] # \xE9t\xE9\nslow_mult = 0.3 # caf\xE9\n", "", "", {}},
         {}},
        {"a language by its locale name", {"language = zh_Hant_TW\n", "", "", {}}, {}},
        {"an empty language", {"language = \"\"\n", "", "", {}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The temporary Checked, and with it both folders, lasts until the end of this statement.
        // That is long enough, since the Outcome holds its own copy of the output.
        Outcome run = Checked(c.files).run();
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.first_line(), kNoProblems) << run.output;
        std::vector<std::string> notes;
        for (const std::string& l : run.lines)
            if (l.rfind("# note: ", 0) == 0) notes.push_back(l);
        // A case with no expected notes also proves that none was printed.
        EXPECT_EQ(notes, c.notes) << run.output;
    }
}

// Where a value came from, in the list, when more than one line gives it.
TEST(CheckConfig, TheListSaysWhichLineAValueCameFrom) {
    Folder game;
    // The repeated `toggle` and the overridden `move_speed` are problems in their own right, so
    // this test looks only at the list. The two files disagree on `move_speed`, the same file
    // disagrees with itself on `toggle`, and `hide_hud` has a single source.
    game.write("orvix.toml", "[mod]\nmove_speed = 12\nhide_hud = true\n[keys]\ntoggle = F10\ntoggle = F11\n");
    game.write(kSettings, "[mod]\nmove_speed = \"30.00\"\n");
    Outcome run = check({game.root().string()});
    // These are matched as whole lines, so `hide_hud` also shows that a value given once carries
    // no "from" remark.
    for (const char* want : {
             "move_speed = \"30.00\"  # from mods\\orvix-free-camera\\settings.toml line 2, over orvix.toml line 2",
             "toggle = \"F11\"  # from orvix.toml line 6, over orvix.toml line 5",
             "hide_hud = \"true\"",
         })
        EXPECT_TRUE(run.has(want)) << want << "\n" << run.output;
}

// Status 2 keeps a command line that cannot be carried out apart from 1, which means the settings
// have problems. A missing folder, a mod count of 0 and an unknown option all give it, while
// --help needs no folder and exits 0.
TEST(CheckConfig, AWrongCommandLineExitsTwo) {
    Folder game;
    EXPECT_EQ(check({(game.root() / "nothing-here").string()}).status, 2);
    EXPECT_EQ(check({game.root().string(), "--mods", "0"}).status, 2);
    EXPECT_EQ(check({game.root().string(), "--colour"}).status, 2);
    EXPECT_EQ(check({"--help"}).status, 0);
}

}  // namespace
