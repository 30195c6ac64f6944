# SPDX-License-Identifier: MIT
# Every copy of a text the user sees is the program's own: the two output
# labels, the messages and the exit statuses as main.cpp writes them, the
# version and its date as CMakeLists.txt names them. Every document that
# quotes one (the man page, the README's prose and tables, doc/, NEWS, the
# changelog, packaging/README.md, HACKING.md) quotes it as it is, and the
# man page and the README name each.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-texts.sh"

# Each read into a variable first, so that a failure of the helper ends the check.
found=$(program_labels_)
mapfile -t labels <<<"$found"
found=$(program_messages_)
mapfile -t messages <<<"$found"
success=$(program_status_ success)
failure=$(program_status_ failure)
version=$(project_ VERSION)
date=$(project_ DATE)
[ "${#labels[@]}" = 2 ] || fail_ "main.cpp: not two output labels found: ${labels[*]}"
[ "${#messages[@]}" -ge 2 ] || fail_ "main.cpp: no messages found in its report() calls"
[ -n "$success" ] && [ -n "$failure" ] && [ "$success" != "$failure" ] ||
    fail_ "main.cpp: no success and failure status found (${success:-none}, ${failure:-none})"
[ -n "$version" ] && [ -n "$date" ] || fail_ "CMakeLists.txt names no project VERSION or HEAPCHAR_DATE"

documents=(README.md heapchar.1.in NEWS packaging/changelog packaging/README.md HACKING.md)
for f in "$src"/doc/*.md; do documents+=("${f#"$src/"}"); done
mkdir -p "$scratch/text"
# text_ DOC: the document's text, the man page's without its markup.
text_() {
    local file=$scratch/text/${1//\//_}
    if [[ $1 == *.1.in ]]; then
        sed -e 's/^\.[A-Z][A-Z]* //' -e 's/"//g' -e 's/\\f[BIPR]//g' -e 's/\\([lr]q//g' -e 's/\\-/-/g' \
            -e 's/\\&//g' -e 's/  */ /g' "$src/$1" >"$file"
    else
        # A numbered listing (cat -n main.cpp) is main.cpp's own lines,
        # which docs.examples holds to it: its comments quote no message.
        sed '/^ *[0-9][0-9]*	/d' "$src/$1" >"$file"
    fi
    printf '%s\n' "$file"
}

# Every missing document named; the rest reads them all.
for doc in "${documents[@]}"; do
    [ -f "$src/$doc" ] || fault_ "$doc is missing"
done
faults_checked_

for doc in "${documents[@]}"; do
    text=$(text_ "$doc")
    # Each "heapchar: ..." is a message the program writes: its WHAT, and
    # after it a cause where the program gives one and none where it does
    # not. HACKING.md's pattern of every message is no message.
    grep -o 'heapchar: [a-z][^`"]*' "$text" | grep -v '^heapchar: what: cause' >"$scratch/quoted" || true
    while IFS= read -r quoted; do
        rest=${quoted#heapchar: }
        known=
        for m in "${messages[@]}"; do
            what=${m%: CAUSE}
            [[ $rest == "$what"* ]] || continue
            after=${rest#"$what"}
            if [[ $m == *': CAUSE' ]]; then
                [[ $after == ': '[A-Za-z]* ]] && known=1
            else
                [[ $after != :* && $after != [a-z]* ]] && known=1
            fi
        done
        [ -n "$known" ] || fault_ "$doc: quotes a message the program does not write: $quoted"
    done <"$scratch/quoted"
    # Each "The WORD stored ... is" is one of the program's labels.
    grep -o 'The [A-Z][A-Z]* stored [a-z ]* is' "$text" >"$scratch/quoted" || true
    while IFS= read -r quoted; do
        grep -qxF -- "$quoted" <<<"$(printf '%s\n' "${labels[@]}")" ||
            fault_ "$doc: quotes a label the program does not print: $quoted"
    done <"$scratch/quoted"
    # A status named is the program's, the dynamic loader's (127) or a
    # shell's for a signal (above 128).
    grep -o 'status [0-9][0-9]*' "$text" | sed 's/status //' >"$scratch/quoted" || true
    while IFS= read -r n; do
        [ "$n" = "$success" ] || [ "$n" = "$failure" ] || [ "$n" = 127 ] || [ "$n" -gt 128 ] ||
            fault_ "$doc: names status $n, which the program never exits with (it exits $success or $failure)"
    done <"$scratch/quoted"
    # No document but NEWS and the changelog names this version: the others
    # say VERSION, or are made from CMakeLists.txt (the man page).
    case $doc in
    NEWS | packaging/changelog) ;;
    *) ! grep -qF "$version" "$text" || fault_ "$doc: names version $version, which only CMakeLists.txt, NEWS and the changelog write" ;;
    esac
done

# The man page and the README name every message and label, and their
# tables of statuses are the program's.
man=$(text_ heapchar.1.in)
readme=$(text_ README.md)
for m in "${messages[@]}"; do
    for doc in "$man" "$readme"; do
        grep -qF "heapchar: ${m%: CAUSE}" "$doc" || fault_ "${doc##*/}: does not name the message heapchar: $m"
    done
done
for l in "${labels[@]}"; do
    grep -qF "$l" "$man" || fault_ "the man page does not show the label $l"
done
man_statuses=$(sed -n '/^\.SH "EXIT STATUS"/,/^\.SH /p' "$src/heapchar.1.in" | sed -n 's/^\.B \([0-9][0-9]*\)$/\1/p' | xargs)
[ "$man_statuses" = "$success $failure" ] ||
    fault_ "the man page's EXIT STATUS lists ${man_statuses:-none}, and the program exits $success or $failure"
readme_statuses=$(sed -n '/^## Exit status$/,/^## /p' "$src/README.md" | sed -n 's/^| \([0-9][0-9]*\) |.*/\1/p' | xargs)
[ "$readme_statuses" = "$success $failure" ] ||
    fault_ "the README's table of exit statuses lists ${readme_statuses:-none}, and the program exits $success or $failure"

# The version and its date: NEWS's first entry and the changelog's name
# them; the man page is made from CMakeLists.txt's.
news=$(grep -m 1 '^[0-9][0-9.]* (' "$src/NEWS" || true)
[ "$news" = "$version ($date)" ] || fault_ "NEWS begins with ${news:-no version}, not $version ($date)"
top=$(head -n 1 "$src/packaging/changelog")
[[ $top == "heapchar ($version) "* ]] || fault_ "packaging/changelog begins with $top, not version $version"
signed=$(sed -n '0,/^ -- /s/^ -- .*>  //p' "$src/packaging/changelog")
[ -n "$signed" ] && [ "$(date -u -d "$signed" +%F)" = "$date" ] ||
    fault_ "packaging/changelog's first entry is dated ${signed:-nowhere}, not $date"
grep -q '@PROJECT_VERSION@' "$src/heapchar.1.in" && grep -q '@HEAPCHAR_DATE@' "$src/heapchar.1.in" ||
    fault_ "heapchar.1.in does not take its version and date from CMakeLists.txt"

faults_checked_
echo "${#documents[@]} documents quote main.cpp's texts (${messages[*]}; statuses $success and $failure) and version $version ($date) as they are"
