# SPDX-License-Identifier: MIT
# The combinations of options that no preset builds are refused when
# configured, each saying why.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"

# OPTIONS|what configure says
while IFS='|' read -r options says; do
    read -ra opts <<<"$options"
    rm -rf "$scratch/build"
    if "$cmake" -S "$src" -B "$scratch/build" -G "$(cache_ CMAKE_GENERATOR)" "${opts[@]}" >"$scratch/log" 2>&1; then
        fail_ "$options configured"
    fi
    grep -F "$says" "$scratch/log" || {
        cat "$scratch/log"
        fail_ "configure with $options failed, but did not say '$says'"
    }
done <<'TABLE'
-DHEAPCHAR_SANITIZE=ON -DHEAPCHAR_PORTABLE=ON|HEAPCHAR_SANITIZE cannot be combined with HEAPCHAR_PORTABLE
-DHEAPCHAR_LIBCXX=ON|HEAPCHAR_LIBCXX is built only with HEAPCHAR_PORTABLE
-DHEAPCHAR_LIBCXX=ON -DHEAPCHAR_SANITIZE=ON|HEAPCHAR_LIBCXX is built only with HEAPCHAR_PORTABLE
TABLE
