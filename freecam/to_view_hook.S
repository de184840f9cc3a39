/* The S_CAM_TO_VIEW site jumps here from the middle of a game function, with
   that function's registers live: the view object in rdi, rsp 16-byte
   aligned with the 32-byte home area in place for the call the site was
   about to make. rdi and the other callee-saved registers survive because
   everything called from here follows the Windows convention; the site's own
   volatile registers were about to be overwritten by its copy anyway.

   The stack above the site's rsp is never written. The first thing done is
   to store the continuation just below it: from then on [rsp] reads as if
   the site had called us, which is all an unwinder needs to walk from here
   into the game function. Nothing ever returns through that slot. The work
   itself is a real call into a body with unwind information of its own,
   which runs the update and calls the copy; each ret goes back to the
   instruction after the call that made it, as a processor keeping a shadow
   stack insists. Then the slot is dropped and the continuation is jumped
   to, with the stack as the site had it.

   An unwinder stopped on the entry instruction, or on the jump out, reads
   whatever the game keeps at the site's rsp, as it would on any jump into a
   detour.

   Slots (orvix_to_view_slots): +0 final record, +8 copy function,
   +16 continuation, +24 chained predecessor (0 for none). */

    .text
    .globl orvix_on_to_view
#if defined(_WIN32)
    .def orvix_on_to_view; .scl 2; .type 32; .endef
#else
    .type orvix_on_to_view, @function
#endif
    .p2align 4
orvix_on_to_view:
#if defined(_WIN32)
    .seh_proc orvix_on_to_view
    .seh_endprologue
#else
    .cfi_startproc
#endif
    /* The unwinder's return slot; rsp is now 8 below the site's. */
    pushq orvix_to_view_slots+16(%rip)
    cmpb $0, orvix_render_active(%rip)
    jne 2f
    /* Camera off: whoever hooked the site before us gets it exactly as it
       was; without one, the game's own work. */
    mov orvix_to_view_slots+24(%rip), %rax
    test %rax, %rax
    jz 1f
    lea 8(%rsp), %rsp
    jmp *%rax
1:
    call orvix_to_view_copy
    /* Not an epilogue's first instruction, so an unwinder standing on the
       return address takes this for the body it is. */
    mov (%rsp), %rax
    lea 8(%rsp), %rsp
    jmp *%rax
2:
    /* Camera on: one render update, then the site's work; a predecessor is
       not asked. */
    call orvix_to_view_active
    mov (%rsp), %rax
    lea 8(%rsp), %rsp
    jmp *%rax
#if defined(_WIN32)
    .seh_endproc
#else
    .cfi_endproc
    .size orvix_on_to_view, .-orvix_on_to_view
#endif

/* The bodies are entered 16 bytes below the site's rsp, so their home area
   keeps calls 16-byte aligned. */
    .p2align 4
#if defined(_WIN32)
    .def orvix_to_view_active; .scl 3; .type 32; .endef
    .seh_proc orvix_to_view_active
#else
    .type orvix_to_view_active, @function
#endif
orvix_to_view_active:
#if !defined(_WIN32)
    .cfi_startproc
#endif
    sub $0x20, %rsp
#if defined(_WIN32)
    .seh_stackalloc 0x20
    .seh_endprologue
    call orvix_to_view_update
#else
    .cfi_adjust_cfa_offset 0x20
    call orvix_to_view_update@PLT
#endif
    /* copy(view object, final record) */
    mov %rdi, %rcx
    mov orvix_to_view_slots+0(%rip), %rdx
    call *orvix_to_view_slots+8(%rip)
    add $0x20, %rsp
#if !defined(_WIN32)
    .cfi_adjust_cfa_offset -0x20
#endif
    ret
#if defined(_WIN32)
    .seh_endproc
#else
    .cfi_endproc
    .size orvix_to_view_active, .-orvix_to_view_active
#endif

    .p2align 4
#if defined(_WIN32)
    .def orvix_to_view_copy; .scl 3; .type 32; .endef
    .seh_proc orvix_to_view_copy
#else
    .type orvix_to_view_copy, @function
#endif
orvix_to_view_copy:
#if !defined(_WIN32)
    .cfi_startproc
#endif
    sub $0x20, %rsp
#if defined(_WIN32)
    .seh_stackalloc 0x20
    .seh_endprologue
#else
    .cfi_adjust_cfa_offset 0x20
#endif
    mov %rdi, %rcx
    mov orvix_to_view_slots+0(%rip), %rdx
    call *orvix_to_view_slots+8(%rip)
    add $0x20, %rsp
#if !defined(_WIN32)
    .cfi_adjust_cfa_offset -0x20
#endif
    ret
#if defined(_WIN32)
    .seh_endproc
#else
    .cfi_endproc
    .size orvix_to_view_copy, .-orvix_to_view_copy
    .section .note.GNU-stack,"",@progbits
#endif
