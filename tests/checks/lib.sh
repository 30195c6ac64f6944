# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# Sourced by every check in this directory, which ctest runs as
#   bash tests/checks/NAME.sh SOURCE_DIR BUILD_DIR CONFIG
# It names the check, gives it a scratch directory that is removed however
# the check ends, and the two ways a check ends other than passing:
#   fail_ MESSAGE...        the check failed (status 1)
#   skip_ WHY MESSAGE...    the check cannot run here (status 77, which ctest
#                           reports as a skip); WHY says whose the reason is:
#     build    this build cannot have it (a static binary takes no preload)
#     absent   this machine cannot have it (no /dev/fuse in a container)
#     machine  something that could be installed is missing; with
#              HEAPCHAR_TEST_STRICT=1 (as CI runs) that is a failure
# require_ COMMAND [PACKAGE] skips for the machine unless COMMAND is on PATH.
# copy_tree_ DEST copies the source tree's files to DEST, as they are in its
# work tree: what git tracks or would, else all but build trees.
# renders_png_ SVG PNG fails unless rsvg-convert renders SVG to a PNG.
set -euo pipefail

check=${0##*/}
check=${check%.sh}
[ $# -ge 2 ] || {
    echo "usage: $0 SOURCE_DIR BUILD_DIR [CONFIG]" >&2
    exit 2
}
src=$(cd "$1" && pwd)
# shellcheck disable=SC2034 # read by the checks that source this file
tree=$(cd "$2" && pwd)
# shellcheck disable=SC2034
config=${3:-}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/heapchar-$check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail_() {
    printf '%s: %s\n' "$check" "$*" >&2
    exit 1
}

skip_() {
    local why=$1
    shift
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

require_() {
    command -v "$1" >/dev/null || skip_ machine "$1 is not installed${2:+ (install $2)}"
}

# A copy of the sources: what git tracks or would, else all but build trees.
copy_tree_() {
    mkdir -p "$1"
    if git -C "$src" rev-parse --show-toplevel >/dev/null 2>&1; then
        (
            cd "$src"
            while IFS= read -r -d '' file; do
                # A tracked file deleted in the work tree is listed too.
                if [ -e "$file" ]; then cp --parents -t "$1" -- "$file"; fi
            done < <(git ls-files -z --cached --others --exclude-standard)
        )
    else
        (cd "$src" && find . -mindepth 1 -maxdepth 1 ! -name 'build*' ! -name dist -exec cp -a -t "$1" {} +)
    fi
    [ -f "$1/main.cpp" ] || fail_ "could not copy the sources of $src"
}

renders_png_() {
    rsvg-convert --format=png --output="$2" "$1" || fail_ "rsvg-convert cannot render $1"
    # A PNG begins with its signature and then the header chunk.
    [ "$(head -c 16 "$2" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a0000000d49484452 ] ||
        fail_ "rsvg-convert wrote no PNG for $1"
}
