// The simulated Host: fills the library's link table with Windows-convention
// cells over POSIX, so that the product runs natively exactly as it runs
// under a real Host. Tests read its counters and captured output.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rt/host.h"

namespace orvix::sim {

// The function cells at their offsets in the link table, as a Host knows
// them (0x078 names no function but still has a slot).
enum class HostCell : uint32_t {
    alloc = 0x030,
    free = 0x038,
    realloc = 0x040,
    abort = 0x048,
    memcpy = 0x050,
    memmove = 0x058,
    memset = 0x060,
    memcmp = 0x068,
    frame_handler = 0x070,
    thread_id = 0x080,
    sleep = 0x088,
    lock = 0x090,
    unlock = 0x098,
    perf_counter = 0x0A0,
    perf_frequency = 0x0A8,
    debug_print = 0x0B0,
    create_file = 0x0B8,
    read_file = 0x0C0,
    write_file = 0x0C8,
    flush_file = 0x0D0,
    close_handle = 0x0D8,
    module_file_name = 0x0E0,
};
inline constexpr uint32_t kFirstHostCell = 0x030;
inline constexpr size_t kHostCellSlots = (0x0E0 - 0x030) / 8 + 1;

struct AllocCounters {
    std::atomic<uint64_t> allocs{0};
    std::atomic<uint64_t> frees{0};
    std::atomic<uint64_t> reallocs{0};
    std::atomic<uint64_t> live{0};
};

class Host {
public:
    // The one simulated Host of the test process.
    static Host& get();

    // Restores the library to its freshly mapped state, then fills the link
    // table (`filled` last) with a game folder in a fresh temporary folder.
    void install();
    // The first half of `install`: the library and the simulated Host back
    // to their fresh state, the link table as in the image.
    void prepare();
    // Fills the link table (`filled` last) without touching the library's
    // state, as a Host that fills it late would.
    void fill();
    // Restores the library to its freshly mapped state and leaves the link
    // table as in the image.
    void reset_library();

    // Clock: the performance counter runs at 10 MHz unless changed.
    void set_time_us(uint64_t us);
    void advance_ms(uint64_t ms) { set_time_us(time_us_ + ms * 1000); }
    // The time set (the real time that went by is not in it).
    uint64_t time_us() const { return time_us_; }
    // With `on`, the counter also runs with the machine's own clock from now
    // on, as a performance counter does for threads that read it on their own.
    void run_clock_in_real_time(bool on);
    void set_frequency(int64_t f) { frequency_ = f; }
    void set_counter_raw(int64_t counter, int64_t frequency);

    // The thread the library sees; 0 means the real thread's id.
    void set_thread(uint32_t id) { thread_override_ = id; }
    uint32_t thread() const;

    // Allocation: counters, and a failure injected after N more calls.
    AllocCounters& counters() { return counters_; }
    void fail_alloc_after(int64_t n) { fail_after_ = n; }

    // Debugger output, one entry per call of `debug_print`.
    std::vector<std::string> debug_output() const;
    void clear_debug_output();

    // `abort` ends the test process after writing the last debug line to
    // stderr, so death tests can match the fatal line.

    // The game folder (a fresh temporary folder) as a POSIX path, and the
    // executable path the Host's `module_file_name` reports (Windows form).
    const std::filesystem::path& folder() const { return folder_; }
    void set_module_path(std::u16string path) { module_path_ = std::move(path); }
    const std::u16string& module_path() const { return module_path_; }

    // File cells: a failure injected into every later `write_file`, and the
    // number of calls seen.
    void fail_writes(bool fail) { fail_writes_ = fail; }
    // A disk with only `bytes` left (negative: no limit). A `write_file` that
    // doesn't fit writes what does and fails, as on a full disk; emptying or
    // deleting a file gives nothing back.
    void set_free_space(int64_t bytes) { free_space_ = bytes; }
    uint64_t write_calls() const { return write_calls_; }
    uint64_t sleep_calls() const { return sleep_calls_; }
    // Each `write_file` reaches the disk at most `bytes` at a time, the
    // thread giving way between the pieces, as nothing in WriteFile keeps two
    // threads' bytes apart on one handle (0: in one piece).
    void split_writes(size_t bytes) { write_piece_ = bytes; }

    // Failures of the file functions that replacing a file goes through:
    // the Host's cells and the game's imports alike (sim/files).
    enum class FileCall : uint8_t { create_file, write_file, flush_file, move_file, delete_file };
    static constexpr size_t kFileCalls = 5;
    // The `nth` call of `call` from now on (1: the next one) fails, having
    // done nothing; with `and_later`, every call after it fails too.
    void fail_file_call(FileCall call, uint64_t nth, bool and_later = false);
    // Asked by each of those functions as it is called: whether it fails.
    bool file_call_fails(FileCall call);

    // Forgets what the simulator recorded (debugger output, counters) and
    // every failure injected, keeping the clock, the folder and the cells: a
    // run of many inputs against one process measures the product, not the
    // records piling up.
    void clear_records();

    // Converts a Windows path the library passes to a POSIX path under the
    // game folder ("Z:\x\y" and "\\?\Z:\x\y" are "/x/y"; a relative one is
    // relative to the process's folder).
    static std::string to_posix(const char16_t* wide);
    // The same for a path a file function was handed, or nothing where
    // Windows refuses it: without the "\\?\" prefix, a path of `plain_limit`
    // units or more (MAX_PATH, 260, for files; 248 for CreateDirectoryW);
    // with it, a "/" anywhere (the prefixed form passes it on as part of a
    // name), an empty, "." or ".." piece (nothing is interpreted there) or a
    // share (the simulated disk has none).
    static constexpr size_t kMaxPath = 260;
    static constexpr size_t kMaxDirectoryPath = 248;
    static std::optional<std::string> posix_for_call(const char16_t* wide, size_t plain_limit);
    static std::u16string to_windows(const std::filesystem::path& p);

    // Replaces one cell's target (the two-level cell stays in place).
    void set_cell(HostCell which, void* fn);

    // Hooks the tests may set.
    void (*on_sleep)(uint32_t ms) = nullptr;

private:
    friend struct HostCells;
    Host() = default;

    std::atomic<uint64_t> time_us_{0};
    std::atomic<bool> real_clock_{false};
    std::atomic<int64_t> real_origin_ns_{0};
    int64_t frequency_ = 10'000'000;
    bool raw_counter_ = false;
    int64_t raw_counter_value_ = 0;
    std::atomic<uint32_t> thread_override_{0};
    AllocCounters counters_;
    std::atomic<int64_t> fail_after_{-1};
    mutable std::mutex debug_mutex_;
    std::vector<std::string> debug_;
    std::filesystem::path folder_;
    std::u16string module_path_;
    std::atomic<bool> fail_writes_{false};
    std::atomic<int64_t> free_space_{-1};
    std::atomic<uint64_t> write_calls_{0};
    std::atomic<uint64_t> sleep_calls_{0};
    std::atomic<size_t> write_piece_{0};
    struct FileFault {
        std::atomic<uint64_t> countdown{0};  // 0: none armed
        std::atomic<bool> and_later{false};
        std::atomic<bool> tripped{false};
    };
    FileFault file_faults_[kFileCalls];
    void* cell_storage_[kHostCellSlots] = {};
};

// Reads a whole file of the game folder as bytes ("" when missing).
std::string read_file(const std::filesystem::path& p);
bool file_exists(const std::filesystem::path& p);

}  // namespace orvix::sim
