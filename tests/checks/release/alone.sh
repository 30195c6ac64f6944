# SPDX-License-Identifier: MIT
# Each archive's binary runs alone, whatever this machine has installed: it
# names no program interpreter and no library (readelf), and, alone in an
# empty root with an empty environment, prints its two lines: this
# machine's in a chroot; another machine's under the emulator its build tree
# runs it with, itself chrooted into a root that holds the binary and only
# the emulator's own files, since an emulator given a root for the target's
# files (-L) looks for what it does not find there on this machine (where
# libc6:arm64, say, puts an arm64 loader), which would hide a dynamic binary.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-suite.sh"
. "$(dirname "$0")/../lib-release.sh"

require_made_ release
require_ readelf
[ "$(id -u)" -eq 0 ] || skip_ absent "a chroot needs root"
artifacts_ tar.gz >"$scratch/archives"

# own_files_ PROGRAM ROOT: copies PROGRAM, and the loader and libraries it
# is linked with on this machine, into ROOT at their own paths.
own_files_() {
    local file
    mkdir -p "$2/${1%/*}"
    cp -L "$1" "$2$1"
    if readelf -l -W "$1" | grep -q 'Requesting program interpreter'; then
        ldd "$1" >"$scratch/ldd" || fail_ "ldd cannot list the libraries of $1"
        sed -n 's/^[[:space:]]*\([^ ]* => \)\{0,1\}\(\/[^ ]*\) (0x[0-9a-f]*)$/\2/p' "$scratch/ldd" >"$scratch/own"
        [ -s "$scratch/own" ] || fail_ "ldd lists no loader for $1: $(cat "$scratch/ldd")"
        while IFS= read -r file; do
            mkdir -p "$2/${file%/*}"
            cp -L "$file" "$2$file"
        done <"$scratch/own"
    fi
}

while read -r file t; do
    name=${file%.tar.gz}
    jail=$(mktemp -d -p "$scratch")
    tar -xzf "$release_dist/$file" -C "$jail" --strip-components=2 "$name/bin/heapchar"
    held=$(find "$jail" -mindepth 1 -printf '%P ')
    [ "$held" = 'heapchar ' ] || fail_ "$file: not the binary alone: $held"
    readelf -l -d -W "$jail/heapchar" >"$scratch/elf" || fail_ "$file: readelf cannot read its binary"
    interpreter=$(sed -n 's/.*\[Requesting program interpreter: \(.*\)\]$/\1/p' "$scratch/elf")
    [ -z "$interpreter" ] || fail_ "$file: its binary asks for a program interpreter, $interpreter"
    needed=$(sed -n 's/.*(NEEDED).*Shared library: \[\(.*\)\]$/\1/p' "$scratch/elf" | xargs)
    [ -z "$needed" ] || fail_ "$file: its binary needs libraries: $needed"
    tree_env_ "$t"
    read -ra emulator <<<"$(suite_env_ HEAPCHAR_TEST_EMULATOR "$env_file")"
    if [ "${#emulator[@]}" -gt 0 ]; then
        require_ "${emulator[0]}"
        emulator=("$(command -v "${emulator[0]}")" -L /)
        own_files_ "${emulator[0]}" "$jail"
        how="under ${emulator[*]}, chrooted with the emulator's own files"
    else
        how="in a chroot"
    fi
    env -i "$(command -v chroot)" "$jail" "${emulator[@]}" /heapchar >"$scratch/out" 2>"$scratch/err" ||
        fail_ "$file: its binary failed $how: $(cat "$scratch/err")"
    grep -Eqx 'The ADDRESS stored in ptr is 0x[1-9a-f][0-9a-f]*' <<<"$(sed -n 1p "$scratch/out")" &&
        [ "$(sed -n 2p "$scratch/out")" = 'The VALUE stored at that address is X' ] &&
        [ "$(wc -l <"$scratch/out")" -eq 2 ] || fail_ "$file: its binary alone printed: $(cat "$scratch/out")"
    echo "$file: no interpreter, no library; alone, $how: $(xargs <"$scratch/out")"
done <"$scratch/archives"
