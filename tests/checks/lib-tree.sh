# SPDX-License-Identifier: MIT
# Sourced, in place of lib.sh, which it sources first, by the checks that
# read a build tree: its cache, its suite, what its install() stages and what
# its packages hold. What a fixture makes for several checks is kept under
# $shared, which its setup empties first and marks as made last (a setup
# that skips leaves no mark, and the checks that need it skip too, for the
# same reason).
# shellcheck disable=SC2034 # the variables it sets are for the checks that source it
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

[ -n "$tree" ] && [ -f "$tree/CMakeCache.txt" ] || fail_ "no configured build tree given (${tree:-none})"

# cache_ NAME [TREE]: NAME's value in the tree's CMakeCache.txt.
cache_() {
    sed -n "s/^$1:[A-Za-z]*=//p" "${2:-$tree}/CMakeCache.txt"
}

# cpack_ NAME [TREE]: NAME's value in the tree's CPackConfig.cmake.
cpack_() {
    sed -n "s/^set($1 \"\(.*\)\")\$/\1/p" "${2:-$tree}/CPackConfig.cmake"
}

# compiler_ NAME: NAME's value (CMAKE_CXX_COMPILER, CMAKE_CXX_COMPILER_ID) as
# CMake recorded the tree's C++ compiler (a toolchain file's is not in the cache).
compiler_() {
    sed -n "s/^set($1 \"\(.*\)\")\$/\1/p" "$tree"/CMakeFiles/*/CMakeCXXCompiler.cmake | head -n 1
}

# The CMake that configured the tree, and its companions.
cmake=$(cache_ CMAKE_COMMAND)
cpack=$(cache_ CMAKE_CPACK_COMMAND)
ctest=$(cache_ CMAKE_CTEST_COMMAND)
shared=$tree/tests/checks/shared

# made_ NAME: a fixture's setup has made what it shares.
made_() {
    touch "$shared/$1.made"
}

# require_made_ NAME: skips unless fixture NAME's setup made what it shares.
require_made_() {
    [ -e "$shared/$1.made" ] || skip_ machine "$1 was not made here (its setup says why)"
}

# unmade_ NAME: a setup starts over, so that nothing stale is read.
unmade_() {
    rm -rf "${shared:?}/$1.made" "${shared:?}/$1"
    mkdir -p "$shared/$1"
}

# suite_env_ NAME FILE: NAME's value in a tree's suite-env file.
suite_env_() {
    sed -n "s/^$1=//p" "$2"
}

# find_suite_: sets $suite to this tree's GoogleTest suite, or skips.
find_suite_() {
    local t
    for t in "$tree/tests/heapchar_test" "$tree/tests/$config/heapchar_test"; do
        if [ -x "$t" ]; then
            suite=$t
            return
        fi
    done
    skip_ build "this tree has no GoogleTest suite (a cross build, or one without GoogleTest)"
}

# path_without PROGRAM...: prints a new directory of links to every program
# on PATH but those named, to stand for a PATH on a machine without them.
path_without() {
    local dir d f
    local -a dirs
    IFS=: read -ra dirs <<<"$PATH"
    dir=$(mktemp -d -p "$scratch")
    for d in "${dirs[@]}"; do
        for f in "$d"/*; do
            [ -x "$f" ] || continue
            [[ " $* " == *" ${f##*/} "* || -e "$dir/${f##*/}" ]] || ln -s "$f" "$dir/"
        done
    done
    echo "$dir"
}

# stage_install_ TREE DIR [CONFIG]: installs TREE into DIR as CPack stages
# it for a package: under DESTDIR, at the packaging prefix, stripped if the
# package is.
stage_install_() {
    local prefix strip=()
    prefix=$(cpack_ CPACK_PACKAGING_INSTALL_PREFIX "$1")
    [ "$(cpack_ CPACK_STRIP_FILES "$1")" != ON ] || strip=(--strip)
    DESTDIR=$2 "$cmake" --install "$1" "${strip[@]}" --prefix "${prefix:-/usr}" ${3:+--config "$3"} \
        >"$scratch/install.log" 2>&1 || {
        cat "$scratch/install.log" >&2
        fail_ "cmake --install $1 failed"
    }
}

# same_files_ A B: fails unless directories A and B hold the same files
# (directories aside), with the same modes and bytes.
same_files_() {
    local listing
    listing='find . ! -type d -printf "%M %p\n" | LC_ALL=C sort'
    diff -u <(cd "$1" && eval "$listing") <(cd "$2" && eval "$listing") >&2 &&
        diff -r "$1" "$2" >&2
}

# elf_files_ DIR: prints the ELF files under DIR, found by their magic number.
elf_files_() {
    local f
    while IFS= read -r -d '' f; do
        [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' \n')" != 7f454c46 ] || printf '%s\n' "$f"
    done < <(find "$1" -type f -print0 | LC_ALL=C sort -z)
}

# glibc_needed_ BINARY...: prints the newest glibc version the binaries
# reference; GLIBC_ABI_DT_RELR, for packed relative relocations, came with 2.36.
glibc_needed_() {
    readelf -V -W "$@" | sed -n 's/.*Name: GLIBC_\([0-9.]*\|ABI_DT_RELR\) .*/\1/p' |
        sed 's/^ABI_DT_RELR$/2.36/' | sort -V | tail -n 1
}

# check_depends_ DEB: fails unless DEB's Depends names libc6 once, with a
# floor that covers the newest glibc version its binaries reference (for this
# machine's architecture, where dpkg-shlibdeps can answer, the higher of that
# and what dpkg-shlibdeps finds), and names the package of every other
# library they ask for. A static binary needs no libc6.
check_depends_() {
    local deb=$1 name=${1##*/} depends libc6 floor root needed found want
    local -a bins
    depends=$(dpkg-deb -f "$deb" Depends)
    libc6=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//' | grep '^libc6\b' || true)
    root=$(mktemp -d -p "$scratch")
    dpkg-deb -x "$deb" "$root"
    mapfile -t bins < <(elf_files_ "$root")
    [ "${#bins[@]}" -gt 0 ] || fail_ "$name holds no binary"
    needed=$(glibc_needed_ "${bins[@]}")
    if [ -z "$needed" ]; then
        ! grep -q "Requesting program interpreter" <<<"$(readelf -l -W "${bins[@]}")" ||
            fail_ "$name: its binary is dynamic but names no glibc version"
        [ -z "$libc6" ] || fail_ "$name: its binary is static, but Depends names $libc6"
        echo "$name: its binary is static; Depends: ${depends:-none}"
        return
    fi
    [ "$(grep -c . <<<"$libc6")" -eq 1 ] || fail_ "$name: Depends '$depends' does not name libc6 exactly once"
    floor=$(sed -n 's/^libc6 (>= \([0-9.]*\))$/\1/p' <<<"$libc6")
    [ -n "$floor" ] || fail_ "$name: Depends names '$libc6', not libc6 (>= VERSION)"
    if [ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ]; then
        mkdir "$root/debian"
        : >"$root/debian/control"
        found=$(cd "$root" && LC_ALL=C dpkg-shlibdeps --ignore-missing-info -O "${bins[@]}" 2>/dev/null |
            sed 's/^shlibs:Depends=//' | tr ',' '\n' | sed -n 's/^ *libc6 (>= \([0-9.]*\))$/\1/p' || true)
        [ -n "$found" ] || fail_ "$name: dpkg-shlibdeps finds no libc6 for its binary"
        want=$(printf '%s\n' "$needed" "$found" | sort -V | tail -n 1)
        [ "$floor" = "$want" ] ||
            fail_ "$name: Depends asks for libc6 $floor; the binary needs $needed, dpkg-shlibdeps finds $found"
    fi
    dpkg --compare-versions "$floor" ge "$needed" ||
        fail_ "$name: Depends '$depends' does not cover glibc $needed, which its binary needs"
    echo "$name: Depends: $depends (the binary needs glibc $needed${found:+, dpkg-shlibdeps finds $found})"
    libraries_named_ "$name" "$depends" "$(dpkg-deb -f "$deb" Architecture)" "${bins[@]}"
}

# libraries_named_ NAME DEPENDS ARCH BINARY...: fails unless DEPENDS names
# the package of every library the binaries ask for (the dynamic loader
# aside), found by dpkg -S: this machine's for its own architecture, the
# cross toolchain's for another (whose package, libc6-arm64-cross say, is
# named for the target's, libc6).
libraries_named_() {
    local name=$1 depends=$2 arch=$3 lib path package dir
    local -a dirs names
    shift 3
    if [ "$arch" = "$(dpkg --print-architecture)" ]; then
        dir=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
        dirs=("/lib/$dir" "/usr/lib/$dir")
    else
        dir=$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)
        dirs=("/usr/$dir/lib")
    fi
    # The package names of Depends, versions and alternatives aside.
    mapfile -t names < <(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *\([^ (]*\).*/\1/' | grep .)
    while read -r lib; do
        [[ $lib != ld-linux* ]] || continue
        package=
        for path in "${dirs[@]/%//$lib}"; do
            [ -e "$path" ] || continue
            package=$(dpkg -S "$(realpath "$path")" 2>/dev/null || dpkg -S "$path" 2>/dev/null || true)
            package=${package%%:*}
            [ -z "$package" ] || break
        done
        package=${package%-"$arch"-cross}
        [ -n "$package" ] || fail_ "$name: no package here holds $lib, which its binary asks for"
        [[ " ${names[*]} " == *" $package "* ]] ||
            fail_ "$name: its binary asks for $lib, of $package, which Depends '$depends' does not name"
        echo "$name: $lib, of $package, is in Depends"
    done < <(readelf -d -W "$@" | sed -n 's/.*(NEEDED).*Shared library: \[\(.*\)\]$/\1/p' | sort -u)
}

# man_page_as_shipped_ FILE: fails unless the man page FILE (gzipped), of
# the command its name names, was configured, with nothing left of the
# template's @NAME@, and names this version and its date, as CMakeLists.txt
# gives them.
man_page_as_shipped_() {
    local page version date th title
    page=$(gzip -dc "$1") || fail_ "$1 is not a gzipped man page"
    version=$(cpack_ CPACK_PACKAGE_VERSION)
    date=$(sed -n 's/^set(HEAPCHAR_DATE \([0-9-]*\))$/\1/p' "$src/CMakeLists.txt")
    [ -n "$version" ] && [ -n "$date" ] || fail_ "no version or date for the man page in $tree or CMakeLists.txt"
    ! grep -n '@[A-Za-z_]*@' <<<"$page" || fail_ "$1 holds the template's names, unreplaced"
    th=$(grep '^\.TH ' <<<"$page")
    title=${1##*/}
    title=${title%.1.gz}
    [ "$th" = ".TH ${title^^} 1 $date \"heapchar $version\" \"User Commands\"" ] ||
        fail_ "$1: its title line '$th' does not name heapchar $version of $date"
    echo "${1##*/}: heapchar $version, $date"
}

# package_deb_: sets $deb to the .deb the package fixture built, or skips.
package_deb_() {
    require_made_ package
    deb=$(find "$shared/package" -maxdepth 1 -name '*.deb')
}

# run_suite_ LOG ENV_FILE [NAME=VALUE...]: runs $suite (see find_suite_)
# with the environment a tree's suite-env file ENV_FILE gives, then the
# assignments, and a new empty TMPDIR; its output goes to LOG. Fails if the
# suite fails or leaves anything in its TMPDIR.
run_suite_() {
    local log=$1 tmp
    local -a vars
    mapfile -t vars <"$2"
    shift 2
    tmp=$(mktemp -d -p "$scratch")
    env "${vars[@]}" "$@" TMPDIR="$tmp" "$suite" >"$log" 2>&1 || {
        cat "$log"
        fail_ "the suite failed with ${vars[*]} $*"
    }
    nothing_left_ "$tmp"
}

# newest_ TOOL: sets $tool to the highest-versioned TOOL-N on PATH, else
# TOOL (a need of tests/needs, which it requires), and prints its version.
newest_() {
    tool=$(compgen -c "$1-" | grep -Ex "$1-[0-9]+" | sort -t- -k3 -n -u | tail -n 1 || true)
    [ -n "$tool" ] || {
        require_ "$1"
        tool=$1
    }
    "$tool" --version
}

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
    mapfile -t bins < <(elf_files_ "$2")
    [ "${#bins[@]}" -eq 1 ] || fail_ "$1 holds not one binary but: ${bins[*]}"
    bin=${bins[0]}
}
