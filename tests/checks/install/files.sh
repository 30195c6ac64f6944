# SPDX-License-Identifier: MIT
# The install holds exactly the files doc/building.md's table of it lists
# ("| installed | what it is |"; a row may name many files, as
# share/doc/heapchar/doc/*.md, and says so of a symbolic link and its
# target), each matched by one row; a row under share/doc/heapchar/ or
# share/heapchar/ that names files of the source tree holds the same names
# and bytes, so that every page of doc/ and every file of tools/watchlib/
# is installed; and the installed pages' links hold (links_hold_).
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-packages.sh"
. "$(dirname "$0")/../lib-pages.sh"

table=$src/doc/building.md
# The table shows GNUInstallDirs' directories under the prefix.
for dir in BINDIR=bin DATAROOTDIR=share DATADIR= MANDIR= DOCDIR=; do
    [ "$(cache_ "CMAKE_INSTALL_${dir%%=*}")" = "${dir#*=}" ] ||
        skip_ build "$tree installs to CMAKE_INSTALL_${dir%%=*}=$(cache_ "CMAKE_INSTALL_${dir%%=*}"), and $table shows the default directories"
done
awk '/^\| installed \| what it is \|$/ { on = 1; next } on && !/^\|/ { exit } on && !/^\| *---/ { print }' \
    "$table" >"$scratch/rows" || fail_ "cannot read $table"
sed -n 's/^| `\([^`]*\)` | \(.*\) |$/\1/p' "$scratch/rows" >"$scratch/patterns"
[ -s "$scratch/patterns" ] || fail_ "$table has no table of the install (| installed | what it is |)"
[ "$(wc -l <"$scratch/patterns")" = "$(wc -l <"$scratch/rows")" ] ||
    fail_ "$table: a row of the install's table does not begin with a name in a code span"
mapfile -t patterns <"$scratch/patterns"
sed 's/.*a symbolic link to `\([^`]*\)`.*/\1/; t; s/.*//' "$scratch/rows" >"$scratch/links"
mapfile -t links <"$scratch/links"

stage_install_ "$tree" "$scratch/stage" "$config"
prefix=$(cpack_ CPACK_PACKAGING_INSTALL_PREFIX)
root=$scratch/stage${prefix:-/usr}
(cd "$root" && find . ! -type d -printf '%P\n' | LC_ALL=C sort) >"$scratch/installed" ||
    fail_ "cannot list the install in $root"

# matches_ FILE PATTERN: whether FILE is in PATTERN's directory and its name
# matches PATTERN's last part.
matches_() {
    # shellcheck disable=SC2053 # the pattern's name is a glob
    [[ ${1%/*} == "${2%/*}" && ${1##*/} == ${2##*/} ]]
}
hits=()
while IFS= read -r file; do
    row=
    for i in "${!patterns[@]}"; do
        matches_ "$file" "${patterns[i]}" || continue
        [ -z "$row" ] || fault_ "$table: $file is matched by two rows, ${patterns[row]} and ${patterns[i]}"
        row=$i
        hits[i]=$((${hits[i]:-0} + 1))
    done
    if [ -z "$row" ]; then
        fault_ "the install holds $file, which $table's table does not list"
    elif [ -L "$root/$file" ]; then
        [ "$(readlink "$root/$file")" = "${links[row]}" ] ||
            fault_ "$file links to $(readlink "$root/$file"), and $table says ${links[row]:-it is no link}"
    elif [ -n "${links[row]}" ]; then
        fault_ "$file is no symbolic link, and $table says it links to ${links[row]}"
    fi
done <"$scratch/installed"
for i in "${!patterns[@]}"; do
    [ -n "${hits[i]:-}" ] || fault_ "$table lists ${patterns[i]}, which the install does not hold"
done

# What the install takes from the source tree as it is: every file a row
# names there, with the same bytes.
for pattern in "${patterns[@]}"; do
    case $pattern in
    share/doc/heapchar/*) from=${pattern#share/doc/heapchar/} ;;
    share/heapchar/*) from=${pattern#share/heapchar/} ;;
    *) continue ;;
    esac
    (cd "$src" && compgen -G "$from" | LC_ALL=C sort) >"$scratch/from" || true
    [ -s "$scratch/from" ] || continue
    while IFS= read -r file; do
        if matches_ "$file" "$pattern"; then echo "${file##*/}"; fi
    done <"$scratch/installed" >"$scratch/got"
    sed 's,.*/,,' "$scratch/from" >"$scratch/want"
    if ! diff -u "$scratch/want" "$scratch/got" >"$scratch/diff"; then
        fault_ "the install's $pattern are not the source tree's $from (- the source tree's, + installed):
$(tail -n +3 "$scratch/diff")"
        continue
    fi
    while IFS= read -r file; do
        cmp -s "$src/$file" "$root/${pattern%/*}/${file##*/}" ||
            fault_ "the install's ${pattern%/*}/${file##*/} is not the source tree's $file"
    done <"$scratch/from"
done
faults_checked_
echo "$root: the $(wc -l <"$scratch/installed") files $table lists, in its ${#patterns[@]} rows"
links_hold_ "$root/share/doc/heapchar"
