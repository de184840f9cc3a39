// The game's render path as far as the free camera meets it: the function
// that stores the camera to be rendered in the final camera record, and the
// function that copies that record into the view object. Both are real
// machine code in the game image, laid out as the measured build has them,
// and call the game's copy routine, so the hooks run over real code. The
// code pages are execute-read, as the loader leaves them.
//
// The copy routine returns with a plain ret. A processor that keeps a shadow
// stack ends the process when that ret goes anywhere but behind the call
// that entered it, so the simulated routine checks it is always so: the
// bytes before its return address must encode a call instruction.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "rt/types.h"
#include "sim/game.h"

namespace orvix::sim {

class RenderPath {
public:
    static constexpr uint32_t kFinalRecord = 0xA02CF40;
    static constexpr uint32_t kCopy = 0x53AF8B0;
    static constexpr uint32_t kFinalSet = 0x5DB2BD0;
    // The function around the S_CAM_TO_VIEW site, which starts 8 bytes in.
    static constexpr uint32_t kToViewFunction = 0xA81B00;
    static constexpr uint32_t kToViewSite = 0xA81B08;
    // How many bytes the game's copy routine moves.
    static constexpr size_t kRecordSize = 0x60;
    using Record = std::array<uint8_t, kRecordSize>;

    explicit RenderPath(GameImage& game);
    ~RenderPath();
    RenderPath(const RenderPath&) = delete;
    RenderPath& operator=(const RenderPath&) = delete;

    // One rendered frame: the camera of this frame stored as the final one,
    // then the final record copied into the view object.
    void frame();

    // What the game's camera system hands the final-set function each frame.
    Record& source() { return source_; }
    uint8_t* final_record() const { return static_cast<uint8_t*>(game_.at(kFinalRecord)); }
    Record view() const { return view_; }
    Record final_copy() const;

    // The final record's sector, as the game keeps it.
    void set_sector(int16_t x, int16_t y);
    // Changes one byte of a site, as another build would have it.
    void alter_final_set_site();
    void alter_to_view_site();

    // Each frame through one site alone.
    void final_set_only();
    void to_view_only();

    int copies() const { return copies_.load(); }
    // Copies whose return address follows no call: each one a
    // control-protection fault on a shadow-stack machine.
    int returns_without_call() const { return returns_without_call_.load(); }
    uintptr_t last_return_without_call() const { return last_return_without_call_.load(); }

    static ORVIX_WINAPI uint64_t game_copy(void* destination, const void* source);

private:
    GameImage& game_;
    Record source_{};
    Record view_{};
    std::atomic<int> copies_{0};
    std::atomic<int> returns_without_call_{0};
    std::atomic<uintptr_t> last_return_without_call_{0};
};

// Whether the bytes that end just before `return_address` are a call: E8
// with a 32-bit displacement, or FF /2 (an optional REX prefix, then any of
// its register and memory forms).
bool follows_call(const uint8_t* return_address);

// A record's float at `offset`, and the same written.
float record_float(const uint8_t* record, size_t offset);
void set_record_float(uint8_t* record, size_t offset, float value);

}  // namespace orvix::sim
