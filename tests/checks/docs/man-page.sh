# SPDX-License-Identifier: MIT
# The man page, as configured into the tree, renders without a warning.
. "$(dirname "$0")/../lib.sh"

require_ groff
page=$tree/heapchar.1
[ -f "$page" ] || fail_ "$page is missing: configure the tree first"
groff -man -ww -z "$page" >"$scratch/warnings" 2>&1 || fail_ "groff cannot render $page: $(cat "$scratch/warnings")"
while IFS= read -r warning; do
    fault_ "groff warns of $page: $warning"
done <"$scratch/warnings"
faults_checked_
