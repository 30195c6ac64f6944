# SPDX-License-Identifier: MIT
# Each .deb of the release is for the architecture it is named for, and
# holds what cmake --install stages from the tree that made it (debhelper's,
# in the unpacked source), its man pages configured for this version, with
# Debian's documents in place of the upstream install's: the copyright of
# packaging/debian, the Debian changelog, NEWS as the upstream changelog,
# and the lintian overrides. Under /usr/share/doc a staged file may be
# compressed (debhelper compresses documents), but not the learner's pages,
# main.cpp and the pictures, which the pages link by their names; and the
# pages' links hold there (links_hold_).
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-packages.sh"
. "$(dirname "$0")/../lib-release.sh"
. "$(dirname "$0")/../lib-pages.sh"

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
    (cd "$deb" && find . ! -type d | sed 's,^\./,,' | LC_ALL=C sort) >"$scratch/held"
    : >"$scratch/wanted"
    (cd "$staged" && find . ! -type d -printf '%P\n') >"$scratch/staged" || fail_ "cannot list $staged"
    while IFS= read -r f; do
        if [ -e "$deb/$f" ] || [ -L "$deb/$f" ]; then
            if [ "$f" = usr/bin/heapchar ]; then
                # debhelper strips it, its debugging information going to the
                # -dbgsym package: release.shipped-binaries holds it.
                :
            elif [ -L "$staged/$f" ]; then
                [ "$(readlink "$deb/$f")" = "$(readlink "$staged/$f")" ] ||
                    fail_ "$file: $f links to $(readlink "$deb/$f"), not $(readlink "$staged/$f")"
            else
                cmp -s "$deb/$f" "$staged/$f" || fail_ "$file: $f is not what $release_work/$t installs"
            fi
            echo "$f" >>"$scratch/wanted"
        elif [[ $f == "$doc/"* && $f != *.svg && $f != *.md && $f != */main.cpp && -f "$deb/$f.gz" ]]; then
            gzip -dc "$deb/$f.gz" | cmp -s - "$staged/$f" || fail_ "$file: $f.gz is not what $release_work/$t installs"
            echo "$f.gz" >>"$scratch/wanted"
        else
            echo "$f" >>"$scratch/wanted"
        fi
    done <"$scratch/staged"
    printf '%s\n' "$doc/copyright" "$doc/changelog.gz" "$doc/changelog.Debian.gz" \
        usr/share/lintian/overrides/heapchar >>"$scratch/wanted"
    LC_ALL=C sort -o "$scratch/wanted" "$scratch/wanted"
    diff -u "$scratch/wanted" "$scratch/held" >&2 || fail_ "$file does not hold exactly what it should (above: - wanted, + held)"
    man_page_as_shipped_ "$deb/usr/share/man/man1/heapchar.1.gz"
    man_page_as_shipped_ "$deb/usr/share/man/man1/heapchar-watch.1.gz"
    cmp "$deb/$doc/copyright" "$src/packaging/debian/copyright" || fail_ "$file: its copyright is not packaging/debian's"
    gzip -dc "$deb/$doc/changelog.gz" | cmp - "$src/NEWS" || fail_ "$file: its changelog.gz is not NEWS"
    gzip -dc "$deb/$doc/changelog.Debian.gz" | cmp - "$src/packaging/debian/changelog" ||
        fail_ "$file: its changelog.Debian.gz is not packaging/debian/changelog"
    cmp "$deb/usr/share/lintian/overrides/heapchar" "$src/packaging/debian/heapchar.lintian-overrides" ||
        fail_ "$file: its lintian overrides are not packaging/debian/heapchar.lintian-overrides"
    links_hold_ "$deb/$doc"
    echo "$file: Architecture $arch, what $t installs, with Debian's documents"
done <"$scratch/debs"
