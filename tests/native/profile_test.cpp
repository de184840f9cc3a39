// The profile table: samples per name, and the summary's layout and order.
#include <gtest/gtest.h>

#include "rt/log.h"
#include "runtime/profile.h"
#include "tests/native/support.h"

namespace orvix {
namespace {

class ProfileTable : public ::testing::Test {
protected:
    void SetUp() override {
        host::set_active_link(&ORVIX_LINK);
        std::u16string path = sim::Host::to_windows(w.host().folder() / "orvix.log");
        log::open(reinterpret_cast<const u16*>(path.c_str()));
    }
    std::vector<std::string> lines() { return test::log_lines(w); }
    sim::World w;
    runtime::Profile p;
};

TEST_F(ProfileTable, ReportLayoutAndOrder) {
    p.configure(true, 1000);
    p.record("action:toggle", 1'234'567);
    p.record("timers", 5);
    p.record("timers", 15);
    p.record("action:b", 1'234'567);  // same total: by name, ascending
    p.record("action:bb", 1'234'567);  // a name that extends another comes after it
    p.record("a_very_long_scope_name_beyond_28_columns", 1);
    p.report(5000);  // arms the first report
    EXPECT_TRUE(lines().empty());
    p.report(5999);
    EXPECT_TRUE(lines().empty());
    p.report(6000);
    std::vector<std::string> want = {
        "profile: 5 scope(s) (count, total, mean, min, max; ms)",
        "profile: action:b                          1   1234.567  1234.567  1234.567  1234.567",
        "profile: action:bb                         1   1234.567  1234.567  1234.567  1234.567",
        "profile: action:toggle                     1   1234.567  1234.567  1234.567  1234.567",
        "profile: timers                            2      0.020     0.010     0.005     0.015",
        "profile: a_very_long_scope_name_beyond_28_columns      1      0.001     0.001     0.001     0.001",
    };
    EXPECT_EQ(lines(), want);
    // The table starts afresh: nothing more until something is recorded.
    EXPECT_TRUE(p.scopes().empty());
    p.report(9000);
    EXPECT_EQ(lines().size(), want.size());
    p.record("timers", 7);
    p.report(9999);  // 3999 ms after the last report: due
    EXPECT_EQ(lines().back(), "profile: timers                            1      0.007     0.007     0.007     0.007");
}

TEST_F(ProfileTable, NoIntervalNeverReports) {
    p.configure(true, 0);
    for (u64 t = 1; t < 100; ++t) {
        p.record("timers", t);
        p.report(t * 1000);
    }
    EXPECT_EQ(p.scopes().size(), 1u);
    EXPECT_EQ(p.scopes()[0].count, 99u);
    EXPECT_TRUE(lines().empty());
}

TEST_F(ProfileTable, NothingRecordedNothingReported) {
    p.configure(false, 10);
    for (u64 t = 1; t < 100; ++t) p.report(t * 100);
    EXPECT_TRUE(lines().empty());
}

}  // namespace
}  // namespace orvix
