# SPDX-License-Identifier: MIT
# A stripped install, into a scratch prefix and under DESTDIR, puts the
# binary in the tree's bin directory (absolute or not) with no symbol table
# and no compilers' notes.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib-tree.sh"

require_ readelf binutils
bindir=$(cache_ CMAKE_INSTALL_BINDIR)
case $bindir in
/*)
    # An absolute bin directory is written to as it is, whatever the prefix.
    [[ $bindir == "$tree"/* ]] || skip_ build "CMAKE_INSTALL_BINDIR $bindir is outside this tree, where a check does not install"
    plain=$bindir destdir=$scratch/destdir$bindir
    rm -f "$plain/heapchar"
    ;;
*) plain=$scratch/prefix/$bindir destdir=$scratch/destdir/usr/$bindir ;;
esac
install_() {
    "$@" >"$scratch/log" 2>&1 || {
        cat "$scratch/log"
        fail_ "failed: $*"
    }
}
install_ env DESTDIR="$scratch/destdir" "$cmake" --install "$tree" --strip --prefix /usr ${config:+--config "$config"}
[ ! -e "$plain/heapchar" ] || fail_ "the install under DESTDIR wrote $plain/heapchar"
install_ "$cmake" --install "$tree" --strip --prefix "$scratch/prefix" ${config:+--config "$config"}
for bin in "$plain/heapchar" "$destdir/heapchar"; do
    [ -f "$bin" ] || fail_ "the install put no heapchar in ${bin%/*}"
    sections=$(readelf -S -W "$bin")
    if grep -Eq ' \.(symtab|comment) ' <<<"$sections"; then
        fail_ "$bin is not stripped: $(grep -Eo '\.(symtab|comment)' <<<"$sections" | xargs)"
    fi
    echo "stripped: $bin"
done
