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

memory_ shellcheck
options=(-x -S warning)
settings="$version
$(cat .shellcheckrc)
${options[*]}"
# run_shellcheck_ SCRIPT...: shellcheck, a few scripts a process, side by side.
run_shellcheck_() {
    printf '%s\0' "$@" | xargs -0 -n 4 -P "$(nproc)" shellcheck "${options[@]}"
}

# The script with a fault goes through the same check first: it must be
# found at fault and never be remembered as clean.
lint_finding_ "$settings" run_shellcheck_ "$finding"
lint_ "$settings" run_shellcheck_ "${scripts[@]}" || fail_ "shellcheck finds fault with the scripts above"
