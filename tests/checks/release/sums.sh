# SPDX-License-Identifier: MIT
# SHA256SUMS verifies, and lists every file beside it once.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-release.sh"

require_made_ release
cd "$release_dist"
sha256sum -c SHA256SUMS || fail_ "SHA256SUMS does not verify"
find . -maxdepth 1 ! -name . ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort >"$scratch/beside"
sed 's/^[0-9a-f]*  \*\{0,1\}//' SHA256SUMS | LC_ALL=C sort >"$scratch/listed"
diff -u "$scratch/beside" "$scratch/listed" ||
    fail_ "SHA256SUMS does not list exactly the files beside it"
