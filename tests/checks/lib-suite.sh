# SPDX-License-Identifier: MIT
# The checks' library (see lib.sh): the GoogleTest suite of the build tree
# (lib-tree.sh), run against a binary as another tree's suite-env file says.
# shellcheck disable=SC2154 # lib.sh, sourced first, sets $src, $tree, $config, $scratch and $check
. "$(dirname "${BASH_SOURCE[0]}")/lib-ctest.sh"

# suite_env_ NAME FILE: NAME's value in a tree's suite-env file.
suite_env_() {
    sed -n "s/^$1=//p" "$2"
}

# find_suite_: sets $suite to this tree's GoogleTest suite, or skips.
find_suite_() {
    local t
    for t in "$tree/tests/heapchar_test" "$tree/tests/$config/heapchar_test"; do
        if [ -x "$t" ]; then
            suite=$t
            return
        fi
    done
    skip_ build "this tree has no GoogleTest suite (a cross build, or one without GoogleTest)"
}

# run_suite_ LOG ENV_FILE [NAME=VALUE...]: runs $suite (see find_suite_)
# with the environment a tree's suite-env file ENV_FILE gives, then the
# assignments, and a new empty TMPDIR; its output goes to LOG. Fails if the
# suite fails or leaves anything in its TMPDIR.
run_suite_() {
    local log=$1 tmp
    local -a vars
    mapfile -t vars <"$2"
    shift 2
    tmp=$(mktemp -d -p "$scratch")
    env "${vars[@]}" "$@" TMPDIR="$tmp" "$suite" >"$log" 2>&1 || {
        cat "$log"
        fail_ "the suite failed with ${vars[*]} $*"
    }
    nothing_left_ "$tmp"
}
