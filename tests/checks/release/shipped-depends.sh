# SPDX-License-Identifier: MIT
# Each .deb of the release names libc6 once in Depends, with a floor that
# covers what its binary needs (see check_depends_).
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-packages.sh"
. "$(dirname "$0")/../lib-release.sh"

require_made_ release
require_ readelf
artifacts_ deb >"$scratch/debs"
while read -r file _; do
    check_depends_ "$release_dist/$file"
done <"$scratch/debs"
