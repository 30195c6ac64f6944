# SPDX-License-Identifier: MIT
# Each .deb's .buildinfo names the release's source package and the .deb by
# its checksum, and says it was built as packaging/README.md says: with
# nocheck both in DEB_BUILD_OPTIONS and as the build profile, so that the
# suite's build dependencies (the <!nocheck> ones of debian/control) were
# not installed for it, and none is among Installed-Build-Depends.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-release.sh"

require_made_ release
require_ dpkg-dev
deb_version=$(dpkg-parsechangelog -l "$src/packaging/debian/changelog" -SVersion)
# The packages only the suite needs, as debian/control names them.
sed -n '/^Build-Depends:/,/^[^ ]/s/^ \([^ ,]*\).*<!nocheck>.*/\1/p' "$src/packaging/debian/control" >"$scratch/suite-only"
[ -s "$scratch/suite-only" ] || fail_ "packaging/debian/control names no <!nocheck> build dependency"
artifacts_ deb >"$scratch/debs"
while read -r file _; do
    info=$release_dist/${file%.deb}.buildinfo
    [ -f "$info" ] || fail_ "the release has no ${info##*/} for $file"
    field() { sed -n "/^$1:/,/^[^ ]/p" "$info" | sed '$!b; /^[^ ]/d' | sed "s/^$1://"; }
    [ "$(field Source | xargs)" = heapchar ] && [ "$(field Version | xargs)" = "$deb_version" ] ||
        fail_ "${info##*/} is not of heapchar $deb_version"
    sum=$(sha256sum <"$release_dist/$file" | cut -d' ' -f1)
    field Checksums-Sha256 | grep -q "^ $sum [0-9]* $file\$" || fail_ "${info##*/} does not name $file by its checksum, $sum"
    environment=$(field Environment)
    grep -Eq '^ DEB_BUILD_OPTIONS="([^"]* )?nocheck( [^"]*)?"$' <<<"$environment" ||
        fail_ "${info##*/}: $file was built without nocheck in DEB_BUILD_OPTIONS:
$environment"
    grep -Eq '^ DEB_BUILD_PROFILES="([^"]* )?nocheck( [^"]*)?"$' <<<"$environment" ||
        fail_ "${info##*/}: $file was built without the nocheck build profile:
$environment"
    field Installed-Build-Depends | sed -n 's/^ \([^ :(]*\).*/\1/p' >"$scratch/installed"
    extra=$(grep -xFf "$scratch/suite-only" "$scratch/installed" | xargs || true)
    [ -z "$extra" ] || fail_ "${info##*/}: the suite's build dependencies were installed for $file: $extra"
    echo "${info##*/}: $file ($sum), built with nocheck as option and profile, without the suite's build dependencies"
done <"$scratch/debs"
