# SPDX-License-Identifier: MIT
# Each .deb of the release passes lintian, warnings included.
. "$(dirname "$0")/../lib-tree.sh"

require_made_ release
require_ lintian
lintian --version
mapfile -t debs < <(artifacts_ deb | cut -d' ' -f1)
(cd "$release_dist" && lintian --fail-on error,warning "${debs[@]}") || fail_ "lintian: ${debs[*]}"
