# SPDX-License-Identifier: MIT
# A sanitized portable build is refused when configured, saying why.
. "$(dirname "$0")/lib-tree.sh"

if "$cmake" -S "$src" -B "$scratch/build" -G "$(cache_ CMAKE_GENERATOR)" \
    -DHEAPCHAR_SANITIZE=ON -DHEAPCHAR_PORTABLE=ON >"$scratch/log" 2>&1; then
    fail_ "HEAPCHAR_SANITIZE with HEAPCHAR_PORTABLE configured"
fi
grep 'cannot be combined' "$scratch/log" || {
    cat "$scratch/log"
    fail_ "configure failed, but not for HEAPCHAR_SANITIZE with HEAPCHAR_PORTABLE"
}
