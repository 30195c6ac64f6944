# SPDX-License-Identifier: MIT
# The binary in each artifact carries no symbol table and no compilers'
# notes, and is built for the machine the artifact is named for.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-release.sh"

require_made_ release
require_ readelf dpkg-dev
# As readelf names the machines.
declare -A elf_machine=([x86_64]='Advanced Micro Devices X86-64' [aarch64]=AArch64)
while read -r file _; do
    case $file in
    *.deb)
        mach=${file##*_}
        mach=$(dpkg-architecture -a "${mach%.deb}" -qDEB_HOST_GNU_CPU 2>/dev/null)
        ;;
    *) mach=$(sed 's/^heapchar-[^-]*-\(.*\)-linux\.tar\.gz$/\1/' <<<"$file") ;;
    esac
    [ -n "${elf_machine[$mach]:-}" ] || fail_ "$file: no machine known for '$mach'"
    root=$(mktemp -d -p "$scratch")
    shipped_binary_ "$file" "$root"
    elf=$(readelf -h -S -W "$bin")
    if grep -Eq ' \.(symtab|comment) ' <<<"$elf"; then
        fail_ "$file: ${bin#"$root"/} is not stripped"
    fi
    grep -Eq "^ +Machine: +${elf_machine[$mach]}\$" <<<"$elf" || fail_ "$file: ${bin#"$root"/} is not built for $mach"
    echo "$file: ${bin#"$root"/}: stripped, for $mach"
done <"$release_work/artifacts"
