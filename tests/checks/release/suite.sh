# SPDX-License-Identifier: MIT
# This tree's suite passes against the binary inside each artifact, run as
# the build that made it promises (its tree's suite-env, its probe, its
# emulator).
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-suite.sh"
. "$(dirname "$0")/../lib-release.sh"

require_made_ release
find_suite_
# The emulator that runs another machine's binaries here is a need of its own.
while read -r file t; do
    tree_env_ "$t"
    emulator=$(suite_env_ HEAPCHAR_TEST_EMULATOR "$env_file")
    [ -z "$emulator" ] || require_ "${emulator%% *}"
done <"$release_work/artifacts"
while read -r file t; do
    root=$(mktemp -d -p "$scratch")
    shipped_binary_ "$file" "$root"
    tree_env_ "$t"
    run_suite_ "$scratch/log" "$env_file" HEAPCHAR_TEST_BINARY="$bin"
    echo "$file, as $t: $(grep -E '^\[ +(PASSED|SKIPPED) +\] [0-9]+ test' "$scratch/log" | sed 's/, listed below://' | xargs)"
done <"$release_work/artifacts"
