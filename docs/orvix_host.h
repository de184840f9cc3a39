/* orvix_host.h: what a Host needs to load orvix_free_camera.dll, in C.
 *
 * The library's link table and Game table as C structs whose size and
 * offsets are checked where they are declared, the types of the functions a
 * Host puts in the link table's cells, and the types of the library's
 * exports. hosts.md beside this file says what each one must do and from
 * which thread it is called; this header only fixes the shapes.
 *
 * Every function here uses the Windows x64 calling convention: on 64-bit
 * Windows that is the only one, elsewhere (a GCC or Clang build for x86-64)
 * ORVIX_CALL spells it out.
 *
 * A Host's outline (error handling left out; pe_time_date_stamp and
 * redirect_cheat_input_handler stand for the Host's own code):
 *
 *     HMODULE dll = LoadLibraryW(L"orvix_free_camera.dll");
 *     orvix_link *link = (orvix_link *)GetProcAddress(dll, ORVIX_EXPORT_LINK);
 *     link->alloc = &my_alloc_cell;      // each slot: the address of a cell
 *     ...                                // holding the function (see below)
 *     link->game_base = (uint64_t)GetModuleHandleW(NULL);
 *     link->game_handler = (uint64_t)game_cheat_input_handler;   // as it was
 *     link->game_timestamp = pe_time_date_stamp(game_base);
 *     link->mod_slot = (1u << 16) | 0u;  // mod 0 of 1
 *     MemoryBarrier();
 *     link->filled = 1;                  // last
 *     redirect_cheat_input_handler(GetProcAddress(dll, ORVIX_EXPORT_INPUT_HOOK));
 */
#ifndef ORVIX_HOST_H
#define ORVIX_HOST_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN64)
#define ORVIX_CALL
#elif defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORVIX_CALL __attribute__((ms_abi))
#else
#error "orvix_host.h: orvix_free_camera.dll is 64-bit Windows code (x86-64)"
#endif

#if defined(__cplusplus)
#define ORVIX_STATIC_ASSERT(what, why) static_assert(what, why)
extern "C" {
#else
#define ORVIX_STATIC_ASSERT(what, why) _Static_assert(what, why)
#endif

/* ---- The link table: exported data "ORVIX_LINK" ------------------------ */

#define ORVIX_LINK_MAGIC "ORVXLNK1" /* its 8 bytes, without the NUL */
#define ORVIX_LINK_VERSION 2u
#define ORVIX_CONFIG_TEXT_SIZE 4096

/* A Windows HANDLE, as the file cells pass it. */
typedef void *orvix_handle;

/* The functions of the cells, in the order of their slots. */
typedef void *(ORVIX_CALL *orvix_alloc_fn)(uint64_t size);              /* malloc, 16-byte aligned */
typedef void(ORVIX_CALL *orvix_free_fn)(void *block);                   /* free */
typedef void *(ORVIX_CALL *orvix_realloc_fn)(void *block, uint64_t size); /* realloc */
typedef void(ORVIX_CALL *orvix_abort_fn)(void);                         /* must not return */
typedef void *(ORVIX_CALL *orvix_memcpy_fn)(void *to, const void *from, uint64_t count);
typedef void *(ORVIX_CALL *orvix_memmove_fn)(void *to, const void *from, uint64_t count);
typedef void *(ORVIX_CALL *orvix_memset_fn)(void *to, int32_t byte, uint64_t count);
typedef int32_t(ORVIX_CALL *orvix_memcmp_fn)(const void *a, const void *b, uint64_t count); /* 0: equal */
/* __CxxFrameHandler3(EXCEPTION_RECORD *, establisher frame, CONTEXT *,
 * DISPATCHER_CONTEXT *) returning an EXCEPTION_DISPOSITION. */
typedef int32_t(ORVIX_CALL *orvix_frame_handler_fn)(void *record, void *frame, void *context, void *dispatch);
typedef uint32_t(ORVIX_CALL *orvix_thread_id_fn)(void);                 /* GetCurrentThreadId */
typedef void(ORVIX_CALL *orvix_sleep_fn)(uint32_t milliseconds);        /* Sleep */
/* AcquireSRWLockExclusive / ReleaseSRWLockExclusive on an 8-byte word that
 * starts as zero. */
typedef void(ORVIX_CALL *orvix_lock_fn)(uint64_t *word);
typedef void(ORVIX_CALL *orvix_unlock_fn)(uint64_t *word);
/* QueryPerformanceCounter / QueryPerformanceFrequency; the result is not read. */
typedef int32_t(ORVIX_CALL *orvix_perf_query_fn)(int64_t *out);
typedef void(ORVIX_CALL *orvix_debug_print_fn)(const char *text);       /* OutputDebugStringA */
/* CreateFileW(path, access, share, NULL, disposition, attributes, NULL);
 * 0 and all bits set both mean failure. */
typedef orvix_handle(ORVIX_CALL *orvix_create_file_fn)(const uint16_t *path, uint32_t access, uint32_t share,
                                                       void *security, uint32_t disposition, uint32_t attributes,
                                                       orvix_handle template_file);
/* ReadFile / WriteFile with a byte count out-parameter, overlapped NULL;
 * non-zero on success. */
typedef int32_t(ORVIX_CALL *orvix_read_file_fn)(orvix_handle file, void *buffer, uint32_t count, uint32_t *done,
                                                void *overlapped);
typedef int32_t(ORVIX_CALL *orvix_write_file_fn)(orvix_handle file, const void *buffer, uint32_t count,
                                                 uint32_t *done, void *overlapped);
typedef int32_t(ORVIX_CALL *orvix_flush_file_fn)(orvix_handle file);   /* FlushFileBuffers */
typedef int32_t(ORVIX_CALL *orvix_close_handle_fn)(orvix_handle file); /* CloseHandle */
/* GetModuleFileNameW(module, buffer, capacity in wide characters); module 0
 * is the game executable. Returns the length written. */
typedef uint32_t(ORVIX_CALL *orvix_module_file_name_fn)(void *module, uint16_t *buffer, uint32_t capacity);

/* Each function slot holds the address of a pointer-sized cell of the Host's,
 * and that cell holds the function: the library reads both at every call, so
 * the Host may point a cell at another function at any time. */
typedef struct orvix_link {
    char magic[8];           /* 0x000 "ORVXLNK1", from the library's image */
    uint32_t version;        /* 0x008 2, from the library's image */
    uint32_t filled;         /* 0x00C non-zero once filled: written last */
    uint64_t game_base;      /* 0x010 the game executable's load address; 0: unknown */
    uint64_t game_handler;   /* 0x018 the cheat-input handler as it was before the redirect */
    uint64_t reserved;       /* 0x020 not read */
    uint32_t game_timestamp; /* 0x028 TimeDateStamp of the game's PE file header */
    uint32_t mod_slot;       /* 0x02C bits 0-15: this mod's index; 16-31: how many (0 reads as 1) */
    orvix_alloc_fn *alloc;                       /* 0x030 */
    orvix_free_fn *free;                         /* 0x038 */
    orvix_realloc_fn *realloc;                   /* 0x040 */
    orvix_abort_fn *abort;                       /* 0x048 */
    orvix_memcpy_fn *memcpy;                     /* 0x050 */
    orvix_memmove_fn *memmove;                   /* 0x058 */
    orvix_memset_fn *memset;                     /* 0x060 */
    orvix_memcmp_fn *memcmp;                     /* 0x068 */
    orvix_frame_handler_fn *frame_handler;       /* 0x070 */
    void *reserved_cell;                         /* 0x078 not read */
    orvix_thread_id_fn *thread_id;               /* 0x080 */
    orvix_sleep_fn *sleep;                       /* 0x088 */
    orvix_lock_fn *lock;                         /* 0x090 */
    orvix_unlock_fn *unlock;                     /* 0x098 */
    orvix_perf_query_fn *perf_counter;           /* 0x0A0 */
    orvix_perf_query_fn *perf_frequency;         /* 0x0A8 */
    orvix_debug_print_fn *debug_print;           /* 0x0B0 */
    orvix_create_file_fn *create_file;           /* 0x0B8 */
    orvix_read_file_fn *read_file;               /* 0x0C0 */
    orvix_write_file_fn *write_file;             /* 0x0C8 */
    orvix_flush_file_fn *flush_file;             /* 0x0D0 */
    orvix_close_handle_fn *close_handle;         /* 0x0D8 */
    orvix_module_file_name_fn *module_file_name; /* 0x0E0 */
    /* 0x0E8 optional settings text, UTF-8, NUL-ended when shorter */
    char config_text[ORVIX_CONFIG_TEXT_SIZE];
} orvix_link;

ORVIX_STATIC_ASSERT(sizeof(orvix_link) == 0x10E8, "the link table is 0x10E8 bytes");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, version) == 0x008, "version at 0x008");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, filled) == 0x00C, "filled at 0x00C");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, game_base) == 0x010, "game_base at 0x010");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, game_handler) == 0x018, "game_handler at 0x018");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, reserved) == 0x020, "reserved at 0x020");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, game_timestamp) == 0x028, "game_timestamp at 0x028");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, mod_slot) == 0x02C, "mod_slot at 0x02C");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, alloc) == 0x030, "alloc at 0x030");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, free) == 0x038, "free at 0x038");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, realloc) == 0x040, "realloc at 0x040");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, abort) == 0x048, "abort at 0x048");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, memcpy) == 0x050, "memcpy at 0x050");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, memmove) == 0x058, "memmove at 0x058");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, memset) == 0x060, "memset at 0x060");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, memcmp) == 0x068, "memcmp at 0x068");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, frame_handler) == 0x070, "frame_handler at 0x070");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, reserved_cell) == 0x078, "the reserved cell at 0x078");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, thread_id) == 0x080, "thread_id at 0x080");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, sleep) == 0x088, "sleep at 0x088");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, lock) == 0x090, "lock at 0x090");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, unlock) == 0x098, "unlock at 0x098");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, perf_counter) == 0x0A0, "perf_counter at 0x0A0");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, perf_frequency) == 0x0A8, "perf_frequency at 0x0A8");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, debug_print) == 0x0B0, "debug_print at 0x0B0");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, create_file) == 0x0B8, "create_file at 0x0B8");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, read_file) == 0x0C0, "read_file at 0x0C0");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, write_file) == 0x0C8, "write_file at 0x0C8");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, flush_file) == 0x0D0, "flush_file at 0x0D0");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, close_handle) == 0x0D8, "close_handle at 0x0D8");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, module_file_name) == 0x0E0, "module_file_name at 0x0E0");
ORVIX_STATIC_ASSERT(offsetof(orvix_link, config_text) == 0x0E8, "config_text at 0x0E8");

/* ---- The Game table: the exported slot "ORVIX_GAME_TABLE" points at one -- */

#define ORVIX_GAME_TABLE_MAGIC "ORVXGTB1"
#define ORVIX_GAME_TABLE_VERSION 1u

/* The indexes of import_cells: the Win32 functions whose import cells of the
 * game executable the library reads. */
enum orvix_game_import {
    ORVIX_IMPORT_GET_FILE_ATTRIBUTES_W = 0,
    ORVIX_IMPORT_CREATE_DIRECTORY_W = 1,
    ORVIX_IMPORT_DELETE_FILE_W = 2,
    ORVIX_IMPORT_MOVE_FILE_EX_W = 3,
    ORVIX_IMPORT_FIND_FIRST_FILE_W = 4,
    ORVIX_IMPORT_FIND_NEXT_FILE_W = 5,
    ORVIX_IMPORT_FIND_CLOSE = 6,
    ORVIX_IMPORT_VIRTUAL_ALLOC = 7,
    ORVIX_IMPORT_VIRTUAL_QUERY_EX = 8,
    ORVIX_IMPORT_GET_CURRENT_PROCESS = 9,
    ORVIX_IMPORT_LOAD_LIBRARY_EX_W = 10,
    ORVIX_IMPORT_LOAD_LIBRARY_EX_A = 11,
    ORVIX_IMPORT_COUNT = 12
};

typedef struct orvix_game_table {
    char magic[8];      /* 0x00 "ORVXGTB1" */
    uint32_t version;   /* 0x08 1 */
    uint8_t own[0xD8];  /* 0x0C the Host's own: the library reads none of it */
    /* 0xE4 per orvix_game_import: the offset from game_base of the game
     * executable's import cell holding that function; 0: not available. */
    uint32_t import_cells[ORVIX_IMPORT_COUNT];
} orvix_game_table;

ORVIX_STATIC_ASSERT(offsetof(orvix_game_table, version) == 0x08, "version at 0x08");
ORVIX_STATIC_ASSERT(offsetof(orvix_game_table, import_cells) == 0xE4, "import_cells at 0xE4");
ORVIX_STATIC_ASSERT(sizeof(orvix_game_table) == 0xE4 + 12 * 4, "twelve import cells end the Game table");

/* ---- The exports, by name for GetProcAddress ----------------------------- */

#define ORVIX_EXPORT_LINK "ORVIX_LINK"             /* data: orvix_link */
#define ORVIX_EXPORT_GAME_TABLE "ORVIX_GAME_TABLE" /* data: const orvix_game_table *, NULL in the image */
#define ORVIX_EXPORT_EARLY_INIT "orvix_early_init"
#define ORVIX_EXPORT_INPUT_HOOK "orvix_input_hook"
#define ORVIX_EXPORT_QUEUE_ACTION "orvix_queue_action"
#define ORVIX_EXPORT_UNLOAD "orvix_unload"

/* Starts the library before the first frame; a second call changes nothing.
 * Any thread. */
typedef void(ORVIX_CALL *orvix_early_init_fn)(void);

/* Asks for an Action by its UTF-8 name (length bytes, no NUL read); the game
 * thread runs it at a later frame. Any thread. Returns one of these: */
typedef int32_t(ORVIX_CALL *orvix_queue_action_fn)(const char *name, uint64_t length);
#define ORVIX_QUEUED 0            /* queued */
#define ORVIX_NO_SUCH_ACTION (-1) /* no registered Action has the name */
#define ORVIX_INACTIVE (-2)       /* start-up declined, or the copy was unloaded */
#define ORVIX_NOT_STARTED (-3)    /* not started yet, or the link table not filled */
#define ORVIX_NOT_UTF8 (-4)       /* the bytes are not UTF-8 */

/* Tears this copy down before a hot reload. Any thread, never from inside a
 * cell's function. Returns 0 (torn down), 1 (nothing was running) or -1 (a
 * frame held the library for the quarter second the call waits: call again). */
typedef int32_t(ORVIX_CALL *orvix_unload_fn)(void);
#define ORVIX_UNLOADED 0
#define ORVIX_NOTHING_TO_UNLOAD 1
#define ORVIX_UNLOAD_BUSY (-1)

/* orvix_input_hook is not called by the Host: its address replaces the
 * game's cheat-input handler, whatever that handler's own prototype is. It
 * keeps the handler's four integer and four vector argument registers and
 * its stack, runs one frame and jumps to game_handler. Its name here only
 * gives it a type to be taken as. */
typedef void(ORVIX_CALL *orvix_input_hook_fn)(void);

#if defined(__cplusplus)
}
#endif

#endif /* ORVIX_HOST_H */
