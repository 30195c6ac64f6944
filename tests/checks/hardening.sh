# SPDX-License-Identifier: MIT
# heapchar is compiled and linked with every hardening flag its compiler and
# linker take: the compile line from compile_commands.json, the link line
# from the build system. The flags the C library's checks need optimisation
# for are asked of optimised configurations only.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib-tree.sh"

require_ python3
[ -f "$tree/compile_commands.json" ] ||
    fail_ "$tree has no compile_commands.json (configure it with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)"
compile=$(python3 -c 'import json, sys
entries = [c for c in json.load(open(sys.argv[1])) if c["file"].endswith("/main.cpp")]
# A multi-config tree lists main.cpp once for each configuration, each
# compiled to an object in a directory of its name.
ours = [c for c in entries if "/" + sys.argv[2] + "/main.cpp.o " in c["command"]] if len(entries) > 1 else entries
print(ours[0]["command"] if len(ours) == 1 else "")' "$tree/compile_commands.json" "$config")
[ -n "$compile" ] || fail_ "compile_commands.json has no one compile line of main.cpp${config:+ for $config}"

make_program=$(cache_ CMAKE_MAKE_PROGRAM)
case $(cache_ CMAKE_GENERATOR) in
"Unix Makefiles") link=$(cat "$tree/CMakeFiles/heapchar.dir/link.txt") ;;
Ninja) link=$("$make_program" -C "$tree" -t commands heapchar | tail -n 1) ;;
"Ninja Multi-Config") link=$("$make_program" -C "$tree" -f "build-$config.ninja" -t commands heapchar | tail -n 1) ;;
*) skip_ build "the link line of generator $(cache_ CMAKE_GENERATOR) is not read here" ;;
esac
# One spelling for both drivers' ways of passing options to the linker.
link=$(sed -e 's/-Xlinker \([^ ]*\)/-Wl,\1/g' -e 's/-Wl,-z -Wl,/-Wl,-z,/g' <<<"$link")
cxx=${compile%% *}
echo "compile: $compile"
echo "link: $link"

compile_flags=(-fstack-clash-protection -fcf-protection=full -mbranch-protection=standard -Wformat=2
    -Wimplicit-fallthrough -Werror=format-security)
case $config in
Release | RelWithDebInfo | MinSizeRel)
    compile_flags+=(-fstack-protector-strong -Wp,-U_FORTIFY_SOURCE,-D_FORTIFY_SOURCE=3)
    ;;
esac
for flag in "${compile_flags[@]}"; do
    echo 'int main() {}' | "$cxx" -Wformat -Werror "$flag" -x c++ -c - -o /dev/null 2>/dev/null || continue
    [[ " $compile " == *" $flag "* ]] || fail_ "main.cpp is compiled without $flag"
    echo "compiled with $flag"
done
for flag in -z,relro -z,noexecstack -z,nodlopen --as-needed --no-copy-dt-needed-entries; do
    echo 'int main() {}' | "$cxx" -Wl,--fatal-warnings,"$flag" -x c++ - -o /dev/null 2>/dev/null || continue
    [[ " $link " == *" -Wl,$flag "* ]] || fail_ "heapchar is linked without -Wl,$flag"
    echo "linked with -Wl,$flag"
done
