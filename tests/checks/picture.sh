# SPDX-License-Identifier: MIT
# The README's picture renders: a file a browser would show broken or blank
# fails here.
. "$(dirname "$0")/lib.sh"

picture=doc/memory.svg
grep -qF "($picture)" "$src/README.md" || fail_ "README.md does not show $picture"
require_ rsvg-convert
rsvg-convert --format=png --output="$scratch/memory.png" "$src/$picture" ||
    fail_ "rsvg-convert cannot render $picture"
# A PNG begins with its signature and then the header chunk.
[ "$(head -c 16 "$scratch/memory.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a0000000d49484452 ] ||
    fail_ "rsvg-convert wrote no PNG for $picture"
