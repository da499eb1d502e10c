# cmake -DLIBRARY=path "-DFORBIDDEN=libglib;libicu" -P CheckNeededLibraries.cmake
#
# Fails when the dynamic section of LIBRARY (readelf -d) names a needed library
# that starts with one of the FORBIDDEN prefixes.
if(NOT LIBRARY OR NOT FORBIDDEN)
    message(FATAL_ERROR "CheckNeededLibraries: LIBRARY and FORBIDDEN are required")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/ElfChecks.cmake)
elf_needed_libraries(${LIBRARY} names)
set(offending)
foreach(name IN LISTS names)
    foreach(prefix IN LISTS FORBIDDEN)
        string(FIND "${name}" "${prefix}" at)
        if(at EQUAL 0)
            list(APPEND offending ${name})
        endif()
    endforeach()
endforeach()
if(offending)
    message(FATAL_ERROR "${LIBRARY} needs ${offending}")
endif()
message(STATUS "${LIBRARY} needs only: ${names}")
