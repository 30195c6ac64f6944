# SPDX-License-Identifier: MIT
# The checks' library (see lib.sh): what an install and a Debian package
# hold, and what their binaries ask of the system.
# shellcheck disable=SC2034,SC2154 # the variables it sets are for the checks that source it; lib.sh,
# sourced first, sets $src, $tree, $config, $scratch and $check
. "$(dirname "${BASH_SOURCE[0]}")/lib-tree.sh"
. "$(dirname "${BASH_SOURCE[0]}")/lib-texts.sh"

# lintian at every level, info, pedantic and experimental tags included,
# and the tags overridden, each after its reason: the packages must show no
# tag but those (lintian_clean_).
lintian_levels_=(--display-info --pedantic --display-experimental --show-overrides)

# lintian_clean_ OUT: fails unless lintian's output OUT (of lintian_levels_)
# shows no tag but overrides (O:), each after the comment that gives its
# reason (N:), and the tags lintian masks itself (M:); prints them.
lintian_clean_() {
    awk '/^N: / { reason = 1; next }
        /^O: / { if (!reason) { print "an override without its reason: " $0; bad = 1 } reason = 0; next }
        /^M: / { reason = 0; next }
        { print "a tag: " $0; bad = 1; reason = 0 }
        END { exit bad }' "$1" >"$scratch/lintian-faults" || {
        cat "$1"
        fail_ "lintian: $(cat "$scratch/lintian-faults")"
    }
    grep -E '^(O|M): ' "$1" || true
}

# control_field_ FILE FIELD [TESTS]: the package names FIELD gives in a
# Debian control file (alternatives, versions, architectures and profiles
# aside), one a line, sorted, in the paragraph of FILE that holds FIELD, or
# in debian/tests/control's whose Tests: is TESTS.
control_field_() {
    awk -v field="$2" -v tests="${3:-}" '
        /^$/ { in_tests = 0; in_field = 0; next }
        /^Tests:/ { in_tests = ($2 == tests) }
        /^[^ ]/ { in_field = (index($0, field ":") == 1) && (tests == "" || in_tests)
                  sub("^" field ":", "") }
        in_field { print }' "$1" >"$scratch/control-field" || fail_ "cannot read $1"
    tr ',|' '\n\n' <"$scratch/control-field" | sed 's/[[(<].*//; s/^ *//; s/ *$//' | { grep . || true; } | LC_ALL=C sort -u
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
    local listing own
    own=$(mktemp -d -p "$scratch")
    listing='find . ! -type d -printf "%M %p\n" | LC_ALL=C sort'
    (cd "$1" && eval "$listing") >"$own/a" || fail_ "cannot list the files of $1"
    (cd "$2" && eval "$listing") >"$own/b" || fail_ "cannot list the files of $2"
    diff -u --label "$1" --label "$2" "$own/a" "$own/b" >&2 && diff -r "$1" "$2" >&2
}

# elf_files_ DIR: prints the ELF files under DIR, found by their magic number.
elf_files_() {
    local f list
    list=$(mktemp -p "$scratch")
    find "$1" -type f -print0 | LC_ALL=C sort -z >"$list"
    while IFS= read -r -d '' f; do
        [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' \n')" != 7f454c46 ] || printf '%s\n' "$f"
    done <"$list"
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
    elf_files_ "$root" >"$root.bins"
    mapfile -t bins <"$root.bins"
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
    local name=$1 depends=$2 arch=$3 lib path package dir own
    local -a dirs names
    shift 3
    if [ "$arch" = "$(dpkg --print-architecture)" ]; then
        dir=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
        dirs=("/lib/$dir" "/usr/lib/$dir")
    else
        dir=$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)
        dirs=("/usr/$dir/lib")
    fi
    own=$(mktemp -d -p "$scratch")
    # The package names of Depends, versions and alternatives aside.
    tr ',|' '\n\n' <<<"$depends" | sed -n 's/^ *\([^ (][^ (]*\).*/\1/p' >"$own/names"
    mapfile -t names <"$own/names"
    readelf -d -W "$@" >"$own/dynamic" || fail_ "$name: readelf cannot read its binary"
    sed -n 's/.*(NEEDED).*Shared library: \[\(.*\)\]$/\1/p' "$own/dynamic" | sort -u >"$own/needed"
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
    done <"$own/needed"
}

# man_page_as_shipped_ FILE: fails unless the man page FILE (gzipped), of
# the command its name names, was configured, with nothing left of the
# template's @NAME@, and names this version and its date, as CMakeLists.txt
# gives them.
man_page_as_shipped_() {
    local page version date th title
    page=$(gzip -dc "$1") || fail_ "$1 is not a gzipped man page"
    version=$(cpack_ CPACK_PACKAGE_VERSION)
    date=$(project_ DATE)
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
