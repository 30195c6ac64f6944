# SPDX-License-Identifier: MIT
# The checks' library (see lib.sh): what a build tree registers, and what a
# ctest run of it did: ran, skipped, left behind.
# shellcheck disable=SC2154 # lib.sh, sourced first, sets $src, $tree, $config, $scratch and $check

# cases_ DIR [CONFIG [ROOT]]: the cases build tree DIR registers, one a
# line, those of the labels ctest's further options pick; with ROOT, DIR is
# a path in that root, whose ctest lists them.
cases_() {
    local dir=$1 conf=${2:-} root=${3:-}
    local -a lister=(ctest)
    shift $(($# < 3 ? $# : 3))
    [ -z "$root" ] || lister=(chroot "$root" ctest)
    "${lister[@]}" --test-dir "$dir" -N ${conf:+-C "$conf"} "$@" | sed -n 's/^ *Test *#[0-9]*: //p'
}

# labels_ DIR [CONFIG]: the labels build tree DIR registers, one a line.
labels_() {
    ctest --test-dir "$1" --print-labels ${2:+-C "$2"} | sed -n 's/^  *//p'
}

# ran_cases_ LOG: the cases the ctest run logged in LOG ran, one a line.
ran_cases_() {
    sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .*/\1/p' "$1"
}

# skipped_cases_ LOG: the cases the ctest run logged in LOG skipped, one a line.
skipped_cases_() {
    sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$1"
}

# nothing_left_ DIR: fails unless DIR, a suite's TMPDIR, is empty.
nothing_left_() {
    local left
    left=$(find "$1" -mindepth 1 -maxdepth 1 -printf '%P ')
    [ -z "$left" ] || fail_ "the suite left files in its TMPDIR: $left"
}

# ran_every_case_ LOG TREE [CONFIG [filtered [ROOT]]]: fails unless the
# ctest run logged in LOG passed and ran every case TREE registers (every
# case of its suite, when the run was filtered: a test preset picks labels);
# and, where TREE's build and this machine can run every case (a native, dynamic, unsanitized binary and
# /dev/fuse), skipped none. With ROOT, TREE is a path in that root, whose
# ctest lists its cases.
ran_every_case_() {
    local log=$1 dir=$2 conf=${3:-} filtered=${4:-} root=${5:-} promise missing skipped own
    # Its own directory, as CI and the stock roots run several at once.
    own=$(mktemp -d -p "$scratch")
    grep -Eq '^100% tests passed, 0 tests failed out of [1-9]' "$log" || fail_ "the run logged in $log did not pass"
    # Each list is made into a file first, sorted there: a failure inside a
    # process substitution or before the end of a pipe would be lost.
    if [ "$filtered" = filtered ]; then
        # A preset's run picks labels, but the suite is always among them.
        cases_ "$dir" "$conf" "$root" -L '^suite$' >"$own/registered"
    else
        cases_ "$dir" "$conf" "$root" >"$own/registered"
    fi
    [ -s "$own/registered" ] || fail_ "$dir registers no case${filtered:+ of the suite}"
    ran_cases_ "$log" >"$own/ran"
    sort -o "$own/registered" "$own/registered"
    sort -o "$own/ran" "$own/ran"
    missing=$(comm -23 "$own/registered" "$own/ran" | xargs)
    [ -z "$missing" ] || fail_ "the run logged in $log left out cases $dir registers: $missing"
    skipped=$(skipped_cases_ "$log" | xargs)
    [ -z "$skipped" ] || echo "$check: $log: skipped: $skipped"
    promise=$(sed -n 's/^HEAPCHAR_TEST_PROMISE=//p' "$root$dir"/suite-env-*)
    [ -n "$promise" ] || fail_ "$dir: no HEAPCHAR_TEST_PROMISE in its suite-env file"
    if [[ ",$promise," == *,sanitizer=none,* && ",$promise," != *,link=static-pie,* ]] &&
        ! grep -q '^HEAPCHAR_TEST_EMULATOR=' "$root$dir"/suite-env-* && [ -e /dev/fuse ]; then
        [ -z "$skipped" ] || fail_ "cases skipped in a tree ($promise) that can run them all: $skipped"
    fi
}

# skipped_as_listed_ LOG PRESET [filtered]: fails unless the ctest run
# logged in LOG, preset PRESET's workflow, skipped exactly the cases
# tests/checks/skipped lists for PRESET (of those it ran, when the run was
# filtered: ctest -R); where this machine lacks FUSE, every case that needs
# it skips too, and only a listed case not skipped fails.
skipped_as_listed_() {
    local log=$1 preset=$2 filtered=${3:-} list=$src/tests/checks/skipped unlisted unskipped own
    # Its own directory, as CI runs several at once.
    own=$(mktemp -d -p "$scratch")
    awk -v p="$preset" '!/^#/ && $1 == p { print $2 }' "$list" | sort >"$own/listed"
    if [ "$filtered" = filtered ]; then
        ran_cases_ "$log" | sort >"$own/ran"
        comm -12 "$own/listed" "$own/ran" >"$own/listed.ran"
        mv "$own/listed.ran" "$own/listed"
    fi
    skipped_cases_ "$log" | sort >"$own/skipped"
    unlisted=$(comm -13 "$own/listed" "$own/skipped" | sed "s/^/$preset /")
    unskipped=$(comm -23 "$own/listed" "$own/skipped" | sed "s/^/$preset /")
    [ -e /dev/fuse ] || unlisted=
    [ -z "$unlisted$unskipped" ] || fail_ "the $preset workflow's run (logged in $log) skipped other cases than $list lists:${unlisted:+
skipped, and not listed (a need ruled out for this build that it has? if not, add the line):
$unlisted}${unskipped:+
listed, and not skipped (remove the line):
$unskipped}"
}
