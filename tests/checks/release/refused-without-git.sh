# SPDX-License-Identifier: MIT
# Without git and SOURCE_DATE_EPOCH a release is refused, naming git; in a
# checkout git refuses (one owned by another user, which git distrusts), it
# is refused with git's own reason. The script runs from scratch copies, so
# that a release that went ahead would write nothing of the source tree's.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tools.sh"

require_ dpkg-deb git
mkdir -p "$scratch/copy/packaging"
cp "$src/packaging/release" "$scratch/copy/packaging/"
if PATH=$(path_without git) SOURCE_DATE_EPOCH='' "$scratch/copy/packaging/release" >"$scratch/log" 2>&1; then
    fail_ "a release without git and SOURCE_DATE_EPOCH went ahead"
fi
grep '^release: git is not installed' "$scratch/log" || {
    cat "$scratch/log"
    fail_ "a release without git and SOURCE_DATE_EPOCH failed, but not naming git"
}

[ "$(id -u)" = 0 ] || skip_ absent "a checkout of another user's needs root to make"
git -C "$scratch/copy" init -q
chown -R nobody "$scratch/copy"
if HOME=$scratch GIT_CONFIG_NOSYSTEM=1 SOURCE_DATE_EPOCH='' "$scratch/copy/packaging/release" >"$scratch/log" 2>&1; then
    fail_ "a release in a checkout git refuses went ahead"
fi
grep 'dubious ownership' "$scratch/log" || {
    cat "$scratch/log"
    fail_ "a release in a checkout git refuses failed without git's reason"
}
