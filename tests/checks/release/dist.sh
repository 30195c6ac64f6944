# SPDX-License-Identifier: MIT
# dist/ holds exactly the release's files: this machine's .deb with its
# .buildinfo and archive, made on x86-64 arm64's too, the source archive,
# the Debian source package (its .orig.tar.gz the source archive's bytes)
# and SHA256SUMS; and the release's list of the artifacts built names them
# all.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-release.sh"

require_made_ release
require_ dpkg-dev
version=$(cpack_ CPACK_PACKAGE_VERSION)
deb_version=$(dpkg-parsechangelog -l "$src/packaging/debian/changelog" -SVersion)
# "Debian-architecture machine" of each.
targets=("$(dpkg --print-architecture) $(uname -m)")
[ "$(uname -m)" != x86_64 ] || targets+=("arm64 aarch64")
files=()
for t in "${targets[@]}"; do
    read -r arch mach <<<"$t"
    files+=("heapchar_${deb_version}_$arch.deb" "heapchar-$version-$mach-linux.tar.gz")
    buildinfos+=("heapchar_${deb_version}_$arch.buildinfo")
done
source=("heapchar-$version.tar.gz" "heapchar_$deb_version.dsc" "heapchar_$version.orig.tar.gz"
    "heapchar_$deb_version.debian.tar.xz")
printf '%s\n' SHA256SUMS "${source[@]}" "${files[@]}" "${buildinfos[@]}" | sort >"$scratch/want"
find "$release_dist" -mindepth 1 -printf '%P\n' | sort >"$scratch/got"
diff -u "$scratch/want" "$scratch/got" || fail_ "$release_dist does not hold exactly the release's files"
printf '%s\n' "${files[@]}" | sort >"$scratch/want"
cut -d' ' -f1 "$release_work/artifacts" | sort >"$scratch/got"
diff -u "$scratch/want" "$scratch/got" || fail_ "$release_work/artifacts does not name exactly the release's artifacts"
cmp "$release_dist/heapchar-$version.tar.gz" "$release_dist/heapchar_$version.orig.tar.gz" ||
    fail_ "heapchar_$version.orig.tar.gz is not the source archive, heapchar-$version.tar.gz"
printf '%s\n' "${source[@]}" "${files[@]}" "${buildinfos[@]}"
