// A game session of the Wine rig, the set-up every scenario that plays the
// game shares: the library started by a Host, the game world loaded after a
// few frames, frames driven through the input hook on the calling thread with
// the game's own work of each frame (its timer, its movies), and the game
// rendering through its real render code on a thread of its own at 144 Hz.
// Keys are pressed in the game's keyboard table: the game has no focus under
// a headless Wine. Talking peds are a `sim::Crowd` beside it. The input hook
// runs on a stack above 4 GB, as a game thread's may (high_stack.h).
#pragma once

#include <atomic>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "sim/movies.h"
#include "tests/wine/high_stack.h"
#include "tests/wine/rig.h"

namespace wine_rig {

using orvix::sim::RenderPath;
using orvix::sim::record_float;

inline constexpr uint32_t kKeyTables = 0x9AB17E8;
inline constexpr uint32_t kKeyIndex = 0x9AB1AE8;
inline constexpr uint8_t kF9 = 0x78;
inline constexpr uint8_t kW = 0x57;
inline constexpr uint64_t kPlayer = 0x7000'0000'1000;
inline constexpr DWORD kFrameMs = 16;
inline constexpr int kRenderHz = 144;

inline uint64_t session_game_handler(uint64_t, double, uint64_t, double) { return 0; }
using SessionHook = decltype(&session_game_handler);

inline double seconds_now() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

struct Vec {
    double x, y, z;
};
inline Vec sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double length(Vec a) { return std::sqrt(dot(a, a)); }

class Session {
public:
    // The game's camera at (100, 200, 30), a quarter turn of yaw, 55
    // degrees; the rig's library started unless `start` is false (a Host
    // that starts several libraries in one game does that itself, then
    // drives the first one's hook).
    Session(Rig& rig, Checks& checks, bool start = true) : rig_(rig), checks_(checks), game_(rig.small_game()) {
        // A game with a window has user32 loaded; the rig itself may not.
        LoadLibraryW(L"user32.dll");
        game_.camera.first.position = {100, 200, 30};
        game_.camera.first.rotation = {0, 0, 1.5707964f};  // yaw a quarter turn
        game_.camera.first.fov = 55;
        keys({});
        InitializeCriticalSection(&lock_);
        if (!stack_.ok()) checks_.check(false, "a stack above 4 GB for the game's frames");
        if (start) start_library();
    }
    ~Session() {
        stop_rendering();
        DeleteCriticalSection(&lock_);
    }

    // The rig's library started as a Host starts it, early, and the game
    // driven through its input hook from then on; again for each copy
    // Rig::load_copy maps.
    void start_library() {
        rig_.fill_cells(reinterpret_cast<uint64_t>(&session_game_handler));
        rig_.add_game_table();
        rig_.set_filled(1);
        rig_.lib().early_init();
        drive(rig_.lib().input_hook);
    }
    // The game calls `input_hook` from now on.
    void drive(void* input_hook) { hook_ = reinterpret_cast<SessionHook>(input_hook); }

    Rig& rig() { return rig_; }
    RenderPath& render() { return game_.render; }
    orvix::sim::SmallGame& game() { return game_; }
    orvix::sim::MovieSystem& movies() { return game_.movie_system; }

    // The game's current key table (index 1) with these keys down.
    void keys(std::initializer_list<uint8_t> down) {
        uint8_t tables[512] = {};
        for (uint8_t k : down) tables[256 + k] = 0x80;
        rig_.game().put_bytes(kKeyTables, tables, sizeof(tables));
        rig_.game().put<uint32_t>(kKeyIndex, 1);
    }
    // Game frames: the game's own work of the frame (sim/small_game.h)
    // around its call of the input hook, then `each`, then the rest of the
    // frame's time.
    template <class F>
    void frames(int n, F each) {
        for (int i = 0; i < n; ++i) {
            game_.begin_frame(static_cast<int32_t>(kFrameMs));
            ++frame_;
            auto call = [this] { hook_(frame_, kFrameMs / 1000.0, 0, 1.0); };
            if (stack_.ok())
                stack_.run(call);
            else
                call();
            game_.end_frame();
            each();
            Sleep(kFrameMs);
        }
    }
    void frames(int n) {
        frames(n, [] {});
    }
    // Frames until `ms` have passed.
    void frames_for(uint64_t ms) {
        uint64_t until = now_ms() + ms;
        while (now_ms() < until) frames(1);
    }
    void load_world() {
        frames(3);
        rig_.game().put<uint64_t>(orvix::sim::GameImage::kPlayerCell, kPlayer);
        frames(3);
    }
    // Down for four frames, up for six: one press in the game's key table.
    void press(uint8_t key) {
        keys({key});
        frames(4);
        keys({});
        frames(6);
    }
    // The Action queued through the library's export, as a Host queues it.
    bool queue(const char* name) { return rig_.lib().queue_action(name, std::char_traits<char>::length(name)) == 0; }

    void start_rendering() {
        stop_ = false;
        last_ = game_.render.final_copy();
        last_at_ = 0;
        thread_ = CreateThread(nullptr, 0, &Session::render_loop, this, 0, nullptr);
    }
    void stop_rendering() {
        if (thread_ == nullptr) return;
        stop_ = true;
        WaitForSingleObject(thread_, 5000);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    long rendered() const { return rendered_.load(); }
    // Waits (without game frames) until the render thread has rendered
    // `n` more frames; false after two seconds.
    bool await_rendered(long n) {
        long until = rendered() + n;
        double give_up = seconds_now() + 2.0;
        while (rendered() < until)
            if (seconds_now() > give_up) return false;
            else Sleep(1);
        return true;
    }

    // When the frame that left `rendered_record` began (QueryPerformanceCounter
    // seconds, 0 before the first one since rendering started).
    double rendered_at() const {
        EnterCriticalSection(&lock_);
        double at = last_at_;
        LeaveCriticalSection(&lock_);
        return at;
    }
    // The seconds of flight the camera's render steps integrated over the
    // frames that began after `from`, up to the one `rendered_record` shows:
    // each frame's time since the one before, a frame after a gap of more
    // than 250 ms counting 1/60 s, every step clamped to 0.5 to 50 ms. What
    // the rig's pacing gave, not what 144 Hz would.
    double stepped_seconds(double from) const {
        EnterCriticalSection(&lock_);
        double sum = 0;
        for (size_t i = 1; i < frame_starts_.size(); ++i) {
            double at = frame_starts_[i];
            if (at <= from || at > last_at_) continue;
            double gap = at - frame_starts_[i - 1];
            double dt = gap > 0.25 ? 1.0 / 60 : gap < 0.0005 ? 0.0005 : gap > 0.05 ? 0.05 : gap;
            sum += dt;
        }
        LeaveCriticalSection(&lock_);
        return sum;
    }

    // The final record as the last rendered frame left it: the render
    // thread copies it out after each frame, as a reader in the game would
    // see it between frames, never halfway through one.
    RenderPath::Record rendered_record() const {
        EnterCriticalSection(&lock_);
        RenderPath::Record r = thread_ != nullptr ? last_ : game_.render.final_copy();
        LeaveCriticalSection(&lock_);
        return r;
    }
    Vec position() const {
        RenderPath::Record r = rendered_record();
        return {record_float(r.data(), 0x30), record_float(r.data(), 0x34), record_float(r.data(), 0x38)};
    }
    Vec forward() const {
        RenderPath::Record r = rendered_record();
        return {record_float(r.data(), 0x10), record_float(r.data(), 0x14), record_float(r.data(), 0x18)};
    }

    // Every rendered frame from now on, when it began and the record it left,
    // kept until taken.
    struct Traced {
        double at;
        RenderPath::Record record;
    };
    void start_trace() {
        EnterCriticalSection(&lock_);
        trace_.clear();
        tracing_ = true;
        LeaveCriticalSection(&lock_);
    }
    std::vector<Traced> take_trace() {
        EnterCriticalSection(&lock_);
        tracing_ = false;
        std::vector<Traced> out;
        out.swap(trace_);
        LeaveCriticalSection(&lock_);
        return out;
    }

    // The log's lines that start with `prefix`, in order.
    std::vector<std::string> lines_starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& l : log_texts(rig_))
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    // How many of the log's lines are `line`.
    int count_line(const std::string& line) const {
        int n = 0;
        for (const std::string& l : log_texts(rig_)) n += l == line;
        return n;
    }
    bool logged(const std::string& line) const {
        for (const std::string& l : log_texts(rig_))
            if (l == line) return true;
        return false;
    }
    void expect_line(const std::string& line) {
        checks_.check(logged(line), "logged: " + line, joined(log_texts(rig_)));
    }

private:
    static DWORD WINAPI render_loop(void* p) {
        auto* s = static_cast<Session*>(p);
        double period = 1.0 / kRenderHz;
        double next = seconds_now();
        while (!s->stop_.load()) {
            double start = seconds_now();
            s->game_.render.frame();
            EnterCriticalSection(&s->lock_);
            s->last_ = s->game_.render.final_copy();
            s->last_at_ = start;
            s->frame_starts_.push_back(start);
            if (s->tracing_) s->trace_.push_back({start, s->last_});
            LeaveCriticalSection(&s->lock_);
            s->rendered_.fetch_add(1);
            next += period;
            double left = next - seconds_now();
            if (left > 0.002) Sleep(static_cast<DWORD>((left - 0.001) * 1000));
            // The rest of the period yielding, not spinning: a loaded machine
            // still gets its other threads run.
            while (seconds_now() < next) SwitchToThread();
        }
        return 0;
    }

    Rig& rig_;
    Checks& checks_;
    orvix::sim::SmallGame& game_;
    SessionHook hook_ = nullptr;
    uint64_t frame_ = 0;
    HighStack stack_;
    HANDLE thread_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<long> rendered_{0};
    mutable CRITICAL_SECTION lock_;
    RenderPath::Record last_{};
    double last_at_ = 0;
    // When each rendered frame began, over the whole session.
    std::vector<double> frame_starts_;
    bool tracing_ = false;
    std::vector<Traced> trace_;
};

}  // namespace wine_rig
