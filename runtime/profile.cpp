/*
 * Sums measured durations by name and logs them as a table, costliest first. Callers time their
 * own work and hand over microseconds. When the interval has passed, reporting takes the collected
 * scopes away, so the next table starts empty.
 */
#include "runtime/profile.h"

#include <algorithm>

#include "rt/bytes.h"
#include "rt/log.h"

namespace orvix::runtime {
namespace {

// Microseconds shown as milliseconds with three decimals: 1234567 → "1234.567".
Text millis(u64 us) { return fmt::format("{}.{:03}", us / 1000, us % 1000); }

}  // namespace

void Profile::record(std::string_view name, u64 micros) {
    Scope* scope = nullptr;
    for (Scope& s : scopes_)
        if (s.name.view() == name) scope = &s;
    if (scope == nullptr) {
        scopes_.push(Scope{Text(name)});
        scope = &scopes_.back();
    }
    scope->count += 1;
    scope->total_us += micros;
    // The minimum starts at the largest u64, so the first sample sets both bounds.
    scope->min_us = std::min(scope->min_us, micros);
    scope->max_us = std::max(scope->max_us, micros);
}

void Profile::report(u64 now_ms) {
    if (interval_ms_ == 0 || scopes_.empty()) return;
    if (last_report_ms_ == 0) {
        // The first report comes one full interval after the first tick
        // that ends with something recorded.
        last_report_ms_ = now_ms;
        return;
    }
    // Without this clamp, a clock stepping back would wrap to a huge interval.
    u64 since = now_ms > last_report_ms_ ? now_ms - last_report_ms_ : 0;
    if (since < interval_ms_) return;
    last_report_ms_ = now_ms;
    Vec<Scope> taken = scopes_.take();
    std::sort(taken.begin(), taken.end(), [](const Scope& a, const Scope& b) {
        if (a.total_us != b.total_us) return a.total_us > b.total_us;
        return bytes::before(a.name.view(), b.name.view());
    });
    log::line("profile: {} scope(s) (count, total, mean, min, max; ms)", taken.size());
    for (const Scope& s : taken) {
        // Creating a scope also counts a sample, so the divisor is never zero; samples of 300 and
        // 500 average to 0.400.
        log::line("profile: {:<28} {:>6} {:>10} {:>9} {:>9} {:>9}", s.name, s.count, millis(s.total_us),
                  millis(s.total_us / s.count), millis(s.min_us), millis(s.max_us));
    }
}

}  // namespace orvix::runtime
