// check-config: reads a game folder's orvix.toml and the mod's saved
// settings.toml the way the library does when the game starts, and prints
// every problem with them: the `config:` lines its log would get, each with
// the file and line it comes from, and what the log stays silent about
// (tools/check_config/findings.h). Then the settings it would start with.
//
//   check-config [GAME_FOLDER] [--orvix-toml FILE] [--settings-toml FILE]
//                [--host-text FILE] [--mods N]
//
// The program is a Host of its own: it fills the library's link table with
// cells over the C runtime and runs the library's real start-up through its
// exported early-init entry, so the lines are the library's own, in its own
// order. The file cells let exactly two files be read, read-only; whatever
// the start-up creates or writes (its log above all, which it creates afresh
// and would so empty the player's last one) lands in memory and is dropped.
// There is no game in this process: the start-up never reaches one.
//
// Exit status: 0 when the mod takes every setting as written, 1 when there
// is any problem, 2 when the command line or the folder is wrong.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "freecam/settings.h"
#include "rt/ascii.h"
#include "rt/buttons.h"
#include "rt/host.h"
#include "rt/keys.h"
#include "rt/sys.h"
#include "runtime/core.h"
#include "runtime/entry.h"
#include "runtime/state.h"
#include "tools/check_config/findings.h"

#if ORVIX_WINDOWS
#include <windows.h>
#else
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
// The library's Runtime lives until the process ends, by design; a leak
// report at exit would only say so.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

namespace {

namespace fs = std::filesystem;
using namespace orvix;

// The game folder as the library is told it: a name no real folder has, so
// that every path it builds comes back to the file cells below, which map
// the two settings files and nothing else.
constexpr std::u16string_view kVirtualExe = u"C:\\orvix-check\\game.exe";
constexpr std::string_view kVirtualFolder = "C:\\orvix-check\\";

constexpr usize kHostTextLimit = kConfigTextSize;
constexpr u32 kGenericWrite = 0x40000000u;
constexpr u32 kOpenExisting = 3;
const Handle kInvalidHandle = reinterpret_cast<Handle>(~uptr{0});

struct Options {
    fs::path folder = ".";
    std::optional<fs::path> orvix_toml;
    std::optional<fs::path> settings_toml;
    std::optional<fs::path> host_text;
    u16 mods = 1;
};

// --- What the cells see -----------------------------------------------------

using checker::Served;

struct Files {
    Served orvix_toml;
    Served settings_toml;
    // "mods\{mod}\settings.toml", as the library names it.
    std::string settings_relative;
};
Files g_files;

// One debugger-output call per log entry, kept whole.
std::vector<std::string> g_debug;

struct OpenFile {
    std::FILE* read = nullptr;  // null: a write that goes nowhere
    // What the library reads of it is kept for the checker's own look.
    Served* served = nullptr;
};

std::string narrow(const u16* wide) {
    std::string out;
    for (const u16* p = wide; *p != 0; ++p) {
        u32 c = *p;
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::FILE* open_for_reading(const fs::path& path) {
#if ORVIX_WINDOWS
    return _wfopen(path.c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

void* ORVIX_WINAPI cell_alloc(u64 size) { return std::malloc(size == 0 ? 1 : size); }
void ORVIX_WINAPI cell_free(void* block) { std::free(block); }
void* ORVIX_WINAPI cell_realloc(void* block, u64 size) { return std::realloc(block, size == 0 ? 1 : size); }

[[noreturn]] void ORVIX_WINAPI cell_abort() {
    // The fatal line went through the debugger output just before.
    for (const std::string& entry : g_debug) std::fputs(entry.c_str(), stderr);
    std::fputs("check-config: the library stopped on the error above\n", stderr);
    std::_Exit(2);
}

void* ORVIX_WINAPI cell_memcpy(void* d, const void* s, u64 n) { return std::memcpy(d, s, n); }
void* ORVIX_WINAPI cell_memmove(void* d, const void* s, u64 n) { return std::memmove(d, s, n); }
void* ORVIX_WINAPI cell_memset(void* d, int c, u64 n) { return std::memset(d, c, n); }
int ORVIX_WINAPI cell_memcmp(const void* a, const void* b, u64 n) { return std::memcmp(a, b, n); }
// Only the library's unwind data would name it, and nothing here unwinds.
[[noreturn]] void ORVIX_WINAPI cell_frame_handler() { cell_abort(); }

u32 ORVIX_WINAPI cell_thread_id() { return 1; }
void ORVIX_WINAPI cell_sleep(u32 ms) {
#if ORVIX_WINDOWS
    Sleep(ms);
#else
    usleep(ms * 1000u);
#endif
}

void ORVIX_WINAPI cell_lock(u64* word) {
    u64 expected = 0;
    while (!__atomic_compare_exchange_n(word, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) expected = 0;
}
void ORVIX_WINAPI cell_unlock(u64* word) { __atomic_store_n(word, 0, __ATOMIC_RELEASE); }

i32 ORVIX_WINAPI cell_perf_counter(i64* out) {
    *out = std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count();
    return 1;
}
i32 ORVIX_WINAPI cell_perf_frequency(i64* out) {
    *out = 1'000'000'000;
    return 1;
}

void ORVIX_WINAPI cell_debug_print(const char* text) { g_debug.emplace_back(text); }

Handle ORVIX_WINAPI cell_create_file(const u16* path, u32 access, u32, void*, u32 disposition, u32, Handle) {
    std::string full = narrow(path);
    std::string_view relative = full;
    if (relative.substr(0, kVirtualFolder.size()) == kVirtualFolder) relative.remove_prefix(kVirtualFolder.size());
    if ((access & kGenericWrite) != 0 || disposition != kOpenExisting) return new OpenFile{};
    Served* source = nullptr;
    if (relative == "orvix.toml") source = &g_files.orvix_toml;
    if (relative == g_files.settings_relative) source = &g_files.settings_toml;
    if (source == nullptr) return kInvalidHandle;
    std::error_code ec;
    if (fs::is_directory(source->path, ec)) return kInvalidHandle;
    std::FILE* f = open_for_reading(source->path);
    if (f == nullptr) return kInvalidHandle;
    source->opened = true;
    source->bytes.clear();
    return new OpenFile{f, source};
}

i32 ORVIX_WINAPI cell_read_file(Handle h, void* buffer, u32 count, u32* done, void*) {
    auto* file = static_cast<OpenFile*>(h);
    *done = 0;
    if (file->read == nullptr) return 0;
    usize n = std::fread(buffer, 1, count, file->read);
    *done = static_cast<u32>(n);
    file->served->bytes.append(static_cast<const char*>(buffer), n);
    return std::ferror(file->read) ? 0 : 1;
}

i32 ORVIX_WINAPI cell_write_file(Handle h, void*, u32 count, u32* done, void*) {
    auto* file = static_cast<OpenFile*>(h);
    *done = 0;
    if (file->read != nullptr) return 0;
    *done = count;
    return 1;
}

i32 ORVIX_WINAPI cell_flush_file(Handle) { return 1; }

i32 ORVIX_WINAPI cell_close_handle(Handle h) {
    auto* file = static_cast<OpenFile*>(h);
    if (file->read != nullptr) std::fclose(file->read);
    delete file;
    return 1;
}

u32 ORVIX_WINAPI cell_module_file_name(void*, u16* buffer, u32 capacity) {
    if (capacity <= kVirtualExe.size()) return capacity;
    std::memcpy(buffer, kVirtualExe.data(), kVirtualExe.size() * sizeof(u16));
    buffer[kVirtualExe.size()] = 0;
    return static_cast<u32>(kVirtualExe.size());
}

// Each slot of the link table points at a cell that holds the entry.
struct CellEntry {
    Cell at;
    void* entry;
};
const CellEntry kCells[] = {
    {Cell::alloc, reinterpret_cast<void*>(&cell_alloc)},
    {Cell::free, reinterpret_cast<void*>(&cell_free)},
    {Cell::realloc, reinterpret_cast<void*>(&cell_realloc)},
    {Cell::abort, reinterpret_cast<void*>(&cell_abort)},
    {Cell::memcpy, reinterpret_cast<void*>(&cell_memcpy)},
    {Cell::memmove, reinterpret_cast<void*>(&cell_memmove)},
    {Cell::memset, reinterpret_cast<void*>(&cell_memset)},
    {Cell::memcmp, reinterpret_cast<void*>(&cell_memcmp)},
    {Cell::frame_handler, reinterpret_cast<void*>(&cell_frame_handler)},
    {Cell::thread_id, reinterpret_cast<void*>(&cell_thread_id)},
    {Cell::sleep, reinterpret_cast<void*>(&cell_sleep)},
    {Cell::lock, reinterpret_cast<void*>(&cell_lock)},
    {Cell::unlock, reinterpret_cast<void*>(&cell_unlock)},
    {Cell::perf_counter, reinterpret_cast<void*>(&cell_perf_counter)},
    {Cell::perf_frequency, reinterpret_cast<void*>(&cell_perf_frequency)},
    {Cell::debug_print, reinterpret_cast<void*>(&cell_debug_print)},
    {Cell::create_file, reinterpret_cast<void*>(&cell_create_file)},
    {Cell::read_file, reinterpret_cast<void*>(&cell_read_file)},
    {Cell::write_file, reinterpret_cast<void*>(&cell_write_file)},
    {Cell::flush_file, reinterpret_cast<void*>(&cell_flush_file)},
    {Cell::close_handle, reinterpret_cast<void*>(&cell_close_handle)},
    {Cell::module_file_name, reinterpret_cast<void*>(&cell_module_file_name)},
};
void* g_cell_values[kCellCount];

void fill_link(const std::string& host_text, u16 mods) {
    HostLink& link = ORVIX_LINK;
    std::memcpy(link.magic, kLinkMagic, sizeof(link.magic));
    link.version = kLinkVersion;
    // No game: its image base stays 0, so nothing reaches for one.
    link.game_base = 0;
    link.game_handler = 0;
    link.game_timestamp = 0;
    link.mod_slot = static_cast<u32>(mods) << 16;
    for (const CellEntry& c : kCells) {
        usize slot = (static_cast<u32>(c.at) - kFirstCell) / 8;
        g_cell_values[slot] = c.entry;
        link.cells[slot] = &g_cell_values[slot];
    }
    std::memset(link.config_text, 0, sizeof(link.config_text));
    std::memcpy(link.config_text, host_text.data(), host_text.size());
    link.filled = 1;
}

// --- Reading the log back ---------------------------------------------------

// An entry's text: without the "orvix: " prefix, the time stamp and the line end.
std::string entry_text(std::string entry) {
    constexpr std::string_view prefix = "orvix: ";
    if (entry.rfind(prefix, 0) == 0) entry.erase(0, prefix.size());
    if (!entry.empty() && entry[0] == '[') {
        usize close = entry.find("] ");
        if (close != std::string::npos) entry.erase(0, close + 2);
    }
    if (entry.size() >= 2 && entry.compare(entry.size() - 2, 2, "\r\n") == 0) entry.resize(entry.size() - 2);
    return entry;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// --- Printing ---------------------------------------------------------------

std::string shown(const fs::path& path) {
    auto u8 = path.u8string();
    return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

void out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

std::string toml_string(std::string_view value) {
    std::string s = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') s.push_back('\\');
        if (c == '\n') {
            s += "\\n";
        } else if (c == '\t') {
            s += "\\t";
        } else {
            s.push_back(c);
        }
    }
    s.push_back('"');
    return s;
}

std::string text_of(const Text& t) { return std::string(t.view()); }
std::string boolean(bool b) { return b ? "true" : "false"; }
template <class T>
std::string shortest(T v) {
    return text_of(fmt::format("{}", v));
}

// A setting's line of the list, and where its value came from when more than
// one line gave it.
std::string with_source(std::string line, const std::vector<checker::Written>& written, const std::string& full) {
    if (std::optional<std::string> from = checker::where_from(written, full)) line += "  # from " + *from;
    return line;
}

// A section's settings as the runtime took them, in its table's order. A
// setting of any value has none of the runtime's to show.
template <class R, class Rows>
void print_section(const Rows& rows, const R& s, std::string_view section,
                   const std::vector<checker::Written>& written) {
    for (const auto& row : rows) {
        std::string key(row.key);
        std::string value;
        switch (row.kind) {
            case config::Kind::boolean: value = boolean(s.*row.place.flag); break;
            case config::Kind::integer: value = shortest(s.*row.place.whole); break;
            case config::Kind::number: value = shortest(s.*row.place.number); break;
            case config::Kind::chord: value = toml_string(text_of(buttons::chord_text(s.*row.place.mask))); break;
            case config::Kind::word:
                value = toml_string(config::word_name(row.words, static_cast<u64>(s.*row.place.word)));
                break;
            case config::Kind::text: {
                // The language setting: empty keeps the game's own.
                std::string_view text = (s.*row.place.text).view();
                value = toml_string(text.empty() ? "auto" : text);
                break;
            }
            case config::Kind::any: continue;
        }
        out(with_source(key + " = " + value, written, std::string(section) + "." + key));
    }
}

void print_runtime_settings(const runtime::StartupSettings& s, std::optional<std::string_view> language,
                            const std::vector<checker::Written>& written) {
    out("[orvix]");
    print_section(runtime::kOrvixSettings, s, "orvix", written);
    // Not the runtime's: the translations read it themselves.
    if (language) out(with_source("language = " + toml_string(*language), written, "orvix.language"));
    out("");
    out("[speech]");
    print_section(speech::kSpeechSettings, s.speech, "speech", written);
}

void print_keys(const runtime::Registry& registry, const std::vector<checker::Written>& written) {
    out("[keys]");
    for (usize i = 0; i < registry.size(); ++i) {
        const keys::Binding& bound = registry.hotkeys()[i].binding;
        std::string value = bound.unbound() ? "none" : text_of(keys::binding_text(bound));
        std::string name(registry.at(static_cast<u32>(i)).name.view());
        out(with_source(name + " = " + toml_string(value), written, "keys." + name));
    }
}

void print_camera_settings(runtime::Runtime& rt, const std::vector<checker::Written>& written) {
    // The camera's keys and the text each would be saved as, in the order
    // it saves them, with what it made of a value it did not take as written.
    freecam::CameraSettings now;
    now.read(rt.store);

    out("[mod]");
    for (const freecam::CameraRow& row : freecam::kCameraSettings) {
        std::string line = std::string(row.key) + " = " + toml_string(freecam::saved_text(now, row).view());
        std::string full = "mod." + std::string(row.key);
        if (std::optional<std::string_view> value = rt.store.look_up(row.key)) {
            if (std::optional<std::string> fault = checker::camera_fault(row, *value)) {
                line += "  # written " + toml_string(*value) + ": " + *fault;
                if (std::optional<std::string> from = checker::where_from(written, full)) line += "; from " + *from;
                out(line);
                continue;
            }
        }
        out(with_source(line, written, full));
    }
}

// --- The command line -------------------------------------------------------

constexpr std::string_view kUsage =
    "usage: check-config [GAME_FOLDER] [--orvix-toml FILE] [--settings-toml FILE] [--host-text FILE] [--mods N]\n"
    "\n"
    "Reads GAME_FOLDER\\orvix.toml and GAME_FOLDER\\mods\\orvix-free-camera\\settings.toml (or the files given)\n"
    "the way the mod does when the game starts, and prints every problem with them, each with its file and\n"
    "line: the `config:` lines its log would get, and what the log says nothing of (a [mod] value the camera\n"
    "does not take as written, a key given twice, a value the saved settings override, a language that\n"
    "names none, bytes that are not UTF-8, a file that is there but not read). Then the settings it would\n"
    "start with. It opens no other file and writes none: the player's orvix.log stays.\n"
    "\n"
    "  GAME_FOLDER         the folder of the game's executable (default: the current folder)\n"
    "  --orvix-toml FILE   read FILE as orvix.toml\n"
    "  --settings-toml FILE  read FILE as the mod's saved settings.toml\n"
    "  --host-text FILE    the configuration text the Host hands over (at most 4096 bytes)\n"
    "  --mods N            how many framework mods the Host loads (default 1)\n"
    "\n"
    "Exit status: 0 without a problem, 1 with one, 2 for a wrong command line or folder.\n";

[[noreturn]] void usage_error(const std::string& why) {
    std::fprintf(stderr, "check-config: %s\n\n%.*s", why.c_str(), static_cast<int>(kUsage.size()), kUsage.data());
    std::exit(2);
}

Options parse(const std::vector<fs::path>& args) {
    Options o;
    bool folder_given = false;
    for (usize i = 0; i < args.size(); ++i) {
        std::string a = shown(args[i]);
        auto value = [&]() -> fs::path {
            if (i + 1 >= args.size()) usage_error(a + " needs a value");
            return args[++i];
        };
        if (a == "-h" || a == "--help") {
            std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
            std::exit(0);
        } else if (a == "--orvix-toml") {
            o.orvix_toml = value();
        } else if (a == "--settings-toml") {
            o.settings_toml = value();
        } else if (a == "--host-text") {
            o.host_text = value();
        } else if (a == "--mods") {
            std::string n = shown(value());
            std::optional<u64> count = config::read_u64(n);
            if (!count || *count < 1 || *count > 0xFFFF) usage_error("--mods takes a number from 1 to 65535");
            o.mods = static_cast<u16>(*count);
        } else if (starts_with(a, "-")) {
            usage_error("unknown option " + a);
        } else if (folder_given) {
            usage_error("one game folder at most");
        } else {
            o.folder = args[i];
            folder_given = true;
        }
    }
    return o;
}

std::string read_host_text(const fs::path& path) {
    std::FILE* f = open_for_reading(path);
    if (f == nullptr) usage_error("can't read " + shown(path));
    std::string text(kHostTextLimit, '\0');
    usize n = std::fread(text.data(), 1, text.size(), f);
    std::fclose(f);
    text.resize(n);
    // The Host's text ends at its first NUL, as the link table holds it.
    usize nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    return text;
}

std::string problems_line(usize count) {
    if (count == 0) return "# No problems: the mod takes every setting as written.";
    return "# " + std::to_string(count) + (count == 1 ? " problem" : " problems") +
           " with these settings (the game's log shows only the `config:` lines among them):";
}

int run(const std::vector<fs::path>& args) {
    Options o = parse(args);
    std::error_code ec;
    if (!fs::is_directory(o.folder, ec)) usage_error(shown(o.folder) + " is not a folder");
    std::optional<std::string> host_text;
    if (o.host_text) host_text = read_host_text(*o.host_text);

    const runtime::ModIdentity& id = runtime::this_mod().identity;
    std::string mod_name(id.name);
    g_files.orvix_toml.path = o.orvix_toml ? *o.orvix_toml : o.folder / "orvix.toml";
    g_files.settings_toml.path =
        o.settings_toml ? *o.settings_toml : o.folder / "mods" / mod_name / "settings.toml";
    g_files.settings_relative = "mods\\" + mod_name + "\\settings.toml";

    fill_link(host_text.value_or(std::string()), o.mods);
    orvix_early_init();

    std::vector<std::string> lines;
    for (std::string& entry : g_debug) lines.push_back(entry_text(std::move(entry)));
    g_debug.clear();

    // The warnings come in one block after the "mod:" line; the summary and
    // the saved-settings count before it are reports, not warnings.
    std::vector<std::string> warnings;
    std::optional<std::string> summary;
    std::optional<std::string> saved;
    std::optional<std::string> language;
    bool after_mod_line = false;
    bool disabled = false;
    for (const std::string& l : lines) {
        if (starts_with(l, "mod: ")) after_mod_line = true;
        if (starts_with(l, "orvix.enabled = false")) disabled = true;
        if (starts_with(l, "language: ")) language = l;
        if (!starts_with(l, "config: ")) continue;
        if (after_mod_line) {
            warnings.push_back(l);
        } else if (starts_with(l, "config: embedded ")) {
            summary = l;
        } else {
            saved = l;
        }
    }
    bool orvix_read = summary && summary->size() >= 5 && summary->compare(summary->size() - 5, 5, " read") == 0;
    const fs::path& orvix_path = g_files.orvix_toml.path;
    const fs::path& saved_path = g_files.settings_toml.path;

    runtime::Runtime* rt = runtime::running();
    if (disabled || rt == nullptr) {
        // Switched off on purpose: nothing else of the settings is read.
        out("# No problems: orvix.enabled = false switches the mod off, and it reads no other setting.");
        out((orvix_read ? "# orvix.toml: read from " : "# orvix.toml: not found at ") + shown(orvix_path));
        if (o.host_text) out("# the Host's text: " + std::to_string(host_text->size()) + " bytes");
        out("# orvix.enabled = false: the mod does not run, and the log gets no `config:` warning and no");
        out("# saved setting. Only the start of the log is written:");
        for (const std::string& l : lines) out("#   " + l);
        return 0;
    }

    checker::Findings found = checker::find(checker::Inputs{host_text, g_files.orvix_toml, orvix_read,
                                                            g_files.settings_toml, warnings, *rt, o.mods});

    out(problems_line(found.problems.size()));
    for (const checker::Finding& p : found.problems) {
        out(p.head);
        for (const std::string& d : p.details) out("  " + d);
    }
    for (const std::string& n : found.notes) out("# note: " + n);

    if (orvix_read) {
        out("# orvix.toml: read from " + shown(orvix_path));
    } else if (fs::exists(orvix_path, ec)) {
        out("# orvix.toml: not read at " + shown(orvix_path));
    } else {
        out("# orvix.toml: not found at " + shown(orvix_path));
    }
    if (o.host_text) out("# the Host's text: " + std::to_string(host_text->size()) + " bytes");

    if (saved) {
        // "config: N saved setting(s) read from ..."
        std::string count = saved->substr(8, saved->find(" read from ") - 8);
        out("# " + g_files.settings_relative + ": " + count + " read from " + shown(saved_path));
    } else if (g_files.settings_toml.opened && g_files.settings_toml.bytes.size() <= sys::kModFileLimit) {
        out("# " + g_files.settings_relative + ": read from " + shown(saved_path) + ", no saved setting in it");
    } else if (fs::exists(saved_path, ec)) {
        out("# " + g_files.settings_relative + ": not read at " + shown(saved_path));
    } else {
        out("# " + g_files.settings_relative + ": not found at " + shown(saved_path));
    }
    if (language) out("# " + *language);

    out("");
    out("# The settings the mod starts with:");
    print_runtime_settings(rt->settings, config::last_value(rt->store.entries().span(), "orvix.language"),
                           found.written);
    out("");
    print_keys(rt->registry, found.written);
    out("");
    print_camera_settings(*rt, found.written);
    std::fflush(stdout);
    return found.problems.empty() ? 0 : 1;
}

}  // namespace

#if ORVIX_WINDOWS
int wmain(int argc, wchar_t** argv) {
    // The lines are UTF-8, as the log is.
    SetConsoleOutputCP(CP_UTF8);
    std::vector<fs::path> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return run(args);
}
#else
int main(int argc, char** argv) {
    std::vector<fs::path> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return run(args);
}
#endif
