# SPDX-License-Identifier: MIT
# tools/watch follows a real run. In a copy of the source tree, as a learner
# runs it: on main.cpp, every step from the one after new shows ptr holding
# the address the program printed; X is in the cell from the store on, and
# not before; the step after delete marks the cell freed and its tcache
# link and key; each step names the statement just run, and its picture
# renders, marks that statement's lines in main's listing, and shows the
# same as the text. On the exercises' edited copies: &ptr is where the copy
# says ptr is; a read after delete finds the link's byte; a second delete
# ends in SIGABRT at its line with glibc's message; a write through null in
# SIGSEGV; a cell never freed is a leak at main's end; a unique_ptr frees its
# cell there. Without gdb, a gdb with Python, cmake, a compiler or make,
# with a build that fails or a source it cannot read, or given an unknown
# option, it fails naming why. It says when addresses cannot repeat, and
# when free has unmapped a cell. It writes nothing but build-debug/ and the
# pictures.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-copies.sh"
. "$(dirname "$0")/../lib-pictures.sh"
. "$(dirname "$0")/../lib-tools.sh"

require_ gdb cmake g++ rsvg-convert python3

copy=$scratch/tree
copy_tree_ "$copy"
mkdir "$scratch/home" "$scratch/tmp"
listing() {
    (cd "$copy" && find . -path ./build-debug -prune -o -path './pictures*' -prune -o -print | LC_ALL=C sort)
}
listing >"$scratch/before"
# watch_ OUT [PATH [ARG...]]: tools/watch ARG... in the copy, in a fresh
# environment, its output in OUT; fails if it left a file behind.
watch_() {
    local out=$1 path=${2:-$PATH} status=0 left
    shift $(($# < 2 ? $# : 2))
    (cd "$copy" && env -i PATH="$path" HOME="$scratch/home" TMPDIR="$scratch/tmp" LANG=C.UTF-8 \
        ${WATCH_ENV:+"$WATCH_ENV"} ${WRAP:+"$WRAP"} tools/watch "$@") >"$out" 2>&1 || status=$?
    listing | diff -u "$scratch/before" - >&2 || fail_ "tools/watch wrote into the tree beside build-debug/ and pictures/"
    left=$(find "$scratch/home" "$scratch/tmp" -mindepth 1)
    [ -z "$left" ] || fail_ "tools/watch left files in HOME or TMPDIR: $left"
    return "$status"
}

# fails_saying_ WHAT STATUS PATTERN [PATH [ARG...]]: tools/watch ends with
# STATUS and says PATTERN (grep -E).
fails_saying_() {
    local what=$1 want=$2 pattern=$3 status=0
    shift 3
    watch_ "$scratch/out" "$@" || status=$?
    [ "$status" -eq "$want" ] || {
        cat "$scratch/out"
        fail_ "tools/watch ended with status $status $what, not $want"
    }
    grep -Eq "$pattern" "$scratch/out" || {
        cat "$scratch/out"
        fail_ "tools/watch failed $what, but did not say: $pattern"
    }
    echo "$what: $(grep '^watch: ' "$scratch/out" | head -n 1)"
}
# In a tree not yet configured, the tools it needs, each missing in turn.
while IFS='|' read -r without says; do
    # shellcheck disable=SC2086 # a list of programs
    fails_saying_ "without $without" 1 "$says" "$(path_without $without)"
done <<'EOF'
gdb|^watch: gdb: not installed \(apt-get install -y gdb\)$
cmake|^watch: cmake: not installed \(apt-get install -y cmake\)$
c++ g++ clang++|^watch: build-debug: no C\+\+ compiler found \(apt-get install -y g\+\+\)$
make gmake|^watch: build-debug: make not found \(apt-get install -y make\)$
EOF
# A gdb built without Python, as Debian's gdb-minimal is.
nopython=$(path_without gdb)
printf '#!/bin/sh\necho "Python scripting is not supported in this copy of GDB." >&2\nexit 1\n' >"$nopython/gdb"
chmod +x "$nopython/gdb"
fails_saying_ "with a gdb without Python" 1 '^watch: gdb: this one has no Python' "$nopython"
fails_saying_ "given an unknown option" 2 '^watch: --frobnicate: not an option' "$PATH" --frobnicate
fails_saying_ "given a source that is not there" 1 '^watch: gone\.cpp: no such file' "$PATH" gone.cpp
# A main.cpp that does not compile: the compiler's word, then tools/watch's.
cp "$copy/main.cpp" "$scratch/main.cpp"
echo 'int broken = ;' >>"$copy/main.cpp"
fails_saying_ "with a main.cpp that does not compile" 1 '^watch: build-debug: building failed'
grep -Eq 'main\.cpp:[0-9]+:[0-9]+: error: ' "$scratch/out" || fail_ "tools/watch did not show the compiler's error"
cp "$scratch/main.cpp" "$copy/main.cpp"

# edit_ NAME SED-SCRIPT: writes the edited copy NAME.cpp beside main.cpp,
# and fails unless the edit took.
edit_() {
    sed -e "$2" "$copy/main.cpp" >"$copy/$1.cpp"
    ! cmp -s "$copy/main.cpp" "$copy/$1.cpp" || fail_ "the edit for $1.cpp changed nothing"
    printf '%s\n' "./$1.cpp" >>"$scratch/made"
}
: >"$scratch/made"
# A failure the gdb half explains: main's file cannot be read.
edit_ lost 's|^int main()$|#line 22 "lost-file.cpp"\n&|'
# Lines renumbered, which the statements found in the file would not match.
edit_ renumbered 's|^    \*ptr = .X.;$|#line 300\n&|'
edit_ where 's|^    \*ptr = .X.;$|&\n    std::cout << "ptr itself is at " << \&ptr << std::endl;|'
edit_ uaf 's|^    delete ptr;$|&\n    std::cout << "After delete: " << *ptr << std::endl;|'
edit_ twice 's|^    delete ptr;$|&\n    delete ptr;|'
edit_ leak '/^    delete ptr;$/d'
edit_ null 's|^    \*ptr = .X.;$|    ptr = nullptr;\n&|'
edit_ unique "s|^#include <new>\$|#include <memory>\n&|;s|char \*ptr = new (std::nothrow) char;|std::unique_ptr<char> ptr = std::make_unique<char>('X');|;/ptr == nullptr/,/^    }\$/d;/^    \*ptr = 'X';\$/d;s|static_cast<const void \*>(ptr)|static_cast<const void *>(ptr.get())|;/Give the cell back/,/^    delete ptr;\$/d"
LC_ALL=C sort -o "$scratch/made" "$scratch/made"
LC_ALL=C sort -u -o "$scratch/before" "$scratch/before" "$scratch/made"
fails_saying_ "when main's file cannot be read" 1 '^watch: .*lost-file\.cpp: No such file or directory$' "$PATH" lost.cpp
fails_saying_ "when #line renumbers main" 1 '^watch: .*renumbered\.cpp: main.s statements cannot be told apart: a #line directive' "$PATH" renumbered.cpp

# story_ NAME [SOURCE]: watches SOURCE (main.cpp when none), pictures in
# pictures-NAME; each step's text in $scratch/NAME/N.
story_() {
    local out=$scratch/$1.story
    rm -rf "${scratch:?}/$1" && mkdir "$scratch/$1"
    watch_ "$out" "$PATH" --pictures "pictures-$1" ${2:+"$2"} || {
        cat "$out"
        fail_ "tools/watch ${2:-} failed"
    }
    awk -v dir="$scratch/$1" '
        /^Step [0-9]+: / { n = $2; sub(/:$/, "", n); file = dir "/" n }
        /^$/ { file = "" }
        /^Pictures of/ { exit }
        file != "" { print > file }' "$out"
    steps=$(find "$scratch/$1" -type f | wc -l)
    [ "$steps" -gt 0 ] || fail_ "tools/watch ${2:-} printed no steps"
}
# last_ NAME: the number of NAME's last step.
last_() {
    echo $(($(find "$scratch/$1" -type f | wc -l) - 1))
}
# svg_text_ FILE ID: the text of the element ID.
svg_text_() {
    sed -n "s/.*id=\"$2\"[^>]*>\([^<]*\)<.*/\1/p" "$1"
}
# says_ FILE PATTERN WHAT: fails unless FILE matches PATTERN (grep -E).
says_() {
    grep -Eq -- "$2" "$1" || {
        cat "$1"
        fail_ "${1#"$scratch"/}: $3"
    }
}
# never_says_ FILE PATTERN WHAT: fails if FILE matches PATTERN (grep -E).
never_says_() {
    ! grep -Eq -- "$2" "$1" || {
        cat "$1"
        fail_ "${1#"$scratch"/}: $3"
    }
}
# says_joined_ FILE PATTERN WHAT: says_, the wrapped lines of FILE joined into one.
says_joined_() {
    tr -s ' \n' ' ' <"$1" >"$scratch/joined"
    says_ "$scratch/joined" "$2" "${1#"$scratch"/}: $3"
}
# holds_x_ FILE: the step shows X in ptr's cell, which is still the program's.
holds_x_() {
    grep -Eq "^  \*ptr +0x58 'X' " "$1" && ! grep -Eq '^  \*ptr .*freed at line' "$1"
}
# ptr_row_ FILE: what the ptr row says ptr holds.
ptr_row_() {
    sed -n 's/^  ptr  *\(0x[0-9a-f]*\) .*/\1/p' "$1"
}

# The unchanged program.
story_ main
cat "$scratch/main.story"
never_says_ "$scratch/main.story" 'randomisation' "tools/watch says addresses differ where gdb turned randomisation off"
awk 'length > 80 { print FILENAME ": " $0; bad = 1 } END { exit bad }' "$scratch/main.story" ||
    fail_ "the storyboard has lines wider than 80 columns"
printed=$(sed -n 's/^ *\(stdout \)\{0,1\} *| The ADDRESS stored in ptr is \(0x[0-9a-f]*\)$/\2/p' "$scratch/main.story" | sort -u)
[ "$(wc -w <<<"$printed")" -eq 1 ] || fail_ "not one address in what standard output received: $printed"
# The steps after new, the store and delete, found by the statement each shows.
after_() {
    grep -l -E "^ +[0-9]+ \| +$2" "$scratch/$1"/* | sed 's|.*/||' | sort -n | head -n 1
}
new=$(after_ main 'char \*ptr = new') store=$(after_ main "\*ptr = 'X';") delete=$(after_ main 'delete ptr;')
[ -n "$new" ] && [ -n "$store" ] && [ -n "$delete" ] && [ "$new" -lt "$store" ] && [ "$store" -lt "$delete" ] ||
    fail_ "no steps after new, the store and delete, in that order"
# Every line of main with code on it lies in the statement of one step, the
# steps in order of their lines: none of main's statements left out.
ranges=$(sed -s -n '1s/^Step [0-9]*: after lines\{0,1\} \([0-9]*\)-\{0,1\}\([0-9]*\)$/\1 \2/p' "$scratch"/main/* | sort -n)
first=$(grep -n '^int main()$' "$copy/main.cpp" | cut -d: -f1)
end=$(awk -v first="$first" 'NR > first && /^}$/ { print NR; exit }' "$copy/main.cpp")
awk -v first="$first" -v end="$end" -v ranges="$ranges" '
    BEGIN {
        n = split(ranges, r, "\n")
        for (i = 1; i <= n; i++) {
            split(r[i], b, " "); lo[i] = b[1]; hi[i] = b[2] == "" ? b[1] : b[2]
            if (i > 1 && lo[i] <= hi[i - 1]) { print "steps overlap at line " lo[i]; bad = 1 }
        }
    }
    NR > first + 1 && NR < end {
        line = $0; sub(/\/\/.*/, "", line); gsub(/[ \t{}]/, "", line)
        if (line == "") next
        found = 0
        for (i = 1; i <= n; i++) if (lo[i] <= NR && NR <= hi[i]) found = 1
        if (!found) { print "line " NR " is in no step: " $0; bad = 1 }
    }
    END { exit bad }' "$copy/main.cpp" || fail_ "the steps leave statements of main out"
last=$(last_ main)
says_ "$scratch/main/$last" '^Step [0-9]+: main has returned$' "the last step is not main's return"
never_says_ "$scratch/main/$last" 'leak' "a cell that delete freed is called a leak"

# pictured_ NAME N: step N's picture renders and shows what its text says:
# the lines marked, ptr, its cell, the chunk, the outputs, its title.
pictured_() {
    local text=$scratch/$1/$2 svg=$copy/pictures-$1/$2.svg marked want title n got
    [ -f "$svg" ] || fail_ "step $2 of $1 has no picture"
    renders_png_ "$svg" "$scratch/$1-$2.png"
    title=$(sed -n 's|.*<title>\(.*\)</title>.*|\1|p' "$svg")
    [ "${title%%.*}" = "$(head -n 1 "$text")" ] || fail_ "$svg: its title '$title' is not the step's heading"
    # The lines the heading names, marked in the listing.
    marked=$(sed -n 's/.*id="mark-\([0-9]*\)".*/\1/p' "$svg" | tr '\n' ' ')
    want=$(sed -n '1s/.*, during line \([0-9]*\)$/\1/p;1s/.* lines\{0,1\} \([0-9]*\)-\{0,1\}\([0-9]*\)$/\1 \2/p' "$text")
    want=$(if [ -n "$want" ]; then read -r a b <<<"$want" && seq "$a" "${b:-$a}" | tr '\n' ' '; fi)
    [ "$marked" = "$want" ] || fail_ "$svg: lines marked '$marked', the step ran '$want'"
    if [ -n "$(ptr_row_ "$text")" ]; then
        [ "$(svg_text_ "$svg" value-ptr)" = "$(ptr_row_ "$text")" ] || fail_ "$svg: ptr holds $(svg_text_ "$svg" value-ptr)"
    fi
    # The cell: X in the picture, and in its title, where the text shows it.
    if holds_x_ "$text"; then
        [ "$(svg_text_ "$svg" cell-ptr)" = X ] || fail_ "$svg: no X in the cell, where the text shows one"
        [[ $title == *"holds X"* ]] || fail_ "$svg: its title '$title' does not say the cell holds X"
    else
        [ "$(svg_text_ "$svg" cell-ptr)" != X ] || fail_ "$svg: an X in the cell, where the text shows none"
        [[ $title != *"holds X"* ]] || fail_ "$svg: its title '$title' says the cell holds X, where it does not"
    fi
    # The chunk: its size, and the size word with its flags beside it.
    got=$(sed -n 's/.*chunk \([0-9]*\) bytes.*/\1/p' "$text" | head -n 1)
    if [ -n "$got" ]; then
        [[ $(svg_text_ "$svg" chunk-ptr) == "a $got-byte chunk, ptr-16 to ptr+$((got - 16))" ]] ||
            fail_ "$svg: the chunk is '$(svg_text_ "$svg" chunk-ptr)', the text says $got bytes"
        [ "$(svg_text_ "$svg" size-word-ptr)" = "$(grep -o 'size word 0x[0-9a-f]*' "$text" | head -n 1 | cut -d' ' -f3)" ] ||
            fail_ "$svg: the size word is '$(svg_text_ "$svg" size-word-ptr)'"
    fi
    # Every line each output received.
    for n in stdout stderr; do
        got=$(sed -n "/id=\"$n-[0-9]*\"/p" "$svg" | wc -l)
        want=$(awk -v n="$n" '
            /^  [a-z]/ { on = ($1 == n) }
            on && substr($0, 11, 2) == "| " { c++ }
            END { print c + 0 }' "$text")
        [ "$got" -eq "$want" ] || fail_ "$svg: $got lines of $n drawn, the text shows $want"
    done
}

for ((n = 0; n <= last; n++)); do
    text=$scratch/main/$n
    ptr=$(ptr_row_ "$text")
    x=no freed=no
    ((store <= n && n < delete)) && x=yes
    ((n >= delete)) && freed=yes
    [ "$n" -lt "$new" ] || [ "$ptr" = "$printed" ] || fail_ "step $n: ptr holds '$ptr', and the program printed $printed"
    if holds_x_ "$text"; then got=yes; else got=no; fi
    [ "$got" = $x ] || fail_ "step $n: X in the cell should be $x: $(cat "$text")"
    if grep -Eq '^  \*ptr .*freed at line' "$text"; then got=yes; else got=no; fi
    [ "$got" = $freed ] || fail_ "step $n: the cell freed should be $freed: $(cat "$text")"
    if [ "$n" -ge "$new" ] && [ $freed = no ]; then
        says_ "$text" "^          chunk 32 bytes, ptr-16 to ptr\+16: prev_size at ptr-16, then at ptr-8|^          room 24 bytes, chunk 32 bytes, size word 0x21" "no 32-byte chunk from ptr-16"
    fi
    pictured_ main "$n"
done
says_joined_ "$scratch/main/$new" ' room 24 bytes, ptr to ptr\+24, [^;]*; its last 8 run over the next chunk.s prev_size ' "the room is not the 24 bytes up to ptr+24"
says_joined_ "$scratch/main/$new" ' chunk 32 bytes, ptr-16 to ptr\+16: prev_size at ptr-16, then at ptr-8 the size word 0x21: the size 32 plus bit 0 ' "the size word is not 0x21 at ptr-8, size 32 and bit 0"
says_ "$scratch/main/$delete" "^          link 0x[0-9a-f]{16} at ptr: tcache" "after delete, no tcache link at ptr"
says_ "$scratch/main/$delete" "^          key  0x[0-9a-f]{16} at ptr\+8: free wrote it" "after delete, no tcache key at ptr+8"
# The link is (ptr >> 12) XOR 0, this chunk being its list's only one.
link=$(sed -n 's/^          link \(0x[0-9a-f]*\) at ptr.*/\1/p' "$scratch/main/$delete")
[ "$((link))" -eq "$((printed >> 12))" ] || fail_ "after delete, the link $link is not ptr >> 12"
[ "$(find "$copy/pictures-main" -name '*.svg' | wc -l)" -eq "$((last + 1))" ] || fail_ "not one picture a step"
echo "main.cpp: $((last + 1)) steps, ptr holding $printed from new on, each with its picture"

# where.cpp prints &ptr: the storyboard's ptr is there.
story_ where where.cpp
at=$(sed -n 's/^  stdout  *| ptr itself is at \(0x[0-9a-f]*\)$/\1/p;s/^ *| ptr itself is at \(0x[0-9a-f]*\)$/\1/p' "$scratch/where.story" | sort -u)
[ -n "$at" ] || fail_ "where.cpp printed no &ptr"
says_ "$scratch/where/$(last_ where)" "^  ptr     0x[0-9a-f]+ +char \* at $at(: invalid now)?\$" "&ptr is not $at, where where.cpp says ptr is"
grep -qx -- "$at" <<<"$(svg_text_ "$copy/pictures-where/1.svg" address-ptr)" || fail_ "the picture's &ptr is not $at"

# uaf.cpp reads *ptr after delete: the byte it prints is the link's first.
story_ uaf uaf.cpp
step=$(after_ uaf 'std::cout << "After delete: "')
text=$scratch/uaf/$step
says_ "$text" '^  \*ptr    0x[0-9a-f]{2} .*freed at line 45' "after the read, the cell is not freed at line 45"
byte=$(sed -n 's/^  \*ptr    \(0x[0-9a-f]*\) .*/\1/p' "$text")
link=$(sed -n 's/^          link \(0x[0-9a-f]*\) at ptr.*/\1/p' "$scratch/uaf/$((step - 1))")
[ "$((byte))" -eq "$((link & 255))" ] || fail_ "the cell's byte $byte is not the link's first, of $link"
says_ "$text" "^ +\| After delete: " "the read's line is not in standard output"
pictured_ uaf "$step"

# signalled_ NAME SIGNAL LINE MESSAGE: NAME's last step is SIGNAL at LINE,
# glibc's MESSAGE (if any) on standard error, marked in its picture.
signalled_() {
    local last
    last=$(last_ "$1")
    says_ "$scratch/$1/$last" "^Step $last: $2, during line $3\$" "the last step is not $2 at line $3"
    [ -z "$4" ] || says_ "$scratch/$1/$last" "^  stderr  \| $4\$" "no '$4' on standard error"
    pictured_ "$1" "$last"
    grep -q "^$2 " <<<"$(svg_text_ "$copy/pictures-$1/$last.svg" signal)" || fail_ "the picture of $1's last step names no $2"
}
story_ twice twice.cpp
signalled_ twice SIGABRT 46 'free\(\): double free detected in tcache 2'
story_ null null.cpp
signalled_ null SIGSEGV 30 ''

# leak.cpp never frees the cell: at main's end it is still in use, a leak.
story_ leak leak.cpp
last=$(last_ leak)
says_ "$scratch/leak/$last" '^  \*ptr    0x58 .X. +malloc\(1\) at line 25, still in use when main$' "no cell still in use at main's end"
says_ "$scratch/leak/$last" 'a leak' "the cell never freed is not named a leak"
pictured_ leak "$last"
grep -q 'a leak' "$copy/pictures-leak/$last.svg" || fail_ "the picture of leak.cpp's end shows no leak"

# unique.cpp: the unique_ptr's destructor frees its cell as main returns.
story_ unique unique.cpp
last=$(last_ unique)
says_ "$scratch/unique/$((last - 1))" "^  \*ptr    0x58 'X' +in use" "before main returns, the unique_ptr's cell is not in use"
says_ "$scratch/unique/$last" '^  ptr     0x0  +null now, std::unique_ptr<char>' "at main's end, the unique_ptr is not null"
end=$(awk 'NR > 20 && /^}$/ { print NR; exit }' "$copy/unique.cpp")
says_joined_ "$scratch/unique/$last" "freed at main.s end, line $end, by a destructor" "the cell is not freed at main's }, line $end"
pictured_ unique "$last"

# Where free unmaps the cell, the step says so.
WATCH_ENV=MALLOC_MMAP_THRESHOLD_=0 story_ mmap
says_ "$scratch/mmap/$delete" '^  \*ptr    gone .*freed at line 45; free gave$' "the step after delete does not say the cell is gone"
# Where gdb cannot turn randomisation off, one line says so.
WRAP=$src/tests/checks/docs/no-personality.py story_ random
says_ "$scratch/random.story" '^gdb could not turn address randomisation off here' "no word that the addresses will differ"
echo "the edited copies: &ptr, the read after delete, SIGABRT, SIGSEGV, the leak, the unique_ptr, as shown"
