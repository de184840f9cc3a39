// The log sink: time stamps, the file and the debugger output, where a mod's
// log goes, the fatal line, and many writers at once. Spies sit in the Host's
// file and debugger cells and forward to the simulator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rt/fatal.h"
#include "rt/log.h"
#include "rt/sys.h"
#include "sim/world.h"

namespace orvix {
namespace {

namespace fs = std::filesystem;

// The index of the create-directory entry in the simulated game's table of import cells. The test
// on where a mod's log goes writes 0 there to run without that function.
constexpr int kCreateDirectoryImport = 1;

// Copies a path up to its closing zero, so that a recorded call doesn't depend on the caller's
// buffer afterwards. The pointer must not be null, as the first unit is read without a check.
std::u16string units(const u16* p) {
    std::u16string s;
    for (; *p != 0; ++p) s.push_back(static_cast<char16_t>(*p));
    return s;
}

// One call to the file-creating cell with its result. spy_create fills it by position, so the
// order of the fields must match the braces there.
struct CreateCall {
    std::u16string path;
    u32 access;
    u32 share;
    void* security;
    u32 disposition;
    u32 attributes;
    Handle tmpl;
    // What the simulator returned, recorded for a failed call as well as for one that opened a
    // file.
    Handle answer;
};

// The spies keep their own lock: the many-writers test must see the log's
// faults, not the spies' own races.
std::mutex g_spy_mutex;

// What the spies forward to, what they recorded and how they misbehave. The cells are called as
// plain functions with no room for a context pointer, so this state has to be global; start()
// replaces it whole, and no switch or record leaks from one test into the next.
struct Spies {
    host_fn::CreateFile real_create = nullptr;
    host_fn::ReadWrite real_write = nullptr;
    host_fn::HandleOp real_close = nullptr;
    host_fn::HandleOp real_flush = nullptr;
    host_fn::DebugPrint real_debug = nullptr;

    std::vector<CreateCall> creates;
    std::vector<Handle> closes;
    std::vector<Handle> flushes;
    // Makes a write one byte shorter than asked while the simulator's own result is passed on, so
    // a loss shows in the byte count and not in the return value.
    bool short_writes = false;
    bool split_writes = false;
    // The size of this file each time a fatal line reaches the debugger.
    fs::path watched;
    // Filled in spy_debug just before the text is passed on, and only while a file is watched.
    std::vector<std::uintmax_t> size_at_fatal;
};
Spies g;

ORVIX_WINAPI Handle spy_create(const u16* path, u32 access, u32 share, void* security, u32 disposition,
                               u32 attributes, Handle tmpl) {
    // The simulator is called before the lock is taken, so the spy's lock covers the record and
    // not the file operation itself.
    Handle h = g.real_create(path, access, share, security, disposition, attributes, tmpl);
    std::lock_guard<std::mutex> lock(g_spy_mutex);
    g.creates.push_back({units(path), access, share, security, disposition, attributes, tmpl, h});
    return h;
}

ORVIX_WINAPI i32 spy_write(Handle file, void* buffer, u32 count, u32* done, void* overlapped) {
    // The caller's count is left as it was: for a line of 20 bytes the log asks for 20 and is told
    // that 19 were written.
    if (g.short_writes && count > 0) count -= 1;
    // A write of 0 or 1 bytes can't be cut into two parts that both hold something, so it goes
    // through whole.
    if (!g.split_writes || count < 2) return g.real_write(file, buffer, count, done, overlapped);
    // One write as two halves with a pause between: nothing makes a Windows
    // write to a shared handle one indivisible step, so only the log's own
    // lock keeps two lines apart.
    u32 half = count / 2;
    // Both counts start at 0 because the second write is skipped when the first fails; the sum
    // then still tells how much was written. A count of 5 is split into 2 and 3.
    u32 first = 0;
    u32 second = 0;
    i32 ok = g.real_write(file, buffer, half, &first, overlapped);
    // Gives another thread the chance to write between the halves. Without it, a log that doesn't
    // lock could pass the many-writers test by luck.
    std::this_thread::yield();
    ok = ok && g.real_write(file, static_cast<char*>(buffer) + half, count - half, &second, overlapped);
    *done = first + second;
    return ok;
}

ORVIX_WINAPI i32 spy_close(Handle file) {
    std::lock_guard<std::mutex> lock(g_spy_mutex);
    g.closes.push_back(file);
    return g.real_close(file);
}

ORVIX_WINAPI i32 spy_flush(Handle file) {
    {
        // The inner block ends the lock before the real flush, so a flush in one thread doesn't
        // hold up another spy's record.
        std::lock_guard<std::mutex> lock(g_spy_mutex);
        g.flushes.push_back(file);
    }
    return g.real_flush(file);
}

ORVIX_WINAPI void spy_debug(const char* text) {
    // Ordinary lines are passed on unmeasured. The size is taken before forwarding, at the moment
    // when the log has handed the line to the debugger, which is what lets a test tell which of
    // the two outputs came first.
    if (std::string_view(text).starts_with("orvix: FATAL: ") && !g.watched.empty()) {
        std::error_code e;
        std::lock_guard<std::mutex> lock(g_spy_mutex);
        // With an error code, file_size doesn't throw into the log's code; a file that can't be
        // measured gives the largest value of the type, which matches no expected size.
        g.size_at_fatal.push_back(fs::file_size(g.watched, e));
    }
    g.real_debug(text);
}

// The fixture gives a test one simulated process with the spies already in place. The world is
// built along with the fixture object, so SetUp has only to hook the cells, and TearDown removes
// the game folder while the world that knows its path still exists.
class Log : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void TearDown() override { remove_folder(); }

    // A fresh simulated process: new game folder, library state as mapped.
    void restart() {
        // The folder has to go first, since its path comes from the world that is dropped on the
        // next line.
        remove_folder();
        world_.reset();
        world_.emplace();
        // The new world has its own cells, so they must be hooked again; this also empties the
        // records.
        start();
    }

    sim::World& w() { return *world_; }
    sim::Host& host() { return world_->host(); }
    const fs::path& folder() { return host().folder(); }

    // Goes through the same path helper that windows() uses, so a recorded path can be compared
    // with an expected one unit by unit.
    void open(std::string_view rel) { log::open(sys::path_in_game_folder(rel).data()); }
    std::string file(const fs::path& rel) { return sim::read_file(folder() / rel); }
    std::string last_debug() {
        std::vector<std::string> d = host().debug_output();
        return d.empty() ? std::string("<none>") : d.back();
    }
    std::u16string windows(std::string_view rel) {
        WText p = sys::path_in_game_folder(rel);
        // The text counts its closing zero, which units() leaves out, hence the size less one.
        return std::u16string(reinterpret_cast<const char16_t*>(p.data()), p.size() - 1);
    }
    // The handle of the latest create call, failed ones included. Read it straight after open(),
    // before another file is created.
    Handle last_opened() { return g.creates.empty() ? nullptr : g.creates.back().answer; }

    // Every regular file under the game folder, relative, with '/'.
    std::set<std::string> files() {
        // Folders are left out, so an empty "mods" folder doesn't show up here, while a plain file
        // named "mods" does.
        std::set<std::string> out;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder()))
            if (e.is_regular_file()) out.insert(fs::relative(e.path(), folder()).generic_string());
        return out;
    }

private:
    void start() {
        host::set_active_link(&ORVIX_LINK);
        // Must come before the cells are read, because it also clears the saved pointers.
        g = Spies{};
        // The five real functions have to be saved before the cells below are overwritten. Read
        // afterwards, a cell would hold the spy itself, which would then call itself without end.
        g.real_create = host::cell<host_fn::CreateFile>(Cell::create_file);
        g.real_write = host::cell<host_fn::ReadWrite>(Cell::write_file);
        g.real_close = host::cell<host_fn::HandleOp>(Cell::close_handle);
        g.real_flush = host::cell<host_fn::HandleOp>(Cell::flush_file);
        g.real_debug = host::cell<host_fn::DebugPrint>(Cell::debug_print);
        host().set_cell(sim::HostCell::create_file, reinterpret_cast<void*>(&spy_create));
        host().set_cell(sim::HostCell::write_file, reinterpret_cast<void*>(&spy_write));
        host().set_cell(sim::HostCell::close_handle, reinterpret_cast<void*>(&spy_close));
        host().set_cell(sim::HostCell::flush_file, reinterpret_cast<void*>(&spy_flush));
        host().set_cell(sim::HostCell::debug_print, reinterpret_cast<void*>(&spy_debug));
    }
    void remove_folder() {
        // With an error code, remove_all reports a failure instead of throwing, so cleaning up
        // can't end a test by itself.
        std::error_code ignored;
        fs::remove_all(folder(), ignored);
    }

    std::optional<sim::World> world_{std::in_place};
};

// Builds the argument list that log::write_fatal takes, so that tests can write a fatal line
// without ending the process.
void fatal(std::string_view tmpl, const auto&... args) {
    // C++ has no arrays of length zero, so a message without arguments needs a branch of its own
    // with an empty list.
    if constexpr (sizeof...(args) == 0) {
        log::write_fatal(tmpl, {});
    } else {
        // The list is a local array and stays alive until write_fatal has returned.
        const fmt::Arg list[] = {fmt::make_arg(args)...};
        log::write_fatal(tmpl, list);
    }
}

// ---- lines ----

TEST_F(Log, TimeStampsShowWholeSecondsAndMilliseconds) {
    // The clock at the opening and at the write, in microseconds, with the stamp expected from the
    // two. Each end is cut to milliseconds before subtracting: 84042 less 1000 gives 83.042, and
    // 5000999 to 5001000 counts as one millisecond though one microsecond passed. The number is
    // padded to 10 characters and grows beyond that.
    struct Case {
        u64 open_us;
        u64 write_us;
        std::string stamp;
    } cases[] = {
        {0, 0, "[     0.000] "},
        {7'000'000, 7'000'000, "[     0.000] "},
        {0, 1'000, "[     0.001] "},
        {0, 999'999, "[     0.999] "},
        {0, 1'000'000, "[     1.000] "},
        {1'000'000, 84'042'000, "[    83.042] "},
        // Both ends are whole milliseconds of the clock.
        {5'000'999, 5'001'000, "[     0.001] "},
        {5'000'000, 5'000'999, "[     0.000] "},
        // A clock that went back shows no time rather than a wrapped one.
        {10'000'000, 4'000'000, "[     0.000] "},
        {0, 999'999'999'000, "[999999.999] "},
        {0, 1'000'000'000'000, "[1000000.000] "},
        {0, 123'456'789'012'000, "[123456789.012] "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stamp);
        host().set_time_us(c.open_us);
        // Opening in each round sets the start of the clock and empties the file, so the file
        // holds one line when it is compared.
        open("orvix.log");
        host().set_time_us(c.write_us);
        log::write_line("x");
        EXPECT_EQ(file("orvix.log"), c.stamp + "x\r\n");
        EXPECT_EQ(last_debug(), "orvix: " + c.stamp + "x\r\n");
    }
}

TEST_F(Log, EveryOpenRestartsTheClock) {
    host().set_time_us(10'000'000);
    open("orvix.log");
    host().advance_ms(2'500);
    log::line("first {}", 1);
    EXPECT_EQ(file("orvix.log"), "[     2.500] first 1\r\n");

    host().advance_ms(7'500);
    // Opening without a path restarts the clock too: one millisecond later the stamp is 0.001, not
    // 10.001 as counted from the first opening.
    log::open(nullptr);
    host().advance_ms(1);
    log::write_line("second");
    EXPECT_EQ(last_debug(), "orvix: [     0.001] second\r\n");
}

TEST_F(Log, TextGoesWholeToTheFileAndWithoutZeroBytesToTheDebugger) {
    open("orvix.log");
    // The length is given because the text holds zero bytes; built from the pointer alone, the
    // view would end after "a".
    std::string_view text("a\0b\r\nc\0", 7);
    log::write_line(text);
    EXPECT_EQ(file("orvix.log"), "[     0.000] " + std::string(text) + "\r\n");
    // The debugger takes text that ends at the first zero, so the zeros are dropped and what
    // follows them still shows. The line break inside the text stays.
    EXPECT_EQ(last_debug(), "orvix: [     0.000] ab\r\nc\r\n");

    log::write_line("");
    EXPECT_EQ(last_debug(), "orvix: [     0.000] \r\n");
    EXPECT_EQ(file("orvix.log"), "[     0.000] " + std::string(text) + "\r\n[     0.000] \r\n");
}

// A line that fits the log's 512 bytes of room (with the debugger copy's
// prefix and closing zero, 489 bytes of text) is written without an
// allocation; a longer one is written whole all the same.
TEST_F(Log, ALineInItsRoomAllocatesNothingAndALongerOneIsWrittenWhole) {
    open("orvix.log");
    struct Case {
        // The limit adds up as 7 bytes of "orvix: ", 13 of stamp, 489 of text, 2 of line end and 1
        // closing zero, which makes 512. For longer texts the number of allocations is left open
        // and only the output is checked.
        usize length;
        bool in_room;
    } cases[] = {{0, true}, {40, true}, {489, true}, {490, false}, {3000, false}};
    std::string expected_file;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::string text(c.length, 'a');
        // Zero bytes at 7, 104, 201 and so on make the debugger's copy shorter than the file's.
        // The 489-byte text has five of them and must still fit without an allocation.
        for (usize i = 7; i < text.size(); i += 97) text[i] = '\0';
        std::string shown;
        for (char ch : text)
            if (ch != '\0') shown.push_back(ch);
        // Read after the test has built its own strings, directly before the call, so the
        // difference covers write_line alone.
        u64 before = host().counters().allocs + host().counters().reallocs;
        log::write_line(text);
        u64 made = host().counters().allocs + host().counters().reallocs - before;
        if (c.in_room) EXPECT_EQ(made, 0u);
        // The file is opened once for the whole loop, so the expected text grows with each case.
        expected_file += "[     0.000] " + text + "\r\n";
        EXPECT_EQ(file("orvix.log"), expected_file);
        EXPECT_EQ(last_debug(), "orvix: [     0.000] " + shown + "\r\n");
    }
    // A formatted line too.
    u64 before = host().counters().allocs + host().counters().reallocs;
    log::line("streaming focus at ({:.1}, {:.1}, {:.1}) for {} ms", 1.25f, -2.0f, 3.0f, 2500u);
    EXPECT_EQ(host().counters().allocs + host().counters().reallocs, before);
    // 1.25 lies exactly between two results and is expected as 1.2, the one with the even last
    // digit.
    EXPECT_EQ(last_debug(), "orvix: [     0.000] streaming focus at (1.2, -2.0, 3.0) for 2500 ms\r\n");
}

TEST_F(Log, OpenCreatesTheFileAfreshAndFlushesEachLine) {
    // Leaves old content behind, so the later check for an empty file proves that opening cut it
    // off.
    std::ofstream(folder() / "orvix.log") << "the previous run's log\r\n";
    open("orvix.log");
    EXPECT_TRUE(log::file_open());
    ASSERT_EQ(g.creates.size(), 1u);
    const CreateCall& c = g.creates[0];
    EXPECT_EQ(c.path, windows("orvix.log"));
    EXPECT_EQ(c.access, sys::kGenericWrite);
    EXPECT_EQ(c.share, 7u);
    EXPECT_EQ(c.security, nullptr);
    EXPECT_EQ(c.disposition, sys::kCreateAlways);
    EXPECT_EQ(c.attributes, 0x80u);
    EXPECT_EQ(c.tmpl, nullptr);
    EXPECT_EQ(file("orvix.log"), "");

    log::write_line("one");
    log::write_line("two");
    // One flush for each line on the handle that was opened, and none from the opening itself.
    EXPECT_EQ(g.flushes, (std::vector<Handle>{c.answer, c.answer}));
    EXPECT_EQ(file("orvix.log"), "[     0.000] one\r\n[     0.000] two\r\n");
}

TEST_F(Log, WithoutAPathOnlyTheDebuggerIsWritten) {
    log::open(nullptr);
    EXPECT_FALSE(log::file_open());
    log::write_line("hello");
    EXPECT_EQ(last_debug(), "orvix: [     0.000] hello\r\n");
    EXPECT_TRUE(g.creates.empty());
    EXPECT_EQ(host().write_calls(), 0u);
    EXPECT_TRUE(files().empty());
}

TEST_F(Log, OpeningAgainClosesTheFileThatWasOpen) {
    open("a.log");
    Handle a = last_opened();
    log::write_line("one");
    open("b.log");
    Handle b = last_opened();
    // Compares the whole list, so a second close of the same handle would fail here as well.
    EXPECT_EQ(g.closes, std::vector<Handle>{a});
    log::write_line("two");
    EXPECT_EQ(file("a.log"), "[     0.000] one\r\n");
    EXPECT_EQ(file("b.log"), "[     0.000] two\r\n");

    // Without a path the open file is closed too: only the debugger goes on.
    log::open(nullptr);
    EXPECT_EQ(g.closes, (std::vector<Handle>{a, b}));
    EXPECT_FALSE(log::file_open());
    log::write_line("three");
    EXPECT_EQ(file("b.log"), "[     0.000] two\r\n");
    EXPECT_EQ(last_debug(), "orvix: [     0.000] three\r\n");

    // A file that can't be created leaves none open, and the old one closed.
    open("a.log");
    Handle a2 = last_opened();
    // The folder "missing" doesn't exist, so the create fails. The old file is closed all the
    // same, and the log doesn't fall back to it.
    open("missing\\c.log");
    EXPECT_EQ(g.closes, (std::vector<Handle>{a, b, a2}));
    EXPECT_FALSE(log::file_open());
    log::write_line("four");
    // Empty because this file was created afresh a few steps before, which dropped "one", and
    // "four" went to the debugger alone.
    EXPECT_EQ(file("a.log"), "");

    open("a.log");
    // A mod that wants no log file also closes the one that was open, just as opening without a
    // path does.
    log::open_for_mod(false, 0x00010000, "m");
    EXPECT_FALSE(log::file_open());
}

TEST_F(Log, AFailedWriteClosesTheFileUntilTheNextOpen) {
    enum class Failure { refused, short_write };
    for (Failure failure : {Failure::refused, Failure::short_write}) {
        SCOPED_TRACE(failure == Failure::refused ? "refused" : "short write");
        open("orvix.log");
        Handle h = last_opened();
        // Opening in the second round closes the file left from the first, so the list is emptied
        // after the opening to leave just the close that the failure causes.
        g.closes.clear();
        log::write_line("fine");
        if (failure == Failure::refused) host().fail_writes(true);
        // The write reports success here, so the log must compare the byte count to notice the
        // loss.
        if (failure == Failure::short_write) g.short_writes = true;
        log::write_line("lost");
        EXPECT_FALSE(log::file_open());
        EXPECT_EQ(g.closes, std::vector<Handle>{h});
        EXPECT_EQ(last_debug(), "orvix: [     0.000] lost\r\n");

        // A disk that works again doesn't get the rest of the log.
        host().fail_writes(false);
        g.short_writes = false;
        // Counting the simulator's write calls shows that no write was even tried, which the
        // file's content alone couldn't tell.
        u64 writes = host().write_calls();
        log::write_line("later");
        EXPECT_EQ(host().write_calls(), writes);
        EXPECT_EQ(file("orvix.log").find("later"), std::string::npos);
        EXPECT_EQ(last_debug(), "orvix: [     0.000] later\r\n");
        // Only the start is compared, since the short write leaves most of the "lost" line in the
        // file while the refused one leaves nothing of it.
        EXPECT_TRUE(file("orvix.log").starts_with("[     0.000] fine\r\n"));

        // The next start opens it again.
        open("orvix.log");
        log::write_line("again");
        EXPECT_EQ(file("orvix.log"), "[     0.000] again\r\n");
    }
}

// ---- where a mod's log goes ----

TEST_F(Log, ModLogGoesByTheNumberOfModsAndWhatCanBeCreated) {
    enum class Setup { plain, mods_folder_there, mods_is_a_file, no_create_directory };
    struct Case {
        bool log_file;
        // The upper 16 bits hold the number of mods and the lower 16 this mod's index, so
        // 0x00020001 is the second of two. A single mod gets "orvix.log"; with more, each goes to
        // "mods" under its own name. If that can't be had, index 0 takes "orvix.log" and the
        // others put "orvix-" before their name, which keeps two mods out of one file.
        u32 mod_slot;
        Setup setup;
        std::string want;  // "" for no file
    } cases[] = {
        {false, 0x00000000, Setup::plain, ""},
        {false, 0x00020001, Setup::plain, ""},
        // A count of 0 is read as one mod; the index doesn't matter then.
        {true, 0x00000000, Setup::plain, "orvix.log"},
        {true, 0x00010000, Setup::plain, "orvix.log"},
        {true, 0x00010003, Setup::plain, "orvix.log"},
        {true, 0x00000003, Setup::plain, "orvix.log"},
        {true, 0x00020000, Setup::plain, "mods/orvix-free-camera.log"},
        {true, 0x00020001, Setup::plain, "mods/orvix-free-camera.log"},
        {true, 0x00030002, Setup::mods_folder_there, "mods/orvix-free-camera.log"},
        {true, 0xFFFF0000, Setup::plain, "mods/orvix-free-camera.log"},
        {true, 0x00020001, Setup::mods_is_a_file, "orvix-orvix-free-camera.log"},
        {true, 0x0002FFFF, Setup::mods_is_a_file, "orvix-orvix-free-camera.log"},
        {true, 0x00020000, Setup::mods_is_a_file, "orvix.log"},
        {true, 0x00020001, Setup::no_create_directory, "orvix-orvix-free-camera.log"},
        {true, 0x00020000, Setup::no_create_directory, "orvix.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.log_file << " " << std::hex << c.mod_slot << " setup "
                                        << static_cast<int>(c.setup));
        // A new world for each case, because the whole set of files is compared and a log or a
        // "mods" folder from the case before would spoil it. The setup below must follow it, as it
        // changes the new world.
        restart();
        if (c.setup == Setup::mods_folder_there) fs::create_directory(folder() / "mods");
        if (c.setup == Setup::mods_is_a_file) std::ofstream(folder() / "mods") << "not a folder";
        if (c.setup == Setup::no_create_directory)
            w().game().put<uint64_t>(sim::GameImage::kImportCells[kCreateDirectoryImport], 0);

        log::open_for_mod(c.log_file, c.mod_slot, "orvix-free-camera");
        EXPECT_EQ(log::file_open(), !c.want.empty());
        log::write_line("hello");
        std::set<std::string> want;
        if (!c.want.empty()) want.insert(c.want);
        // The plain file that blocks the folder is itself found by files(), so it belongs to the
        // expected set.
        if (c.setup == Setup::mods_is_a_file) want.insert("mods");
        EXPECT_EQ(files(), want);
        if (!c.want.empty()) EXPECT_EQ(file(c.want), "[     0.000] hello\r\n");
        if (!c.log_file) EXPECT_FALSE(fs::exists(folder() / "mods")) << "nothing is made without a log file";
        EXPECT_EQ(last_debug(), "orvix: [     0.000] hello\r\n");
    }
}

// ---- the fatal line ----

TEST_F(Log, FatalLineGoesToTheDebuggerFirstThenToTheFile) {
    open("orvix.log");
    log::write_line("before");
    std::string before = file("orvix.log");
    // Set after the ordinary line, so the size the spy takes is that of a file that already holds
    // it.
    g.watched = folder() / "orvix.log";
    fatal("boom {} {:?}", 7, "x");
    EXPECT_EQ(last_debug(), "orvix: FATAL: boom 7 \"x\"\r\n");
    // A fatal line has no time stamp, and the file gets it with the same prefix as the debugger.
    EXPECT_EQ(file("orvix.log"), before + "orvix: FATAL: boom 7 \"x\"\r\n");
    // At the time the debugger got the line, the file was still as long as before, so the file
    // came second.
    EXPECT_EQ(g.size_at_fatal, std::vector<std::uintmax_t>{before.size()});
    // Still open: the process is about to end, and the file stays usable.
    EXPECT_TRUE(log::file_open());
}

TEST_F(Log, FatalLineIsCutAt511Bytes) {
    const std::string prefix = "orvix: FATAL: ";
    std::string utf8;
    for (int i = 0; i < 300; ++i) utf8 += "\xC3\xA9";
    // The prefix takes 14 bytes. A message of 495 fits with its line end, 496 leaves room for the
    // '\r' alone, and 497 fills the line without any line end. The last text has 600 bytes in
    // two-byte characters: 497 are kept, which is 248 characters and the first half of another.
    const std::string messages[] = {
        "",
        std::string(511 - prefix.size() - 2, 'a'),  // fits exactly, line end included
        std::string(511 - prefix.size() - 1, 'b'),  // the '\n' is cut
        std::string(511 - prefix.size(), 'c'),      // the line end is cut
        std::string(600, 'd'),
        std::string(5000, 'e'),
        utf8,  // cut through a character
    };
    for (const std::string& m : messages) {
        SCOPED_TRACE(m.size());
        open("orvix.log");
        fatal("{}", m);
        // The same cut, done on a string of full length: the limit counts bytes and takes the line
        // end away before any of the message.
        std::string want = (prefix + m + "\r\n").substr(0, 511);
        EXPECT_EQ(last_debug(), want);
        EXPECT_EQ(file("orvix.log"), want);
    }
}

TEST_F(Log, FatalLineWithoutAFileGoesToTheDebuggerOnly) {
    // The log has not been opened at all in this test so far, so a fatal line must also work
    // before the first opening.
    fatal("no file");
    EXPECT_EQ(last_debug(), "orvix: FATAL: no file\r\n");
    EXPECT_EQ(host().write_calls(), 0u);

    // Nor after a failed write closed the file.
    open("orvix.log");
    host().fail_writes(true);
    log::write_line("lost");
    host().fail_writes(false);
    u64 writes = host().write_calls();
    fatal("after the failure");
    EXPECT_EQ(host().write_calls(), writes);
    EXPECT_EQ(last_debug(), "orvix: FATAL: after the failure\r\n");
}

using LogDeathTest = Log;

TEST_F(LogDeathTest, AFailedCheckEndsTheProcessWithItsPlaceAndMessage) {
    open("orvix.log");
    log::write_line("running");
    // The check must stay on the very next line, because the expected message contains this
    // number.
    int line = __LINE__ + 1;
    EXPECT_DEATH(ORVIX_VERIFY_MSG(1 + 1 == 3, "the camera left the world"),
                 "orvix: FATAL: panicked at [^\n]*log_test\\.cpp:" + std::to_string(line) +
                     ":[0-9]+:\nthe camera left the world\r\n");
    // The check fails in a child process, but the child writes to the file in the same folder, so
    // the parent can read the fatal line here after the child has died.
    std::string text = file("orvix.log");
    EXPECT_TRUE(text.starts_with("[     0.000] running\r\norvix: FATAL: panicked at ")) << text;
    EXPECT_TRUE(text.ends_with(":\nthe camera left the world\r\n")) << text;
}

TEST_F(LogDeathTest, RunningOutOfMemoryWhileWritingALineStillReachesTheFile) {
    open("orvix.log");
    // A line longer than the log's room is formatted into a text of its
    // own, allocated while the log's lock is held.
    const std::string longer(600, 'x');
    EXPECT_DEATH(
        {
            // Waiting for its own lock would hang: end that as a failure.
            ::alarm(30);
            host().fail_alloc_after(0);
            log::write_line(longer);
        },
        "orvix: FATAL: panicked at rt/fatal\\.cpp:[0-9]+:[0-9]+:\n"
        "memory allocation of [0-9]+ bytes failed\r\n");
    std::string text = file("orvix.log");
    // The fatal line stands at the very start: nothing of the long line reached the file before
    // the allocation failed.
    EXPECT_TRUE(text.starts_with("orvix: FATAL: panicked at rt/fatal.cpp:")) << text;
    EXPECT_NE(text.find("\nmemory allocation of "), std::string::npos) << text;
}

// ---- many writers ----

TEST_F(Log, LinesFromManyThreadsNeverInterleave) {
    open("orvix.log");
    // Set before the threads start, since spy_write reads the switch without a lock.
    g.split_writes = true;
    constexpr int kThreads = 8;
    constexpr int kLines = 250;
    constexpr usize kWidth = 150;
    // Holds the threads back until they have all been created; otherwise the first could be done
    // before the last one starts, and few lines would compete.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&go, t] {
            // Each thread repeats a letter of its own, so a line with two letters, or with a wrong
            // length, shows that two writes were mixed.
            std::string body(kWidth, static_cast<char>('A' + t));
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kLines; ++i) log::write_line(body);
        });
    }
    go = true;
    for (std::thread& t : threads) t.join();

    std::string text = file("orvix.log");
    int per_thread[kThreads] = {};
    usize at = 0;
    int total = 0;
    while (at < text.size()) {
        usize end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        std::string line = text.substr(at, end - at);
        at = end + 2;
        ++total;
        // 13 bytes of stamp and 150 of text. This must hold before line[13] is read below, and the
        // two letter checks before the letter is used as an index.
        ASSERT_EQ(line.size(), 13 + kWidth) << line;
        ASSERT_TRUE(line.starts_with("[     0.000] ")) << line;
        char letter = line[13];
        ASSERT_GE(letter, 'A');
        ASSERT_LT(letter, 'A' + kThreads);
        ASSERT_EQ(line.substr(13), std::string(kWidth, letter)) << line;
        ++per_thread[letter - 'A'];
    }
    // 8 threads with 250 lines each make 2000; the count for each thread then shows that no line
    // was lost in favour of another's.
    EXPECT_EQ(total, kThreads * kLines);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(per_thread[t], kLines) << t;
    // The debugger must have received each line in a single call, so it has as many entries as the
    // file has lines.
    EXPECT_EQ(host().debug_output().size(), static_cast<usize>(kThreads * kLines));
}

}  // namespace
}  // namespace orvix
