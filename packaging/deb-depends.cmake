# SPDX-License-Identifier: MIT
# Read by cpack before it builds a package: the Debian package's Depends,
# from what the binary really needs. dpkg-shlibdeps infers the C library's
# version from the symbols the binary takes from it, but not from packed
# relative relocations (DT_RELR), which need glibc 2.36; that need is folded
# into the same entry, so that the field names libc6 once.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()

set(work "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/shlibdeps")
file(MAKE_DIRECTORY "${work}/debian")
file(WRITE "${work}/debian/control" "Source: heapchar\n\nPackage: heapchar\nArchitecture: any\n")
execute_process(COMMAND dpkg-shlibdeps -O -e "${CPACK_HEAPCHAR_BINARY}"
    WORKING_DIRECTORY "${work}"
    RESULT_VARIABLE status OUTPUT_VARIABLE shlibs ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "heapchar: dpkg-shlibdeps failed (is dpkg-dev installed?): ${errors}")
endif()
string(REGEX REPLACE "^shlibs:Depends=" "" depends "${shlibs}")
string(STRIP "${depends}" depends)

execute_process(COMMAND "${CPACK_HEAPCHAR_READELF}" -d "${CPACK_HEAPCHAR_BINARY}"
    RESULT_VARIABLE status OUTPUT_VARIABLE dynamic)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "heapchar: readelf could not read ${CPACK_HEAPCHAR_BINARY}")
endif()
if(dynamic MATCHES "\\(RELR\\)")
    if(depends MATCHES "libc6 \\(>= ([0-9.]+)\\)")
        if(CMAKE_MATCH_1 VERSION_LESS 2.36)
            string(REPLACE "libc6 (>= ${CMAKE_MATCH_1})" "libc6 (>= 2.36)" depends "${depends}")
        endif()
    else()
        message(FATAL_ERROR "heapchar: packed relocations, but no libc6 in '${depends}'")
    endif()
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
