# Compile options shared by every target of the project. Targets link these
# PRIVATE so that nothing leaks into consumers.

add_library(lockmere_warnings INTERFACE)
target_compile_features(lockmere_warnings INTERFACE cxx_std_20)
target_compile_options(lockmere_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wformat=2 -Wimplicit-fallthrough)
if(LOCKMERE_WERROR)
    target_compile_options(lockmere_warnings INTERFACE -Werror)
endif()

add_library(lockmere_hardening INTERFACE)
target_compile_options(lockmere_hardening INTERFACE
    -fstack-protector-strong
    $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
target_link_options(lockmere_hardening INTERFACE -Wl,-z,relro,-z,now)

add_library(lockmere_options INTERFACE)
target_link_libraries(lockmere_options INTERFACE lockmere_warnings lockmere_hardening)

# lockmere_add_tests(NAME SOURCES... LIBRARIES...)
# One test executable per library, discovered test by test by CTest.
function(lockmere_add_tests name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} lockmere_test_support
        GTest::gtest GTest::gmock GTest::gtest_main lockmere_options)
    # One variable a property: a list in ENVIRONMENT reaches the discovered
    # tests as separate arguments, and all but the first are lost.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
        # One variable per property: gtest_discover_tests splits a list value
        # into separate properties, which dropped the second variable.
        PROPERTIES
            ENVIRONMENT "LOCKMERE_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
            ENVIRONMENT_MODIFICATION "LOCKMERE_HELPER_DIR=set:${LOCKMERE_HELPER_BUILD_DIR}")
endfunction()

# lockmere_expose(TARGET FOLDER [PRIVATE])
# Makes FOLDER (a path below the source root, such as "container" or
# "tools/zlenc") includable as "FOLDER/Header.h" by TARGET and, unless PRIVATE
# is given, by whatever links TARGET. Each folder gets an include root of its
# own in the build tree holding just a link to it, so a target sees the
# folders of what it links and nothing else: an include against the direction
# of the layers does not compile. scripts/check-includes.sh checks the same
# rule on the sources.
function(lockmere_expose target folder)
    cmake_parse_arguments(ARG "PRIVATE" "" "" ${ARGN})
    string(REPLACE "/" "_" root_name "${folder}")
    set(root ${PROJECT_BINARY_DIR}/include_roots/${root_name})
    get_filename_component(parent "${root}/${folder}" DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT EXISTS ${root}/${folder})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    endif()
    get_target_property(type ${target} TYPE)
    if(ARG_PRIVATE)
        target_include_directories(${target} PRIVATE ${root})
    elseif(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE ${root})
    else()
        target_include_directories(${target} PUBLIC ${root})
    endif()
endfunction()

# The build tree's helper folder: every helper file (platform/HelperFiles.h)
# is built into it, so that tests find them all in one place through
# $LOCKMERE_HELPER_DIR, as installed programs find lib/lockmere/.
set(LOCKMERE_HELPER_BUILD_DIR ${PROJECT_BINARY_DIR}/lib/lockmere)

# lockmere_helper_file(TARGET)
# Builds TARGET (a program or shared library that self-decrypting programs or
# the disc commands load) into the helper folder and installs it into
# lib/lockmere/.
function(lockmere_helper_file target)
    set_target_properties(${target} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${LOCKMERE_HELPER_BUILD_DIR}
        LIBRARY_OUTPUT_DIRECTORY ${LOCKMERE_HELPER_BUILD_DIR})
    install(TARGETS ${target}
        RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR}/lockmere
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/lockmere)
endfunction()
