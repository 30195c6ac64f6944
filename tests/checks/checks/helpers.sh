# SPDX-License-Identifier: MIT
# The helpers of the checks' library fail on the faults they are there to
# catch and give what they are there to give, a module at a time, every
# module covered (a new one fails here until it is): lib.sh's protocol of
# failures, skips and needs; the ctest module's judges on real runs of a
# small tree of three cases (tests/fixtures/ctest-run): ran_every_case_ on
# a run that failed, one that left a case out, one that skipped a case where
# every case can run, and a tree it cannot list, and skipped_as_listed_ on
# runs that skipped other cases than a list says; and the others on small
# fixtures made here: program texts, pages' links, README lines, tree copies and runs in
# them, pictures, the linters' memory, build trees' fixtures, suite runs,
# packages' files and man pages, release artifacts, tools on PATH; and, as
# root, stock roots' tarballs (made, reused, made anew), their unpacking
# under the tarball's lock, their caches of packages and namespaces.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-ctest.sh"
. "$(dirname "$0")/../lib-suite.sh"
. "$(dirname "$0")/../lib-texts.sh"
. "$(dirname "$0")/../lib-pages.sh"
. "$(dirname "$0")/../lib-copies.sh"
. "$(dirname "$0")/../lib-readme.sh"
. "$(dirname "$0")/../lib-pictures.sh"
. "$(dirname "$0")/../lib-tools.sh"
. "$(dirname "$0")/../lib-packages.sh"
. "$(dirname "$0")/../lib-release.sh"
. "$(dirname "$0")/../lib-roots.sh"
. "$(dirname "$0")/../lib-memory.sh"

covered=(tree ctest suite texts pages copies readme pictures tools packages release roots memory)
for m in "$src"/tests/checks/lib-*.sh; do
    m=${m##*/lib-}
    [[ " ${covered[*]} " == *" ${m%.sh} "* ]] || fail_ "lib-$m has no helper covered here"
done
require_ rsvg-convert

# judged_ WANT WHAT COMMAND...: runs a helper (or a function of its uses) as
# a check would, in its own process (so that set -e holds in it) with a
# scratch directory of its own, and fails unless it passed (WANT pass),
# failed (fail) or skipped (skip, status 77).
judged_() {
    local want=$1 what=$2 status=0
    shift 2
    (
        scratch=$(mktemp -d -p "$scratch")
        "$@"
    ) >"$scratch/judged.out" 2>&1 &
    wait $! || status=$?
    case $want:$status in
    pass:0) echo "passes $what" ;;
    fail:0 | skip:0) fail_ "$1 passed $what" ;;
    skip:77) echo "skips $what: $(tail -n 1 "$scratch/judged.out")" ;;
    pass:* | skip:*)
        cat "$scratch/judged.out" >&2
        fail_ "$1 ended with status $status $what"
        ;;
    fail:77) fail_ "$1 skipped $what" ;;
    fail:*) echo "fails $what: $(tail -n 1 "$scratch/judged.out")" ;;
    esac
}

# strictly_ / leniently_ COMMAND...: runs it in strict mode, or not.
strictly_() { HEAPCHAR_TEST_STRICT=1 "$@"; }
leniently_() { HEAPCHAR_TEST_STRICT=0 "$@"; }

# lib.sh: skips by whose the reason is, strictness, needs, faults.
needs_of_() {
    needs_file=$scratch/needs
    printf '%s\n' 'works - suite - true' 'installable pkg suite - false' 'unavailable - suite - false' \
        'elsewhere pkg host:no-such-machine - true' >"$needs_file"
    require_ "$@"
}
judged_ pass 'a need whose probe works' needs_of_ works
judged_ skip 'a need whose probe fails' leniently_ needs_of_ installable
judged_ fail 'a need whose probe fails, in strict mode' strictly_ needs_of_ installable
judged_ skip 'a need nothing installable gives, in strict mode' strictly_ needs_of_ unavailable
judged_ fail 'a need tests/needs gives to another machine' needs_of_ elsewhere
judged_ fail 'a need tests/needs has no row for' needs_of_ nonesuch
judged_ fail 'a skip for a reason it does not know' skip_ nonesuch 'why not'
judged_ skip "a skip for the build's reason, in strict mode" strictly_ skip_ build 'a static binary'
judged_ fail 'a skip for want of something installable, in strict mode' strictly_ skip_ machine 'no strace' 
judged_ fail 'a step that failed' step_ false
faults_() {
    (fault_ one) && fault_ two
    faults_checked_
}
judged_ fail 'two faults, one reported in a subshell' faults_
grep -q '2 fault(s)' "$scratch/judged.out" || fail_ "faults_checked_ did not count both faults: $(cat "$scratch/judged.out")"
judged_ pass 'no fault' faults_checked_
skipped_after_fault_() {
    fault_ one
    skip_ absent 'nothing more can run here'
}
judged_ fail 'a skip after a fault' skipped_after_fault_

# lib-ctest.sh, on real runs of the fixture's tree.
fixture=$scratch/ctest-run
step_ cmake -S "$src/tests/fixtures/ctest-run" -B "$fixture"
# run_ NAME CTEST-OPTIONS...: a log of the fixture's cases run as asked.
run_() {
    local name=$1
    shift
    ctest --test-dir "$fixture" "$@" >"$scratch/$name.log" 2>&1 || true
}
PASS=1 run_ whole
judged_ pass 'a run of every case' ran_every_case_ "$scratch/whole.log" "$fixture"
judged_ pass 'a filtered run of the suite' ran_every_case_ "$scratch/whole.log" "$fixture" '' filtered
run_ failed
judged_ fail 'a run that failed' ran_every_case_ "$scratch/failed.log" "$fixture"
PASS=1 run_ partial -E 'skips|passes'
judged_ fail 'a run that left a case out' ran_every_case_ "$scratch/partial.log" "$fixture"
judged_ fail 'a filtered run that left the suite out' ran_every_case_ "$scratch/partial.log" "$fixture" '' filtered
PASS=1 SKIP=1 run_ skipped
[ "$(skipped_cases_ "$scratch/skipped.log")" = fixture.skips ] ||
    fail_ "skipped_cases_ does not find the one case skipped in $scratch/skipped.log"
# ran_every_case_ allows a skip only where this machine cannot run every case.
if [ -e /dev/fuse ]; then
    judged_ fail 'a run that skipped a case where every case can run' ran_every_case_ "$scratch/skipped.log" "$fixture"
else
    judged_ pass 'a run that skipped a case on a machine without /dev/fuse' ran_every_case_ "$scratch/skipped.log" "$fixture"
fi
judged_ fail 'a tree ctest cannot list' ran_every_case_ "$scratch/whole.log" "$fixture"/no-such-tree
# skipped_as_listed_, on the same runs, with a list of the skips made here.
skips_of_() {
    src=$scratch/skips-src
    mkdir -p "$src/tests/checks"
    printf '%s\n' "$1" >"$src/tests/checks/skipped"
    skipped_as_listed_ "$log" fixture "${2:-}"
}
log=$scratch/skipped.log
judged_ pass 'a run that skipped the case listed' skips_of_ 'fixture fixture.skips'
judged_ fail 'a run that skipped a case listed for another preset only' skips_of_ 'other fixture.skips'
log=$scratch/whole.log
judged_ fail 'a run that did not skip the case listed' skips_of_ 'fixture fixture.skips'
PASS=1 SKIP=1 run_ filtered -R asked
log=$scratch/filtered.log
judged_ pass 'a filtered run that did not run the case listed' skips_of_ 'fixture fixture.skips' filtered
log=$scratch/skipped.log
judged_ fail 'a filtered run that skipped a case not listed' skips_of_ 'fixture fixture.passes' filtered
nothing_left_of_() {
    mkdir "$scratch/tmp"
    [ -z "${1:-}" ] || touch "$scratch/tmp/$1"
    nothing_left_ "$scratch/tmp"
}
judged_ pass 'an empty TMPDIR' nothing_left_of_
judged_ fail 'a TMPDIR a file was left in' nothing_left_of_ left

# lib-suite.sh: a suite run, by a stand-in that can fail or leave a file.
suite_of_() {
    suite=$scratch/suite
    printf '#!/bin/sh\necho "HEAPCHAR_TEST_PROMISE=$HEAPCHAR_TEST_PROMISE"\n%s\n' "$1" >"$suite"
    chmod +x "$suite"
    echo HEAPCHAR_TEST_PROMISE=link=plain >"$scratch/env"
    run_suite_ "$scratch/log" "$scratch/env" && grep -qx 'HEAPCHAR_TEST_PROMISE=link=plain' "$scratch/log"
}
judged_ pass 'a suite that passes with the environment given' suite_of_ true
judged_ fail 'a suite that fails' suite_of_ false
judged_ fail 'a suite that leaves a file in its TMPDIR' suite_of_ 'touch "$TMPDIR/left"'
[ "$(suite_env_ HEAPCHAR_TEST_PROMISE "$fixture/suite-env-")" = sanitizer=none,cxx-library=libstdc++,link=dynamic ] ||
    fail_ "suite_env_ does not read the fixture's suite-env file"

# lib-texts.sh, of a program and a CMakeLists.txt made here.
texts_() {
    src=$scratch/texts
    mkdir "$src"
    cat >"$src/main.cpp" <<'EOF'
int main()
{
    if (!say("The ADDRESS stored in ptr is ") || !say("The VALUE stored at that address is ")) {
        return report("write error", errno);
    }
    if (ptr == nullptr) {
        return report("memory exhausted", 0);
    }
    return 0;
}

static int report(const char *what, int cause)
{
    return 1;
}
EOF
    printf '%s\n' 'project(heapchar' '    VERSION 9.8.7' '    LANGUAGES CXX)' 'set(HEAPCHAR_DATE 2030-01-02)' >"$src/CMakeLists.txt"
    [ "$(program_labels_ | xargs -d '\n' printf '%s|')" = 'The ADDRESS stored in ptr is|The VALUE stored at that address is|' ] &&
        [ "$(program_messages_ | xargs -d '\n' printf '%s|')" = 'write error: CAUSE|memory exhausted|' ] &&
        [ "$(program_status_ success)/$(program_status_ failure)" = 0/1 ] &&
        [ "$(project_ VERSION) $(project_ DATE)" = '9.8.7 2030-01-02' ]
}
judged_ pass "reading a program's labels, messages, statuses, version and date" texts_

# lib-pages.sh, of a source tree and an installed one made here: a page's
# links, the source tree's only, and links that hold or do not.
# shellcheck disable=SC2120 # judged_ passes it its arguments
pages_() {
    src=$scratch/pages-src
    local dir=$scratch/pages
    mkdir -p "$src/packaging" "$src/doc" "$dir/doc"
    printf '%s\n' '| file | what the package has instead |' '| --- | --- |' '| `LICENSE` | the licence |' \
        '| `tests/needs` | nothing |' '' 'After.' >"$src/packaging/README.md"
    mkdir -p "$src/tests" && touch "$src/LICENSE" "$src/tests/needs"
    printf '%s\n' 'See [the pages](doc/a.md#top), [LICENSE](LICENSE), [a site](https://example.org/x).' \
        '`[not](a-link.md)`' '```' '[not](fenced.md)' '```' >"$dir/README.md"
    printf '%s\n' 'Back to [the README](../README.md), [this](#top), [needs](../tests/needs).' "${1:-}" >"$dir/doc/a.md"
    [ "$(page_links_ "$dir/README.md" | xargs)" = 'doc/a.md#top LICENSE' ] &&
        [ "$(source_only_ | xargs)" = 'LICENSE tests/needs' ] && links_hold_ "$dir"
}
judged_ pass "a page's links, and links that hold in an installed tree" pages_
judged_ fail 'a link to a file that is not there' pages_ '[gone](gone.md)'
judged_ fail "a link that leaves the installed tree" pages_ '[up](../../LICENSE)'
unlinked_() {
    pages_ && printf '%s\n' '| file | what the package has instead |' '| --- | --- |' '| `LICENSE` | the licence |' \
        '| `tests/needs` | nothing |' '| `NEWS` | changelog.gz |' >"$src/packaging/README.md" && touch "$src/NEWS" &&
        links_hold_ "$scratch/pages"
}
judged_ fail "a file listed as the source tree's only that no page links" unlinked_
compressed_() {
    pages_ && gzip "$scratch/pages/README.md" && links_hold_ "$scratch/pages"
}
judged_ fail 'pages compressed, their links leading nowhere' compressed_

# lib-readme.sh, of a page made here.
readme_() {
    src=$scratch/readme
    mkdir "$src"
    printf '%s\n' '## Build' '```' 'apt-get install g++' 'cmake -S . -B build' "$@" '```' '```console' \
        '$ cmake --version' '```' '## Test' '```' 'ctest' '```' >"$src/README.md"
    [ "$(readme_command_ Build)" = 'cmake -S . -B build' ] && [ "$(plain_lines_ "$src/README.md" '' ctest)" = ctest ] &&
        [ "$(readme_lines_ Build | xargs -d '\n' printf '%s|')" = 'apt-get install g++|cmake -S . -B build|' ]
}
judged_ pass "reading the README's plain lines, and its one cmake line" readme_
judged_ fail 'a section with two cmake lines' readme_ 'cmake --build build'

# lib-copies.sh: a copy holds the tree's files; a command run in one.
copy_() {
    copy_tree_ "$scratch/copy"
    tree_files_ | tr '\0' '\n' | sort >"$scratch/listed"
    (cd "$scratch/copy" && find . -type f -printf '%P\n' | sort) >"$scratch/copied"
    diff -u "$scratch/listed" "$scratch/copied"
}
judged_ pass 'a copy of the tree, file for file' copy_
# The tree's shell scripts: .ci/run by its #! line, lib.sh by its name, and
# the fixture left out; no Python file among them.
scripts_() {
    tree_scripts_ sh '(ba|da)?sh' tests/fixtures/shellcheck-finding.sh | tr '\0' '\n' >"$scratch/scripts"
    grep -qx .ci/run "$scratch/scripts" && grep -qx tests/checks/lib.sh "$scratch/scripts" &&
        ! grep -q -e shellcheck-finding -e '\.py$' "$scratch/scripts"
}
judged_ pass "the tree's shell scripts, by name and by #! line" scripts_
judged_ pass 'a command at the top of a copy, in an environment of its own' watched_ "$scratch/watched" \
    'test -f main.cpp && test "$HOME" = "$PWD.home" && test -z "${HEAPCHAR_CACHE:-}${CI:-}"'
judged_ fail 'a command that fails in a copy' watched_ "$scratch/watched-fails" false

# lib-pictures.sh
printf '%s\n' '<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4"/></svg>' \
    >"$scratch/good.svg"
echo '<svg xmlns="http://www.w3.org/2000/svg"><rect' >"$scratch/bad.svg"
judged_ pass 'a picture that renders' renders_png_ "$scratch/good.svg" "$scratch/good.png"
judged_ fail 'a picture that does not' renders_png_ "$scratch/bad.svg" "$scratch/bad.png"

# lib-memory.sh: what one check's code remembered, another's does not read.
memory_of_() {
    memory=$scratch/memory
    mkdir -p "$memory"
    echo 'x = 1' >"$scratch/file.py"
    code=$1 lint_ settings "$2" "$scratch/file.py"
}
ran_() { echo ran; }
failed_() { return 1; }
memory_twice_() {
    memory_of_ one ran_ >"$scratch/first" && memory_of_ "$1" ran_ >"$scratch/second" &&
        grep -qx ran "$scratch/first" && [ "$(grep -c 'as found before' "$scratch/second")" = "$2" ]
}
judged_ pass 'a set found clean, read again by the same code' memory_twice_ one 1
judged_ pass 'a set found clean, not read by other code' memory_twice_ another 0
memory_failed_() {
    memory_of_ one failed_ || [ -n "$(ls -A "$scratch/memory")" ]
}
judged_ fail 'a set with a finding, not remembered' memory_failed_
finding_() {
    memory=$scratch/memory code=one
    mkdir -p "$memory"
    echo 'x = 1' >"$scratch/finding.py"
    [ -z "${2:-}" ] || touch "$memory/$(lint_key_ settings "$scratch/finding.py")"
    lint_finding_ settings "$1" "$scratch/finding.py"
}
judged_ pass 'a fixture found at fault' finding_ failed_
judged_ fail 'a fixture taken for clean' finding_ ran_
judged_ fail 'a fixture remembered as clean by this code' finding_ failed_ remembered
memory_ shellcheck
[ -n "$code" ] || fail_ "memory_ gives no hash of this check's code"

# lib-tree.sh: the tree's cache, and a fixture's mark.
[ "$(cache_ CMAKE_PROJECT_VERSION)" = "$(project_ VERSION)" ] && [ -x "$cmake" ] ||
    fail_ "cache_ does not read $tree's version or CMake"
made_of_() {
    shared=$scratch/shared
    unmade_ thing
    [ -z "${1:-}" ] || made_ thing
    require_made_ thing
}
judged_ pass 'a fixture made' made_of_ made
judged_ skip 'a fixture not made' leniently_ made_of_

# lib-packages.sh: files alike, ELF files found, a man page as shipped, a
# control file's fields.
same_of_() {
    mkdir -p "$scratch/a/bin" "$scratch/b/bin"
    echo heapchar >"$scratch/a/bin/heapchar"
    cp -p "$scratch/a/bin/heapchar" "$scratch/b/bin/heapchar"
    [ -z "${1:-}" ] || chmod "$1" "$scratch/b/bin/heapchar"
    same_files_ "$scratch/a" "$scratch/b"
}
judged_ pass 'two trees alike' same_of_
judged_ fail 'two trees whose modes differ' same_of_ 0600
elves_() {
    mkdir "$scratch/elves"
    cp "$cmake" "$scratch/elves/cmake"
    echo text >"$scratch/elves/text"
    [ "$(elf_files_ "$scratch/elves")" = "$scratch/elves/cmake" ] && [ -n "$(glibc_needed_ "$scratch/elves/cmake")" ]
}
judged_ pass 'an ELF file among others, and the glibc it needs' elves_
page_() {
    printf '.TH HEAPCHAR 1 %s "heapchar %s" "User Commands"\n%s\n' "$(project_ DATE)" \
        "$(cpack_ CPACK_PACKAGE_VERSION)" "$1" | gzip -9n >"$scratch/heapchar.1.gz"
    man_page_as_shipped_ "$scratch/heapchar.1.gz"
}
judged_ pass 'a man page as shipped' page_ '.SH NAME'
judged_ fail "a man page with the template's names" page_ '@PROJECT_VERSION@'
fields_() {
    printf '%s\n' 'Source: heapchar' 'Build-Depends:' ' cmake (>= 3.22),' ' strace <!nocheck>,' '' \
        'Package: heapchar' 'Recommends: gdb | gdb-multiarch, g++ [amd64]' '' 'Tests: runs' 'Depends: @' '' \
        'Tests: watch' 'Depends:' ' @,' ' gdb,' >"$scratch/control"
    [ "$(control_field_ "$scratch/control" Build-Depends | xargs)" = 'cmake strace' ] &&
        [ "$(control_field_ "$scratch/control" Recommends | xargs)" = 'g++ gdb gdb-multiarch' ] &&
        [ "$(control_field_ "$scratch/control" Depends watch | xargs)" = '@ gdb' ] &&
        [ -z "$(control_field_ "$scratch/control" Suggests)" ]
}
judged_ pass "a control file's fields, as package names" fields_
judged_ fail 'a control file that is not there' control_field_ /nonexistent/control Depends

# lib-release.sh: the artifacts' list, a tree's environment, the binary.
release_of_() {
    release_work=$scratch/work release_dist=$scratch/dist
    mkdir -p "$release_work/tree" "$release_dist/top/bin" "$scratch/root"
    echo "heapchar-1-x86_64-linux.tar.gz tree" >"$release_work/artifacts"
    touch "$release_work/tree/suite-env-Release"
    cp "$cmake" "$release_dist/top/bin/heapchar"
    [ "$1" != two-binaries ] || cp "$cmake" "$release_dist/top/bin/other"
    [ "$1" != two-envs ] || touch "$release_work/tree/suite-env-Debug"
    tar -czf "$release_dist/heapchar-1-x86_64-linux.tar.gz" -C "$release_dist" top
    artifacts_ "${2:-tar.gz}" >/dev/null && tree_env_ tree && shipped_binary_ heapchar-1-x86_64-linux.tar.gz "$scratch/root" &&
        [ "$bin" = "$scratch/root/top/bin/heapchar" ] && [ "$env_file" = "$release_work/tree/suite-env-Release" ]
}
judged_ pass 'an archive, its tree and its binary' release_of_ one
judged_ fail 'no artifact of a kind' release_of_ one deb
judged_ fail 'a tree with two suite-env files' release_of_ two-envs
judged_ fail 'an artifact with two binaries' release_of_ two-binaries

# lib-tools.sh: the newest of a tool, and a PATH without a program.
newest_of_() {
    mkdir "$scratch/bin"
    for v in 9 19 ''; do
        printf '#!/bin/sh\necho %s\n' "heapchartool${v:+-$v}" >"$scratch/bin/heapchartool${v:+-$v}"
        chmod +x "$scratch/bin/heapchartool${v:+-$v}"
    done
    PATH=$scratch/bin:$PATH
    [ "$(newest_ heapchartool)" = heapchartool-19 ] && newest_ heapchartool >/dev/null && [ "$tool" = heapchartool-19 ]
}
judged_ pass 'the newest of a tool' newest_of_
without_() {
    local dir
    dir=$(path_without readelf)
    ! env PATH="$dir" sh -c 'command -v readelf' && env PATH="$dir" sh -c 'command -v cmake'
}
judged_ pass 'a PATH without readelf' without_

# lib-roots.sh: a root's own cache of packages, kept back after its namespace.
if [ "$(id -u)" != 0 ]; then
    echo "lib-roots.sh: left out, as namespaces need root"
    exit 0
fi
require_ unshare
debs_() {
    local root=$scratch/root debs=$scratch/debs
    mkdir -p "$root/proc" "$root/dev" "$root/var/cache/apt/archives" "$debs"
    touch "$debs/kept.deb" "$debs/cleaned.deb" "$debs/lock"
    inside_() {
        mount_root_ "$root" "$debs"
        local apt=$root/var/cache/apt/archives
        [ -e "$apt/kept.deb" ] && [ ! -e "$apt/lock" ] || fail_ "the root's cache is not a copy of the packages alone"
        rm "$apt/cleaned.deb"
        touch "$apt/new.deb"
        [ ! -e "$debs/new.deb" ] && [ -e "$debs/cleaned.deb" ] || fail_ "the root's cache is the cache itself"
        [ -e "$root/dev/null" ] && [ -e "$root/proc/self" ] || fail_ "no /dev/null or /proc in the root"
    }
    in_namespace_ inside_ root debs
    [ -e "$debs/kept.deb" ] && [ -e "$debs/new.deb" ] && [ ! -e "$debs/cleaned.deb" ]
}
judged_ pass "a root's cache of packages, kept back" debs_
crossing_() {
    inside_() { true; }
    in_namespace_ inside_ never_set
}
judged_ fail 'a variable named to cross into a namespace, and not set' crossing_
# stock_root_tarball_, by a stand-in for mmdebstrap whose roots name a
# mirror here: made, reused, made anew once the mirror changed, and again
# for other code.
tarballs_() {
    local cache=$scratch/cache mirror=$scratch/mirror
    mkdir -p "$scratch/bin" "$mirror/dists/stub"
    cat >"$scratch/bin/mmdebstrap" <<STUB
#!/bin/sh
[ "\$1" != --version ] || { echo mmdebstrap stand-in; exit 0; }
for a; do out=\$a; done
d=\$(mktemp -d -p "$scratch") && mkdir -p "\$d/etc/apt" &&
    echo "deb file://$mirror stub main" >"\$d/etc/apt/sources.list" &&
    echo "made \$(cat "$mirror/dists/stub/InRelease")" >"\$d/made" && tar -cf "\$out" -C "\$d" .
STUB
    chmod +x "$scratch/bin/mmdebstrap"
    PATH=$scratch/bin:$PATH
    for state in v1 v1 v2 other-code; do
        # Code other than this check's, as another branch's would be.
        [ "$state" != other-code ] || eval "$(declare -f root_key_ | sed '2a : other code;')"
        [ "$state" = other-code ] || echo "$state" >"$mirror/dists/stub/InRelease"
        stock_root_tarball_ stub "$(dpkg --print-architecture)" "$cache" >>"$scratch/made" 2>&1
        tar -xOf "$tarball" ./made >>"$scratch/made"
    done
    [ "$(grep -c '^made v1$' "$scratch/made")/$(grep -c '^made v2$' "$scratch/made")" = 2/2 ] &&
        [ "$(grep -c ': reusing ' "$scratch/made")/$(grep -c ': making ' "$scratch/made")" = 1/3 ] || {
        cat "$scratch/made"
        return 1
    }
}
judged_ pass "a root's tarball made, reused, made anew when its mirror or the code changed" tarballs_

# unpack_root_ waits for the release's lock, as the tarball is made under it.
unpack_() {
    local root=$scratch/unpacked
    mkdir -p "$scratch/t" "$root"
    tarball=$scratch/root.tar lock=$scratch/lock
    echo old >"$scratch/t/made"
    tar -cf "$tarball" -C "$scratch/t" .
    inside_() {
        local job
        exec 7>"$lock"
        flock 7
        unpack_root_ "$root" 7>&- &
        job=$!
        sleep 1
        echo new >"$scratch/t/made"
        tar -cf "$tarball" -C "$scratch/t" .
        exec 7>&-
        wait "$job"
        [ "$(cat "$root/made")" = new ] || fail_ "unpack_root_ read the tarball while its lock was held"
    }
    in_namespace_ inside_ root tarball lock
}
judged_ pass "a root unpacked once the lock on its tarball is let go" unpack_
