# SPDX-License-Identifier: MIT
# tools/watch follows the programs a learner writes next: each of
# tests/fixtures/watch/*.cpp is watched, with pictures, and held to the
# facts its last lines give, comments of the form
#   // at REGEX      the first step after the one chosen before whose heading
#                    matches REGEX (grep -E) is chosen
#   // + REGEX       a line of the chosen step's text matches
#   // - REGEX       no line of it matches
#   // ~ REGEX       its text, its lines joined by a blank each, matches
#   // arrow A B [C] its picture has an arrow from A to B (the ids of a
#                    variable, var-FRAME-NAME with FRAME 0 for main, or of a
#                    block, block-N) that ends at C's box (box-C: a field,
#                    block-2.next, an element, var-0-slots.0, a word of a
#                    chunk, link-1)
#   // svg REGEX     its picture's text matches; // no-svg REGEX: does not
#   // env NAME=VALUE   the program runs with it
#   // args ARG...   tools/watch is given them before the program
#   // status N      tools/watch ends with N (0 when not given)
#   // says REGEX    what tools/watch printed matches
# and, for every program, to what every step must show: each block once in
# its text and in its picture, within 80 columns, every picture rendering;
# every arrow from the right edge of its pointer's box to the right edge of
# the box it ends at, around the right of every box, no two arrowheads on
# one another.
# Every wrong fact is reported, then the check fails.
. "$(dirname "$0")/../lib.sh"

require_ gdb g++ rsvg-convert

faults=0
# fault_ WHAT: one wrong fact, reported; the check fails at the end.
fault_() {
    printf '%s: %s\n' "$check" "$*" >&2
    faults=$((faults + 1))
}

mkdir "$scratch/home" "$scratch/tmp"
# steps_ STORY DIR: each step of STORY into DIR/N, its heading first.
steps_() {
    mkdir -p "$2"
    awk -v dir="$2" '
        /^Step [0-9]+: / { n = $2; sub(/:$/, "", n); file = dir "/" n }
        /^$/ { file = "" }
        /^(Pictures|The page) of/ { exit }
        file != "" { print > file }' "$1"
}

# arrows_ SVG: what is wrong with the picture's arrows, a line each: each
# must begin at the right edge of its pointer's box (data-from, box-ID), end
# at the right edge of the box it names (data-at), within each box's height,
# run around the right of every box, and end 6 pixels or more from every
# other arrow's end.
arrows_() {
    awk '
        function attribute(line, name,   m) {
            if (match(line, " " name "=\"[^\"]*\"")) return substr(line, RSTART + length(name) + 3, RLENGTH - length(name) - 4)
            return ""
        }
        /<rect / && / id="box-/ {
            id = substr(attribute($0, "id"), 5)
            left[id] = attribute($0, "x") + 0; top[id] = attribute($0, "y") + 0
            right[id] = left[id] + attribute($0, "width"); bottom[id] = top[id] + attribute($0, "height")
            if (right[id] > widest) widest = right[id]
        }
        / class="arrow"/ { paths[++n] = $0 }
        END {
            for (i = 1; i <= n; i++) {
                from = attribute(paths[i], "data-from"); at = attribute(paths[i], "data-at")
                count = split(attribute(paths[i], "d"), d, /[ ,]+/)
                # d: M x y, then L, Q x y x y, ... each number after its letter.
                k = 0
                for (j = 1; j <= count; j++) if (d[j] ~ /^-?[0-9.]+$/) xy[++k] = d[j] + 0
                sx = xy[1]; sy = xy[2]; tx = xy[k - 1]; ty = xy[k]
                lane = 0
                for (j = 3; j < k - 1; j += 2) if (xy[j] > lane) lane = xy[j]
                if (!(from in right) || sx != right[from] || sy < top[from] || sy > bottom[from])
                    print "the arrow from " from " does not begin at the right edge of its box, box-" from
                if (!(at in right) || tx != right[at] || ty < top[at] || ty > bottom[at])
                    print "the arrow from " from " does not end at the right edge of box-" at
                if (lane <= widest)
                    print "the arrow from " from " runs through the boxes, not around their right"
                endx[i] = tx; endy[i] = ty
                for (j = 1; j < i; j++)
                    if ((endx[i] - endx[j]) ^ 2 + (endy[i] - endy[j]) ^ 2 < 36)
                        print "the arrows from " from " and " attribute(paths[j], "data-from") " end on one another"
            }
        }' "$1"
}

# HEAPCHAR_WATCH_ONLY=NAME,NAME: those programs alone, for a developer's run.
for program in "$src"/tests/fixtures/watch/*.cpp; do
    name=${program##*/}
    name=${name%.cpp}
    [ -z "${HEAPCHAR_WATCH_ONLY:-}" ] || [[ ,$HEAPCHAR_WATCH_ONLY, == *,$name,* ]] || continue
    out=$scratch/$name
    sed -n 's|^// env ||p' "$program" >"$out.env"
    mapfile -t environment <"$out.env"
    want_status=$(sed -n 's|^// status ||p' "$program")
    read -ra arguments <<<"$(sed -n 's|^// args ||p' "$program")"
    status=0
    (cd "$scratch" && env -i PATH="$PATH" HOME="$scratch/home" TMPDIR="$scratch/tmp" LANG=C.UTF-8 \
        "${environment[@]}" "$src/tools/watch" ${arguments[@]+"${arguments[@]}"} --pictures "$out.pictures" "$program") >"$out.story" 2>&1 ||
        status=$?
    if [ "$status" != "${want_status:-0}" ]; then
        cat "$out.story" >&2
        fault_ "$name: tools/watch ended with status $status, not ${want_status:-0}"
        continue
    fi
    sed -En 's%^// (at|[+]|-|~|arrow|svg|no-svg|says|env|status|args) %\1 %p' "$program" >"$out.facts"
    [ -s "$out.facts" ] || fault_ "$name: no facts to hold it to"
    if [ "$status" != 0 ]; then
        # It failed as it should: what it said is all there is to hold.
        while IFS= read -r fact; do
            case $fact in
            'says '*) grep -Eq -- "${fact#says }" "$out.story" || fault_ "$name: tools/watch did not say: ${fact#says }" ;;
            esac
        done <"$out.facts"
        echo "$name: tools/watch ended with status $status, as it should"
        continue
    fi
    steps_ "$out.story" "$out.steps"
    awk '/^(Pictures|The page) of/ { exit } length > 80 { print FILENAME ": " $0; bad = 1 } END { exit bad }' "$out.story" >&2 ||
        fault_ "$name: the storyboard has lines wider than 80 columns"
    # Every block once: a row of its own in the text, one box in the picture.
    for step in "$out.steps"/*; do
        n=${step##*/}
        sed -n 's/^  \(block [0-9]*\) .*/\1/p' "$step" >"$scratch/rows"
        twice=$(sort "$scratch/rows" | uniq -d | xargs)
        [ -z "$twice" ] || fault_ "$name: step $n shows $twice more than once"
        [ -f "$out.pictures/$n.svg" ] || {
            fault_ "$name: step $n has no picture"
            continue
        }
        { grep -o 'id="block-[0-9]*"' "$out.pictures/$n.svg" || true; } >"$scratch/ids"
        twice=$(sort "$scratch/ids" | uniq -d | xargs)
        [ -z "$twice" ] || fault_ "$name: the picture of step $n draws $twice more than once"
    done
    chosen=-1 text='' svg=''
    while IFS= read -r fact; do
        case $fact in
        'at '*)
            pattern=${fact#at }
            found=$(for step in "$out.steps"/*; do echo "${step##*/}"; done | sort -n |
                while read -r n; do
                    [ "$n" -gt "$chosen" ] || continue
                    if head -n 1 "$out.steps/$n" | grep -Eq -- "$pattern"; then
                        echo "$n"
                        break
                    fi
                done)
            if [ -z "$found" ]; then
                fault_ "$name: no step after step $chosen whose heading matches: $pattern"
                text=/dev/null svg=/dev/null
                continue
            fi
            chosen=$found text=$out.steps/$found svg=$out.pictures/$found.svg
            ;;
        '+ '*)
            grep -Eq -- "${fact#+ }" "$text" ||
                fault_ "$name: step $chosen does not say: ${fact#+ }$(printf '\n%s' "$(cat "$text")")"
            ;;
        '~ '*)
            tr -s ' \n' '  ' <"$text" >"$scratch/joined"
            grep -Eq -- "${fact#\~ }" "$scratch/joined" ||
                fault_ "$name: step $chosen does not say: ${fact#\~ }$(printf '\n%s' "$(cat "$text")")"
            ;;
        '- '*)
            ! grep -Eq -- "${fact#- }" "$text" ||
                fault_ "$name: step $chosen says what it must not: ${fact#- }$(printf '\n%s' "$(cat "$text")")"
            ;;
        'arrow '*)
            read -r from to at <<<"${fact#arrow }"
            grep -qF "data-from=\"$from\" data-to=\"$to\"${at:+ data-at=\"$at\"}" "$svg" 2>/dev/null ||
                fault_ "$name: the picture of step $chosen has no arrow from $from to $to${at:+ ending at $at}: $(grep -o 'data-from="[^"]*" data-to="[^"]*" data-at="[^"]*"' "$svg" | xargs)"
            ;;
        'svg '*)
            grep -Eq -- "${fact#svg }" "$svg" 2>/dev/null || fault_ "$name: the picture of step $chosen does not show: ${fact#svg }"
            ;;
        'no-svg '*)
            ! grep -Eq -- "${fact#no-svg }" "$svg" 2>/dev/null || fault_ "$name: the picture of step $chosen shows: ${fact#no-svg }"
            ;;
        'says '*)
            grep -Eq -- "${fact#says }" "$out.story" || fault_ "$name: tools/watch did not say: ${fact#says }"
            ;;
        env\ * | status\ * | args\ *) ;;
        *) fault_ "$name: a fact of no known form: // $fact" ;;
        esac
    done <"$out.facts"
    for picture in "$out.pictures"/*.svg; do
        [ -f "$picture" ] || continue
        rsvg-convert --format=png --output="$scratch/picture.png" "$picture" 2>/dev/null ||
            fault_ "$name: rsvg-convert cannot render ${picture##*/}"
        arrows_ "$picture" >"$scratch/arrows" || fault_ "$name: cannot read the arrows of ${picture##*/}"
        while IFS= read -r wrong; do
            fault_ "$name: ${picture##*/}: $wrong"
        done <"$scratch/arrows"
    done
    echo "$name: $(find "$out.steps" -type f | wc -l) steps watched, its facts checked"
    left=$(find "$scratch/tmp" -mindepth 1)
    [ -z "$left" ] || fault_ "$name: tools/watch left files in TMPDIR: $left"
done
[ "$faults" -eq 0 ] || fail_ "$faults wrong fact(s), above"
