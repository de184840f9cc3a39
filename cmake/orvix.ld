/* Link script of the freestanding DLL. Unlike the toolchain's default it
   writes no import directory at all (not even the empty terminator), keeps
   the Host link table at the very start of the writable data, and refuses
   global constructors, thread-local data and imports. */
OUTPUT_FORMAT(pei-x86-64)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + ( __section_alignment__ < 0x1000 ? . : __section_alignment__ ) :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
    __orvix_ctors_start = .;
    KEEP (*(.ctors))
    KEEP (*(.ctor))
    KEEP (*(SORT_BY_NAME(.ctors.*)))
    KEEP (*(.init_array*))
    __orvix_ctors_end = .;
  }
  .data BLOCK(__section_alignment__) :
  {
    KEEP (*(.data.orvix_link))
    *(.data)
    *(.data2)
    *(SORT(.data$*))
    *(.data.*)
  }
  .rdata BLOCK(__section_alignment__) :
  {
    *(.rdata)
    *(SORT(.rdata$*))
    *(.rodata*)
  }
  .pdata BLOCK(__section_alignment__) :
  {
    KEEP (*(.pdata*))
  }
  .xdata BLOCK(__section_alignment__) :
  {
    KEEP (*(.xdata*))
  }
  .bss BLOCK(__section_alignment__) :
  {
    *(.bss)
    *(.bss.*)
    *(COMMON)
  }
  .edata BLOCK(__section_alignment__) :
  {
    *(.edata)
  }
  .orvix_forbidden BLOCK(__section_alignment__) :
  {
    __orvix_forbidden_start = .;
    *(.idata$*)
    *(.tls*)
    *(.CRT$*)
    __orvix_forbidden_end = .;
  }
  /DISCARD/ :
  {
    *(.debug$S)
    *(.debug$T)
    *(.debug$F)
    *(.drectve)
    *(.note.GNU-stack)
    *(.gnu.lto_*)
    *(.eh_frame*)
    *(.comment)
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
}
ASSERT(__orvix_ctors_end == __orvix_ctors_start, "global constructors are not allowed in the DLL");
ASSERT(__orvix_forbidden_end == __orvix_forbidden_start, "imports, thread-local data and CRT sections are not allowed in the DLL");
