/* Compiled code calls memcpy and its kin implicitly, and the unwind data
   names a frame handler. The DLL brings no C runtime: these forwarders jump
   through the Host's two-level function cells, read afresh at every call. */
#if defined(_WIN32)
    .text

    .macro forward name, offset
    .globl \name
    .def \name; .scl 2; .type 32; .endef
    .p2align 4
\name:
    mov ORVIX_LINK+\offset(%rip), %rax
    jmp *(%rax)
    .endm

    forward memcpy, 0x50
    forward memmove, 0x58
    forward memset, 0x60
    forward bcmp, 0x68
    forward __CxxFrameHandler3, 0x70

    /* The Host's cell promises only equal or not. The library never orders
       bytes with memcmp: ordering comparisons are written out by hand. */
    .globl memcmp
    .def memcmp; .scl 2; .type 32; .endef
    .p2align 4
memcmp:
    jmp bcmp
#endif
