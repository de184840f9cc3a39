/* Runs a function on another stack, as a game thread whose stack lies above
   4 GB runs the input hook: a value the callee leaves in a stack slot there
   has a non-zero upper half. The thread's stack bounds in its TEB follow the
   switch, as they do for a fiber, and go back afterwards. rbp keeps the
   caller's frame, so an unwinder still finds its way back.

   void orvix_on_stack(void (*fn)(void*), void* arg, void* top, void* bottom) */

    .text
    .globl orvix_on_stack
    .def orvix_on_stack; .scl 2; .type 32; .endef
    .seh_proc orvix_on_stack
    .p2align 4
orvix_on_stack:
    push %rbp
    .seh_pushreg %rbp
    /* 0x00 the TEB's stack base, 0x08 its stack limit; rsp stays 16-aligned. */
    sub $0x10, %rsp
    .seh_stackalloc 0x10
    mov %rsp, %rbp
    .seh_setframe %rbp, 0
    .seh_endprologue
    mov %gs:0x08, %rax
    mov %rax, 0x00(%rbp)
    mov %gs:0x10, %rax
    mov %rax, 0x08(%rbp)
    mov %r8, %gs:0x08
    mov %r9, %gs:0x10
    /* The top is page-aligned; the home area keeps the call 16-aligned. */
    mov %r8, %rsp
    sub $0x20, %rsp
    mov %rcx, %rax
    mov %rdx, %rcx
    call *%rax
    mov 0x00(%rbp), %rax
    mov %rax, %gs:0x08
    mov 0x08(%rbp), %rax
    mov %rax, %gs:0x10
    lea 0x10(%rbp), %rsp
    pop %rbp
    ret
    .seh_endproc
