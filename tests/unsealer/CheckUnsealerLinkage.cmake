# cmake -DPROGRAM=path -P CheckUnsealerLinkage.cmake
#
# The self-decrypting program runs where nothing of this product is installed:
# it may need only the C library, its loader and the language library packed
# beside it (found through $ORIGIN), and no symbol version newer than the C
# library of the oldest system it supports (Debian 12: GLIBC_2.36).
if(NOT PROGRAM)
    message(FATAL_ERROR "CheckUnsealerLinkage: PROGRAM is required")
endif()
set(allowed "libqel_lang.so;libc.so.6;ld-linux-x86-64.so.2;ld-linux-aarch64.so.1")
set(newest_glibc 2.36)

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/ElfChecks.cmake)
elf_require_only_libraries(${PROGRAM} "${allowed}" names)
if(NOT names_DYNAMIC MATCHES "\\((RUNPATH|RPATH)\\)[^\n]*\\[\\$ORIGIN\\]")
    message(FATAL_ERROR "${PROGRAM} does not look for its libraries in its own folder only:\n"
        "${names_DYNAMIC}")
endif()
elf_require_glibc_at_most(${PROGRAM} ${newest_glibc} highest)
message(STATUS "${PROGRAM} needs only: ${names}; newest symbol version GLIBC_${highest}")
