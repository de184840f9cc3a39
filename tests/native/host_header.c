/* docs/orvix_host.h compiled as C, as a Host would compile it: its own checks
 * of the tables' sizes and offsets must hold, and the offsets it gives every
 * field go to host_header_test.cpp, which holds them against the library's. */
#include "docs/orvix_host.h"

#include "tests/native/host_header.h"

#define FIELD(type, name) {#name, offsetof(type, name)}

const struct orvix_doc_field orvix_doc_link_fields[] = {
    FIELD(orvix_link, magic),         FIELD(orvix_link, version),
    FIELD(orvix_link, filled),        FIELD(orvix_link, game_base),
    FIELD(orvix_link, game_handler),  FIELD(orvix_link, reserved),
    FIELD(orvix_link, game_timestamp), FIELD(orvix_link, mod_slot),
    FIELD(orvix_link, alloc),         FIELD(orvix_link, free),
    FIELD(orvix_link, realloc),       FIELD(orvix_link, abort),
    FIELD(orvix_link, memcpy),        FIELD(orvix_link, memmove),
    FIELD(orvix_link, memset),        FIELD(orvix_link, memcmp),
    FIELD(orvix_link, frame_handler), FIELD(orvix_link, reserved_cell),
    FIELD(orvix_link, thread_id),     FIELD(orvix_link, sleep),
    FIELD(orvix_link, lock),          FIELD(orvix_link, unlock),
    FIELD(orvix_link, perf_counter),  FIELD(orvix_link, perf_frequency),
    FIELD(orvix_link, debug_print),   FIELD(orvix_link, create_file),
    FIELD(orvix_link, read_file),     FIELD(orvix_link, write_file),
    FIELD(orvix_link, flush_file),    FIELD(orvix_link, close_handle),
    FIELD(orvix_link, module_file_name), FIELD(orvix_link, config_text),
};
const size_t orvix_doc_link_field_count = sizeof orvix_doc_link_fields / sizeof orvix_doc_link_fields[0];
const size_t orvix_doc_link_size = sizeof(orvix_link);

const struct orvix_doc_field orvix_doc_game_table_fields[] = {
    FIELD(orvix_game_table, magic),
    FIELD(orvix_game_table, version),
    FIELD(orvix_game_table, import_cells),
};
const size_t orvix_doc_game_table_field_count =
    sizeof orvix_doc_game_table_fields / sizeof orvix_doc_game_table_fields[0];
const size_t orvix_doc_game_table_size = sizeof(orvix_game_table);
const size_t orvix_doc_import_count = ORVIX_IMPORT_COUNT;
