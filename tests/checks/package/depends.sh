# SPDX-License-Identifier: MIT
# The .deb's Depends names libc6 once, with a floor that covers what its
# binary needs (see check_depends_).
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-packages.sh"

package_deb_
require_ readelf
check_depends_ "$deb"
