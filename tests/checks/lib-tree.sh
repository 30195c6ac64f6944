# SPDX-License-Identifier: MIT
# The checks' library (see lib.sh): the build tree a check reads, which it
# must be given: its cache, its CMake, and what a fixture's setup makes for
# several checks, kept under $shared, which its setup empties first and
# marks as made last (a setup that skips leaves no mark, and the checks
# that need it skip too, for the same reason).
# shellcheck disable=SC2034,SC2154 # the variables it sets are for the checks that source it; lib.sh,
# sourced first, sets $src, $tree, $config, $scratch and $check

[ -n "$tree" ] && [ -f "$tree/CMakeCache.txt" ] || fail_ "no configured build tree given (${tree:-none})"

# cache_ NAME [TREE]: NAME's value in the tree's CMakeCache.txt.
cache_() {
    sed -n "s/^$1:[A-Za-z]*=//p" "${2:-$tree}/CMakeCache.txt"
}

# cpack_ NAME [TREE]: NAME's value in the tree's CPackConfig.cmake.
cpack_() {
    sed -n "s/^set($1 \"\(.*\)\")\$/\1/p" "${2:-$tree}/CPackConfig.cmake"
}

# compiler_ NAME: NAME's value (CMAKE_CXX_COMPILER, CMAKE_CXX_COMPILER_ID) as
# CMake recorded the tree's C++ compiler (a toolchain file's is not in the cache).
compiler_() {
    sed -n "s/^set($1 \"\(.*\)\")\$/\1/p" "$tree"/CMakeFiles/*/CMakeCXXCompiler.cmake | head -n 1
}

# The CMake that configured the tree, and its companions.
cmake=$(cache_ CMAKE_COMMAND)
cpack=$(cache_ CMAKE_CPACK_COMMAND)
ctest=$(cache_ CMAKE_CTEST_COMMAND)
shared=$tree/tests/checks/shared

# made_ NAME: a fixture's setup has made what it shares.
made_() {
    touch "$shared/$1.made"
}

# require_made_ NAME: skips unless fixture NAME's setup made what it shares.
require_made_() {
    [ -e "$shared/$1.made" ] || skip_ machine "$1 was not made here (its setup says why)"
}

# unmade_ NAME: a setup starts over, so that nothing stale is read.
unmade_() {
    rm -rf "${shared:?}/$1.made" "${shared:?}/$1"
    mkdir -p "$shared/$1"
}
