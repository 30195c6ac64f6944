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
# make and build their edited copies there.
. "$(dirname "$0")/lib-tree.sh"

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
    mapfile -t actual < <(sed 's/[[:space:]]*$//' "$1")
    mapfile -t shown < <(sed 's/[[:space:]]*$//' "$2")
    local a=0 s=0 skipping=0 re tokens i ok
    while [ "$s" -lt "${#shown[@]}" ]; do
        if [ "${shown[s]}" = ... ]; then
            skipping=1
            s=$((s + 1))
            continue
        fi
        re=$(line_pattern "${shown[s]}")
        mapfile -t tokens < <(grep -o '0x[0-9a-fA-F]\+' <<<"${shown[s]}" || true)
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

failures=0
summary=()
not_run=()
for document in "${documents[@]}"; do
    [ -f "$src/$document" ] || fail_ "$document is missing"
    man=0
    [[ $document == *.1.in ]] && man=1
    records=$scratch/records
    extract "$src/$document" "$man" >"$records" || fail_ "$document: a command's last line ends in a backslash"
    run=0 skipped=0 line='' reason='' only='' command=''
    # shellcheck disable=SC1091 # os-release names the system in shell syntax
    here=$(. /etc/os-release && echo "$ID $VERSION_ID")
    shown_on=$(sed -n 's/^<!-- shown on: \(.*\) -->$/\1/p' "$src/$document")
    elsewhere=
    [ -z "$shown_on" ] || [[ ", $shown_on, " == *", $here, "* ]] || elsewhere="it shows $shown_on, and this is $here"
    exec 3<"$records"
    finish() {
        [ -n "$command" ] || return 0
        if [ -n "$reason$elsewhere" ] || { [ -n "$only" ] && [ "$only" != "$here" ]; }; then
            skipped=$((skipped + 1))
            not_run+=("$document:$line: not run: ${reason:-${elsewhere:-it shows $only, and this is $here}}")
        else
            run=$((run + 1))
            local dir=$copy path=$PATH
            [ "$man" = 1 ] && path=$scratch/bin:$PATH
            (cd "$dir" && env -i PATH="$path" HOME="$scratch/home" LANG=C.UTF-8 TMPDIR="$scratch" \
                bash -c "${command//$'\037'/$'\n'}" >"$scratch/actual" 2>&1) || true
            if ! matches "$scratch/actual" "$scratch/shown"; then
                failures=$((failures + 1))
                printf '%s:%s: $ %s\nshown:\n%s\nprinted:\n%s\n\n' "$document" "$line" "${command//$'\037'/$'\n'}" \
                    "$(cat "$scratch/shown")" "$(cat "$scratch/actual")" >&2
            fi
        fi
        command=''
    }
    while IFS= read -r record <&3; do
        kind=${record%% *}
        text=${record#? }
        case $kind in
        B) finish; line=$text reason='' only='' ;;
        N) reason=$text ;;
        S) only=$text ;;
        C) finish; command=$text; : >"$scratch/shown" ;;
        O) printf '%s\n' "$text" >>"$scratch/shown" ;;
        esac
    done
    finish
    exec 3<&-
    [ "$run" -gt 0 ] || [ -n "$elsewhere" ] || fail_ "$document: no console example found"
    summary+=("$document: $run run, $skipped not run")
done
printf '%s\n' "${summary[@]}" ${not_run[@]+"${not_run[@]}"}
[ "$failures" -eq 0 ] || fail_ "$failures example(s) printed other than the documents show"
