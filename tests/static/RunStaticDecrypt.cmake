# cmake -DPROGRAM=StaticDecrypt -DZLENC=zlenc -DWORK=folder -P RunStaticDecrypt.cmake
#
# Checks that PROGRAM is linked statically, packs a small tree with zlenc and
# has PROGRAM decrypt it: refused with a wrong password, then byte for byte
# the same tree with the right one.
foreach(variable PROGRAM ZLENC WORK)
    if(NOT ${variable})
        message(FATAL_ERROR "RunStaticDecrypt: ${variable} is required")
    endif()
endforeach()

function(run expected_result)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result STREQUAL expected_result)
        message(FATAL_ERROR "${ARGN}\ngave ${result}, expected ${expected_result}\n${out}${err}")
    endif()
endfunction()

# A program that needs any shared library, even only the C library, has a
# dynamic section.
find_program(READELF readelf REQUIRED)
execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT dynamic MATCHES "no dynamic section")
    message(FATAL_ERROR "${PROGRAM} is not linked statically:\n${dynamic}")
endif()

file(REMOVE_RECURSE ${WORK})
set(plain ${WORK}/plain)
file(WRITE ${plain}/Brief.txt "Grüße aus dem statischen Programm.\n")
string(REPEAT "0123456789abcdef ÄÖÜ\n" 20000 bulk)
file(WRITE ${plain}/Ordner/Daten.txt "${bulk}")
file(WRITE ${plain}/Ordner/leer.txt "")
file(WRITE ${WORK}/password "statisch gelinkt\n")

run(0 ${ZLENC} pack ${WORK}/box.zlenc --base ${plain} --compress
    --password-file ${WORK}/password Brief.txt Ordner)

run(1 ${PROGRAM} ${WORK}/box.zlenc ${WORK}/wrong "falsches Passwort")
file(GLOB_RECURSE written ${WORK}/wrong/*)
if(written)
    message(FATAL_ERROR "a wrong password wrote ${written}")
endif()

run(0 ${PROGRAM} ${WORK}/box.zlenc ${WORK}/out "statisch gelinkt")
foreach(name Brief.txt Ordner/Daten.txt Ordner/leer.txt)
    run(0 ${CMAKE_COMMAND} -E compare_files ${plain}/${name} ${WORK}/out/${name})
endforeach()
message(STATUS "StaticDecrypt (static) decrypted what zlenc packed")
