/*
 * Registers two script command handlers: the start handler stores each ray and hands out handles
 * counting up from 1, and the result handler turns a handle back into its ray and answers for it.
 * Both capture `this`, so the object must stay in place while the commands can still run.
 */
#include "sim/shapetests.h"

#include <cstring>

namespace orvix::sim {

ShapeTests::ShapeTests(CommandTable& commands) {
    commands.on(kStart, [this](CommandCall& call) {
        if (call.arg_count() != 8) return;
        rays_.push_back(
            {call.vector(0), call.vector(2), call.u32(4), {call.slot(5), call.slot(6)}, call.u32(7)});
        // A refused start still leaves its ray in `rays_`, so handles need their own index: refuse
        // the first, grant the second, and handle 1 maps to ray 1.
        if (none_free_) return;
        ray_of_handle_.push_back(rays_.size() - 1);
        call.result_u32(next_handle_++);
    });
    commands.on(kResult, [this](CommandCall& call) {
        if (call.arg_count() != 6 || call.u32(0) == 0 || call.u32(0) >= next_handle_) return;
        const Outcome o = decide ? decide(rays_[ray_of_handle_[call.u32(0) - 1]]) : outcome_;
        if (o.status == kDone) {
            *call.pointer<uint32_t>(1) = o.hit ? 1 : 0;
            if (o.hit) {
                std::memcpy(call.pointer<float>(2), &o.point, sizeof o.point);
                std::memcpy(call.pointer<float>(3), &o.normal, sizeof o.normal);
                std::memcpy(call.pointer<uint64_t>(4), o.entity, sizeof o.entity);
            }
        }
        call.result_u32(o.status);
    });
}

}  // namespace orvix::sim
