# SPDX-License-Identifier: MIT
# Every case HACKING.md names, as `Suite.Case` or `Suite.*`, is one this
# tree registers, so that the table of what each case needs cannot go stale.
. "$(dirname "$0")/lib.sh"

list() { ctest --test-dir "$tree" -N ${config:+-C "$config"} "$@" | sed -n 's/^ *Test *#[0-9]*: //p'; }
registered=$(list)
[ -n "$registered" ] || fail_ "ctest lists no case in $tree"
# A cross tree's suite is a native tree's, run as one case under the emulator.
[ -n "$(list -L '^suite$' -E '^suite\.emulated$')" ] ||
    skip_ build "$tree runs no suite of its own, only a native tree's under an emulator"
named=$(grep -o '`[A-Z][A-Za-z]*\.\([A-Z][A-Za-z]*\|\*\)`' "$src/HACKING.md" | tr -d '`' | sort -u)
[ -n "$named" ] || fail_ "HACKING.md names no case"
for name in $named; do
    pattern="^${name//\*/.*}\$"
    pattern=${pattern//./\\.}
    pattern=${pattern//\\.\\.\*/\\..*}
    grep -q "$pattern" <<<"$registered" || fail_ "HACKING.md names $name, which $tree does not register"
done
