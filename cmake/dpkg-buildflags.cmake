# SPDX-License-Identifier: MIT
# Debian's build flags, all hardening on, as dpkg-buildflags gives them to a
# package build; for the debian preset. CPPFLAGS go with the compile flags,
# since CMake reads no CPPFLAGS of its own.
set(ENV{DEB_BUILD_MAINT_OPTIONS} hardening=+all)
foreach(var CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND dpkg-buildflags --get ${var}
        OUTPUT_VARIABLE heapchar_deb_${var} OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set(CMAKE_CXX_FLAGS_INIT "${heapchar_deb_CXXFLAGS} ${heapchar_deb_CPPFLAGS}")
foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "${heapchar_deb_LDFLAGS}")
endforeach()
