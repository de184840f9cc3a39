/* The S_CAM_TO_VIEW site jumps here from the middle of a game function, with
   that function's registers live: the view object in rdi, the stack aligned
   and its 32-byte home area in place for the call the site was about to make.
   Nothing here moves rsp, so the update, the copy and the jump on all see the
   stack exactly as the site had it. rdi and the other callee-saved registers
   survive the update because it follows the Windows convention; the site's
   own volatile registers were about to be overwritten by its copy anyway.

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
#if defined(_WIN32)
    call orvix_to_view_update
#else
    call orvix_to_view_update@PLT
#endif
1:
    mov %rdi, %rcx
    mov orvix_to_view_slots+0(%rip), %rdx
    call *orvix_to_view_slots+8(%rip)
    jmp *orvix_to_view_slots+16(%rip)
2:
    /* Camera off: whoever hooked the site before us, else the game's own
       work. */
    mov orvix_to_view_slots+24(%rip), %rax
    test %rax, %rax
    jz 1b
    jmp *%rax
#if !defined(_WIN32)
    .size orvix_on_to_view, .-orvix_on_to_view
    .section .note.GNU-stack,"",@progbits
#endif
