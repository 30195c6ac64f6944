# SPDX-License-Identifier: MIT
# The helpers in lib.sh that judge a ctest run fail on the runs they are
# there to catch, each on a real run of a small tree of three cases
# (tests/fixtures/ctest-run): ran_every_case_ on a run that failed, one that
# left a case out, one that skipped a case where every case can run, and a
# tree it cannot list; and it passes a whole run; skipped_as_listed_ on runs
# that skipped other cases than a list says.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-ctest.sh"

fixture=$scratch/ctest-run
step_ cmake -S "$src/tests/fixtures/ctest-run" -B "$fixture"

# run_ NAME CTEST-OPTIONS...: a log of the fixture's cases run as asked.
run_() {
    local name=$1
    shift
    ctest --test-dir "$fixture" "$@" >"$scratch/$name.log" 2>&1 || true
}

# judged_ WANT WHAT HELPER ARGS...: runs a helper as a check would, in its
# own process (so that set -e holds in it), and fails unless it passed
# (WANT pass) or failed (WANT fail).
judged_() {
    local want=$1 what=$2 status=0
    shift 2
    ("$@") >"$scratch/judged.out" 2>&1 &
    wait $! || status=$?
    case $want:$status in
    pass:0) echo "passes $what" ;;
    fail:0) fail_ "$1 passed $what" ;;
    pass:*)
        cat "$scratch/judged.out" >&2
        fail_ "$1 failed $what"
        ;;
    fail:*) echo "fails $what: $(tail -n 1 "$scratch/judged.out")" ;;
    esac
}

PASS=1 run_ whole
judged_ pass 'a run of every case' ran_every_case_ "$scratch/whole.log" "$fixture"
judged_ pass 'a filtered run of the suite' ran_every_case_ "$scratch/whole.log" "$fixture" '' filtered
run_ failed
judged_ fail 'a run that failed' ran_every_case_ "$scratch/failed.log" "$fixture"
PASS=1 run_ partial -E 'skips|passes'
judged_ fail 'a run that left a case out' ran_every_case_ "$scratch/partial.log" "$fixture"
judged_ fail 'a filtered run that left the suite out' ran_every_case_ "$scratch/partial.log" "$fixture" '' filtered
PASS=1 SKIP=1 run_ skipped
[ "$(skipped_cases_ "$scratch/skipped.log")" = fixture.skips ] ||
    fail_ "skipped_cases_ does not find the one case skipped in $scratch/skipped.log"
# ran_every_case_ allows a skip only where this machine cannot run every case.
if [ -e /dev/fuse ]; then
    judged_ fail 'a run that skipped a case where every case can run' ran_every_case_ "$scratch/skipped.log" "$fixture"
else
    judged_ pass 'a run that skipped a case on a machine without /dev/fuse' ran_every_case_ "$scratch/skipped.log" "$fixture"
fi
judged_ fail 'a tree ctest cannot list' ran_every_case_ "$scratch/whole.log" "$fixture"/no-such-tree

# skipped_as_listed_, on the same runs, with a list of the skips made here.
skips_of_() {
    src=$scratch/skips-src
    mkdir -p "$src/tests/checks"
    printf '%s\n' "$@" >"$src/tests/checks/skipped"
    skipped_as_listed_ "$log" fixture
}
log=$scratch/skipped.log
judged_ pass 'a run that skipped the case listed' skips_of_ 'fixture fixture.skips'
judged_ fail 'a run that skipped a case listed for another preset only' skips_of_ 'other fixture.skips'
log=$scratch/whole.log
judged_ fail 'a run that did not skip the case listed' skips_of_ 'fixture fixture.skips'
