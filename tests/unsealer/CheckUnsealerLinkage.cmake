# cmake -DPROGRAM=path -P CheckUnsealerLinkage.cmake
#
# The self-decrypting program runs where nothing of this product is installed:
# it may need only the C library, its loader and the language library packed
# beside it (found through $ORIGIN), and no symbol version newer than the C
# library of the oldest system it supports (Debian 12: GLIBC_2.36).
cmake_policy(SET CMP0057 NEW)
if(NOT PROGRAM)
    message(FATAL_ERROR "CheckUnsealerLinkage: PROGRAM is required")
endif()
set(allowed "libqel_lang.so;libc.so.6;ld-linux-x86-64.so.2;ld-linux-aarch64.so.1")
set(newest_glibc 2.36)

find_program(READELF readelf REQUIRED)
execute_process(COMMAND ${READELF} -d ${PROGRAM}
    OUTPUT_VARIABLE dynamic RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "readelf -d ${PROGRAM} failed: ${errors}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" needed "${dynamic}")
set(offending)
foreach(entry IN LISTS needed)
    string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" name "${entry}")
    if(NOT name IN_LIST allowed)
        list(APPEND offending ${name})
    endif()
endforeach()
if(offending)
    message(FATAL_ERROR "${PROGRAM} needs ${offending}, beyond ${allowed}")
endif()
if(NOT dynamic MATCHES "\\((RUNPATH|RPATH)\\)[^\n]*\\[\\$ORIGIN\\]")
    message(FATAL_ERROR "${PROGRAM} does not look for its libraries in its own folder only:\n"
        "${dynamic}")
endif()

find_program(OBJDUMP objdump REQUIRED)
execute_process(COMMAND ${OBJDUMP} -T ${PROGRAM}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "objdump -T ${PROGRAM} failed: ${errors}")
endif()
string(REGEX MATCHALL "GLIBC_[0-9.]+" versions "${symbols}")
set(highest 0)
foreach(version IN LISTS versions)
    string(REPLACE "GLIBC_" "" number "${version}")
    if(number VERSION_GREATER highest)
        set(highest ${number})
    endif()
endforeach()
if(highest VERSION_GREATER newest_glibc)
    message(FATAL_ERROR "${PROGRAM} needs GLIBC_${highest}, newer than GLIBC_${newest_glibc}")
endif()
string(REGEX REPLACE "[^;]*\\[([^]]*)\\]" "\\1" names "${needed}")
message(STATUS "${PROGRAM} needs only: ${names}; newest symbol version GLIBC_${highest}")
