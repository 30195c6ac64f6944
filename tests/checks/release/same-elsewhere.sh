# SPDX-License-Identifier: MIT
# The release made at another path has the same bytes.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-release.sh"

require_made_ release
require_made_ release-elsewhere
other="$shared/release-elsewhere/another path"
diff -u "$release_dist/SHA256SUMS" "$other/dist/SHA256SUMS" || fail_ "the release made at '$other' differs"
cat "$other/dist/SHA256SUMS"
