// Where the runtime spends its time inside the game's frame: durations of
// named pieces of work, summed per name and written to the log at an
// interval, each report covering the time since the previous one.
#pragma once

#include <string_view>

#include "rt/text.h"
#include "rt/vec.h"

namespace orvix::runtime {

class Profile {
public:
    struct Scope {
        Text name;
        u64 count = 0;
        u64 total_us = 0;
        u64 min_us = ~u64{0};
        u64 max_us = 0;
    };

    void configure(bool recording, u64 interval_ms) {
        recording_ = recording;
        interval_ms_ = interval_ms;
    }
    // Callers measure only when this is on: with it off nothing reads the
    // clock for profiling.
    bool recording() const { return recording_; }

    void record(std::string_view name, u64 micros);
    // Called at the end of every tick; writes the summary when it is due.
    void report(u64 now_ms);

    const Vec<Scope>& scopes() const { return scopes_; }

private:
    Vec<Scope> scopes_;
    u64 interval_ms_ = 0;
    u64 last_report_ms_ = 0;
    bool recording_ = false;
};

}  // namespace orvix::runtime
