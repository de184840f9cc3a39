// The failure value: its seventeen kinds in their order, the log's display
// text, the debug form, the translation key and what the English file makes
// of it, and the results that carry one.
#include <gtest/gtest.h>

#include <string>

#include "rt/error.h"
#include "rt/format.h"
#include "runtime/ui/i18n.h"
#include "sim/world.h"

namespace orvix {
namespace {

namespace i18n = runtime::i18n;
using Kind = Error::Kind;

template <class... A>
std::string f(std::string_view tmpl, const A&... args) {
    Text t = fmt::format(tmpl, args...);
    return std::string(t.view());
}

// `text` with every `placeholder` replaced by `what`.
std::string filled(std::string text, std::string_view placeholder, std::string_view what) {
    for (usize at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + what.size()))
        text.replace(at, placeholder.size(), what);
    return text;
}

class Errors : public ::testing::Test {
protected:
    void SetUp() override {
        host::set_active_link(&ORVIX_LINK);
        // English menus, and `localized` reading the translations from now on.
        i18n::choose_language({});
    }
    sim::World w;
};

// Every kind as the log, a debugger and the player see it. The display text
// holds "{}" and the English text "{what}" where a carried text goes.
struct Row {
    u8 number;
    Kind kind;
    bool carries;
    const char* name;
    const char* display;
    const char* key;
    const char* english;
};
const Row kRows[] = {
    {0, Kind::NotInGame, false, "NotInGame", "not in game (no player yet)", "error.not_in_game",
     "Not in the game yet (no player)"},
    {1, Kind::EntityGone, false, "EntityGone", "the entity no longer exists", "error.entity_gone",
     "It no longer exists"},
    {2, Kind::UnknownModel, false, "UnknownModel", "the game has no such model", "error.unknown_model",
     "The game has no such model"},
    {3, Kind::WrongModelKind, false, "WrongModelKind", "wrong kind of model", "error.wrong_model_kind",
     "Wrong kind of model"},
    {4, Kind::ModelStreaming, false, "ModelStreaming", "the model is still streaming in", "error.model_streaming",
     "The model is still loading"},
    {5, Kind::ModelNotLoaded, false, "ModelNotLoaded", "the model did not stream in in time",
     "error.model_not_loaded", "The model did not load in time"},
    {6, Kind::UnknownWeapon, false, "UnknownWeapon", "the game has no such weapon", "error.unknown_weapon",
     "The game has no such weapon"},
    {7, Kind::NoInventory, false, "NoInventory", "the ped has no inventory", "error.no_inventory", "No inventory"},
    {8, Kind::NotFound, false, "NotFound", "nothing found", "error.not_found", "Nothing found"},
    {9, Kind::InvalidArgument, true, "InvalidArgument", "invalid argument: {}", "error.invalid_argument",
     "Invalid value: {what}"},
    {10, Kind::Refused, true, "Refused", "the game refused: {}", "error.refused", "The game refused: {what}"},
    {11, Kind::Unsupported, true, "Unsupported", "not supported in this build yet: {}", "error.unsupported",
     "Not supported in this game build yet: {what}"},
    {12, Kind::Io, true, "Io", "file error: {}", "error.io", "File error: {what}"},
    {13, Kind::NoSuchExport, false, "NoSuchExport", "no such mod or export (or the mod isn't running)",
     "error.no_such_export", "No such mod (or it isn't running)"},
    // A semicolon for the log, a comma for the player.
    {14, Kind::Busy, false, "Busy", "the other mod is busy; try again", "error.busy",
     "The other mod is busy, try again"},
    {15, Kind::Failed, true, "Failed", "failed: {}", "error.failed", "Failed: {what}"},
    {16, Kind::NotReady, false, "NotReady", "not ready yet", "error.not_ready", "Not ready yet"},
};

TEST_F(Errors, SeventeenKindsInOrderWithTheirTextsNamesAndKeys) {
    // Kinds cross the bus by number, so the order is part of the value.
    ASSERT_EQ(Error::kKindCount, 17u);
    ASSERT_EQ(std::size(kRows), 17u);
    std::optional<std::string_view> en = i18n::file_for("en");
    ASSERT_TRUE(en) << "no English file embedded";
    for (usize i = 0; i < std::size(kRows); ++i) {
        const Row& r = kRows[i];
        SCOPED_TRACE(r.name);
        ASSERT_EQ(r.number, i);
        EXPECT_EQ(static_cast<u8>(r.kind), r.number);
        EXPECT_EQ(Error::carries_text(r.kind), r.carries);
        EXPECT_EQ(Error::kind_name(r.kind), r.name);
        EXPECT_EQ(Error::display_template(r.kind), r.display);
        EXPECT_EQ(Error::translation_key(r.kind), r.key);

        const Error e = r.carries ? Error(r.kind, "abc") : Error(r.kind);
        const std::string display = filled(r.display, "{}", "abc");
        EXPECT_EQ(f("{}", e), display);
        EXPECT_EQ(std::string(e.display().view()), display);
        EXPECT_EQ(f("{:?}", e), r.carries ? std::string(r.name) + "(\"abc\")" : std::string(r.name));

        // The English file holds the text under the key, and `localized`
        // fills it in.
        std::optional<Text> english = i18n::look_up(*en, r.key);
        ASSERT_TRUE(english) << r.key << " is not in en.txt";
        EXPECT_EQ(std::string(english->view()), r.english);
        EXPECT_EQ(std::string(e.localized().view()), filled(r.english, "{what}", "abc"));
    }
}

TEST_F(Errors, CarriedTextsGoInUnchanged) {
    struct Case {
        Error error;
        const char* display;
        const char* english;
    };
    const Case cases[] = {
        // An empty text still leaves the space after the colon.
        {Error::io(""), "file error: ", "File error: "},
        {Error::unsupported("abc"), "not supported in this build yet: abc",
         "Not supported in this game build yet: abc"},
        // Placeholders inside the text are not filled again.
        {Error::invalid_argument("{}"), "invalid argument: {}", "Invalid value: {}"},
        {Error::refused("{what}"), "the game refused: {what}", "The game refused: {what}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f("{}", c.error), c.display);
        EXPECT_EQ(std::string(c.error.localized().view()), c.english) << c.display;
    }
}

TEST_F(Errors, DebugFormQuotesAndEscapesTheText) {
    struct Case {
        Error error;
        const char* debug;
    };
    const Case cases[] = {
        {Error::failed("abc"), R"(Failed("abc"))"},
        {Error::failed(""), R"(Failed(""))"},
        {Error::io("say \"hi\"\\now\n"), R"(Io("say \"hi\"\\now\n"))"},
        {Error::invalid_argument("a\tb\r"), R"(InvalidArgument("a\tb\r"))"},
        {Error(Kind::NotReady), "NotReady"},
    };
    for (const Case& c : cases) EXPECT_EQ(f("{:?}", c.error), c.debug);
}

TEST_F(Errors, ResultsPrintAsOkOrErr) {
    Result<int> good = 5;
    Result<int> bad = Error::failed("x");
    Result<int> busy = Kind::Busy;
    EXPECT_EQ(f("{:?}", good), "Ok(5)");
    EXPECT_EQ(f("{:?}", bad), R"(Err(Failed("x")))");
    EXPECT_EQ(f("{:?}", busy), "Err(Busy)");
}

TEST_F(Errors, ACopyOwnsItsText) {
    Error copy = Error(Kind::NotReady);
    {
        Error original = Error::failed(std::string(100, 'x'));
        copy = original;
        EXPECT_NE(copy.what().data(), original.what().data());
    }
    EXPECT_EQ(copy.what(), std::string(100, 'x'));
    EXPECT_EQ(copy, Error::failed(std::string(100, 'x')));
}

}  // namespace
}  // namespace orvix
