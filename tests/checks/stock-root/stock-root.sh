# SPDX-License-Identifier: MIT
# heapchar on a Debian release (the argument: bookworm, trixie) as a new
# user meets it: in a stock minbase root, with no terminal and nothing on
# standard input, the README's lines in the order a new user meets them,
# the exercises' where the README sends them there (install lines as they
# stand, recommends and all; the build-and-run line; the test command, which
# runs the documents' examples, the exercises among them); and side by side,
# in a second root set up by the README's install lines, the presets the
# presets file names for stock roots whose compiler differs from this
# machine's, with warnings as errors. Every run is held to ran_every_case_,
# and the test command to leaving its TMPDIR empty (this is CI's run of the
# README's suite). The working tree's files are tested,
# uncommitted edits included. Needs root and Debian's package registry; the
# root's tarball and the packages installed in it are cached on this
# machine (HEAPCHAR_CACHE, /var/cache/heapchar), and the tarball is made
# anew when the registry has changed since.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-ctest.sh"
. "$(dirname "$0")/../lib-texts.sh"
. "$(dirname "$0")/../lib-copies.sh"
. "$(dirname "$0")/../lib-readme.sh"
. "$(dirname "$0")/../lib-roots.sh"
. "$(dirname "$0")/../lib-memory.sh"

release=${4:?usage: stock-root.sh SOURCE_DIR BUILD_DIR CONFIG RELEASE}
cache=${HEAPCHAR_CACHE:-/var/cache/heapchar}

[ "$(id -u)" = 0 ] || skip_ absent "making and entering a Debian root needs root"
require_ mmdebstrap unshare python3


# What the presets file says of stock roots: the presets to try there, each
# with the package of its compiler, which a root has at another version than
# this machine or not, and the labels their runs leave out (those whose
# checks need this machine itself, and the documents', which the README's
# run there has checked).
read_presets_() {
    python3 -c 'import json, sys
roots = json.load(open(sys.argv[1]))["vendor"]["heapchar"]["stockRoots"]
found = roots[sys.argv[2]]
print(*(f"{k}:{v}" for k, v in found.items()) if isinstance(found, dict) else found)' "$src/CMakePresets.json" "$1"
}
presets=$(read_presets_ presetsByCompilerPackage)
left_out=$(read_presets_ labelsLeftOut | tr ' ' '|')
[ -n "$presets" ] && [ -n "$left_out" ] || fail_ "CMakePresets.json names no stock-root presets or labels left out"
# What the presets need beyond the README's lines, as CI installs it.
preset_packages=$(needs_ package full | grep -vx -- - | sort -u | xargs)

# The README's plain blocks in the order a new user meets them, section by
# section, and where it sends them to the exercises, theirs; made here, before
# the root, so that a wrong list fails at once.
build=$(readme_command_ 'Build and run')
test=$(readme_command_ Test)
value_line="$(program_labels_ | tail -n 1) X"
exercises_section='Where to go next'
sed -n 's/^## //p' "$src/README.md" >"$scratch/sections"
grep -qxF "$exercises_section" "$scratch/sections" ||
    fail_ "the README has no '## $exercises_section', where it sends a reader to the exercises"
while IFS= read -r section; do
    readme_lines_ "$section"
    [ "$section" != "$exercises_section" ] || plain_lines_ "$src/doc/exercises.md"
done <"$scratch/sections" >"$scratch/lines"
grep -qxF "$build" "$scratch/lines" && grep -qxF "$test" "$scratch/lines" ||
    fail_ "the README's build-and-run or test command is not among its lines"
plain_lines_ "$src/doc/exercises.md" >"$scratch/exercise-lines"
[ -s "$scratch/exercise-lines" ] || fail_ "doc/exercises.md has no plain command line"
grep -qxFf "$scratch/exercise-lines" "$scratch/lines" && [ -z "$(grep -vxFf "$scratch/lines" "$scratch/exercise-lines")" ] ||
    fail_ "the lines to run in the root leave out the exercises' lines"
# The preset runs test each compiler's build: the suite is never left out.
if [[ suite =~ ^($left_out)$ ]]; then
    fail_ "CMakePresets.json's labelsLeftOut leaves the suite out of the stock roots' preset runs"
fi

arch=$(dpkg --print-architecture)
mkdir -p "$cache/debs-$release-$arch"
# The release's tarball; each root then has a cache of packages of its own.
stock_root_tarball_ "$release" "$arch" "$cache"

# Two roots from the tarball, run side by side: the README's path in one,
# as a new user meets it, and the presets in the other, which first
# installs what the README's install lines and the presets need. Each has
# its own cache of packages, since apt locks the one it uses.
readme_root=$scratch/readme-root
presets_root=$scratch/presets-root
work=/root/heapchar
mkdir "$readme_root" "$presets_root"
mkdir -p "$cache/debs-$release-$arch-presets"
# The README's lines that set the machine up, for the presets' root.
{ readme_lines_ 'Build and run' && readme_lines_ Test; } >"$scratch/setup-lines"
grep -vxF -e "$build" -e "$test" "$scratch/setup-lines" >"$scratch/setup-lines.new" ||
    fail_ "the README has no install lines"
mv "$scratch/setup-lines.new" "$scratch/setup-lines"

# The roots' two runs, in a namespace of their own (in_namespace_).
inside() {
    local readme_job presets_job status=0 root
    for root in "$readme_root" "$presets_root"; do
        unpack_root_ "$root"
        copy_tree_ "$root$work"
    done
    mount_stock_root_ "$readme_root" "$cache/debs-$release-$arch"
    mount_stock_root_ "$presets_root" "$cache/debs-$release-$arch-presets"
    # In the background, so that set -e holds in each.
    readme_steps &
    readme_job=$!
    preset_steps &
    presets_job=$!
    wait "$readme_job" || status=1
    wait "$presets_job" || status=1
    return "$status"
}

# mount_stock_root_ ROOT DEBS: mount_root_ (lib-roots.sh), and the linters'
# memory of what they found clean.
mount_stock_root_() {
    local root=$1 linter
    mount_root_ "$root" "$2"
    # What the linters found clean is remembered across roots
    # (lib-memory.sh: their keys hash the version of the tool that found it).
    for linter in $memories_; do
        mkdir -p "$cache/$linter" "$root/var/cache/heapchar/$linter"
        mount --bind "$cache/$linter" "$root/var/cache/heapchar/$linter"
    done
}

# in_root ROOT NAME 'COMMAND LINE' [NAME=VALUE...]: runs one command line in
# ROOT as root's login shell would, with a fresh environment but for the
# build's and the suite's parallelism and strictness and the assignments, no
# controlling terminal and standard input from /dev/null; its output goes to
# the log $scratch/NAME.log, shown if it fails.
in_root() {
    local root=$1 name=$2 line=$3 start=$SECONDS status=0 v
    local -a pass=()
    for v in HEAPCHAR_TEST_STRICT CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL; do
        [ -z "${!v:-}" ] || pass+=("$v=${!v}")
    done
    pass+=("${@:4}")
    echo "$check: [$name] $line"
    setsid --wait chroot "$root" /usr/bin/env -i HOME=/root \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${pass[@]}" \
        /bin/bash -c "cd $work && $line" </dev/null >"$scratch/$name.log" 2>&1 || status=$?
    [ "$status" = 0 ] || cat "$scratch/$name.log"
    echo "$check: [$name] status $status after $((SECONDS - start)) s"
    return "$status"
}

# version_ PACKAGE [ROOT]: the version of PACKAGE that apt would install
# here, or in ROOT.
version_() {
    local -a in=()
    [ -z "${2:-}" ] || in=(chroot "$2")
    "${in[@]}" apt-cache policy "$1" | sed -n 's/^ *Candidate: //p'
}

# The README's path, in its root: its lines in order, then what they made.
# The test command runs with a TMPDIR of its own, which it must leave empty.
readme_steps() {
    local line i=0 name tmp=/root/suite-tmp
    local -a extra
    mkdir "$readme_root$tmp"
    while IFS= read -r line; do
        i=$((i + 1))
        extra=()
        case $line in
        "$build") name='build-and-run' ;;
        "$test") name='test' extra=("TMPDIR=$tmp") ;;
        *) name="line-$i" ;;
        esac
        in_root "$readme_root" "$name" "$line" "${extra[@]}" || fail_ "a line of the README's path failed: $line"
    done <"$scratch/lines"
    nothing_left_ "$readme_root$tmp"
    [ -s "$scratch/build-and-run.log" ] && [ -s "$scratch/test.log" ] ||
        fail_ "the README's build-and-run or test command did not run"
    [ "$(tail -n 1 "$scratch/build-and-run.log")" = "$value_line" ] ||
        fail_ "the README's build-and-run command did not end with the program's value line"
    ran_every_case_ "$scratch/test.log" "$work/build" '' '' "$readme_root"
    # Packages the registry no longer has are of no more use.
    in_root "$readme_root" autoclean 'apt-get autoclean -y' >/dev/null
}

# The presets whose compiler this release has at another version than this
# machine, in theirs: the README's install lines, the presets' packages,
# then each preset.
preset_steps() {
    local line i=0 preset compiler ran=()
    for preset in $presets; do
        compiler=${preset#*:}
        preset=${preset%%:*}
        if [ "$(version_ "$compiler" "$presets_root")" = "$(version_ "$compiler")" ]; then
            echo "$check: $preset: $compiler is at the same version here"
        else
            ran+=("$preset")
        fi
    done
    [ "${#ran[@]}" -gt 0 ] || return 0
    while IFS= read -r line; do
        i=$((i + 1))
        in_root "$presets_root" "presets-setup-$i" "$line" || fail_ "a line of the README's setup failed: $line"
    done <"$scratch/setup-lines"
    in_root "$presets_root" preset-packages "apt-get install -y $preset_packages" ||
        fail_ "could not install $preset_packages"
    for preset in "${ran[@]}"; do
        in_root "$presets_root" "preset-$preset" "cmake --preset $preset && cmake --build --preset $preset &&
            ctest --preset $preset -LE '^($left_out)\$'" || fail_ "the $preset preset failed"
        ran_every_case_ "$scratch/preset-$preset.log" "$work/build-$preset" '' filtered "$presets_root"
    done
    in_root "$presets_root" presets-autoclean 'apt-get autoclean -y' >/dev/null
}

in_namespace_ inside check src scratch memories_ readme_root presets_root work release cache arch presets left_out lock tarball \
    preset_packages needs_file build test value_line
echo "$check: $release passed"
