# SPDX-License-Identifier: MIT
# The man pages, heapchar's and heapchar-watch's, as configured into the
# tree, render without a warning.
. "$(dirname "$0")/../lib.sh"

require_ groff
for page in "$tree/heapchar.1" "$tree/heapchar-watch.1"; do
    if [ ! -f "$page" ]; then
        fault_ "$page is missing: configure the tree first"
        continue
    fi
    if ! groff -man -ww -z "$page" >"$scratch/warnings" 2>&1; then
        fault_ "groff cannot render $page: $(cat "$scratch/warnings")"
        continue
    fi
    while IFS= read -r warning; do
        fault_ "groff warns of $page: $warning"
    done <"$scratch/warnings"
done
faults_checked_
