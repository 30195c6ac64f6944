# SPDX-License-Identifier: MIT
# The Debian package's dependencies follow from tests/needs, the one owner
# of what anything needs: its build dependencies marked <!nocheck>, and the
# suite autopkgtest's Depends, are the packages of the suite's needs; the
# watch autopkgtest's Depends and the binary package's Recommends are those
# of the watch's, gdb and g++. A need added to the table and left out of
# the package fails here, naming it.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-packages.sh"

d=$src/packaging/debian
# A Debian build root cannot run locale-gen: locales-all carries every
# locale, compiled.
needs_ package suite | grep -vx -- - | sed 's/^locales$/locales-all/' | LC_ALL=C sort -u >"$scratch/suite"
# build-essential, which Build-Depends never names (Policy 4.2), brings binutils.
grep -vx binutils "$scratch/suite" >"$scratch/build-nocheck"
sed -n '/^Build-Depends:/,/^[^ ]/{/<!nocheck>/p}' "$d/control" | sed 's/[[(<].*//; s/^ *//; s/ *$//' |
    LC_ALL=C sort -u >"$scratch/control-nocheck"
faults=()
if ! diff -u "$scratch/build-nocheck" "$scratch/control-nocheck" >"$scratch/diff"; then
    faults+=("debian/control's <!nocheck> Build-Depends are not the packages of the suite's needs (- needed, + named):
$(tail -n +3 "$scratch/diff")")
fi
# The suite autopkgtest builds the suite as the README's build line does,
# with dpkg-buildflags (dpkg-dev), beside the installed package (@).
{ cat "$scratch/suite" && needs_ package build && echo dpkg-dev && echo @; } | LC_ALL=C sort -u >"$scratch/suite-test"
control_field_ "$d/tests/control" Depends suite >"$scratch/got"
if ! diff -u "$scratch/suite-test" "$scratch/got" >"$scratch/diff"; then
    faults+=("debian/tests/control's suite Depends are not the suite's needs (- needed, + named):
$(tail -n +3 "$scratch/diff")")
fi
# The watch needs gdb and a compiler.
needs_rows_ | awk -F '\037' '$1 == "gdb" || $1 == "g++" { print $2 }' | LC_ALL=C sort -u >"$scratch/watch"
[ "$(wc -l <"$scratch/watch")" -eq 2 ] || fail_ "tests/needs has no rows for gdb and g++"
{ cat "$scratch/watch" && echo @; } | LC_ALL=C sort >"$scratch/watch-test"
control_field_ "$d/tests/control" Depends watch >"$scratch/got"
diff -u "$scratch/watch-test" "$scratch/got" >"$scratch/diff" ||
    faults+=("debian/tests/control's watch Depends are not the watch's needs (- needed, + named):
$(tail -n +3 "$scratch/diff")")
control_field_ "$d/control" Recommends >"$scratch/got"
diff -u "$scratch/watch" "$scratch/got" >"$scratch/diff" ||
    faults+=("debian/control's Recommends are not the watch's needs (- needed, + named):
$(tail -n +3 "$scratch/diff")")
[ "${#faults[@]}" -eq 0 ] || fail_ "$(printf '%s\n' "${faults[@]}")"
echo "Build-Depends <!nocheck>: $(xargs <"$scratch/control-nocheck")"
echo "suite test Depends: $(xargs <"$scratch/suite-test")"
echo "watch test Depends, and Recommends: $(xargs <"$scratch/watch")"
