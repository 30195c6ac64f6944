# SPDX-License-Identifier: MIT
# A stripped install, into a prefix and under DESTDIR, puts the binary in the
# bin directory with no symbol table and no compilers' notes, and the man
# page, configured, in the man directory: this tree's, and that of a tree of
# the same sources whose CMAKE_INSTALL_BINDIR is absolute, as some
# distributions give it, which is written to as it is, whatever the prefix.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-packages.sh"

require_ readelf

# stripped_installs_ TREE BINDIR CONFIG: both installs of TREE, whose bin
# directory is BINDIR, and their binaries.
stripped_installs_() {
    local plain destdir bin sections
    case $2 in
    /*) plain=$2 destdir=$scratch/destdir$2 ;;
    *) plain=$scratch/prefix/$2 destdir=$scratch/destdir/usr/$2 ;;
    esac
    rm -rf "$scratch/destdir" "$scratch/prefix" "$plain"
    step_ env DESTDIR="$scratch/destdir" "$cmake" --install "$1" --strip --prefix /usr ${3:+--config "$3"}
    [ ! -e "$plain/heapchar" ] || fail_ "the install under DESTDIR wrote $plain/heapchar"
    step_ "$cmake" --install "$1" --strip --prefix "$scratch/prefix" ${3:+--config "$3"}
    for bin in "$plain/heapchar" "$destdir/heapchar"; do
        [ -f "$bin" ] || fail_ "the install put no heapchar in ${bin%/*}"
        sections=$(readelf -S -W "$bin")
        if grep -Eq ' \.(symtab|comment) ' <<<"$sections"; then
            fail_ "$bin is not stripped: $(grep -Eo '\.(symtab|comment)' <<<"$sections" | xargs)"
        fi
        echo "stripped: $bin"
    done
    local -a pages
    find "$scratch/prefix" -name heapchar.1.gz >"$scratch/pages"
    mapfile -t pages <"$scratch/pages"
    [ "${#pages[@]}" -eq 1 ] || fail_ "the install put not one man page under $scratch/prefix: ${pages[*]}"
    man_page_as_shipped_ "${pages[0]}"
}

bindir=$(cache_ CMAKE_INSTALL_BINDIR)
case $bindir in
/*) echo "$check: $tree installs to $bindir, where a check does not write" ;;
*) stripped_installs_ "$tree" "$bindir" "$config" ;;
esac

# The program and its man page alone, in a tree of their own.
abs=$scratch/abs/bin
step_ "$cmake" -S "$src" -B "$scratch/abs-tree" -G "$(cache_ CMAKE_GENERATOR)" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DCMAKE_INSTALL_BINDIR="$abs"
step_ "$cmake" --build "$scratch/abs-tree" --config Release
stripped_installs_ "$scratch/abs-tree" "$abs" Release
