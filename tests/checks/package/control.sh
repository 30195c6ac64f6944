# SPDX-License-Identifier: MIT
# The .deb's control fields: its name and version are the tree's, and its
# architecture the one the tree's compiler builds for.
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
