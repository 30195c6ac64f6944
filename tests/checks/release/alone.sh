# SPDX-License-Identifier: MIT
# Each archive's binary, alone in an empty root and with an empty
# environment, prints its two lines: this machine's in a chroot, another
# machine's under the emulator its build tree runs it with, given the empty
# root for the target's files rather than a cross toolchain's (-L), where a
# binary that needs a loader or a library finds none.
. "$(dirname "$0")/../lib-tree.sh"

require_made_ release
artifacts_ tar.gz >"$scratch/archives"
while read -r file t; do
    name=${file%.tar.gz}
    jail=$(mktemp -d -p "$scratch")
    tar -xzf "$release_dist/$file" -C "$jail" --strip-components=2 "$name/bin/heapchar"
    held=$(find "$jail" -mindepth 1 -printf '%P ')
    [ "$held" = 'heapchar ' ] || fail_ "$file: not the binary alone: $held"
    tree_env_ "$t"
    read -ra emulator <<<"$(suite_env_ HEAPCHAR_TEST_EMULATOR "$env_file")"
    if [ "${#emulator[@]}" -gt 0 ]; then
        require_ "${emulator[0]}"
        emulator=("$(command -v "${emulator[0]}")" -L "$jail")
        env -i "${emulator[@]}" "$jail/heapchar" >"$scratch/out" || fail_ "$file: its binary failed under ${emulator[*]}"
    else
        [ "$(id -u)" -eq 0 ] || skip_ absent "a chroot needs root"
        env -i "$(command -v chroot)" "$jail" /heapchar >"$scratch/out" || fail_ "$file: its binary failed in a chroot"
    fi
    grep -Eqx 'The ADDRESS stored in ptr is 0x[1-9a-f][0-9a-f]*' <<<"$(sed -n 1p "$scratch/out")" &&
        [ "$(sed -n 2p "$scratch/out")" = 'The VALUE stored at that address is X' ] &&
        [ "$(wc -l <"$scratch/out")" -eq 2 ] || fail_ "$file: its binary alone printed: $(cat "$scratch/out")"
    echo "$file: alone, ${emulator[*]:-in a chroot}: $(xargs <"$scratch/out")"
done <"$scratch/archives"
