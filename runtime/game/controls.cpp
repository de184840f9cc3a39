#include "runtime/game/controls.h"

#include "rt/command.h"
#include "rt/engine.h"

namespace orvix::runtime::controls {
namespace {

constexpr const ControlsGame& G = kControlsGame;

// The state of the control functions' byte check, for this load.
enum class Verification : u8 { untried, verified, failed };
constinit Verification g_verification = Verification::untried;

bool code_starts_with(u32 offset, const u8* expected, usize n) {
    const u8* code = reinterpret_cast<const u8*>(game::game_address(offset));
    for (usize i = 0; i < n; ++i)
        if (code[i] != expected[i]) return false;
    return true;
}

}  // namespace

// The game's own ids, in the order the game is asked to disable them.
const u32 kMenuControls[kMenuControlCount] = {
    0x4CF871D0, 0xD2EE3B1E, 0x82196002, 0x3ABBE990, 0xD25EFDCD, 0xDC264018, 0xDD833287, 0xD2C28BB4,
    0xBE354011, 0x68F04D71, 0x03136198, 0x7CDDBE3E, 0xA1A6ECB5, 0xB5380F59, 0x4FA6140C, 0x977E4D98,
    0x3D192A64, 0xE31C6A41, 0x8E9CB888, 0x8DDDC16E, 0xD0910414, 0x4CE9B3CB, 0x80F28E95, 0xAC4BD4F1,
    0xFCCCCBD8, 0x16B3B441, 0x911CB09E, 0x4403F97F, 0xAD7FCC5B, 0x65F9EC5B, 0x43DBF61F, 0x308588E6,
    0xFBD7B3E6, 0x6319DB71, 0x05CA7C52, 0xA65EBAB4, 0xDEB34313, 0xC7B5340A, 0x156F7119, 0xD82E0BD2,
    0x4A903C11, 0x972F8D1E, 0x580C4473, 0x080B8809, 0x4D8FB4C1, 0xFDA83190, 0x8FD015D8, 0xD27782E3,
    0x7065027D, 0xB4E465B4, 0xA987235F, 0xD2047988, 0x9959A6F0, 0x7F8D09B8, 0xE6CB2F9E, 0x827E9EE8,
    0xD9D0E1C0, 0x8FFC75D6, 0xDB096B85, 0xDE794E3E, 0xCEFD9220, 0xB73BCA77, 0xF19BE385, 0x07CE1E61,
    0x0283C582, 0xF84FA74F, 0x406ADFAE, 0xE30CD707, 0xB2F377E8, 0x215BD5F2, 0x72C288E6, 0x1BFC061D,
    0xB5EEEFB7, 0x2277FAE9, 0x73846677, 0x06052D11, 0xE6360A8E, 0xEB2AC491, 0xBE8593AF, 0xA1202C7B,
    0xF8982F00, 0x7DBCD016, 0x4E42696E, 0xFD0F0C2C, 0xCC1075A7, 0xD0842EDF, 0xF78D7337, 0x55B98C7D,
    0xE4568AA1, 0xE40CE39E, 0xCEE12B50, 0x6328239B, 0x7DCA9C75, 0xE8342FF2, 0xEBF53058, 0xFFBFF139,
    0x272BD8BA, 0x948B3EA7, 0x5B9FD4E2, 0x6E1F639B, 0xF1E2852C, 0x8A81C00C, 0xDEBD7EF6, 0x16D73E1D,
    0x9DF54706, 0x97A8FD98, 0x65D24C98, 0x63A0D258, 0xFEFAB9B4, 0xF1301666, 0x5B3690F2, 0xD7CAFCEF,
    0xF4330038, 0xF1C341BA, 0x4915AC0A, 0x22E0F7E7, 0x9785CE13, 0xCAE9B017, 0xD3D76761, 0x1036A436,
    0xC870B7ED, 0xF03EE151, 0x585E942D, 0x7232BAB3, 0x084DFF95, 0x31589AD1, 0xBD143FC6, 0x3C8AB570,
    0xE67E1E57, 0x0DC15ADD, 0xB1DA5574, 0x1AF81D9E, 0x82A9B758, 0x37933367, 0x22A3B800, 0xA4DB0458,
    0x771D6E13, 0xE624C062, 0x91E9231C, 0x2B314A1E, 0x26E9CD17, 0xAADDC975, 0xD04E9FE2, 0xC8722109,
};

bool verified() {
    if (g_verification == Verification::untried) {
        if (!game::link_valid()) return false;
        bool same = code_starts_with(G.player_controls, kPlayerControlsPrologue, sizeof kPlayerControlsPrologue) &&
                    code_starts_with(G.controls_disable_all_for, kDisableAllForPrologue,
                                     sizeof kDisableAllForPrologue);
        g_verification = same ? Verification::verified : Verification::failed;
    }
    return g_verification == Verification::verified;
}

void disable_all_for(i32 duration_ms) {
    if (!verified() || !game::link_valid()) return;
    u64 controls = game::call<u64>(G.player_controls, i32{0});
    if (!game::plausible(controls)) return;
    u32 word = game::read<u32>(game::address_in_game(G.disable_all_word));
    game::call<void>(G.controls_disable_all_for, controls, duration_ms, word);
}

namespace {

// The command's three arguments, written into `args` whatever it held.
void set_disable_control_args(game::CommandArgs& args, u32 control) {
    args.slots[0] = game::slot_i32(0);
    args.slots[1] = game::slot_u32(control);
    args.slots[2] = game::slot_bool(true);
    args.count = 3;
}

}  // namespace

void disable_control(u32 control) {
    game::CommandArgs args;
    set_disable_control_args(args, control);
    game::command(G.cmd_disable_control, static_cast<game::CommandArgs&&>(args));
}

void disable_controls(std::span<const u32> controls) {
    // Without a valid link every command would do nothing; with one, the
    // Host stays usable for the length of this call.
    if (!game::link_valid()) return;
    // 144 of them in every frame a menu is open: one list and one result
    // area for the run rather than a fresh zeroed pair for each, the three
    // slots the command reads written again before every call.
    const game::RepeatedCommand disable(G.cmd_disable_control);
    game::CommandArgs args;
    game::CommandResults results;
    for (u32 control : controls) {
        set_disable_control_args(args, control);
        disable.call(args, results, game::kNoResult);
    }
}

void hold_back_frame() {
    disable_all_for(kHoldBackMs);
    disable_controls(kMenuControls);
}

void forget_verification() { g_verification = Verification::untried; }

#if ORVIX_NATIVE
void reset_for_tests() { forget_verification(); }
#endif

}  // namespace orvix::runtime::controls
