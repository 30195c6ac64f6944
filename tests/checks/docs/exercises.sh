# SPDX-License-Identifier: MIT
# What the documents say of doc/exercises.md holds: the number of exercises
# that it and the README give in words is the number its numbered sections
# hold, numbered 1 to N in order, and every exercise the documents name by
# number is one of them; and the tool versions its opening names for the
# system it was shown on are this system's, where this is one of them (the
# examples under each command are what those versions printed).
. "$(dirname "$0")/../lib.sh"

cd "$src"
exercises=doc/exercises.md
[ -f "$exercises" ] || fail_ "$exercises is missing"
sed -n 's/^## \([0-9][0-9]*\)\. .*/\1/p' "$exercises" >"$scratch/numbers"
count=$(wc -l <"$scratch/numbers")
[ "$count" -gt 0 ] || fail_ "$exercises has no numbered exercise (## N. TITLE)"
seq "$count" | cmp -s - "$scratch/numbers" ||
    fault_ "$exercises numbers its exercises $(xargs <"$scratch/numbers"), not 1 to $count in order"

# The count in words, where a document gives it as "N things to try".
words=(zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen
    sixteen seventeen eighteen nineteen twenty)
[ "$count" -lt "${#words[@]}" ] || fail_ "$count exercises: this check knows the numbers' words up to ${#words[@]}"
for document in README.md "$exercises"; do
    grep -o -i '\b[a-z]* things to try' "$document" >"$scratch/said" ||
        fault_ "$document does not say how many exercises there are (N things to try)"
    while read -r word _; do
        word=${word,,}
        [ "$word" = "${words[count]}" ] || fault_ "$document says $word things to try, and $exercises has $count exercises"
    done <"$scratch/said"
done
# What held, said once every fault is named.
held=("README.md and $exercises say ${words[count]} things to try, as $exercises has $count")

# Every exercise named by number: "exercise 5", "exercises 6 to 8", "exercises 3, 6, 7 and 8".
documents=(README.md HACKING.md NEWS heapchar.1.in packaging/README.md doc/*.md)
grep -o -i -E '\bexercises? [0-9]+((,| and| to|,? or) [0-9]+)*' "${documents[@]}" >"$scratch/named" || true
while IFS=: read -r document named; do
    for n in $(grep -o '[0-9][0-9]*' <<<"$named"); do
        [ "$n" -ge 1 ] && [ "$n" -le "$count" ] || fault_ "$document names $named, and $exercises has exercises 1 to $count"
    done
done <"$scratch/named"
held+=("$(wc -l <"$scratch/named") mentions of exercises by number name exercises 1 to $count")

# The versions the opening names for each system the examples were shown on:
# "Debian 12 on x86-64, GCC 12, glibc 2.36, valgrind 3.19, gdb 13" and
# "Debian 13 (GCC 14, glibc 2.41, valgrind 3.24, gdb 16)".
opening=$(sed -n '/^## /q;p' "$exercises" | tr '\n' ' ')
shown_on=$(sed -n 's/^<!-- shown on: \(.*\) -->$/\1/p' "$exercises")
[ -n "$shown_on" ] || fault_ "$exercises does not say which systems its examples were shown on (<!-- shown on: ... -->)"
grep -oE 'Debian [0-9]+( on [a-z0-9-]+)?,? \(?GCC [0-9]+, glibc [0-9.]+[0-9], valgrind [0-9.]+[0-9], gdb [0-9]+' <<<"$opening" >"$scratch/versions" ||
    fault_ "$exercises's opening names no system's versions (Debian N, GCC N, glibc N.N, valgrind N.N, gdb N)"
IFS=, read -ra systems <<<"$shown_on"
for system in "${systems[@]}"; do
    system=${system# }
    if [[ $system != 'debian '* ]]; then
        fault_ "$exercises is shown on $system, whose versions this check cannot read"
    elif ! grep -q "^Debian ${system#debian }[ ,]" "$scratch/versions"; then
        fault_ "$exercises is shown on $system, and its opening names no versions for it"
    fi
done

# shellcheck disable=SC1091 # os-release names the system in shell syntax
here=$(. /etc/os-release && echo "$ID $VERSION_ID")
shown=$(grep "^Debian ${here#debian }[ ,]" "$scratch/versions" || true)
machine=$(sed -n 's/^Debian [0-9]* on \([a-z0-9-]*\),.*/\1/p' <<<"$shown")
unshown=
if [[ $here != 'debian '* || -z $shown ]]; then
    unshown="$exercises was shown on $shown_on, and this is $here"
elif [ -n "$machine" ] && [ "${machine//-/_}" != "$(uname -m)" ]; then
    unshown="$exercises was shown on $here on $machine, and this is $(uname -m)"
fi
if [ -z "$unshown" ]; then
    require_ g++ valgrind gdb
    # The major version of GCC and gdb, major.minor of glibc and valgrind, as the opening writes them.
    gcc=$(g++ -dumpversion)
    glibc=$(getconf GNU_LIBC_VERSION)
    valgrind=$(valgrind --version)
    gdb=$(gdb --version)
    gdb=$(sed -n '1s/.* \([0-9][0-9]*\)\.[0-9.]*$/\1/p' <<<"$gdb")
    actual="GCC ${gcc%%.*}, glibc ${glibc#glibc }, valgrind $(sed 's/^valgrind-\([0-9]*\.[0-9]*\).*/\1/' <<<"$valgrind"), gdb $gdb"
    [ "${shown#*GCC }" = "${actual#GCC }" ] ||
        fault_ "$exercises's opening says $here has GCC ${shown#*GCC }, and this one has $actual"
    held+=("$exercises's opening names this system's versions: $shown")
fi
faults_checked_
printf '%s\n' "${held[@]}"
[ -z "$unshown" ] || skip_ absent "$unshown"
