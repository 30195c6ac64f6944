# SPDX-License-Identifier: MIT
# The top entry of each Debian changelog (the CPack .deb's and the source
# package's) is dated no later than the commit that made it, or than now
# where the file has changes not committed yet; the source package's names
# this tree's version with a Debian revision.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"

require_ dpkg-dev git
version=$(cache_ CMAKE_PROJECT_VERSION)
[ "$(git -C "$src" rev-parse --show-toplevel 2>/dev/null)" = "$src" ] ||
    skip_ build "the source tree is not the top of a git checkout, so has no commit times"
for file in packaging/changelog packaging/debian/changelog; do
    dated=$(dpkg-parsechangelog -l "$src/$file" -STimestamp)
    if git -C "$src" diff --quiet HEAD -- "$file" && [ -n "$(git -C "$src" ls-files -- "$file")" ]; then
        made=$(git -C "$src" log -1 --format=%ct -- "$file")
        what="the commit that last changed it ($(git -C "$src" log -1 --format=%h -- "$file"))"
    else
        made=$(date +%s)
        what="now (it has changes not committed)"
    fi
    [ "$dated" -le "$made" ] ||
        fail_ "$file: its top entry is dated $(date -u -d "@$dated" +%FT%TZ), after $what, $(date -u -d "@$made" +%FT%TZ)"
    echo "$file: top entry dated $(date -u -d "@$dated" +%FT%TZ), no later than $what"
done
debian=$(dpkg-parsechangelog -l "$src/packaging/debian/changelog" -SVersion)
[[ "$debian" == "$version"-[0-9]* ]] ||
    fail_ "packaging/debian/changelog's version $debian is not $version with a Debian revision"
echo "packaging/debian/changelog: version $debian"
