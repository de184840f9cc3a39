#include "sim/render_path.h"

#include <cstring>

namespace orvix::sim {
namespace {

RenderPath* g_path = nullptr;

using FinalSet = uint64_t(ORVIX_WINAPI*)(const void* source);
using ToView = void(ORVIX_WINAPI*)(void* view);

// push rdi / sub rsp, 20h / mov rdi, rcx; then the site; then
// add rsp, 20h / pop rdi / ret.
constexpr uint8_t kToViewPrologue[8] = {0x57, 0x48, 0x83, 0xEC, 0x20, 0x48, 0x89, 0xCF};
constexpr uint8_t kToViewEpilogue[6] = {0x48, 0x83, 0xC4, 0x20, 0x5F, 0xC3};
constexpr uint8_t kFinalSetSiteBytes[15] = {0x48, 0x89, 0xCA, 0x48, 0x8D, 0x0D, 0x66, 0xA3,
                                       0x27, 0x04, 0xE9, 0xD1, 0xCC, 0x5F, 0xFF};
constexpr uint8_t kToViewSiteBytes[15] = {0x48, 0x8D, 0x15, 0x31, 0xB4, 0x5A, 0x09, 0x48,
                                     0x89, 0xF9, 0xE8, 0x99, 0xDD, 0x92, 0x04};

}  // namespace

RenderPath::RenderPath(GameImage& game) : game_(game) {
    g_path = this;
    game_.place_stub(kCopy, reinterpret_cast<const void*>(&RenderPath::game_copy));
    game_.put_bytes(kFinalSet, kFinalSetSiteBytes, sizeof(kFinalSetSiteBytes));
    game_.put_bytes(kToViewFunction, kToViewPrologue, sizeof(kToViewPrologue));
    game_.put_bytes(kToViewSite, kToViewSiteBytes, sizeof(kToViewSiteBytes));
    game_.put_bytes(kToViewSite + 15, kToViewEpilogue, sizeof(kToViewEpilogue));
    game_.seal_code(kCopy, 14);
    game_.seal_code(kFinalSet, sizeof(kFinalSetSiteBytes));
    game_.seal_code(kToViewFunction, sizeof(kToViewPrologue) + sizeof(kToViewSiteBytes) + sizeof(kToViewEpilogue));
    // What the game's camera shows when nobody interferes: a distinct value
    // in every byte, so that any byte written by somebody else shows.
    for (size_t i = 0; i < kRecordSize; ++i) source_[i] = static_cast<uint8_t>(0x40 + i);
    set_record_float(source_.data(), 0x54, 0.05f);
    // Sector (0, 0) unless a test moves it.
    std::memset(source_.data() + 0x3C, 0, 4);
}

RenderPath::~RenderPath() {
    if (g_path == this) g_path = nullptr;
}

ORVIX_WINAPI uint64_t RenderPath::game_copy(void* destination, const void* source) {
    // Entered through the stub's jump, so this is the address that whoever
    // called the stub left for the ret.
    const auto* back = static_cast<const uint8_t*>(__builtin_return_address(0));
    std::memcpy(destination, source, kRecordSize);
    if (g_path != nullptr) {
        g_path->copies_.fetch_add(1);
        if (!follows_call(back)) {
            g_path->returns_without_call_.fetch_add(1);
            g_path->last_return_without_call_.store(reinterpret_cast<uintptr_t>(back));
        }
    }
    return reinterpret_cast<uint64_t>(destination);
}

bool follows_call(const uint8_t* return_address) {
    // Code another thread may be patching while this one runs it: read as
    // the patcher writes it, with atomic loads.
    // The eight bytes before the return address and a few after it, which
    // the decoding below may look at.
    uint8_t code[12];
    for (int i = 0; i < 12; ++i) code[i] = __atomic_load_n(return_address - 8 + i, __ATOMIC_RELAXED);
    const uint8_t* end = code + 8;
    if (end[-5] == 0xE8) return true;
    // FF /2 is at most REX, FF, ModRM, SIB and a 32-bit displacement long.
    for (int length = 2; length <= 8; ++length) {
        const uint8_t* p = end - length;
        if ((*p & 0xF0) == 0x40) ++p;
        if (p[0] != 0xFF || ((p[1] >> 3) & 7) != 2) continue;
        const int mod = p[1] >> 6;
        const int rm = p[1] & 7;
        int size = 2;
        if (mod != 3) {
            if (rm == 4) {
                ++size;
                if (mod == 0 && (p[2] & 7) == 5) size += 4;
            }
            if (mod == 0 && rm == 5) size += 4;
            if (mod == 1) size += 1;
            if (mod == 2) size += 4;
        }
        if (p + size == end) return true;
    }
    return false;
}

void RenderPath::final_set_only() { reinterpret_cast<FinalSet>(game_.at(kFinalSet))(source_.data()); }
void RenderPath::to_view_only() { reinterpret_cast<ToView>(game_.at(kToViewFunction))(view_.data()); }

void RenderPath::frame() {
    final_set_only();
    to_view_only();
}

RenderPath::Record RenderPath::final_copy() const {
    Record r;
    std::memcpy(r.data(), final_record(), kRecordSize);
    return r;
}

void RenderPath::set_sector(int16_t x, int16_t y) {
    std::memcpy(source_.data() + 0x3C, &x, 2);
    std::memcpy(source_.data() + 0x3E, &y, 2);
    std::memcpy(final_record() + 0x3C, &x, 2);
    std::memcpy(final_record() + 0x3E, &y, 2);
}

// The other encoding of the same register move: the code still works, the
// bytes no longer match.
void RenderPath::alter_final_set_site() {
    constexpr uint8_t mov_rdx_rcx[3] = {0x48, 0x8B, 0xD1};
    game_.put_bytes(kFinalSet, mov_rdx_rcx, 3);
}
void RenderPath::alter_to_view_site() {
    constexpr uint8_t mov_rcx_rdi[3] = {0x48, 0x8B, 0xCF};
    game_.put_bytes(kToViewSite + 7, mov_rcx_rdi, 3);
}

float record_float(const uint8_t* record, size_t offset) {
    float f;
    std::memcpy(&f, record + offset, 4);
    return f;
}

void set_record_float(uint8_t* record, size_t offset, float value) { std::memcpy(record + offset, &value, 4); }

}  // namespace orvix::sim
