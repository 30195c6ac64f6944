# SPDX-License-Identifier: MIT
# Every shell script of the tree (a file that ends in .sh or begins with a
# shell's #! line) passes shellcheck, run from the top of the tree, whose
# .shellcheckrc it reads, at severity warning and above.
. "$(dirname "$0")/../lib.sh"

require_ shellcheck
shellcheck --version | sed -n 's/^version: /shellcheck /p'
cd "$src"
tree_files_ >"$scratch/files"
scripts=()
while IFS= read -r -d '' f; do
    case $f in
    *.sh) scripts+=("$f") ;;
    *) [[ $(head -n 1 "$f") =~ ^#!(/usr)?/bin/(env\ )?(ba|da)?sh( |$) ]] && scripts+=("$f") || true ;;
    esac
done <"$scratch/files"
[ "${#scripts[@]}" -gt 0 ] || fail_ "no shell script found in $src"
echo "${#scripts[@]} scripts: ${scripts[*]}"
printf '%s\0' "${scripts[@]}" | xargs -0 -n 4 -P "$(nproc)" shellcheck -x -S warning ||
    fail_ "shellcheck finds fault with the scripts above"
