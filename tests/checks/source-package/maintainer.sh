# SPDX-License-Identifier: MIT
# Every copy of the maintainers' address in the packaging is the one
# CMakeLists.txt gives (HEAPCHAR_MAINTAINER): debian/control's Maintainer,
# debian/copyright's Upstream-Contact and the top entry of each Debian changelog.
. "$(dirname "$0")/../lib.sh"

require_ dpkg-dev
want=$(sed -n 's/^set(HEAPCHAR_MAINTAINER "\([^"]*\)"$/\1/p' "$src/CMakeLists.txt")
[ -n "$want" ] || fail_ "CMakeLists.txt gives no HEAPCHAR_MAINTAINER"
d=$src/packaging/debian
while IFS='|' read -r where got; do
    [ "$got" = "$want" ] || fail_ "$where gives '$got', not HEAPCHAR_MAINTAINER's '$want'"
    echo "$where: $got"
done <<EOF2
debian/control Maintainer|$(sed -n 's/^Maintainer: //p' "$d/control")
debian/copyright Upstream-Contact|$(sed -n 's/^Upstream-Contact: //p' "$d/copyright")
debian/changelog|$(dpkg-parsechangelog -l "$d/changelog" -SMaintainer)
packaging/changelog|$(dpkg-parsechangelog -l "$src/packaging/changelog" -SMaintainer)
EOF2
