# SPDX-License-Identifier: MIT
# dist/ holds exactly the release's files: this machine's .deb and archive,
# made on x86-64 arm64's too, the source archive and SHA256SUMS; and the
# release's list of the artifacts built names them all.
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
done
diff -u <(printf '%s\n' SHA256SUMS "heapchar-$version.tar.gz" "${files[@]}" | sort) \
    <(find "$release_dist" -mindepth 1 -printf '%P\n' | sort) ||
    fail_ "$release_dist does not hold exactly the release's files"
diff -u <(printf '%s\n' "${files[@]}" | sort) <(cut -d' ' -f1 "$release_work/artifacts" | sort) ||
    fail_ "$release_work/artifacts does not name exactly the release's artifacts"
printf '%s\n' "${files[@]}"
