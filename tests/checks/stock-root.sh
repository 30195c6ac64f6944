# SPDX-License-Identifier: MIT
# heapchar on a Debian release (the argument: bookworm, trixie) as a new
# user meets it: in a stock minbase root, with no terminal and nothing on
# standard input, the README's lines in the order a new user meets them,
# the exercises' where the README sends them there (install lines as they
# stand, recommends and all; the build-and-run line; the test command, which
# runs the documents' examples, the exercises among them), then the presets
# the presets file names for stock roots whose compiler differs from this
# machine's, with warnings as errors. Every
# run is held to ran_every_case_. The working tree's files are tested,
# uncommitted edits included. Needs root and Debian's package registry; the
# root's tarball and the packages installed in it are cached on this
# machine (HEAPCHAR_CACHE, /var/cache/heapchar), and the tarball is made
# anew when the registry has changed since.
. "$(dirname "$0")/lib.sh"

release=${4:?usage: stock-root.sh SOURCE_DIR BUILD_DIR CONFIG RELEASE}
cache=${HEAPCHAR_CACHE:-/var/cache/heapchar}

[ "$(id -u)" = 0 ] || skip_ absent "making and entering a Debian root needs root"
require_ mmdebstrap unshare python3


# What the presets file says of stock roots: the presets to try there, and
# the labels their runs leave out (those whose checks need this machine
# itself, and the documents', which the README's run there has checked).
read_presets_() {
    python3 -c 'import json, sys
roots = json.load(open(sys.argv[1]))["vendor"]["heapchar"]["stockRoots"]
print(*roots[sys.argv[2]])' "$src/CMakePresets.json" "$1"
}
presets=$(read_presets_ presets)
left_out=$(read_presets_ labelsLeftOut | tr ' ' '|')
[ -n "$presets" ] && [ -n "$left_out" ] || fail_ "CMakePresets.json names no stock-root presets or labels left out"
# What the presets need beyond the README's lines, as CI installs it.
preset_packages=$(needs_ package full | grep -vx -- - | sort -u | xargs)

arch=$(dpkg --print-architecture)
mkdir -p "$cache/debs-$release-$arch"
# One run at a time uses a release's cache.
exec 9>"$cache/lock-$release"
flock 9

stock_root_tarball_ "$release" "$arch" "$cache"

root=$scratch/root
mkdir "$root"
tar -xpf "$tarball" --numeric-owner -C "$root"
work=/root/heapchar
copy_tree_ "$root$work"

# Runs in a mount and a process namespace of their own, so that whatever is
# mounted for the root is gone, and whatever it started is killed, however
# this check ends; the scratch directory is then plain files.
inside() {
    mount_root_ "$root" "$cache/debs-$release-$arch"
    # What lint.tidy found clean is remembered across roots (its key names
    # the clang-tidy that found it).
    mkdir -p "$cache/tidy" "$root/var/cache/heapchar/tidy"
    mount --bind "$cache/tidy" "$root/var/cache/heapchar/tidy"
    steps
}

# in_root NAME 'COMMAND LINE': runs one command line in the root as root's
# login shell would, with a fresh environment but for the build's and the
# suite's parallelism and strictness, no controlling terminal and standard
# input from /dev/null; its output goes to the log $scratch/NAME.log and
# to ours.
in_root() {
    local name=$1 line=$2 start=$SECONDS status=0 v
    local -a pass=()
    for v in HEAPCHAR_TEST_STRICT CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL; do
        [ -z "${!v:-}" ] || pass+=("$v=${!v}")
    done
    echo "$check: [$name] $line"
    setsid --wait chroot "$root" /usr/bin/env -i HOME=/root \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${pass[@]}" \
        /bin/bash -c "cd $work && $line" </dev/null 2>&1 | tee "$scratch/$name.log" || status=$?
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

# The steps inside the root: they run in the namespaces, so each is a function.
steps() {
    local line i=0 name section build test preset compiler ran=()
    build=$(readme_command_ 'Build and run')
    test=$(readme_command_ Test)
    # The README's plain blocks in the order a new user meets them, section
    # by section, and where it sends them to the exercises, theirs.
    while IFS= read -r section; do
        readme_lines_ "$section"
        [ "$section" != 'Try it' ] || plain_lines_ "$src/doc/exercises.md"
    done < <(sed -n 's/^## //p' "$src/README.md") >"$scratch/lines"
    grep -qxF "$build" "$scratch/lines" && grep -qxF "$test" "$scratch/lines" ||
        fail_ "the README's build-and-run or test command is not among its lines"
    while IFS= read -r line; do
        i=$((i + 1))
        case $line in
        "$build") name='build-and-run' ;;
        "$test") name='test' ;;
        *) name="line-$i" ;;
        esac
        in_root "$name" "$line" || fail_ "a line of the README's path failed: $line"
    done <"$scratch/lines"
    [ -s "$scratch/build-and-run.log" ] && [ -s "$scratch/test.log" ] ||
        fail_ "the README's build-and-run or test command did not run"
    [ "$(tail -n 1 "$scratch/build-and-run.log")" = 'The VALUE stored at that address is X' ] ||
        fail_ "the README's build-and-run command did not end with the program's value line"
    ran_every_case_ "$scratch/test.log" "$work/build" '' '' "$root"

    # The presets whose compiler (clang for clang++ or libc++, else g++)
    # this release has at another version than this machine.
    for preset in $presets; do
        compiler=$(python3 -c 'import json, sys
presets = {p["name"]: p for p in json.load(open(sys.argv[1]))["configurePresets"]}
cache = presets[sys.argv[2]].get("cacheVariables", {})
print("clang" if cache.get("CMAKE_CXX_COMPILER") == "clang++" or cache.get("HEAPCHAR_LIBCXX") == "ON" else "g++")' \
            "$src/CMakePresets.json" "$preset")
        if [ "$(version_ "$compiler" "$root")" = "$(version_ "$compiler")" ]; then
            echo "$check: $preset: $compiler is at the same version here"
        else
            ran+=("$preset")
        fi
    done
    if [ "${#ran[@]}" -gt 0 ]; then
        in_root preset-packages "apt-get install -y $preset_packages" ||
            fail_ "could not install $preset_packages"
    fi
    for preset in "${ran[@]}"; do
        in_root "preset-$preset" "cmake --preset $preset && cmake --build --preset $preset &&
            ctest --preset $preset -LE '^($left_out)\$'" || fail_ "the $preset preset failed"
        ran_every_case_ "$scratch/preset-$preset.log" "$work/build-$preset" '' filtered "$root"
    done
    # Packages the registry no longer has are of no more use.
    in_root autoclean 'apt-get autoclean -y' >/dev/null
}

export -f inside mount_root_ in_root steps version_ fail_ skip_ readme_lines_ readme_command_ plain_lines_ ran_every_case_
export check src scratch root work release cache arch presets left_out preset_packages needs_file
# In the background, so that a signal to this script is acted on at once:
# killing unshare (which ignores SIGTERM) kills everything in the namespace
# before the scratch directory is removed.
unshare --mount --pid --fork --kill-child bash -euo pipefail -c inside 9>&- &
namespace=$!
end_namespace() {
    if [ -n "$namespace" ]; then
        kill -KILL "$namespace" 2>/dev/null || true
        wait "$namespace" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap end_namespace EXIT
trap 'exit 1' HUP INT TERM
status=0
wait "$namespace" || status=$?
namespace=
[ "$status" = 0 ] || exit "$status"
echo "$check: $release passed"
