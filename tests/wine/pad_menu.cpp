// The pad menu under Windows, between real copies of the runtime in one game:
// the real library and orvix_test_mod.dll, loaded by one Host with their
// input hooks chained as a Host chains them, agree on one host through the
// bus; the real library beside an older framework mod (the simulated peer,
// a menu entry and no pad-host level) hosts for it, moves its entry first
// and answers the chord with the picker; and the real library alone opens
// its own page. The chord is View + D-pad down held in the game's own
// controller slot, the buttons the game itself reads.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sim/bus_peer.h"
#include "sim/pads.h"
#include "tests/wine/session.h"

namespace wine_rig {
namespace {

using orvix::sim::BusPeer;
using orvix::sim::MovieSystem;

// The bus as every mod of a process finds it, read from the Host's side.
constexpr uintptr_t kBusAt = 0x4F5256000000;
constexpr size_t kExportsAt = 0x1640;
constexpr size_t kExportSize = 176;
constexpr int kExportCount = 512;
constexpr size_t kControllerAt = 0x30;

// Virtual keys, as Windows numbers them.
constexpr uint8_t kEnter = 0x0D;
constexpr uint8_t kDown = 0x28;

// The chord in the game's raw slot bits (View, D-pad down), and the same
// two buttons in the controller layout the bus carries (Back 0x20, D-pad
// down 0x02).
constexpr uint32_t kChordRaw = orvix::sim::game_pad_raw::kView | orvix::sim::game_pad_raw::kDPadDown;
constexpr uint16_t kChordButtons = 0x0022;

// The Host's mod_slot words: position in the low half, count in the high.
constexpr uint32_t kFirstOfTwo = 0x20000;
constexpr uint32_t kSecondOfTwo = 0x20001;

std::string text_field(size_t offset, size_t size) {
    const char* p = reinterpret_cast<const char*>(kBusAt + offset);
    size_t n = 0;
    while (n < size && p[n] != 0) ++n;
    return std::string(p, n);
}

template <class T>
T bus_at(size_t offset) {
    T v;
    std::memcpy(&v, reinterpret_cast<const void*>(kBusAt + offset), sizeof(T));
    return v;
}

// Every export record with an owner, in table order, one line each:
// "owner kind name = value".
std::vector<std::string> exports() {
    std::vector<std::string> out;
    for (int r = 0; r < kExportCount; ++r) {
        size_t base = kExportsAt + kExportSize * r;
        uint16_t owner = bus_at<uint16_t>(base);
        if (owner == 0) continue;
        out.push_back(std::to_string(owner) + " " + std::to_string(bus_at<uint8_t>(base + 2)) + " " +
                      text_field(base + 0x08, 48) + " = " + text_field(base + 0x38, 120));
    }
    return out;
}

// A log the library may still hold open, without its time stamps.
std::vector<std::string> log_at(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {"(missing)"};
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof(buffer), &got, nullptr) && got != 0) text.append(buffer, got);
    CloseHandle(h);
    bool complete = false;
    std::vector<std::string> out;
    for (const std::string& l : split_lines(text, complete)) {
        size_t close = l.find("] ");
        out.push_back(close == std::string::npos ? l : l.substr(close + 2));
    }
    return out;
}

std::vector<std::string> starting(const std::vector<std::string>& lines, const std::string& start) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind(start, 0) == 0) out.push_back(l);
    return out;
}

// The menu's lines from its opening on; the controller part of the opening
// line is Wine's to say, so only its start is kept.
std::vector<std::string> menu_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : starting(lines, "menu")) {
        const std::string opened = "menu opened; pad sources: ";
        out.push_back(l.rfind(opened, 0) == 0 ? opened + "..." : l);
    }
    return out;
}

// One game with the libraries a Host loaded into it: each library's link
// table points at the same game image, and each input hook's game handler
// is the next library's hook, the last one's the game's own, so one call
// from the game runs every library's frame in load order.
class PadGame : public Session {
public:
    PadGame(Rig& rig, Checks& checks) : Session(rig, checks, false) { rig.add_game_table(); }

    // Starts `lib` (the first Rig, or one whose game folder was moved to
    // the first's) as the Host does, early, with `mod_slot` as its place.
    void start(Rig& lib, uint32_t mod_slot) {
        lib.fill_cells(reinterpret_cast<uint64_t>(&session_game_handler));
        rig().game().link(*lib.lib().link);
        *lib.lib().game_table = rig().game().game_table();
        lib.lib().link->mod_slot = mod_slot;
        if (libs_.empty()) {
            drive(lib.lib().input_hook);
        } else {
            libs_.back()->link->game_handler = reinterpret_cast<uint64_t>(lib.lib().input_hook);
        }
        libs_.push_back(&lib.lib());
        lib.set_filled(1);
        lib.lib().early_init();
    }

    // The chord in the game's first controller slot, or the slot out of use.
    void chord(bool down) {
        if (down) {
            orvix::sim::set_game_slot(rig().game(), 0, kChordRaw);
        } else {
            orvix::sim::clear_game_slot(rig().game(), 0);
        }
    }

    // The page updates a menu movie's root received, by the movie's name.
    std::vector<MovieSystem::Invoke> sets(const std::string& movie) {
        std::vector<uint64_t> ids;
        for (const MovieSystem::MovieMade& m : movies().movies_made)
            if (m.name == movie) ids.push_back(m.movie);
        std::vector<MovieSystem::Invoke> out;
        for (const MovieSystem::Invoke& call : movies().invokes_of("root.orvix_set"))
            if (std::find(ids.begin(), ids.end(), call.movie) != ids.end()) out.push_back(call);
        return out;
    }

private:
    std::vector<Library*> libs_;
};

std::wstring beside(HMODULE module, const std::wstring& file) {
    wchar_t buffer[MAX_PATH * 2];
    DWORD n = GetModuleFileNameW(module, buffer, MAX_PATH * 2);
    std::wstring path(buffer, n);
    size_t slash = path.find_last_of(L"\\/");
    return (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + file;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

// The real library and the test library in one game, mods 1 and 2 of the
// Host: two bus slots, every export in publishing order, the first one
// hosting; the chord held 600 ms in the game's slot opens the host's picker
// of both menus, and picking the test library's menu has it open there.
int pad_menu_two_mods(Rig& rig, Checks& checks) {
    Rig second;
    if (!second.load(beside(rig.lib().module, L"orvix_test_mod.dll"), checks)) return checks.finish();
    // One game, one folder: the second library's game is the first's.
    second.move_game_folder(rig.folder());
    const std::wstring mods = rig.folder() + L"\\mods";
    PadGame g(rig, checks);
    g.start(rig, kFirstOfTwo);
    g.start(second, kSecondOfTwo);
    g.frames(3);

    std::vector<std::string> want_exports = {
        "1 3 menu = Free Camera",         "1 4 pad_host = 4", "1 4 pad_chord = View + DPadDown;600",
        "1 5 speech_host = 1",            "1 3 menu_2 = Camera Path", "2 3 menu = Test Menu", "2 4 pad_host = 4",
        "2 4 pad_chord = View + DPadDown;600", "2 5 speech_host = 1",
    };
    checks.check(exports() == want_exports,
                 "the bus holds each mod's menu entry, pad_host \"4\", pad_chord \"View + DPadDown;600\" and "
                 "speech_host \"1\", the real library's (slot 0) first with its second menu after them",
                 "records:" + joined(exports()));
    checks.check(text_field(0x40, 48) == "orvix-free-camera" && text_field(0x40 + 88, 48) == "orvix-test-mod",
                 "slot 0 holds orvix-free-camera, slot 1 orvix-test-mod",
                 "\"" + text_field(0x40, 48) + "\", \"" + text_field(0x40 + 88, 48) + "\"");

    const std::wstring real_log = mods + L"\\orvix-free-camera.log";
    const std::wstring test_log = mods + L"\\orvix-test-mod.log";
    std::vector<std::string> real = log_at(real_log);
    std::vector<std::string> test = log_at(test_log);
    checks.check(!real.empty() && real[0] ==
                                      "Orvix 0.2.27-beta.1 running orvix-free-camera 0.1.1 (mod 1 of 2); game "
                                      "timestamp 0x6af783d4",
                 "the real library logs to mods\\orvix-free-camera.log as mod 1 of 2", "log:" + joined(real));
    checks.check(!test.empty() && test[0] ==
                                      "Orvix 0.2.27-beta.1 running orvix-test-mod 0.1.1 (mod 2 of 2); game "
                                      "timestamp 0x6af783d4",
                 "the test library logs to mods\\orvix-test-mod.log as mod 2 of 2", "log:" + joined(test));
    checks.check(has(test, "bus: at 0x4f5256000000, mod slot 1 (generation 1), 4 export(s); 1 other mod(s) running"),
                 "the test library joins slot 1 with one other mod running", "log:" + joined(test));
    // The real library's entry is first already: it hosts without a word.
    checks.check(starting(real, "pad menu").empty(), "the host has nothing to say before the chord",
                 joined(starting(real, "pad menu")));
    std::vector<std::string> want_test = {"pad menu: View + DPadDown held 600 ms, hosted by orvix-free-camera"};
    checks.check(starting(test, "pad menu") == want_test,
                 "the test library names the host: pad menu: View + DPadDown held 600 ms, hosted by "
                 "orvix-free-camera",
                 joined(starting(test, "pad menu")));

    // 40 frames of at least 16 ms: well past 600 ms.
    g.chord(true);
    g.frames(40);
    g.chord(false);
    g.frames(30);

    real = log_at(real_log);
    test = log_at(test_log);
    std::vector<std::string> want_real_pad = {"pad menu: View + DPadDown down, game controls held back",
                                              "pad menu: View + DPadDown held 600 ms",
                                              "pad menu: picker with 3 mod menus"};
    checks.check(starting(real, "pad menu") == want_real_pad,
                 "the host holds the game back while the chord is down, and after 600 ms opens the picker",
                 joined(starting(real, "pad menu")));
    want_test.push_back("pad menu: View + DPadDown down, game controls held back");
    want_test.push_back("pad menu: View + DPadDown held 600 ms");
    checks.check(starting(test, "pad menu") == want_test,
                 "the test library holds the game back too, and leaves the firing to the host",
                 joined(starting(test, "pad menu")));
    std::vector<std::string> want_menu = {"menu opened; pad sources: ...", "menu: movie loaded", "menu: on screen",
                                          "menu: shown",
                                          "menu: page \"Orvix Mods\" [en]: Camera Path | Free Camera | Test Menu"};
    checks.check(menu_lines(real) == want_menu, "the host's menu lines: the picker \"Orvix Mods\" of the three menus",
                 joined(menu_lines(real)));
    checks.check(menu_lines(test).empty(), "the test library opened no menu of its own", joined(menu_lines(test)));

    // The picker is the host's third menu, after its two own, so its movie
    // carries the menu's number after the mod's own name: orvix_menu_0_m2.
    // Its rows are link rows ("s"), in title order.
    std::vector<MovieSystem::Invoke> picker = g.sets("orvix_menu_0_m2");
    std::string made;
    for (const MovieSystem::MovieMade& m : g.movies().movies_made) made += " " + m.name;
    bool drawn = !picker.empty() && picker.back().args.size() == 8 && picker.back().args[0].text == "Orvix Mods" &&
                 picker.back().args[2].text == "1/3" &&
                 picker.back().args[3].text == "s\tCamera Path\t\ns\tFree Camera\t\ns\tTest Menu\t" &&
                 picker.back().args[4].integer == 0;
    checks.check(drawn,
                 "the host's movie orvix_menu_0_m2 draws \"Orvix Mods\" with the three menus as link rows, the first "
                 "selected",
                 picker.empty() ? "no update; movies:" + made
                                : "title \"" + picker.back().args[0].text + "\", counter \"" +
                                      (picker.back().args.size() > 3 ? picker.back().args[2].text + "\", rows \"" +
                                                                           picker.back().args[3].text + "\""
                                                                     : std::string("(wrong arity)")));

    // Down twice to "Test Menu", Enter: the host asks the test library, over
    // the bus, to open its own menu.
    g.press(kDown);
    g.press(kDown);
    g.press(kEnter);
    g.frames(10);
    real = log_at(real_log);
    test = log_at(test_log);
    checks.check(starting(real, "pad menu") == want_real_pad, "no \"didn't open its menu\" line: the request was taken",
                 joined(starting(real, "pad menu")));
    checks.check(has(real, "menu: closed"), "the picker closed", joined(menu_lines(real)));
    std::vector<std::string> test_menu = menu_lines(test);
    bool opened = test_menu.size() >= 5 && test_menu[0] == "menu opened; pad sources: ..." &&
                  has(test_menu, "menu: page \"Test Menu\" [en]: Nothing");
    checks.check(opened, "the test library opened its Test Menu", joined(test_menu));
    std::vector<MovieSystem::Invoke> own = g.sets("orvix_menu_1");
    checks.check(!own.empty() && own.back().args.size() == 8 && own.back().args[0].text == "Test Menu",
                 "drawn by its own menu movie orvix_menu_1", std::to_string(own.size()) + " updates");
    checks.check(g.movies().misuse == 0, "the game's movie system took every call as it came",
                 joined(g.movies().misuse_notes));
    if (checks.failed() != 0) {
        rig.keep_folder();
        second.keep_folder();
    }
    return checks.finish();
}

// The real library beside an older mod that joined first and published a
// menu entry but no pad-host level: the library hosts, moves its entry
// before the older mod's with its line, answers the chord with the picker,
// forwards the game slot's buttons to the older mod while the picker holds
// the game back, and asks it over the bus to open its menu when picked.
int pad_menu_older_peer(Rig& rig, Checks& checks) {
    if (!checks.check(BusPeer::create_region(kBusAt), "the older mod made the bus region at 0x4f5256000000"))
        return checks.finish();
    BusPeer peer(kBusAt, "older-mod", "0.9.0");
    checks.check(peer.join(now_ms()) && peer.slot() == 0, "and joined it in slot 0");
    checks.check(peer.publish_menu("older_menu", "Older Menu"), "and published its menu entry");
    peer.answer_calls(0);

    PadGame g(rig, checks);
    g.start(rig, 0);
    auto beat = [&] { peer.heartbeat(now_ms()); };
    g.frames(3, beat);

    std::vector<std::string> want_exports = {
        "2 3 menu = Free Camera",         "1 3 older_menu = Older Menu", "2 4 pad_host = 4",
        "2 4 pad_chord = View + DPadDown;600", "2 5 speech_host = 1", "2 3 menu_2 = Camera Path",
    };
    checks.check(exports() == want_exports,
                 "the library's menu entry has swapped places with the older mod's: first on the bus, then its "
                 "pad_host, pad_chord, speech_host and its second menu",
                 "records:" + joined(exports()));
    std::vector<std::string> log = log_texts(rig);
    checks.check(has(log, "bus: at 0x4f5256000000, mod slot 1 (generation 1), 5 export(s); 1 other mod(s) running"),
                 "the library joins slot 1 beside the older mod", "log:" + joined(log));
    std::vector<std::string> want_pad = {
        "pad menu: this mod hosts the chord, View + DPadDown held 600 ms (its menu moved first on the bus for older "
        "mods)"};
    checks.check(starting(log, "pad menu") == want_pad, "it says once that it hosts and moved its entry",
                 joined(starting(log, "pad menu")));

    // The chord: the field carries the game slot's buttons only once a menu
    // holds the game back, stamped with the frame's time.
    uint64_t field_before_fire = 0;
    uint64_t forwarded = 0;
    uint64_t stamp_low = 0, stamp_high = 0;
    g.chord(true);
    g.frames(20, [&] {
        beat();
        field_before_fire |= bus_at<uint64_t>(kControllerAt);
    });
    g.frames(20, [&] {
        beat();
        uint64_t field = bus_at<uint64_t>(kControllerAt);
        uint64_t after = now_ms();
        if ((field & 0xFFFF) == kChordButtons) {
            ++forwarded;
            stamp_low = field >> 16;
            stamp_high = after;
        }
    });
    checks.check(field_before_fire == 0, "no controller field while no menu holds the game back",
                 hex(field_before_fire));
    checks.check(forwarded > 0 && stamp_high >= stamp_low && stamp_high - stamp_low < 100,
                 "with the picker open the field carries View + D-pad down (0x22) under the frame's time",
                 std::to_string(forwarded) + " frames, stamp " + std::to_string(stamp_low) + " read at " +
                     std::to_string(stamp_high));
    g.chord(false);
    g.frames(10, beat);
    uint64_t field = bus_at<uint64_t>(kControllerAt);
    checks.check(field != 0 && (field & 0xFFFF) == 0, "released, the field goes on with the time and no buttons",
                 hex(field));

    log = log_texts(rig);
    want_pad.push_back("pad menu: View + DPadDown down, game controls held back");
    want_pad.push_back("pad menu: View + DPadDown held 600 ms");
    want_pad.push_back("pad menu: picker with 3 mod menus");
    checks.check(starting(log, "pad menu") == want_pad, "the chord held 600 ms opens the picker of the three menus",
                 joined(starting(log, "pad menu")));
    checks.check(has(log, "menu: page \"Orvix Mods\" [en]: Camera Path | Free Camera | Older Menu"),
                 "the picker lists Camera Path, Free Camera, then Older Menu", joined(menu_lines(log)));

    g.press(kDown);
    g.press(kDown);
    g.press(kEnter);
    g.frames(5, beat);
    std::vector<BusPeer::EntryCall> calls = peer.calls();
    checks.check(calls.size() == 1 && calls[0].op == 3 && calls[0].name == "older_menu" && calls[0].args_len == 0 &&
                     calls[0].out_capacity == 16,
                 "Enter on Older Menu calls the older mod's entry function once: request 3, \"older_menu\", no "
                 "arguments, a 16-byte reply area",
                 std::to_string(calls.size()) + " calls" +
                     (calls.empty() ? "" : ", op " + std::to_string(calls[0].op) + " \"" + calls[0].name + "\""));
    log = log_texts(rig);
    checks.check(starting(log, "pad menu") == want_pad && has(log, "menu: closed"),
                 "the picker closed, and no \"didn't open its menu\" line", joined(starting(log, "pad menu")));
    if (checks.failed() != 0) rig.keep_folder();
    return checks.finish();
}

// The real library alone: its two menus are the only ones on the bus, so
// the chord opens the picker of both, each pick opens the menu picked, and
// the chord held again closes it.
int pad_menu_alone(Rig& rig, Checks& checks) {
    PadGame g(rig, checks);
    g.start(rig, 0);
    g.frames(3);
    checks.check(starting(log_texts(rig), "pad menu").empty(), "no pad menu line before the chord: the mod hosts",
                 joined(starting(log_texts(rig), "pad menu")));

    // Released for 40 frames: longer than the chord's 350 ms hold-back, so
    // the next hold starts afresh.
    auto hold_chord = [&] {
        g.chord(true);
        g.frames(40);
        g.chord(false);
        g.frames(40);
    };
    hold_chord();
    std::vector<std::string> log = log_texts(rig);
    std::vector<std::string> want = {"pad menu: View + DPadDown down, game controls held back",
                                     "pad menu: View + DPadDown held 600 ms", "pad menu: picker with 2 mod menus"};
    checks.check(starting(log, "pad menu") == want, "held 600 ms in the game's slot the chord opens the picker",
                 joined(starting(log, "pad menu")));
    checks.check(has(log, "menu: page \"Orvix Mods\" [en]: Camera Path | Free Camera"),
                 "the picker lists the Camera Path and the Free Camera menus", joined(menu_lines(log)));

    // Down to Free Camera and Enter: its page opens, drawn by the first
    // menu's movie.
    g.press(kDown);
    g.press(kEnter);
    g.frames(10);
    log = log_texts(rig);
    checks.check(has(log, "menu: page \"Free Camera\" [en]: Free Camera | Controller Toggle Combo | Freeze Player "
                          "Controls | Follow Player Offset"),
                 "Free Camera picked: its page opens", joined(menu_lines(log)));
    std::vector<MovieSystem::Invoke> sets = g.sets("orvix_menu");
    checks.check(!sets.empty() && sets.back().args.size() == 8 && sets.back().args[0].text == "Free Camera",
                 "drawn by the menu movie orvix_menu", std::to_string(sets.size()) + " updates");

    hold_chord();
    log = log_texts(rig);
    for (const char* line : {"pad menu: View + DPadDown down, game controls held back",
                             "pad menu: View + DPadDown held 600 ms", "pad menu: closed with View + DPadDown"})
        want.push_back(line);
    checks.check(starting(log, "pad menu") == want, "held again it closes the open menu",
                 joined(starting(log, "pad menu")));
    checks.check(has(log, "menu: closed"), "logged: menu: closed", joined(menu_lines(log)));

    // The picker again, Enter on its first row: the Camera Path menu opens,
    // drawn by the second menu's movie.
    g.frames(30);
    hold_chord();
    g.press(kEnter);
    g.frames(10);
    log = log_texts(rig);
    checks.check(has(log, "menu: page \"Camera Path\" [en]: Add Node | Remove Last Node | Clear Path | Play Path"),
                 "Camera Path picked: its page opens", joined(menu_lines(log)));
    std::vector<MovieSystem::Invoke> path = g.sets("orvix_menu_m1");
    checks.check(!path.empty() && path.back().args.size() == 8 && path.back().args[0].text == "Camera Path",
                 "drawn by the menu movie orvix_menu_m1", std::to_string(path.size()) + " updates");
    if (checks.failed() != 0) rig.keep_folder();
    return checks.finish();
}

}  // namespace wine_rig
