# SPDX-License-Identifier: MIT
# The core of the checks' library, sourced first by every check, which ctest
# runs as
#   bash tests/checks/LABEL/NAME.sh SOURCE_DIR BUILD_DIR CONFIG
# and by .ci/run with SOURCE_DIR alone. It names the check ($check), sets
# $src (and $tree and $config when given), gives it a scratch directory
# ($scratch) that is removed however it ends, and the helpers every check
# may need: fail_, fault_ and faults_checked_, skip_, require_ and the
# reader of tests/needs, step_. What only some checks need is in the
# modules beside it, lib-AREA.sh, each sourced after this file by the
# checks that use it (checks.sources holds each script to what it uses).
# shellcheck disable=SC2034 # the variables it sets are for the scripts that source it
set -euo pipefail

check=${0##*/}
check=${check%.sh}
[ $# -ge 1 ] || {
    echo "usage: $0 SOURCE_DIR [BUILD_DIR [CONFIG]]" >&2
    exit 2
}
src=$(cd "$1" && pwd)
tree=
[ $# -lt 2 ] || tree=$(cd "$2" && pwd)
config=${3:-}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/heapchar-$check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
needs_file=$src/tests/needs

# fail_ MESSAGE...: the check failed (status 1).
fail_() {
    printf '%s: %s\n' "$check" "$*" >&2
    exit 1
}

# fault_ MESSAGE...: reports a fault and goes on, so that one run reports
# every fault it finds; faults_checked_ then fails if any was reported. Each
# is counted in a file, so that one reported in a subshell counts too.
fault_() {
    printf '%s: %s\n' "$check" "$*" >&2
    echo fault >>"$scratch/faults"
}

# faults_checked_: fails, counting them, if fault_ recorded any fault.
faults_checked_() {
    [ ! -s "$scratch/faults" ] || fail_ "$(wc -l <"$scratch/faults") fault(s), each above"
}

# CI runs strict: a check that would skip for want of something installable
# fails there (see skip_), which CI must not turn off.
if [ "${CI:-}" = true ] && [ "${HEAPCHAR_TEST_STRICT:-}" != 1 ]; then
    fail_ "CI=true, and HEAPCHAR_TEST_STRICT is ${HEAPCHAR_TEST_STRICT:-unset}, not 1: CI runs in strict mode"
fi

# skip_ WHY MESSAGE...: the check cannot run here (status 77, which ctest
# reports as a skip). WHY says whose the reason is:
#   build    this build cannot have it (a static binary takes no preload)
#   absent   this machine cannot have it (no /dev/fuse in a container)
#   machine  something that could be installed is missing; with
#            HEAPCHAR_TEST_STRICT=1 (as CI runs) that is a failure
# A check that has reported a fault (fault_) fails instead of skipping.
skip_() {
    local why=$1
    shift
    # A fault found before the skip fails the check: a skip would hide it.
    faults_checked_
    case $why in
    build | absent) ;;
    machine)
        [ "${HEAPCHAR_TEST_STRICT:-0}" != 1 ] || fail_ "$* (a skip for want of something installable fails in strict mode)"
        ;;
    *) fail_ "skip_: no such reason: $why" ;;
    esac
    printf '%s: skipped: %s\n' "$check" "$*"
    exit 77
}

# needs_rows_: the rows of tests/needs, one a line, their fields separated
# by the byte 0x1f: name, package, for, the machine it is for (empty for every
# machine), not-on, probe, as tests/needs.awk, the one reader of the file's
# format, gives them.
needs_rows_() {
    awk -f "$src/tests/needs.awk" "$needs_file"
}

# needs_ FIELD [FOR]: prints one field (name, package, for, not-on, probe)
# of every row of tests/needs, or of the rows whose FOR is FOR (for
# example, build or host), on this machine.
needs_() {
    local rows
    rows=$(needs_rows_)
    awk -F '\037' -v field="$1" -v want="${2:-}" -v machine="$(uname -m)" '
        $4 != "" && $4 != machine { next }
        want != "" && $3 != want { next }
        {
            value["name"] = $1; value["package"] = $2; value["for"] = $3
            value["not-on"] = $5; value["probe"] = $6
            print value[field]
        }' <<<"$rows"
}

# require_ NEED...: skips unless each need, a row of tests/needs, works here.
# A row that gives the need to another machine only fails: what asks for
# it here needs it here, and CI would not install it.
require_() {
    local need rows row package machine probe
    rows=$(needs_rows_)
    for need in "$@"; do
        row=$(awk -F '\037' -v n="$need" '$1 == n' <<<"$rows")
        [ -n "$row" ] || fail_ "$needs_file has no row for $need"
        IFS=$'\037' read -r _ package _ machine _ probe <<<"$row"
        [ -z "$machine" ] || [ "$machine" = "$(uname -m)" ] ||
            fail_ "$needs_file gives $need to $machine machines only, and it is needed on this $(uname -m) one"
        if [ "$probe" = - ] || sh -c "$probe" </dev/null >/dev/null 2>&1; then
            continue
        fi
        [ "$package" != - ] || skip_ absent "$need is not available here"
        skip_ machine "$need is not installed or does not work here (install $package)"
    done
}

# step_ COMMAND...: runs a command with its output kept, which is shown only
# if it fails, and then fails the check.
step_() {
    "$@" >"$scratch/step.log" 2>&1 || {
        cat "$scratch/step.log"
        fail_ "failed: $*"
    }
}
