# SPDX-License-Identifier: MIT
# Every shell script of the tree (a file that ends in .sh or begins with a
# shell's #! line; the fixture made to have a fault aside) passes the
# linter, run from the top of the tree, whose .shellcheckrc it reads, at
# severity warning and above.
#
# A set of scripts found clean is remembered, in HEAPCHAR_CACHE
# (/var/cache/heapchar) where it can be written, by a hash of everything the
# findings follow from: shellcheck's version, .shellcheckrc, and every
# script's path and text (the scripts they source are among them). Only
# that same set is not checked again.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-copies.sh"

require_ shellcheck
version=$(shellcheck --version)
sed -n 's/^version: /shellcheck /p' <<<"$version"
cd "$src"
finding=tests/fixtures/shellcheck-finding.sh
tree_files_ >"$scratch/files"
scripts=()
while IFS= read -r -d '' f; do
    case $f in
    "$finding") ;;
    *.sh) scripts+=("$f") ;;
    *) [[ $(head -n 1 "$f") =~ ^#!(/usr)?/bin/(env\ )?(ba|da)?sh( |$) ]] && scripts+=("$f") || true ;;
    esac
done <"$scratch/files"
[ "${#scripts[@]}" -gt 0 ] || fail_ "no shell script found in $src"
echo "${#scripts[@]} scripts: ${scripts[*]}"

cache=${HEAPCHAR_CACHE:-/var/cache/heapchar}/shellcheck
mkdir -p "$cache" 2>/dev/null && [ -w "$cache" ] || cache=
# key_ SCRIPT...: the hash of what shellcheck's findings in the scripts follow from.
key_() {
    local f
    {
        printf '%s\0' "$version"
        cat .shellcheckrc
        for f in "$@"; do
            printf '\0%s\0' "$f"
            cat "$f"
        done
    } | sha256sum | cut -d' ' -f1
}
# lint_ SCRIPT...: succeeds if shellcheck finds nothing in the scripts, as
# found before or now, and remembers a clean set.
lint_() {
    local key=
    [ -z "$cache" ] || key=$(key_ "$@")
    if [ -n "$key" ] && [ -e "$cache/$key" ]; then
        echo "clean, as found before ($cache/$key)"
        return
    fi
    printf '%s\0' "$@" | xargs -0 -n 4 -P "$(nproc)" shellcheck -x -S warning || return 1
    [ -z "$key" ] || touch "$cache/$key"
}

# The script with a fault goes through the same check first: it must be
# found at fault and never be remembered as clean.
if [ -n "$cache" ] && [ -e "$cache/$(key_ "$finding")" ]; then
    fail_ "$cache holds $finding, which has a fault, as clean: the cache is wrong; empty it"
fi
if lint_ "$finding" >"$scratch/finding" 2>&1 || { [ -n "$cache" ] && [ -e "$cache/$(key_ "$finding")" ]; }; then
    cat "$scratch/finding"
    fail_ "$finding, which has a fault, was taken for clean or remembered as clean"
fi
echo "$finding: a fault, as it must have, not remembered"

lint_ "${scripts[@]}" || fail_ "shellcheck finds fault with the scripts above"
