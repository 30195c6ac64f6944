# SPDX-License-Identifier: MIT
# Every Python file of the tree (a file that ends in .py or begins with a
# python #! line; the fixture made to have findings aside) passes pyflakes
# and pycodestyle, at the longest line the project allows, 100 characters,
# and pycodestyle's defaults otherwise, whatever configuration this machine
# has for it.
#
# A set of files found clean is remembered (lib-memory.sh), by a hash of
# everything the findings follow from: the linters' versions and options,
# and every file's path and text. Only that same set is not checked again.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-copies.sh"
. "$(dirname "$0")/../lib-memory.sh"

require_ pyflakes3 pycodestyle
cd "$src"
finding=tests/fixtures/python-finding.py
tree_scripts_ py 'python3?' "$finding" >"$scratch/files"
mapfile -d '' -t files <"$scratch/files"
[ "${#files[@]}" -gt 0 ] || fail_ "no Python file found in $src"
echo "${#files[@]} files: ${files[*]}"

memory_ python
options=(--max-line-length=100)
# A configuration of this machine's user's is not the project's.
mkdir "$scratch/config"
settings="pyflakes3 $(pyflakes3 --version)
pycodestyle $(pycodestyle --version) ${options[*]}"
echo "$settings"
# run_linters_ FILE...: both linters on the files, each reporting every finding.
run_linters_() {
    local status=0
    pyflakes3 "$@" || status=1
    XDG_CONFIG_HOME=$scratch/config pycodestyle "${options[@]}" "$@" || status=1
    return "$status"
}

# The fixture goes through the same check first: it must be found at fault
# and never be remembered as clean.
lint_finding_ "$settings" run_linters_ "$finding"
grep -q "'os' imported but unused" "$scratch/finding" && grep -q ' E501 ' "$scratch/finding" ||
    fail_ "pyflakes or pycodestyle did not find its finding in $finding: $(cat "$scratch/finding")"
lint_ "$settings" run_linters_ "${files[@]}" || fail_ "pyflakes or pycodestyle finds fault with the files above"
