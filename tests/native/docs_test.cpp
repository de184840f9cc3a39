// The players' documents against the product itself: docs/orvix.toml, read
// by the real start-up of the real mod, gives no warning and starts every
// setting at its default, and it names every setting and Action that the
// runtime and the camera know; the guide, docs/players.md, names them too.
// The lists of what is known come from the product (its settings tables and
// its registered Actions), so a new setting or Action fails here until the
// documents have it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "freecam/settings.h"
#include "runtime/core.h"
#include "runtime/entry.h"
#include "sim/world.h"
#include "support.h"

namespace orvix {
namespace {

std::string read_source(const std::string& relative) {
    std::ifstream in(std::string(ORVIX_SOURCE_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(in.good()) << relative;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string as_string(std::string_view v) { return std::string(v); }

// The keys of one section, from its table.
template <class Rows>
std::vector<std::string> table_keys(const Rows& rows) {
    std::vector<std::string> keys;
    for (const auto& row : rows) keys.push_back(as_string(row.key));
    return keys;
}

// The camera's keys in the order it saves them, and the text each default
// is saved as: from a save of the default settings.
std::vector<std::pair<std::string, std::string>> camera_defaults() {
    runtime::Storage scratch;
    scratch.begin("docs-check", {});
    (void)freecam::CameraSettings{}.save(scratch);
    std::vector<std::pair<std::string, std::string>> out;
    for (const config::Entry& e : scratch.saved()) out.emplace_back(as_string(e.key.view()), as_string(e.value.view()));
    return out;
}

// What the camera makes of `store`, as the text a save would write.
std::vector<std::pair<std::string, std::string>> camera_values(const runtime::Storage& store) {
    freecam::CameraSettings s;
    s.read(store);
    runtime::Storage scratch;
    scratch.begin("docs-check", {});
    (void)s.save(scratch);
    std::vector<std::pair<std::string, std::string>> out;
    for (const config::Entry& e : scratch.saved()) out.emplace_back(as_string(e.key.view()), as_string(e.value.view()));
    return out;
}

class Docs : public ::testing::Test {
protected:
    void SetUp() override {
        host::set_active_link(&ORVIX_LINK);
        example = read_source("docs/orvix.toml");
        guide = read_source("docs/players.md");
    }
    // The real mod's start-up over the example as the player's orvix.toml.
    runtime::Runtime& start() {
        std::ofstream(w.host().folder() / "orvix.toml", std::ios::binary) << example;
        w.frame();
        runtime::Runtime* rt = runtime::running();
        EXPECT_NE(rt, nullptr);
        return *rt;
    }
    std::set<std::string> example_keys() {
        std::set<std::string> keys;
        for (const config::Entry& e : config::read(example).entries) keys.insert(as_string(e.key.view()));
        return keys;
    }

    sim::World w;
    std::string example;
    std::string guide;
};

TEST_F(Docs, TheExampleStartsWithoutAWarningAndWithEveryDefault) {
    runtime::Runtime& rt = start();
    std::vector<std::string> config_lines;
    for (const std::string& l : test::log_lines(w))
        if (l.rfind("config: ", 0) == 0 || l.rfind("language: ", 0) == 0) config_lines.push_back(l);
    EXPECT_EQ(config_lines, std::vector<std::string>{"config: embedded 0 bytes, orvix.toml read"});
    EXPECT_TRUE(config::read(example).problems.empty());

    const runtime::StartupSettings defaults{};
    const runtime::StartupSettings& s = rt.settings;
    EXPECT_EQ(s.enabled, defaults.enabled);
    EXPECT_EQ(s.log_file, defaults.log_file);
    EXPECT_EQ(s.model_wait_ms, defaults.model_wait_ms);
    EXPECT_EQ(s.update, defaults.update);
    EXPECT_EQ(s.profile_ms, defaults.profile_ms);
    EXPECT_EQ(s.profile_actions, defaults.profile_actions);
    EXPECT_EQ(s.pad_menu, defaults.pad_menu);
    EXPECT_EQ(s.pad_menu_hold_ms, defaults.pad_menu_hold_ms);
    EXPECT_EQ(s.pad_menu_chord, defaults.pad_menu_chord);
    EXPECT_EQ(as_string(s.game_language.view()), as_string(defaults.game_language.view()));
    EXPECT_EQ(s.speech.enabled, defaults.speech.enabled);
    EXPECT_EQ(s.speech.mode, defaults.speech.mode);
    EXPECT_EQ(s.speech.size, defaults.speech.size);
    EXPECT_EQ(s.speech.secs, defaults.speech.secs);
    EXPECT_EQ(s.speech.distance, defaults.speech.distance);
    EXPECT_EQ(s.speech.ambient, defaults.speech.ambient);

    // Every Action bound as it would be without the file.
    for (usize i = 0; i < rt.registry.size(); ++i) {
        const runtime::Action& action = rt.registry.at(static_cast<u32>(i));
        EXPECT_TRUE(rt.registry.hotkeys()[i].binding == action.defaults) << as_string(action.name.view());
    }
    EXPECT_EQ(camera_values(rt.store), camera_defaults());
}

TEST_F(Docs, TheExampleNamesEverySettingAndActionThereIs) {
    runtime::Runtime& rt = start();
    std::vector<std::string> known;
    for (const std::string& k : table_keys(runtime::kOrvixSettings)) known.push_back("orvix." + k);
    for (const std::string& k : table_keys(speech::kSpeechSettings)) known.push_back("speech." + k);
    // What was read from the source is what the runtime takes: none of these
    // is an unknown setting to it.
    for (const std::string& full : known) {
        std::string section = full.substr(0, full.find('.'));
        std::string text = "[" + section + "]\n" + full.substr(section.size() + 1) + " = x\n";
        runtime::RuntimeConfig cfg = runtime::read_runtime_config(text, std::nullopt);
        for (const Text& m : cfg.messages) EXPECT_EQ(as_string(m.view()).find("unknown setting"), std::string::npos) << full;
    }
    for (usize i = 0; i < rt.registry.size(); ++i)
        known.push_back("keys." + as_string(rt.registry.at(static_cast<u32>(i)).name.view()));
    std::set<std::string> camera;
    for (const std::string& k : table_keys(freecam::kCameraSettings)) {
        known.push_back("mod." + k);
        camera.insert("mod." + k);
    }

    std::set<std::string> in_example = example_keys();
    for (const std::string& k : known) EXPECT_EQ(in_example.count(k), 1u) << k << " is missing from docs/orvix.toml";
    // The runtime reports what it doesn't know in the other sections; under
    // [mod] only the camera would notice, and it says nothing.
    for (const std::string& k : in_example)
        if (k.rfind("mod.", 0) == 0) EXPECT_EQ(camera.count(k), 1u) << k << " is not a setting of the camera";
    EXPECT_EQ(in_example.size(), known.size());
}

TEST_F(Docs, EverySettingOfTheExampleHasItsOwnCommentLine) {
    std::istringstream lines(example);
    std::string previous;
    std::string line;
    int settings = 0;
    while (std::getline(lines, line)) {
        bool setting = !line.empty() && line[0] != '#' && line[0] != '[';
        if (setting) {
            ++settings;
            EXPECT_EQ(previous.rfind("# ", 0), 0u) << "no comment above: " << line;
        }
        previous = line;
    }
    EXPECT_EQ(settings, static_cast<int>(example_keys().size()));
}

TEST_F(Docs, TheGuideNamesEverySettingAndAction) {
    runtime::Runtime& rt = start();
    std::vector<std::string> names;
    for (const std::string& k : table_keys(runtime::kOrvixSettings)) names.push_back(k);
    for (const std::string& k : table_keys(speech::kSpeechSettings)) names.push_back(k);
    for (const std::string& k : table_keys(freecam::kCameraSettings)) names.push_back(k);
    for (usize i = 0; i < rt.registry.size(); ++i) names.push_back(as_string(rt.registry.at(static_cast<u32>(i)).name.view()));
    for (const std::string& n : names)
        EXPECT_NE(guide.find("`" + n + "`"), std::string::npos) << n << " is not in docs/players.md";
}

}  // namespace
}  // namespace orvix
