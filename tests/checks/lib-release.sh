# SPDX-License-Identifier: MIT
# The checks' library (see lib.sh): what packaging/release made, in a copy
# of the source tree under the build tree: its artifacts, and the build tree
# that made each.
# shellcheck disable=SC2034,SC2154 # the variables it sets are for the checks that source it; lib.sh,
# sourced first, sets $src, $tree, $config, $scratch and $check
. "$(dirname "${BASH_SOURCE[0]}")/lib-tree.sh"
. "$(dirname "${BASH_SOURCE[0]}")/lib-packages.sh"

# What packaging/release writes, run by release.make in a copy of the source
# tree under this build tree (never in the source tree's own dist/), and its
# list of which build tree under $release_work made each artifact.
release_copy=$shared/release/heapchar
release_work=$release_copy/build-release
release_dist=$release_copy/dist

# artifacts_ KIND: prints "FILE TREE" for each artifact of KIND (deb or
# tar.gz) the release made.
artifacts_() {
    grep "\.$1 " "$release_work/artifacts" || fail_ "$release_work/artifacts names no .$1"
}

# tree_env_ TREE: sets $env_file to the one suite-env file of release tree TREE.
tree_env_() {
    local -a files
    files=("$release_work/$1"/suite-env-*)
    [ "${#files[@]}" -eq 1 ] && [ -f "${files[0]}" ] || fail_ "$release_work/$1 has not one suite-env file"
    env_file=${files[0]}
}

# shipped_binary_ FILE DIR: unpacks artifact FILE (from dist/) into DIR and
# sets $bin to the binary in it.
shipped_binary_() {
    local -a bins
    case $1 in
    *.deb) dpkg-deb -x "$release_dist/$1" "$2" ;;
    *.tar.gz) tar -xzf "$release_dist/$1" -C "$2" ;;
    esac
    elf_files_ "$2" >"$2.bins"
    mapfile -t bins <"$2.bins"
    [ "${#bins[@]}" -eq 1 ] || fail_ "$1 holds not one binary but: ${bins[*]}"
    bin=${bins[0]}
}
