# SPDX-License-Identifier: MIT
# The release's source package and each .deb pass lintian at every level,
# with no tag but the overrides of packaging/debian, each after its reason.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-packages.sh"
. "$(dirname "$0")/../lib-release.sh"

require_made_ release
require_ lintian
lintian --version
artifacts_ deb >"$scratch/debs"
cut -d' ' -f1 "$scratch/debs" >"$scratch/names"
mapfile -t debs <"$scratch/names"
debs+=("$(cd "$release_dist" && ls heapchar_*.dsc)")
# Debian 12's lintian knows the policy up to 4.6.2; the package follows the
# newer one that Debian 13's holds it to.
suppress=()
standards=$(sed -n 's/^Standards-Version: //p' "$src/packaging/debian/control")
grep -Eq "\"version\" : \"${standards//./\\.}(\\.0)?\"" /usr/share/lintian/data/debian-policy/releases.json ||
    suppress=(--suppress-tags newer-standards-version)
(cd "$release_dist" && lintian "${lintian_levels_[@]}" "${suppress[@]}" "${debs[@]}") >"$scratch/lintian.out" || {
    cat "$scratch/lintian.out"
    fail_ "lintian failed on ${debs[*]}"
}
lintian_clean_ "$scratch/lintian.out"
echo "lintian ${lintian_levels_[*]}: no tag but overrides in ${debs[*]}"
