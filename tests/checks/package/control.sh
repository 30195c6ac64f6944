# SPDX-License-Identifier: MIT
# The .deb's control fields: its name and version are the tree's, its
# architecture the one the tree's compiler builds for, and it recommends
# what the watch needs as the Debian package does (packaging/debian/control,
# whose Recommends source-package.needs holds to tests/needs).
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-packages.sh"

package_deb_
require_ dpkg-dev
name=$(cpack_ CPACK_PACKAGE_NAME)
version=$(cpack_ CPACK_PACKAGE_VERSION)
[ -n "$name" ] && [ -n "$version" ] || fail_ "no package name or version in $tree/CPackConfig.cmake"
target=$("$(compiler_ CMAKE_CXX_COMPILER)" -dumpmachine)
arch=$(dpkg-architecture -t "$target" -qDEB_HOST_ARCH 2>/dev/null)
dpkg-deb -I "$deb" >"$scratch/info"
cat "$scratch/info"
for field in "Package: ${name//./\\.}" "Version: ${version//./\\.}" 'Section: utils' \
    'Maintainer: .+ <.+@.+>' 'Description: .+' "Architecture: $arch"; do
    grep -Eq "^ $field\$" "$scratch/info" || fail_ "${deb##*/} lacks '$field'"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
control_field_ "$src/packaging/debian/control" Recommends >"$scratch/want"
[ -s "$scratch/want" ] || fail_ "packaging/debian/control recommends nothing"
tr ',' '\n' <<<"$recommends" | sed 's/^ *//; s/ *$//' | { grep . || true; } | LC_ALL=C sort >"$scratch/got"
diff -u "$scratch/want" "$scratch/got" >"$scratch/diff" ||
    fail_ "${deb##*/} recommends '${recommends}', not what packaging/debian/control recommends (- control, + the .deb):
$(tail -n +3 "$scratch/diff")"
echo "${deb##*/}: Recommends: $recommends"
