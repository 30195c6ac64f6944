# SPDX-License-Identifier: MIT
# debian/tests/runs, the autopkgtest of the installed heapchar's two lines,
# passes on this tree's binary and fails on each wrong run of a table: a
# line more, a line fewer, another value, an address not in hex, a failing
# status.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-suite.sh"

test_script=$src/packaging/debian/tests/runs
binary=$(suite_env_ HEAPCHAR_TEST_BINARY "$tree/suite-env-${config:-$(cache_ CMAKE_BUILD_TYPE)}")
[ -x "$binary" ] || fail_ "no binary of this tree to run (${binary:-none})"
[ -z "$(suite_env_ HEAPCHAR_TEST_EMULATOR "$tree/suite-env-${config:-$(cache_ CMAKE_BUILD_TYPE)}")" ] ||
    skip_ build "this tree's binary is another machine's"
# runs_with NAME SCRIPT: runs the test with a heapchar on PATH that runs the
# shell script SCRIPT; fails unless the test's status is what NAME begins
# with (pass, fail).
runs_with() {
    local bin=$scratch/${1#* }/bin status=0
    mkdir -p "$bin"
    printf '#!/bin/sh\n%s\n' "$2" >"$bin/heapchar"
    chmod +x "$bin/heapchar"
    PATH=$bin:$PATH sh "$test_script" >"$scratch/out" 2>&1 || status=$?
    case $1 in
    pass*) [ "$status" = 0 ] || fail_ "debian/tests/runs failed on $1: $(cat "$scratch/out")" ;;
    fail*) [ "$status" != 0 ] || fail_ "debian/tests/runs passed on $1" ;;
    esac
    echo "$1: status $status"
}
line1='The ADDRESS stored in ptr is 0x55b15bf8eeb0'
line2='The VALUE stored at that address is X'
runs_with "pass this tree's binary" "exec '$binary'"
runs_with 'fail a third line' "printf '%s\n' '$line1' '$line2' extra"
runs_with 'fail the first line alone' "printf '%s\n' '$line1'"
runs_with 'fail another value' "printf '%s\n' '$line1' 'The VALUE stored at that address is Y'"
runs_with 'fail an address not in hex' "printf '%s\n' 'The ADDRESS stored in ptr is 12345' '$line2'"
runs_with 'fail status 1 after both lines' "printf '%s\n' '$line1' '$line2'; exit 1"
