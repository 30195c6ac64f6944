#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# heapchar on Debian 13 (trixie) as a new user meets it: in a stock minbase
# root, with no terminal and nothing on standard input, the README's install
# lines, its build-and-run command and its test command, then the suite of
# every preset with warnings as errors. The working tree's files are tested,
# uncommitted edits included. Needs root and Debian's package registry; the
# root's tarball and the packages installed in it are cached on this machine
# (HEAPCHAR_CACHE, /var/cache/heapchar), and the tarball is made anew when
# the registry has changed since.
. "$(dirname "$0")/lib.sh"

release=trixie
presets='default clang portable portable-gcc sanitize'
# What the presets and their checks need beyond the README's lines: the
# packages CI installs, less those only the machine itself needs.
preset_packages=$(awk '!/^#/ && NF && $2 != "host" { print $1 }' "$src/.ci/packages" | xargs)
[ -n "$preset_packages" ] || fail_ "no packages in $src/.ci/packages"
cache=${HEAPCHAR_CACHE:-/var/cache/heapchar}

[ "$(id -u)" = 0 ] || skip_ absent "making and entering a Debian root needs root"
require_ mmdebstrap mmdebstrap
require_ git git
require_ unshare util-linux
git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
    skip_ absent "$src is not a git working tree, which says what the source tree's files are"

arch=$(dpkg --print-architecture)
mkdir -p "$cache/debs-$release-$arch"
# One run at a time uses the cache.
exec 9>"$cache/lock"
flock 9

# The cached root is stale once any suite in its sources has changed, or
# once it would be made another way: its key is the hash of those suites'
# release files and of the command that made it.
make_root=(mmdebstrap --variant=minbase "$release")
tarball=$cache/$release-minbase-$arch.tar
# Writes the key of tarball $1 to $2.
key_of() {
    local line uri suite n=0
    while read -r line; do
        # deb URI SUITE COMPONENT...
        read -r _ uri suite _ <<<"$line"
        n=$((n + 1))
        /usr/lib/apt/apt-helper -o APT::Sandbox::User=root download-file \
            "$uri/dists/$suite/InRelease" "$scratch/InRelease-$n" >/dev/null 2>&1 ||
            skip_ absent "the package registry cannot be reached ($uri/dists/$suite/InRelease)"
    done < <(tar -xOf "$1" ./etc/apt/sources.list | grep '^deb ')
    [ "$n" -gt 0 ] || fail_ "$1 names no package sources in its /etc/apt/sources.list"
    { mmdebstrap --version && printf '%s\n' "${make_root[*]}" && cat "$scratch"/InRelease-*; } | sha256sum >"$2"
    rm -f "$scratch"/InRelease-*
}
if [ -e "$tarball" ] && key_of "$tarball" "$scratch/key" && cmp -s "$scratch/key" "$tarball.key"; then
    echo "$check: reusing $tarball"
else
    echo "$check: making $tarball: ${make_root[*]}"
    # Made under another name, ending in .tar for mmdebstrap to make a tarball.
    new=$cache/new-${tarball##*/}
    rm -f "$tarball" "$tarball.key" "$new"
    "${make_root[@]}" "$new" >"$scratch/mmdebstrap.log" 2>&1 || {
        cat "$scratch/mmdebstrap.log"
        fail_ "${make_root[*]} failed"
    }
    key_of "$new" "$tarball.key"
    mv "$new" "$tarball"
fi

root=$scratch/root
mkdir "$root"
tar -xpf "$tarball" --numeric-owner -C "$root"
# The working tree's files, as git lists them: edits not yet committed too.
work=/root/heapchar
mkdir -p "$root$work"
(
    cd "$src"
    git ls-files -z | while IFS= read -r -d '' f; do
        [ ! -e "$f" ] && [ ! -L "$f" ] || printf '%s\0' "$f"
    done | tar --null -T - -cf -
) | tar -xf - -C "$root$work"

# Run inside a mount and a process namespace of their own, so that whatever
# is mounted for the root is gone, and whatever it started is killed,
# however this check ends; the scratch directory is then plain files.
inside() {
    set -euo pipefail
    local root=$1 debs=$2 n
    mount -t proc proc "$root/proc"
    # A /dev of the devices a program expects, a pseudo-terminal
    # multiplexer of its own for the suite's terminal cases, and FUSE where
    # this machine has it.
    mount -t tmpfs -o mode=755,nosuid dev "$root/dev"
    for n in null zero full random urandom tty fuse; do
        [ -e "/dev/$n" ] || continue
        touch "$root/dev/$n"
        mount --bind "/dev/$n" "$root/dev/$n"
    done
    mkdir "$root/dev/pts" "$root/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts "$root/dev/pts"
    ln -s pts/ptmx "$root/dev/ptmx"
    mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
    ln -s /proc/self/fd "$root/dev/fd"
    for n in 0:stdin 1:stdout 2:stderr; do
        ln -s "/proc/self/fd/${n%%:*}" "$root/dev/${n#*:}"
    done
    mount --bind "$debs" "$root/var/cache/apt/archives"
    shift 2
    "$@"
}

# Runs one command line in the root as root's login shell would, with a
# fresh environment, no controlling terminal and standard input from
# /dev/null, its output in the log $scratch/NAME.log and on ours.
# in_root NAME 'COMMAND LINE' [NAME=VALUE...]
in_root() {
    local name=$1 line=$2 start=$SECONDS status=0
    shift 2
    echo "$check: [$name] $line"
    setsid --wait chroot "$root" /usr/bin/env -i HOME=/root \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        ${HEAPCHAR_TEST_STRICT:+HEAPCHAR_TEST_STRICT=$HEAPCHAR_TEST_STRICT} "$@" \
        /bin/bash -c "cd $work && $line" </dev/null 2>&1 | tee "$scratch/$name.log" || status=$?
    echo "$check: [$name] status $status after $((SECONDS - start)) s"
    return "$status"
}

# The command lines of the plain fenced blocks (not the console examples)
# in the README's section $1, or only those that begin with $2.
readme_lines() {
    sed -n "/^## $1\$/,/^## /p" "$src/README.md" | awk -v want="^${2:-.}" '
        /^```/ { if (fence) fence = ""; else fence = $0; next }
        fence == "```" && $0 ~ want { print }'
}
# The one cmake line of the README's section $1.
readme_command() {
    local cmd
    cmd=$(readme_lines "$1" 'cmake ')
    [ -n "$cmd" ] && [ "$(printf '%s\n' "$cmd" | wc -l)" -eq 1 ] ||
        fail_ "not one cmake command line in the README's '## $1'"
    printf '%s\n' "$cmd"
}

# Fails unless the suite run logged as $1 passed and, if the build tree $2
# promises a binary every case can run on (not static, not sanitized),
# skipped none where this machine has what the suite needs.
suite_ran() {
    local log=$scratch/$1.log promise skipped
    grep -q '^100% tests passed, 0 tests failed out of [1-9]' "$log" || fail_ "$1: the suite did not pass"
    skipped=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log" | xargs)
    [ -z "$skipped" ] || echo "$check: $1 skipped: $skipped"
    # One configuration a tree, whose name depends on the preset.
    promise=$(sed -n 's/^HEAPCHAR_TEST_PROMISE=//p' "$root$work/$2"/suite-env-*)
    [ -n "$promise" ] || fail_ "$2: no HEAPCHAR_TEST_PROMISE in its suite-env file"
    if [[ ",$promise," != *,link=static-pie,* && ",$promise," == *,sanitizer=none,* ]] && [ -e /dev/fuse ]; then
        [ -z "$skipped" ] || fail_ "$1: the suite skipped cases of a build ($promise) that can run them all"
    fi
}

# The steps inside the root: they run in the namespaces, so each is a function.
steps() {
    local line i=0 name section build test cmd preset
    # The README's plain blocks in the order a new user meets them: the
    # packages and the build, the install, the suite's packages and command.
    build=$(readme_command 'Build and run')
    test=$(readme_command Test)
    for section in 'Build and run' Install Test; do
        while IFS= read -r line; do
            i=$((i + 1))
            case $line in
            "$build") name=build-and-run ;;
            "$test") name=test ;;
            *) name=readme-$i ;;
            esac
            in_root "$name" "$line" || fail_ "the README's line failed: $line"
        done < <(readme_lines "$section")
    done
    [ -s "$scratch/build-and-run.log" ] && [ -s "$scratch/test.log" ] ||
        fail_ "the README's build-and-run or test command did not run"
    [ "$(tail -n 1 "$scratch/build-and-run.log")" = 'The VALUE stored at that address is X' ] ||
        fail_ "the README's build-and-run command did not end with the program's value line"
    suite_ran test build

    in_root preset-packages "apt-get install -y $preset_packages" ||
        fail_ "could not install $preset_packages"
    for preset in $presets; do
        # The workflow holds the preset's own flags, warnings as errors among them.
        cmd="cmake --workflow --preset $preset"
        in_root "preset-$preset" "$cmd" CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)" ||
            fail_ "the $preset preset failed"
        suite_ran "preset-$preset" "build-$preset"
    done
    # Packages the registry no longer has are of no more use.
    in_root autoclean 'apt-get autoclean -y' >/dev/null
}

export -f inside in_root readme_lines readme_command suite_ran steps fail_
export check src scratch root work presets preset_packages
# In the background, so that a signal to this script is acted on at once:
# killing unshare (which ignores SIGTERM) kills everything in the namespace
# before the scratch directory is removed.
unshare --mount --pid --fork --kill-child bash -c 'inside "$@"' bash "$root" "$cache/debs-$release-$arch" steps 9>&- &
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
echo "$check: Debian 13 passed"
