# SPDX-License-Identifier: MIT
# clang-tidy finds nothing in the program and the suite, compiled as this
# tree compiles them.
. "$(dirname "$0")/lib-tree.sh"

newest_ clang-tidy
# clang-tidy reads the compile lines as clang's: another compiler's (GCC's
# default dialect, its own options) are not clang's to read.
id=$(compiler_ CMAKE_CXX_COMPILER_ID)
[ "$id" = Clang ] || skip_ build "$tree compiles with $id, not clang: run this check in a clang tree"
[ -f "$tree/compile_commands.json" ] ||
    fail_ "$tree has no compile_commands.json (configure it with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)"
cd "$src"
# One file to a process, as many at once as there are processors.
printf '%s\0' main.cpp tests/*.cpp | xargs -0 -n 1 -P "$(nproc)" "$tool" --quiet -p "$tree"
