# SPDX-License-Identifier: MIT
# Every shell script of the tree (a file that ends in .sh or begins with a
# shell's #! line; the fixture made to have a fault aside) passes the
# linter, run from the top of the tree, whose .shellcheckrc it reads, at
# severity warning and above.
#
# A set of scripts found clean is remembered (lib-memory.sh), by a hash of
# everything the findings follow from: shellcheck's version, .shellcheckrc,
# and every script's path and text (the scripts they source are among
# them). Only that same set is not checked again.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-copies.sh"
. "$(dirname "$0")/../lib-memory.sh"

require_ shellcheck
version=$(shellcheck --version)
sed -n 's/^version: /shellcheck /p' <<<"$version"
cd "$src"
finding=tests/fixtures/shellcheck-finding.sh
tree_scripts_ sh '(ba|da)?sh' "$finding" >"$scratch/files"
mapfile -d '' -t scripts <"$scratch/files"
[ "${#scripts[@]}" -gt 0 ] || fail_ "no shell script found in $src"
echo "${#scripts[@]} scripts: ${scripts[*]}"

memory_ shellcheck
options=(-x -S warning)
# settings_ DIR: what shellcheck's findings follow from, besides the
# scripts: its version, DIR's .shellcheckrc and the options.
settings_() {
    printf '%s\n' "$version"
    cat "$1/.shellcheckrc"
    printf '%s\n' "${options[*]}"
}
settings=$(settings_ .)
# run_shellcheck_ SCRIPT...: shellcheck, a few scripts a process, side by side.
run_shellcheck_() {
    printf '%s\0' "$@" | xargs -0 -n 4 -P "$(nproc)" shellcheck "${options[@]}"
}

# The script with a fault goes through the same check first: it must be
# found at fault and never be remembered as clean.
lint_finding_ "$settings" run_shellcheck_ "$finding"
# A set found clean is linted again once .shellcheckrc changes: a script
# without a #! line, clean as .shellcheckrc says the checks are bash, is at
# fault with a .shellcheckrc that does not. In a memory of this run's own.
(
    memory=$scratch/rc-memory
    mkdir "$memory" "$scratch/rc"
    cd "$scratch/rc"
    printf '%s\n' '# A check, as .shellcheckrc reads them.' 'echo "$#"' >check.sh
    cp "$src/.shellcheckrc" .
    lint_ "$(settings_ .)" run_shellcheck_ check.sh || fail_ "a script clean under .shellcheckrc was found at fault"
    grep -v '^shell=bash$' "$src/.shellcheckrc" >.shellcheckrc
    ! lint_ "$(settings_ .)" run_shellcheck_ check.sh >"$scratch/rc.out" 2>&1 ||
        fail_ "a set found clean was not linted again when .shellcheckrc changed: $(cat "$scratch/rc.out")"
)
echo "a set found clean: linted again when .shellcheckrc changed"
lint_ "$settings" run_shellcheck_ "${scripts[@]}" || fail_ "shellcheck finds fault with the scripts above"
