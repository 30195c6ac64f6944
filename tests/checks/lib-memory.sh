# SPDX-License-Identifier: MIT
# The checks' library (see lib.sh): what a linter found clean, remembered
# across runs and trees in HEAPCHAR_CACHE (/var/cache/heapchar) where it can
# be written, so that only what changed is linted again. An entry is an
# empty file named by its key, the hash of everything the finding follows
# from; every key hashes the code of the check that made it too (its script
# and the checks' library), so that only that same code reads it: a wrong
# check, on a branch under review say, cannot make a right one take a file
# for clean.
# shellcheck disable=SC2034,SC2154 # the variables it sets are for the checks that source it; lib.sh,
# sourced first, sets $src, $tree, $config, $scratch and $check

# The linters' memories, each a directory of HEAPCHAR_CACHE, a word each; the
# stock roots bind them into their roots too.
memories_="tidy shellcheck python"

# memory_ NAME: sets $memory to the directory of memory NAME, or to nothing
# where it cannot be written (then nothing is remembered), and $code to the
# hash of this check's code.
memory_() {
    memory=${HEAPCHAR_CACHE:-/var/cache/heapchar}/$1
    mkdir -p "$memory" 2>/dev/null && [ -w "$memory" ] || memory=
    code=$(cat "$0" "$(dirname "${BASH_SOURCE[0]}")"/lib*.sh | sha256sum | cut -d' ' -f1) ||
        fail_ "cannot read the code of $check"
}

# lint_key_ SETTINGS FILE...: the key of the files linted with SETTINGS (the
# linter's version and options, as text), by this check's code.
lint_key_() {
    local f
    {
        printf '%s\0%s\0' "$code" "$1"
        shift
        for f in "$@"; do
            printf '\0%s\0' "$f"
            cat "$f"
        done
    } | sha256sum | cut -d' ' -f1
}

# lint_ SETTINGS COMMAND FILE...: succeeds if COMMAND (a function of the
# check's that runs the linter on the files it is given) finds nothing in
# the files, as remembered or now; a clean set is remembered.
lint_() {
    local settings=$1 command=$2 key=
    shift 2
    if [ -n "$memory" ]; then
        key=$(lint_key_ "$settings" "$@") || fail_ "cannot read the files to lint"
        if [ -e "$memory/$key" ]; then
            echo "clean, as found before ($memory/$key)"
            return
        fi
    fi
    "$command" "$@" || return 1
    [ -z "$key" ] || touch "$memory/$key"
}

# lint_finding_ SETTINGS COMMAND FIXTURE: the fixture, made to have a
# finding, goes through lint_ as any file would: fails unless it is found at
# fault and is not remembered as clean. What the linter printed is left in
# $scratch/finding.
lint_finding_() {
    local key=
    if [ -n "$memory" ]; then
        key=$(lint_key_ "$1" "$3") || fail_ "cannot read $3"
        [ ! -e "$memory/$key" ] ||
            fail_ "$memory holds $3, which has a finding, as clean, by this check's code: remove $memory/$key"
    fi
    if lint_ "$@" >"$scratch/finding" 2>&1 || { [ -n "$key" ] && [ -e "$memory/$key" ]; }; then
        cat "$scratch/finding"
        fail_ "$3, which has a finding, was taken for clean or remembered as clean"
    fi
    echo "$3: a finding, as it must have, not remembered"
}
