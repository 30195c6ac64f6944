# SPDX-License-Identifier: MIT
# heapchar is compiled and linked with every hardening flag its compiler and
# linker take: the compile line from compile_commands.json, the link line
# from the build system. The flags the C library's checks need optimisation
# for are asked of optimised configurations only. With the argument
# "release", of every tree that made a release artifact (the cross-built
# ones among them) rather than of this one.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-release.sh"

require_ python3

# hardened_ TREE CONFIG
hardened_() {
    local t=$1 cfg=$2 compile link cxx flag word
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

    # The flags the build asks for, as CMakeLists.txt wrote them.
    [ -s "$t/hardening-flags" ] || fail_ "$t has no hardening-flags: configure it first"
    local -a compile_flags link_flags
    local kinds=compile
    case $cfg in
    Release | RelWithDebInfo | MinSizeRel) kinds='compile|optimised' ;;
    esac
    word=$(sed -En "s/^($kinds) //p" "$t/hardening-flags" | xargs)
    read -ra compile_flags <<<"$word"
    word=$(sed -n 's/^link //p' "$t/hardening-flags" | xargs)
    read -ra link_flags <<<"$word"
    [ "${#compile_flags[@]}" -gt 0 ] && [ "${#link_flags[@]}" -gt 0 ] ||
        fail_ "$t/hardening-flags names no compile or no link flag"
    for flag in "${compile_flags[@]}"; do
        echo 'int main() {}' | "$cxx" -Wformat -Werror "$flag" -x c++ -c - -o /dev/null 2>/dev/null || continue
        [[ " $compile " == *" $flag "* ]] || fail_ "$t: main.cpp is compiled without $flag"
        echo "$t: compiled with $flag"
    done
    for flag in "${link_flags[@]}"; do
        echo 'int main() {}' | "$cxx" -Wl,--fatal-warnings,"$flag" -x c++ - -o /dev/null 2>/dev/null || continue
        [[ " $link " == *" -Wl,$flag "* ]] || fail_ "$t: heapchar is linked without -Wl,$flag"
        echo "$t: linked with -Wl,$flag"
    done
    # doc/building.md's Hardening section names every flag.
    for flag in "${compile_flags[@]}" "${link_flags[@]}"; do
        word=${flag#-Wp,-U_FORTIFY_SOURCE,-D}
        word=${word#-z,}
        grep -qiF -- "$word" "$src/doc/building.md" || fail_ "doc/building.md does not name the hardening flag $flag"
    done
    [[ " $compile " != *" -fsanitize="* ]] || stops_at_report_ "$t" "$compile" "$link"
}

# stops_at_report_ TREE COMPILE LINK: a program with undefined behaviour,
# compiled with the tree's compile line and linked with its sanitizers,
# ends at UndefinedBehaviorSanitizer's report with a failure, as the
# sanitized heapchar must for the suite to see one.
stops_at_report_() {
    local compile=$2 link=$3 word i fixture=$src/tests/fixtures/ubsan-overflow.cpp status=0
    local -a words=() sanitizers=()
    read -ra words <<<"$compile"
    local -a own=("${words[0]}")
    for ((i = 1; i < ${#words[@]}; i++)); do
        case ${words[i]} in
        -o | -c | -MF | -MT | -MQ) i=$((i + 1)) ;;
        -MD | -MMD | *main.cpp) ;;
        *) own+=("${words[i]}") ;;
        esac
    done
    for word in $link; do
        [[ $word != -fsanitize=* ]] || sanitizers+=("$word")
    done
    [ "${#sanitizers[@]}" -gt 0 ] || fail_ "$1: main.cpp is compiled with sanitizers, and heapchar is not linked with them"
    step_ "${own[@]}" "${sanitizers[@]}" "$fixture" -o "$scratch/ubsan-overflow"
    ASAN_OPTIONS=detect_leaks=0 "$scratch/ubsan-overflow" >"$scratch/ubsan.out" 2>&1 || status=$?
    grep -q 'runtime error' "$scratch/ubsan.out" ||
        fail_ "$1: the sanitizers did not report the signed overflow in ${fixture#"$src/"}: $(cat "$scratch/ubsan.out")"
    [ "$status" != 0 ] || fail_ "$1: a sanitized program goes on after UndefinedBehaviorSanitizer's report, with status 0"
    echo "$1: a sanitized program stops at UndefinedBehaviorSanitizer's report (status $status)"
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
