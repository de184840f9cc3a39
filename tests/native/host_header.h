/* The layout docs/orvix_host.h gives the link table and the Game table, as
 * its C compilation (host_header.c) measured it. */
#pragma once

#include <stddef.h>

#if defined(__cplusplus)
extern "C" {
#endif

struct orvix_doc_field {
    const char *name;
    size_t offset;
};

extern const struct orvix_doc_field orvix_doc_link_fields[];
extern const size_t orvix_doc_link_field_count;
extern const size_t orvix_doc_link_size;
extern const struct orvix_doc_field orvix_doc_game_table_fields[];
extern const size_t orvix_doc_game_table_field_count;
extern const size_t orvix_doc_game_table_size;
extern const size_t orvix_doc_import_count;

#if defined(__cplusplus)
}
#endif
