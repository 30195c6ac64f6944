# SPDX-License-Identifier: MIT
# Run by cpack once it has staged the install and before it writes the
# package. CPack's own CPACK_DEBIAN_PACKAGE_SHLIBDEPS only appends what
# dpkg-shlibdeps finds to Depends, so a floor the build knows besides
# (packed relative relocations need glibc 2.36, which dpkg-shlibdeps before
# dpkg 1.22.22, Debian 12's among them, does not see) gave libc6 twice. Here dpkg-shlibdeps reads the staged binaries and its
# libc6 entry is raised to CPACK_HEAPCHAR_LIBC6_FLOOR, so that libc6 is named
# once, with the higher of the two versions, as dpkg-gencontrol would merge it.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()

find_program(heapchar_dpkg_shlibdeps dpkg-shlibdeps)
if(NOT heapchar_dpkg_shlibdeps)
    message(FATAL_ERROR "heapchar: dpkg-shlibdeps, which works out the .deb's Depends, is not "
        "installed (apt-get install -y dpkg-dev)")
endif()

# The ELF files among the staged ones, found by their magic number.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
set(elf_files "")
foreach(file IN LISTS staged)
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
        list(APPEND elf_files "${file}")
    endif()
endforeach()

set(depends "")
if(elf_files)
    # dpkg-shlibdeps wants a debian/control beside it; kept out of the staged
    # tree, which becomes the package.
    set(work "${CPACK_TOPLEVEL_DIRECTORY}/heapchar-shlibdeps")
    file(MAKE_DIRECTORY "${work}/debian")
    file(WRITE "${work}/debian/control" "")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C
            ${heapchar_dpkg_shlibdeps} --ignore-missing-info -O ${elf_files}
        WORKING_DIRECTORY "${work}"
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "heapchar: dpkg-shlibdeps failed: ${errors}")
    endif()
    string(REGEX REPLACE "^shlibs:Depends=" "" output "${output}")
    string(REPLACE ", " ";" depends "${output}")
endif()

if(CPACK_HEAPCHAR_LIBC6_FLOOR)
    set(merged "")
    set(named OFF)
    foreach(relation IN LISTS depends)
        if(relation MATCHES "^libc6 \\(>= ([^)]+)\\)$")
            set(named ON)
            if(CMAKE_MATCH_1 VERSION_LESS CPACK_HEAPCHAR_LIBC6_FLOOR)
                set(relation "libc6 (>= ${CPACK_HEAPCHAR_LIBC6_FLOOR})")
            endif()
        endif()
        list(APPEND merged "${relation}")
    endforeach()
    if(NOT named)
        list(PREPEND merged "libc6 (>= ${CPACK_HEAPCHAR_LIBC6_FLOOR})")
    endif()
    set(depends "${merged}")
endif()

list(JOIN depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
message(STATUS "heapchar: Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
