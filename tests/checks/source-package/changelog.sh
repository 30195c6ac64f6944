# SPDX-License-Identifier: MIT
# The top entry of each Debian changelog (the CPack .deb's and the source
# package's) is dated no later than the commit that made it, or than now
# where the file has changes not committed yet; the source package's names
# this tree's version with a Debian revision, dated the day CMakeLists.txt
# gives this version (HEAPCHAR_DATE, NEWS's), and is its only entry while
# the package has not been uploaded: a Debian changelog holds one entry an
# upload, and until the first, whose ITP bug it would close,
# initial-upload-closes-no-bugs is overridden.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-texts.sh"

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
date=$(project_ DATE)
dated=$(date -u -d "@$(dpkg-parsechangelog -l "$src/packaging/debian/changelog" -STimestamp)" +%F)
[ "$dated" = "$date" ] ||
    fail_ "packaging/debian/changelog's top entry is dated $dated, not $date, the day of version $version (HEAPCHAR_DATE)"
# Each entry as a paragraph of its own (-S gives the first alone).
dpkg-parsechangelog -l "$src/packaging/debian/changelog" --format rfc822 --all >"$scratch/entries"
entries=$(sed -n 's/^Version: //p' "$scratch/entries" | xargs)
if grep -qx 'initial-upload-closes-no-bugs' "$src/packaging/debian/heapchar.lintian-overrides"; then
    [ "$entries" = "$debian" ] ||
        fail_ "packaging/debian/changelog has entries for $entries, but no upload has been made (initial-upload-closes-no-bugs is overridden): one entry, for the first upload"
    echo "packaging/debian/changelog: the one entry of the first upload"
fi
