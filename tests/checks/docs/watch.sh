# SPDX-License-Identifier: MIT
# tools/watch as a command, and on heapchar itself. In a copy of the source
# tree, as a learner runs it: --help on standard output; misuse (an unknown
# option, a bad --steps, two SOURCEs) status 2; a missing, directory, unreadable or
# non-C++ SOURCE, an unwritable --pictures or --page, a main.cpp that does
# not compile, a machine without gdb, a gdb with Python, cmake, a compiler
# or make, each refused naming why, status 1; gdb's whole output shown when
# the failure is unexplained; TERM ends it, gdb and the program with it at
# once, leaving no scratch file; the
# program runs with the learner's environment, not the watch's variables;
# the last line names the page. Installed elsewhere and reached through a
# symlink, it watches the main.cpp beside it and writes nothing there, and
# its usage names it as it was invoked. On
# main.cpp: from the step after new, ptr holds the address the program
# printed and points at block 1, drawn with an arrow to its cell (after the
# delete, to the link there); X is in it from the
# store until the delete; the delete leaves the tcache's link, ptr >> 12,
# and key; within 80 columns. It says when free has unmapped the block, and
# when addresses cannot repeat. Every wrong fact is reported, then it fails.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-copies.sh"
. "$(dirname "$0")/../lib-tools.sh"

require_ gdb cmake g++ python3

faults=0
fault_() {
    printf '%s: %s\n' "$check" "$*" >&2
    faults=$((faults + 1))
}
copy=$scratch/tree
copy_tree_ "$copy"
mkdir "$scratch/home" "$scratch/tmp"
listing_() {
    (cd "$1" && find . -path ./build-debug -prune -o -path './pictures*' -prune -o -print | LC_ALL=C sort)
}
listing_ "$copy" >"$scratch/before"
# watch_ OUT [PATH [ARG...]]: tools/watch ARG... in the copy, in a fresh
# environment (and WATCH_ENV), its output in OUT, its status returned; a
# fault if it left a file behind.
watch_() {
    local out=$1 path=${2:-$PATH} status=0 left
    shift $(($# < 2 ? $# : 2))
    (cd "$copy" && env -i PATH="$path" HOME="$scratch/home" TMPDIR="$scratch/tmp" LANG=C.UTF-8 \
        ${WATCH_ENV:+"$WATCH_ENV"} ${WRAP:+"$WRAP"} tools/watch "$@") >"$out" 2>"$out.err" || status=$?
    cat "$out.err" >>"$out"
    listing_ "$copy" | diff -u "$scratch/before" - >&2 || fault_ "tools/watch $* wrote into the tree beside build-debug/ and pictures/"
    left=$(find "$scratch/home" "$scratch/tmp" -mindepth 1)
    [ -z "$left" ] || fault_ "tools/watch $* left files in HOME or TMPDIR: $left"
    return "$status"
}
# ends_ WHAT STATUS PATTERN [PATH [ARG...]]: tools/watch ends with STATUS and says PATTERN (grep -E).
ends_() {
    local what=$1 want=$2 pattern=$3 status=0
    shift 3
    watch_ "$scratch/out" "$@" || status=$?
    if [ "$status" -ne "$want" ] || ! grep -Eq -- "$pattern" "$scratch/out"; then
        cat "$scratch/out" >&2
        fault_ "tools/watch $what: status $status (not $want), or it did not say: $pattern"
    fi
}

# As a command.
watch_ "$scratch/help" "$PATH" --help || fault_ "tools/watch --help did not end with status 0"
[ -s "$scratch/help.err" ] && fault_ "tools/watch --help wrote to standard error: $(cat "$scratch/help.err")"
grep -q '^usage: tools/watch ' "$scratch/help" || fault_ "tools/watch --help printed no usage on standard output"
ends_ "given an unknown option" 2 '^watch: --frobnicate: not an option' "$PATH" --frobnicate
ends_ "given --steps 0" 2 '^watch: --steps: a number of steps is needed' "$PATH" --steps 0 main.cpp
ends_ "given two SOURCEs" 2 '^watch: b\.cpp: one SOURCE at most' "$PATH" a.cpp b.cpp
ends_ "given a SOURCE that is not there" 1 '^watch: gone\.cpp: no such file$' "$PATH" gone.cpp
ends_ "given a directory" 1 '^watch: doc: a directory, not a C\+\+ source file$' "$PATH" doc
ends_ "given a file that is not C++" 1 '^watch: NEWS: not a C\+\+ source file' "$PATH" NEWS
# A SOURCE it cannot read, as a learner who is not root meets one: root reads
# any file, so as root the watch runs as nobody, from a copy in /tmp that
# nobody can reach (the scratch directory may lie where nobody cannot).
reach=$(mktemp -d /tmp/heapchar-watch-reach.XXXXXX)
mkdir -p "$reach/tmp" && cp -r "$src/tools" "$reach/" && printf 'int main() {}\n' >"$reach/secret.cpp"
chmod 000 "$reach/secret.cpp" && chmod -R a+rwX "$reach/tools" "$reach/tmp" && chmod 755 "$reach"
as=()
[ "$(id -u)" != 0 ] || as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
status=0
(cd "$reach" && "${as[@]}" env -i PATH="$PATH" HOME="$reach/tmp" TMPDIR="$reach/tmp" LANG=C.UTF-8 \
    tools/watch secret.cpp) >"$scratch/unreadable" 2>&1 || status=$?
[ "$status" -eq 1 ] && grep -qx 'watch: secret\.cpp: cannot read it' "$scratch/unreadable" ||
    fault_ "tools/watch given a SOURCE it cannot read: status $status, and it said: $(cat "$scratch/unreadable")"
rm -rf "$reach"
ends_ "given --pictures where none can be written" 1 '^watch: main\.cpp/pictures: cannot write pictures there$' "$PATH" --pictures main.cpp/pictures
ends_ "given --page where none can be written" 1 '^watch: main\.cpp/page\.html: cannot write the page there$' "$PATH" --page main.cpp/page.html
while IFS='|' read -r without says; do
    # shellcheck disable=SC2086 # a list of programs
    ends_ "without $without" 1 "$says" "$(path_without $without)"
done <<'EOF'
gdb|^watch: gdb: not installed \(apt-get install -y gdb\)$
cmake|^watch: cmake: not installed \(apt-get install -y cmake\)$
c++ g++ clang++|^watch: build-debug: no C\+\+ compiler found \(apt-get install -y g\+\+\)$
make gmake|^watch: build-debug: make not found \(apt-get install -y make\)$
EOF
# A gdb built without Python, as Debian's gdb-minimal is; and one that fails
# unexplained, whose whole output must show.
fake=$(path_without gdb)
printf '#!/bin/sh\necho "Python scripting is not supported in this copy of GDB." >&2\nexit 1\n' >"$fake/gdb"
chmod +x "$fake/gdb"
ends_ "with a gdb without Python" 1 '^watch: gdb: this one has no Python' "$fake"
printf '#!/bin/sh\ncase "$*" in *"python pass"*) exit 0 ;; esac\necho "Traceback (most recent call last):"\necho "  a line only gdb knows"\necho "watch: gdb: it broke"\nexit 1\n' >"$fake/gdb"
ends_ "with a gdb that fails unexplained" 1 '^  a line only gdb knows$' "$fake" tests/fixtures/watch/struct.cpp
grep -q '^watch: gdb: could not follow the run' "$scratch/out" || fault_ "an unexplained gdb failure is not named as one"
cp "$copy/main.cpp" "$scratch/main.cpp"
echo 'int broken = ;' >>"$copy/main.cpp"
ends_ "with a main.cpp that does not compile" 1 '^watch: build-debug: building failed'
grep -Eq 'main\.cpp:[0-9]+:[0-9]+: error: ' "$scratch/out" || fault_ "tools/watch did not show the compiler's error"
cp "$scratch/main.cpp" "$copy/main.cpp"

# The learner's environment, without the watch's variables or gdb's.
printf '%s\n' '#include <cstdio>' 'extern char **environ;' 'int main()' '{' \
    '    for (char **e = environ; *e != nullptr; e++) {' '        std::puts(*e);' '    }' '}' >"$scratch/environment.cpp"
WATCH_ENV=LEARNER=yes watch_ "$scratch/environment" "$PATH" "$scratch/environment.cpp" ||
    fault_ "tools/watch could not watch a program that prints its environment"
grep -q '| LEARNER=yes$' "$scratch/environment" || fault_ "the program did not get the learner's environment"
! grep -Eq '\| (HEAPCHAR_WATCH_[A-Z]*|LINES|COLUMNS)=' "$scratch/environment" ||
    fault_ "the program got the watch's or gdb's variables: $(grep -E '\| (HEAPCHAR_WATCH_|LINES|COLUMNS)' "$scratch/environment" | xargs)"

# TERM ends it, and gdb and the program with it, at once, leaving nothing
# behind: TERM to the watch alone, while the program sleeps in the library,
# far from any stop that would end gdb on its own.
printf '%s\n' '#include <unistd.h>' 'int main()' '{' '    sleep(60);' '    return 0;' '}' >"$scratch/sleeper.cpp"
(cd "$copy" && exec env -i PATH="$PATH" HOME="$scratch/home" TMPDIR="$scratch/tmp" LANG=C.UTF-8 \
    tools/watch "$scratch/sleeper.cpp") >/dev/null 2>&1 &
watcher=$!
for _ in $(seq 300); do
    ! pgrep -f "^$scratch/tmp/watch\.[^ ]*/sleeper\$" >/dev/null || break
    sleep 0.1
done
pgrep -f "^$scratch/tmp/watch\.[^ ]*/sleeper\$" >/dev/null || fault_ "the program under tools/watch never ran"
sleep 0.5
kill -TERM "$watcher"
status=0
wait "$watcher" || status=$?
[ "$status" -eq 143 ] || fault_ "tools/watch ended with status $status on TERM, not 143"
# gdb and the program, whose paths are under that TMPDIR, have ended with it.
if pgrep -f "$scratch/tmp/" >"$scratch/running"; then
    fault_ "on TERM, tools/watch left gdb or the program running: $(xargs <"$scratch/running")"
    xargs kill -KILL <"$scratch/running" 2>/dev/null || true
fi
left=$(find "$scratch/tmp" -mindepth 1)
[ -z "$left" ] || fault_ "tools/watch left its scratch files on TERM: $left"
rm -rf "${scratch:?}/tmp" && mkdir "$scratch/tmp"

# Installed, read through a symlink: the main.cpp beside it.
installed=$scratch/usr/share/heapchar
mkdir -p "$installed/tools" "$scratch/bin"
cp -r "$src/tools/watch" "$src/tools/watchlib" "$installed/tools/"
cp "$src/main.cpp" "$installed/"
ln -s "$installed/tools/watch" "$scratch/bin/heapchar-watch"
listing_ "$installed" >"$scratch/installed-before"
status=0
(cd "$scratch/home" && env -i PATH="$scratch/bin:$PATH" HOME="$scratch/home" TMPDIR="$scratch/tmp" LANG=C.UTF-8 \
    heapchar-watch) >"$scratch/installed.out" 2>&1 || status=$?
tr -s ' \n' '  ' <"$scratch/installed.out" >"$scratch/joined"
[ "$status" -eq 0 ] && grep -q "$installed/main.cpp, compiled alone, run under gdb" "$scratch/joined" ||
    fault_ "installed and reached through a symlink, tools/watch did not watch the main.cpp beside it: $(tail -n 3 "$scratch/installed.out")"
listing_ "$installed" | diff -u "$scratch/installed-before" - >&2 || fault_ "installed, tools/watch wrote beside itself"
# Its usage names the command as the learner typed it.
(cd "$scratch/home" && env -i PATH="$scratch/bin:$PATH" HOME="$scratch/home" TMPDIR="$scratch/tmp" LANG=C.UTF-8 \
    heapchar-watch --help) >"$scratch/installed.help" 2>&1 || fault_ "installed, heapchar-watch --help failed"
grep -q '^usage: heapchar-watch \[' "$scratch/installed.help" ||
    fault_ "installed, heapchar-watch --help does not name itself: $(head -n 1 "$scratch/installed.help")"
left=$(find "$scratch/tmp" -mindepth 1)
[ -z "$left" ] || fault_ "installed, tools/watch left files in TMPDIR: $left"

# heapchar itself, with its pictures and page.
story=$scratch/main.story
watch_ "$story" "$PATH" --pictures pictures-main --page pictures-page.html || {
    cat "$story" >&2
    fail_ "tools/watch failed on main.cpp"
}
awk '/^(Pictures|The page) of/ { exit } length > 80 { print; bad = 1 } END { exit bad }' "$story" >&2 ||
    fault_ "the storyboard has lines wider than 80 columns"
[ "$(tail -n 1 "$story")" = "The page of the $(grep -c '^Step ' "$story") steps: pictures-page.html" ] ||
    fault_ "the last line does not name the page: $(tail -n 1 "$story")"
printed=$(sed -n 's/^ *\(stdout \)\{0,1\} *| The ADDRESS stored in ptr is \(0x[0-9a-f]*\)$/\2/p' "$story" | sort -u)
[ "$(wc -w <<<"$printed")" -eq 1 ] || fault_ "not one address in what standard output received: $printed"
mkdir "$scratch/steps"
awk -v dir="$scratch/steps" '
    /^Step [0-9]+: / { n = $2; sub(/:$/, "", n); file = dir "/" n }
    /^$/ { file = "" }
    /^(Pictures|The page) of/ { exit }
    file != "" { print > file }' "$story"
step_after_() {
    grep -l "^Step [0-9]*: after line $1\$" "$scratch"/steps/* | sed 's|.*/||' | sort -n | head -n 1
}
new=$(step_after_ 25) store=$(step_after_ 29) delete=$(step_after_ 45)
last=$(($(find "$scratch/steps" -type f | wc -l) - 1))
if [ -z "$new" ] || [ -z "$store" ] || [ -z "$delete" ]; then
    fail_ "no steps after new (line 25), the store (29) and delete (45)"
fi
for ((n = new; n <= last; n++)); do
    text=$scratch/steps/$n
    head -n 1 "$text" | grep -Eq '^Step [0-9]+: (main has returned|the program has exited)$' && continue
    grep -Eq "^    ptr +$printed +char \* at 0x[0-9a-f]+ -> block 1(, freed)?\$" "$text" ||
        fault_ "step $n: ptr does not hold $printed, the address the program printed, pointing at block 1"
    if ((store <= n && n < delete)); then
        grep -Eq "^    \*ptr +0x58 'X' +char\$" "$text" || fault_ "step $n: no X in block 1"
    elif grep -Eq "^    \*ptr +0x58 'X'" "$text"; then
        fault_ "step $n: an X in block 1, where there should be none"
    fi
done
grep -q 'data-from="var-0-ptr" data-to="block-1" data-at="block-1.ptr"' "$copy/pictures-main/$new.svg" ||
    fault_ "the picture of the step after new has no arrow from ptr to block 1's cell, *ptr"
grep -q 'data-from="var-0-ptr" data-to="block-1" data-at="link-1"' "$copy/pictures-main/$delete.svg" ||
    fault_ "the picture of the step after delete has no arrow from ptr to the tcache's link, where the cell was"
text=$scratch/steps/$delete
tr -s ' \n' '  ' <"$text" >"$scratch/joined"
grep -Eq 'block 1 char: new at line 25, 1 byte at 0x[0-9a-f]+: freed at line 45 by delete ' "$scratch/joined" ||
    fault_ "after delete, block 1 is not freed at line 45 by delete: $(cat "$text")"
link=$(sed -n 's/.*in the tcache: link \(0x[0-9a-f]*\) at ptr.*/\1/p' "$text")
[ -n "$link" ] && [ "$((link))" -eq "$((printed >> 12))" ] || fault_ "after delete, the tcache's link ${link:-(none)} is not ptr >> 12"
grep -Eq '^          key  0x[0-9a-f]{16} at ptr\+8: free wrote it' "$text" || fault_ "after delete, no tcache key at ptr+8"
grep -Eq 'room 24 bytes from ptr, 23 past its last byte' "$scratch/steps/$new" ||
    fault_ "after new, the room is not 24 bytes from ptr, 23 past its byte"
echo "main.cpp: $((last + 1)) steps, ptr holding $printed from line 25 on"

# Where free unmaps the block, the step says so; where gdb cannot turn
# randomisation off, one line says so.
WATCH_ENV=MALLOC_MMAP_THRESHOLD_=0 watch_ "$scratch/mmap" || fault_ "tools/watch failed with MALLOC_MMAP_THRESHOLD_=0"
tr -s ' \n' '  ' <"$scratch/mmap" >"$scratch/joined"
grep -q 'gone: free gave its memory back to the system (munmap)' "$scratch/joined" ||
    fault_ "with MALLOC_MMAP_THRESHOLD_=0, no step says the block is gone"
WRAP=$src/tests/checks/docs/no-personality.py watch_ "$scratch/random" || fault_ "tools/watch failed where personality(2) is refused"
grep -q '^gdb could not turn address randomisation off here' "$scratch/random" || fault_ "no word that the addresses will differ"
grep -q 'randomisation' "$story" && fault_ "tools/watch says addresses differ where gdb turned randomisation off"
[ "$faults" -eq 0 ] || fail_ "$faults wrong fact(s), above"
