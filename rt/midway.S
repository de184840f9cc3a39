/* orvix_enter_midway(a, b, target): enters a game routine at an instruction
   inside it. The function it belongs to began with "push rbx; push rdi;
   sub rsp, 0x28"; the stub builds the same frame and jumps, so the
   function's own epilogue ("add rsp, 0x28; pop rdi; pop rbx; ret") restores
   both registers and returns straight to the stub's caller. rcx and rdx are
   passed on untouched; r8 holds the target. Windows x64 convention in both
   builds. */

    .text
    .globl orvix_enter_midway
#if defined(_WIN32)
    .def orvix_enter_midway; .scl 2; .type 32; .endef
    .seh_proc orvix_enter_midway
#else
    .type orvix_enter_midway, @function
#endif
    .p2align 4
orvix_enter_midway:
    push %rbx
#if defined(_WIN32)
    .seh_pushreg %rbx
#endif
    push %rdi
#if defined(_WIN32)
    .seh_pushreg %rdi
#endif
    sub $0x28, %rsp
#if defined(_WIN32)
    .seh_stackalloc 0x28
    .seh_endprologue
#endif
    jmp *%r8
#if defined(_WIN32)
    .seh_endproc
#else
    .size orvix_enter_midway, .-orvix_enter_midway
    .section .note.GNU-stack,"",@progbits
#endif
