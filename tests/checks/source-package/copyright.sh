# SPDX-License-Identifier: MIT
# debian/copyright names the licence the tree's files carry
# (SPDX-License-Identifier: MIT) as Debian's machine-readable format names
# it, Expat, in every License field, and gives LICENSE's text and copyright
# line.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-copies.sh"

copyright=$src/packaging/debian/copyright
tree_files_ | (cd "$src" && xargs -0 grep -hoE '^.{0,4}SPDX-License-Identifier: [A-Za-z0-9.+-]+' || true) |
    sed 's/^.*SPDX-License-Identifier: //' | sort -u >"$scratch/spdx"
[ "$(xargs <"$scratch/spdx")" = MIT ] || fail_ "the tree's files carry licences $(xargs <"$scratch/spdx"), not MIT alone"
licences=$(sed -n 's/^License: *//p' "$copyright" | sort -u | xargs)
[ "$licences" = Expat ] ||
    fail_ "debian/copyright's License fields name $licences: the MIT licence's name in Debian's format is Expat"
# The standalone License: Expat paragraph's text, and LICENSE's, from its
# permission notice on.
awk 'start && /^$/ { exit } start { sub(/^ /, ""); sub(/^\.$/, ""); print }
    prev == "" && $0 == "License: Expat" { start = 1 } { prev = $0 }' "$copyright" >"$scratch/text"
sed -n '/^Permission is hereby granted/,$p' "$src/LICENSE" >"$scratch/licence"
diff -u "$scratch/licence" "$scratch/text" || fail_ "debian/copyright's Expat text is not LICENSE's"
held=$(sed -n 's/^Copyright (c) //p' "$src/LICENSE")
[ "$(sed -n 's/^Copyright: //p' "$copyright")" = "$held" ] ||
    fail_ "debian/copyright's Copyright is not LICENSE's: $held"
echo "debian/copyright: Expat, LICENSE's text, $held"
