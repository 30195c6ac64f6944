# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# The README's picture renders: a file a browser would show broken or blank
# fails here.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-pictures.sh"

picture=doc/memory.svg
grep -qF "($picture)" "$src/README.md" || fault_ "README.md does not show $picture"
require_ rsvg-convert
renders_png_ "$src/$picture" "$scratch/memory.png"
faults_checked_
