/* The layout of every gauge module file (the linker's -T script): the
   sections a module has and no others, in as few sections as the loader
   needs, since each one costs up to a 512-byte block of padding and a
   section header.

   A module has code, constants, its records (writable: the host fills their
   host fields), the export directory, its resources and base relocations;
   an import directory only when its code calls a system library. Anything
   else fails the link (--orphan-handling=error): thread-local data, the C
   run time's initialiser tables, unwind frames. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
  }
  .rdata BLOCK(__section_alignment__) :
  {
    *(.rdata)
    *(SORT(.rdata$*))
  }
  /* The linker finds the import directory by this section's name. A module
     that calls no system library gets none: the closing empty descriptor
     is only written after a first one. */
  .idata BLOCK(__section_alignment__) :
  {
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    . += SIZEOF(.idata) != 0 ? 20 : 0;
    KEEP (SORT(*)(.idata$4))
    __IAT_start__ = .;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
  }
  /* Zero-initialised data rides at the end of the initialised: a few bytes
     of zeros in the file instead of a section of its own. */
  .data BLOCK(__section_alignment__) :
  {
    *(.data)
    *(SORT(.data$*))
    *(.bss)
    *(SORT(.bss$*))
    *(COMMON)
  }
  .edata BLOCK(__section_alignment__) :
  {
    *(.edata)
  }
  /* Nothing runs C++ dynamic initialisers (constructors of globals, or the
     registration of their destructors) in a module without the C run time:
     records and every other global are constant-initialised. */
  .ctors :
  {
    ___CTOR_LIST__ = .;
    KEEP (*(.ctors))
    KEEP (*(SORT_BY_NAME(.ctors.*)))
    KEEP (*(.dtors))
    KEEP (*(SORT_BY_NAME(.dtors.*)))
    ___CTOR_END__ = .;
  }
  ASSERT(___CTOR_END__ == ___CTOR_LIST__,
         "a gauge module has a C++ initialiser that would run at load; its globals must be constant-initialised (constinit)")
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4)
  {
    KEEP (*(.rsrc))
    KEEP (*(.rsrc$*))
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
  /DISCARD/ :
  {
    *(.drectve)
    *(.note.GNU-stack)
    *(.debug*)
  }
}
