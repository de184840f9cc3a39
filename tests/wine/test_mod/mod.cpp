// The mod of orvix_test_mod.dll: the free camera's start-up under a name of
// its own, plus Actions a Host can queue by name to drive what the real
// library cannot be asked to do yet, and a menu of its own in the free
// camera's place, so that its opener and export are where the real
// library's are. With its own name it takes a bus slot of its own beside
// the real library in one process, as a second framework mod does.
// Everything else in that library is the product's own code, built and
// linked as the real one is.
#include "embedded/movies.h"
#include "embedded/translations.h"
#include "freecam/settings.h"
#include "rt/log.h"
#include "runtime/core.h"

namespace orvix::runtime {
namespace {

// The value the saved file carries besides the camera's fifteen: a quote, a
// backslash, a tab and a line end written as escapes, and a carriage return
// the file has no escape for, so it goes.
constexpr std::string_view kNoteKey = "notes.label";
constexpr std::string_view kNoteValue = "say \"hi\" at C:\\cam\tnow\r\nnext";

// Changes one camera setting and one free-form note through the store, then
// saves the camera's settings the way the camera will: read back from the
// store, all fifteen keys written, one whole file.
class SaveSettings final : public ActionHandler {
public:
    Status run(Context& ctx) override {
        Storage& store = ctx.runtime.store;
        ORVIX_TRY(store.set("move_speed", "12.5"));
        ORVIX_TRY(store.set(kNoteKey, kNoteValue));
        freecam::CameraSettings settings;
        settings.read(store);
        return settings.save(store);
    }
};

// Looks every embedded file up by its name, as the menus find their movies,
// and logs what each look-up gave: the search runs inside the library, over
// the Host's memcmp cell.
class FindEmbedded final : public ActionHandler {
public:
    Status run(Context&) override {
        auto report = [](std::string_view group, std::span<const embedded::File> files, auto find) {
            for (const embedded::File& f : files)
                log::line("embedded: {} `{}` {}", group, f.name, find(f.name) == &f ? "found" : "not found");
        };
        report("movies", embedded::movies::files(), embedded::movies::find);
        report("translations", embedded::translations::files(), embedded::translations::find);
        return ok();
    }
};

// One page of one row: the menu's opener and export are what count here.
class TestMenu final : public MenuProvider {
public:
    Result<Page> page(Context&, u32) override {
        Page p;
        p.title = "Test Menu";
        p.rows.push(Row{"Nothing", "", "", RowKind::value});
        return p;
    }
    Status on_event(Context&, PageStack&, const MenuEvent&) override { return ok(); }
};

void register_test_mod(Registration& reg) {
    // The same reading at registration as the real mod's.
    freecam::CameraSettings settings;
    settings.read(reg.store());
    Text toggle_key(freecam::toggle_key_name(reg.store().entries().span()));
    (void)toggle_key;
    reg.add_action("save", mem::boxed<SaveSettings>());
    reg.add_action("find_embedded", mem::boxed<FindEmbedded>());
    reg.add_menu("Test Menu", mem::boxed<TestMenu>());
}

constexpr ModDefinition kTestMod{
    {
        "orvix-test-mod",
        "0.1.1",
        "the Orvix free camera team",
        "The free camera's start-up with the Wine rig's test Actions and a menu of its own",
        "https://orvix.invalid/free-camera",
    },
    &register_test_mod,
};

}  // namespace

const ModDefinition& this_mod() { return kTestMod; }

}  // namespace orvix::runtime
