# cmake -DPROGRAM=path -P CheckStaticProgram.cmake
#
# Fails unless PROGRAM has no dynamic section: it then needs no shared library
# (the allowed list is empty) and no GLIBC symbol version at all.
if(NOT PROGRAM)
    message(FATAL_ERROR "CheckStaticProgram: PROGRAM is required")
endif()
find_program(READELF readelf REQUIRED)
execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT dynamic MATCHES "no dynamic section")
    message(FATAL_ERROR "${PROGRAM} needs shared libraries:\n${dynamic}")
endif()
execute_process(COMMAND ${READELF} -V ${PROGRAM} OUTPUT_VARIABLE versions)
if(versions MATCHES "GLIBC_")
    message(FATAL_ERROR "${PROGRAM} asks for GLIBC symbol versions:\n${versions}")
endif()
message(STATUS "${PROGRAM}: no dynamic section, no GLIBC symbol versions needed")
