# cmake -DPLUGIN=path -P CheckWindowPlugin.cmake
#
# The window plug-in is loaded on desktops where nothing of this product is
# installed: it may need only the X11 client libraries every desktop has, the
# C library, libm and the loader, no symbol version newer than the C library
# of the oldest supported system (Debian 12: GLIBC_2.36), and it exports its
# entry point only (its toolkit and C++ runtime must not meet the program's).
cmake_policy(SET CMP0057 NEW)
if(NOT PLUGIN)
    message(FATAL_ERROR "CheckWindowPlugin: PLUGIN is required")
endif()
set(allowed
    libX11.so.6 libXext.so.6 libXrender.so.1 libXfixes.so.3 libXcursor.so.1
    libXinerama.so.1 libXft.so.2 libfontconfig.so.1
    libm.so.6 libc.so.6 ld-linux-x86-64.so.2 ld-linux-aarch64.so.1)
set(newest_glibc 2.36)

find_program(READELF readelf REQUIRED)
execute_process(COMMAND ${READELF} -d ${PLUGIN}
    OUTPUT_VARIABLE dynamic RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "readelf -d ${PLUGIN} failed: ${errors}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" needed "${dynamic}")
if(NOT needed)
    message(FATAL_ERROR "readelf -d ${PLUGIN} lists no needed library; is it a shared object?")
endif()
set(offending)
foreach(entry IN LISTS needed)
    string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" name "${entry}")
    if(NOT name IN_LIST allowed)
        list(APPEND offending ${name})
    endif()
endforeach()
if(offending)
    message(FATAL_ERROR "${PLUGIN} needs ${offending}, beyond ${allowed}")
endif()

find_program(OBJDUMP objdump REQUIRED)
execute_process(COMMAND ${OBJDUMP} -T ${PLUGIN}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "objdump -T ${PLUGIN} failed: ${errors}")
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
    message(FATAL_ERROR "${PLUGIN} needs GLIBC_${highest}, newer than GLIBC_${newest_glibc}")
endif()

# Defined dynamic symbols: every line that is not undefined (*UND*) and names
# a function or an object; version nodes are *ABS*.
string(REGEX MATCHALL "\n[0-9a-f]+ [^\n]*" lines "${symbols}")
set(exported)
foreach(line IN LISTS lines)
    if(line MATCHES "\\*UND\\*" OR line MATCHES "\\*ABS\\*")
        continue()
    endif()
    string(REGEX REPLACE ".* ([^ ]+)$" "\\1" name "${line}")
    list(APPEND exported ${name})
endforeach()
if(NOT exported STREQUAL "zelt_window_open")
    message(FATAL_ERROR "${PLUGIN} exports ${exported}; only zelt_window_open may be")
endif()
string(REGEX REPLACE "[^;]*\\[([^]]*)\\]" "\\1" names "${needed}")
message(STATUS "${PLUGIN} needs only: ${names}; newest symbol version GLIBC_${highest}")
