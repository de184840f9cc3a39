// The settings reader: lines to entries and problems, the views over the entries, and the typed
// readings (floats checked against the C library's correctly rounded strtof).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "rt/config.h"
#include "sim/world.h"

namespace orvix {
namespace {

// Feeds short settings texts to the reader and compares what comes back with tables of expected
// lines. seen() flattens a document into plain strings and expect_reads() runs a table of cases
// through it, so a new reading rule usually needs one more row. The tests of the views either read
// a text first or build the entries by hand. Float results are compared bit by bit, and generated
// numbers take the C library's answer as the expected one. The fixture's world also supplies the
// allocation counters that the allocation test reads.
class Config : public ::testing::Test {
protected:
    // gtest constructs the fixture, and with it the world, before it calls SetUp, so the link is
    // set with the world already in place. A fresh fixture per test repeats both steps.
    void SetUp() override { host::set_active_link(&ORVIX_LINK); }
    sim::World w;
};

using Lines = std::vector<std::string>;

// Entries as "key=value", problems as the log shows them.
struct Seen {
    // Owned copies in document order, so the strings outlive the document they came from, and
    // repeated keys show up as separate items.
    Lines entries;
    Lines problems;
};

// The document dies when this returns, so the views into its entries and problems are copied into
// strings first. Keys appear in full, with their section: "k = 1" with no header shows as
// "orvix.k=1".
Seen seen(std::string_view text) {
    config::Document doc = config::read(text);
    Seen out;
    for (const config::Entry& e : doc.entries)
        out.entries.push_back(std::string(e.key.view()) + "=" + std::string(e.value.view()));
    for (const config::Problem& p : doc.problems) out.problems.push_back(std::string(config::show(p).view()));
    return out;
}

// gtest's printer quotes the text and escapes control characters, so a failing case with a tab, CR
// or NUL in it can be read in the log.
std::string show_case(std::string_view text) { return testing::PrintToString(std::string(text)); }

// One input and the complete result expected from it. An empty list is a claim too: the text must
// yield no entry, or no problem.
struct ReadCase {
    std::string text;
    Lines entries;
    Lines problems;
};

// Uses EXPECT and not ASSERT, so one failing row doesn't hide the rows after it; the printed text
// tells which row failed.
void expect_reads(const std::vector<ReadCase>& cases) {
    for (const ReadCase& c : cases) {
        Seen s = seen(c.text);
        EXPECT_EQ(s.entries, c.entries) << show_case(c.text);
        EXPECT_EQ(s.problems, c.problems) << show_case(c.text);
    }
}

const char* const kUnknownEscape = R"(line 1: unknown escape (use \" \\ \n \t))";
const char* const kOpenBasic = R"(line 1: string without a closing `\"`)";
const char* const kOpenLiteral = "line 1: string without a closing `'`";
const char* const kAfterQuote = "line 1: unexpected text after the closing quote";
const char* const kBadKey = "line 1: bad key (use letters, digits, `_`, `-` and `.`)";
const char* const kMissing = "line 1: missing value";

// A plain key before any header goes under "orvix", while a dotted one there is taken as a full
// name. After a header the key is appended, dots included: [a.B] with x.Y gives a.b.x.y. Keys are
// lowercased and values are not, the first "=" splits the line, and a repeated key stays as a
// second entry.
TEST_F(Config, KeysTakeTheirSection) {
    expect_reads({
        {"enabled = true", {"orvix.enabled=true"}, {}},
        {"camera.speed = 2", {"camera.speed=2"}, {}},
        {"[Camera]\nSpeed = 2", {"camera.speed=2"}, {}},
        {"[  Free-Cam_2  ]\nk = v", {"free-cam_2.k=v"}, {}},
        {"[a.B]\nx.Y = 1", {"a.b.x.y=1"}, {}},
        {"Mixed_Case-9.Inner.KEY = v", {"mixed_case-9.inner.key=v"}, {}},
        {"[s] # the camera\nk = 1", {"s.k=1"}, {}},
        {"[s]#tight\nk = 1", {"s.k=1"}, {}},
        {"[a]\nk = 1\n[b]\nk = 2", {"a.k=1", "b.k=2"}, {}},
        {"k = 1\nk = 2", {"orvix.k=1", "orvix.k=2"}, {}},
        {"a = b = c", {"orvix.a=b = c"}, {}},
        {"k=v", {"orvix.k=v"}, {}},
        {"", {}, {}},
    });
}

// A rejected header has no effect on the section in force: after "[a]" and then "[b c]", k still
// lands in a. With no good header before it, the keys stay under orvix.
TEST_F(Config, HeaderProblemsKeepTheSection) {
    expect_reads({
        {"[[keys]]", {}, {"line 1: arrays of tables (`[[...]]`) are not supported"}},
        {"[keys", {}, {"line 1: section header without `]`"}},
        {"[", {}, {"line 1: section header without `]`"}},
        {"[a]]", {}, {"line 1: unexpected text after the section header"}},
        {"[a] b", {}, {"line 1: unexpected text after the section header"}},
        {"[]", {}, {"line 1: bad section name"}},
        {"[  ]", {}, {"line 1: bad section name"}},
        {"[a b]", {}, {"line 1: bad section name"}},
        {"[a..b]", {}, {"line 1: bad section name"}},
        {"[.a]", {}, {"line 1: bad section name"}},
        {"[a.]", {}, {"line 1: bad section name"}},
        {"[\"a\"]", {}, {"line 1: bad section name"}},
        {"[a]\n[b c]\nk = 1", {"a.k=1"}, {"line 2: bad section name"}},
        {"[a]\n[[b]]\nk = 1", {"a.k=1"}, {"line 2: arrays of tables (`[[...]]`) are not supported"}},
        {"[a]\n[b] x\nk = 1", {"a.k=1"}, {"line 2: unexpected text after the section header"}},
        {"k = 1\n[b\nj = 2", {"orvix.k=1", "orvix.j=2"}, {"line 2: section header without `]`"}},
    });
}

// A line with no "=" gets its own message; once there is one, the part before it must be a valid
// key. Quoted keys and non-ASCII letters are refused, as are empty parts between dots, and the
// line yields no entry.
TEST_F(Config, KeyProblems) {
    expect_reads({
        {"just words", {}, {"line 1: expected `key = value`"}},
        {"= 1", {}, {kBadKey}},
        {"a..b = 1", {}, {kBadKey}},
        {".a = 1", {}, {kBadKey}},
        {"a. = 1", {}, {kBadKey}},
        {"a b = 1", {}, {kBadKey}},
        {"\"a\" = 1", {}, {kBadKey}},
        {"k\xC3\xA9 = 1", {}, {kBadKey}},
        {"a+b = 1", {}, {kBadKey}},
    });
}

// In a bare value "#" starts a comment even with no space before it, so a#b reads as a. The
// comment goes before the value is judged, which is why "# [1]" is a missing value and not an
// array. Quotes further in and backslashes are ordinary characters here.
TEST_F(Config, BareValues) {
    expect_reads({
        {"k = v # note", {"orvix.k=v"}, {}},
        {"k = a#b", {"orvix.k=a"}, {}},
        {"k = a b  c", {"orvix.k=a b  c"}, {}},
        {"k = C:\\games\\x", {"orvix.k=C:\\games\\x"}, {}},
        {"k = it's", {"orvix.k=it's"}, {}},
        {"k = x\"y", {"orvix.k=x\"y"}, {}},
        {"k =", {}, {kMissing}},
        {"k = # nothing", {}, {kMissing}},
        {"k = [1, 2]", {}, {"line 1: arrays and inline tables are not supported"}},
        {"k = {a = 1}", {}, {"line 1: arrays and inline tables are not supported"}},
        {"k = # [1]", {}, {kMissing}},
    });
}

// After the closing quote only white space or a comment may follow, so "a""b" and '''x''' are
// refused and not joined. An empty quoted string is a real, empty value, unlike a bare "k =".
// Single quotes decode nothing; double quotes know four escapes, and a backslash at the end of the
// line counts as an unknown one.
TEST_F(Config, QuotedValues) {
    expect_reads({
        {R"(k = "a # b")", {"orvix.k=a # b"}, {}},
        {"k = 'a # b'", {"orvix.k=a # b"}, {}},
        {R"(k = "a" # note)", {"orvix.k=a"}, {}},
        {R"(k = "a"#note)", {"orvix.k=a"}, {}},
        {R"(k = "")", {"orvix.k="}, {}},
        {"k = ''", {"orvix.k="}, {}},
        {R"(k = "  padded  ")", {"orvix.k=  padded  "}, {}},
        {R"(k = "q\"b\\s\nn\tt")", {"orvix.k=q\"b\\s\nn\tt"}, {}},
        {R"(k = 'C:\path\n')", {"orvix.k=C:\\path\\n"}, {}},
        {"k = 'say \"hi\"'", {"orvix.k=say \"hi\""}, {}},
        {R"(k = "it's")", {"orvix.k=it's"}, {}},
        {R"(k = "a" b)", {}, {kAfterQuote}},
        {"k = 'a' b", {}, {kAfterQuote}},
        {"k = '''x'''", {}, {kAfterQuote}},
        {R"(k = "a""b")", {}, {kAfterQuote}},
        {R"(k = "a\qb")", {}, {kUnknownEscape}},
        {R"(k = "\u00e9")", {}, {kUnknownEscape}},
        {R"(k = "a\)", {}, {kUnknownEscape}},
        {R"(k = "a\x)", {}, {kUnknownEscape}},  // the escape is met before the missing quote
        {R"(k = "abc)", {}, {kOpenBasic}},
        {R"(k = "abc\")", {}, {kOpenBasic}},
        {R"(k = ")", {}, {kOpenBasic}},
        {"k = 'abc", {}, {kOpenLiteral}},
        {"k = '", {}, {kOpenLiteral}},
    });
}

// A value that still looks quoted after the first reading is read again. For "\"a\" # note" the
// first pass leaves "a" # note, and the second drops the quotes and the comment, leaving a. A
// second reading that fails is no problem for the log: the value from the pass before is kept.
TEST_F(Config, ValuesQuotedTwiceAreUnwrapped) {
    expect_reads({
        {R"(k = "\"inner\"")", {"orvix.k=inner"}, {}},
        {R"(k = \"inner\")", {"orvix.k=inner"}, {}},
        {R"(k = '"inner"')", {"orvix.k=inner"}, {}},
        {R"(k = "'inner'")", {"orvix.k=inner"}, {}},
        {R"(k = "\"\\\"deep\\\"\"")", {"orvix.k=deep"}, {}},
        {R"(k = "\"a\" # note")", {"orvix.k=a"}, {}},
        {R"(k = "\"\"")", {"orvix.k="}, {}},
        {R"(k = "\"C:\\\\x\"")", {"orvix.k=C:\\x"}, {}},  // the inner reading decodes once more
        {R"(k = "\"C:\\x\"")", {"orvix.k=\"C:\\x\""}, {}},  // ... and fails on \x: kept once unwrapped
        // Reading again fails: the value stays as the first reading left it.
        {R"(k = "\"open")", {"orvix.k=\"open"}, {}},
        {R"(k = "'open")", {"orvix.k='open"}, {}},
        {R"(k = "\"a\" b")", {"orvix.k=\"a\" b"}, {}},
        {R"(k = "\"\\d\"")", {"orvix.k=\"\\d\""}, {}},
        {R"(k = \d\"x\")", {"orvix.k=\\d\\\"x\\\""}, {}},
        {R"(k = \"a" b)", {"orvix.k=\\\"a\" b"}, {}},
        {R"(k = \"a")", {"orvix.k=\\\"a\""}, {}},
        {R"(k = \"a\)", {"orvix.k=\\\"a\\"}, {}},
        // A bare value read as if quoted: a comment may follow its first closing quote.
        {R"(k = '\"a"#x')", {"orvix.k=\"a"}, {}},
        {R"(k = '\"a" # x')", {"orvix.k=\"a"}, {}},
        {R"(k = '\"a" x')", {"orvix.k=\\\"a\" x"}, {}},
        {R"(k = \"a"#x)", {"orvix.k=\\\"a\""}, {}},  // the comment went with the bare reading
        // Not unwrapped: no leading quote, or a leading backslash without an escaped quote.
        {R"(k = \dir\x)", {"orvix.k=\\dir\\x"}, {}},
        {R"(k = \\server\share)", {"orvix.k=\\\\server\\share"}, {}},
        {R"(k = \n)", {"orvix.k=\\n"}, {}},
        {R"(k = x"y")", {"orvix.k=x\"y\""}, {}},
        {R"(k = "x\"y\"")", {"orvix.k=x\"y\""}, {}},
    });
}

// `levels` basic strings, one inside the other, around `core`.
std::string nest(std::string core, int levels) {
    // Quotes and backslashes grow from s to 2s + 2 with each level: 2, 6, 14 and so on. Nineteen
    // levels around one x make a text of 1,048,575 characters, so raise the level count with care.
    for (int i = 0; i < levels; ++i) {
        std::string q = "\"";
        for (char c : core) {
            // Both characters need the escape. Without it on backslashes, the next level's
            // decoding would eat those that belong to the levels inside.
            if (c == '"' || c == '\\') q += '\\';
            q += c;
        }
        core = q + "\"";
    }
    return core;
}

// Seventeen levels are the most that come off completely: one by the line's own reading and
// sixteen by the passes after it.
TEST_F(Config, UnwrappingStopsAfterSixteenPasses) {
    // The line's own reading takes one level off, each pass one more.
    EXPECT_EQ(seen("k = " + nest("x", 17)).entries, Lines{"orvix.k=x"});
    // 18 - 1 - 16 leaves one level, so x keeps a single pair of quotes.
    EXPECT_EQ(seen("k = " + nest("x", 18)).entries, Lines{"orvix.k=\"x\""});
    // Two levels are left over, and they come out still correctly escaped, as nest("x", 2) would
    // write them.
    EXPECT_EQ(seen("k = " + nest("x", 19)).entries, Lines{"orvix.k=" + nest("x", 2)});
}

// Marks at the start of a line are skipped, even when doubled or after blanks, but one in front of
// a value belongs to the value. Other white space trims around headers, keys and values by its
// Unicode property, so the cases spell out the UTF-8 bytes.
TEST_F(Config, WhiteSpaceAndByteOrderMarks) {
    const std::string bom = "\xEF\xBB\xBF";
    expect_reads({
        {bom + "k = 1", {"orvix.k=1"}, {}},
        {bom + bom + "[s]\nk = 1", {"s.k=1"}, {}},
        {bom + "# comment", {}, {}},
        {" \t" + bom + "k = 1", {"orvix.k=1"}, {}},
        {bom, {}, {}},
        {"k = " + bom + "v", {"orvix.k=" + bom + "v"}, {}},  // not white space inside a line
        // Every White_Space character trims: U+0085, U+00A0, U+1680, U+2000..200A, U+2028, U+2029, U+202F,
        // U+205F, U+3000 and the ASCII ones.
        {"\xC2\x85\xC2\xA0 k\xE1\x9A\x80=\xE2\x80\x80v\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9",
         {"orvix.k=v"},
         {}},
        {"\xE2\x80\xAF[s]\xE2\x81\x9F\nk\v=\f\"x\"\xE3\x80\x80", {"s.k=x"}, {}},
        {"\t[ S ]\t\nk = v", {"s.k=v"}, {}},
        {"\rk = v\r", {"orvix.k=v"}, {}},  // a CR without an LF is white space like any other
        // Near misses stay: U+200B is no White_Space, nor is U+0086.
        {"k = v\xE2\x80\x8B", {"orvix.k=v\xE2\x80\x8B"}, {}},
        {"k = v\xC2\x86", {"orvix.k=v\xC2\x86"}, {}},
    });
}

TEST_F(Config, LinesAreCountedPhysically) {
    const std::string body = "a = 1\n\n# comment\n   \nbad key = 1\nb = 2";
    std::string crlf;
    // Both arms are spelled as std::string because a conditional needs one common type; the result
    // turns each LF into CR LF.
    for (char c : body) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string& text : {body, crlf, body + "\n", crlf + "\r\n"}) {
        Seen s = seen(text);
        // The outer parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(s.entries, (Lines{"orvix.a=1", "orvix.b=2"})) << show_case(text);
        EXPECT_EQ(s.problems, Lines{"line 5: bad key (use letters, digits, `_`, `-` and `.`)"})
            << show_case(text);
        // Entries carry their line too, counted the same way.
        config::Document doc = config::read(text);
        // ASSERT stops the test here, as the lines below index both entries.
        ASSERT_EQ(doc.entries.size(), 2u);
        EXPECT_EQ(doc.entries[0].line, 1u);
        EXPECT_EQ(doc.entries[1].line, 6u) << show_case(text);
    }
    // A lone CR is part of its line; only the one before an LF goes.
    EXPECT_EQ(seen("a = 1\rb = 2\nc\r\n").entries, Lines{"orvix.a=1\rb = 2"});
    EXPECT_EQ(seen("a = 1\rb = 2\nc\r\n").problems, Lines{"line 2: expected `key = value`"});
    // The CR inside the quotes is part of the value and survives, while the one before the LF is
    // dropped. If it were not dropped first, it would still trim away as white space after the
    // closing quote.
    EXPECT_EQ(seen("k = 'x\r'\r\n").entries, Lines{"orvix.k=x\r"});
    EXPECT_EQ(seen("\n\n\n[x").problems, Lines{"line 4: section header without `]`"});
}

// The message is stored without its line number. show() and the formatter both put "line N: " in
// front, so callers that add a file name need not do it themselves.
TEST_F(Config, ProblemsShowWithTheirLine) {
    config::Document doc = config::read("\n\nk =\n");
    ASSERT_EQ(doc.problems.size(), 1u);
    EXPECT_EQ(doc.problems[0].line, 3u);
    EXPECT_EQ(doc.problems[0].message.view(), "missing value");
    EXPECT_EQ(config::show(doc.problems[0]).view(), "line 3: missing value");
    EXPECT_EQ(fmt::format("settings.toml {}", doc.problems[0]).view(), "settings.toml line 3: missing value");
}

TEST_F(Config, ReadingAllocatesOnlyWhatItKeeps) {
    // Reads the world's counter afresh at each call, so the difference between two calls is the
    // number of allocations made in between.
    auto allocs = [&] { return static_cast<u64>(w.host().counters().allocs); };
    {
        // Bare, literal, plain basic and decoded values take one block each, every key one, every kept
        // message one, each list what it grows by; comments, headers, empty values and dropped lines none.
        u64 before = allocs();
        // Five entries and three dropped lines. The value of e is empty, so five keys go with just
        // four value blocks. Adding two blocks for the entry list, one for the problem list and
        // three messages makes 15.
        config::Document doc = config::read(
            "# c\n[s]\na = 1\nb = 'two'\nc = \"three\"\nd = \"f\\\"our\"\ne = \"\"\n"
            "[bad\nbad\nk = \"\\q\"\n");
        ASSERT_EQ(doc.entries.size(), 5u);
        EXPECT_EQ(doc.entries[3].value.view(), "f\"our");
        ASSERT_EQ(doc.problems.size(), 3u);
        // Entries: blocks of 4, then 8. Problems: a block of 4.
        EXPECT_EQ(allocs() - before, 2u + 5u + 4u + 1u + 3u);
    }
    // The document went out of scope with the block above, so a count over zero would mean that it
    // left memory behind.
    EXPECT_EQ(w.host().counters().live, 0u);
    {
        // A value quoted twice with escapes at both levels takes a block per decoding; none stays behind.
        config::Document doc = config::read(R"(f = "\"\\\"x\\\"\"")");
        // Traced: the line's reading leaves "\"x\"", the next pass "x" in quotes, and the last one
        // a bare x.
        ASSERT_EQ(doc.entries.size(), 1u);
        EXPECT_EQ(doc.entries[0].value.view(), "x");
    }
    EXPECT_EQ(w.host().counters().live, 0u);
}

TEST_F(Config, SectionViewKeepsFirstPositionAndLastValue) {
    // As full keys this is cam.a, cam.b, camera.b, cam.a again, cam.x.y, cam.x.z, other.a and
    // other.cam. Camera shares its first letters with cam, and other.cam ends in it, so matching
    // without the dot or at the wrong end would show.
    config::Document doc = config::read(
        "[cam]\na = 1\nb = 2\n[camera]\nb = 20\n[cam]\na = 3\nx.y = 4\n[cam.x]\nz = 5\n[other]\na = 6\n"
        "cam = 7\n");
    auto pairs = [](const Vec<config::Setting>& v) {
        Lines out;
        for (const config::Setting& s : v) out.push_back(std::string(s.key) + "=" + std::string(s.value));
        return out;
    };
    // The later a=3 replaces the value but keeps the place of a=1, ahead of b. Keys of deeper
    // sections appear with the rest of their path.
    EXPECT_EQ(pairs(config::section(doc.entries, "cam")), (Lines{"a=3", "b=2", "x.y=4", "x.z=5"}));
    // The flat view leaves out keys that still have a dot once the section name is gone.
    EXPECT_EQ(pairs(config::flat_section(doc.entries, "cam")), (Lines{"a=3", "b=2"}));
    // The key x.y under [cam] and the key z under [cam.x] end up in the same section, since only
    // the full key counts.
    EXPECT_EQ(pairs(config::section(doc.entries, "cam.x")), (Lines{"y=4", "z=5"}));
    EXPECT_EQ(pairs(config::section(doc.entries, "camera")), Lines{"b=20"});
    EXPECT_EQ(pairs(config::section(doc.entries, "other")), (Lines{"a=6", "cam=7"}));
    EXPECT_TRUE(config::section(doc.entries, "CAM").empty());  // bytes, not case
    EXPECT_TRUE(config::section(doc.entries, "ca").empty());
    EXPECT_TRUE(config::section(doc.entries, "").empty());
}

TEST_F(Config, SectionViewOfManyRepeatedKeys) {
    // Ten keys, each written a hundred times in turn: ten settings in first-seen order, with the last values.
    std::string text = "[s]\n";
    // The inner loop counts down, so k9 is seen first and the expected order differs from the
    // sorted one. That is why position i must hold key 9 - i.
    for (int round = 0; round < 100; ++round)
        for (int k = 9; k >= 0; --k) text += "k" + std::to_string(k) + " = " + std::to_string(round) + "\n";
    config::Document doc = config::read(text);
    Vec<config::Setting> view = config::section(doc.entries, "s");
    ASSERT_EQ(view.size(), 10u);
    for (usize i = 0; i < 10; ++i) {
        EXPECT_EQ(std::string(view[i].key), "k" + std::to_string(9 - i));
        EXPECT_EQ(std::string(view[i].value), "99");
    }
}

// Entries are built by hand, with cam.speed twice: the later 2 must win. The lookup needs the
// whole key, so neither "cam" nor "cam.speed.x" finds anything.
TEST_F(Config, LastValueIgnoresAsciiCase) {
    Vec<config::Entry> entries;
    entries.push(config::Entry{Text("cam.speed"), Text("1")});
    entries.push(config::Entry{Text("cam.fov"), Text("70")});
    entries.push(config::Entry{Text("cam.speed"), Text("2")});
    entries.push(config::Entry{Text("cam.\xC3\xA9"), Text("3")});
    struct Case {
        std::string key;
        std::optional<std::string> want;
    } cases[] = {
        {"cam.speed", "2"}, {"CAM.Speed", "2"}, {"cam.fov", "70"}, {"cam.\xC3\xA9", "3"},
        {"cam.\xC3\x89", std::nullopt},  // only ASCII folds
        {"cam", std::nullopt},           {"cam.speed.x", std::nullopt}, {"", std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<std::string_view> got = config::last_value(entries, c.key);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.key;
        if (got) EXPECT_EQ(std::string(*got), *c.want) << c.key;
    }
}

// A section is what stands before the last dot: a.b.c belongs to a.b. A key with no dot, such as
// top, gives the empty name, which is listed once in its turn.
TEST_F(Config, SectionsInOrderOfFirstAppearance) {
    Vec<config::Entry> entries;
    for (const char* key : {"a.b", "top", "a.b.c", "a.d", "x.y.z", "a.e", "other", "x.y.w"})
        entries.push(config::Entry{Text(key), Text("v")});
    Vec<std::string_view> got = config::sections(entries);
    Lines names;
    for (std::string_view s : got) names.push_back(std::string(s));
    EXPECT_EQ(names, (Lines{"a", "", "a.b", "x.y"}));
    EXPECT_TRUE(config::sections(Vec<config::Entry>()).empty());
}

// Checks the whole dotted key. A part may consist of punctuation alone, as in "_.-", but may not
// be empty. The NUL case passes its length explicitly, since the string would otherwise end at the
// NUL and read as a valid "a".
TEST_F(Config, KeyCheck) {
    struct Case {
        std::string key;
        bool valid;
    } cases[] = {
        {"a", true},       {"Aa_9-z", true},  {"a.b.c", true}, {"-", true},     {"_.-", true},
        {"", false},       {".", false},      {".a", false},   {"a.", false},   {"a..b", false},
        {"a b", false},    {"a/b", false},    {"a=b", false},  {"\xC3\xA9", false}, {"a\tb", false},
        {"[a]", false},    {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases) EXPECT_EQ(config::valid_key(c.key), c.valid) << show_case(c.key);
}

// Four words for each answer, in either case and with white space trimmed, Unicode blanks
// included. Quotes are not removed here, so a quoted "true" gives nothing.
TEST_F(Config, BooleanReading) {
    struct Case {
        std::string text;
        std::optional<bool> want;
    } cases[] = {
        {"true", true},   {"  On ", true},  {"YES", true},     {"1", true},
        {"\xC2\xA0on\xE3\x80\x80", true},
        {"false", false}, {"Off", false},   {" no\t", false},  {"0", false},     {"FALSE", false},
        {"2", std::nullopt}, {"", std::nullopt}, {"tru", std::nullopt}, {"truee", std::nullopt},
        {"o n", std::nullopt}, {"01", std::nullopt}, {"y", std::nullopt}, {"\"true\"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(config::read_bool(c.text), c.want) << show_case(c.text);
}

// The 0x prefix must come first, before any sign or underscore: 0x+10 is 16, but +0x10 and 0_x10
// are refused. Underscores elsewhere are ignored, even around the sign. A value past 64 bits gives
// nothing instead of wrapping or being cut to the maximum, while leading zeros cost nothing.
TEST_F(Config, IntegerReading) {
    constexpr u64 kMax = std::numeric_limits<u64>::max();
    struct Case {
        std::string text;
        std::optional<u64> want;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {" 42 ", 42},
        {"+42", 42},
        {"007", 7},
        {"1_000_000", 1000000},
        {"_1_", 1},
        {"_+1", 1},
        {"+_1", 1},
        {"0x1F", 31},
        {"0X1f", 31},
        {"0xdead_BEEF", 0xDEADBEEF},
        {"0x+10", 16},
        {"0x_0", 0},
        {"18446744073709551615", kMax},
        {"0xFFFFFFFFFFFFFFFF", kMax},
        {"0x000000000000000000001", 1},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"0x10000000000000000", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"_", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"-1", std::nullopt},
        {"-0", std::nullopt},
        {"++1", std::nullopt},
        {"1+", std::nullopt},
        {"0x", std::nullopt},
        {"0X", std::nullopt},
        {"0x_", std::nullopt},
        {"0x+", std::nullopt},
        {"0xg", std::nullopt},
        {"1f", std::nullopt},
        {"ff", std::nullopt},
        {"+0x10", std::nullopt},
        {"0_x10", std::nullopt},
        {"1 2", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {"\xD9\xA1", std::nullopt},  // an Arabic-Indic one
    };
    for (const Case& c : cases) EXPECT_EQ(config::read_u64(c.text), c.want) << show_case(c.text);
}

// Comparing bits tells -0 from +0, which == on floats treats as equal.
u32 bits_of(float f) { return std::bit_cast<u32>(f); }

// Decimal forms only: at least one digit is needed, on either side of the point, and an exponent
// needs digits too. Values too small become zero, and values that round to infinity give nothing.
// The exponents with 21 digits check that a huge one neither wraps nor spoils a zero mantissa.
TEST_F(Config, FloatReadingForms) {
    constexpr float kMax = std::numeric_limits<float>::max();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        std::string text;
        std::optional<float> want;
    } cases[] = {
        {"1.5", 1.5f},
        {".5", 0.5f},
        {"5.", 5.0f},
        {"+2", 2.0f},
        {"-2.25", -2.25f},
        {"1e3", 1000.0f},
        {"1E-3", 0.001f},
        {"1.5e+2", 150.0f},
        {"0.1", 0.1f},
        {"000123.4500", 123.45f},
        {" \xC2\xA0 2.5\xE3\x80\x80", 2.5f},
        {"3.4028235e38", kMax},
        {"3.40282356e38", kMax},                    // just below the midpoint to 2^128
        {"1e-45", 1.40129846e-45f},                 // nearer the smallest subnormal than zero
        {"1.17549435e-38", 1.17549435e-38f},        // the smallest normal
        {"1e-46", 0.0f},
        {"1e-400", 0.0f},
        {"0e999999999999999999999", 0.0f},
        {"0.0000000000000000000000000000000000000000000000000000001e55", 1.0f},
        {"100000000000000000000000000000000000000000000000e-47", 1.0f},
        {"3.4028236e38", std::nullopt},             // past the midpoint: rounds to infinity
        {"1e39", std::nullopt},
        {"1e999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"+", std::nullopt},
        {"-.", std::nullopt},
        {"e5", std::nullopt},
        {".e5", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1_000.0", std::nullopt},
        {"++1", std::nullopt},
        {"1f", std::nullopt},
        {"0x1p3", std::nullopt},
        {"1 2", std::nullopt},
        {"inf", std::nullopt},
        {"-inf", std::nullopt},
        {"nan", std::nullopt},
        {"NaN", std::nullopt},
        {"infinity", std::nullopt},
        {"\xD9\xA1", std::nullopt},
    };
    for (const Case& c : cases) {
        // The infinite limits let every finite value through, so a missing result comes from the
        // form of the text or from overflow, not from the range.
        std::optional<float> got = config::read_f32(c.text, -kInf, kInf);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << show_case(c.text);
        if (got) EXPECT_EQ(bits_of(*got), bits_of(*c.want)) << show_case(c.text);
    }
    std::optional<float> negative_zero = config::read_f32("-0", -1.0f, 1.0f);
    ASSERT_TRUE(negative_zero);
    EXPECT_EQ(bits_of(*negative_zero), 0x80000000u);
    // Far below the smallest subnormal, so it rounds to zero, but the sign must survive: the bits
    // are the sign bit alone.
    std::optional<float> tiny_negative = config::read_f32("-1e-50", -1.0f, 1.0f);
    ASSERT_TRUE(tiny_negative);
    EXPECT_EQ(bits_of(*tiny_negative), 0x80000000u);
}

// Both ends belong to the range, and the check applies to the rounded float: 0.100000001 becomes
// 0.1f and passes, while 10.000001 becomes the next float above 10 and fails. -0 passes a minimum
// of 0 because the two compare equal. Limits that are NaN let nothing through.
TEST_F(Config, FloatReadingRange) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        std::string text;
        float min;
        float max;
        bool ok;
    } cases[] = {
        {"5", 0, 10, true},       {"0", 0, 10, true},        {"10", 0, 10, true},
        {"-0.001", 0, 10, false}, {"10.000001", 0, 10, false}, {"-0", 0, 10, true},
        {"90", 1, 179, true},     {"180", 1, 179, false},     {"0.1", 0.1f, 0.1f, true},
        {"0.10000001", 0.1f, 0.1f, false},  // the next float up
        {"0.100000001", 0.1f, 0.1f, true},  // rounds to 0.1f
        {"1e39", -kInf, kInf, false},       // finite only, whatever the range
        {"nan", -kInf, kInf, false},        {"inf", -kInf, kInf, false},
        {"1", kNaN, kNaN, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(config::read_f32(c.text, c.min, c.max).has_value(), c.ok)
            << c.text << " in " << c.min << ".." << c.max;
}

// Reads `text` with the C library, which rounds correctly; nothing when it is not finite.
std::optional<float> libc_f32(const std::string& text) {
    char* end = nullptr;
    float f = std::strtof(text.c_str(), &end);
    // strtof stops at the first character it can't use, so end must reach the end of the text. It
    // also takes hex, "inf" and "nan", so as a reference it suits plain decimal texts only.
    if (end != text.c_str() + text.size() || !std::isfinite(f)) return std::nullopt;
    return f;
}

void expect_like_libc(const std::string& text) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    std::optional<float> want = libc_f32(text);
    std::optional<float> got = config::read_f32(text, -kInf, kInf);
    // A failed ASSERT leaves this helper but not the test that called it, so later numbers are
    // still tried.
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    if (got) ASSERT_EQ(bits_of(*got), bits_of(*want)) << text;
}

TEST_F(Config, FloatReadingRoundsLikeLibcOnRandomDecimals) {
    // A fixed seed gives the same numbers on every run, so a failure can be repeated.
    std::mt19937_64 rng(20261221);
    auto pick = [&](u64 n) { return static_cast<int>(rng() % n); };
    for (int round = 0; round < 40000; ++round) {
        std::string t;
        if (pick(4) == 0) t += pick(2) ? '-' : '+';
        // Zero digits before the point in a quarter of the rounds, otherwise 1 to 12, or 1 to 60
        // in a fifth of those.
        int whole = pick(4) == 0 ? 0 : 1 + pick(pick(5) == 0 ? 60 : 12);
        // -1 means no point at all, and 0 means a point with nothing after it, as in "5.".
        int frac = pick(3) == 0 ? -1 : pick(pick(5) == 0 ? 60 : 12);
        // Without this a text could be empty or a lone point, with no digit to read.
        if (whole == 0 && frac <= 0) whole = 1;
        for (int i = 0; i < whole; ++i) t += static_cast<char>('0' + pick(10));
        if (frac >= 0) t += '.';
        for (int i = 0; i < frac; ++i) t += static_cast<char>('0' + pick(10));
        if (pick(2) == 0) {
            t += pick(2) ? 'e' : 'E';
            // Gives -65 to 44.
            int e = pick(110) - 65;  // around the subnormals up to past the largest float
            t += std::to_string(e);
        }
        expect_like_libc(t);
    }
}

// The exact decimal form of a double (glibc prints every digit asked for).
std::string exact(double d, int digits = 160) {
    // The 32 spare bytes cover the sign, the first digit, the point, the exponent and the closing
    // NUL.
    std::vector<char> buf(digits + 32);
    std::snprintf(buf.data(), buf.size(), "%.*e", digits, d);
    return buf.data();
}

TEST_F(Config, FloatReadingOnMidpointsAndPastTheKeptDigits) {
    std::mt19937_64 rng(7);
    for (int round = 0; round < 3000; ++round) {
        // A random positive float (subnormals included) and the exact midpoint to the next one up.
        u32 bits = static_cast<u32>(rng() % 0x7F7FFFFFu);
        // Keeps the low 23 bits and so clears the exponent field, which makes every fourth number
        // a subnormal or zero.
        if (round % 4 == 0) bits %= 0x00800000u;
        float lo = std::bit_cast<float>(bits);
        // For positive floats the next bit pattern is the next value up. The draw above stops at
        // 0x7F7FFFFE, so this one is at most the largest finite float.
        float hi = std::bit_cast<float>(bits + 1);
        double mid = (static_cast<double>(lo) + static_cast<double>(hi)) / 2;  // exact in a double
        // Floats are multiples of 2^-149, so a midpoint is a multiple of 2^-150 and ends within
        // 150 decimal places. The 160 digits after the point therefore hold it exactly.
        std::string m = exact(mid);
        expect_like_libc(m);  // the tie goes to the even one
        // Mantissa digits past the two hundred kept ones still decide a tie.
        std::string e = m.substr(m.find('e'));
        std::string mantissa = m.substr(0, m.find('e'));
        // The final 1 stands 281 places after the point, behind zeros, yet it lifts the number
        // above the tie, so the upper neighbour is right. The next check has the zeros without the
        // 1 and must remain a tie.
        expect_like_libc(mantissa + std::string(120, '0') + "1" + e);
        expect_like_libc(mantissa + std::string(120, '0') + e);
        // The closest doubles on either side of the midpoint, where the nearer float is no longer
        // in doubt but a slightly inexact conversion would pick the wrong one.
        expect_like_libc(exact(std::nextafter(mid, 0.0)));
        expect_like_libc(exact(std::nextafter(mid, 1e300)));
        expect_like_libc(exact(static_cast<double>(lo), 9));
    }
    // Just below a tie by a digit far out.
    std::string below = exact((1.0 + 1.0000001192092896) / 2);  // between 1 and the next float
    std::string mantissa = below.substr(0, below.find('e'));
    while (mantissa.back() == '0') mantissa.pop_back();
    // The zeros are gone, so the last digit is the 5 of 1 + 2^-24 and becomes 4 without a borrow.
    // With 300 nines after it the number falls short of the tie by 10^-324 and must round down to
    // 1.
    mantissa.back() -= 1;
    expect_like_libc(mantissa + std::string(300, '9') + "e+00");
}

}  // namespace
}  // namespace orvix
