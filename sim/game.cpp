/*
 * Maps one large region as the game's address space and writes code and data into it by offset.
 * Stubs and import cells go through the same byte writer as plain data, which consults the list of
 * sealed pages, opens those it must touch and closes them again. Tests can therefore seal code
 * first and still change it later.
 */
#include "sim/game.h"

#include <algorithm>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace orvix::sim {

GameImage::GameImage() {
#if defined(_WIN32)
    void* p = VirtualAlloc(nullptr, kSize, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE);
    if (p == nullptr) std::abort();
#else
    // Sparse: only the pages a test touches take memory.
    void* p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null.
    if (p == MAP_FAILED) std::abort();
#endif
    base_ = reinterpret_cast<uintptr_t>(p);
}

GameImage::~GameImage() {
#if defined(_WIN32)
    VirtualFree(reinterpret_cast<void*>(base_), 0, MEM_RELEASE);
#else
    munmap(reinterpret_cast<void*>(base_), kSize);
#endif
}

namespace {

constexpr uint32_t kPage = 4096;

// Read-write-execute while the simulator lays code and data in; sealed
// pages are execute-read.
void set_pages(uintptr_t page, size_t n, bool writable) {
#if defined(_WIN32)
    DWORD old = 0;
    bool ok = VirtualProtect(reinterpret_cast<void*>(page), n, writable ? PAGE_EXECUTE_READWRITE : PAGE_EXECUTE_READ,
                             &old) != 0;
#else
    int prot = PROT_READ | PROT_EXEC | (writable ? PROT_WRITE : 0);
    bool ok = ::mprotect(reinterpret_cast<void*>(page), n, prot) == 0;
#endif
    if (!ok) std::abort();
}

}  // namespace

void GameImage::seal_code(uint32_t offset, size_t n) {
    // Starts at the page holding the first byte: four bytes at 0x1FFE seal pages 0x1000 and
    // 0x2000.
    for (uint32_t page = offset & ~(kPage - 1); page < offset + n; page += kPage) {
        set_pages(base_ + page, kPage, false);
        // Listed once even when sealed twice, so a later write opens and closes it once.
        if (std::find(sealed_.begin(), sealed_.end(), page) == sealed_.end()) sealed_.push_back(page);
    }
}

void GameImage::put_bytes(uint32_t offset, const void* bytes, size_t n) {
    std::vector<uint32_t> opened;
    for (uint32_t page : sealed_) {
        // Skips pages that end at or before the first byte or start at or after the end of the
        // write.
        if (page + kPage <= offset || page >= offset + n) continue;
        set_pages(base_ + page, kPage, true);
        opened.push_back(page);
    }
    std::memcpy(at(offset), bytes, n);
    for (uint32_t page : opened) set_pages(base_ + page, kPage, false);
}

void GameImage::place_stub(uint32_t offset, const void* target) {
    uint8_t stub[14] = {0xFF, 0x25, 0, 0, 0, 0};
    uint64_t address = reinterpret_cast<uint64_t>(target);
    // The jump reads its target from the eight bytes right after its six-byte instruction, so no
    // register changes.
    std::memcpy(stub + 6, &address, 8);
    put_bytes(offset, stub, sizeof(stub));
}

void GameImage::set_imports(const void* const functions[12]) {
    for (int i = 0; i < 12; ++i) put<uint64_t>(kImportCells[i], reinterpret_cast<uint64_t>(functions[i]));
}

GameTable* GameImage::game_table(uint32_t version) {
    // The table is a member, so a second call rewrites the one handed out before, version
    // included.
    std::memcpy(table_.magic, kGameTableMagic, 8);
    table_.version = version;
    for (int i = 0; i < 12; ++i) table_.import_cells[i] = kImportCells[i];
    return &table_;
}

void GameImage::link(HostLink& table, uint32_t timestamp) const {
    table.game_base = base_;
    table.game_timestamp = timestamp;
}

}  // namespace orvix::sim
