# SPDX-License-Identifier: MIT
# Each .deb of the release is for the architecture it is named for, and
# holds exactly what cmake --install stages from the tree that made it, its
# man page configured for this version.
. "$(dirname "$0")/../lib-tree.sh"

require_made_ release
while read -r file t; do
    arch=${file##*_}
    arch=${arch%.deb}
    got=$(dpkg-deb -f "$release_dist/$file" Architecture)
    [ "$got" = "$arch" ] || fail_ "$file is for Architecture $got"
    mkdir "$scratch/$t" "$scratch/$t-install"
    dpkg-deb -x "$release_dist/$file" "$scratch/$t"
    stage_install_ "$release_work/$t" "$scratch/$t-install"
    same_files_ "$scratch/$t" "$scratch/$t-install" ||
        fail_ "$file does not hold exactly what cmake --install stages from $release_work/$t"
    man_page_as_shipped_ "$scratch/$t/usr/share/man/man1/heapchar.1.gz"
    echo "$file: Architecture $arch, what $t installs"
done < <(artifacts_ deb)
