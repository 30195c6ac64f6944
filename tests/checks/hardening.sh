# SPDX-License-Identifier: MIT
# heapchar is compiled and linked with every hardening flag its compiler and
# linker take: the compile line from compile_commands.json, the link line
# from the build system. The flags the C library's checks need optimisation
# for are asked of optimised configurations only. With the argument
# "release", of every tree that made a release artifact (the cross-built
# ones among them) rather than of this one.
. "$(dirname "$0")/lib-tree.sh"

require_ python3

# hardened_ TREE CONFIG
hardened_() {
    local t=$1 cfg=$2 compile link cxx flag
    [ -f "$t/compile_commands.json" ] ||
        fail_ "$t has no compile_commands.json (configure it with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)"
    compile=$(python3 -c 'import json, sys
entries = [c for c in json.load(open(sys.argv[1])) if c["file"].endswith("/main.cpp")]
# A multi-config tree lists main.cpp once for each configuration, each
# compiled to an object in a directory of its name.
ours = [c for c in entries if "/" + sys.argv[2] + "/main.cpp.o " in c["command"]] if len(entries) > 1 else entries
print(ours[0]["command"] if len(ours) == 1 else "")' "$t/compile_commands.json" "$cfg")
    [ -n "$compile" ] || fail_ "$t: compile_commands.json has no one compile line of main.cpp${cfg:+ for $cfg}"

    case $(cache_ CMAKE_GENERATOR "$t") in
    "Unix Makefiles") link=$(cat "$t/CMakeFiles/heapchar.dir/link.txt") ;;
    Ninja) link=$("$(cache_ CMAKE_MAKE_PROGRAM "$t")" -C "$t" -t commands heapchar | tail -n 1) ;;
    "Ninja Multi-Config") link=$("$(cache_ CMAKE_MAKE_PROGRAM "$t")" -C "$t" -f "build-$cfg.ninja" -t commands heapchar | tail -n 1) ;;
    *) skip_ build "the link line of generator $(cache_ CMAKE_GENERATOR "$t") is not read here" ;;
    esac
    # One spelling for both drivers' ways of passing options to the linker.
    link=$(sed -e 's/-Xlinker \([^ ]*\)/-Wl,\1/g' -e 's/-Wl,-z -Wl,/-Wl,-z,/g' <<<"$link")
    cxx=${compile%% *}
    echo "$t: compile: $compile"
    echo "$t: link: $link"

    local -a compile_flags=(-fstack-clash-protection -fcf-protection=full -mbranch-protection=standard
        -Wformat=2 -Wimplicit-fallthrough -Werror=format-security)
    case $cfg in
    Release | RelWithDebInfo | MinSizeRel)
        compile_flags+=(-fstack-protector-strong '-Wp,-U_FORTIFY_SOURCE,-D_FORTIFY_SOURCE=3')
        ;;
    esac
    for flag in "${compile_flags[@]}"; do
        echo 'int main() {}' | "$cxx" -Wformat -Werror "$flag" -x c++ -c - -o /dev/null 2>/dev/null || continue
        [[ " $compile " == *" $flag "* ]] || fail_ "$t: main.cpp is compiled without $flag"
        echo "$t: compiled with $flag"
    done
    for flag in -z,relro -z,noexecstack -z,nodlopen --as-needed --no-copy-dt-needed-entries; do
        echo 'int main() {}' | "$cxx" -Wl,--fatal-warnings,"$flag" -x c++ - -o /dev/null 2>/dev/null || continue
        [[ " $link " == *" -Wl,$flag "* ]] || fail_ "$t: heapchar is linked without -Wl,$flag"
        echo "$t: linked with -Wl,$flag"
    done
}

if [ "${4:-}" = release ]; then
    require_made_ release
    while read -r file t; do
        echo "$file:"
        hardened_ "$release_work/$t" "$(cache_ CMAKE_BUILD_TYPE "$release_work/$t")"
    done <"$release_work/artifacts"
else
    hardened_ "$tree" "$config"
fi
