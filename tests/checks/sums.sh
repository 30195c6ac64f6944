# SPDX-License-Identifier: MIT
# SHA256SUMS verifies, and lists every file beside it once.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib-tree.sh"

require_made_ release
cd "$release_dist"
sha256sum -c SHA256SUMS || fail_ "SHA256SUMS does not verify"
diff -u <(ls | grep -vx SHA256SUMS) <(sed 's/^[0-9a-f]*  \*\{0,1\}//' SHA256SUMS | sort) ||
    fail_ "SHA256SUMS does not list exactly the files beside it"
