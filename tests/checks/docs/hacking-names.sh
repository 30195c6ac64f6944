# SPDX-License-Identifier: MIT
# Every case HACKING.md names is one this tree registers: a case of the suite
# as `Suite.Case` or `Suite.*`, a check as `label.name`, where this tree
# registers checks of that label (a tree without the full checks has only
# some); and its table of labels has a row for every label this tree
# registers, so that what HACKING.md says of them cannot go stale. A tree
# without GoogleTest has no suite to name: the check skips, as the suite
# fails, saying to install it.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-ctest.sh"

registered=$(cases_ "$tree" "$config")
[ -n "$registered" ] || fail_ "ctest lists no case in $tree"
# A tree without GoogleTest registers, in the suite's place, a case that
# fails saying so: its cases cannot be named, for the suite's own reason.
if grep -qx 'GoogleTest\.Missing' <<<"$registered"; then
    ctest --test-dir "$tree" -N -V ${config:+-C "$config"} -R '^GoogleTest\.Missing$' >"$scratch/missing"
    why=$(sed -n 's/.*Test command: .*"heapchar: \(.*\)"$/\1/p' "$scratch/missing")
    [ -n "$why" ] || fail_ "$tree registers GoogleTest.Missing, whose command says no reason"
    skip_ machine "$why"
fi
[ -n "$(cases_ "$tree" "$config" '' -L '^suite$')" ] ||
    skip_ build "$tree builds no suite (a cross build)"
labels=$(labels_ "$tree" "$config")
named=$(grep -o '`\([A-Z][A-Za-z]*\.\([A-Z][A-Za-z]*\|\*\)\|[a-z][a-z-]*\.[a-z0-9][a-z0-9-]*\)`' "$src/HACKING.md" | tr -d '`' | sort -u)
[ -n "$named" ] || fail_ "HACKING.md names no case"
checked=0
for name in $named; do
    # A check's label is one ctest knows; other dotted words (main.cpp) are not cases.
    if [[ $name == [a-z]* ]]; then
        grep -qx "${name%%.*}" <<<"$labels" || continue
    fi
    pattern="^${name//\*/.*}\$"
    pattern=${pattern//./\\.}
    pattern=${pattern//\\.\\.\*/\\..*}
    grep -q "$pattern" <<<"$registered" || fault_ "HACKING.md names $name, which $tree does not register"
    checked=$((checked + 1))
done
for label in $labels; do
    grep -qF "| \`$label\` |" "$src/HACKING.md" || fault_ "HACKING.md's table of labels has no row for $label"
done
faults_checked_
echo "HACKING.md names $checked cases this tree registers, and has a row for each of its labels"
