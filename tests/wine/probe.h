// The register-level probe of the input hook (probe.S).
#pragma once

#include <cstddef>
#include <cstdint>

namespace wine_rig {

// What the probe loads before it calls the hook.
struct ProbeIn {
    uint64_t gp[4];                   // rcx, rdx, r8, r9
    uint64_t stack[4];                // arguments five to eight
    uint64_t xmm[4][2];               // xmm0..xmm3, low half first
    uint64_t nonvolatile[8];          // rbx, rbp, rsi, rdi, r12..r15
    uint64_t xmm_nonvolatile[10][2];  // xmm6..xmm15
};
static_assert(offsetof(ProbeIn, stack) == 0x20 && offsetof(ProbeIn, xmm) == 0x40);
static_assert(offsetof(ProbeIn, nonvolatile) == 0x80 && offsetof(ProbeIn, xmm_nonvolatile) == 0xC0);

// What the probe finds after the hook returns.
struct ProbeOut {
    uint64_t nonvolatile[8];
    uint64_t xmm_nonvolatile[10][2];
    uint64_t result;
    // The rsp a handler called directly by the probe would see on entry.
    uint64_t expected_rsp;
};
static_assert(offsetof(ProbeOut, xmm_nonvolatile) == 0x40 && offsetof(ProbeOut, result) == 0xE0);
static_assert(offsetof(ProbeOut, expected_rsp) == 0xE8);

// What reached the probe's game handler.
struct ProbeSeen {
    uint64_t gp[4];
    uint64_t stack[4];
    uint64_t xmm[4][2];
    uint64_t rsp;
    uint64_t calls;
    // Set by the test: the handler's return value.
    uint64_t answer;
};
static_assert(offsetof(ProbeSeen, rsp) == 0x80 && offsetof(ProbeSeen, answer) == 0x90);

}  // namespace wine_rig

extern "C" {
uint64_t orvix_probe_call(void* hook, const wine_rig::ProbeIn* in, wine_rig::ProbeOut* out);
uint64_t orvix_probe_handler();
extern wine_rig::ProbeSeen orvix_probe_seen;
}
