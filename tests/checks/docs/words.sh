# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# The learner's pages (README.md, doc/*.md) link only to what is there:
# each relative link names a file of the tree, and its #anchor a heading of
# that file, as GitHub makes an anchor of a heading (lower case, signs but
# - and _ dropped, blanks made -). doc/words.md, which every page links
# its words to, keeps its entries in alphabetical order, letter by letter
# (case, blanks and signs aside), so that a reader finds each where it
# belongs.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-pages.sh"

cd "$src"
pages=(README.md doc/*.md)
words=doc/words.md
[ -f "$words" ] || fail_ "$words is missing"

# anchors_ FILE: the anchor of each heading of FILE, outside fenced blocks.
anchors_() {
    awk '/^(```|~~~)/ { fenced = !fenced; next } !fenced && /^#+ / { sub(/^#+ +/, ""); print }' "$1" |
        tr '[:upper:]' '[:lower:]' | sed -e 's/[^a-z0-9 _-]//g' -e 's/ /-/g'
}

links=0
for page in "${pages[@]}"; do
    dir=$(dirname "$page")
    page_links_ "$page" >"$scratch/targets"
    while IFS= read -r target; do
        links=$((links + 1))
        file=${target%%#*}
        anchor=
        [[ $target != *'#'* ]] || anchor=${target#*#}
        if [ -z "$file" ]; then
            file=$page
        else
            file=$dir/$file
        fi
        if [ ! -e "$file" ]; then
            fault_ "$page links to $target, and there is no $file"
            continue
        fi
        [ -n "$anchor" ] || continue
        if [ ! -f "$file" ]; then
            fault_ "$page links to $target, and $file is no file to have headings"
        elif ! anchors_ "$file" | grep -qxF -- "$anchor"; then
            fault_ "$page links to $target, and $file has no heading whose anchor is #$anchor"
        fi
    done <"$scratch/targets"
done

# The entries, each as its sort key, a tab, and its heading.
awk '/^(```|~~~)/ { fenced = !fenced; next } !fenced && /^## / { sub(/^## +/, ""); print }' "$words" >"$scratch/entries"
[ -s "$scratch/entries" ] || fail_ "$words has no entries (## headings)"
while IFS= read -r entry; do
    key=$(tr '[:upper:]' '[:lower:]' <<<"$entry" | sed 's/[^a-z0-9]//g')
    printf '%s\t%s\n' "$key" "$entry"
done <"$scratch/entries" >"$scratch/keyed"
LC_ALL=C awk -F '\t' 'NR > 1 && $1 < last { print "\"" $2 "\" comes after \"" heading "\"" } { last = $1; heading = $2 }' \
    "$scratch/keyed" >"$scratch/unordered"
while IFS= read -r out_of_order; do
    fault_ "$words: out of alphabetical order: $out_of_order"
done <"$scratch/unordered"

faults_checked_
echo "${#pages[@]} pages: their $links links reach a file and a heading; $words: $(wc -l <"$scratch/entries") entries in alphabetical order"
