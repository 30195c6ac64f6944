# SPDX-License-Identifier: MIT
# Each .deb of the release is for the architecture it is named for, and
# holds what cmake --install stages from the tree that made it (debhelper's,
# in the unpacked source), its man page configured for this version, with
# Debian's documents in place of the upstream install's: the copyright of
# packaging/debian, the Debian changelog, NEWS as the upstream changelog.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-packages.sh"
. "$(dirname "$0")/../lib-release.sh"

require_made_ release
require_ dpkg-dev
doc=usr/share/doc/heapchar
artifacts_ deb >"$scratch/debs"
while read -r file t; do
    arch=${file##*_}
    arch=${arch%.deb}
    got=$(dpkg-deb -f "$release_dist/$file" Architecture)
    [ "$got" = "$arch" ] || fail_ "$file is for Architecture $got"
    deb=$scratch/$arch staged=$scratch/$arch-install
    mkdir "$deb" "$staged"
    dpkg-deb -x "$release_dist/$file" "$deb"
    stage_install_ "$release_work/$t" "$staged"
    # What the upstream install stages beside Debian's documents.
    rm "$staged/$doc/copyright" "$staged/$doc/changelog.gz"
    want=$( (cd "$staged" && find . ! -type d) | sed 's,^\./,,' | LC_ALL=C sort)
    want=$(printf '%s\n' "$want" "$doc/copyright" "$doc/changelog.gz" "$doc/changelog.Debian.gz" | LC_ALL=C sort)
    got=$( (cd "$deb" && find . ! -type d) | sed 's,^\./,,' | LC_ALL=C sort)
    [ "$want" = "$got" ] || fail_ "$file does not hold exactly what it should:
$(diff <(echo "$want") <(echo "$got") || true)"
    cmp "$deb/usr/share/man/man1/heapchar.1.gz" "$staged/usr/share/man/man1/heapchar.1.gz" ||
        fail_ "$file: its man page is not the one $release_work/$t installs"
    man_page_as_shipped_ "$deb/usr/share/man/man1/heapchar.1.gz"
    cmp "$deb/$doc/copyright" "$src/packaging/debian/copyright" || fail_ "$file: its copyright is not packaging/debian's"
    gzip -dc "$deb/$doc/changelog.gz" | cmp - "$src/NEWS" || fail_ "$file: its changelog.gz is not NEWS"
    gzip -dc "$deb/$doc/changelog.Debian.gz" | cmp - "$src/packaging/debian/changelog" ||
        fail_ "$file: its changelog.Debian.gz is not packaging/debian/changelog"
    echo "$file: Architecture $arch, what $t installs, with Debian's documents"
done <"$scratch/debs"
