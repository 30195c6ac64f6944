# SPDX-License-Identifier: MIT
# tests/needs, the one list of what the build, the suite and the checks
# need, is whole, and the README's install lines install exactly the
# packages of the needs its commands meet: its build line's, and its test
# line's (the suite's, and those of the checks every tree registers); and
# packaging/README.md's, those of the needs packaging/release names.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-readme.sh"

bad=$(awk '/^#/ || !NF { next }
    NF < 5 { print "not a whole row: " $0; next }
    $3 !~ /^(build|suite|readme|full|host)(:[a-z0-9_]+)?$/ { print "no such FOR: " $0 }
    $4 != "-" && $4 !~ /^((foreign|static|sanitized),)*(foreign|static|sanitized)$/ { print "no such NOT-ON: " $0 }
    seen[$1]++ { print "named twice: " $1 }' "$needs_file")
while IFS= read -r row; do
    [ -z "$row" ] || fault_ "$needs_file: $row"
done <<<"$bad"

# packages_ FOR...: the packages of the needs for any of FOR, sorted, once each.
packages_() {
    local f
    for f in "$@"; do needs_ package "$f"; done | grep -vx -- - | sort -u
}

# installed_by_ SECTION [FILE]: the packages the install line under
# '## SECTION' of the README (or FILE) installs; a fault, and status 1,
# where there is not one.
installed_by_() {
    local line
    line=$(plain_lines_ "${2:-$src/README.md}" "$1" '.*apt-get install ')
    [ "$(grep -c 'apt-get install' <<<"$line")" -eq 1 ] || {
        fault_ "not one apt-get install line in ${2:-the README}'s '## $1'"
        return 1
    }
    sed 's/.*apt-get install -y //; s/ *&&.*//' <<<"$line" | tr ' ' '\n' | grep . | sort -u
}

# same_ SECTION FOR...: the README's line under SECTION installs the packages of FOR.
same_() {
    local section=$1 want got
    shift
    want=$(packages_ "$@")
    got=$(installed_by_ "$section") || return 0
    [ "$want" = "$got" ] || fault_ "the README's install line under '## $section' differs from $needs_file:
only in the README: $(comm -13 <(echo "$want") <(echo "$got") | xargs)
only in $needs_file: $(comm -23 <(echo "$want") <(echo "$got") | xargs)
the line should be: apt-get update && apt-get install -y $(echo "$want" | xargs)"
    echo "README '## $section': $(echo "$got" | xargs)"
}

same_ 'Build and run' build
same_ Test build suite readme

# packaging/README.md's install line installs the packages of the needs
# packaging/release names.
named=$(sed -n 's/^#   needs: //p' "$src/packaging/release")
[ -n "$named" ] || fail_ "packaging/release names no needs"
rows=$(needs_rows_)
want=$(for need in $named; do
    package=$(awk -F '\037' -v n="$need" '$1 == n { print $2 }' <<<"$rows")
    [ -n "$package" ] || fault_ "packaging/release needs $need, which $needs_file has no row for"
    [ "$package" = - ] || [ -z "$package" ] || echo "$package"
done | sort -u)
if got=$(installed_by_ "" "$src/packaging/README.md"); then
    [ "$want" = "$got" ] || fault_ "packaging/README.md's install line differs from what packaging/release needs:
the line should be: apt-get update && apt-get install -y $(echo "$want" | xargs)"
    echo "packaging/README.md: $(echo "$got" | xargs)"
fi
faults_checked_
