# SPDX-License-Identifier: MIT
# Makes the release once for the release checks to read, from the source
# tree's files as they stand, copied under this build tree
# ($release_copy), where packaging/release writes build-release/ and dist/,
# dated as the source tree's last commit; and builds in each tree that made
# an artifact the probe that the suite tests it with.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-copies.sh"
. "$(dirname "$0")/../lib-release.sh"

unmade_ release
require_ git
copy_tree_ "$release_copy"
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$src" log -1 --format=%ct)}
if ! SOURCE_DATE_EPOCH=$epoch "$release_copy/packaging/release" >"$scratch/log" 2>&1; then
    # The release names what it is missing; that is this machine's to install.
    missing=$(sed -n 's/^release: \(.* is not installed.*\)$/\1/p' "$scratch/log")
    [ -z "$missing" ] || skip_ machine "$missing"
    cat "$scratch/log"
    fail_ "packaging/release failed"
fi
cat "$scratch/log"
while read -r file t; do
    "$cmake" --build "$release_work/$t" --target heapchar_probe >"$scratch/log" 2>&1 || {
        cat "$scratch/log"
        fail_ "cannot build heapchar_probe in $release_work/$t, which made $file"
    }
done <"$release_work/artifacts"
made_ release
