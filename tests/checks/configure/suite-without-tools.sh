# SPDX-License-Identifier: MIT
# The suite on a machine without the tools it runs (the suite's needs in
# tests/needs that are commands): it passes, each of them is named by some
# skip, and nothing else skips (FUSE aside, where the machine has none).
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-suite.sh"
. "$(dirname "$0")/../lib-tools.sh"

find_suite_
# Only a build for which the suite skips nothing of its own tells the
# skips for a missing tool apart by their messages.
promise=$(suite_env_ HEAPCHAR_TEST_PROMISE "$tree/suite-env-$config")
[[ $promise =~ ^link=(plain|cxx-static),sanitizer=none, ]] ||
    skip_ build "the suite skips cases of its own for this build ($promise)"
found=$(needs_rows_)
# A tool's probe begins with its name.
found=$(awk -F '\037' '$3 == "suite" { split($6, w, " "); if (w[1] == $1) print $1 }' <<<"$found")
mapfile -t tools <<<"$found"
[ -n "$found" ] || fail_ "$needs_file names no tool the suite runs"
echo "without: ${tools[*]}"
run_suite_ "$scratch/log" "$tree/suite-env-$config" PATH="$(path_without "${tools[@]}")" HEAPCHAR_TEST_STRICT=0
# Each skip as "Name: message", the message's lines joined.
awk '/^\[ RUN / { msg = "" } !/^\[/ && NF && !/: Skipped$/ { msg = msg (msg == "" ? "" : " ") $0 }
    /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ { print $4 ": " msg }' "$scratch/log" >"$scratch/skips"
cat "$scratch/skips"
tools_re=$(IFS='|' && echo "${tools[*]}")
others=$(grep -Ev "^[^:]*: .*($tools_re)" "$scratch/skips" || true)
[ -e /dev/fuse ] || others=$(grep -iv '^[^:]*: .*fuse' <<<"$others" || true)
[ -z "$others" ] || fail_ "cases skipped for another reason than a missing tool: $others"
for t in "${tools[@]}"; do
    grep -q "^[^:]*: .*$t" "$scratch/skips" || fail_ "no case skipped for want of $t"
done
