# SPDX-License-Identifier: MIT
# .ci/run does what CI needs, seen by running it in a copy of the tree, on a
# machine of stand-ins (dpkg, dpkg-query, apt-get and cmake on PATH, the
# benchmark in the copy) that has one of the three packages its
# tests/needs names: it adds the architecture of a package named
# PACKAGE:ARCH before apt reads the lists, installs just the two missing,
# runs every workflow and the benchmark, keeps each job's log after a pass,
# and fails when a workflow's run skipped a case tests/checks/skipped does
# not list for it.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-copies.sh"

copy=$scratch/tree
copy_tree_ "$copy"
printf '%s\n' 'installed pkg-installed full - true' 'missing pkg-missing full - true' \
    'foreign libfoo:arm64 host - true' >"$copy/tests/needs"
echo 'alpha x.skips' >"$copy/tests/checks/skipped"
printf '#!/bin/sh\necho "the benchmark ran"\n' >"$copy/bench/run"
stubs=$scratch/stubs
mkdir "$stubs"
# Each stand-in writes what it was asked to $STUB_CALLS.
cat >"$stubs/dpkg-query" <<'EOF'
#!/bin/sh
for a; do last=$a; done
[ "$last" = pkg-installed ] && printf 'install ok installed'
EOF
cat >"$stubs/dpkg" <<'EOF'
#!/bin/sh
case $1 in
--print-architecture) echo amd64 ;;
--print-foreign-architectures) cat "$STUB_CALLS.foreign" 2>/dev/null || true ;;
--add-architecture) echo "$2" >>"$STUB_CALLS.foreign" && echo "dpkg $*" >>"$STUB_CALLS" ;;
*) exit 1 ;;
esac
EOF
cat >"$stubs/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get $* (foreign: $(cat "$STUB_CALLS.foreign" 2>/dev/null))" >>"$STUB_CALLS"
EOF
# cmake: two workflows, alpha, which skips the case listed for it, and beta,
# which skips a case when STUB_SKIPS is set.
cat >"$stubs/cmake" <<'EOF'
#!/bin/sh
case "$*" in
--list-presets=workflow) printf 'Available workflow presets:\n\n  "alpha"\n  "beta"\n' ;;
"--workflow --preset alpha")
    printf '1/2 Test #1: x.passes ...   Passed 0.01 sec\n2/2 Test #2: x.skips ...***Skipped 0.01 sec\n'
    printf '\nThe following tests did not run:\n\t  2 - x.skips (Skipped)\n' ;;
"--workflow --preset beta")
    printf '1/1 Test #1: x.other ...   Passed 0.01 sec\n'
    [ -z "$STUB_SKIPS" ] || printf '\nThe following tests did not run:\n\t  1 - x.other (Skipped)\n' ;;
*) exit 1 ;;
esac
EOF
chmod +x "$stubs"/* "$copy/bench/run"

# ci_ NAME [NAME=VALUE...]: .ci/run in the copy, its output in $scratch/NAME.
ci_() {
    local name=$1
    shift
    rm -rf "$copy/ci-logs" "$scratch/calls"*
    (cd "$copy" && env PATH="$stubs:$PATH" CI=true HEAPCHAR_TEST_STRICT=1 HEAPCHAR_CACHE="$scratch/cache" \
        STUB_CALLS="$scratch/calls" STUB_SKIPS= "$@" bash .ci/run) >"$scratch/$name" 2>&1
}

ci_ pass || {
    cat "$scratch/pass"
    fail_ ".ci/run failed on a machine where every workflow skipped what is listed"
}
cat "$scratch/calls"
[ "$(sed -n 1p "$scratch/calls")" = 'dpkg --add-architecture arm64' ] ||
    fault_ ".ci/run did not add arm64 first, for libfoo:arm64"
grep -qx 'apt-get -o DPkg::Lock::Timeout=900 update -q (foreign: arm64)' "$scratch/calls" ||
    fault_ ".ci/run did not update apt's lists once arm64 was added"
install=$(grep ' install ' "$scratch/calls" || true)
[ "$(tr ' ' '\n' <<<"$install" | grep -E '^(pkg-|libfoo)' | sort | xargs)" = 'libfoo:arm64 pkg-missing' ] &&
    [[ $install == *'(foreign: arm64)' ]] || fault_ ".ci/run did not install just the missing packages, arm64 added"
for job in workflow-alpha workflow-beta bench; do
    [ -s "$copy/ci-logs/$job.log" ] || fault_ ".ci/run kept no log of $job, which passed"
done
grep -q 'the benchmark ran' "$copy/ci-logs/bench.log" || fault_ ".ci/run did not run the benchmark"
if ci_ unlisted STUB_SKIPS=1; then
    cat "$scratch/unlisted"
    fault_ ".ci/run passed a workflow that skipped a case not listed for it"
else
    grep -qx 'beta x.other' "$scratch/unlisted" || fault_ ".ci/run failed, but did not name the unlisted skip"
    echo ".ci/run fails a workflow that skipped a case not listed: $(grep -x 'beta x.other' "$scratch/unlisted")"
fi
faults_checked_
echo ".ci/run adds the architecture, installs what is missing, runs every job and keeps its log"
