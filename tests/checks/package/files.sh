# SPDX-License-Identifier: MIT
# The .deb holds exactly what cmake --install stages, with the same modes
# and bytes: install() is the one list of what the package ships.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-packages.sh"

package_deb_
dpkg-deb -x "$deb" "$scratch/deb"
stage_install_ "$tree" "$scratch/install" "$config"
same_files_ "$scratch/deb" "$scratch/install" || fail_ "${deb##*/} does not hold exactly what cmake --install stages"
(cd "$scratch/deb" && find . ! -type d | LC_ALL=C sort)
