/* The game's cheat-input handler is redirected here. The hook keeps the
   game's four integer and four vector argument registers intact around the
   frame entry, then jumps (not calls) to the game's own handler, which runs
   with its arguments on the same stack and returns straight to the game.
   The same code serves the native build: the frame entry uses the Windows
   convention there too. */

    .text
    .globl orvix_input_hook
#if defined(_WIN32)
    .def orvix_input_hook; .scl 2; .type 32; .endef
    .seh_proc orvix_input_hook
#else
    .type orvix_input_hook, @function
#endif
    .p2align 4
orvix_input_hook:
    /* Entry: rsp is 8 past a 16-byte boundary. 0x88 bytes give the callee's
       32-byte home area, the four integer registers and four aligned vector
       slots, and restore the alignment. */
    sub $0x88, %rsp
#if defined(_WIN32)
    .seh_stackalloc 0x88
    .seh_endprologue
#endif
    mov %rcx, 0x20(%rsp)
    mov %rdx, 0x28(%rsp)
    mov %r8, 0x30(%rsp)
    mov %r9, 0x38(%rsp)
    movaps %xmm0, 0x40(%rsp)
    movaps %xmm1, 0x50(%rsp)
    movaps %xmm2, 0x60(%rsp)
    movaps %xmm3, 0x70(%rsp)
#if defined(_WIN32)
    call orvix_frame_entry
#else
    call orvix_frame_entry@PLT
#endif
    mov 0x20(%rsp), %rcx
    mov 0x28(%rsp), %rdx
    mov 0x30(%rsp), %r8
    mov 0x38(%rsp), %r9
    movaps 0x40(%rsp), %xmm0
    movaps 0x50(%rsp), %xmm1
    movaps 0x60(%rsp), %xmm2
    movaps 0x70(%rsp), %xmm3
    add $0x88, %rsp
    /* game_handler, at 0x18 in the link table. */
    jmp *ORVIX_LINK+0x18(%rip)
#if defined(_WIN32)
    .seh_endproc
#else
    .size orvix_input_hook, .-orvix_input_hook
    .section .note.GNU-stack,"",@progbits
#endif
