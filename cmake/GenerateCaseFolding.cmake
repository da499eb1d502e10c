# cmake -DINPUT=CaseFolding.txt -DOUTPUT=CaseFoldingTable.inc -P GenerateCaseFolding.cmake
#
# Writes the simple case folding of the Unicode character database (statuses
# C and S) as initialisers "{0xFROM, 0xTO}," sorted by FROM. Full foldings (F)
# map to several code points and Turkic ones (T) depend on the language; both
# are left out, as in simple default folding.
if(NOT INPUT OR NOT OUTPUT)
    message(FATAL_ERROR "GenerateCaseFolding: INPUT and OUTPUT are required")
endif()

file(STRINGS "${INPUT}" lines REGEX "^[0-9A-F]+; [CS]; [0-9A-F]+;")
if(NOT lines)
    message(FATAL_ERROR "GenerateCaseFolding: no C or S entries in ${INPUT}")
endif()

set(entries)
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^([0-9A-F]+); [CS]; ([0-9A-F]+);")
        message(FATAL_ERROR "GenerateCaseFolding: cannot read \"${line}\"")
    endif()
    # Zero-padded so that sorting the text sorts the code points.
    string(LENGTH "${CMAKE_MATCH_1}" width)
    math(EXPR padding "6 - ${width}")
    string(REPEAT "0" ${padding} zeros)
    list(APPEND entries "{0x${zeros}${CMAKE_MATCH_1}, 0x${CMAKE_MATCH_2}},")
endforeach()
list(SORT entries)
list(JOIN entries "\n" body)
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.\n${body}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
