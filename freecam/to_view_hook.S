/* The S_CAM_TO_VIEW site jumps here from the middle of a game function, with
   that function's registers live: the view object in rdi, rsp 16-byte
   aligned with the 32-byte home area in place for the call the site was
   about to make. rdi and the other callee-saved registers survive the update
   because it follows the Windows convention; the site's own volatile
   registers were about to be overwritten by its copy anyway.

   Whatever runs from here, the stack above the site's rsp is untouched. With
   the camera on, the continuation is pushed first, exactly where the site's
   own call would have put its return address: the update then runs in a
   frame with unwind information of its own that leads back into the game
   function, and the copy is entered with the stack the site's call gives it
   and returns straight to the continuation. A crash handler walking the
   stack from either finds the game's frames behind them.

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
    cmpb $0, orvix_render_active(%rip)
    je 2f
    /* Camera on: one render update, then the site's work; a predecessor is
       not asked. */
    pushq orvix_to_view_slots+16(%rip)
    jmp orvix_to_view_active
2:
    /* Camera off: whoever hooked the site before us, else the game's own
       work. */
    mov orvix_to_view_slots+24(%rip), %rax
    test %rax, %rax
    jz 3f
    jmp *%rax
3:
    pushq orvix_to_view_slots+16(%rip)
    jmp orvix_to_view_copy
#if !defined(_WIN32)
    .size orvix_on_to_view, .-orvix_on_to_view
#endif

/* Entered with the continuation at [rsp], as if called from the site. */
    .p2align 4
#if defined(_WIN32)
    .def orvix_to_view_active; .scl 3; .type 32; .endef
    .seh_proc orvix_to_view_active
#else
    .type orvix_to_view_active, @function
#endif
orvix_to_view_active:
    sub $0x28, %rsp
#if defined(_WIN32)
    .seh_stackalloc 0x28
    .seh_endprologue
    call orvix_to_view_update
#else
    call orvix_to_view_update@PLT
#endif
    add $0x28, %rsp
orvix_to_view_copy:
    /* copy(view object, final record), returning to the continuation. */
    mov %rdi, %rcx
    mov orvix_to_view_slots+0(%rip), %rdx
    jmp *orvix_to_view_slots+8(%rip)
#if defined(_WIN32)
    .seh_endproc
#else
    .size orvix_to_view_active, .-orvix_to_view_active
    .section .note.GNU-stack,"",@progbits
#endif
