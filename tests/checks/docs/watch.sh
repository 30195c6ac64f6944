# SPDX-License-Identifier: MIT
# doc/watch follows a real run. In a copy of the source tree, as a learner
# runs it: from new on, every step shows ptr holding the address the program
# printed; X is in the cell from the store on, and not before; the step
# after delete marks ptr invalid; each step's picture renders and shows the
# same. Without gdb, cmake, a compiler or make, or with a build that fails,
# it fails naming why. It writes nothing but build-debug/ and the pictures.
. "$(dirname "$0")/../lib-tree.sh"

require_ gdb cmake g++ rsvg-convert

copy=$scratch/tree
copy_tree_ "$copy"
mkdir "$scratch/home" "$scratch/tmp"
listing() {
    (cd "$copy" && find . -path ./build-debug -prune -o -path ./pictures -prune -o -print | LC_ALL=C sort)
}
listing >"$scratch/before"
# watch_ OUT [PATH]: doc/watch --pictures pictures in the copy, in a fresh
# environment, its output in OUT; fails if it left a file behind.
watch_() {
    local status=0 left
    (cd "$copy" && env -i PATH="${2:-$PATH}" HOME="$scratch/home" TMPDIR="$scratch/tmp" LANG=C.UTF-8 \
        doc/watch --pictures pictures) >"$1" 2>&1 || status=$?
    listing | diff -u "$scratch/before" - >&2 || fail_ "doc/watch wrote into the tree beside build-debug/ and pictures/"
    left=$(find "$scratch/home" "$scratch/tmp" -mindepth 1)
    [ -z "$left" ] || fail_ "doc/watch left files in HOME or TMPDIR: $left"
    return "$status"
}

# fails_saying_ WHAT PATTERN [PATH]: doc/watch fails, and says PATTERN (grep -E).
fails_saying_() {
    if watch_ "$scratch/out" "${3:-$PATH}"; then
        fail_ "doc/watch succeeded $1"
    fi
    grep -Eq "$2" "$scratch/out" || {
        cat "$scratch/out"
        fail_ "doc/watch failed $1, but did not say: $2"
    }
    echo "$1: $(grep '^watch: ' "$scratch/out")"
}
# In a tree not yet configured, the tools it needs, each missing in turn.
while IFS='|' read -r without says; do
    # shellcheck disable=SC2086 # a list of programs
    fails_saying_ "without $without" "$says" "$(path_without $without)"
done <<'EOF'
gdb|^watch: gdb: not installed \(apt-get install -y gdb\)$
cmake|^watch: cmake: not installed \(apt-get install -y cmake\)$
c++ g++ clang++|^watch: build-debug: no C\+\+ compiler found \(apt-get install -y g\+\+\)$
make gmake|^watch: build-debug: make not found \(apt-get install -y make\)$
EOF
# A main.cpp that does not compile: the compiler's word, then doc/watch's.
cp "$copy/main.cpp" "$scratch/main.cpp"
echo 'int broken = ;' >>"$copy/main.cpp"
fails_saying_ "with a main.cpp that does not compile" '^watch: build-debug: building failed'
grep -Eq 'main\.cpp:[0-9]+:[0-9]+: error: ' "$scratch/out" || fail_ "doc/watch did not show the compiler's error"
cp "$scratch/main.cpp" "$copy/main.cpp"

story=$scratch/story
watch_ "$story" || {
    cat "$story"
    fail_ "doc/watch failed"
}
cat "$story"

# The address the program printed, as standard output received it.
printed=$(sed -n 's/^ *\(output \)\{0,1\} *| The ADDRESS stored in ptr is \(0x[0-9a-f]*\)$/\2/p' "$story" | sort -u)
[ "$(wc -w <<<"$printed")" -eq 1 ] || fail_ "not one address in what standard output received: $printed"
# Each step as NUMBER|TITLE|what ptr holds|the cell|the ptr row.
mapfile -t steps < <(awk '
    function flush() { if (n != "") print n "|" title "|" ptr "|" cell "|" row }
    /^Step [0-9]+: / { flush(); n = $2; sub(/:$/, "", n); title = $0; sub(/^Step [0-9]+: /, "", title); ptr = cell = row = "" }
    /^  ptr / { ptr = $2; row = $0 }
    /^  cell / { cell = $0 }
    END { flush() }' "$story")
# The steps of the allocation, the store and the delete, found by their titles.
new='' store='' delete=''
for s in "${steps[@]}"; do
    IFS='|' read -r n title _ <<<"$s"
    case $title in
    *new*) new=$n ;;
    *"= 'X'"*) store=$n ;;
    *delete*) delete=$n ;;
    esac
done
[ -n "$new" ] && [ -n "$store" ] && [ -n "$delete" ] && [ "$new" -lt "$store" ] && [ "$store" -lt "$delete" ] ||
    fail_ "no steps after new, the store and delete, in that order"

# svg_text_ FILE ID: the text of the element ID.
svg_text_() {
    sed -n "s/.*id=\"$2\"[^>]*>\([^<]*\)<.*/\1/p" "$1"
}
# shows_ TEXT PATTERN: yes if TEXT matches PATTERN (grep -E), else no.
shows_() {
    if grep -Eq "$2" <<<"$1"; then echo yes; else echo no; fi
}
for s in "${steps[@]}"; do
    IFS='|' read -r n title ptr cell row <<<"$s"
    what="step $n ($title)"
    x=no invalid=no
    ((store <= n && n < delete)) && x=yes
    ((n == delete)) && invalid=yes
    [ "$n" -lt "$new" ] || [ "$ptr" = "$printed" ] || fail_ "$what: ptr holds $ptr, and the program printed $printed"
    [ "$(shows_ "$cell" "'X'")" = $x ] || fail_ "$what: X in the cell should be $x: $cell"
    [ "$(shows_ "$row" invalid)" = $invalid ] || fail_ "$what: ptr marked invalid should be $invalid: $row"

    mapfile -t svgs < <(find "$copy/pictures" -name "$n-*.svg")
    [ "${#svgs[@]}" -eq 1 ] || fail_ "$what: not one picture but: ${svgs[*]}"
    svg=${svgs[0]}
    what=${svg##*/}
    renders_png_ "$svg" "$scratch/$n.png"
    grep -q '<title>..*</title>' "$svg" || fail_ "$what has no title"
    [ "$(svg_text_ "$svg" ptr-value)" = "$ptr" ] || fail_ "$what: ptr holds $(svg_text_ "$svg" ptr-value), not $ptr"
    [ "$n" -lt "$new" ] || [ "$(svg_text_ "$svg" cell-address)" = "$printed" ] ||
        fail_ "$what: the cell is at $(svg_text_ "$svg" cell-address), not $printed"
    [ "$(shows_ "$(svg_text_ "$svg" cell-value)" '^X$')" = $x ] || fail_ "$what: X in the cell should be $x"
    [ "$(shows_ "$(svg_text_ "$svg" pointer-state)" invalid)" = $invalid ] ||
        fail_ "$what: ptr marked invalid should be $invalid: $(svg_text_ "$svg" pointer-state)"
done
[ "$(find "$copy/pictures" -name '*.svg' | wc -l)" -eq "${#steps[@]}" ] || fail_ "not one picture a step"
echo "${#steps[@]} steps, ptr holding $printed from new on, each with its picture"
