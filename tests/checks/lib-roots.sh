# SPDX-License-Identifier: MIT
# The checks' library (see lib.sh): stock Debian roots, made once and
# cached, unpacked and entered in namespaces of the check's own.
# shellcheck disable=SC2154 # lib.sh, sourced first, sets $src, $tree, $config, $scratch and $check

# stock_root_tarball_ RELEASE ARCH CACHE: sets $tarball to a stock minbase
# root of Debian RELEASE (bookworm, trixie) for architecture ARCH, this
# machine's, cached in CACHE (HEAPCHAR_CACHE, /var/cache/heapchar) beside
# the packages installed in it (CACHE/debs-RELEASE-ARCH, which mount_root_
# gives it), and made anew once any suite in its sources has changed or it
# would be made another way: its key is the hash of those suites' release
# files, of the command that made it and of the code that makes and checks
# it (this function and root_key_), so that a tarball made by other code,
# another branch's, is never taken for this code's. The package lists are
# kept in it, so that an apt-get update there only checks them. It is made
# and checked under the lock file CACHE/lock-RELEASE, which it sets $lock
# to, and which unpack_root_ takes to read it; and $tarball is this check's
# own link to it, made under the lock, which a run that makes the cached
# one anew later cannot change.
stock_root_tarball_() {
    local release=$1 arch=$2 cache=$3
    local -a make_root=(mmdebstrap --variant=minbase --skip=cleanup/apt/lists "$release")
    # Another architecture's root is asked for by name; this machine's as before.
    [ "$arch" = "$(dpkg --print-architecture)" ] || make_root+=(--architectures="$arch")
    local made own
    tarball=$cache/$release-minbase-$arch.tar
    lock=$cache/lock-$release
    own=$scratch/${tarball##*/}
    made="$(declare -f stock_root_tarball_ root_key_)
${make_root[*]}"
    mkdir -p "$cache/debs-$release-$arch"
    # In a subshell holding the lock; its failure or skip is the check's.
    (
        flock 9
        if [ -e "$tarball" ] && root_key_ "$tarball" "$made" >"$scratch/key" &&
            cmp -s "$scratch/key" "$tarball.key"; then
            echo "$check: reusing $tarball"
        else
            echo "$check: making $tarball: ${make_root[*]}"
            # Made under another name, ending in .tar for mmdebstrap to make a tarball.
            new=$cache/new-${tarball##*/}
            rm -f "$tarball" "$tarball.key" "$new"
            step_ "${make_root[@]}" "$new"
            root_key_ "$new" "$made" >"$tarball.key"
            mv "$new" "$tarball"
        fi
        ln -f "$tarball" "$own" 2>/dev/null || cp "$tarball" "$own"
    ) 9>"$lock"
    tarball=$own
}

# root_key_ TARBALL MADE: prints the key of TARBALL, made as MADE (the code
# and the command) says.
root_key_() {
    local line uri suite n=0
    tar -xOf "$1" ./etc/apt/sources.list >"$scratch/sources.list" || fail_ "$1 holds no /etc/apt/sources.list"
    grep '^deb ' "$scratch/sources.list" >"$scratch/deb-lines" || true
    while read -r line; do
        # deb URI SUITE COMPONENT...
        read -r _ uri suite _ <<<"$line"
        n=$((n + 1))
        /usr/lib/apt/apt-helper -o APT::Sandbox::User=root download-file \
            "$uri/dists/$suite/InRelease" "$scratch/InRelease-$n" >/dev/null 2>&1 ||
            skip_ absent "the package registry cannot be reached ($uri/dists/$suite/InRelease)"
    done <"$scratch/deb-lines"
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
# terminal cases, and FUSE where this machine has it), and as apt's cache
# of packages a copy of DEBS of its own (own_debs_).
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
    own_debs_ "$2"
    mount --bind "$own" "$1/var/cache/apt/archives"
}

# own_debs_ DEBS: sets $own to a new directory in the scratch directory
# holding the packages of the cache DEBS (hard links where it can), taken under
# DEBS's lock; in_namespace_ keeps what apt downloaded there, and what it
# cleaned, back in DEBS when its function ends (keep_debs_). Each root has
# its own apt lock so, whichever check, or another CI run, shares DEBS.
own_debs_() {
    local f
    own=$(mktemp -d -p "$scratch")
    (
        flock 9
        find "$1" -maxdepth 1 -name '*.deb' -printf '%f\n' >"$own.listed"
        while IFS= read -r f; do
            cp -l "$1/$f" "$own/" 2>/dev/null || cp "$1/$f" "$own/"
        done <"$own.listed"
    ) 9>"$1.lock"
    printf '%s\n%s\n' "$own" "$1" >>"$scratch/own-debs"
}

# keep_debs_ LIST: for each copy own_debs_ made (LIST holds its name, then
# that of the cache it copied), under the cache's lock, adds to the cache the
# packages apt downloaded into the copy and removes those apt cleaned from it
# (packages the registry no longer has).
keep_debs_() {
    local own debs f
    while IFS= read -r own && IFS= read -r debs; do
        (
            flock 9
            for f in "$own"/*.deb; do
                [ -e "$f" ] && [ ! -e "$debs/${f##*/}" ] || continue
                cp -l "$f" "$debs/.new-${f##*/}" 2>/dev/null || cp "$f" "$debs/.new-${f##*/}"
                mv "$debs/.new-${f##*/}" "$debs/${f##*/}"
            done
            while IFS= read -r f; do
                [ -e "$own/$f" ] || rm -f "$debs/$f"
            done <"$own.listed"
        ) 9>"$debs.lock"
    done <"$1"
}

# in_namespace_ FUNCTION VARIABLE...: runs FUNCTION in a mount and a process
# namespace of their own, so that whatever it mounts is gone, and whatever it
# starts is killed, however the check ends; the scratch directory is then
# plain files. Every function defined by then crosses into it, $check,
# $scratch and the named variables; inside, each is checked to be there
# before FUNCTION runs. In the background, so that a signal to the check is
# acted on at once: killing unshare (which ignores SIGTERM) kills everything
# in the namespace before the scratch directory is removed. Then the roots'
# own caches of packages are kept (keep_debs_). Exits with FUNCTION's status
# if it failed.
in_namespace_() {
    local run=$1 status=0
    shift
    crossing_functions=$(compgen -A function | xargs)
    crossing_variables="$* check scratch crossing_functions"
    # shellcheck disable=SC2086,SC2163 # the names are words, exported by name
    export -f $crossing_functions
    # shellcheck disable=SC2163 # the names are exported by name
    export "$@" check scratch crossing_functions crossing_variables
    unshare --mount --pid --fork --kill-child bash -euo pipefail -c 'crossed_; "$0"' "$run" 9>&- &
    namespace=$!
    trap end_namespace_ EXIT
    trap 'exit 1' HUP INT TERM
    wait "$namespace" || status=$?
    namespace=
    # The packages the roots' apt downloaded, for the next run.
    [ ! -e "$scratch/own-debs" ] || keep_debs_ "$scratch/own-debs"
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
