/* Register-level probe of the input hook. A compiler only promises that
   typed arguments arrive; this calls the hook with every argument register,
   four stack arguments and every non-volatile register set to known values,
   and a game handler that writes down exactly what reached it, so the test
   sees what the hook keeps, what it restores and whether the handler runs on
   the caller's own stack.

   The offsets match ProbeIn, ProbeOut and ProbeSeen in probe.h. */

    .text

/* u64 orvix_probe_call(void* hook, const ProbeIn* in, ProbeOut* out) */
    .globl orvix_probe_call
    .def orvix_probe_call; .scl 2; .type 32; .endef
    .seh_proc orvix_probe_call
    .p2align 4
orvix_probe_call:
    push %rbp
    .seh_pushreg %rbp
    push %rbx
    .seh_pushreg %rbx
    push %rsi
    .seh_pushreg %rsi
    push %rdi
    .seh_pushreg %rdi
    push %r12
    .seh_pushreg %r12
    push %r13
    .seh_pushreg %r13
    push %r14
    .seh_pushreg %r14
    push %r15
    .seh_pushreg %r15
    /* Eight pushes leave rsp 8 past a 16-byte boundary; 0xF8 realigns it.
       0x00 home area, 0x20 stack arguments five to eight, 0x40 out, 0x48 the
       hook, 0x50..0xF0 the caller's xmm6..xmm15. */
    sub $0xF8, %rsp
    .seh_stackalloc 0xF8
    movaps %xmm6, 0x50(%rsp)
    .seh_savexmm %xmm6, 0x50
    movaps %xmm7, 0x60(%rsp)
    .seh_savexmm %xmm7, 0x60
    movaps %xmm8, 0x70(%rsp)
    .seh_savexmm %xmm8, 0x70
    movaps %xmm9, 0x80(%rsp)
    .seh_savexmm %xmm9, 0x80
    movaps %xmm10, 0x90(%rsp)
    .seh_savexmm %xmm10, 0x90
    movaps %xmm11, 0xA0(%rsp)
    .seh_savexmm %xmm11, 0xA0
    movaps %xmm12, 0xB0(%rsp)
    .seh_savexmm %xmm12, 0xB0
    movaps %xmm13, 0xC0(%rsp)
    .seh_savexmm %xmm13, 0xC0
    movaps %xmm14, 0xD0(%rsp)
    .seh_savexmm %xmm14, 0xD0
    movaps %xmm15, 0xE0(%rsp)
    .seh_savexmm %xmm15, 0xE0
    .seh_endprologue

    mov %r8, 0x40(%rsp)
    mov %rcx, 0x48(%rsp)
    mov %rdx, %r10

    /* Stack arguments five to eight. */
    mov 0x20(%r10), %rax
    mov %rax, 0x20(%rsp)
    mov 0x28(%r10), %rax
    mov %rax, 0x28(%rsp)
    mov 0x30(%r10), %rax
    mov %rax, 0x30(%rsp)
    mov 0x38(%r10), %rax
    mov %rax, 0x38(%rsp)

    /* Non-volatile registers the hook must hand back unchanged. */
    mov 0x80(%r10), %rbx
    mov 0x88(%r10), %rbp
    mov 0x90(%r10), %rsi
    mov 0x98(%r10), %rdi
    mov 0xA0(%r10), %r12
    mov 0xA8(%r10), %r13
    mov 0xB0(%r10), %r14
    mov 0xB8(%r10), %r15
    movups 0xC0(%r10), %xmm6
    movups 0xD0(%r10), %xmm7
    movups 0xE0(%r10), %xmm8
    movups 0xF0(%r10), %xmm9
    movups 0x100(%r10), %xmm10
    movups 0x110(%r10), %xmm11
    movups 0x120(%r10), %xmm12
    movups 0x130(%r10), %xmm13
    movups 0x140(%r10), %xmm14
    movups 0x150(%r10), %xmm15

    /* The four vector and four integer argument registers, all at once. */
    movups 0x40(%r10), %xmm0
    movups 0x50(%r10), %xmm1
    movups 0x60(%r10), %xmm2
    movups 0x70(%r10), %xmm3
    mov 0x00(%r10), %rcx
    mov 0x08(%r10), %rdx
    mov 0x10(%r10), %r8
    mov 0x18(%r10), %r9

    call *0x48(%rsp)

    mov 0x40(%rsp), %r10
    mov %rbx, 0x00(%r10)
    mov %rbp, 0x08(%r10)
    mov %rsi, 0x10(%r10)
    mov %rdi, 0x18(%r10)
    mov %r12, 0x20(%r10)
    mov %r13, 0x28(%r10)
    mov %r14, 0x30(%r10)
    mov %r15, 0x38(%r10)
    movups %xmm6, 0x40(%r10)
    movups %xmm7, 0x50(%r10)
    movups %xmm8, 0x60(%r10)
    movups %xmm9, 0x70(%r10)
    movups %xmm10, 0x80(%r10)
    movups %xmm11, 0x90(%r10)
    movups %xmm12, 0xA0(%r10)
    movups %xmm13, 0xB0(%r10)
    movups %xmm14, 0xC0(%r10)
    movups %xmm15, 0xD0(%r10)
    mov %rax, 0xE0(%r10)
    /* A handler called straight from here would see rsp one return address
       below ours. */
    lea -8(%rsp), %r11
    mov %r11, 0xE8(%r10)

    movaps 0x50(%rsp), %xmm6
    movaps 0x60(%rsp), %xmm7
    movaps 0x70(%rsp), %xmm8
    movaps 0x80(%rsp), %xmm9
    movaps 0x90(%rsp), %xmm10
    movaps 0xA0(%rsp), %xmm11
    movaps 0xB0(%rsp), %xmm12
    movaps 0xC0(%rsp), %xmm13
    movaps 0xD0(%rsp), %xmm14
    movaps 0xE0(%rsp), %xmm15
    add $0xF8, %rsp
    pop %r15
    pop %r14
    pop %r13
    pop %r12
    pop %rdi
    pop %rsi
    pop %rbx
    pop %rbp
    ret
    .seh_endproc

/* The game handler of the probe: writes what it received into
   orvix_probe_seen and returns orvix_probe_seen.answer. Touches only
   volatile registers. */
    .globl orvix_probe_handler
    .def orvix_probe_handler; .scl 2; .type 32; .endef
    .seh_proc orvix_probe_handler
    .p2align 4
orvix_probe_handler:
    .seh_endprologue
    lea orvix_probe_seen(%rip), %rax
    mov %rcx, 0x00(%rax)
    mov %rdx, 0x08(%rax)
    mov %r8, 0x10(%rax)
    mov %r9, 0x18(%rax)
    mov 0x28(%rsp), %r10
    mov %r10, 0x20(%rax)
    mov 0x30(%rsp), %r10
    mov %r10, 0x28(%rax)
    mov 0x38(%rsp), %r10
    mov %r10, 0x30(%rax)
    mov 0x40(%rsp), %r10
    mov %r10, 0x38(%rax)
    movups %xmm0, 0x40(%rax)
    movups %xmm1, 0x50(%rax)
    movups %xmm2, 0x60(%rax)
    movups %xmm3, 0x70(%rax)
    mov %rsp, 0x80(%rax)
    incq 0x88(%rax)
    mov 0x90(%rax), %rax
    ret
    .seh_endproc
