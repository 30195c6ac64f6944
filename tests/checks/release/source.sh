# SPDX-License-Identifier: MIT
# The source archive holds, under one top directory named for the version and
# owned by root, exactly the source tree's files, and the program builds and
# runs from it, unpacked where no git checkout is.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-copies.sh"
. "$(dirname "$0")/../lib-release.sh"

require_made_ release
name=heapchar-$(cpack_ CPACK_PACKAGE_VERSION)
archive=$release_dist/$name.tar.gz
[ -f "$archive" ] || fail_ "the release has no $name.tar.gz"
tree_files_ | tr '\0' '\n' | sed "s,^,$name/," | LC_ALL=C sort >"$scratch/tree"
tar -tzf "$archive" | LC_ALL=C sort >"$scratch/archive"
diff -u "$scratch/tree" "$scratch/archive" ||
    fail_ "$name.tar.gz does not hold exactly the source tree's files"
owners=$(tar -tvzf "$archive" | awk '{ print $2 }' | sort -u | xargs)
[ "$owners" = 0/0 ] || fail_ "$name.tar.gz holds files owned by $owners"
tar -xzf "$archive" -C "$scratch"
cd "$scratch/$name"
step_ "$cmake" -S . -B build -DBUILD_TESTING=OFF
step_ "$cmake" --build build
[ "$(./build/heapchar | sed -n 2p)" = 'The VALUE stored at that address is X' ] ||
    fail_ "the program built from $name.tar.gz does not print its value line"
echo "$name.tar.gz: the source tree's files; the program built from it runs"
