# SPDX-License-Identifier: MIT
# The release made at another path has the same bytes, but for when and
# where each .buildinfo says its .deb was built (Build-Date, Build-Path),
# which is what a .buildinfo is for.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-release.sh"

require_made_ release
require_made_ release-elsewhere
other="$shared/release-elsewhere/another path"
# sums_ DIST: its SHA256SUMS, each .buildinfo's line with the checksum of
# the file without those two fields.
sums_() {
    local sum file
    while read -r sum file; do
        file=${file#\*}
        [[ $file != *.buildinfo ]] || sum="$(grep -Ev '^Build-(Date|Path):' "$1/$file" | sha256sum | cut -d' ' -f1) (but when and where)"
        printf '%s  %s\n' "$sum" "$file"
    done <"$1/SHA256SUMS"
}
sums_ "$release_dist" >"$scratch/here"
sums_ "$other/dist" >"$scratch/there"
diff -u "$scratch/here" "$scratch/there" || fail_ "the release made at '$other' differs"
cat "$scratch/there"
