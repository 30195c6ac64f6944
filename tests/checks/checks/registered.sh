# SPDX-License-Identifier: MIT
# This tree registers exactly the cases tests/checks/registered lists for a
# tree of its kind: a case once registered (say build.hardening) cannot
# silently stop being run, and a new case is one line there, which this
# check names.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-ctest.sh"

list=$src/tests/checks/registered
[ -f "$tree/tests/CTestTestfile.cmake" ] ||
    skip_ build "$tree builds no suite (a cross build, or one without GoogleTest)"
kinds='always suite'
[ "$(cache_ HEAPCHAR_FULL_CHECKS)" != ON ] || kinds+=' full'
bad=$(awk '/^#/ || !NF { next } NF != 2 || $1 !~ /^(always|full|suite)$/ { print }' "$list")
[ -z "$bad" ] || fail_ "$list: not a KIND CASE line: $bad"
awk -v kinds=" $kinds " '/^#/ || !NF { next } index(kinds, " " $1 " ") { print $2 }' "$list" >"$scratch/listed"
cases_ "$tree" "$config" >"$scratch/registered"
[ -s "$scratch/registered" ] || fail_ "ctest lists no case in $tree"
sort -o "$scratch/listed" "$scratch/listed"
sort -o "$scratch/registered" "$scratch/registered"
gone=$(comm -23 "$scratch/listed" "$scratch/registered" | xargs)
[ -z "$gone" ] || fail_ "$tree ($kinds) no longer registers $gone, which $list lists: register it again, or, if it is meant to go, remove its line"
new=$(comm -13 "$scratch/listed" "$scratch/registered")
if [ -n "$new" ]; then
    [[ " $kinds " == *" full "* ]] && kind="full (always, if every tree registers it)" || kind=always
    fail_ "$tree registers cases $list does not list: add, for each, a line
$(sed "s/^\([A-Z]\)/suite \1/; t; s/^/$kind /" <<<"$new")"
fi
echo "$tree registers the $(wc -l <"$scratch/registered") cases $list lists for a tree of kinds $kinds"
