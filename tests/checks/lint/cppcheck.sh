# SPDX-License-Identifier: MIT
# cppcheck, every check on, finds nothing in the program.
. "$(dirname "$0")/../lib.sh"

require_ cppcheck
cppcheck --version
cd "$src"
# From 2.11 cppcheck can limit its analysis of branches, and from 2.16 says
# so, as information, under --enable=all: it is asked for all of it. It
# also reports which checkers ran, which is no finding (and a suppression
# an older version does not know is none either).
exhaustive=()
usage=$(cppcheck --help)
if grep -q -- --check-level <<<"$usage"; then
    exhaustive=(--check-level=exhaustive)
fi
cppcheck --quiet --error-exitcode=1 --enable=all --inline-suppr --suppress=missingIncludeSystem \
    --suppress=checkersReport --suppress=unmatchedSuppression ${exhaustive[@]+"${exhaustive[@]}"} \
    --std=c++17 main.cpp
