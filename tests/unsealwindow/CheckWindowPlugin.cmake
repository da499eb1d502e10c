# cmake -DPLUGIN=path -P CheckWindowPlugin.cmake
#
# The window plug-in is loaded on desktops where nothing of this product is
# installed: it may need only the X11 client libraries every desktop has, the
# C library, libm and the loader, no symbol version newer than the C library
# of the oldest supported system (Debian 12: GLIBC_2.36), and it exports its
# entry point only (its toolkit and C++ runtime must not meet the program's).
if(NOT PLUGIN)
    message(FATAL_ERROR "CheckWindowPlugin: PLUGIN is required")
endif()
set(allowed
    libX11.so.6 libXext.so.6 libXrender.so.1 libXfixes.so.3 libXcursor.so.1
    libXinerama.so.1 libXft.so.2 libfontconfig.so.1
    libm.so.6 libc.so.6 ld-linux-x86-64.so.2 ld-linux-aarch64.so.1)
set(newest_glibc 2.36)

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/ElfChecks.cmake)
elf_require_only_libraries(${PLUGIN} "${allowed}" names)
elf_require_glibc_at_most(${PLUGIN} ${newest_glibc} highest)
set(symbols "${highest_SYMBOLS}")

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
message(STATUS "${PLUGIN} needs only: ${names}; newest symbol version GLIBC_${highest}")
