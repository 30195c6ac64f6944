# SPDX-License-Identifier: MIT
# Makes a second release from the source tree's files as they stand, copied
# as a clone would have them (new modification times) to another path, one
# with a space in it, under a umask that lets no one else read, for
# release.same-elsewhere to compare. It runs once the first release is made,
# so that whatever a release would stamp with the time it is made differs.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-copies.sh"

unmade_ release-elsewhere
require_ git
other="$shared/release-elsewhere/another path"
mkdir "$other"
copy_tree_ "$other"
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$src" log -1 --format=%ct)}
(umask 077 && SOURCE_DATE_EPOCH=$epoch "$other/packaging/release") >"$scratch/log" 2>&1 || {
    cat "$scratch/log"
    fail_ "packaging/release failed at $other"
}
made_ release-elsewhere
