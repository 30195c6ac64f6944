# SPDX-License-Identifier: MIT
# clang-tidy finds nothing in the program and the suite, compiled as this
# tree compiles them, but for the suite's precompiled header: read through
# it, clang-tidy would take what a file includes itself for what the
# header brought in first.
. "$(dirname "$0")/lib-tree.sh"

newest_ clang-tidy
require_ python3
# clang-tidy reads the compile lines as clang's: another compiler's (GCC's
# default dialect, its own options) are not clang's to read.
id=$(compiler_ CMAKE_CXX_COMPILER_ID)
[ "$id" = Clang ] || skip_ build "$tree compiles with $id, not clang: run this check in a clang tree"
[ -f "$tree/compile_commands.json" ] ||
    fail_ "$tree has no compile_commands.json (configure it with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)"
python3 - "$tree/compile_commands.json" "$scratch/compile_commands.json" <<'PY'
import json
import re
import sys

# How CMake hands clang a precompiled header: the header, its PCH, and the
# warning that the PCH cannot be used.
pch = re.compile(r" -Winvalid-pch| -Xclang -include-pch -Xclang \S+| -Xclang -include -Xclang \S+cmake_pch\.hxx")
entries = json.load(open(sys.argv[1]))
for entry in entries:
    entry["command"] = pch.sub("", entry["command"])
json.dump(entries, open(sys.argv[2], "w"), indent=1)
PY
cd "$src"
# One file to a process, as many at once as there are processors.
printf '%s\0' main.cpp tests/*.cpp | xargs -0 -n 1 -P "$(nproc)" "$tool" --quiet -p "$scratch"
