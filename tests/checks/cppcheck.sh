# SPDX-License-Identifier: MIT
# cppcheck, every check on, finds nothing in the program.
. "$(dirname "$0")/lib.sh"

require_ cppcheck
cppcheck --version
cd "$src"
cppcheck --quiet --error-exitcode=1 --enable=all --inline-suppr --suppress=missingIncludeSystem --std=c++17 main.cpp
