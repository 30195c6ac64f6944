# SPDX-License-Identifier: MIT
# The Debian source package (packaging/debian/ put into the upstream source
# as debian/, see packaging/README.md) built the Debian way in a stock root
# of a Debian release (the argument: bookworm, trixie): dpkg-buildpackage
# with the build dependencies apt installs from debian/control, then
# lintian --pedantic --info --display-experimental on the .dsc, the .changes
# and every .deb with no tag at all, blhc --all clean on the build log, the
# autopkgtest run passing, Depends naming libstdc++6 and the libc6 the
# binary needs (check_depends_); and a second build at another path, time,
# locale, time zone and umask giving byte-identical .debs (diffoscope shows
# a difference). (The release cross-builds the arm64 packages, and its
# checks hold them.) The working tree's files are built. Needs root and
# Debian's package registry; the root is the stock-root check's, cached.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-copies.sh"
. "$(dirname "$0")/../lib-packages.sh"
. "$(dirname "$0")/../lib-roots.sh"

release=${4:?usage: source-package.sh SOURCE_DIR BUILD_DIR CONFIG RELEASE}
cache=${HEAPCHAR_CACHE:-/var/cache/heapchar}

[ "$(id -u)" = 0 ] || skip_ absent "making and entering a Debian root needs root"
require_ mmdebstrap unshare readelf dpkg-dev diffoscope

version=$(dpkg-parsechangelog -l "$src/packaging/debian/changelog" -SVersion)
upstream=${version%-*}
[ "$upstream" = "$(cache_ CMAKE_PROJECT_VERSION)" ] ||
    fail_ "packaging/debian/changelog's version $version is not of upstream version $(cache_ CMAKE_PROJECT_VERSION)"
arch=$(dpkg --print-architecture)

mkdir -p "$cache/debs-$release-$arch-source"
# The release's tarball; once it is unpacked, this root and its cache of
# packages are this check's alone, and the stock-root check of the same
# release runs beside it.
stock_root_tarball_ "$release" "$arch" "$cache"
root=$scratch/root
mkdir "$root"

# What the root's /build begins with: the upstream source as the release
# archives it, named as Debian names an upstream tarball, its files dated as
# the packaging's changelog is; and the scripts below.
copy_tree_ "$scratch/heapchar-$upstream"
build=$scratch/build
mkdir "$build"
tar --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner \
    --mtime="@$(dpkg-parsechangelog -l "$src/packaging/debian/changelog" -STimestamp)" \
    -C "$scratch" "heapchar-$upstream" | gzip -9n >"$build/heapchar_$upstream.orig.tar.gz"

# The builds and their checks, in a namespace of their own (in_namespace_).
inside() {
    unpack_root_ "$root"
    cp -a "$build" "$root/build"
    mount_root_ "$root" "$cache/debs-$release-$arch-source"
    steps
    compare
}

# in_root NAME 'COMMAND LINE': runs a command line in the root with a fresh
# environment, its output in $scratch/NAME.log and ours.
in_root() {
    local start=$SECONDS status=0
    echo "$check: [$1] $2"
    setsid --wait chroot "$root" /usr/bin/env -i HOME=/root LC_ALL=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
        /bin/bash -euo pipefail -c "$2" </dev/null >"$scratch/$1.log" 2>&1 || status=$?
    echo "$check: [$1] status $status after $((SECONDS - start)) s"
    [ "$status" = 0 ] || {
        cat "$scratch/$1.log"
        return "$status"
    }
}

# /build/unpack DIR: the upstream tarball unpacked in DIR, with debian/ put
# beside its files as a Debian maintainer's would be.
cat >"$build/unpack" <<EOF
set -eu
mkdir -p "\$1"
tar -xzf /build/heapchar_$upstream.orig.tar.gz -C "\$1"
cp -r "\$1/heapchar-$upstream/packaging/debian" "\$1/heapchar-$upstream/debian"
EOF

# /build/lint FILE...: lintian at every level on the files, failing on any
# tag, with what it found printed. Debian 12's lintian knows the policy up
# to 4.6.2; the package follows the newer one that Debian 13's holds it to.
suppress=
[ "$release" != bookworm ] || suppress='--suppress-tags newer-standards-version'
cat >"$build/lint" <<EOF
set -eu
lintian ${lintian_levels_[*]} $suppress "\$@" >/build/lintian.out || {
    cat /build/lintian.out
    exit 1
}
cat /build/lintian.out
! grep -q . /build/lintian.out
EOF

steps() {
    local v=$version u=$upstream
    in_root tools "apt-get update -q && apt-get install -y -q --no-install-recommends dpkg-dev lintian blhc autopkgtest faketime" ||
        fail_ "could not install the packaging tools"
    in_root build-depends "sh /build/unpack /build && apt-get build-dep -y -q /build/heapchar-$u" ||
        fail_ "could not install the build dependencies"
    in_root build "cd /build/heapchar-$u && dpkg-buildpackage -us -uc" ||
        fail_ "dpkg-buildpackage failed"
    # The build's log for blhc, as a buildd writes it.
    cp "$scratch/build.log" "$root/build/build.log"
    in_root lintian "cd /build && lintian --version && sh /build/lint heapchar_$v.dsc heapchar_${v}_$arch.changes *_$arch.deb" ||
        fail_ "lintian found tags"
    cat "$scratch/lintian.log"
    in_root blhc "blhc --version | head -n 1 && blhc --all /build/build.log" || fail_ "blhc found faults in the build log"
    cat "$scratch/blhc.log"
    in_root autopkgtest "cd /build && autopkgtest heapchar_$v.dsc heapchar_${v}_$arch.deb -- null" ||
        fail_ "autopkgtest failed"
    sed -n '/^autopkgtest \[[0-9:]*\]: @@@* summary/,$p' "$scratch/autopkgtest.log"
    # Again, as another machine would build it: another path (one with a
    # blank, which dpkg-buildflags maps out of no binary), time, locale,
    # time zone and umask, the suite not run.
    in_root again "sh /build/unpack '/elsewhere/another build' && cd '/elsewhere/another build/heapchar-$u' && umask 077 &&
        TZ=Pacific/Kiritimati LC_ALL=C DEB_BUILD_OPTIONS=nocheck \
        faketime -f +373d dpkg-buildpackage -us -uc -b" || fail_ "the second build failed"
    autoclean
}
# Packages the registry no longer has are of no more use.
autoclean() {
    in_root autoclean 'apt-get autoclean -y' >/dev/null
}

# The two builds' .debs, byte for byte, and the first's Depends.
compare() {
    local deb other
    for deb in "$root/build"/*_"$arch".deb; do
        other="$root/elsewhere/another build/${deb##*/}"
        [ -f "$other" ] || fail_ "the second build made no ${deb##*/}"
        if ! cmp -s "$deb" "$other"; then
            diffoscope "$deb" "$other" || true
            fail_ "${deb##*/} differs between two builds"
        fi
        echo "$check: ${deb##*/}: the same from both builds ($(sha256sum <"$deb" | cut -c1-16))"
    done
    check_depends_ "$root/build/heapchar_${version}_$arch.deb"
    grep -Eq '(^|, )libstdc\+\+6( |,|$)' <<<"$(dpkg-deb -f "$root/build/heapchar_${version}_$arch.deb" Depends)" ||
        fail_ "heapchar_${version}_$arch.deb: Depends names no libstdc++6"
}

in_namespace_ inside check scratch root build release cache arch version upstream lock tarball
echo "$check: $release passed"
