# SPDX-License-Identifier: MIT
# Without GoogleTest the program still builds and runs, and the suite fails,
# saying to install libgtest-dev, rather than pass on nothing.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-suite.sh"

build=$scratch/build
step_ "$cmake" -S "$src" -B "$build" -G "$(cache_ CMAKE_GENERATOR)" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
step_ "$cmake" --build "$build" --config Release
bin=$(suite_env_ HEAPCHAR_TEST_BINARY "$build/suite-env-Release")
value=$("$bin" | sed -n 2p)
[ "$value" = 'The VALUE stored at that address is X' ] || fail_ "$bin printed '$value' as its second line"
# The suite's label alone: the tree's other checks, the documents' among
# them, do not need GoogleTest and are run elsewhere.
if "$ctest" --test-dir "$build" -C Release -L '^suite$' --output-on-failure --no-tests=error >"$scratch/log" 2>&1; then
    cat "$scratch/log"
    fail_ "the suite passed without GoogleTest"
fi
grep 'install libgtest-dev' "$scratch/log" || {
    cat "$scratch/log"
    fail_ "the suite failed without GoogleTest, but did not say to install libgtest-dev"
}
