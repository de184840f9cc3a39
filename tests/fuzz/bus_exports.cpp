// The export table, the controller field and the hold-back deadline as the
// other mods of the process leave them (any owners, kinds, names and values,
// and any bytes in their slots), driven through what reads them frame by
// frame, as the tick does: the speech host election, the pad menu's hosting
// check with the host's `pad_chord`, the chord fired into the picker of
// every mod's menus and a pick that calls another mod, the controller
// snapshot and the game's controls held back. This copy's slot and exports
// come out as it published them (its menu entry moved first at most), the
// other mods' records are only ever moved whole, and every value it takes
// is inside its bounds: a host's chord and hold time, the picker's rows, the
// controller's buttons, and a hold-back deadline no mod could have set.
//
// The input: a byte of flags, the frame time (4 bytes), the neighbour's
// stores before the join (a count, then each), then frames: a byte of
// controls (the chord held, Enter, Escape, a store of the neighbour's
// first), the milliseconds to the next frame (a byte, times 4), the store.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rt/bus.h"
#include "rt/buttons.h"
#include "rt/fatal.h"
#include "rt/log.h"
#include "runtime/core.h"
#include "runtime/events.h"
#include "runtime/game/game_state.h"
#include "runtime/registry.h"
#include "runtime/ui/menu.h"
#include "runtime/ui/pad_menu.h"
#include "sim/commands.h"
#include "sim/controls.h"
#include "sim/movies.h"
#include "sim/pads.h"
#include "sim/world.h"
#include "tests/fuzz/bus_region.h"

using namespace orvix;
using namespace orvix::fuzz;

namespace {

constexpr const char* kOwnName = "orvix-free-camera";
constexpr u8 kEnter = 0x0D;
constexpr u8 kEscape = 0x1B;
// The View and D-pad down buttons in the game's own controller slot bits.
constexpr u32 kChordRaw = (1u << 8) | (1u << 14);

class OwnPage final : public runtime::MenuProvider {
public:
    Result<runtime::Page> page(runtime::Context&, u32) override {
        runtime::Page p;
        p.title = "Free Camera";
        p.rows.push(runtime::Row{"Speed", {}, {}, runtime::RowKind::value});
        return p;
    }
    Status on_event(runtime::Context&, runtime::PageStack&, const runtime::MenuEvent&) override { return ok(); }
};

class NoOp final : public runtime::ActionHandler {
public:
    Status run(runtime::Context&) override { return ok(); }
};

// The other mods' entry functions: they take every request.
ORVIX_WINAPI int32_t neighbour_entry(uint32_t, const char*, uint64_t, const uint8_t*, uint64_t, uint8_t*, uint64_t,
                                     uint64_t* out_len) {
    *out_len = 0;
    return 0;
}
uint64_t entry_value(uint8_t choice, uintptr_t region) {
    switch (choice % 3) {
        case 0: return 0;
        case 1: return reinterpret_cast<uint64_t>(&neighbour_entry);
        default: return region + 0x100;
    }
}

bool alive(uintptr_t region, uint16_t owner, uint64_t now) {
    uint32_t generation = get<uint32_t>(region, slot_at(owner - 1u) + 0x30);
    uint64_t heartbeat = get<uint64_t>(region, slot_at(owner - 1u) + 0x38);
    return generation != 0 && (now > heartbeat ? now - heartbeat : 0) < 5000;
}

uint32_t speech_level(std::string_view v) {
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    if (v.empty()) return 0;
    uint64_t level = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return 0;
        level = level * 10 + static_cast<uint64_t>(c - '0');
        if (level > 0xFFFFFFFF) return 0;
    }
    return static_cast<uint32_t>(level);
}

// Whether the owner of the first live `speech_host` of the highest level,
// in table order, is the mod in `slot`.
bool draws(uintptr_t region, uint32_t slot, uint64_t now) {
    std::optional<uint16_t> winner;
    uint32_t best = 0;
    for (uint32_t r = 0; r < kExports; ++r) {
        uint16_t owner = get<uint16_t>(region, export_at(r));
        if (owner == 0 || owner > kSlots || get<uint8_t>(region, export_at(r) + 2) != 5) continue;
        if (field(region, export_at(r) + 8, 48) != "speech_host" || !alive(region, owner, now)) continue;
        uint32_t level = speech_level(field(region, export_at(r) + 0x38, 120));
        if (!winner || level > best) {
            winner = owner;
            best = level;
        }
    }
    // The winner is a slot: another slot under this mod's name does not count.
    return winner && *winner - 1u == slot;
}

// Order-free: the other mods' records, each whole.
std::vector<std::string> others(uintptr_t region, uint16_t ours) {
    std::vector<std::string> out;
    for (uint32_t r = 0; r < kExports; ++r) {
        uint16_t owner = get<uint16_t>(region, export_at(r));
        if (owner == 0 || owner == ours) continue;
        out.emplace_back(reinterpret_cast<const char*>(region + export_at(r)), kExportSize);
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct Scene {
    sim::World& w;
    sim::CommandTable commands{w.game()};
    sim::PlayerControls controls{w.game(), commands};
    sim::UiMovies ui{w.game()};
    sim::MovieSystem movies{w.game(), ui};
    explicit Scene(sim::World& world) : w(world) {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static sim::World world;
    host::set_active_link(&ORVIX_LINK);
    world.host().clear_records();
    log::open(nullptr);
    // The region's memory is kept from one input to the next, emptied.
    fresh_process(false);
    bus::reset_for_tests();
    runtime::action_queue::reset_for_tests();
    Neighbour& n = neighbour();
    n.entry = &entry_value;
    Scene scene(world);

    Input in{data, size};
    uint8_t flags = static_cast<uint8_t>(in.take(1));
    uint64_t now = 100'000 + in.take(4);
    world.host().set_time_us(now * 1000);
    uintptr_t region = kCandidates[0];
    make_region(region, true, 1);
    n.region = region;
    size_t stores = in.take(1) % 48;
    for (size_t i = 0; i < stores; ++i) n.store(Neighbour::read_store(in));

    runtime::Runtime* rt = mem::make<runtime::Runtime>();
    rt->identity.name = kOwnName;
    rt->identity.version = "0.1.1";
    rt->settings.pad_menu_hold_ms = 100 + (flags & 0x70);
    Vec<Text> warnings;
    rt->registry.add("menu", keys::Binding{}, mem::boxed<NoOp>(), warnings);
    rt->menus.add(mem::boxed<OwnPage>(), 0, "Free Camera");
    Vec<bus::Export> exports = runtime::own_exports(*rt);
    bus::JoinOutcome joined = bus::join(rt->bus, kOwnName, "0.1.1", 0, now, exports.span());
    if (joined.kind != bus::JoinOutcome::Kind::joined || joined.exports != exports.size()) {
        // Every slot or record taken: nothing of this copy's to keep intact.
        mem::destroy(rt);
        runtime::reset_menus_for_tests();
        return 0;
    }
    n.ours = Ours{true, rt->bus.slot};
    const uint16_t ours = n.ours.owner();

    runtime::PadMenu& pm = rt->pad_menu;
    speech::Board board;
    speech::SpeechSettings speech_settings;
    std::optional<uint64_t> elected;
    std::optional<uint32_t> picker_seen;
    for (int frame = 0; frame < 32 && in.left > 0; ++frame) {
        uint8_t controls = static_cast<uint8_t>(in.take(1));
        now += 4 * in.take(1);
        world.host().set_time_us(now * 1000);
        if (controls & 8) n.store(Neighbour::read_store(in));
        sim::set_game_slot(world.game(), 0, (controls & 1) ? kChordRaw : 0);
        rt->keyboard.vk[kEnter] = (controls & 2) ? 0x80 : 0;
        rt->keyboard.vk[kEscape] = (controls & 4) ? 0x80 : 0;
        std::vector<std::string> others_before = others(region, ours);

        // The tick's steps that read the bus, in its order.
        bus::heartbeat(rt->bus, now);
        scene.movies.advance_frame();
        rt->pad = pad::take_snapshot(rt->keyboard, now, bus::controller_field());
        rt->run_list.clear();
        runtime::action_queue::drain(rt->registry, rt->run_list);
        std::span<const keys::HotkeyState> hotkeys = rt->registry.hotkeys().span();
        rt->menus.filter_run_list(rt->run_list, hotkeys, rt->keyboard);
        rt->menus.read_inputs(now, rt->keyboard, rt->pad);
        bool held = rt->menus.hold_back(now, rt->keyboard, rt->pad, hotkeys);
        pm.hold_back(rt->keyboard, rt->pad, now, held);
        rt->registry.dispatch(*rt, rt->run_list.items(), now);
        runtime::Context ctx{*rt, now};
        pm.step(runtime::PadMenuFrame{ctx, runtime::pad_menu_settings(rt->settings), rt->identity.name, rt->bus,
                                      rt->menus, rt->keyboard, rt->pad},
                now);
        rt->menus.frame(ctx);
        bool election = !elected || now >= *elected + 1000;
        board.speech_step(now, region, std::optional<u32>(rt->bus.slot), speech_settings);
        if (election) elected = now;
        scene.controls.end_frame();

        // This copy's slot and exports, as it wrote them.
        ORVIX_VERIFY(field(region, slot_at(rt->bus.slot), 48) == kOwnName);
        ORVIX_VERIFY(get<uint32_t>(region, slot_at(rt->bus.slot) + 0x30) == rt->bus.generation);
        ORVIX_VERIFY(get<uint64_t>(region, slot_at(rt->bus.slot) + 0x38) == now);
        size_t k = 0;
        for (uint32_t r = 0; r < kExports; ++r) {
            if (get<uint16_t>(region, export_at(r)) != ours) continue;
            ORVIX_VERIFY(k < exports.size());
            ORVIX_VERIFY(get<uint8_t>(region, export_at(r) + 2) == exports[k].kind);
            ORVIX_VERIFY(field(region, export_at(r) + 8, 48) == exports[k].name.view());
            ORVIX_VERIFY(field(region, export_at(r) + 0x38, 120) == exports[k].value.view());
            ++k;
        }
        ORVIX_VERIFY(k == exports.size());
        // The other mods' records, moved at most.
        ORVIX_VERIFY(others(region, ours) == others_before);

        // The election, when it ran.
        if (election) ORVIX_VERIFY(board.draws() == draws(region, rt->bus.slot, now));

        // The chord in force: this copy's own without a host; else the
        // host's, read whole with its hold time limited, or L3 + R3.
        if (!pm.host_exists()) {
            ORVIX_VERIFY(pm.chord() == rt->settings.pad_menu_chord && pm.hold_ms() == rt->settings.pad_menu_hold_ms);
        } else {
            ORVIX_VERIFY(pm.hold_ms() <= 5000);
            ORVIX_VERIFY(pm.chord() == 0x00C0 ||
                         (__builtin_popcount(pm.chord()) >= 2 && (pm.chord() & ~0xF3FF) == 0));
        }
        ORVIX_VERIFY(!pm.hosts() || pm.host_name() == kOwnName);

        // The picker, once it opened: a row for every menu of a live mod on
        // the bus, each labelled with a title as the table holds it. Which
        // mods were alive when the chord fired is the neighbour's to change
        // in between, so the rows are held to the menus of every mod.
        std::optional<u32> open = rt->menus.open_menu();
        if (pm.picker() && open == pm.picker() && picker_seen != open) {
            picker_seen = open;
            const runtime::PageStack& pages = rt->menus.at(*open).pages();
            const runtime::Page& top = pages[pages.size() - 1];
            std::vector<std::string> titles;
            for (uint32_t r = 0; r < kExports; ++r) {
                uint16_t owner = get<uint16_t>(region, export_at(r));
                if (owner != 0 && owner <= kSlots && get<uint8_t>(region, export_at(r) + 2) == 3)
                    titles.emplace_back(field(region, export_at(r) + 0x38, 120));
            }
            ORVIX_VERIFY(top.rows.size() <= titles.size());
            for (const runtime::Row& row : top.rows)
                ORVIX_VERIFY(std::find(titles.begin(), titles.end(), std::string(row.label.view())) != titles.end());
        } else if (open != pm.picker()) {
            picker_seen.reset();
        }

        // The controller field's buttons only while fresh: stamped at most
        // 250 ms before now, never after.
        uint64_t field_word = get<uint64_t>(region, kControllerAt);
        uint64_t stamp = field_word >> 16;
        bool fresh = field_word != 0 && stamp <= now && now - stamp <= 250;
        if (!fresh) ORVIX_VERIFY(rt->pad.xinput.buttons == 0);
        if (fresh) ORVIX_VERIFY((rt->pad.xinput.buttons & ~field_word & 0xFFFF) == 0);

        // A deadline holds the game back only as far ahead as a mod sets one.
        uint64_t deadline = get<uint64_t>(region, kHoldBackAt);
        ORVIX_VERIFY(runtime::bus_holds_back(now) == (deadline > now && deadline - now <= 60'000));
    }

    bus::leave(rt->bus);
    mem::destroy(rt);
    runtime::reset_menus_for_tests();
    return 0;
}
