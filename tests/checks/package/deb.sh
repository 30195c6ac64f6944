# SPDX-License-Identifier: MIT
# Builds this tree's .deb once, as a user would (cpack -G DEB), for the
# package checks to read.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"

unmade_ package
require_ dpkg-deb dpkg-dev
(cd "$tree" && "$cpack" -G DEB ${config:+-C "$config"} -B "$shared/package") >"$scratch/log" 2>&1 || {
    cat "$scratch/log"
    fail_ "cpack -G DEB failed"
}
debs=("$shared/package"/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail_ "cpack made not one .deb but: ${debs[*]}"
echo "built ${debs[0]}"
made_ package
