# SPDX-License-Identifier: MIT
# tools/watch on the machines it claims besides this x86-64 one. arm64: its
# ledger of malloc and free (watchlib/ledger.py, which reads each call's
# arguments and return value from that machine's registers) keeps the books
# of a static aarch64 program run under qemu-aarch64, which gdb-multiarch
# reaches through the emulator's gdb stub: every block at the address the
# program printed, with its size, what made it and what freed it, and on
# which line. (The whole watch cannot run there: qemu's stub shows gdb no
# mappings of the emulated process, and no /proc of its own, which the heap's
# walk and the targets of pointers read.) i386: a whole run of a program
# compiled for it (static, by Debian's i686 cross compiler, so that it needs
# no i386 library here) and run natively, whose words are 4 bytes: its
# chunk's header, room, link and key as that machine's. Every wrong fact is reported, then it fails.
. "$(dirname "$0")/../lib.sh"

[ "$(uname -m)" = x86_64 ] || skip_ absent "the other machines are reached from an x86-64 one, and this is $(uname -m)"
require_ gdb gdb-multiarch qemu-aarch64 aarch64-linux-gnu-g++ i686-linux-gnu-g++

faults=0
fault_() {
    printf '%s: %s\n' "$check" "$*" >&2
    faults=$((faults + 1))
}

# arm64.
cat >"$scratch/blocks.cpp" <<'CPP'
#include <cstdio>
#include <cstdlib>

int main()
{
    char *one = static_cast<char *>(std::malloc(24));
    char *two = new char[40];
    long *three = static_cast<long *>(std::calloc(3, sizeof(long)));
    std::printf("%p %p %p\n", static_cast<void *>(one), static_cast<void *>(two),
                static_cast<void *>(three));
    std::free(one);
    delete[] two;
    std::free(three);
    return 0;
}
CPP
step_ aarch64-linux-gnu-g++ -std=c++17 -O0 -g -static -o "$scratch/blocks" "$scratch/blocks.cpp"
# The stub on a socket of this check's own, so that two runs never meet.
socket=$scratch/gdb.socket
qemu-aarch64 -g "$socket" "$scratch/blocks" >"$scratch/printed" 2>&1 &
emulator=$!
for _ in $(seq 100); do
    [ ! -S "$socket" ] || break
    sleep 0.1
done
status=0
HEAPCHAR_WATCH_TOOLS=$src/tools timeout 120 gdb-multiarch -q -batch -nx -ex "file $scratch/blocks" \
    -ex "target remote $socket" -x "$src/tests/checks/pictures/ledger.py" >"$scratch/ledger" 2>&1 || status=$?
wait "$emulator" || fault_ "the aarch64 program under qemu-aarch64 failed: $(cat "$scratch/printed")"
if [ "$status" -ne 0 ]; then
    cat "$scratch/ledger" >&2
    fault_ "gdb-multiarch could not follow the aarch64 program (status $status)"
fi
read -r one two three <"$scratch/printed" || fault_ "the aarch64 program printed no addresses"
# stdio's buffer for the printf is the fourth, never freed.
cat >"$scratch/wanted" <<WANTED
block 1 $one 24 malloc 6 11 free
block 2 $two 40 new[] 7 12 delete[]
block 3 $three 24 calloc 8 13 free
WANTED
grep '^block [123] ' "$scratch/ledger" | diff -u --label wanted --label "the ledger's" "$scratch/wanted" - >&2 ||
    fault_ "on arm64, the ledger's blocks are not those the program made and freed (above)"
echo "arm64: the ledger kept $(grep -c '^block ' "$scratch/ledger") blocks, at the addresses the program printed"

# i386: the whole watch, through a c++ that compiles for it.
mkdir -p "$scratch/bin" "$scratch/home" "$scratch/tmp"
printf '#!/bin/sh\nexec i686-linux-gnu-g++ -static "$@"\n' >"$scratch/bin/c++"
chmod +x "$scratch/bin/c++"
status=0
(cd "$scratch" && env -i PATH="$scratch/bin:$PATH" HOME="$scratch/home" TMPDIR="$scratch/tmp" LANG=C.UTF-8 \
    "$src/tools/watch" "$src/tests/fixtures/watch/struct.cpp") >"$scratch/i386" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    cat "$scratch/i386" >&2
    fault_ "tools/watch failed on an i386 program (status $status)"
fi
tr -s ' \n' '  ' <"$scratch/i386" >"$scratch/joined"
while IFS= read -r fact; do
    grep -Eq -- "$fact" "$scratch/joined" || fault_ "on i386, tools/watch does not say: $fact"
done <<'FACTS'
where 0x[0-9a-f]{7,8} Point \* at 0x[0-9a-f]{8} -> block 1 
chunk 16 bytes, where-8 to where\+8: prev_size at where-8, then at where-4 the size word 0x11
room 12 bytes from where, 4 past its last byte
in the tcache: link 0x[0-9a-f]{8} at where, safe-linked as \(where >> 12\) XOR 0
key 0x[0-9a-f]{8} at where\+4: free wrote it
FACTS
echo "i386: struct.cpp watched, its chunks in 4-byte words"
[ "$faults" -eq 0 ] || fail_ "$faults wrong fact(s), above"
