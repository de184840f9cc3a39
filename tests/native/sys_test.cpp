// The file helpers over the Host's file cells and the game's own imports, run
// against real files in the simulated game folder. Spies sit in every file
// cell and every import cell and forward to the simulator, so each test can
// both look at the disk and at the calls that got it there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "rt/log.h"
#include "rt/sys.h"
#include "sim/files.h"
#include "sim/world.h"

namespace orvix {
namespace {

namespace fs = std::filesystem;

// Positions in the game's import cells, as `GameImage::kImportCells` orders them.
enum Import : int {
    // These are indexes into `kImportCells`, so the values have to follow its order. 5 is left out
    // because no spy replaces that cell.
    kGetFileAttributes = 0,
    kCreateDirectory = 1,
    kDeleteFile = 2,
    kMoveFileEx = 3,
    kFindFirstFile = 4,
    kFindClose = 6,
};

constexpr u32 kMiB = 1024 * 1024;
// All bits set is the failure value of both `CreateFileW` and `FindFirstFileW`, where null might
// be expected. The helpers have to turn down either.
const Handle kInvalid = reinterpret_cast<Handle>(~uptr{0});

// Stops at the NUL and leaves it out, as the spies need for raw pointers. The `WText` overload
// below takes the stored size instead, so the NUL that a built path ends in is counted there.
std::u16string units(const u16* p) {
    std::u16string s;
    for (; *p != 0; ++p) s.push_back(static_cast<char16_t>(*p));
    return s;
}
std::u16string units(const WText& w) { return {reinterpret_cast<const char16_t*>(w.data()), w.size()}; }

struct CreateCall {
    std::u16string path;
    u32 access;
    u32 share;
    void* security;
    u32 disposition;
    u32 attributes;
    Handle tmpl;
};

struct MoveCall {
    std::u16string from;
    std::u16string to;
    u32 flags;
};

// What the spies saw and how they should misbehave; reset for every test.
struct Spies {
    // The functions that sat in the host's cells before the spies replaced them. `SetUp` fills
    // these in and the spies forward to them.
    host_fn::CreateFile real_create = nullptr;
    host_fn::ReadWrite real_read = nullptr;
    host_fn::ReadWrite real_write = nullptr;
    host_fn::HandleOp real_close = nullptr;
    host_fn::Alloc real_alloc = nullptr;

    std::vector<CreateCall> creates;
    std::optional<Handle> create_answer;  // returned instead of opening anything
    // Counts valid handles that a real open gave, so `opened == closed` means that no file was
    // left open. Handles from `create_answer` are not counted.
    int opened = 0;
    int closed = 0;

    u64 largest_alloc = 0;

    std::vector<u32> read_asks;
    int read_fails_from_call = -1;  // zero-based call index from which reads fail
    std::string grow_after_first_read;  // POSIX path that gains a byte after the first read

    int write_calls = 0;
    int short_writes = 0;  // how many writes, from the first, come up one byte short

    std::vector<std::u16string> made_folders;
    int create_directory_answer = -1;  // -1: the simulator's answer
    bool create_directory_makes = true;

    std::vector<MoveCall> moves;
    bool move_refuses = false;
    std::vector<std::u16string> deletes;

    std::vector<std::u16string> attribute_queries;

    std::vector<std::u16string> searches;
    std::optional<Handle> search_answer;  // replaces the simulator's handle
    std::optional<u64> reported_size;     // replaces the size the search reports
    std::vector<void*> search_closes;
};
// Global because the spies are plain functions called through cells and have nowhere else to keep
// state.
Spies g;

ORVIX_WINAPI Handle spy_create(const u16* path, u32 access, u32 share, void* security, u32 disposition,
                               u32 attributes, Handle tmpl) {
    g.creates.push_back({units(path), access, share, security, disposition, attributes, tmpl});
    if (g.create_answer) return *g.create_answer;
    Handle h = g.real_create(path, access, share, security, disposition, attributes, tmpl);
    if (h != nullptr && h != kInvalid) ++g.opened;
    return h;
}

ORVIX_WINAPI void* spy_alloc(u64 size) {
    if (size > g.largest_alloc) g.largest_alloc = size;
    return g.real_alloc(size);
}

ORVIX_WINAPI i32 spy_read(Handle file, void* buffer, u32 count, u32* done, void* overlapped) {
    // Taken before the push, so the first read is call 0, the numbering that
    // `read_fails_from_call` uses.
    int call = static_cast<int>(g.read_asks.size());
    g.read_asks.push_back(count);
    if (g.read_fails_from_call >= 0 && call >= g.read_fails_from_call) {
        // The count of a failed read is not to be trusted.
        *done = count;
        return 0;
    }
    i32 ok = g.real_read(file, buffer, count, done, overlapped);
    // The byte is added after the real read has seen the old end of file, so it is the second read
    // that meets it.
    if (call == 0 && !g.grow_after_first_read.empty()) {
        std::ofstream(g.grow_after_first_read, std::ios::binary | std::ios::app) << 'G';
    }
    return ok;
}

ORVIX_WINAPI i32 spy_write(Handle file, void* buffer, u32 count, u32* done, void* overlapped) {
    ++g.write_calls;
    // The shortened write goes through and reports its own count in `*done`: for "new" the file
    // gets `ne`. A caller has to compare that count with what it asked for.
    if (g.write_calls <= g.short_writes && count > 0) count -= 1;
    return g.real_write(file, buffer, count, done, overlapped);
}

ORVIX_WINAPI i32 spy_close(Handle file) {
    ++g.closed;
    return g.real_close(file);
}

ORVIX_WINAPI u32 spy_get_attributes(const u16* path) {
    g.attribute_queries.push_back(units(path));
    return sim::files::get_file_attributes(path);
}

ORVIX_WINAPI i32 spy_create_directory(const u16* path, void* security) {
    g.made_folders.push_back(units(path));
    // Making and answering are set apart from each other. Answer 0 with a folder made plays
    // another process that was faster; answer 1 with nothing made plays a false success.
    i32 made = g.create_directory_makes ? sim::files::create_directory(path, security) : 0;
    return g.create_directory_answer >= 0 ? g.create_directory_answer : made;
}

ORVIX_WINAPI i32 spy_move(const u16* from, const u16* to, u32 flags) {
    g.moves.push_back({units(from), units(to), flags});
    if (g.move_refuses) return 0;
    return sim::files::move_file_ex(from, to, flags);
}

ORVIX_WINAPI i32 spy_delete(const u16* path) {
    g.deletes.push_back(units(path));
    return sim::files::delete_file(path);
}

ORVIX_WINAPI void* spy_find_first(const u16* path, void* data) {
    g.searches.push_back(units(path));
    void* h = sim::files::find_first_file(path, data);
    if (g.reported_size) {
        // In `WIN32_FIND_DATAW` the high half of the size is at 0x1C and the low half at 0x20,
        // after the attributes and three 8-byte times. A reported size of (1 << 32) | 5 is stored
        // as 1 and 5.
        u32 high = static_cast<u32>(*g.reported_size >> 32);
        u32 low = static_cast<u32>(*g.reported_size);
        std::memcpy(static_cast<u8*>(data) + 0x1C, &high, 4);
        std::memcpy(static_cast<u8*>(data) + 0x20, &low, 4);
    }
    return g.search_answer ? *g.search_answer : h;
}

ORVIX_WINAPI i32 spy_find_close(void* search) {
    g.search_closes.push_back(search);
    return sim::files::find_close(search);
}

// The fixture for all tests here: one simulated world with spies in the file and import cells.
// `path()` gives what the helpers take, `windows()` what the spies are expected to see, and
// `put_file()`, `file()` and `exists()` look at the real disk past both.
class Sys : public ::testing::Test {
protected:
    void SetUp() override {
        host::set_active_link(&ORVIX_LINK);
        g = Spies{};
        // The cells have to be read before `set_cell` replaces them. In the other order each
        // `real_` pointer would be its own spy, and the first call would recurse without end.
        g.real_create = host::cell<host_fn::CreateFile>(Cell::create_file);
        g.real_read = host::cell<host_fn::ReadWrite>(Cell::read_file);
        g.real_write = host::cell<host_fn::ReadWrite>(Cell::write_file);
        g.real_close = host::cell<host_fn::HandleOp>(Cell::close_handle);
        g.real_alloc = host::cell<host_fn::Alloc>(Cell::alloc);
        w.host().set_cell(sim::HostCell::alloc, reinterpret_cast<void*>(&spy_alloc));
        w.host().set_cell(sim::HostCell::create_file, reinterpret_cast<void*>(&spy_create));
        w.host().set_cell(sim::HostCell::read_file, reinterpret_cast<void*>(&spy_read));
        w.host().set_cell(sim::HostCell::write_file, reinterpret_cast<void*>(&spy_write));
        w.host().set_cell(sim::HostCell::close_handle, reinterpret_cast<void*>(&spy_close));
        set_import(kGetFileAttributes, reinterpret_cast<const void*>(&spy_get_attributes));
        set_import(kCreateDirectory, reinterpret_cast<const void*>(&spy_create_directory));
        set_import(kMoveFileEx, reinterpret_cast<const void*>(&spy_move));
        set_import(kDeleteFile, reinterpret_cast<const void*>(&spy_delete));
        set_import(kFindFirstFile, reinterpret_cast<const void*>(&spy_find_first));
        set_import(kFindClose, reinterpret_cast<const void*>(&spy_find_close));
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder(), ignored);
    }

    void set_import(Import i, const void* fn) {
        w.game().put<uint64_t>(sim::GameImage::kImportCells[i], reinterpret_cast<uint64_t>(fn));
    }
    // Switches a game import off. The helpers remember each look-up, so this
    // also forgets what they had found.
    void drop_import(Import i) {
        set_import(i, nullptr);
        sys::reset_for_tests();
    }

    const fs::path& folder() { return w.host().folder(); }
    WText path(std::string_view rel) { return sys::path_in_game_folder(rel); }
    // The spies' strings end before the NUL while a built path includes it, hence the one unit
    // less. The text comes from `path()` itself, so comparisons with it check which file was
    // named, not how paths are built.
    std::u16string windows(std::string_view rel) {
        WText p = path(rel);
        return units(p).substr(0, p.size() - 1);
    }

    void put_file(const fs::path& rel, const std::string& bytes) {
        fs::create_directories((folder() / rel).parent_path());
        std::ofstream(folder() / rel, std::ios::binary) << bytes;
    }
    std::string file(const fs::path& rel) { return sim::read_file(folder() / rel); }
    bool exists(const fs::path& rel) { return fs::exists(folder() / rel); }

    static std::string text(const std::optional<Vec<u8>>& v) {
        if (!v) return "<nothing>";
        return std::string(reinterpret_cast<const char*>(v->data()), v->size());
    }

    sim::World w;
};

// A view, not a copy: the text has to live until the helper has returned.
std::span<const u8> bytes_of(std::string_view s) { return {reinterpret_cast<const u8*>(s.data()), s.size()}; }

// ---- the game folder and paths in it ----

TEST_F(Sys, GameFolderIsTheModulePathUpToItsLastSeparator) {
    // The 3 is `Z:\` and the 6 is `\g.exe`, so a total of 519 leaves 510 letters for the folder
    // name.
    auto long_path = [](usize total) {
        std::u16string p = u"Z:\\" + std::u16string(total - 3 - 6, u'a') + u"\\g.exe";
        EXPECT_EQ(p.size(), total);
        return p;
    };
    // With its NUL this fills the 520-unit buffer exactly and is the longest path that counts.
    // Cutting the 5 units of `g.exe` leaves the folder with its separator. At 520 units there is
    // no telling whether the end was cut, so the folder comes back empty.
    std::u16string fits = long_path(519);
    struct Case {
        std::u16string module;
        std::u16string folder;
    } cases[] = {
        {u"Z:\\games\\x\\game.exe", u"Z:\\games\\x\\"},
        {u"C:/games/x/game.exe", u"C:/games/x/"},
        {u"C:\\a/b\\c/game.exe", u"C:\\a/b\\c/"},
        {u"C:\\a/b\\c\\", u"C:\\a/b\\c\\"},
        {u"\\game.exe", u"\\"},
        {u"game.exe", u""},
        {u"", u""},
        {fits, fits.substr(0, 519 - 5)},
        // The Host cuts what doesn't fit and says so by filling the buffer.
        {long_path(520), u""},
        {long_path(700), u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.module.begin(), c.module.end()).substr(0, 40));
        w.host().set_module_path(c.module);
        EXPECT_EQ(units(sys::game_folder()), c.folder);
    }
}

ORVIX_WINAPI u32 module_name_spy(void* module, u16* buffer, u32 capacity) {
    static const char16_t kName[] = u"Q:\\one\\two.exe";
    // A null module is the game's own executable. The answer 14 is the length of the name without
    // its NUL, as `GetModuleFileNameW` counts it.
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(capacity, 520u);
    std::memcpy(buffer, kName, sizeof(kName));
    return 14;
}

ORVIX_WINAPI u32 module_name_fails(void*, u16* buffer, u32) {
    // 16 bytes are the 7 units of the folder and a NUL, so the buffer looks like a good answer and
    // just the returned 0 tells otherwise.
    std::memcpy(buffer, u"Q:\\one\\", 16);
    return 0;
}

TEST_F(Sys, GameFolderAsksForTheGameModuleWithRoomFor520Units) {
    w.host().set_cell(sim::HostCell::module_file_name, reinterpret_cast<void*>(&module_name_spy));
    EXPECT_EQ(units(sys::game_folder()), u"Q:\\one\\");
    // A length of 0 is a failure whatever the buffer holds.
    w.host().set_cell(sim::HostCell::module_file_name, reinterpret_cast<void*>(&module_name_fails));
    EXPECT_EQ(units(sys::game_folder()), u"");
}

TEST_F(Sys, PathInGameFolderAppendsUtf16AndOneNul) {
    w.host().set_module_path(u"Z:\\g\\game.exe");
    // U+1F600 lies 0xF600 above 0x10000: its top ten bits 0x3D give D83D and its low ten bits
    // 0x200 give DE00. The last row is U+10FFFF, the highest code point, with both halves at their
    // maximum.
    struct Case {
        std::string_view relative;
        std::u16string want;
    } cases[] = {
        {"orvix.log", u"Z:\\g\\orvix.log"},
        // Separators are taken as given, neither added nor converted.
        {"mods\\a/b.txt", u"Z:\\g\\mods\\a/b.txt"},
        {"\\x", u"Z:\\g\\\\x"},
        {"", u"Z:\\g\\"},
        {"caf\xC3\xA9 \xE2\x82\xAC", u"Z:\\g\\caf\u00E9 \u20AC"},
        // Above U+FFFF: a surrogate pair.
        {"\xF0\x9F\x98\x80.txt", u"Z:\\g\\\xD83D\xDE00.txt"},
        {"\xF4\x8F\xBF\xBF", u"Z:\\g\\\xDBFF\xDFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(units(sys::path_in_game_folder(c.relative)), c.want + u'\0');
    }
    w.host().set_module_path(u"game.exe");
    EXPECT_EQ(units(sys::path_in_game_folder("mods\\m")), std::u16string(u"mods\\m") + u'\0');
}

// ---- open, exists, make folder ----

TEST_F(Sys, OpenPassesTheModeAndShareAllAndRejectsInvalidHandles) {
    WText p = path("f.bin");
    put_file("f.bin", "x");
    std::optional<Handle> r = sys::open(p, sys::kGenericRead, sys::kOpenExisting);
    ASSERT_TRUE(r.has_value());
    sys::close(*r);
    std::optional<Handle> wr = sys::open(p, sys::kGenericWrite, sys::kCreateAlways);
    ASSERT_TRUE(wr.has_value());
    sys::close(*wr);
    ASSERT_EQ(g.creates.size(), 2u);
    // Generic read with open-existing (3), then generic write with create-always (2), which
    // empties a file that is there. Share 7 lets others read, write and delete it meanwhile, and
    // 0x80 is the normal file attribute.
    const u32 access[] = {0x80000000u, 0x40000000u};
    const u32 disposition[] = {3, 2};
    for (int i = 0; i < 2; ++i) {
        const CreateCall& c = g.creates[i];
        EXPECT_EQ(c.path, windows("f.bin"));
        EXPECT_EQ(c.access, access[i]);
        EXPECT_EQ(c.share, 7u);
        EXPECT_EQ(c.security, nullptr);
        EXPECT_EQ(c.disposition, disposition[i]);
        EXPECT_EQ(c.attributes, 0x80u);
        EXPECT_EQ(c.tmpl, nullptr);
    }
    EXPECT_EQ(g.closed, 2);

    // Both failure values have to come back as nothing. Their neighbour, one below all bits set,
    // and a small handle such as 4 are ordinary handles, so a check on sign or size would be
    // wrong.
    struct Case {
        Handle answer;
        bool valid;
    } cases[] = {
        {nullptr, false},
        {kInvalid, false},
        {reinterpret_cast<Handle>(~uptr{0} - 1), true},
        {reinterpret_cast<Handle>(uptr{4}), true},
    };
    for (const Case& c : cases) {
        g.create_answer = c.answer;
        std::optional<Handle> h = sys::open(p, sys::kGenericRead, sys::kOpenExisting);
        EXPECT_EQ(h.has_value(), c.valid) << c.answer;
        if (h) EXPECT_EQ(*h, c.answer);
    }
}

TEST_F(Sys, ExistsReportsTheAttributesOrNotFound) {
    put_file("file.txt", "x");
    fs::create_directory(folder() / "dir");
    sys::Attributes f = sys::exists(path("file.txt"));
    EXPECT_TRUE(f.found);
    EXPECT_EQ(f.bits & sys::kDirectoryBit, 0u);
    sys::Attributes d = sys::exists(path("dir"));
    EXPECT_TRUE(d.found);
    EXPECT_EQ(d.bits, sys::kDirectoryBit);
    EXPECT_FALSE(sys::exists(path("missing")).found);

    drop_import(kGetFileAttributes);
    EXPECT_FALSE(sys::exists(path("file.txt")).found);
    EXPECT_FALSE(sys::exists(path("dir")).found);
}

TEST_F(Sys, MakeFolderSucceedsExactlyWhenAFolderIsThereAfterwards) {
    put_file("plain", "x");
    fs::create_directory(folder() / "there");

    // The attributes are asked first, and a folder that is found ends the matter without a call to
    // `CreateDirectoryW`.
    EXPECT_TRUE(sys::make_folder(path("there")));
    EXPECT_TRUE(g.made_folders.empty()) << "an existing folder is not made again";

    EXPECT_TRUE(sys::make_folder(path("new")));
    EXPECT_TRUE(fs::is_directory(folder() / "new"));
    EXPECT_EQ(g.made_folders, std::vector<std::u16string>{windows("new")});

    EXPECT_FALSE(sys::make_folder(path("plain"))) << "a file of that name is not a folder";

    // Only the last level is made.
    EXPECT_FALSE(sys::make_folder(path("a\\b")));
    EXPECT_FALSE(exists("a"));

    // The answer of CreateDirectoryW doesn't count, the folder does: another
    // process may have made it first, or a failure may be reported as success.
    g.create_directory_answer = 0;
    // The folder is there although the call said 0, so this is a success. Below, the call says 1
    // and nothing is there, which is a failure.
    EXPECT_TRUE(sys::make_folder(path("raced")));
    g.create_directory_answer = 1;
    g.create_directory_makes = false;
    EXPECT_FALSE(sys::make_folder(path("lied")));
}

TEST_F(Sys, MakeFolderWithoutTheGameImports) {
    fs::create_directory(folder() / "there");
    drop_import(kCreateDirectory);
    EXPECT_TRUE(sys::make_folder(path("there")));
    EXPECT_FALSE(sys::make_folder(path("new")));
    EXPECT_FALSE(exists("new"));

    // Put back before the other import is dropped: `drop_import` resets the remembered look-ups,
    // so the restored function is found again.
    set_import(kCreateDirectory, reinterpret_cast<const void*>(&spy_create_directory));
    drop_import(kGetFileAttributes);
    // Without a way to see the folder, even one that is there can't be confirmed.
    EXPECT_FALSE(sys::make_folder(path("there")));
    EXPECT_FALSE(sys::make_folder(path("new")));
}

// ---- reading a whole file ----

// How the size of the file is known before reading.
enum class SizeQuery { search, no_find_first, no_find_close, search_fails, search_null };

const char* name_of(SizeQuery q) {
    switch (q) {
        case SizeQuery::search: return "search";
        case SizeQuery::no_find_first: return "no FindFirstFileW";
        case SizeQuery::no_find_close: return "no FindClose";
        case SizeQuery::search_fails: return "search fails";
        case SizeQuery::search_null: return "search gives null";
    }
    return "?";
}

TEST_F(Sys, ReadWholeFileTakesUpToTheLimitAndNothingBeyond) {
    constexpr usize kLimit = 64;
    const SizeQuery queries[] = {SizeQuery::search, SizeQuery::no_find_first, SizeQuery::no_find_close,
                                 SizeQuery::search_fails, SizeQuery::search_null};
    // One below, at and one above the limit of 64 show which side it belongs to: 64 bytes are read
    // whole, 65 give nothing.
    const usize sizes[] = {0, 1, kLimit - 1, kLimit, kLimit + 1, 3 * kLimit};
    for (SizeQuery q : queries) {
        // Restores what the round before dropped. The reset is needed as well, or a look-up
        // remembered as missing would stay so.
        set_import(kFindFirstFile, reinterpret_cast<const void*>(&spy_find_first));
        set_import(kFindClose, reinterpret_cast<const void*>(&spy_find_close));
        sys::reset_for_tests();
        if (q == SizeQuery::no_find_first) drop_import(kFindFirstFile);
        if (q == SizeQuery::no_find_close) drop_import(kFindClose);
        for (usize size : sizes) {
            SCOPED_TRACE(testing::Message() << name_of(q) << ", " << size << " bytes");
            g.search_answer.reset();
            if (q == SizeQuery::search_fails) g.search_answer = kInvalid;
            if (q == SizeQuery::search_null) g.search_answer = nullptr;
            g.read_asks.clear();
            g.searches.clear();
            g.search_closes.clear();
            g.opened = g.closed = 0;
            std::string content;
            for (usize i = 0; i < size; ++i) content.push_back(static_cast<char>('a' + i % 26));
            put_file("f.bin", content);

            std::optional<Vec<u8>> got = sys::read_whole_file(path("f.bin"), kLimit);
            EXPECT_EQ(text(got), size <= kLimit ? content : "<nothing>");
            // One open and one close whatever happens, also when the size is refused before the
            // first read.
            EXPECT_EQ(g.opened, 1);
            EXPECT_EQ(g.closed, 1);

            // A search whose handle could not be closed again is not begun: without `FindClose`,
            // `FindFirstFileW` isn't called and the size stays unknown.
            bool searched = q != SizeQuery::no_find_first && q != SizeQuery::no_find_close;
            EXPECT_EQ(g.searches, searched ? std::vector<std::u16string>{windows("f.bin")}
                                           : std::vector<std::u16string>{});
            if (q == SizeQuery::search) {
                ASSERT_EQ(g.search_closes.size(), 1u);
                EXPECT_NE(g.search_closes[0], nullptr);
                // A size known too large is refused before anything is read.
                if (size > kLimit) EXPECT_TRUE(g.read_asks.empty());
            } else {
                EXPECT_TRUE(g.search_closes.empty()) << "only a valid search handle is closed";
                if (size > kLimit) EXPECT_FALSE(g.read_asks.empty());
            }
        }
    }
}

TEST_F(Sys, ReadWholeFileDecidesOnTheReportedSizeBeforeReading) {
    put_file("f.bin", "0123456789");
    // The low half of (1 << 32) | 5 is 5, which would pass a limit of 64 if the high half were
    // dropped. 65 is refused although the file has 10 bytes, which shows that the report decides
    // before any read.
    struct Case {
        u64 reported;
        std::string want;
        bool reads;
    } cases[] = {
        // High and low halves both count.
        {u64{1} << 32, "<nothing>", false},
        {(u64{1} << 32) | 5, "<nothing>", false},
        {65, "<nothing>", false},
        {64, "0123456789", true},
        // A size reported too small is no licence: the limit still holds while reading.
        {0, "0123456789", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        g.reported_size = c.reported;
        g.read_asks.clear();
        g.opened = g.closed = 0;
        EXPECT_EQ(text(sys::read_whole_file(path("f.bin"), 64)), c.want);
        EXPECT_EQ(!g.read_asks.empty(), c.reads);
        EXPECT_EQ(g.closed, g.opened);
    }
}

TEST_F(Sys, ReadWholeFileGivesNothingForAFileThatGrowsPastTheLimit) {
    constexpr usize kLimit = 100;
    put_file("grow.bin", std::string(kLimit, 'x'));
    g.grow_after_first_read = (folder() / "grow.bin").string();
    EXPECT_EQ(text(sys::read_whole_file(path("grow.bin"), kLimit)), "<nothing>");
    // The first read asks for limit + 1, 101 bytes, and gets 100. The spy then appends a byte, and
    // the second read asks for the 1 still open and gets it. That makes 101, one over, and the
    // whole result is dropped.
    EXPECT_EQ(g.read_asks, (std::vector<u32>{kLimit + 1, 1}));
    EXPECT_EQ(g.closed, 1);

    // The same growth within the limit is simply read.
    put_file("grow.bin", std::string(kLimit - 1, 'x'));
    // Now 99 bytes and the added `G` make exactly 100, which the limit allows.
    g.read_asks.clear();
    EXPECT_EQ(text(sys::read_whole_file(path("grow.bin"), kLimit)), std::string(kLimit - 1, 'x') + "G");
}

TEST_F(Sys, ReadWholeFileReadsInChunksOfAtMostOneMebibyte) {
    // Without the search the limit is enforced by the reads alone.
    drop_import(kFindFirstFile);
    // Each ask is the smaller of 1 MiB and limit + 1 less what has been read. With limit 10 and 5
    // bytes that is 11, then 6, which gets 0 and ends the file. With 11 bytes the first ask is
    // filled, which proves the file too large, and reading stops.
    struct Case {
        usize limit;
        usize size;
        // At 16 MiB and a file of 3.5 MiB the fourth ask brings half a mebibyte and the fifth
        // brings nothing, so it takes an empty read, not a short one, to end the file.
        std::vector<u32> asks;
        bool whole;
    } cases[] = {
        {10, 5, {11, 6}, true},
        {10, 10, {11, 1}, true},
        {10, 11, {11}, false},
        {10, 50, {11}, false},
        {0, 0, {1}, true},
        {0, 1, {1}, false},
        {kMiB, kMiB, {kMiB, 1}, true},
        {2 * kMiB + kMiB / 2, 3 * kMiB, {kMiB, kMiB, kMiB / 2 + 1}, false},
        {16 * kMiB, 3 * kMiB + kMiB / 2, {kMiB, kMiB, kMiB, kMiB, kMiB}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", " << c.size << " bytes");
        std::string content(c.size, 'r');
        put_file("f.bin", content);
        g.read_asks.clear();
        WText p = path("f.bin");
        // Reset after `path()` has made its own allocation, which would otherwise exceed the 1
        // byte allowed for limit 0.
        g.largest_alloc = 0;
        std::optional<Vec<u8>> got = sys::read_whole_file(p, c.limit);
        EXPECT_EQ(got.has_value(), c.whole);
        if (got) EXPECT_EQ(got->size(), c.size);
        EXPECT_EQ(g.read_asks, c.asks);
        // A small limit never costs a mebibyte of buffer.
        EXPECT_LE(g.largest_alloc, c.limit + 1);
    }
}

TEST_F(Sys, ReadWholeFileEndsAtAFailingReadWithWhatItHas) {
    put_file("f.bin", std::string(3 * kMiB, 'z'));
    // Call 0 brings 1 MiB. Call 1 fails but puts the full count in `*done`; if that were added,
    // the size below would be 2 MiB.
    g.read_fails_from_call = 1;
    std::optional<Vec<u8>> got = sys::read_whole_file(path("f.bin"), 16 * kMiB);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), kMiB);
    EXPECT_EQ(g.read_asks.size(), 2u);
    EXPECT_EQ(g.closed, 1);

    // A file whose first read fails comes back as an empty result, not as nothing. A caller can't
    // tell it from an empty file.
    g.read_fails_from_call = 0;
    got = sys::read_whole_file(path("f.bin"), 16 * kMiB);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), 0u);
}

TEST_F(Sys, ReadWholeFileWithoutALimitReadsEverything) {
    std::string content(kMiB + 3, 'u');
    put_file("f.bin", content);
    for (bool search : {true, false}) {
        if (!search) drop_import(kFindFirstFile);
        SCOPED_TRACE(search);
        // With this limit, limit + 1 would wrap to 0. The reader has to cope with that and not ask
        // for 0 bytes, which would look like the end of the file.
        std::optional<Vec<u8>> got = sys::read_whole_file(path("f.bin"), SIZE_MAX);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->size(), content.size());
    }
}

TEST_F(Sys, ReadWholeFileOfAMissingFileOrAFolderGivesNothing) {
    fs::create_directory(folder() / "dir");
    EXPECT_FALSE(sys::read_whole_file(path("missing.txt"), 64).has_value());
    EXPECT_FALSE(sys::read_whole_file(path("dir"), 64).has_value());
    EXPECT_TRUE(g.read_asks.empty());
    EXPECT_TRUE(g.searches.empty()) << "nothing is asked about a file that didn't open";
}

// ---- replacing a file ----

enum class Move { works, missing, refuses };

TEST_F(Sys, ReplaceFileGoesThroughTheTemporaryFileOrFallsBackOnTheTarget) {
    // Longer than "new", so a target written in place without being emptied first would keep a
    // tail and show it.
    const std::string old = "the old, longer content";
    // The path is: write `settings.toml.tmp`, then move it over the target. If the move is missing
    // or refused after a whole write, the target is written directly, which is the second write,
    // and the temporary file is deleted if it can be. An incomplete temporary write ends the
    // attempt before the target is touched.
    struct Case {
        const char* name;
        Move move;
        bool delete_available;
        bool writes_fail;
        int short_writes;
        bool ok;
        std::string target;  // content afterwards
        std::optional<std::string> tmp_left;
        usize moves;
        int writes;
    } cases[] = {
        {"moved into place", Move::works, true, false, 0, true, "new", {}, 1, 1},
        {"no MoveFileExW", Move::missing, true, false, 0, true, "new", {}, 0, 2},
        {"no MoveFileExW nor DeleteFileW", Move::missing, false, false, 0, true, "new", "new", 0, 2},
        {"MoveFileExW refuses", Move::refuses, true, false, 0, true, "new", {}, 1, 2},
        // A temporary file that isn't written whole (a full disk) leaves the
        // target as it was: writing it directly would only empty it.
        {"short write of the temporary file", Move::works, true, false, 1, false, old, {}, 0, 1},
        {"short write, no DeleteFileW", Move::works, false, false, 1, false, old, "ne", 0, 1},
        {"short write, no MoveFileExW", Move::missing, true, false, 1, false, old, {}, 0, 1},
        {"writes fail", Move::works, true, true, 0, false, old, {}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_import(kMoveFileEx, reinterpret_cast<const void*>(&spy_move));
        set_import(kDeleteFile, reinterpret_cast<const void*>(&spy_delete));
        sys::reset_for_tests();
        if (c.move == Move::missing) drop_import(kMoveFileEx);
        if (!c.delete_available) drop_import(kDeleteFile);
        g.move_refuses = c.move == Move::refuses;
        g.short_writes = c.short_writes;
        g.write_calls = 0;
        g.moves.clear();
        g.deletes.clear();
        g.opened = g.closed = 0;
        w.host().fail_writes(c.writes_fail);
        put_file("cfg/settings.toml", old);
        std::error_code ignored;
        // A case without `DeleteFileW` leaves its temporary file behind, and the next one must not
        // find it.
        fs::remove(folder() / "cfg/settings.toml.tmp", ignored);

        EXPECT_EQ(sys::replace_file(path("cfg\\settings.toml"), bytes_of("new")), c.ok);
        EXPECT_EQ(file("cfg/settings.toml"), c.target);
        EXPECT_EQ(exists("cfg/settings.toml.tmp"), c.tmp_left.has_value());
        if (c.tmp_left) EXPECT_EQ(file("cfg/settings.toml.tmp"), *c.tmp_left);
        EXPECT_EQ(g.closed, g.opened);

        ASSERT_EQ(g.moves.size(), c.moves);
        if (c.moves == 1) {
            EXPECT_EQ(g.moves[0].from, windows("cfg\\settings.toml.tmp"));
            EXPECT_EQ(g.moves[0].to, windows("cfg\\settings.toml"));
            // 9 is replace-existing (1) plus write-through (8): an existing target is replaced,
            // and the move returns after it has reached the disk.
            EXPECT_EQ(g.moves[0].flags, 9u);
        }
        bool moved = c.move == Move::works && c.moves == 1;
        // One write for the temporary file, one more when the target is written directly.
        EXPECT_EQ(g.write_calls, c.writes);
        // A successful move has taken the temporary file away, so there is nothing to delete. In
        // the other cases the deletion is tried if the import is there.
        bool deleted = !moved && c.delete_available;
        EXPECT_EQ(g.deletes, deleted ? std::vector<std::u16string>{windows("cfg\\settings.toml.tmp")}
                                     : std::vector<std::u16string>{});
    }
    w.host().fail_writes(false);
}

TEST_F(Sys, ReplaceFileWritesAllBytesInOneCall) {
    // Writing isn't split into mebibytes as reading is; 3 MiB + 17 bytes would otherwise take four
    // writes.
    std::string big(3 * kMiB + 17, 'b');
    EXPECT_TRUE(sys::replace_file(path("big.bin"), bytes_of(big)));
    EXPECT_EQ(g.write_calls, 1);
    EXPECT_EQ(file("big.bin"), big);

    EXPECT_TRUE(sys::replace_file(path("empty.bin"), {}));
    EXPECT_TRUE(exists("empty.bin"));
    EXPECT_EQ(file("empty.bin"), "");
    EXPECT_FALSE(exists("empty.bin.tmp"));
}

TEST_F(Sys, ReplaceFileWhereTheTemporaryOrTheTargetCannotBeWritten) {
    // A folder where the temporary file would go: the target stays as it is.
    fs::create_directory(folder() / "a.txt.tmp");
    put_file("a.txt", "kept");
    // The temporary file can't even be opened, so no write and no move follow, and the target
    // isn't tried directly.
    EXPECT_FALSE(sys::replace_file(path("a.txt"), bytes_of("direct")));
    EXPECT_EQ(file("a.txt"), "kept");
    EXPECT_TRUE(g.moves.empty());
    EXPECT_EQ(g.write_calls, 0);

    // A folder where the target is: nothing can replace it, and no temporary file stays.
    fs::create_directory(folder() / "b.txt");
    // Here the temporary file itself can be written, but neither a move nor a direct write gets
    // past the folder, so it is removed again.
    EXPECT_FALSE(sys::replace_file(path("b.txt"), bytes_of("x")));
    EXPECT_TRUE(fs::is_directory(folder() / "b.txt"));
    EXPECT_FALSE(exists("b.txt.tmp"));

    // `replace_file` makes no folders; that is left to `write_mod_file`.
    EXPECT_FALSE(sys::replace_file(path("missing\\c.txt"), bytes_of("x")));
}

// ---- mod files ----

TEST_F(Sys, WriteModFileMakesEachFolderOfTheRelativePathInOrder) {
    // `made` lists each level once, from the mod's folder down, since `make_folder` makes the last
    // level of a path and needs the one above to be there. The file's own name is not among them.
    struct Case {
        std::string relative;
        std::vector<std::string> made;  // relative to the game folder
    } cases[] = {
        {"settings.toml", {"mods\\m"}},
        {"data\\maps\\a.txt", {"mods\\m", "mods\\m\\data", "mods\\m\\data\\maps"}},
        {"one\\two\\three\\b.bin",
         {"mods\\m", "mods\\m\\one", "mods\\m\\one\\two", "mods\\m\\one\\two\\three"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        // Every case starts with an empty `mods`, which has to be there because `write_mod_file`
        // doesn't make it.
        fs::remove_all(folder() / "mods");
        fs::create_directory(folder() / "mods");
        g.made_folders.clear();
        std::string content = "content of " + c.relative;
        Status s = sys::write_mod_file("m", c.relative, bytes_of(content));
        ASSERT_TRUE(s.ok()) << s.error().what();
        std::vector<std::u16string> want;
        for (const std::string& m : c.made) want.push_back(windows(m));
        EXPECT_EQ(g.made_folders, want);
        std::string on_disk = (folder() / "mods" / "m").string() + "/";
        // The disk below the simulator is POSIX, so the backslashes become slashes for the direct
        // read.
        for (char ch : c.relative) on_disk.push_back(ch == '\\' ? '/' : ch);
        EXPECT_EQ(sim::read_file(on_disk), content);
        EXPECT_EQ(text(sys::read_mod_file("m", c.relative)), content);
    }
}

TEST_F(Sys, WriteModFileLeavesFoldersThatAreThere) {
    fs::create_directories(folder() / "mods" / "m" / "data");
    ASSERT_TRUE(sys::write_mod_file("m", "data\\maps\\a.txt", bytes_of("x")).ok());
    EXPECT_EQ(g.made_folders, std::vector<std::u16string>{windows("mods\\m\\data\\maps")});
}

TEST_F(Sys, WriteModFileFailures) {
    struct Case {
        const char* name;
        std::string relative;
        std::vector<std::string> files;    // plain files put in the way
        std::vector<std::string> folders;  // folders made beforehand
        std::string error;
    } cases[] = {
        // Only the mod's own folder is made, never "mods" itself.
        {"no mods folder", "settings.toml", {}, {}, "can't create the mod's folder"},
        {"the mod's folder is a file", "settings.toml", {"mods/m"}, {"mods"},
         "can't create the mod's folder"},
        {"a folder of the path is a file", "data\\maps\\a.txt", {"mods/m/data"}, {"mods/m"},
         "can't create a folder in the mod's folder"},
        {"the last folder is a file", "data\\maps\\a.txt", {"mods/m/data/maps"}, {"mods/m/data"},
         "can't create a folder in the mod's folder"},
        {"the target is a folder", "data\\a.txt", {}, {"mods/m/data/a.txt"}, "can't write the file"},
        // Only a backslash separates folders.
        {"forward slash", "data/a.txt", {}, {"mods/m"}, "can't write the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder() / "mods");
        for (const std::string& d : c.folders) fs::create_directories(folder() / d);
        for (const std::string& f : c.files) put_file(f, "in the way");
        g.made_folders.clear();
        g.write_calls = 0;
        Status s = sys::write_mod_file("m", c.relative, bytes_of("x"));
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), Error::io(c.error));
        // The write cases are left out, as a temporary file may be written there before the target
        // turns out to be a folder.
        if (c.error != "can't write the file")
            EXPECT_EQ(g.write_calls, 0) << "nothing is written after a folder failed";
    }
    // Folder making stops at the first failure.
    fs::remove_all(folder() / "mods");
    fs::create_directories(folder() / "mods" / "m");
    put_file("mods/m/one", "in the way");
    g.made_folders.clear();
    // `one` is a plain file, so making it fails and `one\two` is never asked for.
    EXPECT_FALSE(sys::write_mod_file("m", "one\\two\\a.txt", bytes_of("x")).ok());
    EXPECT_EQ(g.made_folders, std::vector<std::u16string>{windows("mods\\m\\one")});
}

TEST_F(Sys, ReadModFileTakesUpTo16MiB) {
    put_file("mods/m/cfg/exact.bin", std::string(16 * kMiB, 'e'));
    put_file("mods/m/cfg/over.bin", std::string(16 * kMiB + 1, 'o'));
    // With the search the larger file is refused by its size; without it, by reading the one byte
    // past the limit. The result has to be the same.
    for (bool search : {true, false}) {
        SCOPED_TRACE(search);
        if (!search) drop_import(kFindFirstFile);
        std::optional<Vec<u8>> exact = sys::read_mod_file("m", "cfg\\exact.bin");
        ASSERT_TRUE(exact.has_value());
        EXPECT_EQ(exact->size(), 16u * kMiB);
        EXPECT_FALSE(sys::read_mod_file("m", "cfg\\over.bin").has_value());
    }
    EXPECT_FALSE(sys::read_mod_file("m", "cfg\\missing.bin").has_value());
    EXPECT_FALSE(sys::read_mod_file("other", "cfg\\exact.bin").has_value());
}

// ---- where the game folder is ----

class CurrentFolder {
public:
    // Remembers the old folder before changing it. The destructor goes back even when a failed
    // ASSERT leaves the test early, and before `TearDown` removes the folder.
    explicit CurrentFolder(const fs::path& to) : was_(fs::current_path()) { fs::current_path(to); }
    ~CurrentFolder() { fs::current_path(was_); }

private:
    fs::path was_;
};

TEST_F(Sys, WithoutAGameFolderPathsAreRelativeToTheCurrentFolder) {
    // No separator means an empty game folder, so paths start at `mods`. The current folder is set
    // to the simulated one to give them a place on the disk.
    w.host().set_module_path(u"game.exe");
    fs::create_directory(folder() / "mods");
    CurrentFolder here(folder());
    ASSERT_TRUE(sys::write_mod_file("m", "sub\\x.txt", bytes_of("here")).ok());
    EXPECT_EQ(file("mods/m/sub/x.txt"), "here");
    EXPECT_EQ(text(sys::read_mod_file("m", "sub\\x.txt")), "here");
    ASSERT_FALSE(g.creates.empty());
    EXPECT_EQ(g.creates.back().path, u"mods\\m\\sub\\x.txt");
}

TEST_F(Sys, AGameFolderBeyondTheBasicPlaneWorks) {
    // The name has an accented letter of two UTF-8 bytes and an emoji of four, which become one
    // and two UTF-16 units. Reading the file back through the POSIX path shows that both
    // conversions agree.
    fs::path game = folder() / "jeux \xC3\xA9\xF0\x9F\x98\x80";
    fs::create_directories(game / "mods");
    w.host().set_module_path(sim::Host::to_windows(game / "game.exe"));
    ASSERT_TRUE(sys::write_mod_file("m", "a\\b.txt", bytes_of("deep")).ok());
    EXPECT_EQ(sim::read_file(game / "mods" / "m" / "a" / "b.txt"), "deep");
    EXPECT_EQ(text(sys::read_mod_file("m", "a\\b.txt")), "deep");
}

// ---- long paths ----

// What Windows takes, the simulator takes, and no more: a plain path below
// MAX_PATH (260 units with the NUL), a plain folder path below 248, and any
// length behind "\\?\" as long as it has no "/" and nothing to interpret.
TEST_F(Sys, TheSimulatedFileFunctionsRefuseWhatWindowsRefuses) {
    // A name under the game folder whose Windows path has exactly `units`
    // units, in folders short enough for POSIX names (made as needed).
    auto place = [&](usize units) {
        std::u16string p = sim::Host::to_windows(folder());
        for (;;) {
            // The 1 is the separator. From a folder of 40 units to 260: 219 are left, then 119 and
            // 19 after two steps of a separator and 99 letters, and the last name takes 19. 40 +
            // 200 + 1 + 19 = 260.
            usize left = units - p.size() - 1;
            if (left <= 100) {
                p += u"\\" + std::u16string(left, u'n');
                break;
            }
            p += u"\\" + std::u16string(99, u'p');
            fs::create_directories(sim::Host::to_posix(p.c_str()));
        }
        EXPECT_EQ(p.size(), units);
        return p;
    };
    auto c16 = [](const std::u16string& s) { return reinterpret_cast<const u16*>(s.c_str()); };
    // Uses the real function, not the spy, because the simulator itself is on test. It creates the
    // file, so later steps can rely on it being there.
    auto create = [&](const std::u16string& p) {
        Handle h = g.real_create(c16(p), 0x40000000u, 7, nullptr, 2, 0x80, nullptr);
        if (h == nullptr || h == kInvalid) return false;
        g.real_close(h);
        return true;
    };
    auto as_prefixed = [](const std::u16string& p) { return u"\\\\?\\" + p; };

    // 259 units and the NUL make 260, the longest plain path accepted; one unit more is refused.
    // With the prefix even 400 pass.
    EXPECT_TRUE(create(place(259)));
    EXPECT_FALSE(create(place(260)));
    EXPECT_FALSE(create(place(400)));
    EXPECT_TRUE(create(as_prefixed(place(400))));
    std::u16string slashed = as_prefixed(place(300));
    // Turns one separator inside the game folder's own path. It relies on a folder name there that
    // begins with `orvix-sim`; a name not found would give an index outside the string.
    slashed[slashed.find(u"\\orvix-sim")] = u'/';
    EXPECT_FALSE(create(slashed)) << "the prefixed form takes no /";
    std::u16string dotted = as_prefixed(sim::Host::to_windows(folder()) + u"\\.\\x");
    EXPECT_FALSE(create(dotted)) << "nor a . to interpret";

    // Plain folders stop earlier than files: 247 units pass, 248 don't, since Windows keeps room
    // for a short file name inside a folder.
    EXPECT_EQ(sim::files::create_directory(c16(place(247)), nullptr), 1);
    EXPECT_EQ(sim::files::create_directory(c16(place(248)), nullptr), 0);
    EXPECT_FALSE(fs::exists(sim::Host::to_posix(place(248).c_str())));
    EXPECT_EQ(sim::files::create_directory(c16(as_prefixed(place(248))), nullptr), 1);

    std::u16string long_file = place(300);
    ASSERT_TRUE(create(as_prefixed(long_file)));
    // 592 bytes is the size of `WIN32_FIND_DATAW`: 44 before the names, 520 for 260 units and 28
    // for 14 more.
    u8 data[592];
    EXPECT_EQ(sim::files::get_file_attributes(c16(long_file)), 0xFFFFFFFFu);
    EXPECT_EQ(sim::files::get_file_attributes(c16(as_prefixed(long_file))), 0x80u);
    EXPECT_EQ(sim::files::find_first_file(c16(long_file), data), kInvalid);
    EXPECT_NE(sim::files::find_first_file(c16(as_prefixed(long_file)), data), kInvalid);
    std::u16string moved = place(310);
    // A prefixed source doesn't help a plain target. The refused move leaves the file where it is,
    // which the next move needs.
    EXPECT_EQ(sim::files::move_file_ex(c16(as_prefixed(long_file)), c16(moved), 9), 0);
    EXPECT_EQ(sim::files::move_file_ex(c16(as_prefixed(long_file)), c16(as_prefixed(moved)), 9), 1);
    EXPECT_EQ(sim::files::delete_file(c16(moved)), 0);
    EXPECT_EQ(sim::files::delete_file(c16(as_prefixed(moved))), 1);
}

TEST_F(Sys, LongAbsolutePathsComeInThePrefixedForm) {
    // A game folder of exactly `units` units (its final separator included)
    // after `start`.
    auto folder_of = [](std::u16string f, usize units) {
        // Adds a separator and up to 60 letters at a time until just the final separator is
        // missing. The starts given below end in a separator, so the first round adds none.
        while (f.size() < units - 1) {
            if (f.back() != u'\\' && f.back() != u'/') f += u'\\';
            usize left = units - 1 - f.size();
            // With 61 units left, 60 letters would leave 1, enough for a separator but not for a
            // name behind it; 59 leave 2.
            usize piece = std::min<usize>(60, left);
            // Never leave room for a separator alone.
            if (left - piece == 1) piece -= 1;
            f += std::u16string(piece, u'd');
        }
        return f + u'\\';
    };
    auto stripped = [](std::u16string s, std::u16string_view start) { return s.substr(start.size()); };
    // 243 units of folder and 4 of `a.tx` make 247, the last length left plain. The prefix starts
    // at 248, the limit for folders, so one rule serves files and folders alike.
    std::u16string at_247 = folder_of(u"Z:\\", 247 - 4);  // and "a.tx": 247
    std::u16string at_248 = folder_of(u"Z:\\", 248 - 4);
    std::u16string drive = folder_of(u"C:\\games\\", 400);
    std::u16string share = folder_of(u"\\\\server\\share\\", 400);
    std::u16string slashes = folder_of(u"C:/games/", 400);
    std::u16string share_slashes = folder_of(u"//server/share/", 400);
    // `.` and the doubled separator vanish and `old\..` cancels out, leaving `C:\games\` and the
    // body. The share in the next line can't lose its first two names to `..`, because server and
    // share are the root.
    std::u16string odd = u"C:\\games\\.\\old\\..\\\\" + stripped(drive, u"C:\\games\\");
    std::u16string climbs = u"\\\\server\\share\\..\\..\\" + stripped(drive, u"C:\\games\\");
    std::u16string prefixed = u"\\\\?\\" + drive;
    std::u16string device = u"\\\\.\\" + drive;
    // `C:name` depends on the drive's current folder, and `\name` on the current drive. A prefix
    // would change what they mean, so both stay as they are, like `relative`.
    std::u16string drive_relative = u"C:" + stripped(drive, u"C:\\");
    std::u16string rooted = stripped(drive, u"C:");
    std::u16string relative = stripped(drive, u"C:\\");
    std::u16string body = stripped(drive, u"C:\\games\\");

    struct Case {
        const char* name;
        std::u16string folder;
        std::string_view relative;
        std::u16string want;
    } cases[] = {
        {"247 units", at_247, "a.tx", at_247 + u"a.tx"},
        {"248 units", at_248, "a.tx", u"\\\\?\\" + at_248 + u"a.tx"},
        {"a drive", drive, "mods\\m\\settings.toml", u"\\\\?\\" + drive + u"mods\\m\\settings.toml"},
        {"a share", share, "orvix.log", u"\\\\?\\UNC\\" + stripped(share, u"\\\\") + u"orvix.log"},
        {"forward slashes", slashes, "mods/x", u"\\\\?\\C:\\games\\" + stripped(drive, u"C:\\games\\") + u"mods\\x"},
        {"a share with forward slashes", share_slashes, "x",
         u"\\\\?\\UNC\\server\\share\\" + stripped(share, u"\\\\server\\share\\") + u"x"},
        // The prefixed form interprets nothing: the path is given its final shape.
        {". .. and a doubled separator", odd, "mods\\.\\a\\..\\b", u"\\\\?\\C:\\games\\" + body + u"mods\\b"},
        {".. never climbs above the share", climbs, "x", u"\\\\?\\UNC\\server\\share\\" + body + u"x"},
        {"a folder path keeps its final separator", drive, "mods\\", u"\\\\?\\" + drive + u"mods\\"},
        // Already in a form Windows takes whole, or not absolute: as it is.
        {"already prefixed", prefixed, "x", prefixed + u"x"},
        {"a device path", device, "x", device + u"x"},
        {"drive-relative", drive_relative, "x", drive_relative + u"x"},
        {"rooted", rooted, "x", rooted + u"x"},
        {"relative", relative, "x", relative + u"x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.host().set_module_path(c.folder + u"game.exe");
        ASSERT_EQ(units(sys::game_folder()), c.folder);
        EXPECT_EQ(units(sys::path_in_game_folder(c.relative)), c.want + u'\0');
    }
}

TEST_F(Sys, AGameFolderOf400UnitsReachesEveryFileFunctionPrefixed) {
    // Real folders under the simulated game folder, each piece well below
    // the POSIX name limit, until the Windows path is 400 units long.
    fs::path game = folder();
    std::u16string windows_game = sim::Host::to_windows(game) + u"\\";
    while (windows_game.size() < 400) {
        // `piece` counts a name and its separator. A piece of 1 would leave no letter for the
        // name, so it becomes 2 and the path ends at 401, hence the check for at least 400.
        usize piece = std::min<usize>(100, 400 - windows_game.size());
        if (piece == 1) piece = 2;
        std::string name(piece - 1, 'g');
        game /= name;
        windows_game = sim::Host::to_windows(game) + u"\\";
    }
    ASSERT_GE(windows_game.size(), 400u);
    fs::create_directories(game / "mods");
    w.host().set_module_path(windows_game + u"game.exe");

    // The settings saved through the temporary file, a refused move taking
    // the path that deletes it and writes in place, then read back.
    ASSERT_TRUE(sys::write_mod_file("m", "data\\a.txt", bytes_of("first")).ok());
    // The first write went through the move; refusing it now sends the second through the delete
    // and the direct write, so those calls see a long path as well.
    g.move_refuses = true;
    ASSERT_TRUE(sys::write_mod_file("m", "data\\a.txt", bytes_of("second")).ok());
    EXPECT_EQ(sim::read_file(game / "mods" / "m" / "data" / "a.txt"), "second");
    EXPECT_EQ(text(sys::read_mod_file("m", "data\\a.txt")), "second");

    // The log of one of two mods: the "mods" folder, then its file there.
    log::open_for_mod(true, (2u << 16) | 1u, "m");
    EXPECT_TRUE(log::file_open());
    log::line("a long way down");
    log::open(nullptr);
    EXPECT_NE(sim::read_file(game / "mods" / "m.log").find("a long way down"), std::string::npos);

    const std::u16string want = u"\\\\?\\" + windows_game;
    // Gathers the paths from all the spies under the name of the function that got them, so one
    // loop can check them all.
    std::vector<std::pair<const char*, std::u16string>> seen;
    for (const CreateCall& c : g.creates) seen.emplace_back("create_file", c.path);
    for (const std::u16string& p : g.attribute_queries) seen.emplace_back("GetFileAttributesW", p);
    for (const std::u16string& p : g.made_folders) seen.emplace_back("CreateDirectoryW", p);
    for (const MoveCall& m : g.moves) {
        seen.emplace_back("MoveFileExW from", m.from);
        seen.emplace_back("MoveFileExW to", m.to);
    }
    for (const std::u16string& p : g.deletes) seen.emplace_back("DeleteFileW", p);
    for (const std::u16string& p : g.searches) seen.emplace_back("FindFirstFileW", p);
    for (const char* name : {"create_file", "GetFileAttributesW", "CreateDirectoryW", "MoveFileExW from",
                             "MoveFileExW to", "DeleteFileW", "FindFirstFileW"}) {
        // Without this, a function that was not called would pass the prefix check unnoticed.
        bool called = false;
        for (const auto& [fn, p] : seen) called = called || std::string_view(fn) == name;
        EXPECT_TRUE(called) << name << " was never reached";
    }
    for (const auto& [fn, p] : seen) {
        SCOPED_TRACE(fn);
        EXPECT_EQ(p.substr(0, want.size()), want);
        EXPECT_EQ(p.find(u'/'), std::u16string::npos);
    }
}

}  // namespace
}  // namespace orvix
