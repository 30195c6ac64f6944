# SPDX-License-Identifier: MIT
# The checks' library (see lib.sh): the learner's pages' links, in the
# source tree and where the install and the package put the pages.
# shellcheck disable=SC2154 # lib.sh, sourced first, sets $src, $tree, $config, $scratch and $check

# page_links_ PAGE: each relative link target of the markdown page PAGE
# (](TARGET), outside fenced blocks and code spans; web and mail links
# aside), one a line.
page_links_() {
    awk '/^(```|~~~)/ { fenced = !fenced; next } !fenced { gsub(/`[^`]*`/, ""); print }' "$1" \
        >"$scratch/page-text" || fail_ "cannot read $1"
    { grep -o '](\([^)[:space:]]*\))' "$scratch/page-text" || true; } | sed 's/^](\(.*\))$/\1/' |
        { grep -Ev '^(https?|mailto):' || true; }
}

# source_only_: the files the pages link that only the source tree has, one
# a line, as packaging/README.md's table of them (its header: "| file |
# what the package has instead |") names them, each in its first cell.
source_only_() {
    awk '/^\| file \| what the package has instead \|$/ { on = 1; next }
        on && !/^\|/ { exit }
        on && !/^\| *---/ { print }' "$src/packaging/README.md" >"$scratch/source-only-rows" ||
        fail_ "cannot read $src/packaging/README.md"
    sed -n 's/^| `\([^`]*\)` |.*/\1/p' "$scratch/source-only-rows"
}

# links_hold_ DIR: fails unless every relative link of the pages in DIR
# (the README and doc/*.md, where an install or a package puts them, in
# the source tree's layout) names a file in DIR, or one of those
# source_only_ lists; and unless each of those is a file of the source
# tree that some page there links. Names every fault at once.
links_hold_() {
    local dir=$1 page target file path links=0
    source_only_ >"$scratch/source-only"
    [ -s "$scratch/source-only" ] || fail_ "packaging/README.md has no table of the files only the source tree has"
    [ -f "$dir/README.md" ] || fail_ "$dir holds no README.md"
    (cd "$dir" && find . -type f -name '*.md' -printf '%P\n' | LC_ALL=C sort) >"$scratch/links-pages" ||
        fail_ "cannot list the pages in $dir"
    : >"$scratch/links-source-only"
    while IFS= read -r page; do
        page_links_ "$dir/$page" >"$scratch/links-targets"
        while IFS= read -r target; do
            file=${target%%#*}
            [ -n "$file" ] || continue
            links=$((links + 1))
            path=$(realpath -m --relative-to="$dir" "$dir/$(dirname "$page")/$file")
            if [ -e "$dir/$path" ]; then
                continue
            elif grep -qxF -- "$path" "$scratch/source-only"; then
                echo "$path" >>"$scratch/links-source-only"
            else
                fault_ "$dir/$page links to $target: $path is not there, and packaging/README.md does not list it as the source tree's only"
            fi
        done <"$scratch/links-targets"
    done <"$scratch/links-pages"
    while IFS= read -r file; do
        [ -f "$src/$file" ] || fault_ "packaging/README.md lists $file as the source tree's only, and the source tree has no $file"
        grep -qxF -- "$file" "$scratch/links-source-only" ||
            fault_ "packaging/README.md lists $file as the source tree's only, and no page in $dir links it"
    done <"$scratch/source-only"
    faults_checked_
    echo "$dir: the $links links of its $(wc -l <"$scratch/links-pages") pages hold, but those to $(xargs <"$scratch/source-only"), the source tree's only"
}
