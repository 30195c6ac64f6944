# SPDX-License-Identifier: MIT
# heapchar-watch's man page says what the command's --help says, which owns
# what the command does: its SYNOPSIS, as configured into the tree and
# rendered, is the usage line (under the command's installed name) and
# "heapchar-watch --help"; its OPTIONS are the options of the usage line,
# in its order, each with its argument, then --help; the help names no
# option that OPTIONS does not, and every number it gives (a default) the
# page gives too. And the command takes each option OPTIONS names: given
# without its argument, it says what the option needs, not that it has no
# such option, as it says of an option it does not have.
. "$(dirname "$0")/../lib.sh"

require_ groff
watch=$src/tools/watch
page=$tree/heapchar-watch.1
[ -f "$page" ] || fail_ "$page is missing: configure the tree first"
help=$("$watch" --help) || fail_ "tools/watch --help failed"
usage=$(head -n 1 <<<"$help")
[[ $usage == 'usage: '* ]] || fail_ "tools/watch --help does not begin with its usage line, but: $usage"
read -r _ _ synopsis <<<"$usage"
synopsis="heapchar-watch $synopsis"

# The page as man shows it, on lines long enough that none is broken.
groff -man -Tascii -rLL=300n -P-cbou "$page" >"$scratch/page" 2>"$scratch/warnings" ||
    fail_ "groff cannot render $page: $(cat "$scratch/warnings")"
section_() {
    awk -v name="$1" '/^[A-Z]/ { on = ($0 == name); next } on && NF { sub(/^ +/, ""); print }' "$scratch/page"
}
section_ SYNOPSIS >"$scratch/synopsis"
printf '%s\n' "$synopsis" 'heapchar-watch --help' >"$scratch/want"
diff -u "$scratch/want" "$scratch/synopsis" >"$scratch/diff" ||
    fault_ "$page's SYNOPSIS is not the usage line tools/watch --help prints (- the usage, + the page):
$(tail -n +3 "$scratch/diff")"

# OPTIONS: the tag of each .TP, as the page's source writes it.
sed -n '/^\.SH OPTIONS/,/^\.SH /{/^\.TP/{n;p}}' "$page" |
    sed 's/^\.[BIR]* //; s/"//g; s/\\-/-/g; s/  */ /g; s/ $//' >"$scratch/options"
{ grep -o '\[--[^]]*\]' <<<"$usage" | tr -d '[]' && echo --help; } >"$scratch/want"
diff -u "$scratch/want" "$scratch/options" >"$scratch/diff" ||
    fault_ "$page's OPTIONS are not the options of tools/watch's usage line and --help (- the usage, + the page):
$(tail -n +3 "$scratch/diff")"
for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
    grep -q -- "^$option\( \|\$\)" "$scratch/options" ||
        fault_ "tools/watch --help names $option, and $page's OPTIONS do not"
done
for number in $(grep -Eo '\b[0-9]+\b' <<<"$help" | sort -u); do
    grep -Eq "\\b$number\\b" "$scratch/page" ||
        fault_ "tools/watch --help gives the number $number, and $page does not"
done

# What the command says of each option given without its argument.
"$watch" --no-such-option >/dev/null 2>"$scratch/refused" && fault_ "tools/watch took --no-such-option"
grep -q 'not an option' "$scratch/refused" ||
    fail_ "tools/watch does not say that --no-such-option is not an option: $(cat "$scratch/refused")"
while read -r option argument; do
    [ -n "$argument" ] || continue
    status=0
    "$watch" "$option" >/dev/null 2>"$scratch/said" || status=$?
    if [ "$status" != 2 ] || grep -q 'not an option' "$scratch/said"; then
        fault_ "$page names $option $argument, and tools/watch $option, with no $argument, exits $status: $(head -n 1 "$scratch/said")"
    fi
done <"$scratch/options"
faults_checked_
echo "$page: SYNOPSIS $synopsis; OPTIONS $(cut -d' ' -f1 "$scratch/options" | xargs), each taken by tools/watch"
