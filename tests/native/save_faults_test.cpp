// Saving the mod's settings while the file functions fail, one step of the
// replace at a time (and a few steps together): settings.toml is always the
// old file or the new one whole, never missing or cut, and the save answers
// `Io` exactly when the old file stayed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/native/case_names.h"
#include "tests/native/support.h"

namespace orvix {
namespace {

namespace fs = std::filesystem;
using Call = sim::Host::FileCall;

const std::string kOld =
    "# Saved by the mod; read on the next start on top of the other settings. Edit freely.\n"
    "[mod]\nspeed = \"3\"\nfov = \"70\"\n";
const std::string kNew =
    "# Saved by the mod; read on the next start on top of the other settings. Edit freely.\n"
    "[mod]\nfov = \"70\"\nspeed = \"9\"\n";

struct Fault {
    Call call;
    u64 nth;  // of the calls the save makes, from 1
    bool and_later;
};

struct Case {
    const char* name;
    std::vector<Fault> faults;
    i64 free_space;  // bytes left on the disk, -1 for no limit
    bool saved;      // the save succeeded (else `Io`) and the file is the new one
    std::optional<std::string> tmp_left;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"nothing fails", {}, -1, true, {}},
    // The temporary file can't be made, or its bytes don't all get there:
    // the target is not touched.
    {"create .tmp", {{Call::create_file, 1, false}}, -1, false, {}},
    {"create fails for good", {{Call::create_file, 1, true}}, -1, false, {}},
    {"write .tmp", {{Call::write_file, 1, false}}, -1, false, {}},
    {"writes fail for good", {{Call::write_file, 1, true}}, -1, false, {}},
    {"disk full in the middle of .tmp", {}, 40, false, {}},
    // Flushing is the disk's business: a whole copy is moved into place.
    {"flush .tmp", {{Call::flush_file, 1, false}}, -1, true, {}},
    {"flushes fail for good", {{Call::flush_file, 1, true}}, -1, true, {}},
    // The copy stands whole; the target is written in its place.
    {"move", {{Call::move_file, 1, false}}, -1, true, {}},
    {"moves fail for good", {{Call::move_file, 1, true}}, -1, true, {}},
    // A save that goes right never deletes, and never makes a second file.
    {"delete", {{Call::delete_file, 1, false}}, -1, true, {}},
    {"deletes fail for good", {{Call::delete_file, 1, true}}, -1, true, {}},
    {"a second create", {{Call::create_file, 2, false}}, -1, true, {}},
    {"a second write", {{Call::write_file, 2, false}}, -1, true, {}},
    // When the temporary file can't be deleted it stays beside the target.
    {"write .tmp, then delete", {{Call::write_file, 1, false}, {Call::delete_file, 1, false}}, -1, false, ""},
    {"move, then delete", {{Call::move_file, 1, false}, {Call::delete_file, 1, false}}, -1, true, kNew},
};

class SaveFaults : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        host::set_active_link(&ORVIX_LINK);
        mod.on_register = [](runtime::Registration& reg) {
            reg.add_action("toggle", test::action([](runtime::Context&) -> Status { return ok(); }));
        };
        fs::create_directories(target().parent_path());
        std::ofstream(target(), std::ios::binary) << kOld;
    }
    fs::path target() { return w.host().folder() / "mods" / "test-mod" / "settings.toml"; }

    sim::World w;
    test::TestMod mod;
};

TEST_P(SaveFaults, TheFileIsTheOldOrTheNewOneWhole) {
    const Case& c = GetParam();
    w.frame();
    runtime::Runtime* rt = runtime::running();
    ASSERT_NE(rt, nullptr);
    ASSERT_TRUE(rt->store.set("speed", "9").ok());

    for (const Fault& f : c.faults) w.host().fail_file_call(f.call, f.nth, f.and_later);
    w.host().set_free_space(c.free_space);
    Status s = rt->store.save();
    w.host().clear_records();

    ASSERT_TRUE(fs::exists(target()));
    std::string now = sim::read_file(target());
    EXPECT_TRUE(now == kOld || now == kNew) << "settings.toml cut or changed:\n" << now;
    EXPECT_EQ(s.ok(), c.saved);
    EXPECT_EQ(now, c.saved ? kNew : kOld);
    if (!s.ok()) EXPECT_EQ(s.error(), Error::io("can't write the file"));
    fs::path tmp = target().string() + ".tmp";
    EXPECT_EQ(fs::exists(tmp), c.tmp_left.has_value());
    if (c.tmp_left && fs::exists(tmp)) EXPECT_EQ(sim::read_file(tmp), *c.tmp_left);

    // The next save, with nothing failing, writes the new file whatever
    // the last one left.
    ASSERT_TRUE(rt->store.save().ok());
    EXPECT_EQ(sim::read_file(target()), kNew);
    EXPECT_FALSE(fs::exists(tmp));
}

INSTANTIATE_TEST_SUITE_P(Steps, SaveFaults, ::testing::ValuesIn(kCases), test::CaseName());

}  // namespace
}  // namespace orvix
