# SPDX-License-Identifier: MIT
# Sourced by every check in this directory, which ctest runs as
#   bash tests/checks/NAME.sh SOURCE_DIR BUILD_DIR CONFIG
# and by .ci/run with SOURCE_DIR alone. It names the check ($check), sets
# $src (and $tree and $config when given), gives it a scratch directory
# ($scratch) that is removed however it ends, and the helpers below.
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
# lintian at every level, info, pedantic and experimental tags included,
# and the tags overridden, each after its reason: the packages must show no
# tag but those (lintian_clean_).
lintian_levels_=(--display-info --pedantic --display-experimental --show-overrides)

# lintian_clean_ OUT: fails unless lintian's output OUT (of lintian_levels_)
# shows no tag but overrides (O:), each after the comment that gives its
# reason (N:), and the tags lintian masks itself (M:); prints them.
lintian_clean_() {
    awk '/^N: / { reason = 1; next }
        /^O: / { if (!reason) { print "an override without its reason: " $0; bad = 1 } reason = 0; next }
        /^M: / { reason = 0; next }
        { print "a tag: " $0; bad = 1; reason = 0 }
        END { exit bad }' "$1" >"$scratch/lintian-faults" || {
        cat "$1"
        fail_ "lintian: $(cat "$scratch/lintian-faults")"
    }
    grep -E '^(O|M): ' "$1" || true
}

# fail_ MESSAGE...: the check failed (status 1).
fail_() {
    printf '%s: %s\n' "$check" "$*" >&2
    exit 1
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

# tree_files_: the source tree's files, each ended by a NUL, as
# packaging/source-files lists them.
tree_files_() {
    "$src/packaging/source-files" "$src"
}

# copy_tree_ DEST: copies the source tree's files (tree_files_) into DEST as
# a clone would have them, with new modification times.
copy_tree_() {
    mkdir -p "$1"
    tree_files_ | (cd "$src" && tar --null -T - -cf -) | tar -x --touch -C "$1"
    [ -f "$1/main.cpp" ] || fail_ "could not copy the sources of $src to $1"
}

# watched_ DIR COMMAND: copies the source tree into DIR and runs the shell
# command COMMAND (doc/watch, say) at its top as a learner would, in a fresh
# environment with a HOME and a TMPDIR of its own; what it prints goes to
# DIR.out, which is shown if it fails, and then the check fails.
watched_() {
    local dir=$1
    copy_tree_ "$dir"
    mkdir -p "$dir.home" "$dir.tmp"
    (cd "$dir" && env -i PATH="$PATH" HOME="$dir.home" TMPDIR="$dir.tmp" LANG=C.UTF-8 bash -c "$2") \
        >"$dir.out" 2>&1 || {
        cat "$dir.out"
        fail_ "failed in a copy of the tree: $2"
    }
}

# plain_lines_ FILE [SECTION [PREFIX]]: the command lines of the plain
# fenced blocks (not the console examples) of the Markdown file FILE, or of
# its '## SECTION', or only those that begin with PREFIX.
plain_lines_() {
    local file=$1 section=${2:-} want=${3:-.}
    if [ -n "$section" ]; then
        sed -n "/^## $section\$/,/^## /p" "$file"
    else
        cat "$file"
    fi | awk -v want="^$want" '
        /^```/ { if (fence) fence = ""; else fence = $0; next }
        fence == "```" && $0 ~ want { print }'
}

# readme_lines_ SECTION [PREFIX]: plain_lines_ of the README's '## SECTION'.
readme_lines_() {
    plain_lines_ "$src/README.md" "$1" "${2:-}"
}

# readme_command_ SECTION: the one cmake command line under '## SECTION'.
readme_command_() {
    local cmd
    cmd=$(readme_lines_ "$1" 'cmake ')
    [ -n "$cmd" ] && [ "$(printf '%s\n' "$cmd" | wc -l)" -eq 1 ] ||
        fail_ "not one cmake command line in the README's '## $1'"
    printf '%s\n' "$cmd"
}

# nothing_left_ DIR: fails unless DIR, a suite's TMPDIR, is empty.
nothing_left_() {
    local left
    left=$(find "$1" -mindepth 1 -maxdepth 1 -printf '%P ')
    [ -z "$left" ] || fail_ "the suite left files in its TMPDIR: $left"
}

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

# The program's own texts, whose one owner is main.cpp:
# program_labels_: its two output labels, one a line, in the order printed.
program_labels_() {
    grep -o '"The [A-Z]* [^"]* is "' "$src/main.cpp" | sed 's/^"//; s/ "$//'
}

# program_messages_: its messages, one a line, "WHAT" or "WHAT: CAUSE"
# (those reported with errno's text), as report() is called.
program_messages_() {
    grep -o 'report("[^"]*", [^)]*)' "$src/main.cpp" |
        sed 's/^report("\([^"]*\)", 0)$/\1/; t; s/^report("\([^"]*\)", .*)$/\1: CAUSE/'
}

# program_status_ success|failure: the status main returns when both lines
# were written, or report() when one failed.
program_status_() {
    local from
    case $1 in
    success) from='/^int main()/,/^}/' ;;
    failure) from='/^static int report([^;]*$/,/^}/' ;;
    esac
    sed -n "${from}p" "$src/main.cpp" | sed -n 's/^ *return \([0-9][0-9]*\);$/\1/p'
}

# project_ VERSION|DATE: the version CMakeLists.txt's project() names, or
# its HEAPCHAR_DATE, the one place each is written.
project_() {
    case $1 in
    VERSION) sed -n '/^project(heapchar/,/)/s/^ *VERSION \([0-9.]*\)$/\1/p' "$src/CMakeLists.txt" ;;
    DATE) sed -n 's/^set(HEAPCHAR_DATE \([0-9-]*\))$/\1/p' "$src/CMakeLists.txt" ;;
    esac
}

# skipped_as_listed_ LOG PRESET: fails unless the ctest run logged in LOG,
# preset PRESET's workflow, skipped exactly the cases tests/checks/skipped
# lists for PRESET; where this machine lacks FUSE, every case that needs it
# skips too, and only a listed case not skipped fails.
skipped_as_listed_() {
    local log=$1 preset=$2 list=$src/tests/checks/skipped unlisted unskipped own
    # Its own directory, as CI runs several at once.
    own=$(mktemp -d -p "$scratch")
    awk -v p="$preset" '!/^#/ && $1 == p { print $2 }' "$list" | sort >"$own/listed"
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

# renders_png_ SVG PNG: fails unless rsvg-convert renders SVG to a PNG.
renders_png_() {
    rsvg-convert --format=png --output="$2" "$1" || fail_ "rsvg-convert cannot render $1"
    # A PNG begins with its signature and then the header chunk.
    [ "$(head -c 16 "$2" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a0000000d49484452 ] ||
        fail_ "rsvg-convert wrote no PNG for $1"
}

# stock_root_tarball_ RELEASE ARCH CACHE: sets $tarball to a stock minbase
# root of Debian RELEASE (bookworm, trixie) for architecture ARCH, this
# machine's, cached in CACHE (HEAPCHAR_CACHE, /var/cache/heapchar) beside
# the packages installed in it (CACHE/debs-RELEASE-ARCH, which mount_root_
# gives it), and made anew once any suite in its sources has changed or it
# would be made another way: its key is the hash of those suites' release
# files and of the command that made it. The package lists are kept in it,
# so that an apt-get update there only checks them. It is made and checked
# under the lock file CACHE/lock-RELEASE, which it sets $lock to, and which
# unpack_root_ takes to read it: one run at a time makes or reads it.
stock_root_tarball_() {
    local release=$1 arch=$2 cache=$3
    local -a make_root=(mmdebstrap --variant=minbase --skip=cleanup/apt/lists "$release")
    # Another architecture's root is asked for by name; this machine's as before.
    [ "$arch" = "$(dpkg --print-architecture)" ] || make_root+=(--architectures="$arch")
    tarball=$cache/$release-minbase-$arch.tar
    lock=$cache/lock-$release
    mkdir -p "$cache/debs-$release-$arch"
    # In a subshell holding the lock; its failure or skip is the check's.
    (
        flock 9
        if [ -e "$tarball" ] && root_key_ "$tarball" "${make_root[*]}" >"$scratch/key" &&
            cmp -s "$scratch/key" "$tarball.key"; then
            echo "$check: reusing $tarball"
            exit 0
        fi
        echo "$check: making $tarball: ${make_root[*]}"
        # Made under another name, ending in .tar for mmdebstrap to make a tarball.
        new=$cache/new-${tarball##*/}
        rm -f "$tarball" "$tarball.key" "$new"
        step_ "${make_root[@]}" "$new"
        root_key_ "$new" "${make_root[*]}" >"$tarball.key"
        mv "$new" "$tarball"
    ) 9>"$lock"
}

# root_key_ TARBALL COMMAND: prints the key of TARBALL, made by COMMAND.
root_key_() {
    local line uri suite n=0
    tar -xOf "$1" ./etc/apt/sources.list >"$scratch/sources.list" || fail_ "$1 holds no /etc/apt/sources.list"
    while read -r line; do
        # deb URI SUITE COMPONENT...
        read -r _ uri suite _ <<<"$line"
        n=$((n + 1))
        /usr/lib/apt/apt-helper -o APT::Sandbox::User=root download-file \
            "$uri/dists/$suite/InRelease" "$scratch/InRelease-$n" >/dev/null 2>&1 ||
            skip_ absent "the package registry cannot be reached ($uri/dists/$suite/InRelease)"
    done < <(grep '^deb ' "$scratch/sources.list" || true)
    [ "$n" -gt 0 ] || fail_ "$1 names no package sources in its /etc/apt/sources.list"
    { mmdebstrap --version && printf '%s\n' "$2" && cat "$scratch"/InRelease-*; } | sha256sum
    rm -f "$scratch"/InRelease-*
}

# unpack_root_ ROOT: in a mount namespace of the check's own
# (in_namespace_), makes ROOT a tmpfs and unpacks $tarball into it, under
# $lock, both set by stock_root_tarball_: in memory, where dpkg's syncs
# cost nothing, and gone with the namespace.
unpack_root_() {
    mount -t tmpfs -o mode=755 root "$1"
    (flock 8 && tar -xpf "$tarball" --numeric-owner -C "$1") 8>"$lock"
}

# mount_root_ ROOT DEBS: in a mount namespace of the caller's own, mounts
# in ROOT, an unpacked stock root, /proc, a /dev of the devices a program
# expects (a pseudo-terminal multiplexer of its own for the suite's
# terminal cases, and FUSE where this machine has it), and DEBS as apt's
# cache of packages.
mount_root_() {
    local n
    mount -t proc proc "$1/proc"
    mount -t tmpfs -o mode=755,nosuid dev "$1/dev"
    for n in null zero full random urandom tty fuse; do
        [ -e "/dev/$n" ] || continue
        touch "$1/dev/$n"
        mount --bind "/dev/$n" "$1/dev/$n"
    done
    mkdir "$1/dev/pts" "$1/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts "$1/dev/pts"
    ln -s pts/ptmx "$1/dev/ptmx"
    mount -t tmpfs -o mode=1777,nosuid,nodev shm "$1/dev/shm"
    ln -s /proc/self/fd "$1/dev/fd"
    for n in 0:stdin 1:stdout 2:stderr; do
        ln -s "/proc/self/fd/${n%%:*}" "$1/dev/${n#*:}"
    done
    mount --bind "$2" "$1/var/cache/apt/archives"
}

# in_namespace_ FUNCTION VARIABLE...: runs FUNCTION in a mount and a process
# namespace of their own, so that whatever it mounts is gone, and whatever it
# starts is killed, however the check ends; the scratch directory is then
# plain files. Every function defined by then crosses into it, and the named
# variables; inside, each is checked to be there before FUNCTION runs. In
# the background, so that a signal to the check is acted on at once: killing
# unshare (which ignores SIGTERM) kills everything in the namespace before
# the scratch directory is removed. Exits with FUNCTION's status if it failed.
in_namespace_() {
    local run=$1 status=0
    shift
    crossing_functions=$(compgen -A function | xargs)
    crossing_variables="$* crossing_functions"
    # shellcheck disable=SC2086,SC2163 # the names are words, exported by name
    export -f $crossing_functions
    # shellcheck disable=SC2163 # the names are exported by name
    export "$@" check crossing_functions crossing_variables
    unshare --mount --pid --fork --kill-child bash -euo pipefail -c 'crossed_; "$0"' "$run" 9>&- &
    namespace=$!
    trap end_namespace_ EXIT
    trap 'exit 1' HUP INT TERM
    wait "$namespace" || status=$?
    namespace=
    [ "$status" = 0 ] || exit "$status"
}

# crossed_: fails unless every function and variable in_namespace_ passed
# on is there.
crossed_() {
    local n
    for n in $crossing_functions; do
        declare -F "$n" >/dev/null || fail_ "$n did not cross into the namespace"
    done
    for n in $crossing_variables; do
        [ -v "$n" ] || fail_ "\$$n did not cross into the namespace"
    done
}

# end_namespace_: kills what in_namespace_ started, if it still runs, and
# removes the scratch directory.
end_namespace_() {
    if [ -n "${namespace:-}" ]; then
        kill -KILL "$namespace" 2>/dev/null || true
        wait "$namespace" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
