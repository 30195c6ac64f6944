# SPDX-License-Identifier: MIT
# Each .deb of the release passes lintian at every level, with no tag at all
# (the overrides of packaging/debian each give their reason).
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-packages.sh"
. "$(dirname "$0")/../lib-release.sh"

require_made_ release
require_ lintian
lintian --version
artifacts_ deb >"$scratch/debs"
mapfile -t debs < <(cut -d' ' -f1 "$scratch/debs")
(cd "$release_dist" && lintian "${lintian_levels_[@]}" "${debs[@]}") >"$scratch/lintian.out" || {
    cat "$scratch/lintian.out"
    fail_ "lintian failed on ${debs[*]}"
}
cat "$scratch/lintian.out"
[ ! -s "$scratch/lintian.out" ] || fail_ "lintian found tags in ${debs[*]}"
echo "lintian ${lintian_levels_[*]}: no tag in ${debs[*]}"
