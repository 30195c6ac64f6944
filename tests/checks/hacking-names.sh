# SPDX-License-Identifier: MIT
# Every case HACKING.md names, as `Suite.Case` or `Suite.*`, is one this
# tree registers, so that the table of what each case needs cannot go stale.
. "$(dirname "$0")/lib.sh"

registered=$(ctest --test-dir "$tree" -N ${config:+-C "$config"} | sed -n 's/^ *Test *#[0-9]*: //p')
[ -n "$registered" ] || fail_ "ctest lists no case in $tree"
named=$(grep -o '`[A-Z][A-Za-z]*\.\([A-Z][A-Za-z]*\|\*\)`' "$src/HACKING.md" | tr -d '`' | sort -u)
[ -n "$named" ] || fail_ "HACKING.md names no case"
for name in $named; do
    pattern="^${name//\*/.*}\$"
    pattern=${pattern//./\\.}
    pattern=${pattern//\\.\\.\*/\\..*}
    grep -q "$pattern" <<<"$registered" || fail_ "HACKING.md names $name, which $tree does not register"
done
