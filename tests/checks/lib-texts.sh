# SPDX-License-Identifier: MIT
# The checks' library (see lib.sh): the program's own texts, whose one
# owner is main.cpp, and its version and date, whose owner is CMakeLists.txt.
# shellcheck disable=SC2154 # lib.sh, sourced first, sets $src, $tree, $config, $scratch and $check

# program_labels_: its two output labels, one a line, in the order printed.
program_labels_() {
    grep -o '"The [A-Z]* [^"]* is "' "$src/main.cpp" | sed 's/^"//; s/ "$//'
}

# program_messages_: its messages, one a line, "WHAT" or "WHAT: CAUSE"
# (those reported with errno's text), as report() is called.
program_messages_() {
    grep -o 'report("[^"]*", [^)]*)' "$src/main.cpp" |
        sed 's/^report("\([^"]*\)", 0)$/\1/; t; s/^report("\([^"]*\)", .*)$/\1: CAUSE/'
}

# program_status_ success|failure: the status main returns when both lines
# were written, or report() when one failed.
program_status_() {
    local from
    case $1 in
    success) from='/^int main()/,/^}/' ;;
    failure) from='/^static int report([^;]*$/,/^}/' ;;
    esac
    sed -n "${from}p" "$src/main.cpp" | sed -n 's/^ *return \([0-9][0-9]*\);$/\1/p'
}

# project_ VERSION|DATE: the version CMakeLists.txt's project() names, or
# its HEAPCHAR_DATE, the one place each is written.
project_() {
    case $1 in
    VERSION) sed -n '/^project(heapchar/,/)/s/^ *VERSION \([0-9.]*\)$/\1/p' "$src/CMakeLists.txt" ;;
    DATE) sed -n 's/^set(HEAPCHAR_DATE \([0-9-]*\))$/\1/p' "$src/CMakeLists.txt" ;;
    esac
}
