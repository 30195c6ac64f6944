# SPDX-License-Identifier: MIT
# The release's Debian source package (its .dsc, built from the source
# archive and packaging/debian, see packaging/README.md) built the Debian way
# in a stock root of a Debian release (the argument: bookworm, trixie) and
# architecture (this machine's, or i386, run under setarch i686 as Debian's
# build daemons do): dpkg-buildpackage with the build dependencies apt
# installs from debian/control, its suite run, exactly the suite's cases
# and with the skips tests/checks/skipped lists for the package's build;
# lintian at every level on the .dsc, the .changes and every .deb with no
# tag but overrides, each after its reason; on Debian 13 cme check dpkg and
# debputy lint clean; blhc --all clean on the build log; the autopkgtest
# run passing, its suite run against the installed heapchar with the skips
# listed for it; Depends naming libstdc++6 and the libc6 the binary needs
# (check_depends_); and a second build at another path, time, locale, time
# zone and umask, with nocheck (so no suite built), giving byte-identical
# .debs (diffoscope shows a difference), which on Debian 12 on amd64 are
# the release's own, so that the shipped .deb is rebuilt from what is
# shipped; there too, the release's .deb installed with gdb and g++ by apt
# in a second stock root that leaves /usr/share/doc out, as minimal systems
# do, and heapchar-watch watching the installed main.cpp. (The release
# cross-builds the arm64 packages, and its checks hold them.) Needs root and Debian's package registry; the root is made as
# the stock-root check makes it, and cached.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-ctest.sh"
. "$(dirname "$0")/../lib-packages.sh"
. "$(dirname "$0")/../lib-release.sh"
. "$(dirname "$0")/../lib-roots.sh"

release=${4:?usage: source-package.sh SOURCE_DIR BUILD_DIR CONFIG RELEASE [ARCH]}
cache=${HEAPCHAR_CACHE:-/var/cache/heapchar}
host_arch=$(dpkg --print-architecture 2>/dev/null || true)
arch=${5:-$host_arch}

[ "$(id -u)" = 0 ] || skip_ absent "making and entering a Debian root needs root"
require_ mmdebstrap unshare readelf dpkg-dev diffoscope
require_made_ release

version=$(dpkg-parsechangelog -l "$src/packaging/debian/changelog" -SVersion)
upstream=${version%-*}
[ "$upstream" = "$(cache_ CMAKE_PROJECT_VERSION)" ] ||
    fail_ "packaging/debian/changelog's version $version is not of upstream version $(cache_ CMAKE_PROJECT_VERSION)"
# A 32-bit root on this 64-bit machine runs as its build daemons run it.
personality=
case $arch in
"$host_arch") ;;
i386) personality='setarch i686' ;;
*) fail_ "no way known here to run a $arch root on this $host_arch machine" ;;
esac
if [ "$arch" != "$host_arch" ]; then
    # mmdebstrap asks arch-test whether this machine runs the architecture.
    require_ arch-test
    arch-test "$arch" >/dev/null || skip_ absent "this machine's kernel does not run $arch programs"
fi
# The name the package's runs have in tests/checks/skipped.
case $arch in
"$host_arch") listed=debian-package ;;
*) listed=debian-package-$arch ;;
esac

mkdir -p "$cache/debs-$release-$arch-source"
# The release's tarball; once it is unpacked, this root and its cache of
# packages are this check's alone, and the stock-root check of the same
# release runs beside it.
stock_root_tarball_ "$release" "$arch" "$cache"
root=$scratch/root
user_root=$scratch/user-root
mkdir "$root" "$user_root"
mkdir -p "$cache/debs-$release-$arch-user"

# What the root's /build begins with: the release's source package, and
# the scripts below.
build=$scratch/build
mkdir "$build"
for f in "heapchar_$version.dsc" "heapchar_$upstream.orig.tar.gz" "heapchar_$version.debian.tar.xz"; do
    cp "$release_dist/$f" "$build/" || fail_ "the release has no $f"
done

# The builds and their checks, in a namespace of their own (in_namespace_);
# on Debian 12 on amd64, the release's .deb installed as a user installs it.
inside() {
    unpack_root_ "$root"
    cp -a "$build" "$root/build"
    mount_root_ "$root" "$cache/debs-$release-$arch-source"
    steps
    compare
    if [ "$release" = bookworm ] && [ "$arch" = amd64 ]; then
        unpack_root_ "$user_root"
        mkdir "$user_root/build"
        cp "$release_dist/heapchar_${version}_$arch.deb" "$user_root/build/"
        mount_root_ "$user_root" "$cache/debs-$release-$arch-user"
        user_steps
    fi
}

# In a second stock root, as a user of a minimal system would: with
# /usr/share/doc left out by dpkg, as such systems leave it, the release's
# .deb installed by apt with gdb and g++, then heapchar-watch watches the
# installed main.cpp, from a directory of the user's, to where main
# returns, writing nothing where it is installed.
user_steps() {
    local root=$user_root
    printf 'path-exclude=/usr/share/doc/*\npath-include=/usr/share/doc/*/copyright\n' \
        >"$root/etc/dpkg/dpkg.cfg.d/excludes"
    in_root install "apt-get update -q && apt-get install -y -q /build/heapchar_${version}_$arch.deb gdb g++" ||
        fail_ "apt-get could not install the release's .deb with gdb and g++"
    [ ! -e "$root/usr/share/doc/heapchar/README.md.gz" ] ||
        fail_ "dpkg installed /usr/share/doc/heapchar, which the root excludes"
    in_root watch "find /usr/share/heapchar | sort >/tmp/before && mkdir /tmp/learner && cd /tmp/learner &&
        heapchar-watch >/tmp/watch.out && find /usr/share/heapchar | sort | cmp /tmp/before - &&
        [ -z \"\$(ls -A /tmp/learner)\" ] && tail -n 4 /tmp/watch.out && grep -q 'main has returned' /tmp/watch.out" ||
        fail_ "heapchar-watch did not watch the installed main.cpp, or wrote where it is installed or where it ran"
    cat "$scratch/watch.log"
    in_root autoclean 'apt-get autoclean -y' >/dev/null
}

# in_root NAME 'COMMAND LINE': runs a command line in the root with a fresh
# environment, its output in $scratch/NAME.log and ours.
in_root() {
    local start=$SECONDS status=0
    echo "$check: [$1] $2"
    # shellcheck disable=SC2086 # the command's words
    setsid --wait $personality chroot "$root" /usr/bin/env -i HOME=/root LC_ALL=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
        /bin/bash -euo pipefail -c "$2" </dev/null >"$scratch/$1.log" 2>&1 || status=$?
    echo "$check: [$1] status $status after $((SECONDS - start)) s"
    [ "$status" = 0 ] || {
        cat "$scratch/$1.log"
        return "$status"
    }
}

# /build/unpack DIR: the source package unpacked in DIR, as anyone who
# downloads it unpacks it.
cat >"$build/unpack" <<EOF
set -eu
mkdir -p "\$1"
dpkg-source -x /build/heapchar_$version.dsc "\$1/heapchar-$upstream"
EOF

# lintian's options as words, since an array does not cross into the
# namespace. Debian 12's lintian knows the policy up to 4.6.2; the package
# follows the newer one that Debian 13's holds it to.
lintian_options="${lintian_levels_[*]}"
[ "$release" != bookworm ] || lintian_options+=' --suppress-tags newer-standards-version'
# Debian 13's linters of a source package's files, which are the same on
# every architecture: cme, with its model of a Debian package, and debputy,
# whose lint needs lsprotocol.
linters=
[ "$release" = bookworm ] || [ "$arch" != "$host_arch" ] || linters='cme libconfig-model-dpkg-perl dh-debputy python3-lsprotocol'

# /build/cme-cache: cme asks Debian's archive over the network (madison)
# which versions each package in debian/control has, and warns of every
# package it cannot find; here, with no network but the package registry's,
# it is given what this root's apt knows, the release's own versions, in the
# cache it keeps of those answers.
cat >"$build/cme-cache" <<'EOF'
set -eu
mkdir -p "$HOME/.cache"
names=$(awk '/^[^ ]/ { on = /^(Build-Depends|Depends|Recommends|Suggests):/; sub(/^[^:]*:/, "") } on' debian/control |
    tr ',|' '\n\n' | sed 's/[[(<].*//; s/^ *//; s/ *$//' | grep -v '^\$' | grep . | sort -u)
for n in $names; do
    v=$(apt-cache policy "$n" | sed -n 's/^ *Candidate: //p')
    [ -n "$v" ] && [ "$v" != '(none)' ] || continue
    echo "$n $v"
done >/build/cme-versions
perl -MDB_File -e 'tie my %c, "DB_File", "$ENV{HOME}/.cache/cme_dpkg_dependency" or die "$!";
    while (<STDIN>) { my ($n, $v) = split; $c{$n} = time() . " stable $v"; }' </build/cme-versions
EOF

steps() {
    local v=$version u=$upstream
    in_root tools "apt-get update -q && apt-get install -y -q --no-install-recommends dpkg-dev lintian blhc autopkgtest faketime $linters" ||
        fail_ "could not install the packaging tools"
    in_root build-depends "sh /build/unpack /build && apt-get build-dep -y -q /build/heapchar-$u" ||
        fail_ "could not install the build dependencies"
    in_root build "cd /build/heapchar-$u && dpkg-buildpackage -us -uc" ||
        fail_ "dpkg-buildpackage failed"
    # The build's suite: the suite's cases, no other (the documents' checks
    # are the upstream tree's), with the skips listed.
    ran_suite "$scratch/build.log" "the package's build"
    skipped_as_listed_ "$scratch/build.log" "$listed"
    # The build's log for blhc, as a buildd writes it.
    cp "$scratch/build.log" "$root/build/build.log"
    in_root lintian "cd /build && lintian --version && { lintian $lintian_options heapchar_$v.dsc heapchar_${v}_$arch.changes *_$arch.deb >/build/lintian.out || { cat /build/lintian.out; exit 1; }; }" ||
        fail_ "lintian failed"
    cat "$scratch/lintian.log"
    lintian_clean_ "$root/build/lintian.out"
    if [ -n "$linters" ]; then
        in_root cme "cd /build/heapchar-$u && sh /build/cme-cache && cme check dpkg" || fail_ "cme check dpkg failed"
        cat "$scratch/cme.log"
        ! grep -Ei 'warning|error' "$scratch/cme.log" || fail_ "cme check dpkg warned"
        in_root debputy "cd /build/heapchar-$u && debputy lint" || fail_ "debputy lint failed"
        cat "$scratch/debputy.log"
        # debputy takes no overrides: its finding of a fact lintian's
        # overrides give a reason for stands on that override, while it does.
        findings=$(grep -Ei '^[a-z]+: File: ' "$scratch/debputy.log" || true)
        if grep -qx no-homepage-field "$root/build/heapchar-$u/debian/source/lintian-overrides"; then
            findings=$(grep -v 'Stanza is missing field Homepage' <<<"$findings" || true)
        fi
        [ -z "$findings" ] || fail_ "debputy lint found faults: $findings"
    fi
    in_root blhc "blhc --version | head -n 1 && blhc --all /build/build.log" || fail_ "blhc found faults in the build log"
    cat "$scratch/blhc.log"
    # Status 2: a test skipped, which the summary then says is the watch's
    # on an architecture it does not read.
    in_root autopkgtest "cd /build && { autopkgtest heapchar_$v.dsc heapchar_${v}_$arch.deb -- null || [ \$? = 2 ]; }" ||
        fail_ "autopkgtest failed"
    sed -n '/^autopkgtest \[[0-9:]*\]: @@@* summary/,/^autopkgtest /p' "$scratch/autopkgtest.log" |
        sed '1d; $d' >"$scratch/summary"
    cat "$scratch/summary"
    case $arch in
    amd64 | arm64 | i386) want='runs PASS suite PASS watch PASS' ;;
    *) want='runs PASS suite PASS watch SKIP' ;;
    esac
    [ "$(awk '{ print $1, $2 }' "$scratch/summary" | LC_ALL=C sort -u | xargs)" = "$want" ] ||
        fail_ "autopkgtest's summary is not: $want"
    # The suite test's run is the installed binary's, with the skips listed.
    ran_suite "$scratch/autopkgtest.log" "the suite autopkgtest"
    skipped_as_listed_ "$scratch/autopkgtest.log" "$listed-autopkgtest"
    tested=$(sed -n 's/.*heapchar_test: the binary under test is //p' "$scratch/autopkgtest.log" | sort -u | xargs)
    [ "$tested" = /usr/bin/heapchar ] ||
        fail_ "the suite autopkgtest tested ${tested:-no binary it named}, not the installed /usr/bin/heapchar"
    # Again, as another machine would build it: another path (one with a
    # blank, which dpkg-buildflags maps out of no binary), time, locale,
    # time zone and umask, with nocheck as the option alone, the suite
    # neither built nor run.
    in_root again "sh /build/unpack '/elsewhere/another build' && cd '/elsewhere/another build/heapchar-$u' && umask 077 &&
        TZ=Pacific/Kiritimati LC_ALL=C DEB_BUILD_OPTIONS=nocheck \
        faketime -f +373d dpkg-buildpackage -us -uc -b" || fail_ "the second build failed"
    built=$(cd "$root/elsewhere/another build" && find . -name heapchar_test -printf '%P ')
    [ -z "$built" ] || fail_ "the build with DEB_BUILD_OPTIONS=nocheck built the suite: $built"
    autoclean
}
# Packages the registry no longer has are of no more use.
autoclean() {
    in_root autoclean 'apt-get autoclean -y' >/dev/null
}

# ran_suite LOG WHAT: fails unless the ctest run logged in LOG ran the
# suite's cases, as tests/checks/registered lists them, and no other.
ran_suite() {
    sed -n 's/^suite //p' "$src/tests/checks/registered" | LC_ALL=C sort >"$scratch/suite-cases"
    ran_cases_ "$1" | LC_ALL=C sort >"$scratch/ran"
    diff -u "$scratch/suite-cases" "$scratch/ran" >&2 ||
        fail_ "$2 ran other cases than the suite's (- the suite's, + ran)"
    echo "$check: $2 ran the suite's $(wc -l <"$scratch/ran") cases: $(grep -E '^(.*: )?[0-9]+% tests passed' "$1")"
    echo "$check: $2 skipped: $(skipped_cases_ "$1" | xargs)"
}

# The two builds' .debs, byte for byte, and the release's on Debian 12 on
# amd64, where the release is built; and the first's Depends.
compare() {
    local deb other shipped floor needed
    for deb in "$root/build"/*_"$arch".deb; do
        other="$root/elsewhere/another build/${deb##*/}"
        [ -f "$other" ] || fail_ "the second build made no ${deb##*/}"
        if ! cmp -s "$deb" "$other"; then
            diffoscope "$deb" "$other" || true
            fail_ "${deb##*/} differs between two builds"
        fi
        echo "$check: ${deb##*/}: the same from both builds ($(sha256sum <"$deb" | cut -c1-16))"
    done
    shipped=$release_dist/heapchar_${version}_$arch.deb
    if [ "$release" = bookworm ] && [ "$arch" = amd64 ] && [ -f "$shipped" ]; then
        other="$root/elsewhere/another build/${shipped##*/}"
        if ! cmp -s "$shipped" "$other"; then
            diffoscope "$shipped" "$other" || true
            fail_ "the release's ${shipped##*/} is not what its .dsc rebuilds in a stock Debian 12 root"
        fi
        echo "$check: ${shipped##*/}: the release's and the rebuild's are the same: $(sha256sum <"$shipped" | cut -d' ' -f1)"
    fi
    deb=$root/build/heapchar_${version}_$arch.deb
    if [ "$arch" = "$host_arch" ]; then
        check_depends_ "$deb"
    else
        # This machine has no library of that architecture to look up.
        floor=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -n 's/^ *libc6 (>= \([0-9.]*\))$/\1/p')
        dpkg-deb -x "$deb" "$scratch/$arch-deb"
        needed=$(glibc_needed_ "$scratch/$arch-deb/usr/bin/heapchar")
        [ -n "$floor" ] && [ -n "$needed" ] && dpkg --compare-versions "$floor" ge "$needed" ||
            fail_ "${deb##*/}: Depends '$(dpkg-deb -f "$deb" Depends)' does not cover glibc ${needed:-?}, which its binary needs"
        echo "${deb##*/}: Depends: $(dpkg-deb -f "$deb" Depends) (the binary needs glibc $needed)"
    fi
    grep -Eq '(^|, )libstdc\+\+6( |,|$)' <<<"$(dpkg-deb -f "$root/build/heapchar_${version}_$arch.deb" Depends)" ||
        fail_ "heapchar_${version}_$arch.deb: Depends names no libstdc++6"
}

in_namespace_ inside check scratch root user_root build release cache arch version upstream lock tarball src \
    release_dist listed lintian_options linters personality host_arch
echo "$check: $release $arch passed"
