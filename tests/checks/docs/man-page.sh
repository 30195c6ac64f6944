# SPDX-License-Identifier: MIT
# The man page, as configured into the tree, renders without a warning.
. "$(dirname "$0")/../lib.sh"

require_ groff
page=$tree/heapchar.1
[ -f "$page" ] || fail_ "$page is missing: configure the tree first"
warnings=$(groff -man -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail_ "groff warns of $page: $warnings"
