// Log lines written from several threads at once, on a disk whose writes
// land in small pieces and on a clock that runs on its own: every line
// reaches the file and the debugger output whole, in each thread's order,
// stamped in the order the file holds them; and a write that fails half-way
// through the run closes the file for every thread at one line.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "rt/log.h"
#include "rt/sys.h"
#include "sim/world.h"

namespace orvix {
namespace {

constexpr int kThreads = 6;
constexpr int kLines = 120;

// "writer {t} line {i} " and a body of the thread's letter, so that a piece
// of another line inside it shows.
std::string body(int t, int i) {
    return "writer " + std::to_string(t) + " line " + std::to_string(i) + " " +
           std::string(90 + 7 * t, static_cast<char>('a' + t));
}

struct Line {
    u64 ms = 0;
    int thread = -1;
    int index = -1;
};

// "[{:>6}.{:03}] " then a body as above; nothing else is a whole line.
bool parse(const std::string& line, Line& out) {
    if (line.size() < 13 || line[0] != '[' || line[7] != '.' || line.substr(11, 2) != "] ") return false;
    out.ms = std::stoull(line.substr(1, 6)) * 1000 + std::stoull(line.substr(8, 3));
    std::string rest = line.substr(13);
    int t = -1;
    int i = -1;
    if (std::sscanf(rest.c_str(), "writer %d line %d ", &t, &i) != 2) return false;
    if (t < 0 || t >= kThreads || i < 0 || i >= kLines) return false;
    if (rest != body(t, i)) return false;
    out.thread = t;
    out.index = i;
    return true;
}

std::vector<std::string> split_lines(const std::string& text, bool& ends_whole) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) break;
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    ends_whole = at == text.size();
    return lines;
}

void write_from_threads() {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &ready] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int i = 0; i < kLines; ++i) log::write_line(body(t, i));
        });
    }
    for (std::thread& t : threads) t.join();
}

class LogThreads : public ::testing::Test {
protected:
    void SetUp() override {
        host::set_active_link(&ORVIX_LINK);
        w.host().set_time_us(7'000'000);
        w.host().run_clock_in_real_time(true);
        w.host().split_writes(7);
        log::open(sys::path_in_game_folder("orvix.log").data());
    }
    std::string file() { return sim::read_file(w.host().folder() / "orvix.log"); }

    // The file's lines, each whole, in each thread's own order and stamped
    // in file order; how many of each thread's lines it holds.
    std::vector<int> check_file() {
        bool ends_whole = false;
        std::vector<std::string> lines = split_lines(file(), ends_whole);
        EXPECT_TRUE(ends_whole) << "the file ends inside a line";
        std::vector<int> next(kThreads, 0);
        u64 last_ms = 0;
        for (const std::string& text : lines) {
            Line l;
            if (!parse(text, l)) {
                ADD_FAILURE() << "not one whole line: " << text;
                continue;
            }
            EXPECT_EQ(l.index, next[l.thread]) << text;
            next[l.thread] = l.index + 1;
            // Stamped under the same lock as written: never earlier than
            // the line before it.
            EXPECT_GE(l.ms, last_ms) << text;
            last_ms = l.ms;
        }
        return next;
    }

    // Every line on the debugger output, once, whole, in each thread's order.
    void check_debugger_output() {
        std::vector<int> next(kThreads, 0);
        for (const std::string& entry : w.host().debug_output()) {
            ASSERT_TRUE(entry.starts_with("orvix: ")) << entry;
            ASSERT_TRUE(entry.ends_with("\r\n")) << entry;
            Line l;
            ASSERT_TRUE(parse(entry.substr(7, entry.size() - 9), l)) << entry;
            EXPECT_EQ(l.index, next[l.thread]) << entry;
            next[l.thread] = l.index + 1;
        }
        for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << "writer " << t;
    }

    sim::World w;
};

TEST_F(LogThreads, EveryLineWholeOnceAndInOrder) {
    write_from_threads();
    std::vector<int> in_file = check_file();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(in_file[t], kLines) << "writer " << t;
    check_debugger_output();
    EXPECT_TRUE(log::file_open());
}

TEST_F(LogThreads, AWriteThatFailsClosesTheFileForEveryThread) {
    // The 300th write fails: the file keeps the lines before it, each whole,
    // and never hears of a line again; the debugger hears of all of them.
    w.host().fail_file_call(sim::Host::FileCall::write_file, 300);
    write_from_threads();
    std::vector<int> in_file = check_file();
    int total = 0;
    for (int n : in_file) total += n;
    EXPECT_EQ(total, 299);
    check_debugger_output();
    EXPECT_FALSE(log::file_open());
}

}  // namespace
}  // namespace orvix
