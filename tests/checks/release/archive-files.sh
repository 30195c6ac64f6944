# SPDX-License-Identifier: MIT
# Each archive of the release holds, under one top directory and owned by
# root, the binary, the man page (configured for this version), the README
# and the licence, as the packaging README says, with the modes an unpacking
# user wants.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-packages.sh"
. "$(dirname "$0")/../lib-release.sh"

require_made_ release
artifacts_ tar.gz >"$scratch/archives"
while read -r file _; do
    name=${file%.tar.gz}
    tar -tvzf "$release_dist/$file" | awk '{ print $1, $2, $6 }' >"$scratch/listing"
    printf -- '%s\n' "drwxr-xr-x 0/0 $name/" "drwxr-xr-x 0/0 $name/bin/" "-rwxr-xr-x 0/0 $name/bin/heapchar" \
        "drwxr-xr-x 0/0 $name/share/" "drwxr-xr-x 0/0 $name/share/doc/" "drwxr-xr-x 0/0 $name/share/doc/heapchar/" \
        "-rw-r--r-- 0/0 $name/share/doc/heapchar/LICENSE" "-rw-r--r-- 0/0 $name/share/doc/heapchar/README.md" \
        "drwxr-xr-x 0/0 $name/share/man/" "drwxr-xr-x 0/0 $name/share/man/man1/" \
        "-rw-r--r-- 0/0 $name/share/man/man1/heapchar.1.gz" | diff -u - "$scratch/listing" ||
        fail_ "$file does not hold what it should"
    tar -xzf "$release_dist/$file" -C "$scratch" "$name/share/man/man1/heapchar.1.gz"
    man_page_as_shipped_ "$scratch/$name/share/man/man1/heapchar.1.gz"
    echo "$file: as it should be"
done <"$scratch/archives"
