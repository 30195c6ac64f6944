# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# The documents' console examples are run, and what each prints is compared
# with what the document shows under it.
#
# An example is a fenced block (markdown) or a .nf/.fi block (the man page's
# EXAMPLES) whose first line begins with "$ ". Each "$ " line is a command (a
# line ending in a backslash goes on to the next); the lines under it, up to
# the next command, are what it prints, standard output and standard error
# together, as a terminal shows them. In the shown lines:
#   0x1a2b...  an address: any hexadecimal number of as many digits; where
#              the example shows the same one, the same one, and where it
#              shows two different ones, two different ones
#   ==1234==   the process number valgrind and the sanitizers put first
#   ...        a line of its own: any lines, none included
# Trailing blanks are ignored; the exit status is not compared (an example
# that needs it shows `echo $?`).
#
# A block that is not to be run says why on the line just before it, and
# nowhere else:
#   markdown    <!-- not run: REASON -->
#   man page    .\" not run: REASON
# A document whose examples show the output of certain systems (the last
# digits of an address, a tool's wording) names them, each as ID VERSION_ID
# of os-release(5), and runs only there:
#   markdown    <!-- shown on: debian 12, debian 13 -->
# A block whose output only one of them prints says which on the line just
# before it, as for a block not run, and runs only there; the same command's
# block for each other system follows it:
#   markdown    <!-- only on: debian 13 -->
#
# The examples run as a learner runs them after the README's build line: in a
# copy of the source tree whose build/heapchar is this tree's binary, the
# man page's with that binary installed as heapchar on PATH; the exercises
# make and build their edited copies there, and their last section, the
# clean-up, must leave the copy as it was before them: every path, and every
# file's contents.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-suite.sh"
. "$(dirname "$0")/../lib-copies.sh"

documents=(README.md heapchar.1.in doc/exercises.md doc/walk-through.md)

# The binary this tree's suite tests, from what the build wrote.
env_file=$tree/suite-env-$config
[ -f "$env_file" ] || fail_ "no $env_file: build the tree first"
binary=$(suite_env_ HEAPCHAR_TEST_BINARY "$env_file")
promise=$(suite_env_ HEAPCHAR_TEST_PROMISE "$env_file")
[ -x "$binary" ] || fail_ "the binary $binary is missing: build the tree first"
# The documents show the README's build, on this machine.
if grep -q '^HEAPCHAR_TEST_EMULATOR=' "$env_file"; then
    skip_ build "the examples show a native build, and this tree's binary runs under an emulator"
fi
case $promise in
*sanitizer=none*) ;;
*) skip_ build "the examples show an unsanitized build, and valgrind cannot run this tree's ($promise)" ;;
esac
case $promise in
*link=static-pie*) skip_ build "the examples show the README's dynamic build, whose heap this static one ($promise) lays out otherwise" ;;
esac
# Two runs that the documents show at two addresses must give two.
if [ "$(cat /proc/sys/kernel/randomize_va_space 2>/dev/null || echo 2)" = 0 ]; then
    skip_ absent "address-space randomisation is off on this machine, and the examples show it on"
fi
require_ g++ valgrind gdb strace

copy=$scratch/tree
copy_tree_ "$copy"
mkdir -p "$copy/build" "$scratch/bin" "$scratch/home"
ln -s "$binary" "$copy/build/heapchar"
ln -s "$binary" "$scratch/bin/heapchar"

# Prints the examples of a document as records, one a line:
#   B LINE       a block begins at LINE      N REASON  it is not to be run
#   S SYSTEM     it runs only on SYSTEM
#   C COMMAND    a command (its continued lines joined by the byte 0x1f)
#   O TEXT       a line it prints
extract() {
    awk -v man="$2" '
        function emit(kind, text) { printf "%s %s\n", kind, text }
        function roff(s,   t) {
            gsub(/\\-/, "-", s); gsub(/\\\(aq/, "\047", s); gsub(/\\\(dq/, "\"", s)
            gsub(/\\&/, "", s); gsub(/\\e/, "\\", s)
            return s
        }
        man && /^\.SH/ { section = $0; sub(/^\.SH +"?/, "", section); sub(/"$/, "", section); next }
        man && section != "EXAMPLES" { next }
        {
            opening = man ? /^\.nf/ : /^```/
            closing = man ? /^\.fi/ : /^```/
        }
        !inblock && opening { inblock = 1; first = 1; start = NR; next }
        inblock && closing { inblock = 0; if (cont) exit 2; reason = only = ""; next }
        !inblock {
            if (man && /^\.\\" not run: /) { reason = $0; sub(/^[^:]*: /, "", reason) }
            else if (!man && /^<!-- not run: .* -->$/) { reason = $0; sub(/^<!-- not run: /, "", reason); sub(/ -->$/, "", reason) }
            else if (!man && /^<!-- only on: .* -->$/) { only = $0; sub(/^<!-- only on: /, "", only); sub(/ -->$/, "", only) }
            else if (!/^[[:space:]]*$/ && !(man && /^\.PP/)) reason = only = ""
            next
        }
        {
            line = man ? roff($0) : $0
            if (first) {
                first = 0
                example = line ~ /^\$ /
                if (example) {
                    emit("B", start)
                    if (reason != "") emit("N", reason)
                    if (only != "") emit("S", only)
                }
            }
            if (!example) next
            if (cont) { command = command "\037" line }
            else if (line ~ /^\$ /) { command = substr(line, 3) }
            else { emit("O", line); next }
            cont = line ~ /\\$/
            if (!cont) emit("C", command)
        }
    ' "$1"
}

# The shown line as an extended regular expression, addresses as groups.
line_pattern() {
    local rest=$1 re='' lit token
    while [[ $rest =~ (0x[0-9a-fA-F]+|==[0-9]+==) ]]; do
        token=${BASH_REMATCH[1]}
        lit=${rest%%"$token"*}
        rest=${rest#*"$token"}
        re+=$(printf '%s' "$lit" | sed 's/[][\.*^$?+(){}|]/\\&/g')
        if [[ $token == 0x* ]]; then
            re+="(0x[0-9a-fA-F]{$((${#token} - 2))})"
        else
            re+='==[0-9]+=='
        fi
    done
    re+=$(printf '%s' "$rest" | sed 's/[][\.*^$?+(){}|]/\\&/g')
    printf '^%s$' "$re"
}

# Whether the actual lines (file $1) match the shown ones (file $2): each "..."
# line takes as few lines as lets the next shown line match.
matches() {
    local -a actual shown
    local -A bound=() taken=()
    # Trimmed into files first, so that a failure of sed fails the check.
    sed 's/[[:space:]]*$//' "$1" >"$1.trimmed" || fail_ "cannot read $1"
    sed 's/[[:space:]]*$//' "$2" >"$2.trimmed" || fail_ "cannot read $2"
    mapfile -t actual <"$1.trimmed"
    mapfile -t shown <"$2.trimmed"
    local a=0 s=0 skipping=0 re tokens i ok
    while [ "$s" -lt "${#shown[@]}" ]; do
        if [ "${shown[s]}" = ... ]; then
            skipping=1
            s=$((s + 1))
            continue
        fi
        re=$(line_pattern "${shown[s]}")
        # grep finds none (status 1) in a line without an address.
        grep -o '0x[0-9a-fA-F]\+' <<<"${shown[s]}" >"$scratch/tokens" || [ $? -eq 1 ] ||
            fail_ "cannot read the addresses of: ${shown[s]}"
        mapfile -t tokens <"$scratch/tokens"
        ok=0
        while [ "$a" -lt "${#actual[@]}" ]; do
            if [[ ${actual[a]} =~ $re ]]; then
                ok=1
                for i in "${!tokens[@]}"; do
                    local want=${bound[${tokens[i]}]:-} got=${BASH_REMATCH[i + 1]}
                    local owner=${taken[$got]:-}
                    if [ -n "$want" ] && [ "$want" != "$got" ]; then ok=0; fi
                    if [ -n "$owner" ] && [ "$owner" != "${tokens[i]}" ]; then ok=0; fi
                done
                if [ "$ok" = 1 ]; then
                    for i in "${!tokens[@]}"; do
                        bound[${tokens[i]}]=${BASH_REMATCH[i + 1]}
                        taken[${BASH_REMATCH[i + 1]}]=${tokens[i]}
                    done
                    break
                fi
            fi
            [ "$skipping" = 1 ] || return 1
            a=$((a + 1))
        done
        [ "$ok" = 1 ] || return 1
        skipping=0
        a=$((a + 1))
        s=$((s + 1))
    done
    [ "$skipping" = 1 ] || [ "$a" -eq "${#actual[@]}" ]
}

# run_example DOCUMENT LINE MAN COMMAND: runs one example's command (its
# continued lines joined by 0x1f) as a learner would and compares what it
# prints with $scratch/shown; a difference is a fault, shown as a unified
# diff of what the document shows and what ran.
run_example() {
    local document=$1 line=$2 man=$3 command=${4//$'\037'/$'\n'} path=$PATH
    [ "$man" = 0 ] || path=$scratch/bin:$PATH
    (cd "$copy" && env -i PATH="$path" HOME="$scratch/home" LANG=C.UTF-8 TMPDIR="$scratch" \
        bash -c "$command" >"$scratch/actual" 2>&1) || true
    matches "$scratch/actual" "$scratch/shown" && return 0
    fault_ "$document:$line: printed other than it shows: \$ $command"
    # Compared with every address as 0x... and every process number as
    # ==N==, so that the diff shows what differs beyond them.
    local f
    for f in shown actual; do
        sed -E 's/0x[0-9a-fA-F]+/0x.../g; s/==[0-9]+==/==N==/g; s/[[:space:]]+$//' "$scratch/$f" >"$scratch/$f.diffed"
    done
    diff -u --label "shown ($document:$line)" --label "printed" "$scratch/shown.diffed" "$scratch/actual.diffed" >&2 ||
        [ $? = 1 ] || fail_ "diff failed"
    cmp -s "$scratch/shown.diffed" "$scratch/actual.diffed" || return 0
    echo "(the lines match but for their addresses: those the document shows as one differ, or those it shows as two are one)" >&2
    diff -u --label shown --label printed "$scratch/shown" "$scratch/actual" >&2 || true
}

summary=()
not_run=()
elsewheres=()
# shellcheck disable=SC1091 # os-release names the system in shell syntax
here=$(. /etc/os-release && echo "$ID $VERSION_ID")

# examples_of DOCUMENT FILE: runs the examples of FILE, named DOCUMENT in
# what it reports (each failed example a fault), adding to summary, not_run
# and elsewheres.
examples_of() {
    local document=$1 file=$2 man=0 records=$scratch/records shown_on elsewhere=
    local run=0 skipped=0 line='' reason='' only='' command='' record kind text why
    [ -f "$file" ] || {
        fault_ "$document is missing"
        return
    }
    [[ $document == *.1.in ]] && man=1
    extract "$file" "$man" >"$records" || {
        fault_ "$document: a command's last line ends in a backslash"
        return
    }
    # A record "E" ends the last example, as a new block or command ends the one before.
    echo E >>"$records"
    shown_on=$(sed -n 's/^<!-- shown on: \(.*\) -->$/\1/p' "$file")
    [ -z "$shown_on" ] || [[ ", $shown_on, " == *", $here, "* ]] || elsewhere="it shows $shown_on, and this is $here"
    [ -z "$elsewhere" ] || elsewheres+=("$document: $elsewhere")
    while IFS= read -r record; do
        kind=${record%% *}
        text=${record#? }
        if [[ $kind == [BCE] && -n $command ]]; then
            why=${reason:-$elsewhere}
            [ -n "$why" ] || [ -z "$only" ] || [ "$only" = "$here" ] || why="it shows $only, and this is $here"
            if [ -n "$why" ]; then
                skipped=$((skipped + 1))
                not_run+=("$document:$line: not run: $why")
            else
                run=$((run + 1))
                run_example "$document" "$line" "$man" "$command"
            fi
            command=''
        fi
        case $kind in
        B) line=$text reason='' only='' ;;
        N) reason=$text ;;
        S) only=$text ;;
        C) command=$text; : >"$scratch/shown" ;;
        O) printf '%s\n' "$text" >>"$scratch/shown" ;;
        esac
    done <"$records"
    [ "$run" -gt 0 ] || [ -n "$elsewhere" ] || fault_ "$document: no console example found"
    summary+=("$document: $run run, $skipped not run")
}

# The engine first, on examples made to fail: every example of the fixture
# prints other than it shows, each in one way the engine must see. It runs
# in a scratch directory of its own, so that the faults it must find are
# not the documents'.
wrong=$src/tests/fixtures/examples/wrong.md
(
    scratch=$scratch/wrong
    mkdir -p "$scratch/home"
    examples_of "${wrong#"$src/"}" "$wrong"
) 2>"$scratch/wrong.log" || {
    cat "$scratch/wrong.log"
    fail_ "${wrong#"$src/"}: its examples could not be run"
}
wanted=$(grep -c '^\$ ' "$wrong")
failures=$(grep -c "^$check: ${wrong#"$src/"}:[0-9]*: printed other than it shows: " "$scratch/wrong.log" || true)
[ "$failures" = "$wanted" ] || {
    cat "$scratch/wrong.log"
    fail_ "${wrong#"$src/"}: $failures of its $wanted wrong examples fail"
}
echo "${wrong#"$src/"}: its $wanted wrong examples fail"

# tree_state_ NAME: what the copy holds, into $scratch/NAME.paths, each
# path with its kind (and a link's target), and $scratch/NAME.sums, each
# file's hash.
tree_state_() {
    (cd "$copy" && find . -printf '%y %p %l\n' | LC_ALL=C sort >"$scratch/$1.paths" &&
        find . -type f -print0 | xargs -0 -r sha256sum | LC_ALL=C sort >"$scratch/$1.sums") ||
        fail_ "cannot list what $copy holds"
}

# left_by_ BEFORE AFTER: what differs between two states: paths made, gone,
# and files changed. Each list is made into a file first, whose failure fails.
left_by_() {
    local made gone changed tops='{ for (p in kept) if (index($0, p "/") == 1) next; kept[$0]; print }'
    # A directory made or gone stands for what it holds.
    LC_ALL=C comm -13 "$scratch/$1.paths" "$scratch/$2.paths" | cut -d ' ' -f 2 | awk "$tops" >"$scratch/made"
    LC_ALL=C comm -23 "$scratch/$1.paths" "$scratch/$2.paths" | cut -d ' ' -f 2 | awk "$tops" >"$scratch/gone"
    LC_ALL=C comm -13 "$scratch/$1.sums" "$scratch/$2.sums" | sed 's/^[0-9a-f]*  //' >"$scratch/differ"
    sed -n 's/^f \(.*\) $/\1/p' "$scratch/$1.paths" >"$scratch/files"
    grep -Fxf "$scratch/files" "$scratch/differ" >"$scratch/changed" || [ $? = 1 ] || fail_ "grep failed"
    made=$(xargs <"$scratch/made")
    gone=$(xargs <"$scratch/gone")
    changed=$(xargs <"$scratch/changed")
    printf "%s" "${made:+left: $made; }${gone:+gone: $gone; }${changed:+changed: $changed}" | sed "s/; $//"
}

exercises=doc/exercises.md
left=''
for document in "${documents[@]}"; do
    [ "$document" != "$exercises" ] || tree_state_ before-exercises
    examples_of "$document" "$src/$document"
    if [ "$document" = "$exercises" ]; then
        tree_state_ after-exercises
        left=$(left_by_ before-exercises after-exercises)
    fi
done
printf '%s\n' "${summary[@]}" ${not_run[@]+"${not_run[@]}"}
[ -z "$left" ] || fault_ "$exercises: its clean-up leaves the tree other than the exercises found it: $left"
faults_checked_
# A document whose system this is not was not checked: that is no pass.
[ "${#elsewheres[@]}" -eq 0 ] || skip_ absent "not run here: ${elsewheres[*]}"
