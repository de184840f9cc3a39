// docs/orvix_host.h, the example Host header, against the library's own
// layout: a field moved on either side, or an export or cell given another
// type, fails here.
#include "docs/orvix_host.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>
#include <type_traits>

#include "rt/host.h"
#include "runtime/entry.h"
#include "tests/native/host_header.h"

namespace orvix {
namespace {

// The exports as the library defines them.
static_assert(std::is_same_v<orvix_early_init_fn, decltype(&::orvix_early_init)>);
// `is_same_v` compares the whole function pointer type, so a changed parameter, result or calling
// convention stops the build. The leading `::` names the C export at global scope.
static_assert(std::is_same_v<orvix_input_hook_fn, decltype(&::orvix_input_hook)>);
static_assert(std::is_same_v<orvix_queue_action_fn, decltype(&::orvix_queue_action)>);
static_assert(std::is_same_v<orvix_unload_fn, decltype(&::orvix_unload)>);

// The cells as the library calls them. (Its file cells share one read and
// write type, with the buffer not const; the memory cells and the frame
// handler it never calls itself.)
static_assert(std::is_same_v<orvix_alloc_fn, host_fn::Alloc>);
static_assert(std::is_same_v<orvix_free_fn, host_fn::Free>);
static_assert(std::is_same_v<orvix_realloc_fn, host_fn::Realloc>);
static_assert(std::is_same_v<orvix_abort_fn, host_fn::Abort>);
static_assert(std::is_same_v<orvix_thread_id_fn, host_fn::ThreadId>);
static_assert(std::is_same_v<orvix_sleep_fn, host_fn::Sleep>);
static_assert(std::is_same_v<orvix_lock_fn, host_fn::Lock>);
// Lock and unlock have one type in the library, so both header types are held against
// `host_fn::Lock`.
static_assert(std::is_same_v<orvix_unlock_fn, host_fn::Lock>);
static_assert(std::is_same_v<orvix_perf_query_fn, host_fn::PerfQuery>);
static_assert(std::is_same_v<orvix_debug_print_fn, host_fn::DebugPrint>);
static_assert(std::is_same_v<orvix_create_file_fn, host_fn::CreateFile>);
static_assert(std::is_same_v<orvix_read_file_fn, host_fn::ReadWrite>);
// Flushing and closing likewise share one library type, `HandleOp`.
static_assert(std::is_same_v<orvix_flush_file_fn, host_fn::HandleOp>);
static_assert(std::is_same_v<orvix_close_handle_fn, host_fn::HandleOp>);
static_assert(std::is_same_v<orvix_module_file_name_fn, host_fn::ModuleFileName>);

// Where the library reads a cell's slot: the same sum `host::cell` makes.
constexpr size_t slot(Cell c) { return offsetof(HostLink, cells) + (static_cast<u32>(c) - kFirstCell); }

// Turns the array measured by the C file into a map by field name. The count travels separately
// because the array is declared without a size, so `std::size` can't be used on it here.
std::map<std::string, size_t> measured(const orvix_doc_field* fields, size_t count) {
    std::map<std::string, size_t> out;
    for (size_t i = 0; i < count; ++i) out[fields[i].name] = fields[i].offset;
    return out;
}

// Compares in both directions: the first loop finds fields that are absent from the header or
// moved, the second finds fields that only the header has. Failures don't stop the loops, so one
// run lists all the differences.
void expect_same_fields(const std::map<std::string, size_t>& doc, const std::map<std::string, size_t>& library) {
    for (const auto& [name, offset] : library) {
        auto it = doc.find(name);
        if (it == doc.end()) {
            // Without `continue`, the line below would dereference the end iterator.
            ADD_FAILURE() << "docs/orvix_host.h has no field " << name;
            continue;
        }
        EXPECT_EQ(it->second, offset) << name << " is at 0x" << std::hex << it->second << " in docs/orvix_host.h, at 0x"
                                      << offset << " in the library";
    }
    for (const auto& [name, offset] : doc)
        EXPECT_EQ(library.count(name), 1u) << "docs/orvix_host.h has " << name << ", the library has not";
}

// Plain members are placed with `offsetof` and cells with `slot`, because the library keeps its
// cells in one array where the header has a named field for each.
TEST(HostHeader, TheLinkTableIsTheLibrarysFieldForField) {
    // A cell's number counts in bytes from `kFirstCell`, so `slot` adds the difference without
    // multiplying by the size of a slot. Two neighbouring cells are therefore 8 apart in this map.
    const std::map<std::string, size_t> library = {
        {"magic", offsetof(HostLink, magic)},
        {"version", offsetof(HostLink, version)},
        {"filled", offsetof(HostLink, filled)},
        {"game_base", offsetof(HostLink, game_base)},
        {"game_handler", offsetof(HostLink, game_handler)},
        {"reserved", offsetof(HostLink, reserved)},
        {"game_timestamp", offsetof(HostLink, game_timestamp)},
        {"mod_slot", offsetof(HostLink, mod_slot)},
        {"alloc", slot(Cell::alloc)},
        {"free", slot(Cell::free)},
        {"realloc", slot(Cell::realloc)},
        {"abort", slot(Cell::abort)},
        {"memcpy", slot(Cell::memcpy)},
        {"memmove", slot(Cell::memmove)},
        {"memset", slot(Cell::memset)},
        {"memcmp", slot(Cell::memcmp)},
        {"frame_handler", slot(Cell::frame_handler)},
        {"thread_id", slot(Cell::thread_id)},
        {"sleep", slot(Cell::sleep)},
        {"lock", slot(Cell::lock)},
        {"unlock", slot(Cell::unlock)},
        {"perf_counter", slot(Cell::perf_counter)},
        {"perf_frequency", slot(Cell::perf_frequency)},
        {"debug_print", slot(Cell::debug_print)},
        {"create_file", slot(Cell::create_file)},
        {"read_file", slot(Cell::read_file)},
        {"write_file", slot(Cell::write_file)},
        {"flush_file", slot(Cell::flush_file)},
        {"close_handle", slot(Cell::close_handle)},
        {"module_file_name", slot(Cell::module_file_name)},
        {"config_text", offsetof(HostLink, config_text)},
    };
    // A changeable copy, since the lookups with `[]` and the `erase` below don't work on a const
    // map.
    std::map<std::string, size_t> doc = measured(orvix_doc_link_fields, orvix_doc_link_field_count);
    // The slot between the frame handler and the thread id names no cell
    // in the library; the header keeps it as a field of its own.
    ASSERT_EQ(doc.count("reserved_cell"), 1u);
    // Pins the gap from both sides: the reserved field is 8 bytes after the frame handler and the
    // thread id 8 bytes after that, so no cell can slip in or out unnoticed.
    EXPECT_EQ(doc["reserved_cell"], doc["frame_handler"] + 8);
    EXPECT_EQ(doc["reserved_cell"] + 8, doc["thread_id"]);
    // Taken out before the comparison, whose second loop would otherwise report it as unknown to
    // the library.
    doc.erase("reserved_cell");
    expect_same_fields(doc, library);
    // Offsets say nothing about what follows the start of the last field; the total size catches a
    // longer tail.
    EXPECT_EQ(orvix_doc_link_size, sizeof(HostLink));
    // `config_text` is the last field listed, so its length has to be compared by itself.
    EXPECT_EQ(sizeof(HostLink::config_text), size_t{ORVIX_CONFIG_TEXT_SIZE});
}

TEST(HostHeader, TheGameTableIsTheLibrarys) {
    const std::map<std::string, size_t> library = {
        {"magic", offsetof(GameTable, magic)},
        {"version", offsetof(GameTable, version)},
        {"import_cells", offsetof(GameTable, import_cells)},
    };
    expect_same_fields(measured(orvix_doc_game_table_fields, orvix_doc_game_table_field_count), library);
    EXPECT_EQ(orvix_doc_game_table_size, sizeof(GameTable));
    // The offset of `import_cells` stays the same however many cells it holds, so the count is
    // checked separately.
    EXPECT_EQ(orvix_doc_import_count, std::size(GameTable{}.import_cells));
}

TEST(HostHeader, MagicsAndVersionsAreTheLibrarys) {
    // The library's magic is read as exactly 8 bytes and needs no terminator. The header's is read
    // up to its terminator, so it matches only if it is 8 characters long too.
    EXPECT_EQ(std::string(ORVIX_LINK_MAGIC), std::string(kLinkMagic, 8));
    EXPECT_EQ(ORVIX_LINK_VERSION, kLinkVersion);
    EXPECT_EQ(std::string(ORVIX_GAME_TABLE_MAGIC), std::string(kGameTableMagic, 8));
    EXPECT_EQ(ORVIX_GAME_TABLE_VERSION, kGameTableVersion);
}

}  // namespace
}  // namespace orvix
