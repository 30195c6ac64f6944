# SPDX-License-Identifier: MIT
# In a git checkout with files not committed, a new one and a changed one,
# packaging/release refuses to make a release, naming both, and writes no
# dist/: tried in a clone of the source tree's last commit, with the
# packaging of the source tree as it stands committed there.
. "$(dirname "$0")/../lib.sh"

require_ git
[ "$(git -C "$src" rev-parse --show-toplevel 2>/dev/null)" = "$src" ] ||
    skip_ build "the source tree is not the top of a git checkout"
clone=$scratch/clone
git clone -q "$src" "$clone" || fail_ "could not clone $src"
cp -r "$src/packaging/." "$clone/packaging/"
git -C "$clone" add packaging &&
    git -C "$clone" -c user.name=check -c user.email=check@example.invalid commit -qm packaging --allow-empty ||
    fail_ "could not commit the packaging in the clone"
echo x >"$clone/stray-file"
echo '# changed' >>"$clone/main.cpp"
if (cd "$clone" && packaging/release) >"$scratch/log" 2>&1; then
    fail_ "a release went ahead in a checkout with files not committed"
fi
cat "$scratch/log"
grep -q 'stray-file' "$scratch/log" && grep -q 'main\.cpp' "$scratch/log" ||
    fail_ "the refusal does not name both files not committed, stray-file and main.cpp"
[ ! -e "$clone/dist" ] || fail_ "the refused release wrote $clone/dist"
