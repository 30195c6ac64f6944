# SPDX-License-Identifier: MIT
# The pictures of a run that the README's "Watch your own run" shows, kept in
# doc/watch-run/, are what the command HACKING.md says made them draws now,
# addresses aside, so that a change to the drawing not carried to them fails
# here with a diff; the README shows three of them, after new, the store
# and delete, each named by its title; and the learner's pages have the
# learner draw only where .gitignore ignores it, never over doc/watch-run/. Their addresses are those of one run on Debian 12 on x86-64, and the
# comparison only means something there.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-copies.sh"

# The maintainers' command, which HACKING.md gives; a learner's run draws
# where the tree ignores it, so that it changes no file the tree holds.
made_by='rm -rf doc/watch-run && tools/watch --pictures doc/watch-run'
grep -qxF "$made_by" "$src/HACKING.md" ||
    fault_ "HACKING.md does not say, on a line of its own, that doc/watch-run/ is drawn by \`$made_by\`"
(cd "$src" && grep -Hno -- '--pictures [^] `)]*\|--page [^] `)]*' README.md doc/*.md) >"$scratch/drawn-where" ||
    fault_ "the learner's pages name no --pictures DIR or --page FILE to draw in"
while IFS=: read -r page line option; do
    where=${option#* }
    case $where in
    DIR | FILE) continue ;;
    doc/watch-run*) fault_ "$page:$line tells the learner to draw over doc/watch-run/, which the tree holds" ;;
    esac
    grep -qxF -e "/${where%/}/" -e "/${where%/}" "$src/.gitignore" ||
        fault_ "$page:$line has the learner draw into $where, which .gitignore does not ignore"
done <"$scratch/drawn-where"
faults_checked_
section=$(sed -n '/^## Watch your own run$/,/^## /p' "$src/README.md")

# pictures_ DIR: the SVGs in DIR, in the order of their steps.
pictures_() {
    (cd "$1" && find . -maxdepth 1 -name '*.svg' -printf '%P\n' | sort -n)
}
pictures_ "$src/doc/watch-run" >"$scratch/committed.list"
mapfile -t committed <"$scratch/committed.list"
[ "${#committed[@]}" -gt 0 ] || fail_ "doc/watch-run/ holds no picture"
# The README shows some of them, each named by its title up to the first
# full stop, the step's heading; the steps after new, the store and delete.
grep -o '^!\[[^]]*\](doc/watch-run/[^)]*)$' <<<"$section" >"$scratch/shown" || true
[ "$(wc -l <"$scratch/shown")" -eq 3 ] || fail_ "the README's 'Watch your own run' does not show three pictures of doc/watch-run/"
for line in 25 29 45; do
    grep -q "^!\[Step [0-9]*: after line $line\](" "$scratch/shown" ||
        fail_ "the README's 'Watch your own run' does not show the step after line $line"
done
while IFS= read -r shown; do
    f=${shown#*](doc/watch-run/}
    f=${f%)}
    [ -f "$src/doc/watch-run/$f" ] || fail_ "the README shows doc/watch-run/$f, which is not in the tree"
    heading=$(sed -n 's/.*<title>\([^<]*\)<\/title>.*/\1/p' "$src/doc/watch-run/$f" | sed 's/\. .*//')
    [ "$shown" = "![$heading](doc/watch-run/$f)" ] ||
        fail_ "the README shows doc/watch-run/$f as '$shown'; its title says: $heading"
done <"$scratch/shown"

# shellcheck source=/dev/null
. /etc/os-release
[ "${ID:-}" = debian ] && [ "${VERSION_ID:-}" = 12 ] && [ "$(uname -m)" = x86_64 ] ||
    skip_ absent "doc/watch-run/ was drawn on Debian 12 on x86-64, and ${PRETTY_NAME:-this system} on $(uname -m) lays out the memory otherwise"
require_ gdb cmake g++

copy=$scratch/tree
watched_ "$copy" "$made_by"
pictures_ "$copy/doc/watch-run" >"$scratch/drawn.list"
mapfile -t drawn <"$scratch/drawn.list"
[ "${committed[*]}" = "${drawn[*]}" ] ||
    fail_ "doc/watch-run/ holds ${committed[*]}; the command draws ${drawn[*]} now (run $made_by)"

# normalised_ DIR OUT: DIR's pictures into OUT with every address, and the
# bytes made from one, named by its place among the run's addresses
# (ADDRESS-0 is the first met, in the order of the steps), so that the same
# address has the same name in every picture and two addresses never share one.
normalised_() {
    local dir=$1 out=$2 f i a n link script='' extra
    local -a addresses b runs=() firsts=()
    mkdir -p "$out"
    # grep finds none (status 1) in a picture without an address.
    (cd "$dir" && grep -oh '\b0x[0-9a-f]\{6,\}\b' "${committed[@]}") >"$out.found" || [ $? -eq 1 ] ||
        fail_ "cannot read the pictures in $dir"
    awk '!seen[$0]++' "$out.found" >"$out.firsts"
    mapfile -t addresses <"$out.firsts"
    for i in "${!addresses[@]}"; do
        a=${addresses[i]}
        script+="s/\\b$a\\b/ADDRESS-$i/g;"
        ((a >= 0x10000)) || continue
        # A freed cell's free-list link is its address >> 12 (safe-linking),
        # drawn byte by byte from the lowest: the first as the cell's, the
        # other seven after it.
        link=$(printf '%016x' $((a >> 12)))
        b=()
        for ((n = 14; n >= 0; n -= 2)); do b+=("${link:n:2}"); done
        runs+=("${b[*]:1}|(bytes 1 to 7 of ADDRESS-$i >> 12)")
        firsts+=("0x${b[0]}|(byte 0 of ADDRESS-$i >> 12)")
    done
    for f in "${committed[@]}"; do
        extra=''
        for i in "${!runs[@]}"; do
            # Both, as bytes 1 to 7 are the same for addresses near each other.
            grep -qF "${runs[i]%%|*}" "$dir/$f" && grep -qF ">${firsts[i]%%|*}<" "$dir/$f" || continue
            extra+="s/\\b${runs[i]%%|*}\\b/${runs[i]#*|}/g;s/>${firsts[i]%%|*}</>${firsts[i]#*|}</g;"
        done
        sed "$script$extra" "$dir/$f" >"$out/$f"
    done
}
normalised_ "$src/doc/watch-run" "$scratch/committed"
normalised_ "$copy/doc/watch-run" "$scratch/drawn"
status=0
for f in "${committed[@]}"; do
    diff -u --label "doc/watch-run/$f (in the tree)" --label "$f (drawn now)" \
        "$scratch/committed/$f" "$scratch/drawn/$f" || status=1
done
[ "$status" -eq 0 ] || fail_ "the pictures in doc/watch-run/ are not what doc/watch draws now (the diff above, addresses named by their order); run: $made_by"
echo "doc/watch-run/: ${#committed[@]} pictures, as doc/watch draws them now, addresses aside"
