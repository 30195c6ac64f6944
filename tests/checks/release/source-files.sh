# SPDX-License-Identifier: MIT
# packaging/source-files, of which the source archive and the checks'
# copies are made, lists in a git checkout the files git tracks or would
# track (new ones too, but not ignored ones, nor tracked ones deleted in the
# work tree), and elsewhere every file but the build trees, dist/, ci-logs/
# and .git/: tried on a small checkout made here.
. "$(dirname "$0")/../lib.sh"

require_ git
repo=$scratch/repo
mkdir -p "$repo/sub" "$repo/ignored" "$repo/build-x" "$repo/dist"
(
    cd "$repo"
    printf '/ignored/\n/build*/\n/dist/\n' >.gitignore
    echo kept >kept && echo deleted >deleted && echo kept >'sub/with blank'
    git init -q && git add . && git -c user.name=check -c user.email=check@example.invalid commit -qm fixture
    rm deleted && echo new >new && echo ignored >ignored/file && echo built >build-x/file && echo made >dist/file
) || fail_ "could not make the fixture checkout"
# listed_ DIR: what source-files lists in DIR, a line each, sorted.
listed_() {
    "$src/packaging/source-files" "$1" >"$scratch/listed" || fail_ "packaging/source-files $1 failed"
    tr '\0' '\n' <"$scratch/listed" | LC_ALL=C sort
}
listed_ "$repo" >"$scratch/got"
printf '%s\n' .gitignore kept new 'sub/with blank' | LC_ALL=C sort >"$scratch/want"
diff -u "$scratch/want" "$scratch/got" || fail_ "in a git checkout, packaging/source-files lists other files than it should (- wanted, + listed)"
echo "in a git checkout: $(xargs -d '\n' <"$scratch/got")"
rm -rf "$repo/.git"
listed_ "$repo" >"$scratch/got"
printf '%s\n' .gitignore kept new 'sub/with blank' ignored/file | LC_ALL=C sort >"$scratch/want"
diff -u "$scratch/want" "$scratch/got" || fail_ "outside git, packaging/source-files lists other files than it should (- wanted, + listed)"
echo "outside git: $(xargs -d '\n' <"$scratch/got")"
