#include "rt/win32.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/game.h"
#include "sim/host.h"
#include "sim/process.h"

namespace orvix {
namespace {

using sim::Image;
using sim::ImageBuilder;
using sim::Process;

// The two markers return different values, so a test can tell which function an export led to. The
// address alone wouldn't show it, because find_export returns a stub inside the image and not the
// address of mark_a or mark_b.
ORVIX_WINAPI int mark_a() { return 0xA; }
ORVIX_WINAPI int mark_b() { return 0xB; }
const void* const kMarkA = reinterpret_cast<const void*>(&mark_a);
const void* const kMarkB = reinterpret_cast<const void*>(&mark_b);

// The cast must keep ORVIX_WINAPI, the convention the markers are defined with. The address is
// called unchecked, so callers first assert that a lookup succeeded.
int call_mark(uptr address) { return reinterpret_cast<int ORVIX_WINAPI (*)()>(address)(); }

// The groups below are aliases of this class: each gets a suite name of its own in the test output
// while sharing this set-up. Whatever a test does to the process or the link is undone by the next
// SetUp.
class Win32Test : public ::testing::Test {
protected:
    void SetUp() override { fresh_process(); }
    void TearDown() override {
        sim::Host::get().reset_library();
        // The overload with an error code doesn't throw, so a folder that can't be removed doesn't
        // turn a passing test into a failing one.
        std::error_code ignored;
        std::filesystem::remove_all(sim::Host::get().folder(), ignored);
    }

    // The library, the Host and the simulated process as a new game process
    // has them.
    static void fresh_process() {
        std::error_code ignored;
        // Tests also call this in mid-run, when a folder from the set-up already exists. TearDown
        // removes only the folder the Host has at the end, so the earlier one must go before
        // install. Without the check, the first call would pass an empty path.
        if (!sim::Host::get().folder().empty())
            std::filesystem::remove_all(sim::Host::get().folder(), ignored);
        sim::Host::get().install();
        // Some tests set the active link to null; this puts it back for the next one.
        host::set_active_link(&ORVIX_LINK);
    }

    static Process& process() { return Process::get(); }

    // The image is dereferenced unchecked, so the module must be in the simulated list and must
    // have been added with an image.
    static uptr base_of(std::u16string_view module) { return process().image(module)->base(); }
    // The address find_export is expected to return for a name: the place in the image that the
    // export's function entry leads to, not the function behind it.
    static uptr slot(std::u16string_view module, std::string_view name) {
        return process().image(module)->slot_address(name);
    }
};

// ---- Finding a loaded module ----

using Win32Module = Win32Test;

// The wanted names are lower case while three of the four entries are not, so those three are
// found only through case folding. The expected base is read from the simulation under the entry's
// own spelling.
TEST_F(Win32Module, TheDefaultProcessHasTheSystemModulesUnderTheirUsualSpelling) {
    struct Case {
        const char* wanted;
        std::u16string_view entry;
    };
    const Case cases[] = {
        {"ntdll.dll", u"ntdll.dll"},
        {"kernel32.dll", u"KERNEL32.DLL"},
        {"kernelbase.dll", u"KERNELBASE.dll"},
        {"user32.dll", u"USER32.dll"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        EXPECT_EQ(win32::find_module(c.wanted), std::optional<uptr>(base_of(c.entry)));
    }
}

// A fold that merely set bit 0x20 would make the false cases match: '@' is 0x40 and '`' 0x60, '['
// is 0x5B and '{' 0x7B, '_' is 0x5F and the wanted byte 0x7F. The first two pairs sit directly
// beside A and Z, so they also catch a range that is one too wide. The 0x7F literal is split
// because the 'b' after it would otherwise be read as another hex digit.
TEST_F(Win32Module, CaseFoldsOnlyTheLettersAToZ) {
    struct Case {
        std::u16string_view entry;
        const char* wanted;
        bool found;
    };
    const Case cases[] = {
        {u"KERNEL32.DLL", "kernel32.dll", true},
        {u"kernel32.dll", "KERNEL32.DLL", true},
        {u"KeRnEl32.DlL", "kErNeL32.dLl", true},
        // Pairs 0x20 apart outside A-Z are different characters.
        {u"a@b.dll", "a`b.dll", false},
        {u"a`b.dll", "a@b.dll", false},
        {u"a[b.dll", "a{b.dll", false},
        {u"a_b.dll",
         "a\x7F"
         "b.dll",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        process().clear_modules();
        process().add_module(c.entry, 0x7000'0000);
        EXPECT_EQ(win32::find_module(c.wanted).has_value(), c.found);
    }
}

TEST_F(Win32Module, TheNameMustHaveExactlyTheWantedLength) {
    struct Case {
        std::u16string_view entry;
        // The loader counts bytes while the name is made of two-byte units. For
        // "kernel32.dll.mui", 24 bytes are 12 units, just "kernel32.dll"; 26 bytes are 13 units
        // and take in the next dot, so the name no longer fits.
        int length_bytes;  // -1: the entry's own length
        const char* wanted;
        bool found;
    };
    const Case cases[] = {
        {u"kernel32.dll", -1, "kernel32.dll", true},
        {u"kernel32.dlll", -1, "kernel32.dll", false},
        {u"kernel32.dl", -1, "kernel32.dll", false},
        {u"kernel32.dll", -1, "kernel32.dl", false},
        {u"kernel32.dll", -1, "kernel32.dlll", false},
        // The length decides, not what the buffer holds beyond it.
        {u"kernel32.dll.mui", 24, "kernel32.dll", true},
        {u"kernel32.dll.mui", 26, "kernel32.dll", false},
        // Under two bytes there is no name, not even an empty one.
        {u"", -1, "", false},
        {u"x.dll", 1, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.wanted << " / " << c.entry.size() << " units, " << c.length_bytes);
        process().clear_modules();
        sim::LoaderEntry* e = process().add_module(c.entry, 0x7000'0000);
        // The length is overwritten only after the entry has been added, so the buffer still holds
        // the full text beyond the shortened name.
        if (c.length_bytes >= 0) e->base_dll_name.length = static_cast<u16>(c.length_bytes);
        EXPECT_EQ(win32::find_module(c.wanted).has_value(), c.found);
    }
}

// Matching is by whole 16-bit unit and covers ASCII only. Such a unit rules out its entry instead
// of being narrowed or folded, so a module with an accented name can't be looked up here at all.
TEST_F(Win32Module, AUnitAbove7FNeverMatches) {
    struct Case {
        std::u16string_view entry;
        const char* wanted;
    };
    const Case cases[] = {
        // Low byte 'l': truncating a unit to a byte would match.
        {u"kerne\u016C32.dll", "kernel32.dll"},
        // Folds to 'k' under Unicode's rules, not under these.
        {u"\u212Aernel32.dll", "kernel32.dll"},
        {u"kernel32.d\uFF4Cl", "kernel32.dll"},
        // Even the same value as the wanted byte.
        {u"caf\u00E9.dll", "caf\xE9.dll"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        process().clear_modules();
        process().add_module(c.entry, 0x7000'0000);
        EXPECT_FALSE(win32::find_module(c.wanted).has_value());
    }
}

// Both entries carry the same name in different case but have different bases, so the returned
// base tells which one was used. The intact case gives 0x70000000, the first entry; each spoiled
// case must pass over it and go on to 0x71000000, not give up.
TEST_F(Win32Module, EntriesWithoutABaseOrANameAreSkippedAndTheFirstMatchWins) {
    struct Case {
        const char* what;
        std::function<void(sim::LoaderEntry&)> spoil;
        uptr found;
    };
    constexpr uptr kFirst = 0x7000'0000;
    constexpr uptr kSecond = 0x7100'0000;
    const Case cases[] = {
        {"intact", [](sim::LoaderEntry&) {}, kFirst},
        {"no base", [](sim::LoaderEntry& e) { e.dll_base = nullptr; }, kSecond},
        {"no buffer", [](sim::LoaderEntry& e) { e.base_dll_name.buffer = nullptr; }, kSecond},
        {"length 0", [](sim::LoaderEntry& e) { e.base_dll_name.length = 0; }, kSecond},
        {"length 1", [](sim::LoaderEntry& e) { e.base_dll_name.length = 1; }, kSecond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        process().clear_modules();
        c.spoil(*process().add_module(u"target.dll", kFirst));
        process().add_module(u"TARGET.DLL", kSecond);
        EXPECT_EQ(win32::find_module("target.dll"), std::optional<uptr>(c.found));
    }
}

// The loader data goes first and the PEB second. The other way round, the missing PEB would end
// both lookups and the check for missing loader data would never be reached.
TEST_F(Win32Module, NothingIsFoundWithoutAPebOrLoaderData) {
    process().remove_loader_data();
    EXPECT_FALSE(win32::find_module("kernel32.dll").has_value());
    process().remove_peb();
    EXPECT_FALSE(win32::find_module("kernel32.dll").has_value());
}

// An entry is compared before its link is followed, so b.dll is still found although its own link
// is null. c.dll remains in memory but can no longer be reached.
TEST_F(Win32Module, TheWalkEndsAtANullLink) {
    process().clear_modules();
    process().add_module(u"a.dll", 0x7000'0000);
    sim::LoaderEntry* b = process().add_module(u"b.dll", 0x7100'0000);
    process().add_module(u"c.dll", 0x7200'0000);
    b->in_memory_order.flink = nullptr;
    EXPECT_TRUE(win32::find_module("a.dll").has_value());
    EXPECT_TRUE(win32::find_module("b.dll").has_value());
    EXPECT_FALSE(win32::find_module("c.dll").has_value());
}

// A walk normally ends when it comes back to the list head. Here it goes a, b, a, b and never
// meets the head, so only a bound on the number of entries can end it. Finding b.dll needs no
// bound; the lookup of a missing name is the one that would hang.
TEST_F(Win32Module, ACycleThatMissesTheHeadStillEnds) {
    process().clear_modules();
    sim::LoaderEntry* a = process().add_module(u"a.dll", 0x7000'0000);
    sim::LoaderEntry* b = process().add_module(u"b.dll", 0x7100'0000);
    b->in_memory_order.flink = &a->in_memory_order;
    EXPECT_TRUE(win32::find_module("b.dll").has_value());
    EXPECT_FALSE(win32::find_module("missing.dll").has_value());
}

// With 4095 fillers last.dll is entry 4096, the last one looked at. With 4096 fillers it is entry
// 4097 and is out of reach, though it is properly linked.
TEST_F(Win32Module, TheWalkVisitsAtMost4096Entries) {
    struct Case {
        int before;
        bool found;
    };
    for (Case c : {Case{4095, true}, Case{4096, false}}) {
        SCOPED_TRACE(c.before);
        process().clear_modules();
        for (int i = 0; i < c.before; ++i) process().add_module(u"filler.dll", 0x7000'0000);
        process().add_module(u"last.dll", 0x7100'0000);
        EXPECT_EQ(win32::find_module("last.dll").has_value(), c.found);
    }
}

// The module is put within reach of the simulated LoadLibrary, so a lookup that fell back to
// loading would succeed. The call count shows that none was tried.
TEST_F(Win32Module, AModuleThatIsNotLoadedIsNeverLoaded) {
    process().make_loadable(u"extra.dll", ImageBuilder("extra.dll").function("F", kMarkA).build());
    EXPECT_FALSE(win32::find_module("extra.dll").has_value());
    EXPECT_EQ(process().load_library_calls(), 0u);
}

// ---- Finding an export ----

using Win32Export = Win32Test;

TEST_F(Win32Export, AFunctionExportIsAStubThatRunsItsTarget) {
    auto image = ImageBuilder("x.dll").function("Alpha", kMarkA).function("Beta", kMarkB).build();
    std::optional<uptr> alpha = win32::find_export(image->base(), "Alpha");
    std::optional<uptr> beta = win32::find_export(image->base(), "Beta");
    ASSERT_TRUE(alpha && beta);
    EXPECT_EQ(*alpha, image->slot_address("Alpha"));
    EXPECT_EQ(call_mark(*alpha), 0xA);
    EXPECT_EQ(call_mark(*beta), 0xB);
}

// The name is compared over its whole size, without a fold. The last case has size 12, the 11
// characters of CreateFileW and one NUL, so a comparison that stopped at the terminator would
// accept it.
TEST_F(Win32Export, TheNameMustMatchExactly) {
    auto image = ImageBuilder("x.dll").function("CreateFileW", kMarkA).function("Dz", kMarkB).build();
    struct Case {
        std::string_view wanted;
        bool found;
    };
    const Case cases[] = {
        {"CreateFileW", true},  {"CreateFile", false}, {"CreateFileWX", false},
        {"createfilew", false}, {"", false},           {std::string_view("CreateFileW\0", 12), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.wanted << "\" size " << c.wanted.size());
        EXPECT_EQ(win32::find_export(image->base(), c.wanted).has_value(), c.found);
    }
}

// A name's position and its function's index differ here. Alpha comes first among the sorted names
// but its ordinal is 1; using the position as the index would run function 0 and return 0xA. Gamma
// has no function of its own and shares Zeta's.
TEST_F(Win32Export, TheOrdinalTableLinksNamesToFunctions) {
    // Sorting puts Alpha (function 1) first and Gamma (function 0) last.
    auto image = ImageBuilder("x.dll")
                     .function("Zeta", kMarkA)
                     .function("Alpha", kMarkB)
                     .name_only("Gamma", 0)
                     .build();
    std::optional<uptr> alpha = win32::find_export(image->base(), "Alpha");
    std::optional<uptr> gamma = win32::find_export(image->base(), "Gamma");
    ASSERT_TRUE(alpha && gamma);
    EXPECT_EQ(call_mark(*alpha), 0xB);
    EXPECT_EQ(call_mark(*gamma), 0xA);
}

// The builders are unsorted so that the names stay in the order given and "first" has a fixed
// meaning. A zero name offset only skips that entry, while a matching name with an unusable
// function ends the search: a later entry of the same name isn't tried.
TEST_F(Win32Export, TheFirstNonEmptyNameThatMatchesDecides) {
    struct Case {
        const char* what;
        std::function<ImageBuilder()> make;
        const char* wanted;
        int result;  // 0: not found
    };
    const Case cases[] = {
        {"two of a name",
         [] { return ImageBuilder("x.dll").unsorted().function("Dup", kMarkA).function("Dup", kMarkB); },
         "Dup", 0xA},
        {"zero name offset skipped",
         [] { return ImageBuilder("x.dll").unsorted().null_name().function("Dup", kMarkB); }, "Dup", 0xB},
        // Offset zero would read the DOS header's "MZ" as a name.
        {"zero name offset is no name",
         [] { return ImageBuilder("x.dll").unsorted().null_name().function("F", kMarkA); }, "MZ", 0},
        {"ordinal past the functions stops the scan",
         [] {
             // There are two functions, with indexes 0 and 1, so ordinal 2 is the first one out of
             // range. The second Dup is valid and would give 0xA if the scan went on.
             return ImageBuilder("x.dll")
                 .unsorted()
                 .name_only("Dup", 2)
                 .function("Dup", kMarkA)
                 .function("O", kMarkB);
         },
         "Dup", 0},
        {"last ordinal",
         [] {
             // Ordinal 1 is the highest valid index for two functions. Together with the case
             // above this fixes the bound exactly.
             return ImageBuilder("x.dll")
                 .unsorted()
                 .name_only("Dup", 1)
                 .function("A", kMarkA)
                 .function("B", kMarkB);
         },
         "Dup", 0xB},
        {"empty function slot stops the scan",
         [] { return ImageBuilder("x.dll").unsorted().raw("Dup", 0).function("Dup", kMarkB); }, "Dup", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The image stays in a variable because the address found points into it and is called
        // further down.
        auto image = c.make().build();
        std::optional<uptr> found = win32::find_export(image->base(), c.wanted);
        ASSERT_EQ(found.has_value(), c.result != 0);
        if (found) EXPECT_EQ(call_mark(*found), c.result);
    }
}

// Each case spoils one field and leaves the rest intact, so each check in the header walk is
// needed on its own. A zero offset or count must end the lookup and not be followed as an address.
TEST_F(Win32Export, DamagedHeadersFindNothing) {
    struct Case {
        const char* what;
        std::function<void(Image&)> damage;
    };
    // The returned lambda outlives this call, so it captures the offset by value.
    auto dir_field = [](u32 at) { return [at](Image& im) { im.put<u32>(im.export_directory() + at, 0); }; };
    // The wrong values stay close to the right ones. 0x5A4E is one more than "MZ", and 0x00014550
    // keeps the low half "PE" and changes only the upper half, so a comparison of two bytes would
    // let it through. 0x10B marks a 32-bit image, whose data directories lie at other offsets than
    // those of a 64-bit one.
    const Case cases[] = {
        {"DOS magic", [](Image& im) { im.put<u16>(0, 0x5A4E); }},
        {"PE signature", [](Image& im) { im.put<u32>(im.pe_header(), 0x00014550); }},
        {"PE32 magic", [](Image& im) { im.put<u16>(im.optional_header(), 0x10B); }},
        {"no data directories", [](Image& im) { im.put<u32>(im.optional_header() + 0x6C, 0); }},
        {"export RVA 0", [](Image& im) { im.put<u32>(im.optional_header() + 0x70, 0); }},
        {"export size 0", [](Image& im) { im.put<u32>(im.optional_header() + 0x74, 0); }},
        {"NumberOfFunctions 0", dir_field(0x14)},
        {"NumberOfNames 0", dir_field(0x18)},
        {"AddressOfFunctions 0", dir_field(0x1C)},
        {"AddressOfNames 0", dir_field(0x20)},
        {"AddressOfNameOrdinals 0", dir_field(0x24)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = ImageBuilder("x.dll").function("F", kMarkA).build();
        // The intact image must give the export first; otherwise the failure after the damage
        // would prove nothing.
        ASSERT_TRUE(win32::find_export(image->base(), "F").has_value());
        c.damage(*image);
        EXPECT_FALSE(win32::find_export(image->base(), "F").has_value());
    }
    EXPECT_FALSE(win32::find_export(0, "F").has_value());
    // The image is a temporary that lives to the end of the full expression, which is long enough
    // for the lookup.
    EXPECT_FALSE(win32::find_export(ImageBuilder("x.dll").no_exports().build()->base(), "F").has_value());
}

// The image keeps its PE header at 0x118 and the lookup has to follow the offset in the DOS
// header, so an assumed fixed place would fail here.
TEST_F(Win32Export, ThePeHeaderIsWhereTheDosHeaderSays) {
    auto image = ImageBuilder("x.dll").pe_header_at(0x118).function("F", kMarkA).build();
    std::optional<uptr> f = win32::find_export(image->base(), "F");
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(call_mark(*f), 0xA);
}

// Both images keep their full tables and only the counts shrink. With one name, B is still in the
// table but lies beyond the bound.
TEST_F(Win32Export, TheDirectorysCountsBoundItsTables) {
    auto names = ImageBuilder("x.dll").unsorted().function("A", kMarkA).function("B", kMarkB).build();
    names->put<u32>(names->export_directory() + 0x18, 1);
    EXPECT_TRUE(win32::find_export(names->base(), "A").has_value());
    EXPECT_FALSE(win32::find_export(names->base(), "B").has_value());

    // A, B and C have ordinals 0, 1 and 2. With a function count of 2, C's name is still found but
    // its ordinal is out of range.
    auto functions =
        ImageBuilder("x.dll").function("A", kMarkA).function("B", kMarkB).function("C", kMarkB).build();
    functions->put<u32>(functions->export_directory() + 0x14, 2);
    EXPECT_TRUE(win32::find_export(functions->base(), "B").has_value());
    EXPECT_FALSE(win32::find_export(functions->base(), "C").has_value());
}

// A packed or damaged module says what it likes in its headers: whatever an
// offset says, the walk never reads past the image's SizeOfImage (the pages
// after every simulated image fault), and never answers an address outside
// it.
TEST_F(Win32Export, AHostileImageLeadsNowhereOutsideIt) {
    struct Case {
        const char* what;
        const char* wanted;
        // Gets the image, its size, and its optional header's and export
        // directory's offsets.
        std::function<void(Image&, u32 size, u32 opt, u32 dir)> damage;
    };
    auto text_at = [](Image& im, u32 rva, std::string_view text) {
        // The last page holds code, which is not written to otherwise.
        ASSERT_EQ(::mprotect(reinterpret_cast<void*>(im.base() + (rva & ~u32{0xFFF})), 0x1000,
                             PROT_READ | PROT_WRITE),
                  0);
        std::memcpy(reinterpret_cast<void*>(im.base() + rva), text.data(), text.size());
    };
    const Case cases[] = {
        {"the PE header at the image's end", "F", [](Image& im, u32 size, u32, u32) { im.put<u32>(0x3C, size); }},
        {"the PE header past the first page", "F",
         [](Image& im, u32, u32, u32) { im.put<u32>(0x3C, 0x1000 - 0x97); }},
        {"a size too small for the headers", "F",
         [](Image& im, u32, u32 opt, u32) { im.put<u32>(opt + 0x38, 0x80 + 0x97); }},
        {"the export directory at the image's end", "F",
         [](Image& im, u32 size, u32 opt, u32) { im.put<u32>(opt + 0x70, size - 8); }},
        {"the name table past the end", "F",
         [](Image& im, u32 size, u32, u32 dir) { im.put<u32>(dir + 0x20, size - 2); }},
        {"the ordinal table past the end", "F",
         [](Image& im, u32 size, u32, u32 dir) { im.put<u32>(dir + 0x24, size - 1); }},
        {"the function table past the end", "F",
         [](Image& im, u32 size, u32, u32 dir) { im.put<u32>(dir + 0x1C, size - 2); }},
        {"more names than the image holds", "G",
         [](Image& im, u32, u32, u32 dir) { im.put<u32>(dir + 0x18, 0x40000000); }},
        {"a name without its end at the image's end", "F",
         [text_at](Image& im, u32 size, u32, u32 dir) {
             text_at(im, size - 1, "F");
             im.put<u32>(im.get<u32>(dir + 0x20), size - 1);
         }},
        {"a forwarder without its end at the image's end", "F",
         [text_at](Image& im, u32 size, u32 opt, u32 dir) {
             text_at(im, size - 4, "a.Fx");
             im.put<u32>(opt + 0x74, size - dir);
             im.put<u32>(im.get<u32>(dir + 0x1C), size - 4);
         }},
        {"a function past the image", "F",
         [](Image& im, u32 size, u32, u32 dir) { im.put<u32>(im.get<u32>(dir + 0x1C), size + 0x100); }},
        {"a function at the image's size", "F",
         [](Image& im, u32 size, u32, u32 dir) { im.put<u32>(im.get<u32>(dir + 0x1C), size); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = ImageBuilder("x.dll").function("F", kMarkA).build();
        ASSERT_TRUE(win32::find_export(image->base(), "F").has_value());
        c.damage(*image, static_cast<u32>(image->size()), image->optional_header(), image->export_directory());
        EXPECT_FALSE(win32::find_export(image->base(), c.wanted).has_value());
    }
}

TEST_F(Win32Export, AnImageEndingRightAfterItsLastNameStillAnswers) {
    auto image = ImageBuilder("x.dll").function("F", kMarkA).build();
    u32 size = static_cast<u32>(image->size());
    ASSERT_EQ(::mprotect(reinterpret_cast<void*>(image->base() + size - 0x1000), 0x1000, PROT_READ | PROT_WRITE), 0);
    std::memcpy(reinterpret_cast<void*>(image->base() + size - 2), "F", 2);
    image->put<u32>(image->get<u32>(image->export_directory() + 0x20), size - 2);
    std::optional<uptr> f = win32::find_export(image->base(), "F");
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(*f, image->slot_address("F"));
}

// An export is a forwarder exactly when its RVA lies from the directory's start up to, but not
// including, its end. A directory at 0x1000 of size 0x80 would give the RVAs 0x1080 (function),
// 0x107F and 0x1000 (forwarders) and 0xFFF (function).
TEST_F(Win32Export, OnlySlotsInsideTheExportDirectoryAreForwarders) {
    struct Case {
        const char* what;
        i64 from_directory_end;  // the slot's RVA relative to the directory's end ...
        bool from_start;         // ... or to its start
        bool found;
    };
    const Case cases[] = {
        {"just past the directory", 0, false, true},
        {"last byte of the directory", -1, false, false},
        {"first byte of the directory", 0, true, false},
        {"just before the directory", -1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = ImageBuilder("x.dll").raw("Edge", 1).build();
        u32 dir = image->export_directory();
        u32 rva = static_cast<u32>((c.from_start ? dir : dir + image->export_directory_size()) +
                                   c.from_directory_end);
        // The directory field at 0x1C holds the RVA of the function table. The image has a single
        // export, so the table's first slot is Edge's, and the placeholder 1 given to the builder
        // is replaced.
        image->put<u32>(image->get<u32>(dir + 0x1C), rva);
        std::optional<uptr> found = win32::find_export(image->base(), "Edge");
        // The directory's first and last bytes read as forwarders without a dot.
        ASSERT_EQ(found.has_value(), c.found);
        // Only the address is compared. It is never called, because the bytes at these edges
        // needn't be code.
        if (found) EXPECT_EQ(*found, image->base() + rva);
    }
}

// ---- Imports ----

using Win32Import = Win32Test;

// An import directory in the image's header page, after the headers: a
// descriptor of another module first, then one of `module` whose lookup
// table imports ordinals 2 and `ordinal`, each with its cell.
void add_imports(Image& im, const char* module, u16 ordinal) {
    constexpr u32 kDirectory = 0x400, kNames = 0x500, kLookups = 0x600, kCells = 0x700;
    constexpr u64 kByOrdinal = u64{1} << 63;
    im.put<u32>(im.optional_header() + 0x78, kDirectory);
    im.put<u32>(im.optional_header() + 0x7C, 3 * 20);
    std::memcpy(reinterpret_cast<void*>(im.base() + kNames), "user32.dll", 11);
    std::memcpy(reinterpret_cast<void*>(im.base() + kNames + 0x40), module, std::strlen(module) + 1);
    auto descriptor = [&](u32 index, u32 lookups, u32 name, u32 cells) {
        im.put<u32>(kDirectory + index * 20, lookups);
        im.put<u32>(kDirectory + index * 20 + 12, name);
        im.put<u32>(kDirectory + index * 20 + 16, cells);
    };
    descriptor(0, kLookups, kNames, kCells);
    im.put<u64>(kLookups, kByOrdinal | 1);
    im.put<u64>(kCells, 0x1111);
    descriptor(1, kLookups + 0x20, kNames + 0x40, kCells + 0x20);
    im.put<u64>(kLookups + 0x20, kByOrdinal | 2);
    im.put<u64>(kCells + 0x20, 0x2222);
    im.put<u64>(kLookups + 0x28, kByOrdinal | ordinal);
    im.put<u64>(kCells + 0x28, 0x3333);
}

TEST_F(Win32Import, TheCellOfTheOrdinalFromTheNamedModule) {
    struct Case {
        const char* module;
        u16 ordinal;
        std::optional<u64> found;
    };
    const Case cases[] = {
        {"gameinput.dll", 1, 0x3333},
        {"GameInput.DLL", 1, 0x3333},
        {"gameinput.dll", 2, 0x2222},
        {"gameinput.dll", 3, std::nullopt},
        {"gameinput.dl", 1, std::nullopt},
        {"user32.dll", 1, 0x1111},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        auto image = ImageBuilder("x.dll").build();
        add_imports(*image, "gameinput.dll", 1);
        EXPECT_EQ(win32::find_import(image->base(), c.module, c.ordinal), c.found);
    }
}

TEST_F(Win32Import, AHostileImageLeadsNowhereOutsideIt) {
    struct Case {
        const char* what;
        std::function<void(Image&, u32 size, u32 opt)> damage;
    };
    auto writable_end = [](Image& im, u32 size) {
        ASSERT_EQ(::mprotect(reinterpret_cast<void*>(im.base() + size - 0x1000), 0x1000, PROT_READ | PROT_WRITE), 0);
    };
    const Case cases[] = {
        {"the PE header at the image's end", [](Image& im, u32 size, u32) { im.put<u32>(0x3C, size); }},
        {"a size too small for the headers", [](Image& im, u32, u32 opt) { im.put<u32>(opt + 0x38, 0x80 + 0x97); }},
        {"one data directory only", [](Image& im, u32, u32 opt) { im.put<u32>(opt + 0x6C, 1); }},
        {"the directory at the image's end", [](Image& im, u32 size, u32 opt) { im.put<u32>(opt + 0x78, size - 10); }},
        {"descriptors running off the end",
         [writable_end](Image& im, u32 size, u32 opt) {
             writable_end(im, size);
             // One whole descriptor of another module at the very end.
             im.put<u32>(size - 20, 0x600);
             im.put<u32>(size - 8, 0x500);
             im.put<u32>(size - 4, 0x700);
             im.put<u32>(opt + 0x78, size - 20);
         }},
        {"the module's name at the image's end",
         [writable_end](Image& im, u32 size, u32) {
             writable_end(im, size);
             std::memcpy(reinterpret_cast<void*>(im.base() + size - 13), "gameinput.dll", 13);
             im.put<u32>(0x400 + 20 + 12, size - 13);
         }},
        {"the lookup table past the end", [](Image& im, u32 size, u32) { im.put<u32>(0x400 + 20, size - 4); }},
        {"the cells past the end", [](Image& im, u32 size, u32) { im.put<u32>(0x400 + 20 + 16, size - 4); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = ImageBuilder("x.dll").build();
        add_imports(*image, "gameinput.dll", 1);
        ASSERT_TRUE(win32::find_import(image->base(), "gameinput.dll", 1).has_value());
        c.damage(*image, static_cast<u32>(image->size()), image->optional_header());
        EXPECT_EQ(win32::find_import(image->base(), "gameinput.dll", 1), std::nullopt);
    }
}

// ---- Forwarders ----

using Win32Forwarder = Win32Test;

// The target exports names that must be refused, such as the empty one, "#12" and "Fu" followed by
// a lone lead byte. A lookup that merely passed the text on would therefore find them, so a miss
// shows that the text itself was rejected.
TEST_F(Win32Forwarder, TheTextDecidesModuleAndName) {
    process().add_module(u"target.dll", ImageBuilder("target.dll")
                                            .function("Func", kMarkA)
                                            .function("", kMarkA)
                                            .function("#12", kMarkA)
                                            .function("Fu\xC3", kMarkA)
                                            .function("F\xC3\xBCnc", kMarkA)
                                            .build());
    process().add_module(u"foo.dll", ImageBuilder("foo.dll").function("Bar", kMarkA).build());
    // Found only by a module name that gained a second suffix.
    process().add_module(u"foo.dll.dll", ImageBuilder("foo.dll.dll").function("Bar", kMarkA).build());
    // Found only if an empty module part were taken as a name.
    process().add_module(u".dll", ImageBuilder(".dll").function("Func", kMarkA).build());
    // Found only when the text is split at its last dot. Split at the first, "a.b.Func" would give
    // module "a" and name "b.Func".
    process().add_module(u"a.b.dll", ImageBuilder("a.b.dll").function("Func", kMarkA).build());

    struct Case {
        std::string text;
        std::u16string_view module;  // empty: not found
        const char* name;
    };
    // The module part gets ".dll" added unless it already ends in ".dll" or ".DLL". "foo.Dll" has
    // neither ending and becomes "foo.Dll.dll", which case folding then matches with foo.dll.dll.
    const Case cases[] = {
        {"target.Func", u"target.dll", "Func"},
        {"TARGET.Func", u"target.dll", "Func"},
        {"target.dll.Func", u"target.dll", "Func"},
        {"target.DLL.Func", u"target.dll", "Func"},
        {"foo.DLL.Bar", u"foo.dll", "Bar"},
        // Neither spelling of the suffix, so one is added.
        {"foo.Dll.Bar", u"foo.dll.dll", "Bar"},
        {"a.b.Func", u"a.b.dll", "Func"},
        {".dll.Func", u".dll", "Func"},
        {"target.F\xC3\xBCnc", u"target.dll", "F\xC3\xBCnc"},
        {"target.#12", u"", ""},
        {"target.", u"", ""},
        {".Func", u"", ""},
        {"targetFunc", u"", ""},
        {"", u"", ""},
        {"target.Fu\xC3", u"", ""},
        {"target.Missing", u"", ""},
        {"missing.Func", u"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto source = ImageBuilder("source.dll").forwarder("Fwd", c.text).build();
        std::optional<uptr> found = win32::find_export(source->base(), "Fwd");
        if (c.module.empty()) {
            EXPECT_FALSE(found.has_value());
        } else {
            // The targets all run the same marker, so calling the result couldn't tell one module
            // from another; the exact slot address does.
            EXPECT_EQ(found, std::optional<uptr>(slot(c.module, c.name)));
        }
    }
}

// The first lookup finds the export in kernel32, but it forwards to a module that isn't in the
// list. The result is then a miss: nothing is loaded and no other host is guessed.
TEST_F(Win32Forwarder, ApiSetNamesResolveOnlyWhenSuchAModuleIsLoaded) {
    uptr kernel32 = base_of(u"KERNEL32.DLL");
    EXPECT_FALSE(win32::find_export(kernel32, "FlushInstructionCache").has_value());
    // The same image is now in the list under two names, so the forwarder ends at the very slot
    // that KERNELBASE.dll has.
    process().add_module(u"api-ms-win-core-processthreads-l1-1-0.dll", process().image(u"KERNELBASE.dll"));
    EXPECT_EQ(win32::find_export(kernel32, "FlushInstructionCache"),
              std::optional<uptr>(slot(u"KERNELBASE.dll", "FlushInstructionCache")));
    // A forwarder to a module that is loaded resolves at once.
    EXPECT_EQ(win32::find_export(kernel32, "LoadLibraryW"),
              std::optional<uptr>(slot(u"KERNELBASE.dll", "LoadLibraryW")));
}

TEST_F(Win32Forwarder, TheTextIsCutAfter256Bytes) {
    // "target." takes 7 of the 256 bytes, which leaves 249 for the function name. The full text
    // has 307 bytes; cut, it names the export of 249 X's and returns 0xA. Uncut, it would reach
    // the export of 300 X's and return 0xB.
    std::string kept(256 - std::string_view("target.").size(), 'X');
    std::string whole(300, 'X');
    process().add_module(u"target.dll",
                         ImageBuilder("target.dll").function(kept, kMarkA).function(whole, kMarkB).build());
    auto source = ImageBuilder("source.dll").forwarder("Long", "target." + whole).build();
    std::optional<uptr> found = win32::find_export(source->base(), "Long");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(call_mark(*found), 0xA);
}

// Each forwarder followed adds one to the depth, and a lookup at a depth above 4 fails. From m2
// the hops lead to m3, m4, m5 and m6, which is reached at depth 4; from m1 it would be reached at
// depth 5.
TEST_F(Win32Forwarder, FourHopsResolveAndTheFifthFails) {
    // m1.F -> m2.F -> ... -> m6.F, a function.
    std::vector<uptr> bases(7, 0);
    for (int i = 1; i <= 6; ++i) {
        std::string name = "m" + std::to_string(i);
        ImageBuilder b(name + ".dll");
        if (i < 6) {
            b.forwarder("F", "m" + std::to_string(i + 1) + ".F");
        } else {
            b.function("F", kMarkA);
        }
        std::u16string wide(name.begin(), name.end());
        auto image = b.build();
        bases[i] = image->base();
        process().add_module(wide + u".dll", image);
    }
    uptr target = slot(u"m6.dll", "F");
    struct Case {
        int start;
        u32 depth;
        bool found;
    };
    // The depth a caller passes in counts against the same limit: m2 started at depth 1 arrives at
    // depth 5 and fails. The m6 cases follow no forwarder at all, so the limit applies to the
    // lookup itself, even where the export is a plain function.
    const Case cases[] = {
        {2, 0, true},   // four hops
        {1, 0, false},  // five hops
        {3, 1, true},   // three hops from depth one
        {2, 1, false}, {6, 4, true}, {6, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "m" << c.start << " at depth " << c.depth);
        std::optional<uptr> found = win32::find_export(bases[c.start], "F", c.depth);
        EXPECT_EQ(found, c.found ? std::optional<uptr>(target) : std::nullopt);
    }
}

// One loop goes through two modules and the other stays within one. Without a limit on the hops,
// either lookup would recurse without end.
TEST_F(Win32Forwarder, ALoopOfForwardersEnds) {
    process().add_module(u"a.dll",
                         ImageBuilder("a.dll").forwarder("F", "b.F").forwarder("Self", "a.Self").build());
    process().add_module(u"b.dll", ImageBuilder("b.dll").forwarder("F", "a.F").build());
    EXPECT_FALSE(win32::find_export(base_of(u"a.dll"), "F").has_value());
    EXPECT_FALSE(win32::find_export(base_of(u"a.dll"), "Self").has_value());
}

// ---- Kernel functions ----

using Win32Kernel = Win32Test;

// Kernel32 is asked for each function that KernelBase lacks. Once KernelBase is removed, "Both"
// moves to Kernel32's slot while "BaseOnly" is gone, since no other module exports it.
TEST_F(Win32Kernel, KernelbaseComesFirstThenKernel32) {
    process().clear_modules();
    process().add_module(
        u"KernelBase.dll",
        ImageBuilder("KernelBase.dll").function("Both", kMarkA).function("BaseOnly", kMarkA).build());
    process().add_module(
        u"Kernel32.dll",
        ImageBuilder("Kernel32.dll").function("Both", kMarkB).function("OnlyIn32", kMarkB).build());
    struct Case {
        const char* name;
        std::u16string_view from;  // empty: not found
    };
    const Case with_both[] = {{"Both", u"KernelBase.dll"},
                              {"BaseOnly", u"KernelBase.dll"},
                              {"OnlyIn32", u"Kernel32.dll"},
                              {"Neither", u""}};
    for (const Case& c : with_both) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(win32::find_kernel_function(c.name),
                  c.from.empty() ? std::nullopt : std::optional<uptr>(slot(c.from, c.name)));
    }
    std::optional<uptr> kernel32_both = slot(u"Kernel32.dll", "Both");
    ASSERT_TRUE(process().remove_module(u"kernelbase.dll"));
    EXPECT_EQ(win32::find_kernel_function("Both"), kernel32_both);
    EXPECT_FALSE(win32::find_kernel_function("BaseOnly").has_value());
}

// In the simulated kernel32, VirtualQueryEx is a forwarder whose target module isn't loaded, while
// VirtualAlloc is a function of its own. So with KERNELBASE gone, falling back to kernel32 helps
// for one and not for the other.
TEST_F(Win32Kernel, WithoutKernelbaseTheApiSetForwardersOfKernel32Fail) {
    EXPECT_EQ(win32::find_kernel_function("VirtualQueryEx"),
              std::optional<uptr>(slot(u"KERNELBASE.dll", "VirtualQueryEx")));
    ASSERT_TRUE(process().remove_module(u"kernelbase.dll"));
    EXPECT_FALSE(win32::find_kernel_function("VirtualQueryEx").has_value());
    EXPECT_EQ(win32::find_kernel_function("VirtualAlloc"),
              std::optional<uptr>(slot(u"KERNEL32.DLL", "VirtualAlloc")));
}

// ---- The Win32 block ----

using Win32Block = Win32Test;

// The lparam lands in the lower digits and the other three enter as a sum: (2 + 3 + 4) * 1000 + 5
// = 9005. An lparam that is lost or swapped with another argument therefore shows in the result.
ORVIX_WINAPI i64 window_proc(void* window, u32 msg, u64 wparam, i64 lparam) {
    return static_cast<i64>(reinterpret_cast<uptr>(window) + msg + wparam) * 1000 + lparam;
}

// The second call must give the same pointer, as the block is built once and kept. KERNEL32 has a
// VirtualAlloc of its own, so the KERNELBASE slots checked below also prove the order of the
// search.
TEST_F(Win32Block, ItIsBuiltFromTheSystemModulesAndCallsTheSystem) {
    const win32::Block* b = win32::block();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(win32::block(), b);

    auto at = [](auto fn) { return reinterpret_cast<uptr>(fn); };
    EXPECT_EQ(at(b->virtual_alloc), slot(u"KERNELBASE.dll", "VirtualAlloc"));
    EXPECT_EQ(at(b->virtual_free), slot(u"KERNELBASE.dll", "VirtualFree"));
    EXPECT_EQ(at(b->virtual_protect), slot(u"KERNELBASE.dll", "VirtualProtect"));
    EXPECT_EQ(at(b->flush_instruction_cache), slot(u"KERNELBASE.dll", "FlushInstructionCache"));
    EXPECT_EQ(at(b->get_current_process), slot(u"KERNELBASE.dll", "GetCurrentProcess"));
    EXPECT_EQ(at(b->get_current_process_id), slot(u"KERNELBASE.dll", "GetCurrentProcessId"));
    EXPECT_EQ(at(b->get_async_key_state), slot(u"USER32.dll", "GetAsyncKeyState"));
    EXPECT_EQ(at(b->get_foreground_window), slot(u"USER32.dll", "GetForegroundWindow"));
    EXPECT_EQ(at(b->get_window_thread_process_id), slot(u"USER32.dll", "GetWindowThreadProcessId"));
    EXPECT_EQ(at(b->get_window_long_ptr), slot(u"USER32.dll", "GetWindowLongPtrW"));
    EXPECT_EQ(at(b->set_window_long_ptr), slot(u"USER32.dll", "SetWindowLongPtrW"));
    EXPECT_EQ(at(b->call_window_proc), slot(u"USER32.dll", "CallWindowProcW"));

    // GetCurrentProcess gives the pseudo handle -1, which has all bits set.
    EXPECT_EQ(b->get_current_process(), reinterpret_cast<void*>(~uptr{0}));
    EXPECT_EQ(b->get_current_process_id(), static_cast<u32>(::getpid()));

    void* memory = b->virtual_alloc(nullptr, 0x2000, sim::kernel::kMemReserve | sim::kernel::kMemCommit,
                                    sim::kernel::kPageReadWrite);
    ASSERT_NE(memory, nullptr);
    // The last byte of the second page is written, so both pages must be committed and writable.
    static_cast<u8*>(memory)[0x1FFF] = 7;
    u32 old = 0;
    EXPECT_NE(b->virtual_protect(memory, 0x2000, sim::kernel::kPageExecuteRead, &old), 0);
    EXPECT_EQ(old, sim::kernel::kPageReadWrite);
    EXPECT_NE(b->flush_instruction_cache(b->get_current_process(), memory, 0x2000), 0);
    EXPECT_EQ(process().flush_calls(), 1u);
    // Releasing takes the whole allocation, so Windows requires a size of 0 with this flag.
    EXPECT_NE(b->virtual_free(memory, 0, sim::kernel::kMemRelease), 0);

    // The value has the top bit set, which makes it negative as an i16. It has to come back
    // unchanged, since in GetAsyncKeyState's answer the top bit means the key is down.
    process().set_key_state(0x70, static_cast<i16>(0x8001));
    EXPECT_EQ(b->get_async_key_state(0x70), static_cast<i16>(0x8001));
    EXPECT_EQ(b->get_async_key_state(0x71), 0);

    void* window = b->get_foreground_window();
    EXPECT_EQ(window, Process::default_window());
    u32 pid = 0;
    // The return value is the thread that owns the window, and the process comes back through the
    // pointer. The simulated window belongs to the thread that runs the test.
    EXPECT_EQ(b->get_window_thread_process_id(window, &pid), static_cast<u32>(::syscall(SYS_gettid)));
    EXPECT_EQ(pid, static_cast<u32>(::getpid()));

    // Each set returns the value it replaces: 0 at first, then 0x1234. Index -4 is the window
    // procedure.
    EXPECT_EQ(b->set_window_long_ptr(window, -4, 0x1234), 0);
    EXPECT_EQ(b->set_window_long_ptr(window, -4, 0x5678), 0x1234);
    EXPECT_EQ(b->get_window_long_ptr(window, -4), 0x5678);

    EXPECT_EQ(
        b->call_window_proc(reinterpret_cast<void*>(&window_proc), reinterpret_cast<void*>(uptr{2}), 3, 4, 5),
        9005);
    EXPECT_EQ(process().window_proc_calls(), 1u);
}

TEST_F(Win32Block, WithoutUser32ItFailsForGood) {
    // Taken before the removal, so that the same image can be put back later.
    std::shared_ptr<Image> user32 = process().image(u"USER32.dll");
    ASSERT_TRUE(process().remove_module(u"user32.dll"));
    EXPECT_EQ(win32::block(), nullptr);
    // Even with user32 present again the second call must fail, and the unchanged count of PEB
    // reads shows that it answered from memory without walking the module list.
    uint64_t reads = process().peb_reads();

    process().add_module(u"USER32.dll", user32);
    EXPECT_EQ(win32::block(), nullptr);
    // Not even looked for again.
    EXPECT_EQ(process().peb_reads(), reads);
}

// The flag says where a test exports the function: a kernel function goes into both kernelbase and
// kernel32, any other into user32.
struct NeededFunction {
    const char* name;
    const void* target;
    bool kernel;
};
// This list must hold exactly the functions without which no block is given. A function newly
// required by the block has to be added here too, or the round that omits nothing fails.
// GetModuleHandleExW is left out because the block can do without it.
const NeededFunction kNeeded[] = {
    {"VirtualAlloc", reinterpret_cast<const void*>(&sim::kernel::virtual_alloc), true},
    {"VirtualFree", reinterpret_cast<const void*>(&sim::kernel::virtual_free), true},
    {"VirtualProtect", reinterpret_cast<const void*>(&sim::kernel::virtual_protect), true},
    {"FlushInstructionCache", reinterpret_cast<const void*>(&sim::kernel::flush_instruction_cache), true},
    {"GetCurrentProcess", reinterpret_cast<const void*>(&sim::kernel::get_current_process), true},
    {"GetCurrentProcessId", reinterpret_cast<const void*>(&sim::kernel::get_current_process_id), true},
    {"GetAsyncKeyState", reinterpret_cast<const void*>(&sim::user::get_async_key_state), false},
    {"GetForegroundWindow", reinterpret_cast<const void*>(&sim::user::get_foreground_window), false},
    {"GetWindowThreadProcessId", reinterpret_cast<const void*>(&sim::user::get_window_thread_process_id),
     false},
    {"GetWindowLongPtrW", reinterpret_cast<const void*>(&sim::user::get_window_long_ptr_w), false},
    {"SetWindowLongPtrW", reinterpret_cast<const void*>(&sim::user::set_window_long_ptr_w), false},
    {"CallWindowProcW", reinterpret_cast<const void*>(&sim::user::call_window_proc_w), false},
};

TEST_F(Win32Block, EachOfTheTwelveFunctionsIsNeeded) {
    // The empty string equals none of the names, so the first round omits nothing. It shows that
    // the hand-made modules suffice, and that later failures come from the one function left out.
    std::vector<std::string> omissions = {""};
    for (const NeededFunction& f : kNeeded) omissions.emplace_back(f.name);
    for (const std::string& omitted : omissions) {
        SCOPED_TRACE(omitted.empty() ? "none omitted" : omitted);
        // The block's outcome is remembered, failure included, so each round needs a new process.
        fresh_process();
        ImageBuilder kernelbase("kernelbase.dll");
        ImageBuilder kernel32("kernel32.dll");
        ImageBuilder user32("user32.dll");
        for (const NeededFunction& f : kNeeded) {
            // The function is left out of kernelbase and kernel32 alike. Were it missing from only
            // one, the search would find it in the other and the block would still be built.
            if (f.name == omitted) continue;
            if (f.kernel) {
                kernelbase.function(f.name, f.target);
                kernel32.function(f.name, f.target);
            } else {
                user32.function(f.name, f.target);
            }
        }
        process().clear_modules();
        process().add_module(u"kernelbase.dll", kernelbase.build());
        process().add_module(u"kernel32.dll", kernel32.build());
        process().add_module(u"user32.dll", user32.build());
        EXPECT_EQ(win32::block() != nullptr, omitted.empty());
    }
}

// The fallback works for each function by itself: only VirtualProtect comes from KERNEL32, while
// VirtualAlloc still comes from KERNELBASE. The new KERNELBASE is added after KERNEL32 in the
// list, so the order of the search doesn't depend on the order of loading.
TEST_F(Win32Block, AKernelFunctionKernelbaseLacksComesFromKernel32) {
    ImageBuilder kernelbase("kernelbase.dll");
    for (const NeededFunction& f : kNeeded)
        if (f.kernel && std::string_view(f.name) != "VirtualProtect") kernelbase.function(f.name, f.target);
    ASSERT_TRUE(process().remove_module(u"kernelbase.dll"));
    process().add_module(u"KERNELBASE.dll", kernelbase.build());
    const win32::Block* b = win32::block();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uptr>(b->virtual_protect), slot(u"KERNEL32.DLL", "VirtualProtect"));
    EXPECT_EQ(reinterpret_cast<uptr>(b->virtual_alloc), slot(u"KERNELBASE.dll", "VirtualAlloc"));
}

TEST_F(Win32Block, WithoutKernelbaseKernel32AloneFallsShortUnlessItsApiSetIsLoaded) {
    std::shared_ptr<Image> kernelbase = process().image(u"KERNELBASE.dll");
    ASSERT_TRUE(process().remove_module(u"kernelbase.dll"));
    EXPECT_EQ(win32::block(), nullptr);

    // The failure above would be remembered, so the second half needs a new process, and its
    // KERNELBASE image has to be fetched from that process.
    fresh_process();
    kernelbase = process().image(u"KERNELBASE.dll");
    ASSERT_TRUE(process().remove_module(u"kernelbase.dll"));
    // Under this name the image serves only the forwarders of KERNEL32. A search for kernelbase
    // doesn't match it, which is why virtual_alloc below comes from KERNEL32 and
    // flush_instruction_cache from this image.
    process().add_module(u"api-ms-win-core-processthreads-l1-1-0.dll", kernelbase);
    const win32::Block* b = win32::block();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uptr>(b->flush_instruction_cache),
              kernelbase->slot_address("FlushInstructionCache"));
    EXPECT_EQ(reinterpret_cast<uptr>(b->virtual_alloc), slot(u"KERNEL32.DLL", "VirtualAlloc"));
}

TEST_F(Win32Block, GetModuleHandleExWIsTakenWhenExportedAndNeverNeeded) {
    const win32::Block* b = win32::block();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uptr>(b->get_module_handle_ex), slot(u"KERNELBASE.dll", "GetModuleHandleExW"));

    // A system without it still gives the block; this copy only can't be pinned.
    fresh_process();
    ImageBuilder kernelbase("kernelbase.dll");
    ImageBuilder kernel32("kernel32.dll");
    ImageBuilder user32("user32.dll");
    for (const NeededFunction& f : kNeeded) {
        if (f.kernel) {
            kernelbase.function(f.name, f.target);
            kernel32.function(f.name, f.target);
        } else {
            user32.function(f.name, f.target);
        }
    }
    process().clear_modules();
    process().add_module(u"kernelbase.dll", kernelbase.build());
    process().add_module(u"kernel32.dll", kernel32.build());
    process().add_module(u"user32.dll", user32.build());
    // Asked for again, since the pointer from the first half belongs to the process before
    // fresh_process.
    b = win32::block();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->get_module_handle_ex, nullptr);
    // With the pointer null, pinning must do nothing: it may neither call through it nor report an
    // error.
    win32::pin_own_module(*b);
    EXPECT_TRUE(process().module_handle_calls().empty());
}

// The first attempt is refused, yet the second call doesn't try again. What counts is that pinning
// was attempted, not that it succeeded.
TEST_F(Win32Block, TheOwnModuleIsAskedToBePinnedOnceAndARefusalIsLeftAlone) {
    const win32::Block* b = win32::block();
    ASSERT_NE(b, nullptr);
    win32::pin_own_module(*b);
    win32::pin_own_module(*b);
    std::vector<Process::ModuleHandleCall> calls = process().module_handle_calls();
    ASSERT_EQ(calls.size(), 1u);
    // GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
    // with an address of our own code: the test program is no module of the
    // simulated loader, so the system refused, as for a copy mapped by hand.
    EXPECT_EQ(calls[0].flags, 0x5u);
    EXPECT_EQ(calls[0].name, reinterpret_cast<uptr>(&win32::pin_own_module));

    // The simulated system's answers to the same call.
    struct Case {
        // The flags are bits: 1 pins, 2 leaves the reference count alone and 4 takes the name as
        // an address. So 0x5 is 4 + 1, and 0x7 is 4 + 2 + 1, which asks for a pin and an unchanged
        // count at once.
        u32 flags;
        // An offset into KERNEL32; 0 stands for an address that lies in no module.
        uptr address;
        bool found;
        bool pins;
    };
    const Case cases[] = {
        {0x5, 0x1234, true, true},
        {0x6, 0x1234, true, false},   // _UNCHANGED_REFCOUNT
        {0x7, 0x1234, false, false},  // pin and unchanged contradict
        {0x5, 0, false, false},       // outside every module
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        fresh_process();
        const uptr kernel32 = base_of(u"KERNEL32.DLL");
        const uptr address = c.address == 0 ? 0x7000'0000'0000 : kernel32 + c.address;
        // Starts as 1, neither null nor a module, so that the null expected after a refusal must
        // have been written by the call.
        void* module = reinterpret_cast<void*>(uptr{1});
        i32 ok = win32::block()->get_module_handle_ex(c.flags, reinterpret_cast<const void*>(address), &module);
        EXPECT_EQ(ok != 0, c.found);
        EXPECT_EQ(module, c.found ? reinterpret_cast<void*>(kernel32) : nullptr);
        EXPECT_EQ(process().pinned(kernel32), c.pins);
    }
}

// The number of PEB reads for one build is measured first, in a process of its own. Eight threads
// must then cause exactly that many in total: a second build would add reads, even if all the
// threads ended up with the same pointer.
TEST_F(Win32Block, OneThreadBuildsItWhileTheOthersWait) {
    ASSERT_NE(win32::block(), nullptr);
    uint64_t reads_for_one_build = process().peb_reads();

    fresh_process();
    // The builder dwells on its first look at the module list, so that the
    // others arrive while it works.
    std::atomic<bool> first{true};
    // The exchange lets only one read through to the sleep, so the build is held up once by 50 ms
    // and not at each read.
    process().on_peb_read = [&first] {
        if (first.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    constexpr int kThreads = 8;
    // Each thread writes only its own element and the vector is read after the joins, so it needs
    // no lock.
    std::vector<const win32::Block*> seen(kThreads, nullptr);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            seen[i] = win32::block();
        });
    }
    for (std::thread& t : threads) t.join();
    // The hook refers to the local flag, so it must be cleared before this function returns. The
    // joins above make sure that no thread is still running it.
    process().on_peb_read = nullptr;
    ASSERT_NE(seen[0], nullptr);
    for (const win32::Block* b : seen) EXPECT_EQ(b, seen[0]);
    EXPECT_EQ(process().peb_reads(), reads_for_one_build);
}

// ---- The game's own imports ----

class Win32GameImport : public Win32Test {
protected:
    // The image exists for each test but is linked only when the test calls game.link. A test can
    // so choose the timestamp the link reports, and must link again after fresh_process.
    sim::GameImage game;
};

// The offset counts from the game's base to an 8-byte cell that holds a function's address.
// game_import_slot returns what the cell holds, not where the cell lies.
struct BuiltInCell {
    const char* name;
    u32 offset;
};
// The measured build's import cells, as read off that build.
const BuiltInCell kMeasuredCells[] = {
    {"GetFileAttributesW", 0x6793950}, {"CreateDirectoryW", 0x67938F8}, {"DeleteFileW", 0x6793908},
    {"MoveFileExW", 0x6793D88},        {"FindFirstFileW", 0x6793920},   {"FindNextFileW", 0x6793928},
    {"FindClose", 0x6793918},          {"VirtualAlloc", 0x6793A68},     {"VirtualQueryEx", 0x6793A78},
    {"GetCurrentProcess", 0x67934A8},  {"LoadLibraryExW", 0x6793540},   {"LoadLibraryExA", 0x6793538},
};
// Near misses of names in the list: one in lower case, one that goes on after "VirtualAlloc", one
// that lacks the final W or A, and the empty name. They catch a comparison that folds case or
// stops at a prefix.
const char* const kNotImports[] = {"CreateFileW", "getfileattributesw", "VirtualAllocEx", "LoadLibraryEx",
                                   ""};

// The values differ for each index and are never 0, so a lookup that reads the wrong cell is
// noticed: cell 0 gives 0x50000000, cell 3 gives 0x500000C0. They are only compared, never called.
u64 fake_address(usize i) { return 0x5000'0000 + i * 0x40; }

TEST_F(Win32GameImport, TheMeasuredBuildHasItsCellsBuiltIn) {
    game.link(ORVIX_LINK);
    for (usize i = 0; i < std::size(kMeasuredCells); ++i)
        game.put<u64>(kMeasuredCells[i].offset, fake_address(i));
    for (usize i = 0; i < std::size(kMeasuredCells); ++i) {
        SCOPED_TRACE(kMeasuredCells[i].name);
        EXPECT_EQ(win32::game_import_slot(kMeasuredCells[i].name), std::optional<uptr>(fake_address(i)));
    }
    for (const char* name : kNotImports) EXPECT_FALSE(win32::game_import_slot(name).has_value()) << name;
}

// The offsets hold for one build, known by its timestamp. The cells are filled all the same, so a
// lookup that ignored the timestamp would return an address and fail the test.
TEST_F(Win32GameImport, AnotherBuildWithoutAGameTableHasNoCells) {
    game.link(ORVIX_LINK, sim::GameImage::kTimestamp + 1);
    for (usize i = 0; i < std::size(kMeasuredCells); ++i)
        game.put<u64>(kMeasuredCells[i].offset, fake_address(i));
    for (const BuiltInCell& c : kMeasuredCells)
        EXPECT_FALSE(win32::game_import_slot(c.name).has_value()) << c.name;
}

TEST_F(Win32GameImport, AGameTableNamesTheCellsWhateverTheBuild) {
    game.link(ORVIX_LINK);
    GameTable* table = game.game_table();
    // The table's cells are in the same order as kMeasuredCells, which is why one index serves
    // both. The built-in places get 0xBAD values, so an answer taken from them is recognised.
    for (usize i = 0; i < 12; ++i) {
        // The table's own places, with the built-in places holding other values.
        table->import_cells[i] = static_cast<u32>(0x2000 + i * 8);
        game.put<u64>(table->import_cells[i], fake_address(i));
        game.put<u64>(kMeasuredCells[i].offset, 0xBAD0'0000 + i);
    }
    table->import_cells[3] = 0;
    // A zero cell must not be read as offset zero of the game.
    game.put<u64>(0, 0x0BAD'0BAD);
    ORVIX_GAME_TABLE = table;
    host::accept_game_table();
    ASSERT_EQ(host::game_table(), table);

    // The first timestamp is the one for which the built-in offsets would apply, the second fits
    // no known build. The table wins in both cases, and its zero entry isn't filled in from the
    // built-in list.
    for (u32 timestamp : {sim::GameImage::kTimestamp, 0x12345678u}) {
        SCOPED_TRACE(timestamp);
        ORVIX_LINK.game_timestamp = timestamp;
        for (usize i = 0; i < 12; ++i) {
            SCOPED_TRACE(kMeasuredCells[i].name);
            EXPECT_EQ(win32::game_import_slot(kMeasuredCells[i].name),
                      i == 3 ? std::nullopt : std::optional<uptr>(fake_address(i)));
        }
        for (const char* name : kNotImports) EXPECT_FALSE(win32::game_import_slot(name).has_value()) << name;
    }
}

// A cell that holds 0 must give no value rather than an address of 0, which a caller could go on
// to use. The neighbouring cell is filled to show that the lookup itself works in that round, with
// and without a table.
TEST_F(Win32GameImport, AZeroCellIsNotAnImport) {
    for (bool with_table : {false, true}) {
        SCOPED_TRACE(with_table ? "Game table" : "built-in list");
        fresh_process();
        game.link(ORVIX_LINK);
        game.put<u64>(kMeasuredCells[0].offset, 0);
        game.put<u64>(kMeasuredCells[1].offset, fake_address(1));
        if (with_table) {
            ORVIX_GAME_TABLE = game.game_table();
            host::accept_game_table();
            ASSERT_NE(host::game_table(), nullptr);
        }
        EXPECT_FALSE(win32::game_import_slot(kMeasuredCells[0].name).has_value());
        EXPECT_EQ(win32::game_import_slot(kMeasuredCells[1].name), std::optional<uptr>(fake_address(1)));
    }
}

// The same name is found and then not found, so the lookup asks for the Host each time and keeps
// no result. Each condition is restored before the next is broken, so that each is the sole cause
// of its miss.
TEST_F(Win32GameImport, NothingWhileTheHostIsUnavailable) {
    game.link(ORVIX_LINK);
    game.put<u64>(kMeasuredCells[0].offset, fake_address(0));
    ASSERT_TRUE(win32::game_import_slot(kMeasuredCells[0].name).has_value());
    ORVIX_LINK.filled = 0;
    EXPECT_FALSE(win32::game_import_slot(kMeasuredCells[0].name).has_value());
    ORVIX_LINK.filled = 1;
    host::set_active_link(nullptr);
    EXPECT_FALSE(win32::game_import_slot(kMeasuredCells[0].name).has_value());
    // A Host that hasn't said where the game is has no cells to offer.
    host::set_active_link(&ORVIX_LINK);
    ORVIX_LINK.game_base = 0;
    EXPECT_FALSE(win32::game_import_slot(kMeasuredCells[0].name).has_value());
}

// ---- A caller's import cache ----

using Win32ImportCache = Win32GameImport;

static_assert(sizeof(win32::ImportCache) == sizeof(uptr));
// Reads the cache's one word from outside, which the assertion on its size makes possible. The
// word is 0 before any result is kept, 1 after a miss, and otherwise the address found.
uptr word_of(const win32::ImportCache& cache) {
    uptr word;
    std::memcpy(&word, static_cast<const void*>(&cache), sizeof(word));
    return word;
}

using FakeFn = void* ORVIX_WINAPI (*)();

// Both outcomes are final. The cell is filled after the miss and changed after the hit, yet each
// cache keeps its first answer and doesn't read the cell again.
TEST_F(Win32ImportCache, RemembersAnAddressAndAMiss) {
    game.link(ORVIX_LINK);
    const u32 cell = kMeasuredCells[0].offset;
    const char* name = kMeasuredCells[0].name;

    win32::ImportCache missing;
    EXPECT_EQ(missing.get<FakeFn>(name), nullptr);
    EXPECT_EQ(word_of(missing), 1u);
    game.put<u64>(cell, fake_address(0));
    EXPECT_EQ(missing.get<FakeFn>(name), nullptr);

    win32::ImportCache found;
    EXPECT_EQ(reinterpret_cast<uptr>(found.get<FakeFn>(name)), fake_address(0));
    EXPECT_EQ(word_of(found), fake_address(0));
    game.put<u64>(cell, fake_address(1));
    EXPECT_EQ(reinterpret_cast<uptr>(found.get<FakeFn>(name)), fake_address(0));
}

// An absent Host isn't recorded as a miss. The word stays 0, so the same cache finds the function
// once the Host is there; a stored 1 would have hidden it for good.
TEST_F(Win32ImportCache, StaysUntouchedWhileTheHostIsUnavailable) {
    game.link(ORVIX_LINK);
    game.put<u64>(kMeasuredCells[0].offset, fake_address(0));
    host::set_active_link(nullptr);
    win32::ImportCache cache;
    EXPECT_EQ(cache.get<FakeFn>(kMeasuredCells[0].name), nullptr);
    EXPECT_EQ(word_of(cache), 0u);
    host::set_active_link(&ORVIX_LINK);
    EXPECT_EQ(reinterpret_cast<uptr>(cache.get<FakeFn>(kMeasuredCells[0].name)), fake_address(0));
}

// ---- Memory regions ----

class Win32Region : public Win32GameImport {
protected:
    // Indexes 8 and 9 are VirtualQueryEx and GetCurrentProcess, in the order of kMeasuredCells.
    static constexpr u32 kQueryCell = sim::GameImage::kImportCells[8];
    static constexpr u32 kProcessCell = sim::GameImage::kImportCells[9];

    // The base class must run first, since it makes the new process to which the game is then
    // linked. By default the cells lead to the simulated system's own functions.
    void SetUp() override {
        Win32GameImport::SetUp();
        game.link(ORVIX_LINK);
        use(reinterpret_cast<const void*>(&sim::kernel::virtual_query_ex),
            reinterpret_cast<const void*>(&sim::kernel::get_current_process));
    }
    // A null pointer writes 0 into the cell, which counts as a missing import.
    void use(const void* query, const void* current_process) {
        game.put<u64>(kQueryCell, reinterpret_cast<u64>(query));
        game.put<u64>(kProcessCell, reinterpret_cast<u64>(current_process));
    }
};

TEST_F(Win32Region, CommittedReservedAndFreeMemory) {
    using sim::kernel::virtual_alloc;
    namespace k = sim::kernel;
    auto* committed =
        static_cast<u8*>(virtual_alloc(nullptr, 0x3000, k::kMemReserve | k::kMemCommit, k::kPageReadWrite));
    ASSERT_NE(committed, nullptr);
    // The region starts at the page of the address asked about, not at the allocation's start:
    // 0x1234 lies in the page at 0x1000, and from there 0x3000 - 0x1000 = 0x2000 bytes remain.
    win32::Region r = win32::query_region(reinterpret_cast<uptr>(committed) + 0x1234);
    EXPECT_EQ(r.state, win32::Region::State::committed);
    EXPECT_EQ(r.base, reinterpret_cast<uptr>(committed) + 0x1000);
    EXPECT_EQ(r.size, 0x2000u);
    EXPECT_EQ(r.protect, k::kPageReadWrite);

    void* reserved = virtual_alloc(nullptr, 0x10000, k::kMemReserve, k::kPageNoAccess);
    ASSERT_NE(reserved, nullptr);
    r = win32::query_region(reinterpret_cast<uptr>(reserved));
    EXPECT_EQ(r.state, win32::Region::State::not_committed);
    EXPECT_EQ(r.base, reinterpret_cast<uptr>(reserved));
    EXPECT_EQ(r.size, 0x10000u);

    // Released memory gives the same state as reserved memory; a caller can't tell the two apart
    // by it.
    ASSERT_NE(sim::kernel::virtual_free(reserved, 0, k::kMemRelease), 0);
    r = win32::query_region(reinterpret_cast<uptr>(reserved));
    EXPECT_EQ(r.state, win32::Region::State::not_committed);

    // Beyond the process's address space the system answers nothing.
    r = win32::query_region(0xFFFF'8000'0000'0000);
    EXPECT_EQ(r.state, win32::Region::State::undetermined);
}

TEST_F(Win32Region, UndeterminedWithoutEitherImport) {
    const void* query = reinterpret_cast<const void*>(&sim::kernel::virtual_query_ex);
    const void* current = reinterpret_cast<const void*>(&sim::kernel::get_current_process);
    struct Case {
        const char* what;
        const void* query;
        const void* current;
    };
    const Case cases[] = {{"no VirtualQueryEx", nullptr, current}, {"no GetCurrentProcess", query, nullptr}};
    // The address of a local is surely in committed memory, so only the missing import can make
    // the answer undetermined.
    int local = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops what win32 kept from the case before. The imports that case found or missed could
        // otherwise decide this one, whatever the cells now hold.
        win32::reset_for_tests();
        use(c.query, c.current);
        EXPECT_EQ(win32::query_region(reinterpret_cast<uptr>(&local)).state,
                  win32::Region::State::undetermined);
    }
}

// The first two fields set what the fake query answers, the other two record what it was called
// with. The answer is the number of bytes the system claims to have written; 48 is the size of the
// full record.
struct FakeQuery {
    u64 answer = 48;
    u32 state = 0x1000;
    void* process = nullptr;
    u64 size = 0;
};
FakeQuery g_fake_query;

// An unusual value that isn't the real pseudo handle, so the test can see that the handle passed
// on came from this call and isn't a constant.
ORVIX_WINAPI void* fake_current_process() { return reinterpret_cast<void*>(uptr{0x4242}); }
// The record is filled in completely whatever the answer says. A caller that looked at the data
// without checking the returned count would therefore see a valid region, and the short answers
// would expose it.
ORVIX_WINAPI u64 fake_virtual_query_ex(void* process, const void*, void* info, u64 size) {
    g_fake_query.process = process;
    g_fake_query.size = size;
    u8 record[48] = {};
    u64 base = 0x10000, region = 0x2000;
    u32 protect = 0x20;
    std::memcpy(record + 0x00, &base, 8);
    std::memcpy(record + 0x18, &region, 8);
    std::memcpy(record + 0x20, &g_fake_query.state, 4);
    std::memcpy(record + 0x24, &protect, 4);
    // Never writes past the size the caller gave.
    std::memcpy(info, record, std::min<u64>(size, sizeof(record)));
    return g_fake_query.answer;
}

TEST_F(Win32Region, TheAnswerDecides) {
    use(reinterpret_cast<const void*>(&fake_virtual_query_ex),
        reinterpret_cast<const void*>(&fake_current_process));
    using State = win32::Region::State;
    struct Case {
        u64 answer;
        u32 state;
        State expected;
    };
    // The last field needed, the protection at 0x24, ends at 0x28 = 40 bytes. So an answer of 40
    // is enough although the record has 48, and 39 is one byte short. The states are committed
    // (0x1000), reserved (0x2000) and free (0x10000).
    const Case cases[] = {
        {0, 0x1000, State::undetermined},   {39, 0x1000, State::undetermined},
        {40, 0x1000, State::committed},     {48, 0x1000, State::committed},
        {48, 0x2000, State::not_committed}, {48, 0x10000, State::not_committed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "answer " << c.answer << ", state " << c.state);
        g_fake_query = {c.answer, c.state, nullptr, 0};
        win32::Region r = win32::query_region(0x10800);
        EXPECT_EQ(g_fake_query.process, fake_current_process());
        EXPECT_EQ(g_fake_query.size, 48u);
        EXPECT_EQ(r.state, c.expected);
        if (c.expected != State::undetermined) {
            EXPECT_EQ(r.base, 0x10000u);
            EXPECT_EQ(r.size, 0x2000u);
            EXPECT_EQ(r.protect, 0x20u);
        }
    }
}

// ---- The simulated system itself ----

using Win32Sim = Win32Test;

TEST_F(Win32Sim, VirtualAllocHonoursAnExactAddressOrFails) {
    namespace k = sim::kernel;
    // Reserving and releasing a large range finds addresses that are free, so the requests below
    // can name an exact one.
    void* probe = k::virtual_alloc(nullptr, 0x40000, k::kMemReserve, k::kPageNoAccess);
    ASSERT_NE(probe, nullptr);
    ASSERT_NE(k::virtual_free(probe, 0, k::kMemRelease), 0);

    void* wanted = static_cast<u8*>(probe) + 0x10000;
    void* got = k::virtual_alloc(wanted, 0x10000, k::kMemReserve, k::kPageNoAccess);
    ASSERT_EQ(got, wanted);
    // An address that is taken makes the call fail; the reservation isn't moved elsewhere. Code
    // that needs memory at a given place relies on this.
    EXPECT_EQ(k::virtual_alloc(wanted, 0x10000, k::kMemReserve, k::kPageNoAccess), nullptr);
    // Committing inside the reservation starts at the page.
    void* page = k::virtual_alloc(static_cast<u8*>(wanted) + 0x1010, 0x10, k::kMemCommit, k::kPageReadWrite);
    EXPECT_EQ(page, static_cast<u8*>(wanted) + 0x1000);
    // Outside any reservation there is nothing to commit.
    EXPECT_EQ(k::virtual_alloc(static_cast<u8*>(wanted) + 0x20000, 0x10, k::kMemCommit, k::kPageReadWrite),
              nullptr);
    // Only the base of the reservation can be released, so an address one page into it is refused
    // and the reservation stays, as the next release shows.
    EXPECT_EQ(k::virtual_free(static_cast<u8*>(wanted) + 0x1000, 0, k::kMemRelease), 0);
    EXPECT_NE(k::virtual_free(wanted, 0, k::kMemRelease), 0);
}

// A name without a suffix gets ".dll" and case is ignored, so "EXTRA" finds Extra.dll. Once
// loaded, the module also turns up in win32's own lookup. The failed attempt counts as well, which
// makes two calls.
TEST_F(Win32Sim, LoadLibraryLoadsOnlyWhatATestMadeLoadable) {
    auto extra = ImageBuilder("extra.dll").function("F", kMarkA).build();
    process().make_loadable(u"Extra.dll", extra);
    EXPECT_EQ(sim::kernel::load_library_w(u"missing.dll"), nullptr);
    EXPECT_EQ(sim::kernel::load_library_w(u"EXTRA"), reinterpret_cast<void*>(extra->base()));
    EXPECT_EQ(win32::find_module("extra.dll"), std::optional<uptr>(extra->base()));
    EXPECT_EQ(process().load_library_calls(), 2u);
}

}  // namespace
}  // namespace orvix
