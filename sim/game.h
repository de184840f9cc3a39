// The simulated game image: a sparse region standing where the game
// executable is mapped, with data placed at the measured build's offsets and
// function stubs (absolute jumps into test functions) at its function
// offsets. Builds for Linux and for Windows (the Wine rig), so both rigs lay
// out the same game.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "rt/host.h"

namespace orvix::sim {

class GameImage {
public:
    // The measured build's image reaches about this far.
    static constexpr uint64_t kSize = 0xAC00000;
    static constexpr uint32_t kTimestamp = 0x6AF783D4;
    static constexpr uint32_t kPlayerCell = 0xAB56E38;

    // Offsets of the game's own import cells in the measured build, in the
    // order of the Game table's `import_cells`.
    static constexpr uint32_t kImportCells[12] = {
        0x6793950, 0x67938F8, 0x6793908, 0x6793D88, 0x6793920, 0x6793928,
        0x6793918, 0x6793A68, 0x6793A78, 0x67934A8, 0x6793540, 0x6793538,
    };

    GameImage();
    ~GameImage();
    GameImage(const GameImage&) = delete;
    GameImage& operator=(const GameImage&) = delete;

    uintptr_t base() const { return base_; }
    void* at(uint32_t offset) const { return reinterpret_cast<void*>(base_ + offset); }

    template <class T>
    void put(uint32_t offset, const T& value) {
        put_bytes(offset, &value, sizeof(T));
    }
    template <class T>
    T get(uint32_t offset) const {
        T v;
        std::memcpy(&v, at(offset), sizeof(T));
        return v;
    }
    // Lays bytes into the image as the game's build has them, sealed code
    // included (the pages are opened for it and sealed again).
    void put_bytes(uint32_t offset, const void* bytes, size_t n);

    // The pages holding [offset, offset + n) made execute-read, as the
    // loader leaves the game's code: code that writes there without asking
    // VirtualProtect first faults, as it would in the game.
    void seal_code(uint32_t offset, size_t n);

    // A 14-byte absolute jump (`FF 25 00000000` and the address) at `offset`.
    void place_stub(uint32_t offset, const void* target);

    // Fills the import cells at the measured build's offsets (index order as
    // `kImportCells`; null leaves a cell zero).
    void set_imports(const void* const functions[12]);

    // A Game table (magic, version, the offsets of the import cells) kept by
    // the image; `version` can be set wrong on purpose.
    GameTable* game_table(uint32_t version = kGameTableVersion);

    // Points the Host link table at this image: base and time stamp.
    void link(HostLink& table, uint32_t timestamp = kTimestamp) const;

private:
    uintptr_t base_ = 0;
    GameTable table_{};
    // Offsets of the sealed pages.
    std::vector<uint32_t> sealed_;
};

}  // namespace orvix::sim
