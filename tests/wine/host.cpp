// The Wine test Host. One scenario per process, so every scenario meets a
// freshly mapped copy of the library:
//   orvix_wine_host.exe <library> <scenario>
// Each check prints a line; the last line counts them, and the exit code is
// non-zero when any failed.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/wine/probe.h"
#include "tests/wine/rig.h"

extern "C" {
// C linkage keeps this name plain. It holds what the probe's handler saw on its latest call, and
// probe_call compares that with the values it sent. The zero start matters: unfilled_table expects
// `calls` to be exactly 100 after its hundred calls.
wine_rig::ProbeSeen orvix_probe_seen{};
}

namespace wine_rig {

// The mod's settings saved through the game's file imports (storage_save.cpp).
int storage_save(Rig& rig, Checks& checks);
int storage_save_no_mods(Rig& rig, Checks& checks);
int storage_save_long_folder(Rig& rig, Checks& checks);
// The bus region, an Action queued through the slot's entry function, and a
// second copy taking the slot over (bus.cpp).
int bus_region(Rig& rig, Checks& checks);
int bus_queue_action(Rig& rig, Checks& checks);
int bus_reload(Rig& rig, Checks& checks);
// Every embedded file found by its name (embedded.cpp).
int embedded_lookup(Rig& rig, Checks& checks);

namespace {

// ---------------------------------------------------------------------------
// Game handlers typed like the game's: four integer and four double
// arguments, in both orders, so that between them every integer and vector
// argument register and four stack arguments carry a value of their own.

using HandlerA = uint64_t (*)(uint64_t, double, uint64_t, double, uint64_t, double, uint64_t, double);
using HandlerB = uint64_t (*)(double, uint64_t, double, uint64_t, double, uint64_t, double, uint64_t);

// What a typed handler received. The integers and doubles are stored by their rank within their
// own kind, not by argument position, so typed_call can compare both orders with one loop.
struct TypedSeen {
    char order = 0;
    uint64_t ints[4] = {};
    double reals[4] = {};
    uint64_t calls = 0;
};
// Holds the latest call, except that `calls` runs on across both handlers. typed_call therefore
// looks at how much it grew, never at its absolute value.
TypedSeen g_typed;

// The result depends on the arguments and on the running call count, so two calls with equal
// arguments still answer differently. A stale or made-up return value would not match what
// typed_call works out again from the same record.
uint64_t answer_for(const TypedSeen& s) {
    return 0xA5A5'0000'0000'0000ull ^ (s.ints[0] * 31 + s.ints[3]) ^ s.calls;
}

// In the Windows x64 convention the first four positions pick the registers: here rcx, xmm1, r8
// and xmm3, with i2, r2, i3 and r3 on the stack.
uint64_t handler_a(uint64_t i0, double r0, uint64_t i1, double r1, uint64_t i2, double r2, uint64_t i3,
                   double r3) {
    // The new record is built in full before it is assigned, so `g_typed.calls + 1` still reads
    // the old count.
    g_typed = TypedSeen{'A', {i0, i1, i2, i3}, {r0, r1, r2, r3}, g_typed.calls + 1};
    return answer_for(g_typed);
}

// The mirror of handler_a: the first four arguments travel in xmm0, rdx, xmm2 and r9, the
// registers that the other order leaves without a value.
uint64_t handler_b(double r0, uint64_t i0, double r1, uint64_t i1, double r2, uint64_t i2, double r3,
                   uint64_t i3) {
    g_typed = TypedSeen{'B', {i0, i1, i2, i3}, {r0, r1, r2, r3}, g_typed.calls + 1};
    return answer_for(g_typed);
}

// One overload per signature: the compiler checks a handler's type here, before the address
// becomes a plain integer for the link table.
uint64_t handler_address(HandlerA f) { return reinterpret_cast<uint64_t>(f); }
uint64_t handler_address(HandlerB f) { return reinterpret_cast<uint64_t>(f); }

// Calls the hook as the game calls its handler, with values unique to `round`,
// and checks that the handler got them all and that its result came back.
void typed_call(Rig& rig, Checks& checks, char order, uint64_t round, const std::string& what) {
    uint64_t ints[4];
    double reals[4];
    for (int i = 0; i < 4; ++i) {
        // The top hex digit names the position and the low digits the round, so a swapped argument
        // and one left from an earlier call both show up. Round 1 gives 0x1000000000000101 for i =
        // 0 and 0x4000000000000104 for i = 3.
        ints[i] = 0x1000'0000'0000'0000ull * (i + 1) + round * 0x101 + i;
        // Values with a fraction that also differ by position and round: round 1 gives about
        // 1024.50125 for i = 0 and 1017.5025 for i = 1.
        reals[i] = (i + 1) * 1.25e-3 + static_cast<double>(round) * 1024.5 - 7.0 * i;
    }
    // Set anew for each call, before the hook runs. A hook that went on using an address from an
    // earlier call would reach the wrong handler after a change of order, and the `order` check
    // below would report it.
    rig.lib().link->game_handler =
        order == 'A' ? handler_address(HandlerA(handler_a)) : handler_address(HandlerB(handler_b));
    uint64_t calls_before = g_typed.calls;
    uint64_t result;
    // The hook is called through the same signature as the handler behind it. With the other one
    // the compiler would load different registers, and the comparison would mean nothing.
    if (order == 'A') {
        auto hook = reinterpret_cast<HandlerA>(rig.lib().input_hook);
        result = hook(ints[0], reals[0], ints[1], reals[1], ints[2], reals[2], ints[3], reals[3]);
    } else {
        auto hook = reinterpret_cast<HandlerB>(rig.lib().input_hook);
        result = hook(reals[0], ints[0], reals[1], ints[1], reals[2], ints[2], reals[3], ints[3]);
    }
    // Collects every mismatch rather than stopping at the first, so one failed check shows the
    // whole pattern, such as two arguments swapped.
    std::string wrong;
    if (g_typed.calls != calls_before + 1)
        wrong += " handler ran " + std::to_string(g_typed.calls - calls_before) + " times;";
    if (g_typed.order != order) wrong += " the other handler ran;";
    for (int i = 0; i < 4; ++i) {
        if (g_typed.ints[i] != ints[i])
            wrong +=
                " integer " + std::to_string(i) + " " + hex(g_typed.ints[i]) + " != " + hex(ints[i]) + ";";
        // Compares bits, not values: a double that went through a lossy conversion on the way is
        // caught, and no tolerance is needed.
        if (std::memcmp(&g_typed.reals[i], &reals[i], sizeof(double)) != 0)
            wrong += " double " + std::to_string(i) + " " + std::to_string(g_typed.reals[i]) +
                     " != " + std::to_string(reals[i]) + ";";
    }
    // The expected result comes from the handler's own record, call count included, so it is right
    // only if the hook passed back the value of this very call.
    if (result != answer_for(g_typed)) wrong += " returned " + hex(result) + ";";
    checks.check(
        wrong.empty(),
        what + " (order " + order + "): all eight arguments reach the game handler, its result comes back",
        wrong);
}

// ---------------------------------------------------------------------------
// The register probe.

uint64_t mix(uint64_t x) {
    // Adding a constant, xoring with a right shift and multiplying by an odd number can each be
    // undone in 64 bits. Different inputs therefore give different outputs, and no two seeds share
    // a probe value.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

ProbeIn probe_values(uint64_t round) {
    ProbeIn in{};
    // Rounds start 1000 seeds apart, round 2 at 2000 for example. A round draws far fewer values
    // than that, so a register left over from the previous round cannot pass for a fresh one.
    uint64_t seed = round * 1000;
    auto next = [&] { return mix(seed++); };
    for (auto& v : in.gp) v = next();
    for (auto& v : in.stack) v = next();
    // The comma operator runs the two draws left to right, so a round number always yields the
    // same values and a failure can be repeated.
    for (auto& x : in.xmm) x[0] = next(), x[1] = next();
    for (auto& v : in.nonvolatile) v = next();
    for (auto& x : in.xmm_nonvolatile) x[0] = next(), x[1] = next();
    return in;
}

// One hook call through the probe; returns what was wrong, empty when all
// was right.
std::string probe_call(Rig& rig, uint64_t round) {
    static const char* const gp_names[4] = {"rcx", "rdx", "r8", "r9"};
    static const char* const nonvolatile_names[8] = {"rbx", "rbp", "rsi", "rdi", "r12", "r13", "r14", "r15"};
    ProbeIn in = probe_values(round);
    ProbeOut out{};
    // Has to be set before the call, since the result that comes back is compared with it. It
    // changes with the round, so a leftover rax from the call before does not match.
    orvix_probe_seen.answer = mix(round ^ 0xF00D);
    uint64_t calls_before = orvix_probe_seen.calls;
    orvix_probe_call(rig.lib().input_hook, &in, &out);

    std::string wrong;
    const ProbeSeen& seen = orvix_probe_seen;
    // A difference, because the record lives for the whole process. A count of 0 means the hook
    // swallowed the call, and 2 that it forwarded it twice.
    if (seen.calls != calls_before + 1)
        wrong += " handler ran " + std::to_string(seen.calls - calls_before) + " times;";
    for (int i = 0; i < 4; ++i) {
        if (seen.gp[i] != in.gp[i]) wrong += std::string(" ") + gp_names[i] + " changed;";
        if (seen.stack[i] != in.stack[i]) wrong += " stack argument " + std::to_string(i + 5) + " changed;";
        // The game passes doubles: the low half is what it reads.
        if (seen.xmm[i][0] != in.xmm[i][0]) wrong += " xmm" + std::to_string(i) + " changed;";
    }
    // The handler finds its stack arguments relative to rsp: on entry the fifth lies at rsp +
    // 0x28, past the return address and the 32 bytes of shadow space. If the hook left a frame of
    // its own in between, the handler would read the wrong slots.
    if (seen.rsp != out.expected_rsp)
        wrong +=
            " handler ran with rsp " + hex(seen.rsp) + ", not the caller's " + hex(out.expected_rsp) + ";";
    // The convention obliges a callee to restore these eight registers. The game's code may keep
    // live values in them across the call, so a lost one would do damage far from the hook.
    for (int i = 0; i < 8; ++i)
        if (out.nonvolatile[i] != in.nonvolatile[i])
            wrong += std::string(" ") + nonvolatile_names[i] + " not kept;";
    // xmm6 to xmm15 are non-volatile over their full 16 bytes, hence the whole-register comparison
    // here, unlike the argument registers above where the low half is enough.
    for (int i = 0; i < 10; ++i)
        if (std::memcmp(out.xmm_nonvolatile[i], in.xmm_nonvolatile[i], 16) != 0)
            wrong += " xmm" + std::to_string(i + 6) + " not kept;";
    if (out.result != seen.answer)
        wrong += " returned " + hex(out.result) + " instead of the handler's result;";
    return wrong;
}

// ---------------------------------------------------------------------------
// Log helpers.

struct LogLine {
    // Stays false for a line that does not fit the shape. `ms` is then 0 and `text` empty, so
    // searching for a non-empty text skips such a line.
    bool well_formed = false;
    uint64_t ms = 0;
    std::string text;
};

// "[" six columns of right-aligned seconds "." three digits of milliseconds
// "] " and the text.
LogLine parse_log_line(const std::string& line) {
    static const std::regex shape(R"(^\[( {0,5}\d+)\.(\d{3})\] (.*)$)");
    LogLine out;
    std::smatch m;
    if (!std::regex_match(line, m, shape)) return out;
    // The pattern alone would accept fewer or more columns, such as "[12.345] x", so the width is
    // checked here. "[    12.345] unloaded" has four spaces and two digits, six columns in all,
    // and passes.
    if (m[1].length() != 6) return out;
    out.well_formed = true;
    // stoull skips the leading spaces. "    12" and "345" give 12 * 1000 + 345 = 12345 ms.
    out.ms = std::stoull(m[1].str()) * 1000 + std::stoull(m[2].str());
    out.text = m[3].str();
    return out;
}

// Malformed lines keep their place in the result, so an index here is also the index in what
// split_lines returns for the same text; filled_table relies on that to quote the raw line.
// `complete` is dropped here, and a caller that needs it splits the text itself.
std::vector<LogLine> parse_log(const std::string& text) {
    bool complete = false;
    std::vector<LogLine> lines;
    for (const std::string& l : split_lines(text, complete)) lines.push_back(parse_log_line(l));
    return lines;
}

// Index of the first line whose whole text is equal, or -1. The signed type lets callers compare
// positions directly: with -1 for a missing line, `running_at > early_at` fails once the early
// line was found.
ptrdiff_t find_line(const std::vector<LogLine>& lines, const std::string& text) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].text == text) return static_cast<ptrdiff_t>(i);
    return -1;
}

// Adds the comparison's result, 0 or 1, per line. Used where a line must appear exactly once,
// which find_line cannot tell.
size_t count_lines(const std::vector<LogLine>& lines, const std::string& text) {
    size_t n = 0;
    for (const LogLine& l : lines) n += l.text == text;
    return n;
}

std::string quote(const std::string& s) { return "\"" + s + "\""; }

// The wildcard search also returns "." and "..", so finding entries does not yet mean the folder
// holds something. A search that cannot be opened counts as empty.
bool folder_is_empty(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return true;
    bool empty = true;
    do {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") empty = false;
    } while (FindNextFileW(h, &data));
    FindClose(h);
    return empty;
}

// Compared with the log as a whole line, so it has to agree with the library's wording to the
// letter. If that message changes, change it here too.
const std::string kEarlyLine =
    "registered early, before the game's UI loads; actions run on the first cheat-input call's thread";

// The thread id is part of the compared text, so a match also proves which thread took over.
std::string now_running_line(DWORD thread) {
    return "actions now run on thread " + std::to_string(thread) + " (the previous one stopped calling)";
}

// The byte strings that are not UTF-8, with the length the caller gives.
struct Bytes {
    // Passed on together with `length` and not as a terminated string, which is what makes the
    // null and past-the-end cases possible.
    const char* data;
    uint64_t length;
    const char* label;
};
// With each of these, queue_action must answer -4 whatever state the library is in: the bytes are
// checked before it looks at whether anything was started.
const Bytes kNotUtf8[] = {
    {"\xC3\x28", 2, "C3 28 (bad continuation)"},
    {"\xFF", 1, "a lone FF"},
    {"ab\xE2\x82", 4, "a sequence cut short at the end"},
    {"\xC0\xAF", 2, "an overlong slash"},
    {"\xED\xA0\x80", 3, "a UTF-16 surrogate"},
    {nullptr, 3, "null with a length"},
};
// These pass the UTF-8 check, so the answer tells the library's state instead. The last one has a
// bad byte at index 4 but a length of 4: reading on to the terminator would turn its result into
// -4.
const Bytes kUtf8[] = {
    {"nope", 4, "nope"},
    {nullptr, 0, "null with length 0"},
    {"caf\xC3\xA9", 5, "caf\xC3\xA9"},
    {"nope\xFF", 4, "nope and a byte past the length"},
};

// Every case in `cases` gives `expected`; the failures are listed.
void check_queue(Checks& checks, QueueAction queue, const Bytes* cases, size_t n, int32_t expected,
                 const std::string& what) {
    // Goes through all cases even after a failure and reports them as a single check, with the
    // label and actual result of those that differ.
    std::string wrong;
    for (size_t i = 0; i < n; ++i) {
        int32_t r = queue(cases[i].data, cases[i].length);
        if (r != expected) wrong += std::string(" ") + cases[i].label + " gave " + std::to_string(r) + ";";
    }
    checks.check(wrong.empty(), what, wrong);
}

// Takes the array by reference so that N comes from its type, and a table can grow without a count
// to keep in step. The extra argument in the inner call selects the pointer version above.
template <size_t N>
void check_queue(Checks& checks, QueueAction queue, const Bytes (&cases)[N], int32_t expected,
                 const std::string& what) {
    check_queue(checks, queue, cases, N, expected, what);
}

// ---------------------------------------------------------------------------
// Scenarios.

int loads(Rig& rig, Checks& checks) {
    std::string missing;
    std::string wrong_memory;
    for (const char* name : kExportNames) {
        void* p = reinterpret_cast<void*>(GetProcAddress(rig.lib().module, name));
        if (p == nullptr) {
            missing += std::string(" ") + name;
            continue;
        }
        MEMORY_BASIC_INFORMATION info{};
        VirtualQuery(p, &info, sizeof(info));
        // These three names are data and must be writable; the other exports are code and must be
        // executable. GetProcAddress looks the same for both, so the kind has to be told by name.
        bool data = std::strcmp(name, "ORVIX_LINK") == 0 || std::strcmp(name, "ORVIX_GAME_TABLE") == 0 ||
                    std::strcmp(name, "_fltused") == 0;
        // A writable image page reports as write-copy until it is first written and as read-write
        // afterwards, so either protection is accepted.
        DWORD want =
            data ? (PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)
                 : (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY);
        // An AllocationBase other than the module means that the export resolved into a different
        // library, for example through a forwarded export.
        if (info.AllocationBase != rig.lib().module || (info.Protect & want) == 0)
            wrong_memory += std::string(" ") + name + " (protection " + hex(info.Protect) + ")";
    }
    checks.check(missing.empty(), "all thirteen exports resolve with GetProcAddress", "missing:" + missing);
    checks.check(wrong_memory.empty(),
                 "functions sit in the library's executable pages, its three data exports in writable ones",
                 wrong_memory);

    const HostLink& link = *rig.lib().link;
    // Starts from all zeros and sets just the magic and version, so comparing the whole struct
    // also proves that the remaining fields are zero. This must run before the rig writes into the
    // table.
    HostLink fresh{};
    std::memcpy(fresh.magic, "ORVXLNK1", 8);
    fresh.version = 2;
    checks.check(std::memcmp(&link, &fresh, sizeof(HostLink)) == 0,
                 "the link table as mapped: magic, version 2, and nothing else set");
    checks.check(*rig.lib().game_table == nullptr, "the Game table slot starts null");
    return checks.finish();
}

int queue_before_start(Rig& rig, Checks& checks) {
    QueueAction queue = rig.lib().queue_action;
    check_queue(checks, queue, kNotUtf8, -4, "bytes that are not UTF-8 give -4 with the table not filled");
    check_queue(checks, queue, kUtf8, -3, "a valid name gives -3 with the table not filled");

    // The same two tables are tried again with the table filled. The answers must not change,
    // which shows that -3 depends on start-up having run and not merely on the table being ready.
    rig.fill_cells(handler_address(HandlerA(handler_a)));
    rig.set_filled(1);
    check_queue(checks, queue, kNotUtf8, -4, "bytes that are not UTF-8 give -4 with the table filled");
    check_queue(checks, queue, kUtf8, -3, "a valid name gives -3 with the table filled but nothing started");
    checks.check(all_cell_calls() == 0, "no cell was called before any start-up",
                 std::to_string(all_cell_calls()) + " calls");
    checks.check(!rig.log_exists(), "no log before any start-up");
    return checks.finish();
}

int hook_args(Rig& rig, Checks& checks) {
    // typed_call puts its own handler into the link table before each call, so none is given here.
    rig.fill_cells(0);
    rig.add_game_table();
    rig.set_filled(1);

    // No early_init comes first, so this call has to do the whole start-up and still deliver its
    // own arguments. The log is read before any further call.
    typed_call(rig, checks, 'A', 1, "first call, start-up inside it");
    std::vector<LogLine> lines = parse_log(rig.read_log());
    std::string home = "running actions on thread " + std::to_string(GetCurrentThreadId()) +
                       " (the thread of the first cheat-input call)";
    checks.check(find_line(lines, home) >= 0, "start-up ran inside the first call, on this thread",
                 "no line " + quote(home));

    std::string no_tick;
    // Even rounds use order B and odd ones order A. Round 1 was A, so the handler changes with
    // every tick.
    for (uint64_t round = 2; round <= 7; ++round) {
        uint64_t clock_before = cell_calls(Cell::perf_counter);
        typed_call(rig, checks, round % 2 == 0 ? 'B' : 'A', round, "tick " + std::to_string(round - 1));
        // An unchanged clock count means the hook forwarded the call without running a tick. Any
        // growth will do; the number of reads is not fixed.
        if (cell_calls(Cell::perf_counter) == clock_before) no_tick += " " + std::to_string(round - 1);
    }
    checks.check(no_tick.empty(), "every later call ran a tick (it read the clock)",
                 "no clock read in tick" + no_tick);
    return checks.finish();
}

int hook_registers(Rig& rig, Checks& checks) {
    // The probe's handler goes in directly, because probe_call, unlike typed_call, does not set
    // the game handler.
    rig.fill_cells(reinterpret_cast<uint64_t>(&orvix_probe_handler));
    rig.add_game_table();
    rig.set_filled(1);
    std::string wrong = probe_call(rig, 1);
    checks.check(wrong.empty(),
                 "first call, start-up inside it: argument registers, stack arguments, the stack "
                 "pointer and every non-volatile register as the game left them",
                 wrong);
    checks.check(rig.log_exists(), "start-up ran inside the first call (the log exists)");
    for (uint64_t round = 2; round <= 5; ++round) {
        wrong = probe_call(rig, round);
        checks.check(wrong.empty(),
                     "tick " + std::to_string(round - 1) + ": every register as the game left it", wrong);
    }
    return checks.finish();
}

int unfilled_table(Rig& rig, Checks& checks) {
    const Library& lib = rig.lib();
    rig.fill_cells(reinterpret_cast<uint64_t>(&orvix_probe_handler));
    HostLink before;
    // Copied after fill_cells, so what the rig wrote is part of the baseline and a later
    // difference comes from the library.
    std::memcpy(&before, lib.link, sizeof(HostLink));

    std::string wrong;
    int bad_calls = 0;
    for (uint64_t round = 1; round <= 100; ++round) {
        std::string w = probe_call(rig, round);
        // Counts all the bad calls but describes the first three, which keeps the report short
        // when the same fault repeats a hundred times.
        if (!w.empty() && bad_calls++ < 3) wrong += " call " + std::to_string(round) + ":" + w;
    }
    checks.check(bad_calls == 0 && orvix_probe_seen.calls == 100,
                 "100 calls: the game handler ran every time with every register as the game left it",
                 std::to_string(bad_calls) + " bad;" + wrong);
    // Early init is tried after the hook calls and must stay just as quiet: no cell call, no
    // print, no file.
    lib.early_init();
    checks.check(
        all_cell_calls() == 0, "no cell was called, the debug print cell included",
        std::to_string(all_cell_calls()) + " calls, " + std::to_string(rig.debug_lines().size()) + " prints");
    checks.check(folder_is_empty(rig.folder()), "nothing appeared in the game folder (no orvix.log)");
    checks.check(lib.queue_action("nope", 4) == -3, "queue_action gives -3: the Host is unavailable");
    checks.check(lib.unload() == 1, "unload gives 1: nothing to unload");
    checks.check(std::memcmp(&before, lib.link, sizeof(HostLink)) == 0,
                 "the library left the link table as it was");

    // A Host that fills the table only now finds the library given up: the
    // first call already decided it could not start.
    rig.set_filled(1);
    // Round 101 continues the numbering, so its values differ from those of the hundred calls
    // before.
    wrong = probe_call(rig, 101);
    checks.check(wrong.empty(), "after a late fill the hook still reaches the game handler", wrong);
    // The answer moves from -3 to -2 across the late fill: no Host at first, then a filled table
    // with a library that stays inactive.
    int32_t queued = lib.queue_action("nope", 4);
    checks.check(queued == -2, "after a late fill queue_action gives -2 (inactive)",
                 "got " + std::to_string(queued));
    checks.check(folder_is_empty(rig.folder()) && rig.debug_lines().empty(),
                 "after a late fill nothing is logged");
    return checks.finish();
}

int filled_table(Rig& rig, Checks& checks) {
    const Library& lib = rig.lib();
    rig.fill_cells(0);
    rig.add_game_table();
    rig.set_filled(1);

    lib.early_init();
    checks.check(rig.log_exists(), "early init creates orvix.log in the game folder");
    std::vector<LogLine> early = parse_log(rig.read_log());
    // The line expected when the hook takes over from early init. It is looked for twice: it must
    // be absent now and present once after the hook calls.
    const std::string running = now_running_line(GetCurrentThreadId());
    checks.check(find_line(early, kEarlyLine) >= 0 && find_line(early, running) < 0,
                 "after early init: the early-registration line, no thread yet");

    for (uint64_t round = 1; round <= 3; ++round)
        typed_call(rig, checks, 'A', round, "call " + std::to_string(round) + " after early init");

    std::string text = rig.read_log();
    bool complete = false;
    std::vector<std::string> raw = split_lines(text, complete);
    std::vector<LogLine> lines = parse_log(text);
    checks.check(complete && !raw.empty(), "every log line ends with \\r\\n");
    std::string malformed;
    bool ordered = true;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].well_formed) malformed += " " + quote(raw[i]);
        // Equal stamps are fine, as several lines can fall into one millisecond. A malformed line
        // has ms 0, so it can fail this check as well.
        if (i > 0 && lines[i].ms < lines[i - 1].ms) ordered = false;
    }
    checks.check(malformed.empty(), "every line starts with [ssssss.mmm] (six columns, right-aligned)",
                 malformed);
    checks.check(ordered, "the time stamps never go back");
    checks.check(!lines.empty() && lines[0].text == kBanner, "the first line is the banner",
                 lines.empty() ? "empty log" : quote(lines[0].text));
    ptrdiff_t early_at = find_line(lines, kEarlyLine);
    ptrdiff_t running_at = find_line(lines, running);
    // The takeover line must come after the early line and appear once although three calls were
    // made, so the second and third did not announce it again.
    checks.check(early_at >= 0 && running_at > early_at && count_lines(lines, running) == 1,
                 "the first hook call takes over as the actions' thread, once",
                 "early line at " + std::to_string(early_at) + ", " + quote(running) + " at " +
                     std::to_string(running_at));

    std::vector<std::string> debug = rig.debug_lines();
    bool mirrored = debug.size() == raw.size();
    // Both sides are compared in order, one print per line, with the \r\n that splitting took off
    // put back. The counts were compared first, so `debug[i]` stays within range.
    for (size_t i = 0; mirrored && i < raw.size(); ++i) mirrored = debug[i] == "orvix: " + raw[i] + "\r\n";
    checks.check(mirrored, "every log line also went to the debug print cell, prefixed \"orvix: \"",
                 std::to_string(debug.size()) + " prints for " + std::to_string(raw.size()) + " lines");

    checks.check(lib.queue_action("nope", 4) == -1, "queue_action of a name no Action has gives -1");
    checks.check(lib.queue_action("\xC3\x28", 2) == -4, "queue_action of bytes that are not UTF-8 gives -4");

    int32_t first = lib.unload();
    checks.check(first == 0, "unload gives 0", "got " + std::to_string(first));
    // Kept as the reference for the end of the scenario: the full text must still be the same
    // after another hook call and another queue_action.
    std::string after_unload = rig.read_log();
    lines = parse_log(after_unload);
    checks.check(!lines.empty() && lines.back().text == "unloaded", "the log ends with \"unloaded\"",
                 lines.empty() ? "empty log" : quote(lines.back().text));
    checks.note("files the library still holds open after unload: " + std::to_string(rig.open_handles()));
    int32_t second = lib.unload();
    checks.check(second == 1, "a second unload gives 1", "got " + std::to_string(second));

    // The game may go on calling the hook after unload, so the mapped copy must still forward
    // arguments and result. Order B also makes it pick up a newly set handler.
    typed_call(rig, checks, 'B', 10, "a call after unload");
    int32_t queued = lib.queue_action("nope", 4);
    checks.check(queued == -2, "queue_action after unload gives -2", "got " + std::to_string(queued));
    checks.check(rig.read_log() == after_unload, "nothing is logged after unload");
    checks.check(cell_calls(Cell::lock) == cell_calls(Cell::unlock), "every lock taken was given back",
                 std::to_string(cell_calls(Cell::lock)) + " locks, " +
                     std::to_string(cell_calls(Cell::unlock)) + " unlocks");
    // Runs after the last check, so a failure anywhere in the scenario keeps the folder with its
    // log.
    if (checks.failed() != 0) rig.keep_folder();
    return checks.finish();
}

// Recorders the forwarder checks retarget cells to.
struct CopyCall {
    void* d;
    const void* s;
    size_t n;
    int calls;
};
// One recorder per way of redirecting: the first for a changed cell, the second for a changed
// slot. Separate counters show which of the two a call reached.
CopyCall g_copy_a{}, g_copy_b{};
void* record_copy_a(void* d, const void* s, size_t n) {
    // Notes the arguments and then really copies, so the test can check the destination bytes as
    // well as the call.
    g_copy_a = {d, s, n, g_copy_a.calls + 1};
    return std::memcpy(d, s, n);
}
void* record_copy_b(void* d, const void* s, size_t n) {
    g_copy_b = {d, s, n, g_copy_b.calls + 1};
    return std::memcpy(d, s, n);
}

// The four arguments are noted but never dereferenced, which is why forwarders can pass made-up
// addresses.
struct FrameCall {
    void* args[4];
    int calls;
};
FrameCall g_frame{};
uint64_t record_frame(void* a, void* b, void* c, void* d) {
    g_frame = {{a, b, c, d}, g_frame.calls + 1};
    // An arbitrary value; it matters only that the same one comes back through the forwarder.
    return 0x5EED;
}

int forwarders(Rig& rig, Checks& checks) {
    using Copy = void* (*)(void*, const void*, size_t);
    using Fill = void* (*)(void*, int, size_t);
    using Compare = int (*)(const void*, const void*, size_t);
    using Frame = uint64_t (*)(void*, void*, void*, void*);
    HMODULE m = rig.lib().module;
    auto get = [m](const char* name) { return reinterpret_cast<void*>(GetProcAddress(m, name)); };
    auto memcpy_ = reinterpret_cast<Copy>(get("memcpy"));
    auto memmove_ = reinterpret_cast<Copy>(get("memmove"));
    auto memset_ = reinterpret_cast<Fill>(get("memset"));
    auto memcmp_ = reinterpret_cast<Compare>(get("memcmp"));
    auto bcmp_ = reinterpret_cast<Compare>(get("bcmp"));
    auto frame_ = reinterpret_cast<Frame>(get("__CxxFrameHandler3"));
    // Nothing below can run without all of the pointers, so a missing one ends the scenario here
    // instead of crashing on a null call.
    if (!checks.check(memcpy_ && memmove_ && memset_ && memcmp_ && bcmp_ && frame_, "the forwarders resolve"))
        return checks.finish();
    rig.fill_cells(0);
    rig.set_filled(1);

    char src[64], dst[64];
    for (int i = 0; i < 64; ++i) src[i] = static_cast<char>(i * 7 + 1);
    std::memset(dst, 0, sizeof(dst));
    uint64_t calls = cell_calls(Cell::memcpy);
    // Writes dst[3] to dst[39], so dst[2] and dst[40] are the neighbours that must stay zero. The
    // uneven offsets and length also rule out a copy that handles whole words alone.
    void* r = memcpy_(dst + 3, src + 5, 37);
    checks.check(r == dst + 3 && std::memcmp(dst + 3, src + 5, 37) == 0 && dst[2] == 0 && dst[40] == 0 &&
                     cell_calls(Cell::memcpy) == calls + 1,
                 "memcpy copies exactly the bytes asked, returns the destination, through the memcpy cell");

    // The cell behind the slot changes: the next call goes to the new entry.
    *rig.host_cell(Cell::memcpy) = reinterpret_cast<void*>(record_copy_a);
    std::memset(dst, 0, sizeof(dst));
    r = memcpy_(dst + 1, src + 2, 11);
    checks.check(g_copy_a.calls == 1 && g_copy_a.d == dst + 1 && g_copy_a.s == src + 2 && g_copy_a.n == 11 &&
                     r == dst + 1 && std::memcmp(dst + 1, src + 2, 11) == 0 &&
                     cell_calls(Cell::memcpy) == calls + 1,
                 "a retargeted memcpy cell is called at once, with the caller's arguments and result");

    // The slot itself changes: the forwarder follows it too.
    void* other_cell = reinterpret_cast<void*>(record_copy_b);
    void* const* old_slot = rig.link_slot(Cell::memcpy);
    rig.link_slot(Cell::memcpy) = &other_cell;
    r = memcpy_(dst, src, 64);
    checks.check(g_copy_b.calls == 1 && g_copy_a.calls == 1 && g_copy_b.n == 64 && r == dst &&
                     std::memcmp(dst, src, 64) == 0,
                 "a slot pointed at another cell is followed at once");
    // Puts back the rig's own cell, so the slot does not keep pointing at a local variable once
    // this function returns.
    rig.link_slot(Cell::memcpy) = old_slot;

    calls = cell_calls(Cell::memmove);
    char buf[32];
    for (int i = 0; i < 32; ++i) buf[i] = static_cast<char>('a' + i % 26);
    char want[32];
    std::memcpy(want, buf, 32);
    // The same moves are made on `want` with the C library's memmove as the reference. Going up by
    // 4 with 20 bytes, 16 of them overlap, and a plain forward copy would overwrite source bytes
    // before reading them.
    std::memmove(want + 4, want, 20);
    void* up = memmove_(buf + 4, buf, 20);
    bool up_ok = up == buf + 4 && std::memcmp(buf, want, 32) == 0;
    std::memmove(want, want + 6, 20);
    // Moves down by 6, the opposite overlap, which a backward copy would spoil. It works on the
    // result of the first move, so `buf` and `want` must still agree.
    void* down = memmove_(buf, buf + 6, 20);
    bool down_ok = down == buf && std::memcmp(buf, want, 32) == 0;
    checks.check(up_ok && down_ok && cell_calls(Cell::memmove) == calls + 2,
                 "memmove handles overlap both ways, through the memmove cell");

    calls = cell_calls(Cell::memset);
    std::memset(buf, 0, sizeof(buf));
    // Fills buf[2] to buf[10]; buf[1] and buf[11] must stay zero. The value has its top bit set,
    // so the check below compares as unsigned char.
    r = memset_(buf + 2, 0xAB, 9);
    bool set_ok = r == buf + 2 && buf[1] == 0 && buf[11] == 0;
    for (int i = 2; i < 11; ++i) set_ok = set_ok && static_cast<unsigned char>(buf[i]) == 0xAB;
    checks.check(set_ok && cell_calls(Cell::memset) == calls + 1,
                 "memset fills exactly the bytes asked, through the memset cell");

    calls = cell_calls(Cell::memcmp);
    char x[16] = "same bytes here", y[16] = "same bytes here";
    bool same = memcmp_(x, y, 16) == 0 && bcmp_(x, y, 16) == 0;
    // Changes the 'e' at index 12, so a length of 16 sees the difference and a length of 12 stops
    // just before it.
    y[12] = 'X';
    bool differ =
        memcmp_(x, y, 16) != 0 && bcmp_(x, y, 16) != 0 && memcmp_(x, y, 12) == 0 && bcmp_(x, y, 12) == 0;
    // Two calls for `same` and four for `differ` make six. && stops early, so a wrong answer
    // lowers the count too.
    checks.check(same && differ && cell_calls(Cell::memcmp) == calls + 6,
                 "memcmp and bcmp tell equal from different, both through the memcmp cell",
                 std::to_string(cell_calls(Cell::memcmp) - calls) + " cell calls");

    *rig.host_cell(Cell::frame_handler) = reinterpret_cast<void*>(record_frame);
    // Four different values, so that swapped or dropped arguments show up. They are not valid
    // addresses and must be handed on untouched.
    void* fake[4] = {reinterpret_cast<void*>(0x1111), reinterpret_cast<void*>(0x2222),
                     reinterpret_cast<void*>(0x3333), reinterpret_cast<void*>(0x4444)};
    uint64_t disposition = frame_(fake[0], fake[1], fake[2], fake[3]);
    checks.check(
        g_frame.calls == 1 && std::memcmp(g_frame.args, fake, sizeof(fake)) == 0 && disposition == 0x5EED,
        "__CxxFrameHandler3 reaches the frame handler cell with its four arguments and result");
    return checks.finish();
}

struct Scenario {
    const char* name;
    int (*run)(Rig&, Checks&);
};
// The names are what the command line selects by, and also what an unknown name prints as the list
// of choices. A new scenario needs its entry here to be reachable.
const Scenario kScenarios[] = {
    {"loads", loads},
    {"queue_before_start", queue_before_start},
    {"hook_args", hook_args},
    {"hook_registers", hook_registers},
    {"unfilled_table", unfilled_table},
    {"filled_table", filled_table},
    {"forwarders", forwarders},
    {"settings_faults", settings_faults},
    {"settings_disabled", settings_disabled},
    {"storage_read", storage_read},
    {"bus_region", bus_region},
    {"bus_reload", bus_reload},
    // Against orvix_test_mod.dll, whose "save" Action the real library lacks.
    {"storage_save", storage_save},
    {"storage_save_no_mods", storage_save_no_mods},
    {"storage_save_long_folder", storage_save_long_folder},
    {"bus_queue_action", bus_queue_action},
    {"embedded_lookup", embedded_lookup},
    {"camera_flight", camera_flight},
    {"camera_single_hook", camera_single_hook},
    {"camera_script_fallback", camera_script_fallback},
    {"camera_hooks_return", camera_hooks_return},
    {"camera_path", camera_path},
    {"menu_page", menu_page},
    {"menu_without_ui", menu_without_ui},
    {"pad_menu_two_mods", pad_menu_two_mods},
    {"pad_menu_older_peer", pad_menu_older_peer},
    {"pad_menu_alone", pad_menu_alone},
    {"speech_lines", speech_lines},
    {"speech_without_ui", speech_without_ui},
    {"reload_three_copies", reload_three_copies},
    {"reload_overlapping_copies", reload_overlapping_copies},
    {"unload_keeps_the_copy_mapped", unload_keeps_the_copy_mapped},
    {"demo", demo},
};

// Stays 0 until the library is loaded. For a crash before that, the offset in the report is simply
// the full address.
uintptr_t g_library_base = 0;
Checks* g_checks = nullptr;

// A crash in the library or the rig ends the scenario with a line that says
// where, instead of a debugger or a silent exit.
LONG WINAPI report_crash(EXCEPTION_POINTERS* e) {
    uintptr_t at = reinterpret_cast<uintptr_t>(e->ExceptionRecord->ExceptionAddress);
    char where[160];
    // The offset from the library base is signed and decimal: a base of 0x180000000 and a crash at
    // 0x180001234 print +4660. A negative or huge offset points outside the library.
    std::snprintf(where, sizeof(where), "exception %#lx at %#llx (library base %+lld)",
                  e->ExceptionRecord->ExceptionCode, static_cast<unsigned long long>(at),
                  static_cast<long long>(at - g_library_base));
    // Recorded as a failed check and followed by finish, so the output of a crashed scenario still
    // ends with the usual count.
    g_checks->check(false, "CRASH", where);
    g_checks->finish();
    // Ends the process at once, without returning to the faulting code or running the destructors
    // of wmain's locals. The exit code 3 differs from the 2 given for a wrong command line.
    ExitProcess(3);
}

}  // namespace
}  // namespace wine_rig

int wmain(int argc, wchar_t** argv) {
    using namespace wine_rig;
    // Keeps Windows from opening an error box, which would leave an unattended run waiting for a
    // click.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    if (argc != 3) {
        std::printf("usage: orvix_wine_host <library> <scenario>\n");
        return 2;
    }
    char scenario[64] = {};
    // -1 converts up to and including the terminator. One byte of the zeroed buffer is held back,
    // so it stays terminated even if the name is too long to fit, and such a name ends up as
    // unknown.
    WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, scenario, sizeof(scenario) - 1, nullptr, nullptr);
    const Scenario* chosen = nullptr;
    for (const Scenario& s : kScenarios)
        if (std::strcmp(s.name, scenario) == 0) chosen = &s;
    if (chosen == nullptr) {
        std::printf("unknown scenario '%s'; known:", scenario);
        for (const Scenario& s : kScenarios) std::printf(" %s", s.name);
        std::printf("\n");
        return 2;
    }
    std::printf("scenario %s\n", chosen->name);
    Checks checks;
    // Has to be set before the filter is installed, because report_crash uses the pointer without
    // testing it. `checks` is also declared before `rig`, so it is still alive while the rig is
    // being torn down.
    g_checks = &checks;
    SetUnhandledExceptionFilter(report_crash);
    Rig rig;
    // A failed load still goes through finish, so the caller gets the count line and no scenario
    // runs against a missing library.
    if (!rig.load(argv[1], checks)) return checks.finish();
    g_library_base = reinterpret_cast<uintptr_t>(rig.lib().module);
    return chosen->run(rig, checks);
}
