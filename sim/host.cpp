/*
 * Implements the link table's function cells over POSIX, so that the library's memory, clock,
 * thread and file calls land in one process-wide Host. install() runs prepare(), which resets the
 * library, the clock, the records and the game folder, and then fill(), which points the table at
 * the cells and sets filled last. The cells reach the Host's settings through Host::get(), so a
 * fault or clock value set by a test acts on the next call. Open files sit in a handle map behind
 * their own mutex. The game folder is removed by the next prepare(), by a keeper process, or by a
 * later process's sweep.
 */
#include "sim/host.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "sim/files.h"
#include "sim/reset.h"

namespace orvix::sim {
namespace {

// All bits set, as Windows' INVALID_HANDLE_VALUE: a failed create_file returns this, not null.
constexpr uintptr_t kInvalidHandle = ~uintptr_t{0};

// Guards both the map and the next handle number, since the file cells can be called from more
// than one thread.
std::mutex g_files_mutex;
std::map<uintptr_t, int> g_files;
// Grows by 4 for each file opened and is never wound back, so a closed handle is not found again
// under a newer file.
uintptr_t g_next_handle = 0x100;

// Every game folder is made in the temporary folder under a name that
// carries the pid of the process that made it.
constexpr const char* kFolderPrefix = "/tmp/orvix-sim-";

// Whether `name` (a directory entry of the temporary folder) is a game
// folder of ours whose process is gone.
bool abandoned(const std::string& name) {
    static constexpr std::string_view kStem = "orvix-sim-";
    if (name.compare(0, kStem.size(), kStem) != 0) return false;
    // For "orvix-sim-1234-AbCdEf", at is 10 and digits stops at 14, on the "-" that must follow
    // the pid. The limit of nine digits keeps the number within pid_t, so the conversion below
    // can't overflow.
    size_t at = kStem.size();
    size_t digits = at;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
    // Older names carry no pid: nothing tells whether their process lives.
    if (digits == at || digits == name.size() || name[digits] != '-' || digits - at > 9) return false;
    pid_t pid = static_cast<pid_t>(std::stol(name.substr(at, digits - at)));
    if (pid == ::getpid()) return false;
    // Signal 0 delivers nothing and only checks that the process exists. Just ESRCH counts as
    // gone: a live process of another user gives EPERM, and its folder must stay.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The folders of processes that ended without removing theirs: killed by a
// signal nothing can catch, or before their keeper could do its work.
void sweep_abandoned() {
    // Errors are swallowed, because the sweep is only housekeeping: an entry that can't be removed
    // must not stop the folder being set up.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", ec)) {
        if (!abandoned(entry.path().filename().string())) continue;
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

// A keeper process that outlives this one: it waits for the end of a pipe
// only this process writes to, which comes however this process ends (a
// return from main, a fuzzer's _Exit on a timeout or a crash, a signal,
// SIGKILL), and then removes every game folder this process made. It runs
// in a session of its own, so that an interrupt sent to the terminal's
// process group does not end it first, and holds none of this process's
// other descriptors, so that nobody reading this process's output waits
// for it.
void start_keeper() {
    // Holds the pid and not a flag, because a forked child inherits the value but has another pid:
    // it needs a keeper for its own prefix. It is set only after a successful spawn, so after a
    // failure the next prepare() tries again.
    static pid_t kept_for = 0;
    if (kept_for == ::getpid()) return;
    int ends[2];
    // Close-on-exec matters for the write end: if the keeper or another program started from here
    // kept a copy, the pipe would not end with this process and the keeper would wait on.
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    std::string prefix = kFolderPrefix + std::to_string(::getpid());
    // The argument after the script becomes $0, here the prefix with the pid. The shell expands
    // the pattern only once the pipe has ended, so it finds folders made after the keeper started.
    // The "-" before the star keeps pid 12 from matching the folders of pid 123.
    const char* argv[] = {"sh", "-c", "while read -r _; do :; done; exec rm -rf -- \"$0\"-*", prefix.c_str(),
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The read end becomes the keeper's standard input, which the shell's read waits on. The
    // duplicate doesn't carry the close-on-exec flag, so it survives the start of the shell.
    posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Comes after the duplication, since file actions run in the order they were added and this
    // one closes the original read end too.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t keeper = 0;
    int failed = ::posix_spawn(&keeper, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[0]);
    // Without a keeper, the write end has no reader and is closed. The folder is then left to the
    // next prepare() or to another process's sweep.
    if (failed != 0) {
        ::close(ends[1]);
        return;
    }
    // The write end stays open, unused, until this process ends.
    kept_for = ::getpid();
}

int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The cells, with the Windows x64 convention, as a real Host fills them.
struct HostCells {
    static Host& h() { return Host::get(); }

    // fail_after_ is -1 for no fault; otherwise it counts down the calls that may still succeed.
    // With 2, two calls succeed and every later one returns null until the value is set again.
    // alloc and realloc share the count, and a refused call changes no counter.
    static ORVIX_WINAPI void* alloc(uint64_t size) {
        if (h().fail_after_.load() == 0) return nullptr;
        if (h().fail_after_.load() > 0) h().fail_after_--;
        h().counters_.allocs++;
        h().counters_.live++;
        // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded
        // up to 16: 20 becomes 32, and 32 stays 32.
        return std::aligned_alloc(16, (size + 15) & ~uint64_t{15});
    }
    static ORVIX_WINAPI void free(void* block) {
        // Null is let through before the counters, so that frees and live count real blocks only.
        if (block == nullptr) return;
        h().counters_.frees++;
        h().counters_.live--;
        std::free(block);
    }
    static ORVIX_WINAPI void* realloc(void* block, uint64_t size) {
        // An injected failure returns before the block is touched, so the caller still owns the
        // old block, as with the C function.
        if (h().fail_after_.load() == 0) return nullptr;
        if (h().fail_after_.load() > 0) h().fail_after_--;
        h().counters_.reallocs++;
        // Growing from null makes a new block, so it counts as an allocation as well; otherwise
        // its later free would unbalance live.
        if (block == nullptr) {
            h().counters_.allocs++;
            h().counters_.live++;
        }
        return std::realloc(block, size);
    }
    static ORVIX_WINAPI void abort() {
        {
            // Debug lines are only kept in memory until now, so all of them are written out before
            // the process ends. The flush is needed because std::abort need not flush streams.
            std::lock_guard<std::mutex> g(h().debug_mutex_);
            for (const std::string& line : h().debug_) std::fputs(line.c_str(), stderr);
        }
        std::fflush(stderr);
        std::abort();
    }
    static ORVIX_WINAPI void* memcpy_(void* d, const void* s, uint64_t n) { return std::memcpy(d, s, n); }
    static ORVIX_WINAPI void* memmove_(void* d, const void* s, uint64_t n) { return std::memmove(d, s, n); }
    static ORVIX_WINAPI void* memset_(void* d, int c, uint64_t n) { return std::memset(d, c, n); }
    static ORVIX_WINAPI int memcmp_(const void* a, const void* b, uint64_t n) { return std::memcmp(a, b, n); }
    static ORVIX_WINAPI int frame_handler() { return 1; }
    static ORVIX_WINAPI uint32_t thread_id() { return h().thread(); }
    static ORVIX_WINAPI void sleep(uint32_t ms) {
        h().sleep_calls_++;
        // A hook replaces the wait entirely, so a test can move the simulated clock on without
        // real time passing.
        if (h().on_sleep != nullptr) {
            h().on_sleep(ms);
        } else {
            usleep(ms * 1000);
        }
    }
    static ORVIX_WINAPI void lock(uint64_t* word) {
        while (__atomic_exchange_n(word, 1, __ATOMIC_ACQUIRE) != 0) sched_yield();
    }
    static ORVIX_WINAPI void unlock(uint64_t* word) { __atomic_store_n(word, 0, __ATOMIC_RELEASE); }
    static ORVIX_WINAPI int32_t perf_counter(int64_t* out) {
        // A raw value set by set_counter_raw wins over both clocks and stands still until it is
        // set again or prepare() drops it.
        if (h().raw_counter_) {
            *out = h().raw_counter_value_;
        } else {
            // 10 MHz: microseconds times ten, and tenths of a microsecond
            // of the real time gone by while the clock runs with it.
            int64_t counter = static_cast<int64_t>(h().time_us_.load() * 10);
            // Nanoseconds over 100 give 10 MHz ticks. With the time set to 1500 us and 2,000,000
            // ns gone by, the counter is 15,000 + 20,000 = 35,000.
            if (h().real_clock_.load()) counter += (steady_ns() - h().real_origin_ns_.load()) / 100;
            *out = counter;
        }
        return 1;
    }
    static ORVIX_WINAPI int32_t perf_frequency(int64_t* out) {
        *out = h().frequency_;
        return 1;
    }
    static ORVIX_WINAPI void debug_print(const char* text) {
        std::lock_guard<std::mutex> g(h().debug_mutex_);
        h().debug_.emplace_back(text);
    }
    static ORVIX_WINAPI void* create_file(const uint16_t* path, uint32_t access, uint32_t, void*, uint32_t disposition,
                                          uint32_t, void*) {
        // Asked before the path is looked at, so a call with a path that would be refused still
        // uses up one step of an armed fault.
        if (h().file_call_fails(Host::FileCall::create_file)) return reinterpret_cast<void*>(kInvalidHandle);
        std::optional<std::string> posix =
            Host::posix_for_call(reinterpret_cast<const char16_t*>(path), Host::kMaxPath);
        if (!posix) return reinterpret_cast<void*>(kInvalidHandle);
        const std::string& p = *posix;
        int flags = 0;
        // The top two bits are Windows' GENERIC_READ and GENERIC_WRITE. With neither set, the file
        // is opened for reading.
        bool read = (access & 0x80000000u) != 0;
        bool write = (access & 0x40000000u) != 0;
        flags = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
        // The values are Windows' creation dispositions, in order: CREATE_NEW, CREATE_ALWAYS,
        // OPEN_EXISTING, OPEN_ALWAYS and TRUNCATE_EXISTING. The last has no O_CREAT, so a missing
        // file fails there as it does for OPEN_EXISTING.
        switch (disposition) {
            case 1: flags |= O_CREAT | O_EXCL; break;
            case 2: flags |= O_CREAT | O_TRUNC; break;
            case 3: break;
            case 4: flags |= O_CREAT; break;
            case 5: flags |= O_TRUNC; break;
            default: return reinterpret_cast<void*>(kInvalidHandle);
        }
        struct stat st {};
        // POSIX would open a directory for reading, whereas a plain CreateFileW refuses one, so it
        // is turned away by hand.
        if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return reinterpret_cast<void*>(kInvalidHandle);
        int fd = ::open(p.c_str(), flags | O_CLOEXEC, 0644);
        if (fd < 0) return reinterpret_cast<void*>(kInvalidHandle);
        std::lock_guard<std::mutex> g(g_files_mutex);
        uintptr_t handle = g_next_handle;
        g_next_handle += 4;
        g_files[handle] = fd;
        return reinterpret_cast<void*>(handle);
    }
    // Gives -1 for a handle that was never given out or is closed already. The mutex is released
    // on return, so a slow read or write doesn't hold up the other files.
    static int fd_of(void* handle) {
        std::lock_guard<std::mutex> g(g_files_mutex);
        auto it = g_files.find(reinterpret_cast<uintptr_t>(handle));
        return it == g_files.end() ? -1 : it->second;
    }
    static ORVIX_WINAPI int32_t read_file(void* handle, void* buffer, uint32_t count, uint32_t* done, void*) {
        int fd = fd_of(handle);
        // Set to 0 before any check, so that a failed call reports no bytes. At the end of the
        // file the call succeeds with 0 bytes, as ReadFile does.
        if (done != nullptr) *done = 0;
        if (fd < 0) return 0;
        ssize_t n = ::read(fd, buffer, count);
        if (n < 0) return 0;
        if (done != nullptr) *done = static_cast<uint32_t>(n);
        return 1;
    }
    static ORVIX_WINAPI int32_t write_file(void* handle, void* buffer, uint32_t count, uint32_t* done, void*) {
        // Counts every call, including those that go on to fail.
        h().write_calls_++;
        int fd = fd_of(handle);
        if (done != nullptr) *done = 0;
        if (h().file_call_fails(Host::FileCall::write_file)) return 0;
        if (fd < 0 || h().fail_writes_.load()) return 0;
        // With 100 bytes asked for and 30 left, fits is 30: those are written, free_space_ drops
        // to 0, done is 30 and the call fails. The next call that has bytes to write finds fits 0
        // and fails with done 0, while a call for 0 bytes still succeeds.
        uint32_t fits = count;
        int64_t space = h().free_space_.load();
        if (space >= 0 && static_cast<uint64_t>(space) < count) fits = static_cast<uint32_t>(space);
        size_t piece = h().write_piece_.load();
        const char* from = static_cast<const char*>(buffer);
        ssize_t n = 0;
        while (static_cast<uint32_t>(n) < fits) {
            size_t want = fits - static_cast<uint32_t>(n);
            // With fits 10 and a piece of 4, the loop writes 4, 4 and 2 bytes, yielding after each
            // so that another thread's bytes can come in between.
            if (piece != 0 && want > piece) want = piece;
            ssize_t wrote = ::write(fd, from + n, want);
            if (wrote <= 0) break;
            n += wrote;
            if (piece != 0) sched_yield();
        }
        if (n == 0 && fits != 0) return 0;
        if (space >= 0) h().free_space_ -= n;
        if (done != nullptr) *done = static_cast<uint32_t>(n);
        // ERROR_DISK_FULL, with what did fit already on the disk.
        return fits == count ? 1 : 0;
    }
    static ORVIX_WINAPI int32_t flush_file(void* handle) {
        // Nothing is buffered on this side, since write_file hands its bytes straight to ::write,
        // so a flush only has to tell whether the handle is open.
        if (h().file_call_fails(Host::FileCall::flush_file)) return 0;
        return fd_of(handle) >= 0 ? 1 : 0;
    }
    static ORVIX_WINAPI int32_t close_handle(void* handle) {
        // The lock is held across the close and the erase, so two threads closing the same handle
        // can't both close the descriptor: the second one finds no entry and gets 0.
        std::lock_guard<std::mutex> g(g_files_mutex);
        auto it = g_files.find(reinterpret_cast<uintptr_t>(handle));
        if (it == g_files.end()) return 0;
        ::close(it->second);
        g_files.erase(it);
        return 1;
    }
    static ORVIX_WINAPI uint32_t module_file_name(void*, uint16_t* buffer, uint32_t capacity) {
        const std::u16string& p = h().module_path_;
        if (capacity == 0) return 0;
        // The terminator needs a unit of its own, so a path exactly as long as the buffer is cut
        // too. An 11-unit path with room for 8 gives 7 units and a zero, and returns 8; with room
        // for 12 it fits and returns 11, the terminator not counted.
        if (p.size() >= capacity) {
            std::memcpy(buffer, p.data(), (capacity - 1) * 2);
            buffer[capacity - 1] = 0;
            return capacity;
        }
        std::memcpy(buffer, p.data(), p.size() * 2);
        buffer[p.size()] = 0;
        return static_cast<uint32_t>(p.size());
    }
};

Host& Host::get() {
    // Allocated once and never deleted, so the cells that the link table points at stay valid
    // while static objects are being destroyed at exit.
    static Host* host = new Host();
    return *host;
}

uint32_t Host::thread() const {
    uint32_t id = thread_override_.load();
    return id != 0 ? id : static_cast<uint32_t>(::syscall(SYS_gettid));
}

void Host::set_time_us(uint64_t us) { time_us_ = us; }

void Host::run_clock_in_real_time(bool on) {
    // The origin is stored before the flag, so that a thread that sees the clock switched on
    // measures from this moment and not from an older origin.
    real_origin_ns_ = steady_ns();
    real_clock_ = on;
}

void Host::fail_file_call(FileCall call, uint64_t nth, bool and_later) {
    FileFault& f = file_faults_[static_cast<size_t>(call)];
    // The countdown is stored last because a nonzero value is what arms the fault: by then the
    // other two fields belong to the new one.
    f.tripped = false;
    f.and_later = and_later;
    f.countdown = nth;
}

bool Host::file_call_fails(FileCall call) {
    FileFault& f = file_faults_[static_cast<size_t>(call)];
    if (f.tripped.load()) return true;
    uint64_t left = f.countdown.load();
    // Takes one step off the countdown, and a failed exchange reloads left, so two threads can't
    // take the same step. Armed with 3, the calls see 3, 2 and 1, and the one that sees 1 fails.
    // After that it stays at 0, which is the unarmed state, unless and_later has set tripped.
    while (left != 0 && !f.countdown.compare_exchange_weak(left, left - 1)) {
    }
    if (left != 1) return false;
    if (f.and_later.load()) f.tripped = true;
    return true;
}

void Host::clear_records() {
    counters_.allocs = 0;
    counters_.frees = 0;
    counters_.reallocs = 0;
    counters_.live = 0;
    // -1 means no limit here and for free_space_: 0 would make the next allocation or write fail.
    fail_after_ = -1;
    fail_writes_ = false;
    free_space_ = -1;
    write_piece_ = 0;
    write_calls_ = 0;
    sleep_calls_ = 0;
    for (FileFault& f : file_faults_) {
        f.countdown = 0;
        f.and_later = false;
        f.tripped = false;
    }
    files::calls() = files::Calls{};
    clear_debug_output();
}

void Host::set_counter_raw(int64_t counter, int64_t frequency) {
    // Stays in force until prepare(): setting the time or the real-time clock meanwhile doesn't
    // show in the counter.
    raw_counter_ = true;
    raw_counter_value_ = counter;
    frequency_ = frequency;
}

std::vector<std::string> Host::debug_output() const {
    std::lock_guard<std::mutex> g(debug_mutex_);
    return debug_;
}

void Host::clear_debug_output() {
    std::lock_guard<std::mutex> g(debug_mutex_);
    debug_.clear();
}

std::string Host::to_posix(const char16_t* wide) {
    std::string out;
    // Each comparison runs only if the one before it matched, so a short path is not read past its
    // terminator.
    if (wide[0] == u'\\' && wide[1] == u'\\' && wide[2] == u'?' && wide[3] == u'\\') wide += 4;
    for (const char16_t* p = wide; *p != 0; ++p) {
        char32_t c = *p;
        // A surrogate pair is joined into one character: D83D DE00 gives 0x10000 + 0xF400 + 0x200
        // = 0x1F600, written below as F0 9F 98 80. An unpaired surrogate goes through the
        // three-byte branch as it is.
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        }
        if (c == '\\') c = '/';
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    // Only drive Z stands for the root of the POSIX tree; another drive letter stays in the result
    // as part of a relative path.
    if (out.size() >= 2 && (out[0] == 'Z' || out[0] == 'z') && out[1] == ':') out.erase(0, 2);
    return out;
}

std::optional<std::string> Host::posix_for_call(const char16_t* wide, size_t plain_limit) {
    std::u16string path(wide);
    static constexpr std::u16string_view kPrefix = u"\\\\?\\";
    if (!path.starts_with(kPrefix)) {
        // The limit includes the terminator: with 260, a path of 259 units passes and one of 260
        // is refused.
        if (path.size() >= plain_limit) return std::nullopt;
        return to_posix(wide);
    }
    std::u16string_view rest = std::u16string_view(path).substr(kPrefix.size());
    if (rest.find(u'/') != std::u16string_view::npos) return std::nullopt;
    // A drive and its root, then names: "Z:\a\b". "UNC\server\share" and
    // devices are beyond the simulated disk.
    if (rest.size() < 3 || rest[1] != u':' || rest[2] != u'\\') return std::nullopt;
    std::u16string_view names = rest.substr(3);
    size_t start = 0;
    // Checks the names between backslashes. "Z:\a\\b" is refused for its empty piece, while the
    // bare root and a single trailing backslash pass, because the loop ends once nothing follows.
    while (start < names.size()) {
        size_t end = names.find(u'\\', start);
        if (end == std::u16string_view::npos) end = names.size();
        std::u16string_view piece = names.substr(start, end - start);
        if (piece.empty() || piece == u"." || piece == u"..") return std::nullopt;
        start = end + 1;
    }
    return to_posix(wide);
}

std::u16string Host::to_windows(const std::filesystem::path& p) {
    std::u16string out = u"Z:";
    for (char16_t c : p.u16string()) out += c == u'/' ? u'\\' : c;
    return out;
}

void Host::set_cell(HostCell which, void* fn) {
    // Turns a table offset into a slot index: sleep at 0x088 gives (0x088 - 0x030) / 8 = 11. The
    // link table points at the slot and not at the function, so a swap takes effect without
    // touching the table. The next fill() puts the simulator's own function back.
    cell_storage_[(static_cast<uint32_t>(which) - kFirstHostCell) / 8] = fn;
}

void Host::reset_library() {
    reset_library_state();
    // Zeroing the table also clears filled and the cell pointers, so the library has no Host until
    // fill() runs. Only the magic and the version are put back.
    std::memset(&ORVIX_LINK, 0, sizeof(ORVIX_LINK));
    std::memcpy(ORVIX_LINK.magic, kLinkMagic, 8);
    ORVIX_LINK.version = kLinkVersion;
    ORVIX_GAME_TABLE = nullptr;
}

void Host::install() {
    prepare();
    fill();
}

// Tests must set their hooks, clock and faults after this, since it drops them all.
void Host::prepare() {
    reset_library();
    clear_records();
    on_sleep = nullptr;
    raw_counter_ = false;
    frequency_ = 10'000'000;
    time_us_ = 0;
    real_clock_ = false;
    thread_override_ = 0;

    // One game folder at a time: the previous one goes with the state it held.
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // Swept once per process, as going through the whole temporary folder at every install would
    // be wasted work.
    static pid_t swept_for = 0;
    if (swept_for != ::getpid()) {
        swept_for = ::getpid();
        sweep_abandoned();
    }
    // Started before the folder is made, so that the folder is covered from the moment it exists.
    start_keeper();
    std::string tmpl = kFolderPrefix + std::to_string(::getpid()) + "-XXXXXX";
    // mkdtemp replaces the six X's in the string's own buffer, which is why tmpl is not const.
    char* dir = ::mkdtemp(tmpl.data());
    if (dir == nullptr) std::abort();
    folder_ = dir;
    module_path_ = to_windows(folder_ / "game.exe");
}

void Host::fill() {
    struct Fill {
        HostCell at;
        void* fn;
    };
    const Fill cells[] = {
        {HostCell::alloc, reinterpret_cast<void*>(&HostCells::alloc)},
        {HostCell::free, reinterpret_cast<void*>(&HostCells::free)},
        {HostCell::realloc, reinterpret_cast<void*>(&HostCells::realloc)},
        {HostCell::abort, reinterpret_cast<void*>(&HostCells::abort)},
        {HostCell::memcpy, reinterpret_cast<void*>(&HostCells::memcpy_)},
        {HostCell::memmove, reinterpret_cast<void*>(&HostCells::memmove_)},
        {HostCell::memset, reinterpret_cast<void*>(&HostCells::memset_)},
        {HostCell::memcmp, reinterpret_cast<void*>(&HostCells::memcmp_)},
        {HostCell::frame_handler, reinterpret_cast<void*>(&HostCells::frame_handler)},
        {HostCell::thread_id, reinterpret_cast<void*>(&HostCells::thread_id)},
        {HostCell::sleep, reinterpret_cast<void*>(&HostCells::sleep)},
        {HostCell::lock, reinterpret_cast<void*>(&HostCells::lock)},
        {HostCell::unlock, reinterpret_cast<void*>(&HostCells::unlock)},
        {HostCell::perf_counter, reinterpret_cast<void*>(&HostCells::perf_counter)},
        {HostCell::perf_frequency, reinterpret_cast<void*>(&HostCells::perf_frequency)},
        {HostCell::debug_print, reinterpret_cast<void*>(&HostCells::debug_print)},
        {HostCell::create_file, reinterpret_cast<void*>(&HostCells::create_file)},
        {HostCell::read_file, reinterpret_cast<void*>(&HostCells::read_file)},
        {HostCell::write_file, reinterpret_cast<void*>(&HostCells::write_file)},
        {HostCell::flush_file, reinterpret_cast<void*>(&HostCells::flush_file)},
        {HostCell::close_handle, reinterpret_cast<void*>(&HostCells::close_handle)},
        {HostCell::module_file_name, reinterpret_cast<void*>(&HostCells::module_file_name)},
    };
    // Every slot from 0x030 to 0x0E0 points at a cell of ours, the unnamed
    // one included; each slot is written at its offset in the table's bytes.
    auto* table = reinterpret_cast<unsigned char*>(&ORVIX_LINK);
    // There are 23 slots for 22 named functions. Clearing each slot first leaves the unnamed one
    // at 0x078 with a valid cell that holds a null function.
    for (size_t i = 0; i < kHostCellSlots; ++i) {
        cell_storage_[i] = nullptr;
        void* cell = &cell_storage_[i];
        std::memcpy(table + kFirstHostCell + 8 * i, &cell, sizeof(cell));
    }
    for (const Fill& c : cells) cell_storage_[(static_cast<uint32_t>(c.at) - kFirstHostCell) / 8] = c.fn;
    ORVIX_LINK.game_base = 0;
    ORVIX_LINK.game_handler = 0;
    ORVIX_LINK.game_timestamp = 0x6AF783D4;
    ORVIX_LINK.mod_slot = 0;
    // The release store comes last, so a thread that reads filled as 1 with acquire also sees
    // every cell and field written above.
    __atomic_store_n(&ORVIX_LINK.filled, 1u, __ATOMIC_RELEASE);
}

// A missing file and an empty one both give an empty string; file_exists tells them apart.
std::string read_file(const std::filesystem::path& p) {
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (f == nullptr) return {};
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

bool file_exists(const std::filesystem::path& p) { return std::filesystem::exists(p); }

}  // namespace orvix::sim
