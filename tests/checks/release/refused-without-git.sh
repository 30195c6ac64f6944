# SPDX-License-Identifier: MIT
# Without git and SOURCE_DATE_EPOCH a release is refused, naming git. The
# script runs from a scratch copy, so that a release that went ahead would
# write nothing of the source tree's.
. "$(dirname "$0")/../lib-tree.sh"

require_ dpkg-deb
mkdir "$scratch/packaging"
cp "$src/packaging/release" "$scratch/packaging/"
if PATH=$(path_without git) SOURCE_DATE_EPOCH='' "$scratch/packaging/release" >"$scratch/log" 2>&1; then
    fail_ "a release without git and SOURCE_DATE_EPOCH went ahead"
fi
grep '^release: git is not installed' "$scratch/log" || {
    cat "$scratch/log"
    fail_ "a release without git and SOURCE_DATE_EPOCH failed, but not naming git"
}
