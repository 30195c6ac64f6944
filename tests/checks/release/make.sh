# SPDX-License-Identifier: MIT
# Makes the release once (packaging/release, which writes build-release/ and
# dist/ in the source tree) for the release checks to read, and builds in
# each tree that made an artifact the probe that the suite tests it with.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-release.sh"

unmade_ release
if ! "$src/packaging/release" >"$scratch/log" 2>&1; then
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
