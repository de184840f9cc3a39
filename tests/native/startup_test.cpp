// Start-up from the Host's text and orvix.toml: the settings record, every
// message in its place, hotkeys from [keys], and the order of the lines.
#include <gtest/gtest.h>

#include <fstream>

#include "sim/process.h"
#include "tests/native/support.h"

namespace orvix {
namespace {

using test::log_lines;

// Fixture for tests that drive start-up through a simulated Host. A test sets `actions`, `extra`,
// the Host's text and the settings file first, then runs a frame, because the first frame does the
// start-up that reads them. `ran` collects the names of the actions in the order they ran.
class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        host::set_active_link(&ORVIX_LINK);
        // The hook reads `actions` and `extra` only when registration calls it, so a test can
        // still fill them after SetUp.
        mod.on_register = [this](runtime::Registration& reg) {
            for (const auto& [name, binding] : actions) {
                keys::BindingRead defaults = keys::read_binding(binding);
                // `name = name` gives each callback its own copy of the string, since the loop's
                // names are only references into `actions`. Only the parsed binding is passed on:
                // a message from reading a default binding is dropped here.
                reg.add_action(name, std::move(defaults.binding), test::action([this, name = name](runtime::Context&) {
                                   ran.push_back(name);
                                   return ok();
                               }));
            }
            // Runs after the listed actions, so whatever it registers comes last in registration
            // order.
            if (extra) extra(reg);
        };
    }

    // Clears the whole field before copying, so no tail of an earlier text survives and a shorter
    // text ends in a NUL. Longer text is cut at the field's size, and text of exactly that size
    // leaves no NUL at all.
    void host_text(const std::string& text) {
        std::memset(ORVIX_LINK.config_text, 0, sizeof(ORVIX_LINK.config_text));
        std::memcpy(ORVIX_LINK.config_text, text.data(), std::min(text.size(), sizeof(ORVIX_LINK.config_text)));
    }
    void file(const std::string& text) {
        // Binary mode keeps the bytes and the length exactly as given, with no newline
        // translation. The temporary stream closes at the end of the statement, so the file is
        // complete before the next frame reads it.
        std::ofstream(w.host().folder() / "orvix.toml", std::ios::binary) << text;
    }
    std::vector<std::string> start() {
        w.frame();
        return log_lines(w);
    }
    // Only for a test whose copy is running: the reference points into the live runtime, and a
    // copy that declined has no settings to look at here.
    const runtime::StartupSettings& settings() {
        runtime::Runtime* rt = runtime::running();
        EXPECT_NE(rt, nullptr);
        return rt->settings;
    }
    // The "config: ..." lines, without the summary.
    std::vector<std::string> config_lines() {
        std::vector<std::string> out;
        // Drops the eight characters of `config: ` from each line kept, so expected texts start at
        // the message itself.
        for (const std::string& l : log_lines(w))
            if (l.rfind("config: ", 0) == 0 && l.rfind("config: embedded ", 0) != 0) out.push_back(l.substr(8));
        return out;
    }

    sim::World w;
    test::TestMod mod;
    std::vector<std::pair<std::string, std::string>> actions;
    std::function<void(runtime::Registration&)> extra;
    std::vector<std::string> ran;
};

TEST_F(Startup, EveryLineInItsPlace) {
    actions = {{"toggle", "F9"}, {"reset_view", "none"}};
    host_text("log_file = true\nbogus = 1\n[orvix\nmodel_wait_ms = 70000\n");
    // Nearly every entry provokes one message. `[weird.sub]` and `[weird]` share a single one, and
    // the two spellings of Ctrl+F5 fold into one binding without any. `toggle` has an unusable
    // binding, so it stays on F9.
    file("[orvix]\nprofile_ms = 0x10\npad_menu_chord = View+LT\n[weird.sub]\nx = 1\n[weird]\ny = 2\n"
         "[speech]\nsize = 0.49\nmode = Subtitles\nvolume = 3\n[keys]\nreset_view = ctrl + f5, Ctrl+F5\n"
         "toggle = Ctrl+\nunknown_action = F1\n");
    // The capital letter makes this name invalid. That costs one message and this one action,
    // while the two registered before it still get their bindings.
    extra = [](runtime::Registration& reg) {
        reg.add_action("Bad", test::action([](runtime::Context&) -> Status { return ok(); }));
    };
    // The list is compared whole, so a missing, extra or moved line fails the test. Syntax errors
    // come before bad settings, those before action names, then `[keys]` problems, and only then
    // the final bindings.
    std::vector<std::string> want = {
        "Orvix 0.2.27-beta.1 running test-mod 1.2.3 (mod 1 of 1); game timestamp 0x6af783d4",
        "config: embedded " + std::to_string(std::strlen(ORVIX_LINK.config_text)) + " bytes, orvix.toml read",
        "mod: test-mod 1.2.3",
        "config: embedded config line 3: section header without `]`",
        "config: unknown setting `orvix.bogus`",
        "config: bad value for `orvix.model_wait_ms`: 70000",
        "config: bad value for `orvix.pad_menu_chord`: View+LT (triggers (LT / RT) can't be in a chord)",
        "config: unknown section `[weird]` (known: [orvix], [keys], [mod], [speech])",
        "config: bad value for `speech.size`: 0.49",
        "config: unknown setting `speech.volume`",
        "config: action name `Bad` is not lower-case letters, digits and `_`; not registered",
        "config: `keys.toggle` = Ctrl+: unknown key name; keeping the default",
        "config: `keys.unknown_action`: no action has that name",
        "action `toggle` on F9",
        "action `reset_view` on Ctrl+F5",
        "running actions on thread " + std::to_string(w.host().thread()) +
            " (the thread of the first cheat-input call)",
        "bus: at 0x4f5256000000, mod slot 0 (generation 1), 1 export(s); 0 other mod(s) running",
    };
    EXPECT_EQ(start(), want);
    EXPECT_EQ(settings().profile_ms, 16u);
    // 70000 is over the limit of 60000, and a refused value falls back to the default instead of
    // being clamped to the limit.
    EXPECT_EQ(settings().model_wait_ms, 5000u);
    EXPECT_EQ(settings().speech.mode, runtime::SpeechMode::subtitles);
    // The chord with a trigger was refused, so this is the default that
    // NothingWrittenLeavesEverySettingAtItsDefault checks too.
    EXPECT_EQ(settings().pad_menu_chord, 0x0022);
}

TEST_F(Startup, DisabledWritesThreeLinesAndDeclines) {
    // 16 + 11 + 10 bytes make the 37 in the summary line. The second line and the unknown section
    // would each earn a message in a running copy, but a declining one stops its log after the
    // third line.
    host_text("enabled = false\nnot a line\n[nowhere]\n");
    std::vector<std::string> want = {
        "Orvix 0.2.27-beta.1 running test-mod 1.2.3 (mod 1 of 1); game timestamp 0x6af783d4",
        "config: embedded 37 bytes, orvix.toml not found",
        "orvix.enabled = false: not running any actions",
    };
    EXPECT_EQ(start(), want);
    EXPECT_EQ(runtime::state_tag(), runtime::StateTag::inactive);
    EXPECT_EQ(test::queue("toggle"), -2);
    EXPECT_EQ(w.host().counters().live, 0u);
}

// Start-up pins the copy before the game has any way into it (its movies,
// read in place, or a window procedure), whether or not a render hook is
// ever placed: FreeLibrary can't unmap it after an unload. A copy that
// declines gives the game nothing, and stays as the Host loaded it.
TEST_F(Startup, ARunningCopyIsPinnedAtStartUp) {
    sim::Process& process = sim::Process::get();
    // The list must start empty, or the single call counted below could not be put down to
    // start-up.
    ASSERT_TRUE(process.module_handle_calls().empty());
    start();
    std::vector<sim::Process::ModuleHandleCall> calls = process.module_handle_calls();
    ASSERT_EQ(calls.size(), 1u);
    // GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN.
    EXPECT_EQ(calls[0].flags, 0x5u);
    // Neither a later frame nor the unload may add a call: the count stays at the one made during
    // start-up.
    w.frame();
    EXPECT_EQ(orvix_unload(), 0);
    EXPECT_EQ(process.module_handle_calls().size(), 1u);
}

TEST_F(Startup, ACopyThatDeclinesIsNotPinned) {
    host_text("[orvix]\nenabled = false\n");
    start();
    ASSERT_EQ(runtime::state_tag(), runtime::StateTag::inactive);
    EXPECT_TRUE(sim::Process::get().module_handle_calls().empty());
}

// Feeds each line to the parser alone, with no settings file and no frame. Limits are tested in
// pairs, so 60000 passes and 60001 is refused. 18446744073709551615 is the largest 64-bit unsigned
// value, so `profile_ms` has no lower cap.
TEST_F(Startup, RangesAndWords) {
    struct Case {
        std::string line;
        std::string problem;  // empty: accepted
    } cases[] = {
        {"model_wait_ms = 60000", ""},
        {"model_wait_ms = 60001", "bad value for `orvix.model_wait_ms`: 60001"},
        {"model_wait_ms = 0", ""},
        {"pad_menu_hold_ms = 5000", ""},
        {"pad_menu_hold_ms = 5001", "bad value for `orvix.pad_menu_hold_ms`: 5001"},
        {"pad_menu_hold_ms = 0", ""},
        {"profile_ms = 18446744073709551615", ""},
        {"profile_ms = -1", "bad value for `orvix.profile_ms`: -1"},
        {"pad_menu = maybe", "bad value for `orvix.pad_menu`: maybe"},
        {"game_language = AUTO", ""},
        {"runtime = anything", ""},
        {"language = de", ""},
        {"pad_menu_chord = LB + RB", ""},
        {"pad_menu_chord = A", "bad value for `orvix.pad_menu_chord`: A (a chord needs at least two buttons)"},
        {"[speech]\nsize = 0.49", "bad value for `speech.size`: 0.49"},
        {"[speech]\nsize = 2", ""},
        {"[speech]\nmode = Subtitles", ""},
        {"[speech]\nmode = bubble", ""},
        {"[speech]\nmode = karaoke", "bad value for `speech.mode`: karaoke"},
        {"[speech]\nsecs = 30.5", "bad value for `speech.secs`: 30.5"},
        {"[speech]\ndistance = 1e2", ""},
        {"[speech]\ndistance = nan", "bad value for `speech.distance`: nan"},
    };
    for (const Case& c : cases) {
        runtime::RuntimeConfig cfg = runtime::read_runtime_config(c.line, std::nullopt);
        std::vector<std::string> got;
        for (const Text& m : cfg.messages) got.push_back(std::string(m.view()));
        std::vector<std::string> want;
        if (!c.problem.empty()) want.push_back(c.problem);
        EXPECT_EQ(got, want) << c.line;
    }
    // Silence alone doesn't prove a value was understood, so this part checks what gets stored.
    // `AUTO` in capitals becomes an empty language, and lower-case `lb+rb` without spaces gives
    // the same kind of chord as `LB + RB`.
    runtime::RuntimeConfig cfg = runtime::read_runtime_config(
        "game_language = AUTO\npad_menu_chord = lb+rb\n[speech]\nmode = Subtitles\nsize = 2\n", std::nullopt);
    EXPECT_TRUE(cfg.settings.game_language.empty());
    EXPECT_EQ(cfg.settings.pad_menu_chord, 0x0300);
    EXPECT_EQ(cfg.settings.speech.mode, runtime::SpeechMode::subtitles);
    EXPECT_EQ(cfg.settings.speech.size, 2.0f);
    cfg = runtime::read_runtime_config("game_language = \"\"\n", std::nullopt);
    EXPECT_TRUE(cfg.settings.game_language.empty());
    cfg = runtime::read_runtime_config("game_language = fr\n", std::nullopt);
    EXPECT_EQ(cfg.settings.game_language.view(), "fr");
}

// Nothing written: every setting of [orvix] and [speech] at its default.
TEST_F(Startup, NothingWrittenLeavesEverySettingAtItsDefault) {
    runtime::RuntimeConfig cfg = runtime::read_runtime_config("", std::nullopt);
    EXPECT_TRUE(cfg.messages.empty());
    const runtime::StartupSettings& s = cfg.settings;
    EXPECT_TRUE(s.enabled);
    EXPECT_TRUE(s.log_file);
    EXPECT_EQ(s.model_wait_ms, 5000u);
    EXPECT_TRUE(s.update);
    EXPECT_EQ(s.profile_ms, 0u);
    EXPECT_FALSE(s.profile_actions);
    EXPECT_TRUE(s.pad_menu);
    EXPECT_EQ(s.pad_menu_hold_ms, 600u);
    EXPECT_EQ(s.pad_menu_chord, 0x0022);
    EXPECT_TRUE(s.game_language.empty());
    EXPECT_TRUE(s.speech.enabled);
    EXPECT_EQ(s.speech.mode, runtime::SpeechMode::automatic);
    EXPECT_EQ(s.speech.size, 1.0f);
    EXPECT_EQ(s.speech.secs, 0.0f);
    EXPECT_EQ(s.speech.distance, 25.0f);
    EXPECT_TRUE(s.speech.ambient);
}

TEST_F(Startup, TheFileWinsSilentlyOverTheHost) {
    Vec<u8> bytes;
    std::string text = "model_wait_ms = 1234\n";
    bytes.append(std::span<const u8>(reinterpret_cast<const u8*>(text.data()), text.size()));
    // The Host's `lots` is no number and would be reported if it counted. The file sets the same
    // key, so 1234 replaces it before anything is checked and no message appears.
    runtime::RuntimeConfig cfg = runtime::read_runtime_config("model_wait_ms = lots\n", bytes);
    EXPECT_TRUE(cfg.messages.empty());
    EXPECT_EQ(cfg.settings.model_wait_ms, 1234u);
}

// `[extra.deep]`, `[extra]` and the dotted key `extra.c` all come down to the first part `extra`,
// hence one message for three uses. `[mod.cam]` passes because `mod` is a known section.
TEST_F(Startup, UnknownDottedSectionIsReportedOnceByItsFirstPart) {
    runtime::RuntimeConfig cfg =
        runtime::read_runtime_config("[extra.deep]\na = 1\n[extra]\nb = 2\nextra.c = 3\n[mod.cam]\nd = 4\n", std::nullopt);
    ASSERT_EQ(cfg.messages.size(), 1u);
    EXPECT_EQ(cfg.messages[0].view(), "unknown section `[extra]` (known: [orvix], [keys], [mod], [speech])");
}

TEST_F(Startup, HostTextThatIsNotUtf8CountsAsEmpty) {
    // The byte 0xFF can't occur in UTF-8, and one such byte discards the whole text, including the
    // valid first line, so the wait stays at 5000. The summary still counts the raw bytes: 18 + 2
    // = 20.
    host_text("model_wait_ms = 1\n\xFF\n");
    start();
    EXPECT_EQ(settings().model_wait_ms, 5000u);
    EXPECT_TRUE(config_lines().empty());
    EXPECT_EQ(log_lines(w)[1], "config: embedded 20 bytes, orvix.toml not found");
}

TEST_F(Startup, HostTextWithoutANulIsTakenWhole) {
    std::string text = "model_wait_ms = 42\n";
    text.resize(4096, '#');  // the whole field, the rest one long comment line
    host_text(text);
    start();
    EXPECT_EQ(settings().model_wait_ms, 42u);
    EXPECT_EQ(log_lines(w)[1], "config: embedded 4096 bytes, orvix.toml not found");
}

// 65536 bytes is the largest file accepted. One byte more and it is logged as not found, the same
// as a missing file. The padding is a comment, so only the size differs between the two rounds.
TEST_F(Startup, SettingsFileLimit) {
    for (size_t size : {size_t{65536}, size_t{65537}}) {
        // Each size needs a start-up of its own, so it gets its own world and mod instead of the
        // fixture's.
        sim::World fresh;
        test::TestMod m;
        std::string text = "log_file = true\n";
        text.resize(size, '#');
        std::ofstream(fresh.host().folder() / "orvix.toml", std::ios::binary) << text;
        fresh.frame();
        EXPECT_EQ(log_lines(fresh)[1], size == 65536 ? "config: embedded 0 bytes, orvix.toml read"
                                                      : "config: embedded 0 bytes, orvix.toml not found");
    }
}

// With the setting off, the log file must not even be created, so the setting has to be known
// before the first line is written. The banner still reaches the debug output.
TEST_F(Startup, LogFileOffBeforeAnyHeader) {
    file("log_file = false\n");
    w.frame();
    EXPECT_FALSE(sim::file_exists(w.host().folder() / "orvix.log"));
    bool banner = false;
    for (const std::string& l : w.host().debug_output())
        if (l.find("Orvix 0.2.27-beta.1 running") != std::string::npos) banner = true;
    EXPECT_TRUE(banner);
}

TEST_F(Startup, KeysMessages) {
    // The file moves `toggle` to F10, which `other` also has among its defaults. A shared hotkey
    // is reported but not refused. `Ctrl+Shift` has modifiers and no key, so `third` keeps having
    // no hotkey.
    actions = {{"toggle", "F9"}, {"other", "F9, F10"}, {"third", "none"}};
    file("[keys]\nthird = Ctrl+Shift\ntoggle = F10\nnot_mine = F1\n");
    start();
    std::vector<std::string> want = {
        "`keys.third` = Ctrl+Shift: a binding is modifiers plus exactly one key, e.g. Ctrl+F5; keeping the default",
        "`keys.not_mine`: no action has that name",
        "`toggle` and `other` share a hotkey; both will run",
    };
    EXPECT_EQ(config_lines(), want);
}

TEST_F(Startup, AnotherModsKeysAreNotReportedWithSeveralMods) {
    actions = {{"toggle", "F9"}};
    // Puts 2 in the upper 16 bits and 0 in the lower ones. With several mods, a name unknown here
    // may be another mod's action, so the message that KeysMessages expects is held back.
    ORVIX_LINK.mod_slot = 2u << 16;
    file("[keys]\nnot_mine = F1\n");
    w.frame();
    for (const std::string& l : log_lines(w, "mods/test-mod.log")) EXPECT_EQ(l.find("not_mine"), std::string::npos) << l;
}

TEST_F(Startup, EarlyInitThenFirstFrame) {
    orvix_early_init();
    // Changing the thread between early init and the first frame makes that frame arrive on a
    // different thread, which is what the message about thread 4242 reports.
    w.host().set_thread(4242);
    w.frame();
    std::vector<std::string> l = log_lines(w);
    // Guards the indexes below: with fewer than four lines, `l.size() - 4` would wrap around to a
    // huge value.
    ASSERT_GE(l.size(), 4u);
    EXPECT_EQ(l[l.size() - 4],
              "registered early, before the game's UI loads; actions run on the first cheat-input call's thread");
    EXPECT_EQ(l[l.size() - 3],
              "bus: at 0x4f5256000000, mod slot 0 (generation 1), 1 export(s); 0 other mod(s) running");
    EXPECT_EQ(l[l.size() - 2], "actions now run on thread 4242 (the previous one stopped calling)");
    EXPECT_EQ(l.back(), "speech: this mod draws every mod's speech lines");
}

TEST_F(Startup, HotkeysRunTheirActions) {
    actions = {{"toggle", "F9, Shift+F9"}, {"both", "F10"}};
    // Start-up happens here, before any key is down, so the first press falls on a copy that
    // already has its hotkeys.
    w.frame();
    sim::Process& p = sim::Process::get();
    auto frame_at = [&](u64 ms) {
        w.host().set_time_us(ms * 1000);
        w.frame();
    };
    // The top bit of the state means the key is down. 0x8000 doesn't fit a positive int16_t, hence
    // the cast.
    p.set_key_state(0x78, static_cast<int16_t>(0x8000));  // F9
    frame_at(100);
    frame_at(116);  // held: no second press
    EXPECT_EQ(ran, (std::vector<std::string>{"toggle"}));
    p.set_key_state(0x78, 0);
    frame_at(132);
    p.set_key_state(0x78, static_cast<int16_t>(0x8000));  // back within 50 ms: a bounce
    // The release was seen at 132, so this press comes 30 ms later and is ignored.
    frame_at(162);
    EXPECT_EQ(ran.size(), 1u);
    p.set_key_state(0x78, 0);
    frame_at(200);
    p.set_key_state(0x78, static_cast<int16_t>(0x8000));  // 60 ms after the release
    frame_at(260);
    EXPECT_EQ(ran.size(), 2u);
    p.set_key_state(0x78, 0);
    // Pressed and queued in one tick: it runs once.
    p.set_key_state(0x79, static_cast<int16_t>(0x8000));
    // The key is already down when the action is queued, so the next frame finds both requests at
    // once and must merge them.
    ASSERT_EQ(test::queue("both"), 0);
    frame_at(400);
    EXPECT_EQ(ran, (std::vector<std::string>{"toggle", "toggle", "both"}));
}

}  // namespace
}  // namespace orvix

namespace orvix {
namespace {

TEST_F(Startup, ProfilingFollowsItsTwoSettings) {
    actions = {{"toggle", "none"}};
    host_text("profile_ms = 100\nprofile_actions = true\n");
    auto frame_at = [&](u64 ms) {
        w.host().set_time_us(ms * 1000);
        w.frame();
    };
    frame_at(1000);
    ASSERT_EQ(test::queue("toggle"), 0);
    frame_at(1016);  // the Action runs and is timed; the first report is armed
    frame_at(1100);
    // The report was armed at 1016, so the frame at 1100 is only 84 ms on and too early. This one
    // is exactly 100 ms on.
    frame_at(1116);  // 100 ms on: the report
    std::vector<std::string> l = log_lines(w);
    // The report must be the last thing logged: one heading and three scopes.
    std::vector<std::string> tail(l.end() - 4, l.end());
    EXPECT_EQ(tail[0], "profile: 3 scope(s) (count, total, mean, min, max; ms)");
    // The simulated clock stands still inside a tick: equal totals, by name.
    EXPECT_EQ(tail[1].substr(0, 44), "profile: action:toggle                     1");
    EXPECT_EQ(tail[2].substr(0, 44), "profile: speech                            3");
    EXPECT_EQ(tail[3].substr(0, 44), "profile: timers                            3");
}

TEST_F(Startup, NoProfilingWithoutRecording) {
    actions = {{"toggle", "none"}};
    host_text("profile_ms = 10\n");
    for (u64 t = 1000; t < 2000; t += 16) {
        // Before the first frame there is nothing running to take the action, so the queue answers
        // -3. From the second round on it accepts with 0.
        ASSERT_EQ(test::queue("toggle"), t == 1000 ? -3 : 0);
        w.host().set_time_us(t * 1000);
        w.frame();
    }
    for (const std::string& l : log_lines(w)) EXPECT_EQ(l.rfind("profile:", 0), std::string::npos) << l;
    // No scope may exist at all: with `profile_actions` left off, nothing is recorded, even though
    // every 16 ms step is longer than the 10 ms report interval.
    EXPECT_TRUE(runtime::running()->profile.scopes().empty());
}

}  // namespace
}  // namespace orvix

namespace orvix {
namespace {

TEST_F(Startup, TwoHeldCombinationsAreOnePress) {
    actions = {{"toggle", "F9, F10"}};
    w.frame();
    sim::Process& p = sim::Process::get();
    p.set_key_state(0x78, static_cast<int16_t>(0x8000));
    p.set_key_state(0x79, static_cast<int16_t>(0x8000));
    // Seven frames with both keys held, from 100 to 196, must add up to a single press.
    for (u64 t = 100; t < 200; t += 16) {
        w.host().set_time_us(t * 1000);
        w.frame();
    }
    // The action counts as released only when none of its combinations is held. F10 is still down,
    // so letting go of F9 neither ends the press nor starts another.
    p.set_key_state(0x78, 0);  // one of the two let go: still down
    w.host().advance_ms(16);
    w.frame();
    EXPECT_EQ(ran, (std::vector<std::string>{"toggle"}));
}

}  // namespace
}  // namespace orvix
