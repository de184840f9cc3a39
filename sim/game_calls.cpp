#include "sim/game_calls.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace orvix::sim {
namespace {

// A spin lock: the game's functions may be called from any thread, and the
// Windows build has no std::mutex.
std::atomic_flag g_lock = ATOMIC_FLAG_INIT;
std::vector<GameCall>* g_calls = nullptr;

class Held {
public:
    Held() {
        while (g_lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~Held() { g_lock.clear(std::memory_order_release); }
};

}  // namespace

uint32_t current_thread_id() {
#ifdef _WIN32
    return GetCurrentThreadId();
#else
    return static_cast<uint32_t>(::syscall(SYS_gettid));
#endif
}

void record_game_calls(bool on) {
    Held held;
    if (g_calls == nullptr) g_calls = new std::vector<GameCall>();
    g_calls->clear();
    g_recording_game_calls.store(on, std::memory_order_release);
}

void note_game_call_made(const char* what) {
    uint32_t thread = current_thread_id();
    Held held;
    if (g_calls != nullptr) g_calls->push_back({what, thread});
}

std::vector<GameCall> game_calls() {
    Held held;
    return g_calls != nullptr ? *g_calls : std::vector<GameCall>();
}

}  // namespace orvix::sim
