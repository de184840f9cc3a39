// The bus under Wine, with the real VirtualAlloc behind the game's imports:
// the region where the library says it is, its slot as another mod reads it,
// an Action queued by name through the slot's entry function, and a second
// copy of the library loaded over a first that stopped ticking and is
// unloaded only after the second took its slot.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/wine/rig.h"

namespace wine_rig {
namespace {

// Read from the Host's side, independently of the library's own headers, so
// that a layout the library got wrong shows here.
constexpr uintptr_t kBusAt = 0x4F5256000000;
constexpr uintptr_t kNextCandidate = 0x4F5266000000;
constexpr size_t kBusSize = 0x40000;
constexpr size_t kSlotsAt = 0x40;
constexpr size_t kSlotSize = 88;
constexpr size_t kExportsAt = 0x1640;
constexpr size_t kExportSize = 176;
constexpr int kExportCount = 512;
constexpr size_t kClaimsAt = 0x3E000;
constexpr size_t kClaimSize = 88;
constexpr size_t kHeldAt = 0x3E800;
constexpr size_t kHeldRecordsAt = 0x3E840;
const std::string kModName = "orvix-free-camera";
constexpr DWORD kFrameMs = 20;

using Entry = int32_t (*)(uint32_t op, const char* name, uint64_t name_len, const uint8_t* args, uint64_t args_len,
                          uint8_t* out, uint64_t out_capacity, uint64_t* out_len);
constexpr uint32_t kQueueAction = 3;

uint64_t g_frames = 0;
uint64_t count_frame(uint64_t, uint64_t, uint64_t, uint64_t) { return ++g_frames; }
using Hook = decltype(&count_frame);

template <class T>
T at(size_t offset) {
    T v;
    std::memcpy(&v, reinterpret_cast<const void*>(kBusAt + offset), sizeof(T));
    return v;
}

template <class T>
void put(size_t offset, T value) {
    std::memcpy(reinterpret_cast<void*>(kBusAt + offset), &value, sizeof(T));
}

// A zero-filled text field up to its first zero byte; `padded` tells whether
// every byte after it is zero too.
std::string field(size_t offset, size_t size, bool* padded = nullptr) {
    const char* p = reinterpret_cast<const char*>(kBusAt + offset);
    size_t n = 0;
    while (n < size && p[n] != 0) ++n;
    if (padded != nullptr) {
        *padded = true;
        for (size_t i = n; i < size; ++i) *padded = *padded && p[i] == 0;
    }
    return std::string(p, n);
}

struct Slot {
    std::string name;
    bool name_padded;
    uint32_t generation;
    uint64_t heartbeat;
    uint64_t entry;
    std::string version;
};
Slot slot(uint32_t i) {
    size_t base = kSlotsAt + kSlotSize * i;
    Slot s;
    s.name = field(base, 48, &s.name_padded);
    s.generation = at<uint32_t>(base + 0x30);
    s.heartbeat = at<uint64_t>(base + 0x38);
    s.entry = at<uint64_t>(base + 0x40);
    s.version = field(base + 0x48, 16);
    return s;
}

struct ExportRecord {
    uint16_t owner;
    uint8_t kind;
    std::string name;
    std::string value;
};
// Every record with an owner, in table order.
std::vector<ExportRecord> exports() {
    std::vector<ExportRecord> out;
    for (int r = 0; r < kExportCount; ++r) {
        size_t base = kExportsAt + kExportSize * r;
        uint16_t owner = at<uint16_t>(base);
        if (owner == 0) continue;
        out.push_back({owner, at<uint8_t>(base + 0x02), field(base + 0x08, 48), field(base + 0x38, 120)});
    }
    return out;
}

std::string shown(const std::vector<ExportRecord>& records) {
    std::string out;
    for (const ExportRecord& e : records)
        out += " [owner " + std::to_string(e.owner) + ", kind " + std::to_string(e.kind) + ", " + e.name + " = \"" +
               e.value + "\"]";
    return out.empty() ? " none" : out;
}

bool in_image(HMODULE module, uint64_t address) {
    auto base = reinterpret_cast<const uint8_t*>(module);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    uint64_t start = reinterpret_cast<uint64_t>(base);
    return address >= start && address < start + nt->OptionalHeader.SizeOfImage;
}

bool executable(uint64_t address) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof(info)) == 0) return false;
    const DWORD exec = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return info.State == MEM_COMMIT && (info.Protect & exec) != 0 && (info.Protect & PAGE_GUARD) == 0;
}

std::string join_line(uint32_t generation, uint32_t others) {
    return "bus: at 0x4f5256000000, mod slot 0 (generation " + std::to_string(generation) + "), 5 export(s); " +
           std::to_string(others) + " other mod(s) running";
}

size_t count(const std::vector<std::string>& lines, const std::string& text) {
    size_t n = 0;
    for (const std::string& l : lines) n += l == text;
    return n;
}

void start(Rig& rig) {
    rig.fill_cells(reinterpret_cast<uint64_t>(&count_frame));
    rig.add_game_table();
    rig.set_filled(1);
}

// Frames a Host drives, Sleep between them; checks that every one stamped
// the slot with the frame's time and moved the heartbeat on.
void run_frames(Rig& rig, Checks& checks, int frames, const std::string& what) {
    auto hook = reinterpret_cast<Hook>(rig.lib().input_hook);
    std::string wrong;
    uint64_t last = 0;
    uint64_t reached = g_frames;
    for (int f = 0; f < frames; ++f) {
        uint64_t before = now_ms();
        hook(1, 2, 3, 4);
        uint64_t after = now_ms();
        uint64_t beat = slot(0).heartbeat;
        if (beat < before || beat > after)
            wrong += " frame " + std::to_string(f + 1) + ": heartbeat " + std::to_string(beat) + " outside " +
                     std::to_string(before) + ".." + std::to_string(after) + ";";
        if (f > 0 && beat <= last) wrong += " frame " + std::to_string(f + 1) + ": heartbeat did not advance;";
        last = beat;
        Sleep(kFrameMs);
    }
    checks.check(g_frames == reached + frames, what + ": every frame reached the game's handler");
    checks.check(wrong.empty(), what + ": slot 0's heartbeat is each frame's time, advancing frame by frame", wrong);
}

// The slot, exports and region header as a first (and only) mod leaves them.
void check_slot(Checks& checks, HMODULE module, uint32_t generation) {
    Slot s = slot(0);
    checks.check(s.name == kModName && s.name_padded, "slot 0 holds the name \"" + kModName + "\", zero-padded",
                 "\"" + s.name + "\"");
    checks.check(s.version == "0.1.1", "slot 0 holds the version text 0.1.1", "\"" + s.version + "\"");
    checks.check(s.generation == generation, "slot 0's generation is " + std::to_string(generation),
                 std::to_string(s.generation));
    checks.check(in_image(module, s.entry), "slot 0's entry function lies inside this copy's image", hex(s.entry));
    checks.check(executable(s.entry), "and in executable memory, so another mod's call reaches it", hex(s.entry));
    checks.check(slot(1).generation == 0 && slot(1).name.empty(), "slot 1 stays unused: one mod on the bus");
    // The menu's entry, the pad menu's level and chord, then the offer to draw
    // every mod's speech lines; the second menu's entry after all of them.
    std::vector<ExportRecord> records = exports();
    checks.check(records.size() == 5 && records[0].owner == 1 && records[0].kind == 3 && records[0].name == "menu" &&
                     records[0].value == "Free Camera" && records[1].owner == 1 && records[1].kind == 4 &&
                     records[1].name == "pad_host" && records[1].value == "4" && records[2].owner == 1 &&
                     records[2].kind == 4 && records[2].name == "pad_chord" &&
                     records[2].value == "View + DPadDown;600" && records[3].owner == 1 &&
                     records[3].kind == 5 && records[3].name == "speech_host" && records[3].value == "1" &&
                     records[4].owner == 1 && records[4].kind == 3 && records[4].name == "menu_2" &&
                     records[4].value == "Camera Path",
                 "five exports: the menu `menu` of kind 3 titled \"Free Camera\", pad_host \"4\", pad_chord "
                 "\"View + DPadDown;600\", speech_host \"1\", the menu `menu_2` titled \"Camera Path\"",
                 "records:" + shown(records));
}

bool check_region(Checks& checks) {
    MEMORY_BASIC_INFORMATION info{};
    SIZE_T got = VirtualQuery(reinterpret_cast<void*>(kBusAt), &info, sizeof(info));
    bool mapped = got != 0 && info.State == MEM_COMMIT &&
                  reinterpret_cast<uintptr_t>(info.AllocationBase) == kBusAt &&
                  reinterpret_cast<uintptr_t>(info.BaseAddress) == kBusAt && info.RegionSize >= kBusSize &&
                  info.Protect == PAGE_READWRITE;
    if (!checks.check(mapped, "the Host finds committed read-write memory allocated at 0x4f5256000000, 256 KiB",
                      "state " + hex(info.State) + ", protect " + hex(info.Protect) + ", allocation base " +
                          hex(reinterpret_cast<uintptr_t>(info.AllocationBase)) + ", size " + hex(info.RegionSize)))
        return false;
    MEMORY_BASIC_INFORMATION next{};
    VirtualQuery(reinterpret_cast<void*>(kNextCandidate), &next, sizeof(next));
    checks.check(next.State == MEM_FREE, "the next candidate address stays free: one region, not two",
                 "state " + hex(next.State));
    checks.check(std::memcmp(reinterpret_cast<const void*>(kBusAt), "ORVXBUS1", 8) == 0 &&
                     at<uint32_t>(0x08) == 1 && at<uint32_t>(0x0C) == kBusSize && at<uint32_t>(0x18) == 1,
                 "the region starts with ORVXBUS1, layout version 1, its size, and the ready flag",
                 "version " + std::to_string(at<uint32_t>(0x08)) + ", size " + hex(at<uint32_t>(0x0C)) +
                     ", ready " + std::to_string(at<uint32_t>(0x18)));
    return true;
}

// Another mod's call: on a thread of its own, as other mods make it.
struct EntryCall {
    Entry entry;
    const char* name;
    uint64_t length;
    int32_t result;
    uint64_t out_len;
};
DWORD WINAPI make_call(void* p) {
    auto c = static_cast<EntryCall*>(p);
    c->out_len = 99;
    c->result = c->entry(kQueueAction, c->name, c->length, nullptr, 0, nullptr, 0, &c->out_len);
    return 0;
}
EntryCall call_on_thread(Entry entry, const char* name, uint64_t length) {
    EntryCall c{entry, name, length, 12345, 0};
    HANDLE t = CreateThread(nullptr, 0, make_call, &c, 0, nullptr);
    if (t != nullptr) {
        WaitForSingleObject(t, 10000);
        CloseHandle(t);
    }
    return c;
}

std::wstring module_path(HMODULE module) {
    wchar_t buffer[MAX_PATH * 2];
    DWORD n = GetModuleFileNameW(module, buffer, MAX_PATH * 2);
    return std::wstring(buffer, n);
}

}  // namespace

int bus_region(Rig& rig, Checks& checks) {
    start(rig);
    run_frames(rig, checks, 5, "five frames");
    if (!check_region(checks)) return checks.finish();
    check_slot(checks, rig.lib().module, 1);
    std::vector<std::string> log = log_texts(rig);
    checks.check(count(log, join_line(1, 0)) == 1, "the log has the join line once: " + join_line(1, 0),
                 "log:" + joined(log));
    if (checks.failed() != 0) rig.keep_folder();
    return checks.finish();
}

int bus_queue_action(Rig& rig, Checks& checks) {
    // Against orvix_test_mod.dll, under its own name.
    const std::string test_mod = "orvix-test-mod";
    const std::wstring mods = rig.folder() + L"\\mods";
    const std::wstring saved = mods + L"\\orvix-test-mod\\settings.toml";
    checks.check(CreateDirectoryW(mods.c_str(), nullptr) != 0, "the game folder has a mods folder");
    start(rig);
    run_frames(rig, checks, 2, "two frames");
    if (!check_region(checks)) return checks.finish();
    Slot s = slot(0);
    if (!checks.check(s.name == test_mod && executable(s.entry),
                      "slot 0 holds \"orvix-test-mod\" and offers an entry function",
                      "\"" + s.name + "\", " + hex(s.entry)))
        return checks.finish();
    auto entry = reinterpret_cast<Entry>(s.entry);
    auto hook = reinterpret_cast<Hook>(rig.lib().input_hook);
    const std::vector<std::string> before = log_texts(rig);

    // Only the given length counts, and the caller's buffer is its own again
    // once the call returns.
    char name[] = "save!!";
    EntryCall c = call_on_thread(entry, name, 4);
    checks.check(c.result == 0 && c.out_len == 0, "op 3 with \"save\" from another thread gives 0, output length 0",
                 "result " + std::to_string(c.result) + ", out_len " + std::to_string(c.out_len));
    std::memcpy(name, "xxxxxx", 6);
    checks.check(read_file(saved) == "(missing)", "the call itself runs nothing: no settings file yet");
    hook(1, 2, 3, 4);
    std::string text = read_file(saved);
    checks.check(text.rfind("# Saved by the mod", 0) == 0 && text.find("move_speed = \"12.50\"\n") != std::string::npos,
                 "the next tick ran `save`: mods\\orvix-test-mod\\settings.toml holds the saved settings",
                 "got: " + text.substr(0, 200));
    std::vector<std::string> log = log_texts(rig);
    checks.check(log == before, "the Action ran without a log line (no failure, no unknown name)",
                 "log:" + joined(log));

    c = call_on_thread(entry, "nope", 4);
    checks.check(c.result == 0, "op 3 with a name no Action has also gives 0: the tick reports it",
                 "result " + std::to_string(c.result));
    hook(1, 2, 3, 4);
    std::vector<std::string> want = before;
    want.push_back("no action `nope` to run");
    log = log_texts(rig);
    checks.check(log == want, "the tick logs \"no action `nope` to run\", once", "log:" + joined(log));

    c = call_on_thread(entry, "\xC3\x28", 2);
    checks.check(c.result == -1, "op 3 with bytes that are not UTF-8 gives -1", "result " + std::to_string(c.result));
    hook(1, 2, 3, 4);
    log = log_texts(rig);
    checks.check(log == want, "and queues nothing: the next tick logs nothing", "log:" + joined(log));

    if (checks.failed() != 0) {
        rig.keep_folder();
    } else {
        DeleteFileW(saved.c_str());
        RemoveDirectoryW((mods + L"\\orvix-test-mod").c_str());
        RemoveDirectoryW(mods.c_str());
    }
    return checks.finish();
}

int bus_reload(Rig& rig, Checks& checks) {
    start(rig);
    run_frames(rig, checks, 3, "the first copy's frames");
    if (!check_region(checks)) return checks.finish();
    check_slot(checks, rig.lib().module, 1);
    const uint64_t first_entry = slot(0).entry;
    // The first copy stops here: no more hook calls, and it stays mapped.

    const std::wstring copy = rig.folder() + L"\\orvix_free_camera_reloaded.dll";
    if (!checks.check(CopyFileW(module_path(rig.lib().module).c_str(), copy.c_str(), TRUE) != 0,
                      "the library copied under another name", "error " + std::to_string(GetLastError())))
        return checks.finish();
    Rig second;
    if (!second.load(copy, checks)) return checks.finish();
    checks.check(second.lib().module != rig.lib().module, "the copy loads as a second module beside the first");
    start(second);
    run_frames(second, checks, 3, "the second copy's frames");

    check_slot(checks, second.lib().module, 2);
    checks.check(slot(0).entry != first_entry && !in_image(rig.lib().module, slot(0).entry),
                 "the entry function is the second copy's, no longer the first's", hex(slot(0).entry));
    // The old copy's heartbeat is younger than the 5 s after which a slot
    // counts as stopped, but it is the same mod's own slot, taken back: it
    // is not another mod.
    std::vector<std::string> log = log_texts(second);
    checks.check(count(log, join_line(2, 0)) == 1, "the second copy's log has " + join_line(2, 0),
                 "log:" + joined(log));
    std::vector<std::string> first_log = log_texts(rig);
    checks.check(count(first_log, join_line(1, 0)) == 1 && count(first_log, join_line(2, 0)) == 0,
                 "the first copy's log has its own join line only", "log:" + joined(first_log));

    // What is filed under slot 0 from here on is the second copy's: an
    // export, a prompt claim and a held key, as another part of the second
    // copy (or a mod speaking for it) would have left them.
    const size_t claim = kClaimsAt + 8 + kClaimSize * 3;
    const size_t held = kHeldRecordsAt + 1 * 8;  // slot 0, the word of keys 64 to 127
    const size_t record = kExportsAt + kExportSize * 5;
    const uint64_t f5 = uint64_t{1} << (0x74 - 64);
    std::memcpy(reinterpret_cast<void*>(kBusAt + kClaimsAt), "ORVXPRM1", 8);
    std::memset(reinterpret_cast<void*>(kBusAt + claim), 0x5A, kClaimSize);
    put<uint16_t>(claim, 1);
    if (at<uint64_t>(kHeldAt) == 0) std::memcpy(reinterpret_cast<void*>(kBusAt + kHeldAt), "ORVXCHM1", 8);
    put<uint64_t>(held, f5);
    std::memset(reinterpret_cast<void*>(kBusAt + record), 0, kExportSize);
    std::memcpy(reinterpret_cast<void*>(kBusAt + record + 0x08), "second_copy", 11);
    put<uint8_t>(record + 0x02, 7);
    put<uint16_t>(record, 1);
    const uint64_t second_beat = slot(0).heartbeat;

    // Only now does the Host stop the first copy: one more call of its hook
    // on the way, then its unload. Neither may touch the second copy's slot.
    Sleep(kFrameMs);
    const uint64_t reached = g_frames;
    reinterpret_cast<Hook>(rig.lib().input_hook)(1, 2, 3, 4);
    checks.check(g_frames == reached + 1, "the first copy's late frame still reaches the game's handler");
    checks.check(slot(0).heartbeat == second_beat, "the first copy's late frame leaves the second copy's heartbeat",
                 std::to_string(slot(0).heartbeat) + " instead of " + std::to_string(second_beat));
    checks.check(at<uint64_t>(held) == f5, "and its held keys", hex(at<uint64_t>(held)));
    int32_t first_unloaded = rig.lib().unload();
    checks.check(first_unloaded == 0, "the first copy unloads after the second took its slot",
                 "got " + std::to_string(first_unloaded));
    std::vector<ExportRecord> after_first = exports();
    checks.check(after_first.size() == 6 && after_first[0].owner == 1 && after_first[0].name == "menu" &&
                     after_first[1].owner == 1 && after_first[1].name == "pad_host" &&
                     after_first[2].owner == 1 && after_first[2].name == "pad_chord" &&
                     after_first[3].owner == 1 && after_first[3].name == "speech_host" &&
                     after_first[4].owner == 1 && after_first[4].name == "menu_2" &&
                     after_first[5].owner == 1 && after_first[5].name == "second_copy",
                 "the first copy's unload leaves the exports filed under slot 0", "records:" + shown(after_first));
    checks.check(at<uint16_t>(claim) == 1 && at<uint8_t>(claim + 2) == 0x5A,
                 "and the prompt claim filed under slot 0", "owner " + std::to_string(at<uint16_t>(claim)));
    checks.check(at<uint64_t>(held) == f5, "and the held key of slot 0", hex(at<uint64_t>(held)));
    checks.check(slot(0).generation == 2 && slot(0).entry != first_entry && slot(0).heartbeat == second_beat,
                 "and the slot itself: generation 2, the second copy's entry and heartbeat",
                 "generation " + std::to_string(slot(0).generation) + ", entry " + hex(slot(0).entry));

    // The second copy goes, so that its file can go with the game folder:
    // what is filed under its slot goes with it, the slot stays for a next
    // copy.
    int32_t unloaded = second.lib().unload();
    checks.check(unloaded == 0, "the second copy unloads", "got " + std::to_string(unloaded));
    Slot kept = slot(0);
    std::vector<ExportRecord> left = exports();
    checks.check(kept.name == kModName && kept.generation == 2 && left.empty(),
                 "after unload slot 0 still holds the mod at generation 2, and no export is left",
                 "generation " + std::to_string(kept.generation) + ", records:" + shown(left));
    checks.check(at<uint16_t>(claim) == 0 && at<uint64_t>(held) == 0,
                 "and its prompt claim and held key are gone",
                 "claim owner " + std::to_string(at<uint16_t>(claim)) + ", held " + hex(at<uint64_t>(held)));
    FreeLibrary(second.lib().module);
    if (checks.failed() != 0) {
        rig.keep_folder();
        second.keep_folder();
    }
    return checks.finish();
}

}  // namespace wine_rig
