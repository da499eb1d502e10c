# The libraries of the decrypt path, each either shared or as an archive.
#
# The self-decrypting program must run on machines that have none of this
# product, so it is linked with -static, and so is the check that proves the
# decrypt path still can be (tests/static). Such a program sets the target
# property LOCKMERE_STATIC_LINK; every library on its path links the
# lockmere::* choices below instead of the shared libraries, and they resolve
# to archives for it. Everything else links the shared libraries as before.
#
# A -static link refuses any shared library on its command line, so a GLib or
# ICU dependency that creeps onto the decrypt path fails that link, and so does
# a call into a library the path does not link at all.

find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET GLOBAL libdeflate)

# lockmere_shared_or_static(NAME SHARED STATIC): NAME links SHARED, or STATIC
# for a program with LOCKMERE_STATIC_LINK set.
function(lockmere_shared_or_static name shared static)
    add_library(${name} INTERFACE IMPORTED GLOBAL)
    set_property(TARGET ${name} PROPERTY INTERFACE_LINK_LIBRARIES
        "$<IF:$<BOOL:$<TARGET_PROPERTY:LOCKMERE_STATIC_LINK>>,${static},${shared}>")
endfunction()

# lockmere_system_archive(TARGET FILE [DEPENDENCIES...]): the system archive
# FILE (e.g. libz.a) as an imported target, or nothing when it is missing.
function(lockmere_system_archive target file)
    find_library(LOCKMERE_ARCHIVE_${target} NAMES ${file})
    if(LOCKMERE_ARCHIVE_${target})
        add_library(${target} STATIC IMPORTED GLOBAL)
        set_target_properties(${target} PROPERTIES
            IMPORTED_LOCATION ${LOCKMERE_ARCHIVE_${target}}
            INTERFACE_LINK_LIBRARIES "${ARGN}")
    elseif(LOCKMERE_STATIC_PROOF)
        message(FATAL_ERROR "${file} not found: the static-link check needs it "
            "(scripts/install-deps.sh installs it, or configure with -DLOCKMERE_STATIC_PROOF=OFF)")
    endif()
endfunction()

find_package(Threads REQUIRED)
lockmere_system_archive(lockmere_crypto_archive libcrypto.a Threads::Threads ${CMAKE_DL_LIBS})
lockmere_system_archive(lockmere_zlib_archive libz.a)
lockmere_system_archive(lockmere_deflate_archive libdeflate.a)

lockmere_shared_or_static(lockmere::crypto OpenSSL::Crypto lockmere_crypto_archive)
lockmere_shared_or_static(lockmere::zlib ZLIB::ZLIB lockmere_zlib_archive)
lockmere_shared_or_static(lockmere::deflate PkgConfig::LIBDEFLATE lockmere_deflate_archive)

# lockmere_static_program(TARGET): links the program TARGET with -static.
function(lockmere_static_program target)
    set_target_properties(${target} PROPERTIES LOCKMERE_STATIC_LINK ON POSITION_INDEPENDENT_CODE OFF)
    target_link_options(${target} PRIVATE -static)
endfunction()

# lockmere_static_program_beside_lang(TARGET): links the program TARGET with
# everything static (the decrypt path's archives, libstdc++ and libgcc) but
# the C library and libqel_lang.so, which it finds in its own folder ($ORIGIN):
# the self-decrypting program, which carries the language library beside it.
function(lockmere_static_program_beside_lang target)
    set_target_properties(${target} PROPERTIES
        LOCKMERE_STATIC_LINK ON
        LOCKMERE_SHARED_LANG ON
        BUILD_WITH_INSTALL_RPATH ON
        INSTALL_RPATH "$ORIGIN")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
endfunction()
